// MSB-first bit reader over a member's compressed bytes, as the LHA methods
// and bzip2 read them: the first bit of the stream is bit 7 of the first
// byte. Deflate64 reads least-significant bit first; its reader, the only
// one of that order, is in zip/deflate64.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/bytestream.h"
#include "common/word.h"

namespace common {

// The bit state itself, small enough to live in registers: a decoder's
// inner loop copies it out of the reader (BitReader::fast()), works on the
// copy while the buffered input surely suffices, and hands it back
// (BitReader::resume()). buf is one Word (see word.h): 64 bits, or 32 on a
// 32-bit target.
//
// Invariant: the top count bits of buf are the next bits of the stream. The
// bits below may be non-zero, but only ever with the values of the bytes
// that follow, so OR-ing those bytes in again is harmless.
//
// And count < kWordBits at all times: refill() shifts the loaded word right
// by count, undefined for the full width, and steps next by
// (kWordBits - 1 - count) / 8 bytes, which wraps there. Both fills, the
// whole-word one and BitReader's byte-by-byte one, stop in
// kRefillBits..kWordBits - 1, and consuming only lowers count. A code of a
// table with one code takes no bits, so a refill may find count just where
// the last one left it.
struct BitState {
    // After refill() at least this many bits can be peeked or consumed: 56
    // with a 64-bit word, 24 with a 32-bit one. A decoder that takes more
    // between refills must refill in between on the narrow word.
    static constexpr unsigned kRefillBits = kWordBits - 8;
    // Most bytes one refill() moves past; it reads sizeof(Word) bytes.
    static constexpr unsigned kRefillStep = sizeof(Word) - 1;

    // Needs sizeof(Word) readable bytes at next. Leaves count in
    // kRefillBits..kWordBits - 1.
    void refill()
    {
        buf |= load_big_endian(next) >> count;
        next += (kWordBits - 1 - count) >> 3;
        count |= kRefillBits;
    }
    // n in 1..min(32, count).
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf >> (kWordBits - n)); }
    // n in 0..count.
    void consume(unsigned n)
    {
        buf <<= n;
        count -= n;
    }
    // n in 1..min(32, count).
    uint32_t take(unsigned n)
    {
        uint32_t v = peek(n);
        consume(n);
        return v;
    }

    Word buf = 0;
    unsigned count = 0;
    const uint8_t* next = nullptr;
};

class BitReader {
public:
    // Past the end of the data the reader supplies zero bytes, because a
    // decoder peeks up to a full code beyond the last bit it needs. A valid
    // stream is padded only to a byte, so once this many zero bytes have been
    // supplied the data is truncated and the reader reports failure.
    static constexpr unsigned kMaxPadBytes = 16;
    // Bytes asked of the source at a time. Each read of a member's data is
    // a call into the system (ReadFile in the DLL), which costs far more
    // than copying the bytes: reads of 32 KiB took about a tenth of the
    // DLL's extraction time, and 128 KiB reads extract no slower on Linux.
    // On Windows 1 MiB: the archive reader hands reads that large straight
    // to the file instead of through its own window (lha/reader.cpp), so
    // the data is copied once and that window never grows to its largest;
    // the DLL tests a member about 5 % faster.
#ifdef _WIN32
    static constexpr size_t kBufferSize = size_t(1) << 20;
#else
    static constexpr size_t kBufferSize = size_t(1) << 17;
#endif
    static constexpr unsigned kRefillBits = BitState::kRefillBits;

    explicit BitReader(ByteSource& in) : in_(in), buffer_(new uint8_t[kBufferSize]) {}

    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    void refill()
    {
        if (end_ - s_.next >= static_cast<ptrdiff_t>(sizeof(Word)))
            s_.refill();
        else
            refill_slow();
    }

    uint32_t peek(unsigned n) const { return s_.peek(n); }
    void consume(unsigned n) { s_.consume(n); }
    uint32_t take(unsigned n) { return s_.take(n); }
    unsigned available() const { return s_.count; }

    // How many BitState::refill() calls the buffered input allows before
    // refill() has to go to the source again: on the state from fast(), that
    // many refills read only real, buffered bytes.
    size_t fast_refills() const
    {
        size_t left = static_cast<size_t>(end_ - s_.next);
        return left < sizeof(Word) ? 0 : (left - sizeof(Word)) / BitState::kRefillStep + 1;
    }
    BitState fast() const { return s_; }
    void resume(const BitState& s) { s_ = s; }

    // True when bits past the end of the data have been consumed: zero bits
    // may be peeked there, but a stream that needs them is cut short.
    bool past_end() const { return pad_bytes_ * 8 > s_.count; }

    // True once the source failed or the data ran out by more than the
    // allowed padding; the bits delivered since then are zeros.
    bool failed() const { return failed_; }

    // To the next byte boundary. Every fill adds whole bytes, so the count's
    // low three bits are what is left of the byte being read.
    void align() { s_.consume(s_.count & 7); }

    // After align(): true when no byte of the data is left to read. Refills,
    // so that the answer looks past the buffered bits.
    bool at_end()
    {
        refill();
        return s_.count <= pad_bytes_ * 8;
    }

private:
    // A byte at a time, up to the first count of at least kRefillBits: from
    // count < kRefillBits one more byte ends below kWordBits (see BitState).
    void refill_slow()
    {
        s_.buf &= s_.count ? ~Word(0) << (kWordBits - s_.count) : 0;
        while (s_.count < kRefillBits) {
            s_.buf |= Word(next_byte()) << (kWordBits - 8 - s_.count);
            s_.count += 8;
        }
    }

    uint8_t next_byte()
    {
        if (s_.next == end_ && !at_end_) {
            int64_t got = in_.read(buffer_.get(), kBufferSize);
            if (got > 0 && static_cast<uint64_t>(got) <= kBufferSize) {
                s_.next = buffer_.get();
                end_ = s_.next + got;
            } else {
                if (got != 0) failed_ = true;
                at_end_ = true;
            }
        }
        if (s_.next != end_) return *s_.next++;
        if (pad_bytes_ < kMaxPadBytes)
            ++pad_bytes_;
        else
            failed_ = true;
        return 0;
    }

    ByteSource& in_;
    std::unique_ptr<uint8_t[]> buffer_;
    BitState s_;
    const uint8_t* end_ = nullptr;
    unsigned pad_bytes_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

} // namespace common
