// unzip32 on the host: the same interpreter as the DLL, driven by argv.
//   unzip32 -x -o -q archive.zip dest/ '*.*'
//   unzip32 --file-count archive.zip
//   unzip32 --password=SECRET -x archive.zip dest/
// While a job runs, standard error shows its progress when it is a terminal
// (not with -q), and Ctrl+C cancels it.
//
// An encrypted archive takes the password of --password=SECRET (or
// --password SECRET) first. A password on the command line can be seen by
// every user of the machine (ps, /proc) and stays in the shell's history:
// leave it out where that matters. Without it, or when it is wrong, the
// password is asked without echo while standard input is a terminal; an
// empty answer skips the encrypted members (result 12, the rest is done).
// Otherwise encrypted members fail as unsupported.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console_events.h"
#include "zip/command.h"

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--file-count") {
            std::printf("%d\n", zip::file_count(argv[2]));
            return 0;
        }
        // Each argument becomes one quoted token of the command line; a
        // switch stays unquoted so that it is still read as a switch.
        std::string line;
        common::Secret password;
        bool have_password = false;
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], "--password", 10) == 0 && (argv[i][10] == '=' || argv[i][10] == 0)) {
                const char* text = argv[i][10] == '=' ? argv[i] + 11 : i + 1 < argc ? argv[++i] : "";
                password = common::Secret(std::string_view(text));
                have_password = true;
                // Off the process's own command line (what ps shows from now on).
                common::wipe(const_cast<char*>(text), std::strlen(text));
                continue;
            }
            std::string arg = argv[i];
            if (!line.empty()) line += ' ';
            if (arg.size() > 1 && arg[0] == '-' && arg.find_first_of(" \t\"") == std::string::npos)
                line += arg;
            else
                line += '"' + arg + '"';
        }
        zip::Options options;
        std::string why;
        common::Result r = zip::parse_command(line, options, why);
        if (r != common::Result::ok) {
            std::fprintf(stdout, "%s\n", why.c_str());
            return common::code(r);
        }
        std::string report;
        {
            // Progress on a terminal unless -q; Ctrl+C cancels.
            common::ConsoleEvents events(!options.quiet && options.action != zip::Action::list);
            if (have_password) events.set_password(std::move(password));
            r = zip::run(options, report, &events);
        }
        std::fputs(report.c_str(), stdout);
        return common::code(r);
    } catch (...) {
        std::fputs("unzip32: internal error\n", stderr);
        return common::code(common::Result::internal);
    }
}
