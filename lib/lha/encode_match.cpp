// Hash-chain match finder. head_ holds the newest position per 4-byte hash,
// prev_ (indexed by position modulo the dictionary size) the one before it
// with the same hash; head3_ the newest position per 3-byte hash. Matches never reach back a whole dictionary, so a prev_ slot is
// never overwritten while its position can still be matched.
#include "lha/encode_match.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lha {

namespace {

constexpr int32_t kNone = -1;
// Bytes the search may read past the data (it stops on the first
// difference, and lengths are clamped to what is really there).
constexpr size_t kSlack = 16;

unsigned match_length(const uint8_t* a, const uint8_t* b, unsigned limit)
{
    unsigned n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (uint64_t d = x ^ y) {
            // Little- or big-endian: find the first differing byte either way.
            if constexpr (std::endian::native == std::endian::little)
                return n + static_cast<unsigned>(std::countr_zero(d) >> 3);
            else
                return n + static_cast<unsigned>(std::countl_zero(d) >> 3);
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

} // namespace

MatchFinder::MatchFinder(unsigned dict_bits)
    : hash_bits_(dict_bits <= 13 ? 15 : 16),
      window_mask_((size_t{1} << dict_bits) - 1),
      max_distance_((1u << dict_bits) - 1),
      // Room for several dictionaries, so that sliding (which touches every
      // hash head) happens rarely even with the small -lh5- dictionary.
      capacity_(std::max<size_t>(size_t{4} << dict_bits, size_t{256} << 10) + kMaxMatch),
      buf_(new uint8_t[capacity_ + kSlack]()),
      head_(new int32_t[size_t{1} << hash_bits_]),
      prev_(new int32_t[size_t{1} << dict_bits]),
      head3_(new int32_t[size_t{1} << kHash3Bits])
{
    std::fill_n(head_.get(), size_t{1} << hash_bits_, kNone);
    std::fill_n(prev_.get(), size_t{1} << dict_bits, kNone);
    std::fill_n(head3_.get(), size_t{1} << kHash3Bits, kNone);
}

size_t MatchFinder::append(const uint8_t* data, size_t n, size_t keep_from, size_t& shift)
{
    shift = 0;
    if (end_ == capacity_) {
        size_t history = size_t{max_distance_} + 1;
        // Slide by whole dictionaries, so that prev_ slots (position modulo
        // the dictionary size) stay where they are.
        size_t dict = window_mask_ + 1;
        if (keep_from > history) {
            shift = (keep_from - history) / dict * dict;
            if (shift) slide(shift);
        }
    }
    size_t take = std::min(n, capacity_ - end_);
    if (take) std::memcpy(buf_.get() + end_, data, take);
    end_ += take;
    std::memset(buf_.get() + end_, 0, kSlack);
    return take;
}

void MatchFinder::slide(size_t shift)
{
    std::memmove(buf_.get(), buf_.get() + shift, end_ - shift);
    end_ -= shift;
    const int32_t s = static_cast<int32_t>(shift);
    auto move_down = [s](int32_t v) { return v >= s ? v - s : kNone; };
    std::transform(head_.get(), head_.get() + (size_t{1} << hash_bits_), head_.get(), move_down);
    std::transform(prev_.get(), prev_.get() + window_mask_ + 1, prev_.get(), move_down);
    std::transform(head3_.get(), head3_.get() + (size_t{1} << kHash3Bits), head3_.get(), move_down);
}

size_t MatchFinder::find_all(size_t pos, unsigned avail, const SearchLimits& limits, Match* out, size_t max_out)
{
    const uint8_t* base = buf_.get();
    const uint8_t* cur = base + pos;
    const unsigned limit = std::min(avail, kMaxMatch);
    const unsigned nice = std::min(limits.nice_length, limit);
    const size_t lowest = pos > max_distance_ ? pos - max_distance_ : 0;

    const int32_t near3 = head3_[hash3(cur)];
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
    unsigned chain = limits.max_chain;
    while (cand != kNone && static_cast<size_t>(cand) >= lowest && chain-- > 0) {
        const uint8_t* m = base + cand;
        if (m[best_len] == cur[best_len] && m[0] == cur[0] && m[1] == cur[1]) {
            unsigned len = match_length(m, cur, limit);
            if (len > best_len) {
                best_len = len;
                Match found{len, static_cast<unsigned>(pos - static_cast<size_t>(cand))};
                if (count == max_out) out[count - 1] = found;   // keep the longest
                else out[count++] = found;
                if (len >= nice) break;
            }
        }
        int32_t next = prev_[static_cast<size_t>(cand) & window_mask_];
        if (next >= cand) break;
        cand = next;
    }
    return count;
}

} // namespace lha
