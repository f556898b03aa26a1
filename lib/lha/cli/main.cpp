// unlha32 for Linux: the arguments are joined into one command line (each
// one quoted, switches left bare so they stay switches) and handed to the
// same interpreter as the DLL's. The report goes to standard output and the
// result code is the exit status. While a job runs, standard error shows its
// progress when it is a terminal (not with -q), and Ctrl+C cancels it.
//   unlha32 x -y1 archive.lzh dest/ '*.*'
//   unlha32 --file-count PATH     prints what the probe returns
#include <cstdio>
#include <exception>
#include <string>

#include "common/console_events.h"
#include "common/result.h"
#include "lha/command.h"
#include "lha/reader.h"

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--file-count") {
            std::printf("%ld\n", lha::count_members(argv[2]));
            return 0;
        }
        if (argc < 2) {
            std::fprintf(stderr, "usage: unlha32 a|x|e|l|t [switches] ARCHIVE [DEST/] [NAMES...]\n"
                                 "       unlha32 --file-count PATH\n");
            return common::code(common::Result::bad_command);
        }
        std::string line = argv[1];
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            line += ' ';
            if (arg.size() > 1 && arg[0] == '-') line += arg;
            else line += '"' + arg + '"';
        }
        lha::Command command;
        std::string report;
        common::Result r = lha::parse_command(line, command, report);
        if (r != common::Result::ok) {
            std::fprintf(stdout, "%s\n", report.c_str());
            return common::code(r);
        }
        {
            // Progress on a terminal unless -q; Ctrl+C cancels.
            common::ConsoleEvents events(!command.quiet);
            r = lha::run(command, report, &events);
        }
        std::fwrite(report.data(), 1, report.size(), stdout);
        return common::code(r);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unlha32: %s\n", e.what());
        return common::code(common::Result::internal);
    }
}
