// The drop handler: first file only, LHA probe first, then the job.
#include "archive/drop.h"

#include "archive/jobs.h"
#include "common/text.h"

namespace archive {

std::optional<ArchiveKind> detect_kind(const std::string& ansi_path, ArchiverApi& api,
                                       const MessageSink& show)
{
    const std::optional<int32_t> lha = api.lha.get_file_count(ansi_path.c_str());
    if (!lha) {
        show_library_missing(api.lha, show);
        return std::nullopt;
    }
    if (*lha != -1) return ArchiveKind::lha;

    // Asked only now, so a file that both libraries read counts as LHA.
    const std::optional<int32_t> zip = api.zip.get_file_count(ansi_path.c_str());
    if (!zip) {
        // Without the ZIP library a ZIP archive would be packed instead of
        // unpacked, so nothing is done.
        show_library_missing(api.zip, show);
        return std::nullopt;
    }
    if (*zip != -1) return ArchiveKind::zip;
    return ArchiveKind::none;
}

void handle_drop(JobRecord& job, const std::vector<std::wstring>& paths,
                 const settings::SettingsStore& settings, ArchiverApi& api,
                 const MessageSink& show, uintptr_t hwnd)
{
    // A drop that was posted before the running job began is not a second
    // job: it is dropped.
    if (paths.empty() || api.state.running) return;
    const JobRunning running(api.state);
    split_dropped_path(job, paths.front());

    const std::optional<std::string> ansi = common::wide_to_ansi(job.fullpath);
    if (!ansi) {
        show_unrepresentable(job.fullpath, show);
        return;
    }
    const std::optional<ArchiveKind> kind = detect_kind(*ansi, api, show);
    if (!kind || api.state.close_pending) return;
    switch (*kind) {
    case ArchiveKind::lha: lhaextract(job, settings, api, show, hwnd); break;
    case ArchiveKind::zip: zipextract(job, settings, api, show, hwnd); break;
    case ArchiveKind::none: lhacompress(job, settings, api, show, hwnd); break;
    }
}

} // namespace archive
