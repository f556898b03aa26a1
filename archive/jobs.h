// The three archive jobs: each applies the output folder from the settings,
// builds its library's command line from the current job, calls the library
// and reports a failure result in a message box. A job runs (api.state)
// from its call until its message is closed. A close of the window that
// came during the call cancelled the job, so its result is then not
// reported.
#pragma once

#include <cstdint>

#include "archive/archiver.h"
#include "archive/jobrecord.h"
#include "archive/message.h"
#include "settings/hensuu.h"

namespace archive {

// Packs job.fullpath into <folder><basename>.lzh with unlha32.dll. A set
// settings.abasyo replaces job.folder first.
void lhacompress(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                 const MessageSink& show, uintptr_t hwnd);

// Unpacks job.fullpath as an LHA archive into <folder><basename>\. A set
// settings.kbasyo replaces job.folder first.
void lhaextract(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                const MessageSink& show, uintptr_t hwnd);

// Unpacks job.fullpath as a ZIP archive into <folder><basename>\. A set
// settings.kbasyo replaces job.folder first.
void zipextract(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                const MessageSink& show, uintptr_t hwnd);

// Messages other than the libraries' failure results. Neither leads to a
// library call.
//   "<file> を読み込めません。" when a library cannot be loaded;
//   "このファイル名は扱えません。" and the name when a path has no ANSI form.
void show_library_missing(const ArchiverLibrary& library, const MessageSink& show);
void show_unrepresentable(std::wstring_view path, const MessageSink& show);

} // namespace archive
