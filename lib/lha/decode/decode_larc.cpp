// LArc's LZSS methods. Both address matches by absolute index into a ring
// that the encoder started writing at a fixed place; here the ring is the
// tail of the history window, so an index turns into a distance back from
// the current position.
//
// -lzs-: bit stream, 1 + 8-bit literal or 0 + 11-bit index + 4-bit length
//        (2..17); 2 KiB ring of spaces, written from 2048 - 17.
// -lz5-: flag bytes, each covering 8 items LSB first: 1 = literal byte,
//        0 = two bytes b0 b1, index b0 | (b1 & 0xF0) << 4, length
//        (b1 & 0x0F) + 3; 4 KiB ring written from 4096 - 18, with the
//        initial contents LArc sets up.
#include <cstring>

#include "lha/decode/decode_window.h"
#include "lha/method.h"

namespace lha {

namespace {

class RingDecoder : public WindowDecoder {
protected:
    RingDecoder(ByteSource& in, uint64_t original_size, size_t ring, size_t first_write)
        : WindowDecoder(in, original_size, ring, 0x20), ring_(ring), start_index_(first_write)
    {
    }

    // Distance back from the output position, whose ring index is here, to
    // the byte most recently written at index: 1..ring.
    size_t distance_to(size_t here, size_t index) const { return ring_ - ((index - here) & (ring_ - 1)); }
    size_t advance(size_t here, size_t n) const { return (here + n) & (ring_ - 1); }

    const size_t ring_;
    const size_t start_index_;   // ring index of the first output byte
    size_t here_ = start_index_; // ring index of pos_
};

class LzsDecoder final : public RingDecoder {
public:
    LzsDecoder(ByteSource& in, uint64_t original_size, size_t ring)
        : RingDecoder(in, original_size, ring, ring - 17)
    {
    }

private:
    bool decode(size_t stop) override
    {
        uint8_t* window = window_.get();
        size_t pos = pos_;
        size_t here = here_;
        while (pos < stop) {
            bits_.refill();
            if (bits_.failed()) return false;
            if (bits_.take(1)) {
                window[pos++] = static_cast<uint8_t>(bits_.take(8));
                here = advance(here, 1);
            } else {
                size_t index = bits_.take(11);
                size_t length = bits_.take(4) + 2;
                pos = copy_match(window, pos, distance_to(here, index), length);
                here = advance(here, length);
            }
        }
        pos_ = pos;
        here_ = here;
        return true;
    }
};

class Lz5Decoder final : public RingDecoder {
public:
    Lz5Decoder(ByteSource& in, uint64_t original_size) : RingDecoder(in, original_size, kRing, kRing - 18)
    {
        // Ring contents by index: 13 copies of each byte value, the values
        // rising, the values falling, 128 zeros, 110 spaces, 18 zeros.
        uint8_t ring[kRing];
        size_t at = 0;
        for (unsigned v = 0; v < 256; ++v) {
            std::memset(ring + at, static_cast<int>(v), 13);
            at += 13;
        }
        for (unsigned v = 0; v < 256; ++v) ring[at++] = static_cast<uint8_t>(v);
        for (unsigned v = 256; v-- > 0;) ring[at++] = static_cast<uint8_t>(v);
        std::memset(ring + at, 0, 128);
        at += 128;
        std::memset(ring + at, ' ', 110);
        at += 110;
        std::memset(ring + at, 0, 18);
        // The window's first byte sits one ring length before the first
        // output byte, so it holds the same index.
        uint8_t* history = history_start();
        for (size_t k = 0; k < ring_; ++k) history[k] = ring[(start_index_ + k) & (ring_ - 1)];
    }

    // The initial contents above fill exactly this ring.
    static constexpr size_t kRing = 4096;
    static_assert(size_t(1) << method_info(Method::lz5)->window_bits == kRing);

private:
    bool decode(size_t stop) override
    {
        uint8_t* window = window_.get();
        size_t pos = pos_;
        size_t here = here_;
        while (pos < stop) {
            if (flags_left_ == 0) {
                bits_.refill();
                flags_ = bits_.take(8);
                flags_left_ = 8;
            }
            bits_.refill();
            if (bits_.failed()) return false;
            bool literal = flags_ & 1;
            flags_ >>= 1;
            --flags_left_;
            if (literal) {
                window[pos++] = static_cast<uint8_t>(bits_.take(8));
                here = advance(here, 1);
            } else {
                unsigned b0 = bits_.take(8);
                unsigned b1 = bits_.take(8);
                size_t index = b0 | (b1 & 0xF0) << 4;
                size_t length = (b1 & 0x0F) + 3;
                pos = copy_match(window, pos, distance_to(here, index), length);
                here = advance(here, length);
            }
        }
        pos_ = pos;
        here_ = here;
        return true;
    }

    unsigned flags_ = 0;
    unsigned flags_left_ = 0;
};

} // namespace

std::unique_ptr<Decoder> make_lzs_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits)
{
    return std::make_unique<LzsDecoder>(in, original_size, size_t(1) << window_bits);
}

std::unique_ptr<Decoder> make_lz5_decoder(ByteSource& in, uint64_t original_size, unsigned)
{
    return std::make_unique<Lz5Decoder>(in, original_size);
}

} // namespace lha
