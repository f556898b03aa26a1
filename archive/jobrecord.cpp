// The two splitters that fill the current job's path fields.
#include "archive/jobrecord.h"

#include <optional>
#include <utility>

#include "common/text.h"

namespace archive {

void split_dropped_path(JobRecord& job, std::wstring_view path)
{
    job.fullpath.assign(path);

    // Counters are 16 bits wide. A run of more than 32767 characters without
    // a separator cannot be counted; the scan ends there as if the path
    // started there, which no real Windows path (components are at most 255
    // characters) ever reaches.
    const size_t n = path.size();
    int16_t i = 0;
    int16_t d = 0;
    // path[n - 1 - i] is the character at (1-based) position n - i.
    while (static_cast<size_t>(i) < n && path[n - 1 - i] != L'\\' && i != INT16_MAX) {
        ++i;
        if (static_cast<size_t>(i) < n && d == 0 && path[n - 1 - i] == L'.') d = i;
    }

    const size_t name_length = static_cast<size_t>(i);
    job.folder.assign(path.substr(0, n - name_length));
    const std::wstring_view name = path.substr(n - name_length);

    if (d > 0) {
        job.basename.assign(name.substr(0, name_length - d - 1));
    } else if (!name.empty() && name.back() == L'.') {
        job.basename.assign(name.substr(0, name_length - 1));
    } else {
        job.basename.assign(name);
    }
}

bool split_chosen_file(JobRecord& job, std::wstring_view file_buffer,
                       std::wstring_view title_buffer, unsigned offset)
{
    const std::wstring_view file = up_to_nul(file_buffer);
    const std::optional<std::string> ansi = common::wide_to_ansi(file);
    if (!ansi || offset >= ansi->size()) return false;

    // A cut inside a double-byte character does not survive the way back to
    // the same bytes; that tells it apart in any ANSI code page.
    const std::string_view folder_ansi = std::string_view(*ansi).substr(0, offset);
    std::wstring folder = common::ansi_to_wide(folder_ansi);
    const std::optional<std::string> again = common::wide_to_ansi(folder);
    if (!again || *again != folder_ansi) return false;

    const std::wstring_view name = up_to_nul(title_buffer);
    const size_t dot = name.rfind(L'.');

    job.folder = std::move(folder);
    job.basename.assign(dot == std::wstring_view::npos ? name : name.substr(0, dot));
    job.fullpath.assign(file);
    return true;
}

} // namespace archive
