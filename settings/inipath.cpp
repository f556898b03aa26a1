// The settings file's path.
#include "settings/inifile.h"

namespace settings {

std::wstring ini_path(std::wstring_view program_folder) {
    std::wstring path(program_folder);
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    path += kIniName;
    return path;
}

} // namespace settings
