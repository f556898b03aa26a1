// Member decoders: one per compression method, each turning a member's
// compressed bytes into exactly its original size of output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/bitreader.h"
#include "common/bytestream.h"

namespace lha {

enum class Method { lh0, lh1, lh4, lh5, lh6, lh7, lzs, lz5, lz4, lhd, unknown };

// "-lh5-" -> Method::lh5; anything else -> Method::unknown.
Method parse_method(std::string_view id);
const char* method_id(Method m);   // "-lh5-"

// The decoders read a member through the common byte source and the common
// MSB-first bit reader (common/bitreader.h).
using common::BitReader;
using common::BitState;
using common::ByteSource;

class Decoder {
public:
    virtual ~Decoder() = default;
    // nullptr for a method that has no data to decode or that we lack
    // (lhd, unknown). lh0 and lz4 get a copying decoder.
    static std::unique_ptr<Decoder> create(Method method, ByteSource& in, uint64_t original_size);
    // Writes up to n bytes of output. Returns the count (0 once the original
    // size has been produced) or -1 when the data is corrupt or the source
    // failed. Never reads or writes out of bounds, whatever the input.
    virtual int64_t read(uint8_t* out, size_t n) = 0;
    // The same output without a copy: points data at the next decoded bytes,
    // which stay valid until the next call on this decoder, and returns their
    // count (0 at the end, -1 as read() does). Mixes freely with read().
    // The LZ decoders hand out their window; others read into a buffer.
    virtual int64_t next_span(const uint8_t*& data);

private:
    std::unique_ptr<uint8_t[]> span_buffer_;
};

// CRC-16/ARC as LHA uses it (poly 0xA001 reflected, init 0).
uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n);

} // namespace lha
