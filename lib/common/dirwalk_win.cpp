// One folder's entries on Windows: FindFirstFileExW, whose records carry
// each entry's attributes, times, size and reparse tag, so listing asks
// nothing more of the system except the identity of each subfolder.
#include "common/dirwalk.h"
#include "common/text.h"

#include <windows.h>

#include <algorithm>

namespace common {

namespace {

// A reparse point that stands for another name (symbolic link, junction,
// mount point) as opposed to a storage tag (a cloud placeholder, a
// deduplicated file), which reads as the file it is. Wine reports a Unix
// symbolic link with tag 0.
bool names_another(DWORD attributes, DWORD tag)
{
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    return tag == 0 || (tag & 0x20000000u) != 0;
}

uint64_t ticks_of(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The search pattern "<folder>\*" for the wide API, with the \\?\ prefix
// when the classic length limit would cut it (as fileio.h's paths are).
std::wstring search_pattern(const std::string& folder)
{
    std::wstring w = utf8_to_wide(folder.empty() ? std::string(".") : folder);
    for (auto& c : w)
        if (c == L'/') c = L'\\';
    if (w.back() != L'\\') w += L'\\';
    w += L'*';
    const bool verbatim = w.compare(0, 4, L"\\\\?\\") == 0;
    if (verbatim || w.size() <= MAX_PATH - 12) return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& out)
{
    out.clear();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(search_pattern(folder).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    const std::string prefix = folder.empty() || folder.back() == '\\' || folder.back() == '/'
                                   ? folder
                                   : folder + "\\";
    do {
        const wchar_t* n = fd.cFileName;
        if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
        FolderEntry e;
        e.name = wide_to_utf8(n);
        const DWORD a = fd.dwFileAttributes;
        if (names_another(a, fd.dwReserved0)) {
            e.kind = EntryKind::link;
        } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
            e.kind = EntryKind::folder;
            e.id = file_id(prefix + e.name);
        } else if (a & FILE_ATTRIBUTE_DEVICE) {
            e.kind = EntryKind::other;
        } else {
            e.kind = EntryKind::file;
            e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        }
        e.times.created = ticks_of(fd.ftCreationTime);
        e.times.modified = ticks_of(fd.ftLastWriteTime);
        e.times.accessed = ticks_of(fd.ftLastAccessTime);
        e.read_only = (a & FILE_ATTRIBUTE_READONLY) != 0;
        out.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    FindClose(h);
    if (!ok) {
        out.clear();
        return false;
    }
    std::sort(out.begin(), out.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return utf16_ordinal_less(a.name, b.name); });
    return true;
}

bool is_folder(const std::string& path)
{
    // The attributes of a link to a folder carry FILE_ATTRIBUTE_DIRECTORY;
    // whether its target is there is the walk's to find out.
    DWORD a = GetFileAttributesW(utf8_to_wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace common
