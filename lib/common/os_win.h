// What the Windows file seam (os_win.cpp) lends the other Windows files of
// this library.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace common {

// A UTF-8 path in the form the wide API takes: separators become '\', and
// a path too long for the classic MAX_PATH limit is made absolute and given
// the \\?\ prefix (\\?\UNC\ for a share), which lifts the limit. A path
// that is verbatim already is left as it is.
std::wstring wide_path(const std::string& utf8);

// A reparse point that stands for another name (symbolic link, junction,
// mount point), as opposed to a storage tag (a cloud placeholder, a
// deduplicated file), which reads as the file it is. No real tag is 0;
// Wine reports a Unix symbolic link that way.
inline bool is_name_surrogate(DWORD tag) { return tag == 0 || (tag & 0x20000000u) != 0; }

// A FILETIME as its 100 ns ticks since 1601.
inline uint64_t ticks_of(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

} // namespace common
