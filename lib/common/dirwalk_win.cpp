// One folder's entries on Windows: FindFirstFileExW, whose records carry
// each entry's attributes, times, size and reparse tag, so listing asks
// nothing more of the system except the identity of each subfolder.
#include "common/dirwalk.h"
#include "common/os_win.h"
#include "common/text.h"
#include "common/unique_win.h"

#include <windows.h>

#include <algorithm>

namespace common {

namespace {

// The search pattern "<folder>\*", made long-path safe like every path of
// the file seam.
std::wstring search_pattern(const std::string& folder)
{
    std::string pattern = folder.empty() ? std::string(".") : folder;
    if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    return wide_path(pattern + '*');
}

} // namespace

bool list_folder(const std::string& folder, std::vector<FolderEntry>& out)
{
    out.clear();
    WIN32_FIND_DATAW fd;
    UniqueFind h(FindFirstFileExW(search_pattern(folder).c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!h) return false;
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
        if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && is_name_surrogate(fd.dwReserved0)) {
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
    } while (FindNextFileW(h.get(), &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) ok = false;
    h.reset();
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
    DWORD a = GetFileAttributesW(wide_path(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace common
