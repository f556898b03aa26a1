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

extern "C" {

int WINAPI UnZip(HWND window, LPCSTR command, LPSTR output, DWORD size)
{
    return common::answer_caller(output, size, "internal error", [&](std::string& report) {
        if (command == nullptr) {
            report = "no command line";
            return common::Result::bad_command;
        }
        std::optional<std::string> line = common::system_to_utf8(command);
        if (!line) {
            report = "command line is not in the ANSI code page";
            return common::Result::bad_command;
        }
        zip::Options options;
        std::string why;
        common::Result parsed = zip::parse_command(*line, options, why);
        if (parsed != common::Result::ok) {
            report = why + "\n";
            return parsed;
        }
        if (options.action == zip::Action::list) return zip::run(options, report);
        // With the caller's window: progress, questions and cancel in the
        // job window, while the caller's thread keeps its windows alive.
        common::JobKind kind = options.action == zip::Action::test ? common::JobKind::test
                                                                   : common::JobKind::extract;
        return common::run_job(window, kind, options.archive,
                               [&](common::JobEvents& events) { return zip::run(options, report, &events); });
    });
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
