// Member header writer.
//
// Level 0: [H][sum][method][csize][osize][DOS time][attr][0][N][name][crc];
//   H = header length - 2, sum = byte sum of the H bytes from offset 2; the
//   path uses '\' between folders.
// Level 1: the same base with the file name only, then OS id and the size
//   of the first extended header; csize includes the extended headers.
// Level 2: [total size(2)][method][csize][osize][Unix time][0x20][2][crc]
//   [OS id][first ext size], then the extended headers; one 0x00 byte of
//   padding when the total's low byte would be 0 (a leading 0x00 reads as the
//   end marker).
// Extended header records: [type][data][size of the next record], where a
// record's size counts its type, data and trailing size field. 0x00 holds
// the CRC-16 of the whole header computed with that field zero.
#include "lha/header_write.h"

#include <ctime>

#include "common/text.h"
#include "lha/decode/decoder.h"

namespace lha {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;   // 1970-01-01 in FILETIME

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

void put64(std::vector<uint8_t>& v, uint64_t x)
{
    put32(v, static_cast<uint32_t>(x));
    put32(v, static_cast<uint32_t>(x >> 32));
}

void set16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void append_utf16(std::vector<uint8_t>& out, const std::string& utf8)
{
    for (char16_t unit : common::utf8_to_utf16(utf8)) put16(out, unit);
}

// One path component in CP932; characters without a CP932 form become '_'
// and `lossy` is set.
std::string component_to_cp932(const std::string& utf8, bool& lossy)
{
    if (auto whole = common::utf8_to_cp932(utf8)) return *whole;
    const std::u16string units = common::utf8_to_utf16(utf8);
    std::string out;
    for (size_t i = 0; i < units.size();) {
        const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size();
        const size_t length = pair ? 2 : 1;
        auto one = common::utf8_to_cp932(common::utf16_to_utf8(units.substr(i, length)));
        i += length;
        if (one) {
            out += *one;
        } else {
            out += '_';
            lossy = true;
        }
    }
    return out;
}

struct SplitName {
    std::vector<std::string> folders;   // UTF-8
    std::string file;                   // UTF-8
};

SplitName split_path(const std::string& path)
{
    SplitName s;
    std::string part;
    for (char ch : path) {
        if (ch == '/' || ch == '\\') {
            if (!part.empty()) s.folders.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    s.file = part;
    return s;
}

void add_record(std::vector<uint8_t>& ext, uint8_t type, const std::vector<uint8_t>& data)
{
    // [type][data][next size]; the size of this record sits before it
    // (in the base header or in the previous record's trailing field).
    ext.push_back(type);
    ext.insert(ext.end(), data.begin(), data.end());
    put16(ext, 0);   // patched when another record follows
}

// Chains records: each record's size goes into the field just before it.
// sizes[i] = 1 + data + 2.
struct ExtChain {
    std::vector<uint8_t> bytes;
    std::vector<size_t> sizes;
    size_t crc_at = SIZE_MAX;   // offset of the 0x00 record's CRC in bytes

    void add(uint8_t type, const std::vector<uint8_t>& data)
    {
        size_t start = bytes.size();
        if (type == 0x00) crc_at = start + 1;
        add_record(bytes, type, data);
        sizes.push_back(bytes.size() - start);
        // The previous record's trailing field announces this one.
        if (sizes.size() > 1) set16(bytes, start - 2, static_cast<uint32_t>(sizes.back()));
    }
    uint32_t first_size() const { return sizes.empty() ? 0 : static_cast<uint32_t>(sizes[0]); }
    size_t total() const { return bytes.size(); }
};

} // namespace

uint32_t filetime_to_unix32(uint64_t ticks)
{
    if (ticks <= kUnixEpochTicks) return 0;
    uint64_t s = (ticks - kUnixEpochTicks) / kTicksPerSecond;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

uint32_t filetime_to_dos(uint64_t ticks)
{
    if (ticks == 0) return 0;
    std::time_t t = static_cast<std::time_t>(ticks <= kUnixEpochTicks
                                                 ? 0
                                                 : (ticks - kUnixEpochTicks) / kTicksPerSecond);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return 0;
#else
    if (!localtime_r(&t, &tm)) return 0;
#endif
    int year = tm.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;   // 1980-01-01 00:00:00
    if (year > 2107) year = 2107;
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

common::Result build_header(const NewMember& m, std::vector<uint8_t>& out, std::string& why)
{
    using common::Result;
    out.clear();
    if (m.method_id.size() != 5) {
        why = "bad method id";
        return Result::internal;
    }
    SplitName name = split_path(m.path);
    if (m.directory && !name.file.empty()) {
        name.folders.push_back(name.file);
        name.file.clear();
    }
    if (m.directory ? name.folders.empty() : name.file.empty()) {
        why = "empty member name";
        return Result::bad_command;
    }
    bool lossy = false;
    std::string file_cp = component_to_cp932(name.file, lossy);
    std::vector<std::string> folders_cp;
    for (const auto& f : name.folders) folders_cp.push_back(component_to_cp932(f, lossy));
    const bool big = m.compressed_size > 0xFFFFFFFFull || m.original_size > 0xFFFFFFFFull;

    auto base_fixed = [&](uint32_t csize, uint32_t stamp, uint8_t attr, uint8_t level) {
        out.insert(out.end(), m.method_id.begin(), m.method_id.end());
        put32(out, csize);
        put32(out, static_cast<uint32_t>(m.original_size));
        put32(out, stamp);
        out.push_back(attr);
        out.push_back(level);
    };

    if (m.level == 0) {
        if (lossy) {
            why = "name has no code page 932 form (header level 0 cannot store it)";
            return Result::unsupported;
        }
        if (big) {
            why = "header level 0 cannot store sizes over 4 GiB";
            return Result::limit_exceeded;
        }
        std::string path_cp;
        for (const auto& f : folders_cp) path_cp += f + '\\';
        path_cp += file_cp;
        const uint8_t attributes = m.directory ? 0x10 : m.attributes;
        if (path_cp.size() > 233) {
            why = "name too long for header level 0";
            return Result::limit_exceeded;
        }
        out.push_back(0);   // H, set below
        out.push_back(0);   // checksum
        base_fixed(static_cast<uint32_t>(m.compressed_size), filetime_to_dos(m.times.modified),
                   attributes, 0);
        out.push_back(static_cast<uint8_t>(path_cp.size()));
        out.insert(out.end(), path_cp.begin(), path_cp.end());
        put16(out, m.crc);
        out[0] = static_cast<uint8_t>(out.size() - 2);
        unsigned sum = 0;
        for (size_t i = 2; i < out.size(); ++i) sum += out[i];
        out[1] = static_cast<uint8_t>(sum);
        return Result::ok;
    }

    if (m.level != 1 && m.level != 2) {
        why = "header level must be 0, 1 or 2";
        return Result::bad_command;
    }
    if (m.level == 1 && big) {
        why = "header level 1 cannot store sizes over 4 GiB";
        return Result::limit_exceeded;
    }

    // Extended headers common to levels 1 and 2.
    ExtChain ext;
    ext.add(0x00, {0, 0});
    const bool name_in_base = m.level == 1 && file_cp.size() <= 230;
    if (!name_in_base) ext.add(0x01, std::vector<uint8_t>(file_cp.begin(), file_cp.end()));
    if (!folders_cp.empty()) {
        std::vector<uint8_t> dir;
        for (const auto& f : folders_cp) {
            dir.insert(dir.end(), f.begin(), f.end());
            dir.push_back(0xFF);
        }
        ext.add(0x02, dir);
    }
    // A plain file (0x20, archive bit only) is what readers assume without
    // 0x40. The Windows times are only worth their 27 bytes where the
    // creation time is known; otherwise level 2 has the Unix time in its base
    // header, and level 1, whose base header holds a local DOS stamp, gets
    // the Unix time record 0x54.
    const uint8_t attributes = m.directory ? 0x10 : m.attributes;
    if (attributes != 0x20) ext.add(0x40, {attributes, 0});
    if (m.times.created) {
        const uint64_t modified = m.times.modified ? m.times.modified : m.times.created;
        std::vector<uint8_t> t;
        put64(t, m.times.created);
        put64(t, modified);
        put64(t, m.times.accessed ? m.times.accessed : modified);
        ext.add(0x41, t);
    } else if (m.level == 1 && m.times.modified) {
        std::vector<uint8_t> t;
        put32(t, filetime_to_unix32(m.times.modified));
        ext.add(0x54, t);
    }
    if (m.level == 2 && big) {
        std::vector<uint8_t> sizes;
        put64(sizes, m.compressed_size);
        put64(sizes, m.original_size);
        ext.add(0x42, sizes);
    }
    if (lossy) {
        std::vector<uint8_t> wide;
        append_utf16(wide, name.file);
        if (!m.directory) ext.add(0x44, wide);
        if (!name.folders.empty()) {
            std::vector<uint8_t> wdir;
            for (const auto& f : name.folders) {
                append_utf16(wdir, f);
                put16(wdir, 0xFFFF);
            }
            ext.add(0x45, wdir);
        }
    }

    size_t crc_pos;
    if (m.level == 1) {
        uint64_t csize = m.compressed_size + ext.total();
        if (csize > 0xFFFFFFFFull) {
            why = "header level 1 cannot store sizes over 4 GiB";
            return Result::limit_exceeded;
        }
        std::string base_name = name_in_base ? file_cp : std::string();
        out.push_back(0);
        out.push_back(0);
        base_fixed(static_cast<uint32_t>(csize), filetime_to_dos(m.times.modified), 0x20, 1);
        out.push_back(static_cast<uint8_t>(base_name.size()));
        out.insert(out.end(), base_name.begin(), base_name.end());
        put16(out, m.crc);
        out.push_back('M');
        put16(out, ext.first_size());
        out[0] = static_cast<uint8_t>(out.size() - 2);
        unsigned sum = 0;
        for (size_t i = 2; i < out.size(); ++i) sum += out[i];
        out[1] = static_cast<uint8_t>(sum);
        crc_pos = out.size() + ext.crc_at;
        out.insert(out.end(), ext.bytes.begin(), ext.bytes.end());
    } else {
        size_t total = 26 + ext.total();
        bool pad = (total & 0xFF) == 0;
        if (pad) ++total;
        if (total > 0xFFFF) {
            why = "header too large for level 2";
            return Result::limit_exceeded;
        }
        put16(out, static_cast<uint32_t>(total));
        base_fixed(static_cast<uint32_t>(m.compressed_size), filetime_to_unix32(m.times.modified), 0x20, 2);
        put16(out, m.crc);
        out.push_back('M');
        put16(out, ext.first_size());
        crc_pos = out.size() + ext.crc_at;
        out.insert(out.end(), ext.bytes.begin(), ext.bytes.end());
        if (pad) out.push_back(0);
    }
    set16(out, crc_pos, crc16(0, out.data(), out.size()));
    return Result::ok;
}

} // namespace lha
