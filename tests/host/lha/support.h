// Helpers for the LHA tests: the shared file helpers, a listing of a tree,
// and a small builder of hand-made archives (stored members, any header
// level, with faults injected on request).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace lhatest {

namespace fs = std::filesystem;

using testsup::read_bytes;
using testsup::TempDir;
using testsup::u8;
using testsup::u8path;
using testsup::write_bytes;
inline void write_text(const fs::path& p, const std::string& text) { testsup::write_file(p, text); }
inline std::string read_text(const fs::path& p) { return testsup::read_file(p); }

// Every path below root, relative, with '/' separators; folders end in '/'.
std::vector<std::string> tree(const fs::path& root);

// One member of a hand-made archive.
struct Member {
    std::string name;              // raw name bytes; level 0 keeps '\' in it
    std::string dir;               // raw 0x02 bytes (levels 1, 2), 0xFF separated
    std::vector<uint8_t> data;     // stored as -lh0-
    std::string method = "-lh0-";
    int level = 2;
    bool directory = false;        // -lhd-
    int unix_mode = -1;            // ext 0x50 / level-0 'U' area when >= 0
    uint8_t dos_attr = 0x20;       // level 0 attribute byte
    uint32_t stamp = 0;            // time field: Unix (level 2) or DOS (0/1); 0 = default
    // Further extended headers (level 2 only), type and contents.
    std::vector<std::pair<uint8_t, std::string>> ext;
    // Faults.
    bool bad_crc = false;          // data CRC-16 off by one
    bool bad_checksum = false;     // level 0/1 header checksum wrong
    bool bad_header_crc = false;   // level 2 header CRC wrong
    int64_t declared_original = -1;   // overrides the original size field
    int64_t declared_packed = -1;     // overrides the packed size field
    bool header_crc = true;        // level 2: write the 0x00 record
    int64_t declared_header_size = -1;   // level 3: overrides the total size field
};

std::vector<uint8_t> build_member(const Member& m);
// Members followed by the 0x00 end marker.
std::vector<uint8_t> build_archive(const std::vector<Member>& members, bool end_marker = true);
Member file_member(const std::string& name, const std::string& text, int level = 2);

} // namespace lhatest
