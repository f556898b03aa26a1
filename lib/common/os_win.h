// What the Windows file seam (os_win.cpp) lends the other Windows files of
// this library.
#pragma once

#include <string>

namespace common {

// A UTF-8 path in the form the wide API takes: separators become '\', and
// a path too long for the classic MAX_PATH limit is made absolute and given
// the \\?\ prefix (\\?\UNC\ for a share), which lifts the limit. A path
// that is verbatim already is left as it is.
std::wstring wide_path(const std::string& utf8);

} // namespace common
