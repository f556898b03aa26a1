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

} // namespace settings
