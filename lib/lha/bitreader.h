// MSB-first bit reader over a member's compressed bytes, as the LHA methods
// read them: the first bit of the stream is bit 7 of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lha/decoder.h"

namespace lha {

class BitReader {
public:
    // Past the end of the data the reader supplies zero bytes, because a
    // decoder peeks up to a full code beyond the last bit it needs. A valid
    // stream is padded only to a byte, so once this many zero bytes have been
    // supplied the data is truncated and the reader reports failure.
    static constexpr unsigned kMaxPadBytes = 16;
    static constexpr size_t kBufferSize = size_t(1) << 15;
    // After refill() at least this many bits can be peeked or consumed.
    static constexpr unsigned kRefillBits = 56;

    explicit BitReader(ByteSource& in) : in_(in), buffer_(new uint8_t[kBufferSize]) {}

    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Invariant: the top count_ bits of buf_ are the next bits of the
    // stream. The bits below may be non-zero, but only ever with the values
    // of the bytes that follow, so OR-ing those bytes in again is harmless.
    void refill()
    {
        if (end_ - next_ >= 8) {
            uint64_t word;
            std::memcpy(&word, next_, 8);
            buf_ |= to_big_endian(word) >> count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            refill_slow();
        }
    }

    // n in 1..32, n <= available().
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf_ >> (64 - n)); }
    // n in 0..available().
    void consume(unsigned n)
    {
        buf_ <<= n;
        count_ -= n;
    }
    // n in 1..32, n <= available().
    uint32_t take(unsigned n)
    {
        uint32_t v = peek(n);
        consume(n);
        return v;
    }
    unsigned available() const { return count_; }

    // True when bits past the end of the data have been consumed: zero bits
    // may be peeked there, but a stream that needs them is cut short.
    bool past_end() const { return pad_bytes_ * 8 > count_; }

    // True once the source failed or the data ran out by more than the
    // allowed padding; the bits delivered since then are zeros.
    bool failed() const { return failed_; }

private:
    static uint64_t to_big_endian(uint64_t v)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return v;
#else
        return __builtin_bswap64(v);
#endif
    }

    void refill_slow()
    {
        buf_ &= count_ ? ~uint64_t(0) << (64 - count_) : 0;
        while (count_ <= 56) {
            buf_ |= uint64_t(next_byte()) << (56 - count_);
            count_ += 8;
        }
    }

    uint8_t next_byte()
    {
        if (next_ == end_ && !at_end_) {
            int64_t got = in_.read(buffer_.get(), kBufferSize);
            if (got > 0 && static_cast<uint64_t>(got) <= kBufferSize) {
                next_ = buffer_.get();
                end_ = next_ + got;
            } else {
                if (got != 0) failed_ = true;
                at_end_ = true;
            }
        }
        if (next_ != end_) return *next_++;
        if (pad_bytes_ < kMaxPadBytes)
            ++pad_bytes_;
        else
            failed_ = true;
        return 0;
    }

    ByteSource& in_;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t buf_ = 0;
    unsigned count_ = 0;
    unsigned pad_bytes_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

} // namespace lha
