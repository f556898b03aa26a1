// Reading an LHA archive: finding its start (also after a self-extractor
// stub), walking the member headers and handing out each member's data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "lha/decode/decoder.h"
#include "lha/header.h"

namespace lha {

// Random access to the bytes of an archive file (or of a buffer in memory).
// A file source keeps a window of the file for the header walk: one source
// serves one thread at a time.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // A source of the same bytes with a window of its own, for another
    // thread: the same open file, no second open.
    virtual std::unique_ptr<Source> twin() = 0;
    // Reads up to n bytes at offset. Returns the count, which is short only
    // at the end of the source, or -1 on a read error.
    virtual int64_t read_at(uint64_t offset, void* buffer, size_t n) = 0;
};

// nullptr when the path is missing, a folder or unreadable.
std::unique_ptr<Source> open_file_source(const std::string& path);
// The bytes must outlive the source.
std::unique_ptr<Source> open_memory_source(const uint8_t* data, size_t size);

enum class HeaderStatus {
    member,        // a header was read
    end,           // end marker (0x00) or a clean end of file
    bad,           // not a valid header (checksum, CRC, sizes, layout)
    truncated,     // the file ends inside the header
    io_error,
};

// Parses the header starting at offset. On HeaderStatus::member, out is
// filled; otherwise why says what was wrong. Nameless level-0 entries are
// returned with an empty path (the reader skips them).
HeaderStatus read_header(Source& src, uint64_t offset, MemberHeader& out, std::string& why);
// What read_header fills in: every field, or all but the names, for a walk
// that merely follows the chain. With layout the names are not decoded: path
// and link_target stay empty, is_directory and is_symlink false. The status
// is the same either way.
enum class HeaderFields { all, layout };
// The same with the caller's buffer for the header bytes, kept from one call
// to the next, so that walking a long chain allocates nothing per header.
HeaderStatus read_header(Source& src, uint64_t offset, MemberHeader& out, std::string& why,
                         std::vector<uint8_t>& bytes, HeaderFields fields = HeaderFields::all);

// A member's compressed bytes from src (see Reader::open_data).
std::unique_ptr<ByteSource> open_member_data(Source& src, const MemberHeader& member);

class Reader {
public:
    explicit Reader(Source& src) : src_(src) {}

    // Finds the first header: at offset 0, or, for a file starting with "MZ",
    // the first offset within 256 KiB where a fully valid chain of members
    // starts. Returns ok, not_archive or cannot_open (read error).
    common::Result open();
    uint64_t archive_offset() const { return start_; }

    // The next member (nameless level-0 entries are skipped). False at the
    // end of the archive or at a fault; status() then tells which.
    bool next(MemberHeader& out);
    // ok after a clean end; not_archive for a broken header, data_error for
    // an archive cut short inside a header; cannot_open on a read error.
    common::Result status() const { return status_; }
    const std::string& error() const { return why_; }
    // Offset of the end marker (or of the end of file when there is none),
    // valid once next() returned false with status() ok.
    uint64_t end_offset() const { return pos_; }

    // The member's compressed bytes, read in large blocks. When the archive
    // ends early, the source simply ends early (the decoder reports it).
    std::unique_ptr<ByteSource> open_data(const MemberHeader& member) { return open_member_data(src_, member); }

    Source& source() { return src_; }

private:
    Source& src_;
    uint64_t start_ = 0;
    uint64_t pos_ = 0;
    bool done_ = false;
    common::Result status_ = common::Result::ok;
    std::string why_;
    std::vector<uint8_t> header_bytes_;   // read_header's buffer, reused
};

// Reads every member header of an already opened reader. Returns the
// reader's final status.
common::Result read_all_headers(Reader& reader, std::vector<MemberHeader>& out);

// Probe: the number of members when the file is an LHA archive by content,
// else -1 (missing, unreadable, folder, empty, or any other kind of file).
long count_members(const std::string& path);
long count_members(Source& src);

} // namespace lha
