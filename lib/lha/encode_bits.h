// MSB-first bit writer for the static-Huffman LHA methods.
//
// The stream's first bit is bit 7 of its first byte. Bits gather in a 64-bit
// accumulator, left-aligned at bit 63 - fill_; whole bytes move to a byte
// buffer that the owner drains. The final partial byte is padded with zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lha {

class BitWriter {
public:
    // Appends the low `count` bits of value (count <= 32), most significant
    // bit first.
    void put(uint32_t value, unsigned count)
    {
        if (count == 0) return;
        uint64_t v = value & ((uint64_t{1} << count) - 1);
        acc_ |= v << (64 - fill_ - count);
        fill_ += count;
        if (fill_ >= 32) spill();
    }

    // Pads the last byte with zero bits and moves it to the byte buffer.
    void flush()
    {
        while (fill_ > 0) {
            room(1);
            buf_[len_++] = static_cast<uint8_t>(acc_ >> 56);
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
        uint64_t acc;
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
    void spill()
    {
        // Move four whole bytes: fill_ is in 32..63 here.
        uint32_t out = static_cast<uint32_t>(acc_ >> 32);
        room(4);
        uint8_t* b = buf_.get() + len_;
        b[0] = static_cast<uint8_t>(out >> 24);
        b[1] = static_cast<uint8_t>(out >> 16);
        b[2] = static_cast<uint8_t>(out >> 8);
        b[3] = static_cast<uint8_t>(out);
        len_ += 4;
        acc_ <<= 32;
        fill_ -= 32;
        total_bytes_ += 4;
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

    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    uint64_t total_bytes_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
    size_t len_ = 0;
    size_t cap_ = 0;
};

} // namespace lha
