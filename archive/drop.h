// A file dropped on the main window: the first file of the drop is taken
// apart, probed by the LHA library and, if it declines, by the ZIP library,
// and then unpacked or packed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archiver.h"
#include "archive/jobrecord.h"
#include "archive/message.h"
#include "settings/hensuu.h"

namespace archive {

enum class ArchiveKind {
    none,   // neither library reads it: it is packed
    lha,    // UnlhaGetFileCount did not return -1
    zip,    // UnlhaGetFileCount returned -1, UnZipGetFileCount did not
};

// Probes the ANSI path: LHA first, ZIP only when LHA returned -1. The file's
// name plays no part. nullopt when a library that had to be asked cannot be
// loaded; the message has been shown then.
std::optional<ArchiveKind> detect_kind(const std::string& ansi_path, ArchiverApi& api,
                                       const MessageSink& show);

// The drop handler. Uses only paths[0]; an empty list does nothing. Fills
// the record's path fields (filter and cancel are left alone), probes and
// runs lhaextract, zipextract or lhacompress. It does nothing while another
// operation runs (api.state.running), and starts no job when a close came
// during the probes.
void handle_drop(JobRecord& job, const std::vector<std::wstring>& paths,
                 const settings::SettingsStore& settings, ArchiverApi& api,
                 const MessageSink& show, uintptr_t hwnd);

} // namespace archive
