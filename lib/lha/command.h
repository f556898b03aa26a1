// The command interpreter shared by unlha32.dll and the host command: one
// command line in, a result code and a short report out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/events.h"
#include "common/result.h"

namespace lha {

enum class CommandKind { add, extract, extract_flat, list, test };

struct Command {
    CommandKind kind = CommandKind::extract;
    std::string archive;                  // UTF-8
    std::string destination;              // UTF-8, the token ending in a separator
    std::vector<std::string> names;       // files to add, or member patterns
    bool overwrite = false;               // -y1
    bool keep_top_folder = false;         // -k: no doubled-folder rule on x
    int method = 5;                       // -m5 / -m6 / -m7
    int header_level = 2;                 // -h0 / -h1 / -h2
    bool max_compression = false;         // -mx
    bool quiet = false;                   // -q: the report only when the job failed
};

// Parses a UTF-8 command line. On failure returns Result::bad_command and
// says why in error.
common::Result parse_command(std::string_view utf8_line, Command& out, std::string& error);

// Runs a parsed command; report receives UTF-8 text. events (when given)
// hear of the job's progress, answer its questions and may cancel it.
common::Result run(const Command& command, std::string& report, common::JobEvents* events = nullptr);

// Parses and runs a UTF-8 command line.
common::Result run_command(std::string_view utf8_line, std::string& report,
                           common::JobEvents* events = nullptr);

} // namespace lha
