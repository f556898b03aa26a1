// The byte stream seams of the codecs: a decoder pulls a member's stored
// bytes from a ByteSource and pushes what it makes into a ByteSink, and an
// encoder the other way round. Both libraries' decoders, encoders and the
// stages around them use these two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

// Where a decoder takes compressed bytes from: exactly the member's data.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes; 0 at the end of the member's data; -1 on a read error.
    virtual int64_t read(uint8_t* buffer, size_t n) = 0;
};

// Where decoded (or compressed) bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // false stops the coder: the bytes could not be taken.
    virtual bool write(const uint8_t* data, size_t n) = 0;
};

} // namespace common
