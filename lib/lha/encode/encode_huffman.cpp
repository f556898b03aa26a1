// Code-length building: an unrestricted Huffman tree by the two-queue method
// over symbols sorted by frequency, then, if some length exceeds the limit,
// a repair that clamps lengths and rebalances the Kraft sum.
#include "lha/encode/encode_huffman.h"

#include <algorithm>

namespace lha {

size_t build_code_lengths(const uint32_t* freq, size_t n, unsigned max_length, uint8_t* lengths)
{
    // Used symbols, by rising frequency (ties by symbol, so output is
    // stable): a radix sort by the frequency's bytes, lowest first, each
    // pass stable, from symbol order. The block splitter builds codes for
    // every segment; a comparison sort took most of the time here.
    uint16_t order[kMaxSymbols];
    size_t used = 0;
    uint32_t most = 0;
    for (size_t i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i]) {
            order[used++] = static_cast<uint16_t>(i);
            most = std::max(most, freq[i]);
        }
    }
    if (used < 2) return used;
    uint16_t spare[kMaxSymbols];
    uint16_t* from = order;
    uint16_t* to = spare;
    for (unsigned shift = 0; shift < 32 && (most >> shift) != 0; shift += 8) {
        size_t start[257] = {};
        for (size_t i = 0; i < used; ++i) ++start[(freq[from[i]] >> shift & 0xFF) + 1];
        for (unsigned b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (size_t i = 0; i < used; ++i) to[start[freq[from[i]] >> shift & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != order) std::copy_n(from, used, order);

    // Nodes 0..used-1 are the leaves in sorted order; internal nodes follow,
    // created in order of rising weight, so the two queues are the leaf run
    // and the internal run.
    uint64_t weight[2 * kMaxSymbols];
    uint16_t parent[2 * kMaxSymbols];
    for (size_t i = 0; i < used; ++i) weight[i] = freq[order[i]];
    size_t next_leaf = 0, next_inner = used, end = used;
    auto take = [&]() {
        if (next_leaf < used && (next_inner >= end || weight[next_leaf] <= weight[next_inner]))
            return next_leaf++;
        return next_inner++;
    };
    while (end < 2 * used - 1) {
        size_t a = take();
        size_t b = take();
        weight[end] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<uint16_t>(end);
        ++end;
    }
    // Depths top-down: the root is the last node; parents come after children.
    uint8_t depth[2 * kMaxSymbols];
    depth[end - 1] = 0;
    for (size_t i = end - 1; i-- > 0;) depth[i] = static_cast<uint8_t>(
        std::min<unsigned>(depth[parent[i]] + 1u, 255u));

    uint8_t len[kMaxSymbols];   // by sorted position
    bool too_long = false;
    for (size_t i = 0; i < used; ++i) {
        len[i] = depth[i];
        if (len[i] > max_length) {
            len[i] = static_cast<uint8_t>(max_length);
            too_long = true;
        }
    }

    if (too_long) {
        // Kraft sum in units of 2^-max_length; a complete code sums to `full`.
        const uint64_t full = uint64_t{1} << max_length;
        uint64_t kraft = 0;
        for (size_t i = 0; i < used; ++i) kraft += uint64_t{1} << (max_length - len[i]);
        // Over-full: lengthen the rarest symbol among the longest codes that
        // can still grow.
        while (kraft > full) {
            size_t pick = used;
            for (size_t i = 0; i < used; ++i)
                if (len[i] < max_length && (pick == used || len[i] > len[pick])) pick = i;
            kraft -= uint64_t{1} << (max_length - len[pick] - 1);
            ++len[pick];
        }
        // Under-full: shorten the most frequent symbol whose gain still fits.
        // A longest code always fits, since the gap is a multiple of its share.
        while (kraft < full) {
            for (size_t i = used; i-- > 0;) {
                uint64_t gain = uint64_t{1} << (max_length - len[i]);
                if (len[i] > 1 && gain <= full - kraft) {
                    kraft += gain;
                    --len[i];
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < used; ++i) lengths[order[i]] = len[i];
    return used;
}

void make_canonical_codes(const uint8_t* lengths, size_t n, uint16_t* codes)
{
    unsigned count[kMaxCodeLength + 1] = {};
    for (size_t i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    uint32_t start[kMaxCodeLength + 2] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        start[len] = code;
        code = (code + count[len]) << 1;
    }
    for (size_t i = 0; i < n; ++i)
        if (lengths[i]) codes[i] = static_cast<uint16_t>(start[lengths[i]]++);
}

} // namespace lha
