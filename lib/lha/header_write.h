// Writing member headers at levels 0, 1 and 2, as an MS-DOS/Windows LHA
// tool does: OS id 'M', names in code page 932, MS-DOS attributes (other
// than a plain file's) and Windows timestamps (where the creation time is
// known).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/result.h"

namespace lha {

struct NewMember {
    // UTF-8 path inside the archive; '/' or '\' separate folders from the
    // file name. Must not be empty.
    std::string path;
    // A folder entry: method -lhd-, no data, every component of path a
    // folder (0x02, or the level-0 name ending in '\'), attribute 0x10.
    bool directory = false;
    std::string method_id = "-lh5-";   // five bytes
    uint64_t compressed_size = 0;
    uint64_t original_size = 0;
    uint16_t crc = 0;                  // CRC-16 of the original data
    uint8_t attributes = 0x20;         // MS-DOS attributes (0x20 archive, 0x01 read-only)
    // FILETIME ticks; 0 = not known. The Windows times record (0x41) is
    // written only when the creation time is known.
    common::FileTimes times;
    int level = 2;
};

// Builds the member's header bytes into out. Fails with limit_exceeded when
// the level cannot hold the sizes or the name (level 0/1 above 4 GiB, a
// level-0 name over 233 bytes, a level-2 header over 64 KiB) and with
// unsupported when a name has no code page 932 form at level 0. At levels 1
// and 2 such a name is stored with '_' for each unmappable character and
// also in UTF-16 (ext headers 0x44/0x45). why explains a failure.
common::Result build_header(const NewMember& member, std::vector<uint8_t>& out, std::string& why);

// FILETIME ticks to Unix seconds (clamped to 0..2^32-1) and to an MS-DOS
// stamp in local time (clamped to 1980..2107; 0 for an unknown time).
uint32_t filetime_to_unix32(uint64_t ticks);
uint32_t filetime_to_dos(uint64_t ticks);

} // namespace lha
