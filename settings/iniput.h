// Writing one value of the settings file (WritePrivateProfileStringA).
#pragma once

#include <string_view>

namespace settings {

// Writes key=value in section; an empty value writes the key with nothing
// after "=". The platform creates the file and section as needed. Failures
// are not reported. Strings with no ANSI form are not written.
void iniput(std::wstring_view section, std::wstring_view key, std::wstring_view value,
            std::wstring_view path);

} // namespace settings
