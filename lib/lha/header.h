// One member header of an LHA archive, as read from any header level (0-3),
// with the extended headers already folded into plain fields.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "lha/decode/decoder.h"

namespace lha {

struct MemberHeader {
    // Where the member sits in the archive file. The header occupies
    // [header_offset, header_offset + header_length) and its compressed data
    // follows at data_offset (= header_offset + header_length).
    uint64_t header_offset = 0;
    uint32_t header_length = 0;
    uint64_t data_offset = 0;

    std::string method_id;            // the five stored bytes, e.g. "-lh5-"
    Method method = Method::unknown;
    int level = 0;                    // 0..3
    uint8_t os_id = 0;                // 'M', 'U', ...; 0 when the level has none

    uint64_t compressed_size = 0;     // true sizes (level-1 ext headers taken
    uint64_t original_size = 0;       // off, 0x42 64-bit sizes applied)
    uint16_t crc16 = 0;               // CRC-16 of the original data
    bool has_header_crc = false;      // an 0x00 record was present and matched

    // Decoded UTF-8 path with '/' separators, exactly as stored: no clean-up
    // of "..", of a leading '/' or of case. Directories carry no trailing '/'.
    std::string path;
    bool is_directory = false;
    bool is_symlink = false;
    std::string link_target;          // UTF-8, '/' separators (symlinks only)
    std::string comment;              // 0x3F comment or MorphOS NUL-cut tail

    // Attributes and times; each "has_" flag says whether the archive stored it.
    bool has_dos_attributes = false;
    uint8_t dos_attributes = 0;       // 0x01 read-only, 0x10 directory, ...
    uint32_t dos_time = 0;            // MS-DOS stamp, local time (levels 0/1)
    bool has_unix_time = false;
    int64_t unix_time = 0;            // seconds since 1970 UTC
    // 100 ns ticks since 1601 UTC from ext header 0x41; 0 = not stored.
    // A stored time no file can carry (common::file_time_fits) counts as not
    // stored, and time_dropped says that one was.
    uint64_t filetime_created = 0;
    uint64_t filetime_modified = 0;
    uint64_t filetime_accessed = 0;
    bool time_dropped = false;
    bool has_unix_mode = false;
    uint16_t unix_mode = 0;           // with type bits (0040000 dir, 0120000 link)
    uint16_t unix_uid = 0;
    uint16_t unix_gid = 0;
    uint32_t code_page = 0;           // from ext header 0x46; 0 = not stored

    bool read_only() const { return has_dos_attributes && (dos_attributes & 0x01); }
    // Best stored modification time as FILETIME ticks (0x41 > Unix > DOS); 0
    // when none is stored.
    uint64_t modified_filetime() const;
};

// Largest header we accept at any level; lhasa and libarchive cap similarly.
constexpr uint32_t kMaxHeaderSize = 1u << 20;

// MS-DOS stamp (local time) and Unix time to FILETIME ticks.
uint64_t dos_time_to_filetime(uint32_t dos_time);
uint64_t unix_time_to_filetime(int64_t unix_time);

} // namespace lha
