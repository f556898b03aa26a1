// The settings store: four strings that live for the whole process.
#pragma once

#include <string>

namespace settings {

struct SettingsStore {
    std::wstring abasyo;   // folder for compressed files; empty = beside the source
    std::wstring kbasyo;   // folder for extracted archives; empty = beside the archive
    std::wstring top;      // window position as text, in twips
    std::wstring left;
};

// The process's one store.
SettingsStore& hensuu();

} // namespace settings
