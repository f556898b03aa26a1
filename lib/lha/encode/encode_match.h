// Match finder for the LZ77 stage: a sliding input buffer with hash chains
// over 4-byte prefixes, and beside them the newest position of each 3-byte
// prefix. Chains over three bytes grow long in text (a Japanese character
// in UTF-8 is three bytes), and most of their entries give only short
// matches; a 3-byte match pays only when it is near, so the nearest one is
// all that is kept of them.
//
// The buffer keeps at least one dictionary of history before the parser's
// position plus the lookahead. Positions are buffer indices; when the buffer
// fills, its oldest part is dropped and every stored position moves down by
// the same amount (entries that fall off become "none"). The 3-byte table
// keeps only the low 16 bits of each position's offset in the input (see
// walk()), which halves the largest table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lha/format.h"
#include "lha/word.h"

namespace lha {

#if defined(__SSE2__)
// A bit per byte of the sixteen at a and b, set where they are equal.
inline unsigned equal_bytes16(const uint8_t* a, const uint8_t* b)
{
#if defined(__i386__)
    // On a 32-bit target a function holding a 16-byte value realigns its
    // stack frame (the stack is only 4-byte aligned there) and gives the
    // frame pointer a register of its seven; the match finder's walk is
    // such a function and needs them all. In assembly no such value exists.
    unsigned equal;
    __asm__("movdqu %1, %%xmm0\n\t"
            "movdqu %2, %%xmm1\n\t"
            "pcmpeqb %%xmm1, %%xmm0\n\t"
            "pmovmskb %%xmm0, %0"
            : "=r"(equal)
            : "m"(*reinterpret_cast<const uint8_t(*)[16]>(a)), "m"(*reinterpret_cast<const uint8_t(*)[16]>(b))
            : "xmm0", "xmm1");
    return equal;
#else
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
#endif
}
#endif

// How many bytes from `from` on are equal at a and b, up to limit (the
// count includes the first `from`, taken as equal).
//
// Where there is SSE2 (both x86 targets) sixteen bytes at a time, the last
// sixteen reaching past limit: both a and b must have 15 readable bytes
// after limit (the match finder's buffer keeps them), and the count is
// clamped. Elsewhere a Word (see word.h) at a time, so that the compare and
// the count of equal bytes are single instructions on 32-bit targets too.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned from, unsigned limit)
{
    unsigned n = from;
#if defined(__SSE2__)
    while (n < limit) {
        const unsigned equal = equal_bytes16(a + n, b + n);
        // (~equal has its upper bits set: never zero.)
        if (equal != 0xFFFF) return std::min(n + static_cast<unsigned>(__builtin_ctz(~equal)), limit);
        n += 16;
    }
    return limit;
#else
    while (n + sizeof(Word) <= limit) {
        Word x, y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (Word d = x ^ y) {
            // Little- or big-endian: find the first differing byte either way.
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<unsigned>(std::countr_zero(d) >> 3);
            else
                return n + static_cast<unsigned>(std::countl_zero(d) >> 3);
        }
        n += sizeof(Word);
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
#endif
}

struct Match {
    unsigned length = 0;     // 0 when none of at least kMinMatch was found
    unsigned distance = 0;   // 1 = the byte just before
};

struct SearchLimits {
    unsigned max_chain = 64;      // chain entries examined per search
    unsigned nice_length = 256;   // stop searching at a match this long
    // A chain entry (counted from 1) in (probe_from, probe_to] that finds
    // a longer match where the best so far is shorter than kProbeShort sets
    // MatchFinder::probe_hit(). How often the last part of a walk still
    // turns a short match into a long one tells whether a walk of that
    // length stops short of matches that pay.
    unsigned probe_from = 0;
    unsigned probe_to = 0;
};

// Two 3-byte units (a character of Japanese text in UTF-8, a pixel of a
// 24-bit image): the shortest match that holds two of them.
constexpr unsigned kProbeShort = 2 * kMinMatch;

class MatchFinder {
public:
    // dict_bits: 13 (8 KiB), 15 (32 KiB) or 16 (64 KiB). Matches reach back
    // at most 2^dict_bits - 1 bytes. size_hint: the input's size if known
    // (0 if not); the hash tables are sized for it.
    explicit MatchFinder(unsigned dict_bits, uint64_t size_hint = 0);

    // Where the next input bytes go, and in `room` how many fit there. Makes
    // room first by dropping history older than keep_from (a buffer index;
    // at least one dictionary before it is kept); `shift` gets how far
    // positions moved down (0 if nothing moved).
    uint8_t* space(size_t keep_from, size_t& shift, size_t& room);
    // The first n bytes of the last space() now hold input.
    void commit(size_t n);

    const uint8_t* data() const { return buf_.get(); }
    size_t end() const { return end_; }
    unsigned max_distance() const { return max_distance_; }

    // Every match at pos that is longer than all nearer ones, nearest (and
    // shortest) first, at most max_out of them; adds pos to the chains.
    // Returns the count. For parsers that weigh all lengths.
    size_t find_all(size_t pos, unsigned avail, const SearchLimits& limits, Match* out, size_t max_out)
    {
        // The probe's bookkeeping stays out of the walks that do not ask for
        // it (most), where it costs registers.
        probe_hit_ = false;
        return limits.probe_to > limits.probe_from ? walk<true>(pos, avail, limits, out, max_out)
                                                   : walk<false>(pos, avail, limits, out, max_out);
    }
    // Whether the last find_all() met its limits' probe (see SearchLimits).
    bool probe_hit() const { return probe_hit_; }

    // How far ahead insert() fetches hash slots, and whether the 4-byte
    // table's too: a 32-bit target has too few registers for the second
    // hash, and packs 1 to 2 % faster with the 3-byte table's alone (the
    // larger table, whose misses cost most).
    static constexpr size_t kAhead = 8;
    static constexpr bool kFetchBothAhead = sizeof(void*) >= 8;

    // Adds pos to the chains without searching (pos + kMinMatch <= end()).
    // Returns the chain's previous head: the first candidate for a match at pos.
    int32_t insert(size_t pos)
    {
        const uint32_t v = prefix(buf_.get() + pos);
        {
            // The hash slots of a position kAhead on, fetched ahead: the
            // positions of a match go in one after another, and each misses
            // the cache in both tables otherwise. (It reads at most kAhead + 1
            // bytes past the data: within the buffer's slack.)
            const uint32_t a = prefix(buf_.get() + pos + kAhead);
            __builtin_prefetch(&head3_[hash3(a >> 8)], 1);
            if constexpr (kFetchBothAhead) __builtin_prefetch(&head_[hash4(a)], 1);
        }
        head3_[hash3(v >> 8)] = static_cast<uint16_t>(pos + moved_);
        const uint32_t h = hash4(v);
        const int32_t first = head_[h];
        const size_t slot = pos & window_mask_;
        if (slot >= prev_filled_) fill_prev(slot);
        prev_[slot] = first;
        head_[h] = static_cast<int32_t>(pos);
        return first;
    }

private:
    // The byte after the data reads as zero (commit() clears it), so a
    // position near the end hashes the same however the input arrived.
    // The first four bytes at p, the first most significant: one load.
    static uint32_t prefix(const uint8_t* p)
    {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
        return v;
    }
    // Of the four bytes of prefix(), and of the first three (prefix() >> 8).
    uint32_t hash4(uint32_t v) const { return (v * 2654435761u) >> (32 - hash_bits_); }
    uint32_t hash3(uint32_t v) const { return (v * 2246822519u) >> (32 - hash3_bits_); }
    template <bool kProbe>
    size_t walk(size_t pos, unsigned avail, const SearchLimits& limits, Match* out, size_t max_out);
    void slide(size_t shift);
    // prev_ is set up as positions reach it: slots [prev_filled_, slot)
    // were skipped and get "none" (a skipped position is on no chain).
    void fill_prev(size_t slot);

    unsigned hash_bits_;
    unsigned hash3_bits_;
    bool probe_hit_ = false;
    size_t prev_filled_ = 0;
    size_t window_mask_;
    unsigned max_distance_;
    size_t capacity_;
    size_t end_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
    std::unique_ptr<int32_t[]> head_;
    std::unique_ptr<int32_t[]> prev_;
    std::unique_ptr<uint16_t[]> head3_;
    size_t moved_ = 0;   // how far the buffer has moved in all
};

} // namespace lha
