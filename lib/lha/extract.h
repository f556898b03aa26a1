// The reading operations on an archive: extract, test and list.
#pragma once

#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"
#include "lha/reader.h"

namespace lha {

struct ExtractOptions {
    std::string archive;                 // UTF-8 path
    std::string destination;             // UTF-8 folder; empty = current folder
    std::vector<std::string> patterns;   // UTF-8 member patterns; empty = all
    bool keep_paths = true;              // false: every file lands in destination
    bool overwrite = false;              // replace a differing file when nobody can be asked
    // With keep_paths: an archive whose members all lie in one folder named
    // like the destination is extracted without it (common::DoubledFolder).
    bool drop_doubled_folder = true;
    common::JobEvents* events = nullptr; // progress, questions, cancel; none when null
};

// Extracts the matching members through common::Extraction (its rules for
// names, links and existing files). Safe members are extracted even when
// others fail; the result is the first failure seen, and a cancel stops the
// job after the member it met. report receives one line per
// problem or note and a closing summary (UTF-8).
common::Result extract_archive(const ExtractOptions& options, std::string& report);

// Decodes every matching member and checks its CRC-16; nothing is written.
common::Result test_archive(const std::string& archive, const std::vector<std::string>& patterns,
                            std::string& report, common::JobEvents* events = nullptr);
// The same on an archive already open (used on buffers in memory).
// archive_name names the archive when the events hear of damage to it.
common::Result test_members(Source& src, const std::vector<std::string>& patterns,
                            std::string& report, common::JobEvents* events = nullptr,
                            const std::string& archive_name = "archive");

// One line per matching member: original size, packed size, method, CRC,
// time and name, then a total line.
common::Result list_archive(const std::string& archive, const std::vector<std::string>& patterns,
                            std::string& report);

// True when the member is selected by the patterns (common::member_selected).
bool member_selected(const MemberHeader& member, const std::vector<std::string>& patterns);

} // namespace lha
