// Hash-chain match finder. head_ holds the newest position per 4-byte hash,
// prev_ (indexed by position modulo the dictionary size) the one before it
// with the same hash; head3_ the newest position per 3-byte hash. Matches
// never reach back a whole dictionary, so a prev_ slot is never overwritten
// while its position can still be matched.
#include "lha/encode/encode_match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace lha {

namespace {

constexpr int32_t kNone = -1;
// Bytes the search may read past the data (it stops on the first
// difference, and lengths are clamped to what is really there).
constexpr size_t kSlack = 16;
static_assert(MatchFinder::kAhead + sizeof(uint32_t) - kMinMatch <= kSlack);
static_assert(kSlack >= 15);   // common_length()'s last sixteen bytes
// Room below which space() makes more: the input may be read straight
// into the buffer.
constexpr size_t kLeastRoom = 64 * 1024;
// How far the ends of an earlier run are looked for from a chain entry.
constexpr size_t kRunScan = 4096;
// Runs are patterns of up to kMaxPeriod bytes (a byte value; a 16-, 24- or
// 32-bit pixel) that repeat for at least kRunRepeat bytes after the first
// pattern.
constexpr unsigned kMaxPeriod = 4;
constexpr unsigned kRunRepeat = 3;

unsigned match_length(const uint8_t* a, const uint8_t* b, unsigned limit)
{
    return common_length(a, b, 0, limit);
}

// Bytes from p on that repeat the byte `period` before them, at most n.
size_t run_forward_p(const uint8_t* p, size_t period, size_t n)
{
    return common_length(p, p - period, 0, static_cast<unsigned>(n));
}

// Bytes before p that repeat the byte `period` after them, at most n: a
// Word at a time, as common_length() does forwards.
size_t run_backward_p(const uint8_t* p, size_t period, size_t n)
{
    size_t k = 0;
    while (k + sizeof(Word) <= n) {
        Word x, y;
        std::memcpy(&x, p - k - sizeof(Word), sizeof x);
        std::memcpy(&y, p - k - sizeof(Word) + period, sizeof y);
        if (Word d = x ^ y) {
            // The byte nearest p is the last in memory.
            if constexpr (std::endian::native == std::endian::little)
                return k + static_cast<size_t>(std::countl_zero(d) >> 3);
            else
                return k + static_cast<size_t>(std::countr_zero(d) >> 3);
        }
        k += sizeof(Word);
    }
    while (k < n && p[-static_cast<ptrdiff_t>(k) - 1] == p[-static_cast<ptrdiff_t>(k) - 1 + static_cast<ptrdiff_t>(period)]) ++k;
    return k;
}

uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bytes of a load32() that are the first three in memory.
constexpr uint32_t kFirst3 = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// Bits of a hash table of at most `most` bits for an input of this size:
// about two slots per position, and never tiny.
unsigned table_bits(uint64_t size_hint, unsigned most)
{
    if (size_hint == 0) return most;
    return std::clamp(static_cast<unsigned>(std::bit_width(size_hint)) + 1, 10u, most);
}

} // namespace

MatchFinder::MatchFinder(unsigned dict_bits, uint64_t size_hint)
    : hash_bits_(table_bits(size_hint, dict_bits <= 13 ? 15 : 16)),
      // The 3-byte table wants a slot per distinct 3-byte value of a
      // dictionary: in an image a pixel is three bytes, and with 2^14 slots
      // the nearest same pixel was often lost to another colour.
      hash3_bits_(table_bits(size_hint, 18)),
      window_mask_((size_t{1} << dict_bits) - 1),
      max_distance_((1u << dict_bits) - 1),
      // Room for several dictionaries, so that sliding (which touches every
      // hash head) happens rarely even with the small -lh5- dictionary.
      capacity_(std::max<size_t>(size_t{4} << dict_bits, size_t{256} << 10) + kMaxMatch),
      // Only the bytes appended (and the cleared slack after them) are read.
      buf_(new uint8_t[capacity_ + kSlack]),
      head_(new int32_t[size_t{1} << hash_bits_]),
      prev_(new int32_t[size_t{1} << dict_bits]),
      head3_(new uint16_t[size_t{1} << hash3_bits_]())
{
    std::fill_n(head_.get(), size_t{1} << hash_bits_, kNone);
}

void MatchFinder::fill_prev(size_t slot)
{
    std::fill(prev_.get() + prev_filled_, prev_.get() + slot, kNone);
    prev_filled_ = slot + 1;
}

uint8_t* MatchFinder::space(size_t keep_from, size_t& shift, size_t& room)
{
    shift = 0;
    // Before the room left is too small for a read worth a system call.
    if (capacity_ - end_ < kLeastRoom) {
        size_t history = size_t{max_distance_} + 1;
        // Slide by whole dictionaries, so that prev_ slots (position modulo
        // the dictionary size) stay where they are.
        size_t dict = window_mask_ + 1;
        if (keep_from > history) {
            shift = (keep_from - history) / dict * dict;
            if (shift) slide(shift);
        }
    }
    room = capacity_ - end_;
    return buf_.get() + end_;
}

void MatchFinder::commit(size_t n)
{
    end_ += n;
    std::memset(buf_.get() + end_, 0, kSlack);
}

void MatchFinder::slide(size_t shift)
{
    std::memmove(buf_.get(), buf_.get() + shift, end_ - shift);
    end_ -= shift;
    const int32_t s = static_cast<int32_t>(shift);
    // v - s is negative exactly for the entries that fall off (kNone is -1
    // and stays negative); the sign spread over the word makes those -1.
    // No branch: which entries fall off is as good as random, and a branch
    // per entry would mispredict; this way the loop is vector code.
    static_assert(kNone == -1);
    auto move_down = [s](int32_t v) {
        const int32_t d = v - s;
        return d | (d >> 31);
    };
    std::transform(head_.get(), head_.get() + (size_t{1} << hash_bits_), head_.get(), move_down);
    std::transform(prev_.get(), prev_.get() + prev_filled_, prev_.get(), move_down);
    moved_ += shift;   // head3_ holds input offsets: nothing to move
}

template <bool kProbe>
size_t MatchFinder::walk(size_t pos, unsigned avail, const SearchLimits& limits, Match* out, size_t max_out)
{
    const uint8_t* base = buf_.get();
    const uint8_t* cur = base + pos;
    const unsigned limit = std::min(avail, kMaxMatch);
    const unsigned nice = std::min(limits.nice_length, limit);
    const size_t lowest = pos > max_distance_ ? pos - max_distance_ : 0;

    // The newest position of the 3-byte hash, from the low 16 bits of its
    // input offset: exact for one up to 65535 bytes back, which is further
    // than any dictionary reaches. One further back reads as some nearer
    // position, but never as a match: any position of the window with
    // these three bytes has the same hash and would have taken the slot
    // since. (A slot never written reads as offset 0 alike.)
    const size_t back3 = static_cast<uint16_t>(pos + moved_ - head3_[hash3(prefix(cur) >> 8)]);
    const int32_t near3 = back3 != 0 && back3 <= pos ? static_cast<int32_t>(pos - back3) : kNone;
    int32_t cand = insert(pos);

    size_t count = 0;
    unsigned best_len = kMinMatch - 1;
    if (best_len >= limit || max_out == 0) return 0;
    // The nearest 3-byte match is at least as near as any on the chain.
    if (near3 != kNone && static_cast<size_t>(near3) >= lowest) {
        const uint8_t* m = base + near3;
        if (m[0] == cur[0] && m[1] == cur[1] && m[2] == cur[2]) {
            best_len = match_length(m, cur, limit);
            out[count++] = Match{best_len, static_cast<unsigned>(pos - static_cast<size_t>(near3))};
            if (best_len >= nice) return count;
        }
    }
    // At a periodic run (a byte value repeated, or a pattern of up to
    // kMaxPeriod bytes: the pixels of a flat colour), every position of each
    // earlier run of the same pattern and phase is on the chain and they all
    // match alike: a run counts as one entry, the position as far before
    // its end as this run has bytes left, and the walk goes on before the
    // run's start.
    unsigned period = 0;
    unsigned run_left = 0;
    const uint32_t first4 = load32(cur);
    if (limit >= kMaxPeriod + kRunRepeat) {
        // A pattern of q bytes starts again at cur[q]: first a test of all
        // q at once (a zero byte among cur[1..4] ^ cur[0]), then the
        // smallest q whose pattern repeats for kRunRepeat bytes.
        const uint32_t t = load32(cur + 1) ^ (0x01010101u * cur[0]);
        if ((t - 0x01010101u) & ~t & 0x80808080u) {
            for (unsigned q = 1; q <= kMaxPeriod; ++q) {
                if (((load32(cur + q) ^ first4) & kFirst3) == 0) {
                    period = q;
                    break;
                }
            }
            if (period) {
                run_left = period + kRunRepeat;
                while (run_left < limit && cur[run_left] == cur[run_left - period]) ++run_left;
            }
        }
    }
    const uint32_t run_tail = period ? load32(cur + period - 1) : 0;
    unsigned chain = limits.max_chain;
    // kNone (-1) is below every position: one signed compare ends the walk
    // at the chain's end and at the dictionary's.
    static_assert(kNone < 0);
    const int32_t lowest_entry = static_cast<int32_t>(lowest);
    // A match longer than all before it; true when the walk may stop.
    auto found = [&](size_t at, unsigned len) {
        if constexpr (kProbe) {
            // chain has been counted down for this entry already.
            const unsigned step = limits.max_chain - chain;
            if (best_len < kProbeShort && step > limits.probe_from && step <= limits.probe_to) probe_hit_ = true;
        }
        best_len = len;
        const Match m{len, static_cast<unsigned>(pos - at)};
        if (count == max_out) out[count - 1] = m;   // keep the longest
        else out[count++] = m;
        return len >= nice;
    };
    if (!period) {
        // Most searches: no run to step over. Most entries fail on the
        // byte at the longest length so far, so that test alone is kept
        // ready: the byte wanted, and the buffer moved by that length, to
        // be indexed by the entry. With the dictionary's mask a constant
        // (one walk for each size the methods use), the walk needs no more
        // values than a 32-bit target's seven registers in the entries it
        // rejects.
        const int32_t* const prev = prev_.get();
        auto walk = [&](auto mask) {
            const uint8_t* probe = base + best_len;
            uint8_t want = cur[best_len];
            while (cand >= lowest_entry && chain-- > 0) {
                if (probe[cand] == want) {
                    const uint8_t* m = base + cand;
                    if (m[0] == cur[0] && m[1] == cur[1]) {
                        const unsigned len = match_length(m, cur, limit);
                        if (len > best_len) {
                            if (found(static_cast<size_t>(cand), len)) break;
                            probe = base + best_len;
                            want = cur[best_len];
                        }
                    }
                }
                const int32_t next = prev[static_cast<size_t>(cand) & mask];
                if (next >= cand) break;
                cand = next;
            }
            return count;
        };
        switch (window_mask_) {
        case (size_t{1} << 13) - 1: return walk(std::integral_constant<size_t, (size_t{1} << 13) - 1>{});
        case (size_t{1} << 15) - 1: return walk(std::integral_constant<size_t, (size_t{1} << 15) - 1>{});
        case (size_t{1} << 16) - 1: return walk(std::integral_constant<size_t, (size_t{1} << 16) - 1>{});
        default: return walk(window_mask_);
        }
    }
    while (cand >= lowest_entry && chain-- > 0) {
        const uint8_t* m = base + cand;
        // An entry of a run like this one: its first period + kRunRepeat
        // bytes are this run's.
        if (load32(m) == first4 && load32(m + period - 1) == run_tail) {
            const size_t c = static_cast<size_t>(cand);
            const size_t P = period;
            const size_t run_end = c + P + run_forward_p(base + c + P, P, std::min(pos - c - P, kRunScan));
            const size_t run_start = c - run_backward_p(base + c, P, std::min(c - lowest, kRunScan));
            if (run_end < pos && run_end - run_start >= run_left && run_end - run_left >= lowest) {
                size_t a = run_end - run_left;
                // Back to the same phase as c; at the buffer's start there
                // may be no such position.
                const size_t back = a >= c ? (a - c) % P : (P - (c - a) % P) % P;
                if (back <= a && a - back >= run_start && a - back >= lowest) {
                    a -= back;
                    const unsigned len = match_length(base + a, cur, limit);
                    if (len > best_len && found(a, len)) break;
                }
            }
            const size_t first = run_start + (c - run_start) % P;
            const int32_t next = prev_[first & window_mask_];
            if (next >= static_cast<int32_t>(first)) break;
            cand = next;
            continue;
        }
        if (m[best_len] == cur[best_len] && m[0] == cur[0] && m[1] == cur[1]) {
            const unsigned len = match_length(m, cur, limit);
            if (len > best_len && found(static_cast<size_t>(cand), len)) break;
        }
        const int32_t next = prev_[static_cast<size_t>(cand) & window_mask_];
        if (next >= cand) break;
        cand = next;
    }
    return count;
}

template size_t MatchFinder::walk<true>(size_t, unsigned, const SearchLimits&, Match*, size_t);
template size_t MatchFinder::walk<false>(size_t, unsigned, const SearchLimits&, Match*, size_t);

} // namespace lha
