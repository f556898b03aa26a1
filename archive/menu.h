// The Compress and Extract menu commands: the file is picked in the
// open-file dialog instead of being dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archiver.h"
#include "archive/jobrecord.h"
#include "archive/message.h"
#include "archive/pickfile.h"
#include "settings/hensuu.h"

namespace archive {

// What the two commands need from the main window.
struct MenuContext {
    JobRecord& job;
    const settings::SettingsStore& settings;
    ArchiverApi& api;
    const MessageSink& show;
    const FileDialog& dialog;
    uintptr_t hwnd;
};

// True when the path ends in ".lzh" exactly, compared case-sensitively as the
// pattern "*.lzh": "A.LZH" does not match and goes the ZIP way.
bool matches_lzh(std::wstring_view path);

// 圧縮(&A): any file, packed with lhacompress.
void menuayuku_click(const MenuContext& c);

// 解凍(&K): an archive, unpacked by name alone (no probe): "*.lzh" with
// lhaextract, anything else with zipextract.
void menukaitou_click(const MenuContext& c);

} // namespace archive
