// unlha32.dll: the two exports. Arguments arrive in the ANSI code page; they
// are turned into UTF-8 for the engine, and the report goes back in the ANSI
// code page. Packing, extraction and tests run as a job of the caller's
// window (common::run_job). Nothing is thrown out of an export.
#include <windows.h>

#include <climits>
#include <string>

#include "common/jobrun_win.h"
#include "common/report.h"
#include "common/result.h"
#include "common/text.h"
#include "lha/command.h"
#include "lha/reader.h"

extern "C" int WINAPI Unlha(HWND window, LPCSTR command, LPSTR output, DWORD size)
{
    return common::answer_caller(output, size, "internal error\n", [&](std::string& report) {
        auto line = common::system_to_utf8(command ? command : "");
        if (!line) {
            report = "the command line is not valid text\n";
            return common::Result::bad_command;
        }
        lha::Command c;
        std::string error;
        if (common::Result parsed = lha::parse_command(*line, c, error); parsed != common::Result::ok) {
            report = error + "\n";
            return parsed;
        }
        if (c.kind == lha::CommandKind::list) return lha::run(c, report);
        // With the caller's window: progress, questions and cancel in the
        // job window, while the caller's thread keeps its windows alive.
        common::JobKind kind = c.kind == lha::CommandKind::add    ? common::JobKind::pack
                               : c.kind == lha::CommandKind::test ? common::JobKind::test
                                                                  : common::JobKind::extract;
        return common::run_job(window, kind, c.archive,
                               [&](common::JobEvents& events) { return lha::run(c, report, &events); });
    });
}

extern "C" int WINAPI UnlhaGetFileCount(LPCSTR path)
{
    try {
        if (!path) return -1;
        auto utf8 = common::system_to_utf8(path);
        if (!utf8) return -1;
        long n = lha::count_members(*utf8);
        return n > INT_MAX ? INT_MAX : static_cast<int>(n);
    } catch (...) {
        return -1;
    }
}
