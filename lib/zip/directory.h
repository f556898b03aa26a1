// Reading a ZIP archive's directory: the end record (classic and Zip64), the
// central directory and what each entry says about its member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/result.h"

namespace zip {

// How an entry's UTF-8 name was obtained from its stored bytes.
enum class NameSource {
    utf8_flag,       // general-purpose bit 11
    unicode_extra,   // Info-ZIP Unicode path field 0x7075 whose CRC matched
    utf8_unix,       // Unix or macOS host, bytes are valid UTF-8
    legacy,          // CP932, else UTF-8, else CP437 (common::decode_legacy_name)
};

namespace method {
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kDeflate64 = 9;
constexpr uint16_t kBzip2 = 12;
}

namespace flag {
constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kDataDescriptor = 0x0008;
constexpr uint16_t kPatched = 0x0020;
constexpr uint16_t kStrongEncryption = 0x0040;
constexpr uint16_t kUtf8 = 0x0800;
constexpr uint16_t kMaskedHeaders = 0x2000;
}

struct Entry {
    std::string raw_name;      // the central directory's name bytes
    std::string name;          // UTF-8, '\' mapped to '/'
    NameSource name_source = NameSource::legacy;
    uint8_t host = 0;          // high byte of "version made by"
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint32_t external_attributes = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0; // position of the local header in the file
    // End of the bytes this member may use: the next member's local header
    // or the central directory, whichever comes first.
    uint64_t data_limit = 0;
    // 100 ns ticks since 1601 UTC; from NTFS 0x000A, else 0x5455, else the
    // DOS time read as local time. 0 = unknown.
    uint64_t modified = 0;
    uint64_t accessed = 0;
    uint64_t created = 0;
    bool time_dropped = false; // an NTFS time no file can carry was ignored
    bool is_directory = false;
    bool is_symlink = false;
    bool read_only = false;
};

struct Directory {
    std::vector<Entry> entries;   // in central-directory order
    uint64_t prefix = 0;          // bytes before the ZIP data (self-extractor stub)
    uint64_t directory_offset = 0;// file position of the central directory
    // The archive was cut short and the entries come from walking its local
    // headers (recover_directory): names and times are the local ones, no
    // attributes are known, and members past the cut are missing. Rules
    // that judge the archive by all of its names do not apply to it.
    bool recovered = false;
};

// Upper bound on entries; a directory claiming more is refused with
// Result::limit_exceeded so that memory stays bounded.
constexpr uint64_t kMaxEntries = 1u << 20;

// Reads and checks the directory. Results: ok, not_archive (no consistent
// end record, a broken or truncated central directory), limit_exceeded,
// cannot_open (read failure). why receives a short English reason. With
// not_archive, *cut_short (when given) tells whether no end record ends the
// file: the archive, if it is one, was cut before its end.
common::Result read_directory(common::InputFile& file, Directory& out, std::string& why,
                              bool* cut_short = nullptr);

// The times an extra block (central or local) gives the entry: NTFS 0x000A,
// else the modification time of 0x5455, else the entry's DOS time.
void apply_times(Entry& e, const std::string& extra);

// The naming rule above, on one entry's stored name and its extra field.
std::string decode_name(const std::string& raw, uint16_t flags, uint8_t host,
                        const std::string& central_extra, NameSource* source);

// A DOS date and time (local time) as 100 ns ticks since 1601 UTC; 0 when
// the fields do not form a date.
uint64_t dos_to_filetime(uint16_t dos_date, uint16_t dos_time);

} // namespace zip
