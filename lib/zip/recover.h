// An archive cut short (an interrupted download): no end record, so no
// central directory, but the members before the cut are whole. They are
// found by walking the local headers from the start of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/fileio.h"
#include "common/result.h"
#include "zip/directory.h"

namespace zip {

// Whether the file starts with a local header that can begin a ZIP archive:
// the signature at offset 0, a version and a method that exist, and a
// non-empty name without NUL that is in the file. Reads the 30 fixed bytes
// and the name, nothing else. A file that holds "PK" elsewhere is no ZIP.
bool starts_with_local_header(common::InputFile& file);

// Where and why the walk of the local headers ended.
struct WalkEnd {
    common::Result result = common::Result::ok;   // of the member, or data_error
    std::string member;   // the member whose end could not be found; empty when
                          // the walk ended between members
    uint16_t flags = 0;   // the member's general-purpose flags
    std::string why;      // short English reason
    uint64_t offset = 0;  // file position where the walk ended
};

// Walks the local headers from offset 0 and gives every member whose data
// is in the file, with the sizes and CRC-32 its local header (or data
// descriptor) records; out.recovered is set. The walk ends at the first
// place it cannot read past: the start of the (cut) central directory, a
// cut or broken local header, data that runs past the end of the file, or a
// member with a data descriptor whose end cannot be known. A member with a
// data descriptor is taken when its method shows where its data ends:
// deflate, deflate64 and bzip2 streams end by themselves, and the
// descriptor must follow there, its compressed size equal to the bytes
// before it. A stored member with a descriptor is taken only when its local
// header already gives the sizes and the descriptor right after that many
// bytes repeats them; otherwise nothing shows where its data ends and it is
// reported, not guessed at.
//
// The entries' CRC-32s are checked when they are decoded, as for any
// archive. Results: ok, cancelled (cancelled() returned true), cannot_open
// (a read failed).
common::Result recover_directory(common::InputFile& file, Directory& out, WalkEnd& end,
                                 const std::function<bool()>& cancelled = {});

} // namespace zip
