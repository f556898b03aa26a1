// The unzip32 command interpreter: a command line in, files out, a short
// report and a result code back. The DLL and the host command both call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/events.h"
#include "common/result.h"

namespace zip {

enum class Action { extract, list, test };

struct Options {
    Action action = Action::extract;
    bool overwrite = false;   // -o
    bool quiet = false;       // -q
    bool keep_top_folder = false;   // -k: no doubled-folder rule
    std::string archive;      // UTF-8
    std::string destination;  // UTF-8; empty = the current folder
    std::vector<std::string> patterns;
};

// Parses a UTF-8 command line. Result::bad_command with why set when a
// switch is unknown, commands conflict, or no archive is named.
common::Result parse_command(std::string_view utf8_line, Options& options, std::string& why);

// Runs parsed options; the report (UTF-8, lines ending in '\n') is appended
// to report. events (when given) hear of the job's progress, answer its
// questions and may cancel it.
common::Result run(const Options& options, std::string& report, common::JobEvents* events = nullptr);

// Parses and runs a UTF-8 command line; the report says what went wrong with
// a bad line.
common::Result run_command(std::string_view utf8_line, std::string& report,
                           common::JobEvents* events = nullptr);

// Number of entries when the file is a ZIP archive by its content, else -1.
int file_count(const std::string& utf8_path);

} // namespace zip
