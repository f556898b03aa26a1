// Loading and saving the store through the settings file.
#include "settings/inifile.h"

#include "settings/iniget.h"
#include "settings/iniput.h"

namespace settings {

// Moves the store's strings to and from the file, one key for each iniget or iniput call. Loading
// runs require_readable first: if it throws, the store keeps its old values instead of taking
// fallbacks for folders the user had set.
void load_all(SettingsStore& store, const std::wstring& path) {
    require_readable(path);
    store.abasyo = iniget(L"user", L"abasyo", L"", path);
    store.kbasyo = iniget(L"user", L"kbasyo", L"", path);
    store.top = iniget(L"xy", L"top", L"0", path);
    store.left = iniget(L"xy", L"left", L"0", path);
}

void save_folders(const SettingsStore& store, const std::wstring& path) {
    iniput(L"user", L"abasyo", store.abasyo, path);
    iniput(L"user", L"kbasyo", store.kbasyo, path);
}

void save_position(const SettingsStore& store, const std::wstring& path) {
    iniput(L"xy", L"top", store.top, path);
    iniput(L"xy", L"left", store.left, path);
}

} // namespace settings
