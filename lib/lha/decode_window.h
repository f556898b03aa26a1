// Shared frame of the LZ decoders: they decode straight into one buffer that
// holds the history window followed by fresh output, and read() hands that
// output out until the member's original size has been produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/bitreader.h"
#include "lha/decoder.h"

namespace lha {

class WindowDecoder : public Decoder {
public:
    int64_t read(uint8_t* out, size_t n) final;
    int64_t next_span(const uint8_t*& data) final;

protected:
    // A subclass may write this far past the stop it was given: the longest
    // match of any method plus an 8-byte overlapping copy.
    static constexpr size_t kSlack = 256 + 16;

    // history: how far back a match may reach; the bytes before the first
    // output are all initial_fill unless the subclass changes them.
    WindowDecoder(ByteSource& in, uint64_t original_size, size_t history, uint8_t initial_fill);

    // Decodes until pos_ >= stop. Returns false on corrupt data or a failed
    // source. Each match may be copied whole, so pos_ may end up to kSlack
    // past stop; bytes past the original size are dropped.
    virtual bool decode(size_t stop) = 0;

    uint8_t* history_start() { return window_.get(); }

    // Copies a match of length bytes from distance back (1..history) at pos.
    // Overlapping copies repeat the pattern as a byte-by-byte copy would.
    static size_t copy_match(uint8_t* window, size_t pos, size_t distance, size_t length)
    {
        uint8_t* dst = window + pos;
        const uint8_t* src = dst - distance;
        if (distance >= 8) {
            // Whole 8-byte steps, never reading bytes not yet written; may
            // write up to 7 bytes past the match, inside the slack.
            uint8_t* end = dst + length;
            do {
                uint64_t v;
                __builtin_memcpy(&v, src, 8);
                __builtin_memcpy(dst, &v, 8);
                src += 8;
                dst += 8;
            } while (dst < end);
        } else {
            for (size_t i = 0; i < length; ++i) dst[i] = src[i];
        }
        return pos + length;
    }

    BitReader bits_;
    std::unique_ptr<uint8_t[]> window_;
    size_t pos_;   // where the next decoded byte goes

private:
    // Decodes the next stretch once everything decoded has been handed out.
    // False on corrupt data.
    bool fill();

    size_t history_;
    size_t capacity_;       // usable bytes, before the slack
    size_t read_pos_;       // next byte to hand out
    uint64_t undecoded_;    // bytes of the original size not decoded yet
    bool failed_ = false;
};

// One constructor per method family.
std::unique_ptr<Decoder> make_copy_decoder(ByteSource& in, uint64_t original_size);
std::unique_ptr<Decoder> make_lh1_decoder(ByteSource& in, uint64_t original_size);
std::unique_ptr<Decoder> make_static_huffman_decoder(ByteSource& in, uint64_t original_size, unsigned position_codes,
                                                     unsigned position_bits);
std::unique_ptr<Decoder> make_lzs_decoder(ByteSource& in, uint64_t original_size);
std::unique_ptr<Decoder> make_lz5_decoder(ByteSource& in, uint64_t original_size);

} // namespace lha
