// The file seam on Windows: UTF-8 paths become UTF-16 for the wide API.
#include "common/fileio.h"
#include "common/output_buffer.h"
#include "common/text.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

namespace common {

namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// A reparse point that stands for another name (symbolic link, junction,
// mount point), as opposed to storage tags such as cloud placeholders. No
// real tag is 0; Wine reports a Unix symbolic link that way.
bool is_name_surrogate(DWORD tag) { return tag == 0 || (tag & 0x20000000u) != 0; }

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// UTF-16 form for the wide API. Separators become '\'; a path too long for
// the classic limit is made absolute and given the \\?\ (or \\?\UNC\)
// prefix, which switches off the limit (and all normalisation, hence the
// GetFullPathNameW first).
std::wstring wide_path(const std::string& utf8)
{
    std::wstring w = utf8_to_wide(utf8);
    bool verbatim = w.size() >= 4 && is_sep(w[0]) && is_sep(w[1]) && w[2] == L'?' && is_sep(w[3]);
    // No file name holds '/', so it is a separator even in a verbatim path.
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    if (verbatim || w.size() <= MAX_PATH - 12) return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        if (full.size() >= 4 && (full[2] == L'.' || full[2] == L'?') && full[3] == L'\\')
            return full;
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// Attributes of the path itself, and whether it is a link; false if absent.
bool query(const std::wstring& w, WIN32_FILE_ATTRIBUTE_DATA& data, bool& is_link)
{
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return false;
    is_link = false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW(w.c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) {
            is_link = true;   // cannot tell: treat as a link
        } else {
            is_link = is_name_surrogate(fd.dwReserved0);
            FindClose(f);
        }
    }
    return true;
}

bool ensure_folder(const std::string& path, bool refuse_links)
{
    std::wstring w = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(w, data, link)) {
        if (CreateDirectoryW(w.c_str(), nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (!query(w, data, link)) return false;
    }
    if (link && refuse_links) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of the part of a path that names a root and is never created:
// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\".
size_t root_length(const std::string& p)
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    auto skip_part = [&](size_t i) {
        while (i < p.size() && !sep(p[i])) ++i;
        while (i < p.size() && sep(p[i])) ++i;
        return i;
    };
    size_t i = 0;
    if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && sep(p[3])) {
            i = 4;
            if (p.size() >= 8 && (p.compare(4, 3, "UNC") == 0 || p.compare(4, 3, "unc") == 0)
                && sep(p[7]))
                return skip_part(skip_part(8));
        } else {
            return skip_part(skip_part(2));
        }
    }
    if (p.size() >= i + 2 && p[i + 1] == ':') i += 2;
    while (i < p.size() && sep(p[i])) ++i;
    return i;
}

int64_t ticks_of(const FILETIME& ft)
{
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32)
                                | ft.dwLowDateTime);
}

FILETIME filetime_of(uint64_t ticks)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

std::string unique_suffix()
{
    static std::atomic<uint32_t> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    uint64_t v = (static_cast<uint64_t>(rng()) << 32)
                 ^ (static_cast<uint64_t>(counter.fetch_add(1)) << 16)
                 ^ GetCurrentProcessId() ^ GetTickCount();
    static const char kHex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kHex[v & 15];
    return s;
}

// ReadFile takes a DWORD count; keep each call well inside it.
constexpr size_t kMaxChunk = 1u << 30;

class WinInputFile final : public InputFile {
public:
    WinInputFile(HANDLE h, uint64_t size) : h_(h), size_(size) {}
    ~WinInputFile() override { CloseHandle(h_); }

    int64_t read(void* buffer, size_t n) override
    {
        int64_t r = read_at(pos_, buffer, n);
        if (r > 0) pos_ += static_cast<uint64_t>(r);
        return r;
    }

    // A synchronous handle still honours the offset in an OVERLAPPED, so
    // one call reads anywhere; the sequential position is our own.
    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(n > kMaxChunk ? kMaxChunk : n);
        if (!ReadFile(h_, buffer, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return 0;
            return -1;
        }
        return got;
    }

    bool seek(uint64_t offset) override
    {
        pos_ = offset;
        return true;
    }

    uint64_t size() const override { return size_; }

private:
    HANDLE h_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// A write or commit step that found no space left: the disk or the user's
// quota, as opposed to any other failure.
bool out_of_space(DWORD err)
{
    constexpr DWORD kDiskQuotaExceeded = 1295;   // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK
    return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == kDiskQuotaExceeded;
}

// The deletion mark of an open file (DELETE access): with it set, the
// system deletes the file when its last handle closes, also when the
// process is killed; cleared, the file stays.
bool mark_for_deletion(HANDLE h, bool remove)
{
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// Renames an open file (DELETE access) over target, a full path in the
// same folder.
bool rename_handle(HANDLE h, const std::wstring& target)
{
    const size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// Runs rename(); when Windows refuses it because the target is read-only,
// once more with that attribute cleared, which comes back should the
// rename fail again. GetLastError() tells why it failed.
template <class Rename>
bool rename_over_read_only(const std::wstring& target, Rename rename)
{
    if (rename()) return true;
    DWORD err = GetLastError();
    DWORD attrs = err == ERROR_ACCESS_DENIED ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)
        || (attrs & FILE_ATTRIBUTE_DIRECTORY)
        || !SetFileAttributesW(target.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
        SetLastError(err);
        return false;
    }
    if (rename()) return true;
    err = GetLastError();
    SetFileAttributesW(target.c_str(), attrs);
    SetLastError(err);
    return false;
}

class WinOutputFile final : public BufferedOutputFile {
public:
    // marked: the temporary carries the deletion mark.
    WinOutputFile(std::string target, std::wstring temp, HANDLE h, bool marked)
        : temp_(std::move(temp)), h_(h), marked_(marked)
    {
        target_ = std::move(target);
    }

    ~WinOutputFile() override { discard(); }

    bool commit() override
    {
        if (h_ == INVALID_HANDLE_VALUE || failed_ || !finish()) return discard();
        // The mark goes first: renamed with it, the file would still be
        // deleted at close, and the old one with it gone already. A process
        // ending between the two leaves the temporary by its own name.
        if (marked_ && !mark_for_deletion(h_, false)) return discard();
        marked_ = false;
        std::wstring target = wide_path(target_);
        bool renamed = rename_over_read_only(target, [&] { return rename_handle(h_, target); });
        DWORD err = renamed ? ERROR_SUCCESS : GetLastError();
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h_, &info))
            id_ = FileId{info.dwVolumeSerialNumber,
                         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        CloseHandle(h_);   // every byte went out through WriteFile already
        h_ = INVALID_HANDLE_VALUE;
        // Where a file system (or an older Windows) does not rename by
        // handle, the closed file is renamed by its name.
        if (!renamed) {
            renamed = rename_over_read_only(target, [&] {
                return MoveFileExW(temp_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
            });
            if (!renamed) err = GetLastError();
        }
        if (!renamed) {
            disk_full_ = disk_full_ || out_of_space(err);
            return discard();
        }
        committed_ = true;
        return true;
    }

private:
    bool is_open() const override { return h_ != INVALID_HANDLE_VALUE; }

    // As in reading, the OVERLAPPED names the offset of each write.
    bool write_through(uint64_t offset, const char* p, size_t n) override
    {
        while (n > 0) {
            size_t allowed = bytes_before_test_limit(offset, n > kMaxChunk ? kMaxChunk : n);
            DWORD chunk = static_cast<DWORD>(allowed);
            DWORD done = 0;
            OVERLAPPED ov{};
            ov.Offset = static_cast<DWORD>(offset);
            ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
            if (chunk == 0) SetLastError(ERROR_DISK_FULL);   // a test's full disk
            if (chunk == 0 || !WriteFile(h_, p, chunk, &done, &ov) || done == 0) {
                disk_full_ = out_of_space(GetLastError());
                return false;
            }
            p += done;
            n -= done;
            offset += done;
        }
        return true;
    }

    bool set_length(uint64_t length) override
    {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(length);
        return SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) && SetEndOfFile(h_);
    }

    // Closes and removes what was written, at once: a marked temporary goes
    // with its handle. Returns false.
    bool discard()
    {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        if (!committed_ && !marked_ && !temp_.empty()) DeleteFileW(temp_.c_str());
        temp_.clear();
        return fail();
    }

    std::wstring temp_;
    HANDLE h_;
    bool marked_;
};

} // namespace

FileInfo stat_path(const std::string& path)
{
    FileInfo info;
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(wide_path(path), data, link)) return info;
    info.exists = true;
    info.is_symlink = link;
    info.is_directory = !link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return info;
}

bool same_file(const std::string& a, const std::string& b)
{
    auto identify = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& out) {
        Handle h(CreateFileW(wide_path(p).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h.ok() && GetFileInformationByHandle(h.h, &out);
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identify(a, ia) || !identify(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber
           && ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<FileId> file_id(const std::string& path)
{
    Handle h(CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.ok() || !GetFileInformationByHandle(h.h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool make_directories(const std::string& path, bool refuse_links)
{
    if (path.empty()) return false;
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    size_t i = root_length(path);
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !sep(path[end])) ++end;
        std::string_view component(path.data() + i, end - i);
        if (!component.empty() && component != ".") {
            if (!ensure_folder(path.substr(0, end), refuse_links)) return false;
        }
        i = end + 1;
    }
    return true;
}

bool make_directories_below(const std::string& base, const std::vector<std::string>& parts,
                            bool refuse_links)
{
    if (!base.empty() && !make_directories(base, false)) return false;
    std::string path = base;
    for (const auto& p : parts) {
        if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
        path += p;
        if (!ensure_folder(path, refuse_links)) return false;
    }
    return true;
}

bool set_file_times(const std::string& path, const FileTimes& times)
{
    // The link itself, never what it points to.
    Handle h(CreateFileW(wide_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h.ok()) return false;
    auto usable = [](uint64_t t) { return t != 0 && file_time_fits(t); };
    FILETIME c = filetime_of(times.created), a = filetime_of(times.accessed),
             m = filetime_of(times.modified);
    return SetFileTime(h.h, usable(times.created) ? &c : nullptr,
                       usable(times.accessed) ? &a : nullptr,
                       usable(times.modified) ? &m : nullptr);
}

std::optional<FileTimes> get_file_times(const std::string& path)
{
    Handle h(CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h.ok()) return std::nullopt;
    FILETIME c, a, m;
    if (!GetFileTime(h.h, &c, &a, &m)) return std::nullopt;
    FileTimes t;
    t.created = static_cast<uint64_t>(ticks_of(c));
    t.accessed = static_cast<uint64_t>(ticks_of(a));
    t.modified = static_cast<uint64_t>(ticks_of(m));
    return t;
}

bool set_read_only(const std::string& path, bool read_only)
{
    std::wstring w = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(w, data, link) || link) return false;
    DWORD attrs = data.dwFileAttributes;
    attrs = read_only ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
    // SetFileAttributes takes FILE_ATTRIBUTE_NORMAL alone, never 0.
    attrs &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM
             | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(w.c_str(), attrs);
}

bool is_read_only(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(wide_path(path), data, link) || link) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool remove_file(const std::string& path)
{
    std::wstring w = wide_path(path);
    if (DeleteFileW(w.c_str())) return true;
    // Windows refuses to delete a read-only file; POSIX does not care.
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
    if (!SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (DeleteFileW(w.c_str())) return true;
    SetFileAttributesW(w.c_str(), attrs);
    return false;
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path)
{
    HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<WinInputFile>(h, static_cast<uint64_t>(size.QuadPart));
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& target)
{
    if (target.empty() || target.back() == '\\' || target.back() == '/') return nullptr;
    DWORD attrs = GetFileAttributesW(wide_path(target).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    size_t slash = target.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temp = wide_path(folder + "~himo" + unique_suffix() + ".tmp");
        // CREATE_NEW fails on anything already there, a link included.
        // DELETE access: for the deletion mark and the rename by handle.
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        // Where the mark cannot be set, the temporary is removed by name.
        bool marked = mark_for_deletion(h, true);
        return std::make_unique<WinOutputFile>(target, std::move(temp), h, marked);
    }
    return nullptr;
}

std::optional<uint64_t> free_space(const std::string& folder)
{
    if (std::optional<uint64_t> test = test_free_space()) return test;
    std::wstring w = wide_path(folder.empty() ? std::string(".") : folder);
    // A UNC path must end in a separator; any folder may.
    if (!is_sep(w.back())) w.push_back(L'\\');
    ULARGE_INTEGER caller, total, free;
    if (!GetDiskFreeSpaceExW(w.c_str(), &caller, &total, &free)) return std::nullopt;
    return caller.QuadPart;
}

} // namespace common
