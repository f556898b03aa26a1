// Shared frame of the LZ decoders: they decode straight into one buffer that
// holds the history window followed by fresh output, and read() hands that
// output out until the member's original size has been produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/decode/decoder.h"
#include "lha/word.h"

namespace lha {

// How far copy_match() may write past the end of a match.
constexpr size_t kMatchOvershoot = 32;

// Sixteen bytes from src to dst. On a 32-bit target in assembly: a 16-byte
// value in C++ would make the function holding it realign its stack frame
// (the stack is only 4-byte aligned there) and give up a register of its
// seven, and the decoders' symbol loops need them all.
[[gnu::always_inline]] inline void copy16(uint8_t* dst, const uint8_t* src)
{
#if defined(__i386__) && defined(__SSE2__)
    __asm__("movdqu %1, %%xmm0\n\tmovdqu %%xmm0, %0"
            : "=m"(*reinterpret_cast<uint8_t(*)[16]>(dst))
            : "m"(*reinterpret_cast<const uint8_t(*)[16]>(src))
            : "xmm0");
#else
    __builtin_memcpy(dst, src, 16);
#endif
}

// Copies a match of length bytes (>= 1) from distance back (>= 1) to
// window + pos and returns the position after it. An overlapping match
// repeats its pattern, as a byte-by-byte copy would. Copies whole 8- or
// 16-byte pieces, the first two without looking at the length (most matches
// are short, and a loop exit is a branch hard to predict), so it may write
// up to kMatchOvershoot - 1 bytes past the match; it reads nothing before
// window + pos - distance.
[[gnu::always_inline]] inline size_t copy_match(uint8_t* window, size_t pos, size_t distance, size_t length)
{
    uint8_t* dst = window + pos;
    const uint8_t* src = dst - distance;
    uint8_t* const end = dst + length;
    if (distance >= 16) {
        copy16(dst, src);
        copy16(dst + 16, src + 16);
        while (length > 32) {
            src += 32;
            dst += 32;
            length -= 32;
            copy16(dst, src);
            copy16(dst + 16, src + 16);
        }
        return static_cast<size_t>(end - window);
    }
    if (distance < 8) {
        // Lay down the first 8 bytes one by one; from there on step back by
        // the smallest multiple of the period that is at least 8 (at most
        // 14), which repeats the same pattern without overlap.
        for (unsigned i = 0; i < 8; ++i) dst[i] = src[i];
        static constexpr uint8_t kStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        src = dst + 8 - kStride[distance];
        dst += 8;
    }
    // Here the source is at least 8 bytes behind: pieces of a word (8 bytes
    // or 4, see word.h) never read what they are about to write. Not 8-byte
    // pieces on a 32-bit target: a 64-bit value there wants an 8-byte
    // aligned stack slot, and a function that has one realigns its stack
    // and gives up a register to the frame pointer. Nor 16-byte ones made
    // by the vectorizer, for the same reason: there each word passes
    // through an empty asm, which it cannot merge.
    do {
        for (unsigned i = 0; i < 16; i += sizeof(Word)) {
            Word piece;
            __builtin_memcpy(&piece, src + i, sizeof piece);
#if defined(__i386__)
            __asm__("" : "+r"(piece));
#endif
            __builtin_memcpy(dst + i, &piece, sizeof piece);
        }
        src += 16;
        dst += 16;
    } while (dst < end);
    return static_cast<size_t>(end - window);
}

class WindowDecoder : public Decoder {
public:
    int64_t read(uint8_t* out, size_t n) final;
    int64_t next_span(const uint8_t*& data) final;

protected:
    // A subclass may write this far past the stop it was given: the longest
    // match of any method plus the overshoot of copy_match().
    static constexpr size_t kSlack = 256 + kMatchOvershoot;

    // history: how far back a match may reach; the bytes before the first
    // output are all initial_fill unless the subclass changes them.
    WindowDecoder(ByteSource& in, uint64_t original_size, size_t history, uint8_t initial_fill);

    // Decodes until pos_ >= stop. Returns false on corrupt data or a failed
    // source. Each match may be copied whole, so pos_ may end up to kSlack
    // past stop; bytes past the original size are dropped.
    virtual bool decode(size_t stop) = 0;

    uint8_t* history_start() { return window_.get(); }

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

} // namespace lha
