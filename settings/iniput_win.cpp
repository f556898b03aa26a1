// Writing one value of the settings file (WritePrivateProfileStringA).
#include "settings/iniput.h"

#include <windows.h>

#include "common/text.h"

namespace settings {

// Converts all four strings before anything is written, so one failed conversion leaves the file
// as it was.
void iniput(std::wstring_view section, std::wstring_view key, std::wstring_view value,
            std::wstring_view path) {
    auto a_section = common::wide_to_ansi(section);
    auto a_key = common::wide_to_ansi(key);
    auto a_value = common::wide_to_ansi(value);
    auto a_path = common::wide_to_ansi(path);
    if (!a_section || !a_key || !a_value || !a_path) return;
    // A null value would delete the key; c_str() is never null, so an empty value keeps it.
    WritePrivateProfileStringA(a_section->c_str(), a_key->c_str(), a_value->c_str(),
                               a_path->c_str());
}

} // namespace settings
