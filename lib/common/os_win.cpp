// The file seam on Windows: UTF-8 paths become UTF-16 for the wide API.
#include "common/fileio.h"
#include "common/os_win.h"
#include "common/output_buffer.h"
#include "common/path_root.h"
#include "common/text.h"
#include "common/unique_win.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

namespace common {

namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Every call to the system on files goes through these, which count it
// for file_calls_for_testing(); data reads and writes are not counted.
HANDLE create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flags, HANDLE templ)
{
    count_call(FileCall::open);
    return CreateFileW(name, access, share, sa, disposition, flags, templ);
}
DWORD get_attributes(LPCWSTR name)
{
    count_call(FileCall::lookup);
    return GetFileAttributesW(name);
}
BOOL get_attributes_ex(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID data)
{
    count_call(FileCall::lookup);
    return GetFileAttributesExW(name, level, data);
}
HANDLE find_first(LPCWSTR name, LPWIN32_FIND_DATAW data)
{
    count_call(FileCall::lookup);
    return FindFirstFileW(name, data);
}
BOOL create_folder(LPCWSTR name)
{
    count_call(FileCall::folder);
    return CreateDirectoryW(name, nullptr);
}
BOOL set_attributes(LPCWSTR name, DWORD attrs)
{
    count_call(FileCall::by_name);
    return SetFileAttributesW(name, attrs);
}
BOOL delete_file(LPCWSTR name)
{
    count_call(FileCall::by_name);
    return DeleteFileW(name);
}
BOOL move_file(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    count_call(FileCall::by_name);
    return MoveFileExW(from, to, flags);
}
BOOL set_info(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    count_call(FileCall::by_handle);
    return SetFileInformationByHandle(h, kind, info, size);
}
BOOL get_info(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    count_call(FileCall::by_handle);
    return GetFileInformationByHandle(h, info);
}

} // namespace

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

namespace {

// Attributes of the path itself, and whether it is a link; false if absent.
bool query(const std::wstring& w, WIN32_FILE_ATTRIBUTE_DATA& data, bool& is_link)
{
    if (!get_attributes_ex(w.c_str(), GetFileExInfoStandard, &data)) return false;
    is_link = false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW fd;
        UniqueFind f(find_first(w.c_str(), &fd));
        // Cannot tell: treat it as a link.
        is_link = !f || is_name_surrogate(fd.dwReserved0);
    }
    return true;
}

bool ensure_folder(const std::string& path, bool refuse_links)
{
    std::wstring w = wide_path(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(w, data, link)) {
        if (create_folder(w.c_str())) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (!query(w, data, link)) return false;
    }
    if (link && refuse_links) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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
    WinInputFile(UniqueHandle h, uint64_t size) : h_(std::move(h)), size_(size) {}

    // A read at the handle's own position goes as it is; one elsewhere
    // (after a seek, or once read_at() has moved the handle) names its
    // offset in an OVERLAPPED, which on this synchronous handle also leaves
    // the position after it. Under Wine each OVERLAPPED read is a round trip
    // to the server: about 2 % of the time of packing a large file.
    int64_t read(void* buffer, size_t n) override
    {
        const bool here = pos_ == handle_pos_ && !positioned_.load(std::memory_order_relaxed);
        const int64_t r = read_once(here ? nullptr : &pos_, buffer, n);
        if (r > 0) pos_ += static_cast<uint64_t>(r);
        handle_pos_ = r >= 0 ? pos_ : kUnknown;
        return r;
    }

    // The offset in an OVERLAPPED: such reads may run on several threads at
    // once (extraction's workers share the archive).
    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        positioned_.store(true, std::memory_order_relaxed);
        return read_once(&offset, buffer, n);
    }

    bool seek(uint64_t offset) override
    {
        pos_ = offset;
        return true;
    }

    uint64_t size() const override { return size_; }

private:
    static constexpr uint64_t kUnknown = ~uint64_t{0};

    // At *offset, or at the handle's position when offset is null.
    int64_t read_once(const uint64_t* offset, void* buffer, size_t n)
    {
        OVERLAPPED ov{};
        if (offset) {
            ov.Offset = static_cast<DWORD>(*offset);
            ov.OffsetHigh = static_cast<DWORD>(*offset >> 32);
        }
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(n > kMaxChunk ? kMaxChunk : n);
        if (!ReadFile(h_.get(), buffer, want, &got, offset ? &ov : nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return 0;
            return -1;
        }
        return got;
    }

    UniqueHandle h_;
    uint64_t size_;
    uint64_t pos_ = 0;          // of read()
    uint64_t handle_pos_ = 0;   // the handle's own, as read() left it
    std::atomic<bool> positioned_{false};   // read_at() has moved the handle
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
    return set_info(h, FileDispositionInfo, &info, sizeof info);
}

// Renames an open file (DELETE access) to target, a full path in the same
// folder, over a file there when replace.
bool rename_handle(HANDLE h, const std::wstring& target, bool replace)
{
    const size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    return set_info(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// Runs rename(); when Windows refuses it because the target is read-only,
// once more with that attribute cleared, which comes back should the
// rename fail again. GetLastError() tells why it failed.
template <class Rename>
bool rename_over_read_only(const std::wstring& target, Rename rename)
{
    if (rename()) return true;
    DWORD err = GetLastError();
    DWORD attrs = err == ERROR_ACCESS_DENIED ? get_attributes(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)
        || (attrs & FILE_ATTRIBUTE_DIRECTORY)
        || !set_attributes(target.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
        SetLastError(err);
        return false;
    }
    if (rename()) return true;
    err = GetLastError();
    set_attributes(target.c_str(), attrs);
    SetLastError(err);
    return false;
}

std::optional<FileId> id_of(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!get_info(h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The file's index without its volume: the file system's internal number
// (FileInternalInformation), which the Win32 API gives only together with
// the volume's serial number (GetFileInformationByHandle), a question that
// Wine answers through its mount manager in about 0.5 ms. The same number
// as nFileIndexHigh:nFileIndexLow there.
std::optional<uint64_t> index_of(HANDLE h)
{
    struct IoStatus {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using QueryFn = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    constexpr int kFileInternalInformation = 6;
    static const QueryFn query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<QueryFn>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")))
                     : nullptr;
    }();
    count_call(FileCall::by_handle);
    IoStatus io{};
    LARGE_INTEGER index{};
    if (query && query(h, &io, &index, sizeof index, kFileInternalInformation) >= 0)
        return static_cast<uint64_t>(index.QuadPart);
    std::optional<FileId> id = id_of(h);
    if (!id) return std::nullopt;
    return id->index;
}

class WinOutputFile final : public BufferedOutputFile {
public:
    // temp: the temporary's name, empty when the file was created under
    // the target itself. marked: it carries the deletion mark. replace:
    // commit may put it over a file at the target.
    WinOutputFile(std::string target, std::wstring temp, UniqueHandle h, bool marked, bool replace)
        : temp_(std::move(temp)), h_(std::move(h)), marked_(marked), replace_(replace)
    {
        target_ = std::move(target);
    }

    ~WinOutputFile() override { discard(); }

    // commit fails rather than replace a file that appeared at the target.
    void no_replace() { replace_ = false; }
    void identify() { index_ = index_of(h_.get()); }

    bool commit() override
    {
        if (!h_ || failed_ || !finish()) return discard();
        // The mark goes first: renamed with it, the file would still be
        // deleted at close, and the old one with it gone already. A process
        // ending between the two leaves the temporary by its own name. Its
        // streams can be opened only once the mark is gone.
        if (marked_ && !mark_for_deletion(h_.get(), false)) return discard();
        marked_ = false;
        std::wstring target = wide_path(target_);
        if (!write_streams(temp_.empty() ? target : temp_)) {
            // A file that should carry a stream (a download's zone) goes
            // rather than appear without it.
            if (mark_for_deletion(h_.get(), true)) marked_ = true;
            return discard();
        }
        bool renamed = temp_.empty()
                       || rename_over_read_only(target, [&] { return rename_handle(h_.get(), target, replace_); });
        DWORD err = renamed ? ERROR_SUCCESS : GetLastError();
        if (renamed) set_basic_info();
        // A file made under its own name is not asked: under Wine the
        // question costs as much as creating and writing a small file.
        if (!temp_.empty()) {
            id_ = id_of(h_.get());
            if (id_) index_ = id_->index;
        }
        h_.reset();   // every byte went out through WriteFile already
        // Where a file system (or an older Windows) does not rename by
        // handle, the closed file is renamed by its name, and its times and
        // attributes are set by name after it.
        if (!renamed) {
            renamed = rename_over_read_only(target, [&] {
                return move_file(temp_.c_str(), target.c_str(), replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
            });
            if (!renamed) err = GetLastError();
            if (renamed) {
                set_file_times(target_, times_);
                if (read_only_) set_read_only(target_, true);
            }
        }
        if (!renamed) {
            disk_full_ = disk_full_ || out_of_space(err);
            return discard();
        }
        committed_ = true;
        return true;
    }

private:
    bool is_open() const override { return static_cast<bool>(h_); }

    // A write at the file's own position goes as it is; one elsewhere (after
    // a seek back) names its offset in an OVERLAPPED, which on this
    // synchronous handle also leaves the position after it. Under Wine the
    // OVERLAPPED costs a tenth of the time of a small file's extraction.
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
            if (chunk == 0 || !WriteFile(h_.get(), p, chunk, &done, offset == position_ ? nullptr : &ov) || done == 0) {
                disk_full_ = out_of_space(GetLastError());
                position_ = kUnknown;
                return false;
            }
            p += done;
            n -= done;
            offset += done;
            position_ = offset;
        }
        return true;
    }

    bool set_length(uint64_t length) override
    {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(length);
        count_call(FileCall::by_handle);
        position_ = kUnknown;
        if (!SetFilePointerEx(h_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_.get())) return false;
        position_ = length;
        return true;
    }

    // The times and the read-only attribute, through the handle. Zero
    // fields are left as they are; writing ended before this, so no later
    // write moves the modification time.
    void set_basic_info()
    {
        auto usable = [](uint64_t t) { return t != 0 && file_time_fits(t); };
        FILE_BASIC_INFO info{};
        if (usable(times_.created)) info.CreationTime.QuadPart = static_cast<LONGLONG>(times_.created);
        if (usable(times_.accessed)) info.LastAccessTime.QuadPart = static_cast<LONGLONG>(times_.accessed);
        if (usable(times_.modified)) info.LastWriteTime.QuadPart = static_cast<LONGLONG>(times_.modified);
        if (read_only_) info.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        if (info.CreationTime.QuadPart == 0 && info.LastAccessTime.QuadPart == 0
            && info.LastWriteTime.QuadPart == 0 && info.FileAttributes == 0)
            return;
        set_info(h_.get(), FileBasicInfo, &info, sizeof info);
    }

    // The attached streams, by the name the file has now.
    bool write_streams(const std::wstring& file)
    {
        for (const auto& [name, data] : streams_) {
            UniqueHandle h(create_file((file + L":" + utf8_to_wide(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD done = 0;
            if (!h
                || (!data.empty()
                    && (!WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &done, nullptr)
                        || done != data.size())))
                return false;
        }
        return true;
    }

    // Closes and removes what was written, at once: a marked file goes with
    // its handle. Returns false.
    bool discard()
    {
        h_.reset();
        if (!committed_ && !marked_ && !temp_.empty()) delete_file(temp_.c_str());
        temp_.clear();
        return fail();
    }

    static constexpr uint64_t kUnknown = UINT64_MAX;
    std::wstring temp_;
    UniqueHandle h_;
    bool marked_;
    bool replace_;
    uint64_t position_ = 0;   // the handle's file position; kUnknown after a failure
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
        UniqueHandle h(create_file(wide_path(p).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h && get_info(h.get(), &out);
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identify(a, ia) || !identify(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber
           && ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<FileId> file_id(const std::string& path)
{
    UniqueHandle h(create_file(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !get_info(h.get(), &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<uint64_t> file_index(const std::string& path)
{
    UniqueHandle h(create_file(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h) return std::nullopt;
    return index_of(h.get());
}

bool make_directories(const std::string& path, bool refuse_links)
{
    if (path.empty()) return false;
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    size_t i = root_length(path, RootRule::windows_path);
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
    UniqueHandle h(create_file(wide_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h) return false;
    auto usable = [](uint64_t t) { return t != 0 && file_time_fits(t); };
    FILETIME c = filetime_of(times.created), a = filetime_of(times.accessed),
             m = filetime_of(times.modified);
    count_call(FileCall::by_handle);
    return SetFileTime(h.get(), usable(times.created) ? &c : nullptr,
                       usable(times.accessed) ? &a : nullptr,
                       usable(times.modified) ? &m : nullptr);
}

std::optional<FileTimes> get_file_times(const std::string& path)
{
    UniqueHandle h(create_file(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h) return std::nullopt;
    FILETIME c, a, m;
    count_call(FileCall::by_handle);
    if (!GetFileTime(h.get(), &c, &a, &m)) return std::nullopt;
    FileTimes t;
    t.created = ticks_of(c);
    t.accessed = ticks_of(a);
    t.modified = ticks_of(m);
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
    return set_attributes(w.c_str(), attrs);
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
    if (delete_file(w.c_str())) return true;
    // Windows refuses to delete a read-only file; POSIX does not care.
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    DWORD attrs = get_attributes(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
    if (!set_attributes(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return false;
    if (delete_file(w.c_str())) return true;
    set_attributes(w.c_str(), attrs);
    return false;
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path)
{
    UniqueHandle h(create_file(wide_path(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return nullptr;
    // The size and whether it is a folder, without the volume's serial
    // number that GetFileInformationByHandle would ask for as well.
    FILE_STANDARD_INFO info;
    count_call(FileCall::by_handle);
    if (!GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info) || info.Directory)
        return nullptr;
    return std::make_unique<WinInputFile>(std::move(h), static_cast<uint64_t>(info.EndOfFile.QuadPart));
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& target)
{
    if (target.empty() || target.back() == '\\' || target.back() == '/') return nullptr;
    DWORD attrs = get_attributes(wide_path(target).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    size_t slash = target.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temp = wide_path(folder + "~himo" + unique_suffix() + ".tmp");
        // CREATE_NEW fails on anything already there, a link included.
        // DELETE access: for the deletion mark and the rename by handle.
        UniqueHandle h(create_file(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        // Where the mark cannot be set, the temporary is removed by name.
        bool marked = mark_for_deletion(h.get(), true);
        return std::make_unique<WinOutputFile>(target, std::move(temp), std::move(h), marked, true);
    }
    return nullptr;
}

std::unique_ptr<OutputFile> OutputFile::create_new(const std::string& target, bool* taken)
{
    if (taken) *taken = false;
    if (target.empty() || target.back() == '\\' || target.back() == '/') return nullptr;
    std::wstring w = wide_path(target);
    // CREATE_NEW: the file system's own answer on the name, folded as it
    // folds names; a link there is something there too.
    UniqueHandle h(create_file(w.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        DWORD err = GetLastError();
        if (taken) *taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    if (mark_for_deletion(h.get(), true)) {
        auto out = std::make_unique<WinOutputFile>(target, std::wstring(), std::move(h), true, false);
        out->identify();
        return out;
    }
    // A file system without the mark: the name is given back, and the file
    // is written under a temporary that commit renames without replacing.
    h.reset();
    delete_file(w.c_str());
    std::unique_ptr<OutputFile> out = create(target);
    if (!out) return nullptr;
    static_cast<WinOutputFile&>(*out).no_replace();
    return out;
}

FolderMade make_folder(const std::string& path)
{
    std::wstring w = wide_path(path);
    if (create_folder(w.c_str())) return FolderMade::created;
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool link = false;
    if (!query(w, data, link)) return FolderMade::failed;
    if (link) return FolderMade::link;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderMade::existed : FolderMade::not_folder;
}

namespace {

class WinStreams final : public StreamStore {
public:
    bool supported(const std::string& folder) override
    {
        std::wstring w = wide_path(folder.empty() ? std::string(".") : folder);
        std::vector<wchar_t> root(w.size() + MAX_PATH + 2);
        DWORD flags = 0;
        count_call(FileCall::volume);
        if (!GetVolumePathNameW(w.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
        count_call(FileCall::volume);
        if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
        return (flags & FILE_NAMED_STREAMS) != 0;
    }

    std::optional<std::string> read(const std::string& path, const std::string& name) override
    {
        UniqueHandle h(create_file((wide_path(path) + L":" + utf8_to_wide(name)).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             0, nullptr));
        if (!h) return std::nullopt;
        std::string data(64 << 10, '\0');
        DWORD got = 0;
        if (!ReadFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &got, nullptr)) return std::nullopt;
        data.resize(got);
        return data;
    }

    void attach(OutputFile& file, const std::string& name, const std::string& data) override
    {
        file.attach_stream(name, data);
    }
};

} // namespace

StreamStore& system_streams()
{
    static WinStreams streams;
    return streams;
}

std::optional<uint64_t> free_space(const std::string& folder)
{
    if (std::optional<uint64_t> test = test_free_space()) return test;
    std::wstring w = wide_path(folder.empty() ? std::string(".") : folder);
    // A UNC path must end in a separator; any folder may.
    if (!is_sep(w.back())) w.push_back(L'\\');
    ULARGE_INTEGER caller, total, free;
    count_call(FileCall::volume);
    if (!GetDiskFreeSpaceExW(w.c_str(), &caller, &total, &free)) return std::nullopt;
    return caller.QuadPart;
}

} // namespace common
