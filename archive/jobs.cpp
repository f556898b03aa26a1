// lhacompress, lhaextract and zipextract: output folder, command line, the
// library call and the failure message.
#include "archive/jobs.h"

#include <optional>
#include <string>

#include "common/text.h"

namespace archive {

namespace {

std::wstring quoted(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size() + 2);
    out += L'"';
    out += text;
    out += L'"';
    return out;
}

// The library call shared by the three jobs. The command line is built in
// Unicode and handed over in the ANSI code page. `second` is the second
// string argument (null or a buffer); the integer is always 0. Any result
// other than 0, taken as a full 32-bit value, shows `failure`, unless the
// window was closed during the call: the job was cancelled for that, and
// the window is about to close. (A quit during the call is handed on by the
// library; the message box then ends at once on it, as modal loops do.)
// The job counts as running until its message has been closed, so a close
// that comes while the message is up waits for it too.
void run(ArchiverLibrary& library, JobState& state, const std::wstring& command,
         char* second, const JobRecord& job, const MessageSink& show, uintptr_t hwnd,
         std::wstring_view failure)
{
    const JobRunning running(state);
    const std::optional<std::string> ansi = common::wide_to_ansi(command);
    if (!ansi) {
        // Name the piece that cannot be written; the job's fixed text is ASCII.
        const std::wstring target = job.folder + job.basename;
        show_unrepresentable(common::wide_to_ansi(job.fullpath) ? target : job.fullpath, show);
        return;
    }
    const std::optional<int32_t> result = library.command(hwnd, ansi->c_str(), second, 0);
    if (!result) {
        show_library_missing(library, show);
        return;
    }
    if (state.close_pending) return;
    if (*result != 0) show(failure, kTitle, kMbOk);
}

void use_folder_setting(JobRecord& job, const std::wstring& setting)
{
    if (!setting.empty()) job.folder = setting;
}

constexpr std::wstring_view kCompressFailed = L"圧縮に失敗しました";
constexpr std::wstring_view kExtractFailed = L"解凍に失敗しました";

} // namespace

void lhacompress(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                 const MessageSink& show, uintptr_t hwnd)
{
    use_folder_setting(job, settings.abasyo);
    const std::wstring command =
        L"a " + quoted(job.folder + job.basename + L".lzh") + L" " + quoted(job.fullpath);
    run(api.lha, api.state, command, nullptr, job, show, hwnd, kCompressFailed);
}

void lhaextract(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                const MessageSink& show, uintptr_t hwnd)
{
    use_folder_setting(job, settings.kbasyo);
    // The separator after the destination stands outside its quotes.
    const std::wstring command = L"x -d1 -y1 " + quoted(job.fullpath) + L" " +
                                 quoted(job.folder + job.basename) + L"\\ *.*";
    char empty[1] = {'\0'};
    run(api.lha, api.state, command, empty, job, show, hwnd, kExtractFailed);
}

void zipextract(JobRecord& job, const settings::SettingsStore& settings, ArchiverApi& api,
                const MessageSink& show, uintptr_t hwnd)
{
    use_folder_setting(job, settings.kbasyo);
    // Here the separator stands inside the quotes.
    const std::wstring command = L"-x -o -q " + quoted(job.fullpath) + L" " +
                                 quoted(job.folder + job.basename + L"\\") + L" *.*";
    char empty[1] = {'\0'};
    run(api.zip, api.state, command, empty, job, show, hwnd, kExtractFailed);
}

void show_library_missing(const ArchiverLibrary& library, const MessageSink& show)
{
    std::wstring text(library.file_name);
    text += L" を読み込めません。";
    show(text, kTitle, kMbOk | kMbIconWarning);
}

void show_unrepresentable(std::wstring_view path, const MessageSink& show)
{
    std::wstring text = L"このファイル名は扱えません。\n";
    text += path;
    show(text, kTitle, kMbOk | kMbIconWarning);
}

} // namespace archive
