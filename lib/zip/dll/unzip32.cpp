// unzip32.dll entry points: convert ANSI arguments, run the interpreter
// (extraction and tests as a job of the caller's window: common::run_job),
// copy the report back in the ANSI code page.
#include <windows.h>

#include <string>

#include "common/jobrun_win.h"
#include "common/report.h"
#include "common/result.h"
#include "common/text.h"
#include "zip/command.h"

namespace {

bool ansi_lead(unsigned char b) { return IsDBCSLeadByte(b) != 0; }

// The report in the ANSI code page; characters it lacks become '?'.
std::string report_to_ansi(const std::string& utf8)
{
    if (auto ansi = common::utf8_to_system(utf8)) return *ansi;
    std::wstring wide = common::utf8_to_wide(utf8);
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

} // namespace

extern "C" {

int WINAPI UnZip(HWND window, LPCSTR command, LPSTR output, DWORD size)
{
    try {
        if (command == nullptr) {
            common::write_report(output, size, "no command line", ansi_lead);
            return common::code(common::Result::bad_command);
        }
        std::optional<std::string> line = common::system_to_utf8(command);
        if (!line) {
            common::write_report(output, size, "command line is not in the ANSI code page", ansi_lead);
            return common::code(common::Result::bad_command);
        }
        zip::Options options;
        std::string why;
        common::Result parsed = zip::parse_command(*line, options, why);
        if (parsed != common::Result::ok) {
            common::write_report(output, size, report_to_ansi(why + "\n"), ansi_lead);
            return common::code(parsed);
        }
        zip::Outcome out;
        if (options.action == zip::Action::list) {
            out = zip::run(options);
        } else {
            // With the caller's window: progress, questions and cancel in the
            // job window, while the caller's thread keeps its windows alive.
            common::JobKind kind = options.action == zip::Action::test ? common::JobKind::test
                                                                       : common::JobKind::extract;
            out.result = common::run_job(window, kind, options.archive, [&](common::JobEvents& events) {
                options.events = &events;
                out = zip::run(options);
                return out.result;
            });
        }
        common::write_report(output, size, report_to_ansi(out.report), ansi_lead);
        return common::code(out.result);
    } catch (...) {
        common::write_report(output, size, "internal error", ansi_lead);
        return common::code(common::Result::internal);
    }
}

int WINAPI UnZipGetFileCount(LPCSTR path)
{
    try {
        if (path == nullptr) return -1;
        std::optional<std::string> utf8 = common::system_to_utf8(path);
        if (!utf8) return -1;
        return zip::file_count(*utf8);
    } catch (...) {
        return -1;
    }
}

} // extern "C"
