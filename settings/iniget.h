// Reading one value of the settings file (GetPrivateProfileStringA).
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The value of `key` in `section` of the file, or `fallback` when the key
// is missing. The whole value is returned however long it is. Strings go
// to the platform in the ANSI code page; a section, key or path with no
// ANSI form cannot be asked for and gives the fallback.
std::wstring iniget(std::wstring_view section, std::wstring_view key,
                    std::wstring_view fallback, std::wstring_view path);

// Throws std::runtime_error when the settings file cannot be read, so that
// start-up fails rather than going on with defaults in place of the user's
// folders: its path has no ANSI form (the private-profile functions could
// not name it), or it exists but cannot be opened (a folder of that name, a
// file held open for exclusive use, access denied). A file that does not
// exist is no error; its values are the defaults.
void require_readable(std::wstring_view path);

} // namespace settings
