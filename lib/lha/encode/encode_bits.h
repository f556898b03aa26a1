// MSB-first bit writer for the static-Huffman LHA methods.
//
// The stream's first bit is bit 7 of its first byte. Bits gather in an
// accumulator of one Word (see word.h), left-aligned at its top bit; once
// half of it is full, that half moves to a byte buffer that the owner
// drains. The final partial byte is padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lha/word.h"

namespace lha {

class BitWriter {
public:
    // Most bits one put() takes: half the accumulator, 32 or 16. Every code
    // and field of the LHA methods is 16 bits or less.
    static constexpr unsigned kMostPutBits = kWordBits / 2;

    // Appends the low `count` bits of value (count <= kMostPutBits), most
    // significant bit first.
    void put(uint32_t value, unsigned count)
    {
        if (count == 0) return;
        Word v = value & ((Word{1} << count) - 1);
        acc_ |= v << (kWordBits - fill_ - count);
        fill_ += count;
        if (fill_ >= kSpillBits) spill();
    }

    // Pads the last byte with zero bits and moves it to the byte buffer.
    void flush()
    {
        while (fill_ > 0) {
            room(1);
            buf_[len_++] = static_cast<uint8_t>(acc_ >> (kWordBits - 8));
            ++total_bytes_;
            acc_ <<= 8;
            fill_ = fill_ >= 8 ? fill_ - 8 : 0;
        }
        acc_ = 0;
    }

    // Completed bytes so far; the owner takes them and calls clear_bytes().
    const uint8_t* data() const { return buf_.get(); }
    size_t size() const { return len_; }
    void clear_bytes() { len_ = 0; }

    // A position to come back to, as long as the bytes after it have not
    // been taken yet.
    struct Mark {
        Word acc;
        unsigned fill;
        uint64_t total_bytes;
        size_t len;
    };
    Mark mark() const { return {acc_, fill_, total_bytes_, len_}; }
    void rewind(const Mark& m)
    {
        acc_ = m.acc;
        fill_ = m.fill;
        total_bytes_ = m.total_bytes;
        len_ = m.len;
    }

    // Bits written in all, also those still in the accumulator.
    uint64_t bit_count() const { return total_bytes_ * 8 + fill_; }

private:
    // Half the accumulator: fill_ stays below it between puts, so a put of
    // up to kMostPutBits never overflows the word.
    static constexpr unsigned kSpillBits = kWordBits / 2;
    static constexpr unsigned kSpillBytes = kSpillBits / 8;

    void spill()
    {
        // Move the top half's whole bytes: fill_ is in kSpillBits..kWordBits - 1 here.
        room(kSpillBytes);
        uint8_t* b = buf_.get() + len_;
        for (unsigned i = 0; i < kSpillBytes; ++i) b[i] = static_cast<uint8_t>(acc_ >> (kWordBits - 8 - 8 * i));
        len_ += kSpillBytes;
        acc_ <<= kSpillBits;
        fill_ -= kSpillBits;
        total_bytes_ += kSpillBytes;
    }

    void room(size_t n)
    {
        if (len_ + n <= cap_) return;
        size_t cap = cap_ ? cap_ * 2 : 4096;
        while (cap < len_ + n) cap *= 2;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
        if (len_) std::memcpy(grown.get(), buf_.get(), len_);
        buf_ = std::move(grown);
        cap_ = cap;
    }

    Word acc_ = 0;
    unsigned fill_ = 0;
    uint64_t total_bytes_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
    size_t len_ = 0;
    size_t cap_ = 0;
};

} // namespace lha
