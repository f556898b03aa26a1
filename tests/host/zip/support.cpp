// Test helpers; see support.h.
#include "support.h"

#include <zlib.h>

namespace ziptest {

// Assembles ZIP archives in memory, so that a test can set header fields that disagree with the
// bytes behind them. build() goes through the members once and grows two strings in step, local
// headers with data and the central directory, then joins prefix, body, directory and end record.
// Numbers pass through the little-endian writers; payloads and checksums come from zlib.
std::string raw_deflate(const std::string& data)
{
    z_stream z{};
    // Negative window bits make zlib write a bare deflate stream without its own header and
    // trailer, which is the form ZIP stores.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so the single Z_FINISH call below can complete without a
    // loop.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crc32_of(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                       static_cast<uInt>(data.size())));
}

// Low byte first whatever the host order: le16(0x0102) gives 02 01.
std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16)); }
std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

std::string Builder::build(const std::string& prefix) const
{
    std::string body, central;
    // Starts afresh, so a second build() does not append to the first one's offsets.
    offsets.clear();
    for (const Member& m : members_) {
        std::string stored = m.method == 8 ? raw_deflate(m.data) : m.data;
        // Any negative override means "compute it"; 0 is a value a test can declare.
        uint32_t crc = m.declared_crc >= 0 ? uint32_t(m.declared_crc) : crc32_of(m.data);
        uint32_t csize = m.declared_csize >= 0 ? uint32_t(m.declared_csize) : uint32_t(stored.size());
        uint32_t size = m.declared_size >= 0 ? uint32_t(m.declared_size) : uint32_t(m.data.size());
        uint32_t offset = m.declared_offset >= 0 ? uint32_t(m.declared_offset) : uint32_t(body.size());
        // The real position, even when declared_offset puts another one in the directory.
        offsets.push_back(uint32_t(body.size()));
        const std::string& local_name = m.local_name.empty() ? m.name : m.local_name;
        std::string times = le16(0x6000) + le16(0x5A21);   // 2025-01-01 12:00
        // Only blanks the 12 bytes; flag bit 3 and the descriptor must come from the member's
        // flags and after_data.
        std::string local_values = m.zero_local_sizes ? std::string(12, '\0')
                                                      : le32(crc) + le32(csize) + le32(size);
        body += le32(0x04034b50) + le16(20) + le16(m.flags) + le16(m.method) + times +
                local_values + le16(uint16_t(local_name.size())) +
                le16(uint16_t(m.local_extra.size())) + local_name + m.local_extra + stored +
                m.after_data;
        central += le32(0x02014b50) + le16(uint16_t(m.host << 8 | 30)) + le16(20) + le16(m.flags) +
                   le16(m.method) + times + le32(crc) + le32(csize) + le32(size) +
                   le16(uint16_t(m.name.size())) + le16(uint16_t(m.central_extra.size())) + le16(0) +
                   le16(0) + le16(0) + le32(m.external) + le32(offset) + m.name + m.central_extra;
    }
    std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(uint16_t(members_.size())) +
                      le16(uint16_t(members_.size())) + le32(uint32_t(central.size())) +
                      le32(uint32_t(body.size())) + le16(0);
    return prefix + body + central + end;
}

} // namespace ziptest
