// Little-endian field access for ZIP records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zip {

// Assembles little-endian ZIP integers byte by byte, so the pointer needs no alignment and the
// host's byte order is irrelevant; 2, 4 or 8 bytes must be readable.
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t get32(const uint8_t* p)
{
    // Widened to unsigned first, as a promoted int shifted by 24 could reach its sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t get64(const uint8_t* p)
{
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

// As get32 returns it: file bytes 50 4b 03 04.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;

// Calls visit(id, data, size) for each well-formed record of an extra block
// (central or local); stops at a record that runs past the block.
template <typename Visit>
void for_each_extra(const std::string& extra, Visit visit)
{
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t n = extra.size();
    size_t at = 0;
    while (at + 4 <= n) {
        uint16_t id = get16(p + at);
        uint16_t size = get16(p + at + 2);
        if (at + 4 + size > n) break;
        visit(id, p + at + 4, static_cast<size_t>(size));
        at += 4 + size;
    }
}

} // namespace zip
