// The helpers of support.h.
#include "support.h"

#include <algorithm>

#include "lha/decode/decoder.h"

namespace lhatest {

// Sorted, because directory iteration has no fixed order and callers need a stable list. A symlink
// to a folder gets no trailing slash and is not descended into.
std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::u8string g = fs::relative(it->path(), root).generic_u8string();
        std::string rel(g.begin(), g.end());
        if (it->is_directory() && !it->is_symlink()) rel += '/';
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Overwrites two bytes in little-endian order, so 0x1234 becomes 34 12. It never grows the vector:
// both bytes must already exist.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    put16(v, at, x & 0xFFFF);
    put16(v, at + 2, x >> 16);
}
void add16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// The size counts its own two bytes, the type byte and the data, so a 5-byte name gives 8.
void add_ext(std::vector<uint8_t>& v, uint8_t type, const std::string& data)
{
    add16(v, static_cast<uint32_t>(data.size() + 3));
    v.push_back(type);
    v.insert(v.end(), data.begin(), data.end());
}

} // namespace

// Lays down the fields common to the levels, lets the level's branch add the rest and patch the
// sizes, then sums the header and appends the data. The data is copied as it is; the method is
// only a label and needs at least five characters.
std::vector<uint8_t> build_member(const Member& m)
{
    std::string method = m.directory ? "-lhd-" : m.method;
    uint16_t crc = lha::crc16(0, m.data.data(), m.data.size());
    if (m.bad_crc) crc = static_cast<uint16_t>(crc + 1);
    uint32_t packed = static_cast<uint32_t>(m.data.size());
    uint32_t original = static_cast<uint32_t>(m.data.size());
    // Negative means no override, so a test can also declare a size of 0.
    if (m.declared_original >= 0) original = static_cast<uint32_t>(m.declared_original);

    std::vector<uint8_t> h(21, 0);
    for (int i = 0; i < 5; ++i) h[2 + i] = static_cast<uint8_t>(method[i]);
    put32(h, 11, original);
    put32(h, 15, m.stamp ? m.stamp : m.level >= 2 ? 1700000000u : 0x5A216000u);
    h[19] = m.level == 0 ? m.dos_attr : 0x20;
    h[20] = static_cast<uint8_t>(m.level);

    if (m.level == 0) {
        std::string name = m.dir + m.name;
        h.push_back(static_cast<uint8_t>(name.size()));
        h.insert(h.end(), name.begin(), name.end());
        add16(h, crc);
        if (m.unix_mode >= 0) {
            std::vector<uint8_t> area(12, 0);
            area[0] = 'U';
            put32(area, 2, 1700000000u);
            put16(area, 6, static_cast<uint32_t>(m.unix_mode));
            h.insert(h.end(), area.begin(), area.end());
        }
        // The size byte leaves out itself and the checksum byte: a one-letter name without the
        // Unix area makes 25 bytes, stored as 23. It is a single byte, so longer headers than 257
        // wrap.
        h[0] = static_cast<uint8_t>(h.size() - 2);
        put32(h, 7, m.declared_packed >= 0 ? static_cast<uint32_t>(m.declared_packed) : packed);
    } else if (m.level == 1) {
        h.push_back(static_cast<uint8_t>(m.name.size()));
        h.insert(h.end(), m.name.begin(), m.name.end());
        add16(h, crc);
        h.push_back('M');
        // Counts the two-byte size field that is written next, whichever branch writes it; the
        // extended records after it lie outside the base header.
        size_t base = h.size() + 2;
        std::vector<uint8_t> ext;
        if (!m.dir.empty()) add_ext(ext, 0x02, m.dir);
        if (m.unix_mode >= 0) add_ext(ext, 0x50, std::string{char(m.unix_mode & 0xFF), char(m.unix_mode >> 8)});
        // The first size field ends the base header; each record carries the
        // next one at its end.
        if (ext.empty()) {
            add16(h, 0);
        } else {
            h.insert(h.end(), ext.begin(), ext.end());
            add16(h, 0);
        }
        h[0] = static_cast<uint8_t>(base - 2);
        // At level 1 the packed size includes the extended records. The first size field belongs
        // to the base header and the closing zero does not, so the two cancel out and ext.size()
        // is exact.
        put32(h, 7, m.declared_packed >= 0 ? static_cast<uint32_t>(m.declared_packed)
                                           : packed + static_cast<uint32_t>(ext.size()));
    } else if (m.level == 3) {
        // Level 3: 4-byte size fields throughout, the total size at 24.
        put16(h, 0, 4);
        add16(h, crc);
        h.push_back('W');
        for (int i = 0; i < 8; ++i) h.push_back(0);   // total size, first ext size
        // Offset of the size field still waiting for its record. Each call fills it, then leaves
        // four new zero bytes as the next one; the last stays zero and ends the chain.
        size_t at = 28;
        auto add_ext4 = [&](uint8_t type, const std::string& data) {
            uint32_t size = static_cast<uint32_t>(data.size() + 5);
            put32(h, at, size);
            h.push_back(type);
            h.insert(h.end(), data.begin(), data.end());
            at = h.size();
            for (int i = 0; i < 4; ++i) h.push_back(0);
        };
        add_ext4(0x01, m.name);
        if (!m.dir.empty()) add_ext4(0x02, m.dir);
        put32(h, 24, m.declared_header_size >= 0 ? static_cast<uint32_t>(m.declared_header_size)
                                                 : static_cast<uint32_t>(h.size()));
        put32(h, 7, m.declared_packed >= 0 ? static_cast<uint32_t>(m.declared_packed) : packed);
    } else {
        add16(h, crc);
        h.push_back('U');
        size_t crc_at = 0;
        if (m.header_crc) {
            add_ext(h, 0x00, std::string(2, '\0'));
            crc_at = h.size() - 2;
        }
        add_ext(h, 0x01, m.name);
        if (!m.dir.empty()) add_ext(h, 0x02, m.dir);
        if (m.unix_mode >= 0) add_ext(h, 0x50, std::string{char(m.unix_mode & 0xFF), char(m.unix_mode >> 8)});
        for (const auto& [type, data] : m.ext) add_ext(h, type, data);
        add16(h, 0);
        // A size such as 256 has a low byte of 0, which would look like the end marker at the
        // start of a member, so one byte of padding makes it 257.
        if ((h.size() & 0xFF) == 0) h.push_back(0);
        put16(h, 0, static_cast<uint32_t>(h.size()));
        put32(h, 7, m.declared_packed >= 0 ? static_cast<uint32_t>(m.declared_packed) : packed);
        if (crc_at) {
            // The CRC covers the whole header with its own field still zero, so it must come after
            // every other field is final.
            uint16_t hc = lha::crc16(0, h.data(), h.size());
            if (m.bad_header_crc) hc = static_cast<uint16_t>(hc ^ 0x1234);
            put16(h, crc_at, hc);
        }
    }
    if (m.level <= 1) {
        // Runs after the sizes are patched, since the sum covers them. At level 1 it stops before
        // the extended records.
        size_t base = static_cast<size_t>(h[0]) + 2;
        uint8_t sum = 0;
        for (size_t i = 2; i < base; ++i) sum = static_cast<uint8_t>(sum + h[i]);
        h[1] = m.bad_checksum ? static_cast<uint8_t>(sum + 1) : sum;
    }
    h.insert(h.end(), m.data.begin(), m.data.end());
    return h;
}

std::vector<uint8_t> build_archive(const std::vector<Member>& members, bool end_marker)
{
    std::vector<uint8_t> out;
    for (const Member& m : members) {
        auto b = build_member(m);
        out.insert(out.end(), b.begin(), b.end());
    }
    // The zero stands where the next header's first byte would be.
    if (end_marker) out.push_back(0);
    return out;
}

Member file_member(const std::string& name, const std::string& text, int level)
{
    Member m;
    m.name = name;
    m.data.assign(text.begin(), text.end());
    m.level = level;
    return m;
}

} // namespace lhatest
