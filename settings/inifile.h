// The settings file "himo.INI" beside the program: its path, and loading and
// saving the store's four values (sections "user" and "xy").
#pragma once

#include <string>
#include <string_view>

#include "settings/hensuu.h"

namespace settings {

inline constexpr wchar_t kIniName[] = L"himo.INI";

// The program's folder, "\" unless it already ends in one (a drive's root),
// then "himo.INI".
std::wstring ini_path(std::wstring_view program_folder);

#ifdef _WIN32
// Reads abasyo, kbasyo, top and left, in that order; missing keys give "",
// "", "0" and "0". Throws std::runtime_error when the file exists but
// cannot be read, or its path has no ANSI form (see require_readable).
void load_all(SettingsStore& store, const std::wstring& path);
// Writes abasyo, then kbasyo, to section "user".
void save_folders(const SettingsStore& store, const std::wstring& path);
// Writes top, then left, to section "xy".
void save_position(const SettingsStore& store, const std::wstring& path);
#endif

} // namespace settings
