// Parsing LHA member headers of levels 0 to 3 and their extended headers.
//
// Every count and offset is checked against the bytes actually read before it
// is used: a header is hostile input. Level by level (all little-endian):
//   level 0: [0] H, [1] checksum, [2..7) method, [7] packed, [11] size,
//            [15] DOS stamp, [19] attribute, [20] 0, [21] N, name, CRC-16,
//            optional tool area; H+2 bytes in all, checksum over [2, H+2).
//   level 1: as level 0 up to the CRC, then OS id and the size of the first
//            extended header; the packed size also counts the ext headers.
//   level 2: [0] total size T (16 bits), [15] Unix time, [21] CRC-16,
//            [23] OS id, [24] first ext size; data starts at T.
//   level 3: [0] 4, [21] CRC-16, [23] OS id, [24] total size (32 bits),
//            [28] first ext size (32 bits).
#include "lha/header.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/reader.h"

namespace lha {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Reads exactly n bytes at offset into buf from index at; reports a short
// read. buf is reused from header to header, so it only grows: bytes past
// the ones read are never looked at.
HeaderStatus read_exact(Source& src, uint64_t offset, size_t n, std::vector<uint8_t>& buf,
                        size_t at)
{
    if (buf.size() < at + n) buf.resize(at + n);
    if (n == 0) return HeaderStatus::member;
    int64_t got = src.read_at(offset, buf.data() + at, n);
    if (got < 0) return HeaderStatus::io_error;
    if (static_cast<size_t>(got) != n) return HeaderStatus::truncated;
    return HeaderStatus::member;
}

// UTF-16LE to UTF-8. 0xFFFF (the directory separator of ext header 0x45)
// becomes '/', an unpaired surrogate U+FFFD, and a NUL ends the text.
std::string utf16le_to_utf8(const uint8_t* p, size_t n)
{
    std::u16string units;
    units.reserve(n / 2);
    for (size_t i = 0; i + 1 < n; i += 2) {
        char16_t c = static_cast<char16_t>(le16(p + i));
        if (c == 0) break;
        units.push_back(c == 0xFFFF ? u'/' : c);
    }
    return common::utf16_to_utf8(units);
}

// Windows-1252 to UTF-8 (names from western Windows tools that store 0x46).
std::string cp1252_to_utf8(std::string_view bytes)
{
    static const char16_t k80[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::u16string units;
    units.reserve(bytes.size());
    for (unsigned char b : bytes) units.push_back(b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b);
    return common::utf16_to_utf8(units);
}

// A stored name in the code page the archive declares (0 = none declared).
std::string decode_name(std::string_view bytes, uint32_t code_page)
{
    if (bytes.empty()) return {};
    switch (code_page) {
    case 932:
        if (auto s = common::cp932_to_utf8(bytes)) return *s;
        break;
    case 65001:
        if (common::is_valid_utf8(bytes)) return std::string(bytes);
        break;
    case 1252:
        return cp1252_to_utf8(bytes);
    case 437:
        return common::cp437_to_utf8(bytes);
    default:
        break;
    }
    return common::decode_legacy_name(bytes);
}

bool plausible_method_id(const uint8_t* m)
{
    if (m[0] != '-' || m[4] != '-') return false;
    for (int i = 1; i < 4; ++i) {
        uint8_t c = m[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '$';
        if (!ok) return false;
    }
    return true;
}

// The name pieces collected while parsing; turned into MemberHeader::path
// once the whole header (and a possible code page record) has been seen.
struct NameParts {
    std::string name;          // base field or 0x01, raw bytes
    std::string dir;           // 0x02, raw bytes, 0xFF separators
    bool has_wide_name = false;
    std::string wide_name;     // 0x44, already UTF-8
    bool has_wide_dir = false;
    std::string wide_dir;      // 0x45, already UTF-8 with '/'
};

// What walking an extended-header chain found.
struct ChainResult {
    bool ok = false;
    size_t end = 0;            // just past the terminating size field
    uint64_t ext_total = 0;    // sum of the record sizes
    size_t crc_at = 0;         // offset of the 0x00 record's CRC (0 = none)
    bool sizes64 = false;      // a 0x42 record gave the true sizes
};

void apply_record(uint8_t type, const uint8_t* d, size_t n, MemberHeader& h, NameParts& np,
                  size_t data_at, ChainResult& chain)
{
    switch (type) {
    case 0x00:
        if (n >= 2) chain.crc_at = data_at;
        break;
    case 0x01:
        np.name.assign(reinterpret_cast<const char*>(d), n);
        break;
    case 0x02:
        np.dir.assign(reinterpret_cast<const char*>(d), n);
        break;
    case 0x3F:
        h.comment.assign(reinterpret_cast<const char*>(d), n);
        break;
    case 0x40:
        if (n >= 1) {
            h.has_dos_attributes = true;
            h.dos_attributes = d[0];
        }
        break;
    case 0x41:
        if (n >= 24) {
            auto keep = [&h](uint64_t t) {
                if (common::file_time_fits(t)) return t;
                h.time_dropped = true;
                return uint64_t(0);
            };
            h.filetime_created = keep(le64(d));
            h.filetime_modified = keep(le64(d + 8));
            h.filetime_accessed = keep(le64(d + 16));
        }
        break;
    case 0x42:
        if (n >= 16) {
            h.compressed_size = le64(d);
            h.original_size = le64(d + 8);
            chain.sizes64 = true;
        }
        break;
    case 0x44:
        np.has_wide_name = true;
        np.wide_name = utf16le_to_utf8(d, n);
        break;
    case 0x45:
        np.has_wide_dir = true;
        np.wide_dir = utf16le_to_utf8(d, n);
        break;
    case 0x46:
        if (n >= 4) h.code_page = le32(d);
        break;
    case 0x50:
        if (n >= 2) {
            h.has_unix_mode = true;
            h.unix_mode = le16(d);
        }
        break;
    case 0x51:
        if (n >= 4) {
            h.unix_gid = le16(d);
            h.unix_uid = le16(d + 2);
        }
        break;
    case 0x54:
        if (n >= 4) {
            h.has_unix_time = true;
            h.unix_time = le32(d);
        }
        break;
    case 0x7F:   // OS/2: attribute, mode, gid, uid, ctime, atime
        if (n >= 8) {
            h.has_dos_attributes = true;
            h.dos_attributes = d[0];
            h.has_unix_mode = true;
            h.unix_mode = le16(d + 2);
            h.unix_gid = le16(d + 4);
            h.unix_uid = le16(d + 6);
        }
        break;
    case 0xFF:   // Windows tools, level 3: mode, gid, uid, ctime, atime (32 bits each)
        if (n >= 12) {
            h.has_unix_mode = true;
            h.unix_mode = static_cast<uint16_t>(le32(d));
            h.unix_gid = static_cast<uint16_t>(le32(d + 4));
            h.unix_uid = static_cast<uint16_t>(le32(d + 8));
        }
        break;
    default:     // unknown records are skipped by their size
        break;
    }
}

// Walks a chain held entirely in hdr (levels 2 and 3): width is the size
// field's width (2 or 4), first the offset of the first size field, limit how
// far records may reach. Level 1 reads its records from the file one by one
// instead, since their total is not known in advance.
ChainResult walk_chain(const std::vector<uint8_t>& hdr, size_t first, size_t width, size_t limit,
                       MemberHeader& h, NameParts& np)
{
    ChainResult r;
    size_t p = first;
    for (;;) {
        if (p + width > limit) return r;
        uint64_t s = width == 2 ? le16(&hdr[p]) : le32(&hdr[p]);
        if (s == 0) break;
        if (s < width + 1 || s > limit - p) return r;
        size_t n = static_cast<size_t>(s) - width - 1;
        apply_record(hdr[p + width], &hdr[p + width + 1], n, h, np, p + width + 1, r);
        r.ext_total += s;
        p += static_cast<size_t>(s);
    }
    r.ok = true;
    r.end = p + width;
    return r;
}

bool check_header_crc(std::vector<uint8_t>& hdr, size_t length, const ChainResult& chain,
                      MemberHeader& h)
{
    if (chain.crc_at == 0) return true;
    uint16_t stored = le16(&hdr[chain.crc_at]);
    hdr[chain.crc_at] = 0;
    hdr[chain.crc_at + 1] = 0;
    uint16_t actual = crc16(0, hdr.data(), length);
    hdr[chain.crc_at] = static_cast<uint8_t>(stored);
    hdr[chain.crc_at + 1] = static_cast<uint8_t>(stored >> 8);
    if (stored != actual) return false;
    h.has_header_crc = true;
    return true;
}

// Level 0 tool areas after the CRC: 'U' (LHa for UNIX) and 'K' (OS-9/68k).
// Others (OS-9's '9') carry nothing we use.
void apply_level0_area(const uint8_t* a, size_t n, MemberHeader& h)
{
    if (n == 0) return;
    if (a[0] == 'U' && n >= 12) {
        h.os_id = 'U';
        h.has_unix_time = true;
        h.unix_time = le32(a + 2);
        h.has_unix_mode = true;
        h.unix_mode = le16(a + 6);
        h.unix_uid = le16(a + 8);
        h.unix_gid = le16(a + 10);
    } else if (a[0] == 'K' && n >= 16) {
        h.os_id = 'K';
        h.has_unix_time = true;
        h.unix_time = le32(a + 2);
        h.has_unix_mode = true;
        h.unix_mode = le16(a + n - 6);
        h.unix_uid = le16(a + n - 4);
        h.unix_gid = le16(a + n - 2);
    }
}

// Builds path, directory and symlink fields from the collected pieces.
void finish_names(MemberHeader& h, NameParts& np)
{
    // MorphOS LhA stores a file comment after a NUL inside the name.
    size_t nul = np.name.find('\0');
    if (nul != std::string::npos) {
        if (h.comment.empty()) h.comment = np.name.substr(nul + 1);
        np.name.resize(nul);
    }
    std::string name = np.has_wide_name ? np.wide_name : decode_name(np.name, h.code_page);
    std::string dir;
    if (np.has_wide_dir) {
        dir = np.wide_dir;
    } else {
        // 0xFF never occurs in CP932, so the raw split is safe before decoding.
        std::string raw = np.dir;
        for (char& c : raw)
            if (static_cast<uint8_t>(c) == 0xFF) c = '/';
        dir = decode_name(raw, h.code_page);
    }
    // Decoded text has no trail bytes left, so every '\' here is a separator.
    for (char& c : name)
        if (c == '\\') c = '/';
    for (char& c : dir)
        if (c == '\\') c = '/';

    std::string path = dir;
    if (!path.empty() && path.back() != '/' && !name.empty()) path += '/';
    path += name;

    bool lhd = h.method == Method::lhd;
    bool link_mode = h.has_unix_mode && (h.unix_mode & 0170000) == 0120000;
    if (lhd && link_mode) {
        h.is_symlink = true;
        size_t bar = path.find('|');
        if (bar != std::string::npos) {
            h.link_target = path.substr(bar + 1);
            path.resize(bar);
        }
    } else if (lhd) {
        h.is_directory = true;
    } else if (h.method == Method::lh0 && name.empty() && !dir.empty() && h.original_size == 0 &&
               h.compressed_size == 0) {
        h.is_directory = true;   // Amiga LhA 1.22 stores folders this way
    }
    if (h.is_directory || h.is_symlink)
        while (!path.empty() && path.back() == '/') path.pop_back();
    h.path = std::move(path);
}

// Bytes read at first: the 24 every level has, and room for a short name.
constexpr size_t kFirstRead = 64;

HeaderStatus fail(std::string& why, const char* text, HeaderStatus s = HeaderStatus::bad)
{
    why = text;
    return s;
}

} // namespace

HeaderStatus read_header(Source& src, uint64_t offset, MemberHeader& out, std::string& why)
{
    std::vector<uint8_t> bytes;
    return read_header(src, offset, out, why, bytes);
}

HeaderStatus read_header(Source& src, uint64_t offset, MemberHeader& out, std::string& why,
                         std::vector<uint8_t>& hdr, HeaderFields fields)
{
    // Made anew in place (every field has its initializer): cheaper than
    // assigning a fresh header, which counts on a long chain of small members.
    std::destroy_at(&out);
    ::new (static_cast<void*>(&out)) MemberHeader;
    out.header_offset = offset;
    const uint64_t file_size = src.size();
    if (offset >= file_size) return HeaderStatus::end;

    // The fixed part, and with it the whole of most level-0/1 headers: one
    // read instead of two for each header of a long chain.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kFirstRead, file_size - offset));
    HeaderStatus st = read_exact(src, offset, want, hdr, 0);
    if (st != HeaderStatus::member) return st;
    if (hdr[0] == 0) return HeaderStatus::end;
    if (want < 24) return fail(why, "header cut short", HeaderStatus::truncated);

    if (!plausible_method_id(&hdr[2])) return fail(why, "no method id");
    out.method_id.assign(reinterpret_cast<const char*>(&hdr[2]), 5);
    out.method = parse_method(out.method_id);
    out.level = hdr[20];
    out.compressed_size = le32(&hdr[7]);
    out.original_size = le32(&hdr[11]);

    NameParts np;
    size_t length = 0;   // header bytes in all
    ChainResult chain;

    switch (out.level) {
    case 0:
    case 1: {
        size_t base = static_cast<size_t>(hdr[0]) + 2;
        size_t n = hdr[21];
        size_t need = out.level == 0 ? 24 + n : 27 + n;
        if (base < need) return fail(why, "header size too small for its name");
        if (offset + base > file_size) return fail(why, "header cut short", HeaderStatus::truncated);
        if (base > want) {
            st = read_exact(src, offset + want, base - want, hdr, want);
            if (st != HeaderStatus::member) return st;
        }
        uint8_t sum = 0;
        for (size_t i = 2; i < base; ++i) sum = static_cast<uint8_t>(sum + hdr[i]);
        if (sum != hdr[1]) return fail(why, "header checksum mismatch");
        if (fields == HeaderFields::all) np.name.assign(reinterpret_cast<const char*>(&hdr[22]), n);
        out.crc16 = le16(&hdr[22 + n]);
        out.dos_time = le32(&hdr[15]);
        if (out.level == 0) {
            out.has_dos_attributes = true;
            out.dos_attributes = hdr[19];
            apply_level0_area(&hdr[24 + n], base - 24 - n, out);
            length = base;
            break;
        }
        out.os_id = hdr[24 + n];
        // Level 1 records are read one at a time: each one's size field sits
        // at the end of the previous one.
        size_t p = base - 2;
        for (;;) {
            uint16_t s = le16(&hdr[p]);
            if (s == 0) break;
            if (s < 3) return fail(why, "extended header size too small");
            if (p + s + 2 > kMaxHeaderSize) return fail(why, "extended headers too large");
            // The record runs from p for s bytes; the next size field follows it.
            if (offset + p + s + 2 > file_size) return fail(why, "header cut short", HeaderStatus::truncated);
            st = read_exact(src, offset + p + 2, s, hdr, p + 2);
            if (st != HeaderStatus::member) return st;
            apply_record(hdr[p + 2], &hdr[p + 3], s - 3, out, np, p + 3, chain);
            chain.ext_total += s;
            p += s;
        }
        length = p + 2;
        // The packed size of level 1 counts the extended headers too, unless a
        // 0x42 record replaced it with the true 64-bit size.
        uint64_t field = le32(&hdr[7]);
        if (!chain.sizes64) {
            if (chain.ext_total > field) return fail(why, "extended headers larger than the packed size");
            out.compressed_size = field - chain.ext_total;
        }
        if (!check_header_crc(hdr, length, chain, out)) return fail(why, "header CRC mismatch");
        break;
    }
    case 2: {
        out.os_id = hdr[23];
        size_t total = le16(&hdr[0]);
        // OS-9/68k LHa counts the level-2 size from offset 2.
        if (out.os_id == 'K') total += 2;
        if (total < 26) return fail(why, "header size too small");
        if (offset + total > file_size) return fail(why, "header cut short", HeaderStatus::truncated);
        st = read_exact(src, offset + 24, total - 24, hdr, 24);
        if (st != HeaderStatus::member) return st;
        out.crc16 = le16(&hdr[21]);
        out.has_unix_time = true;
        out.unix_time = le32(&hdr[15]);
        chain = walk_chain(hdr, 24, 2, total, out, np);
        if (!chain.ok) return fail(why, "broken extended header chain");
        length = total;
        if (!check_header_crc(hdr, length, chain, out)) return fail(why, "header CRC mismatch");
        break;
    }
    case 3: {
        if (le16(&hdr[0]) != 4) return fail(why, "level 3 word size is not 4");
        if (offset + 32 > file_size) return fail(why, "header cut short", HeaderStatus::truncated);
        st = read_exact(src, offset + 24, 8, hdr, 24);
        if (st != HeaderStatus::member) return st;
        uint32_t total = le32(&hdr[24]);
        if (total < 32 || total > kMaxHeaderSize) return fail(why, "level 3 header size out of range");
        if (offset + total > file_size) return fail(why, "header cut short", HeaderStatus::truncated);
        st = read_exact(src, offset + 32, total - 32, hdr, 32);
        if (st != HeaderStatus::member) return st;
        out.os_id = hdr[23];
        out.crc16 = le16(&hdr[21]);
        out.has_unix_time = true;
        out.unix_time = le32(&hdr[15]);
        chain = walk_chain(hdr, 28, 4, total, out, np);
        if (!chain.ok) return fail(why, "broken extended header chain");
        length = total;
        if (!check_header_crc(hdr, length, chain, out)) return fail(why, "header CRC mismatch");
        break;
    }
    default:
        return fail(why, "unknown header level");
    }

    out.header_length = static_cast<uint32_t>(length);
    out.data_offset = offset + length;
    if (fields == HeaderFields::all) finish_names(out, np);
    return HeaderStatus::member;
}

uint64_t unix_time_to_filetime(int64_t t)
{
    const int64_t kEpochDiff = 11644473600LL;   // seconds from 1601 to 1970
    if (t < -kEpochDiff) return 0;
    return static_cast<uint64_t>(t + kEpochDiff) * 10000000ULL;
}

uint64_t dos_time_to_filetime(uint32_t dos)
{
    if (dos == 0) return 0;
    std::tm tm{};
    tm.tm_sec = static_cast<int>((dos & 0x1F) * 2);
    tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
    tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
    tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
    tm.tm_mon = static_cast<int>(((dos >> 21) & 0x0F)) - 1;
    tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
    tm.tm_isdst = -1;
    if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_mon > 11) return 0;
    std::time_t t = std::mktime(&tm);   // the stamp is local time
    if (t == static_cast<std::time_t>(-1)) return 0;
    return unix_time_to_filetime(static_cast<int64_t>(t));
}

uint64_t MemberHeader::modified_filetime() const
{
    if (filetime_modified != 0) return filetime_modified;
    if (has_unix_time) return unix_time_to_filetime(unix_time);
    return dos_time_to_filetime(dos_time);
}

} // namespace lha
