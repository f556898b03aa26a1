// Lazy parsing with two steps of look-ahead. At pos_ the best match is
// found; the matches one and two bytes further are then looked at, and the
// start moves on while one of them is worth clearly more. The literals
// before the chosen start and the match are emitted, and the bytes the
// match covers are added to the chains without a search.
//
// Prices come from the block's counts, so they follow the data: in a text
// a literal costs 4-5 bits and a far 3-byte match rarely pays; in a 24-bit
// image or a Japanese text literals cost 7-10 bits and far 3-byte matches
// (a pixel, a character) are most of the gain. Fixed per-byte weights
// cannot serve both.
#include "lha/encode/encode_parse.h"

#include <algorithm>
#include <bit>

#include "lha/encode/encode_huffman.h"
#include "lha/encode/encode_log2.h"

namespace lha {

BlockSplitter::BlockSplitter(unsigned dict_bits, size_t limit)
    : np_(dict_bits + 1), limit_(std::clamp<size_t>(limit, 1, kMaxBlockSymbols))
{
    std::fill_n(prices_.literal, 256, uint16_t{68});
    std::fill_n(prices_.length, kMaxMatch + 1, uint16_t{0});
    for (unsigned i = 0; i < kMaxNP; ++i) prices_.position[i] = static_cast<uint16_t>(16 * i);
    prices_.average = 68;
    prices_.step1 = 68;
    prices_.step2 = 119;
}

void BlockSplitter::update_prices(const uint32_t* c, const uint32_t* p)
{
    // A code of a symbol with f of the block's n costs about log2(n / f)
    // bits; one the block has not used yet, a bit more than the rarest.
    uint32_t c_total = 0;
    uint32_t p_total = 0;
    for (unsigned i = 0; i < kNC; ++i) c_total += c[i];
    for (unsigned i = 0; i < np_; ++i) p_total += p[i];
    auto prices = [](const uint32_t* count, unsigned n, uint32_t total, uint16_t* out) {
        const uint32_t all = log2_coarse(std::max(total, 1u));
        for (unsigned i = 0; i < n; ++i) {
            const uint32_t bits = count[i] ? all - log2_coarse(count[i]) : all + 256;
            out[i] = static_cast<uint16_t>(std::min<uint32_t>((bits + 8) >> 4, 16 * kMaxCodeLength));
        }
    };
    prices(c, 256, c_total, prices_.literal);
    prices(c + 256, kMaxMatch + 1 - kMinMatch, c_total, prices_.length + kMinMatch);
    prices(p, np_, p_total, prices_.position);
    for (unsigned i = 2; i < np_; ++i) prices_.position[i] = static_cast<uint16_t>(prices_.position[i] + 16 * (i - 1));
    uint64_t literal_sum = 0;
    uint32_t literals = 0;
    for (unsigned i = 0; i < 256; ++i) {
        literals += c[i];
        literal_sum += uint64_t{c[i]} * prices_.literal[i];
    }
    const int average = literals ? static_cast<int>(literal_sum / literals) : 8 * 16;
    prices_.average = average;
    prices_.step1 = average / 2;
    prices_.step2 = average * 9 / 8;
}

void BlockSplitter::block_with_segment(uint32_t* c, uint32_t* p) const
{
    for (unsigned i = 0; i < kNC; ++i) c[i] = block_c_[i] + seg_c_[i];
    for (unsigned i = 0; i < np_; ++i) p[i] = block_p_[i] + seg_p_[i];
}

void BlockSplitter::refresh_prices()
{
    // The half segment may yet start a block of its own; the block it
    // would join is the likelier case.
    uint32_t c[kNC];
    uint32_t p[kMaxNP];
    block_with_segment(c, p);
    update_prices(c, p);
}

void BlockSplitter::flush(BlockCoder& coder)
{
    if (count_ == 0) return;
    const uint64_t seg_bits = block_bits(seg_c_, seg_p_, np_);
    bool split = block_count_ + count_ > limit_;
    if (!split && block_count_ > 0) {
        uint32_t both_c[kNC];
        uint32_t both_p[kMaxNP];
        block_with_segment(both_c, both_p);
        const uint64_t together = block_bits(both_c, both_p, np_);
        split = together > block_bits_ + seg_bits;
        if (!split) block_bits_ = together;
    }
    if (split || block_count_ == 0) block_bits_ = seg_bits;
    if (split) {
        coder.end_block();
        std::fill_n(block_c_, kNC, 0u);
        std::fill_n(block_p_, kMaxNP, 0u);
        block_count_ = 0;
    }
    for (size_t i = 0; i < count_; ++i) {
        if (seg_[i].code < 256) coder.literal(static_cast<uint8_t>(seg_[i].code));
        else coder.match(seg_[i].code - 253u, seg_[i].distance);
    }
    for (unsigned i = 0; i < kNC; ++i) block_c_[i] += seg_c_[i];
    for (unsigned i = 0; i < np_; ++i) block_p_[i] += seg_p_[i];
    std::fill_n(seg_c_, kNC, 0u);
    std::fill_n(seg_p_, kMaxNP, 0u);
    block_count_ += count_;
    count_ = 0;
    update_prices(block_c_, block_p_);
}

void LazyParser::adapt_depth(size_t p)
{
    // Where literals cost about 8 bits (photographs, screenshots, data
    // already packed) a match found deep in a chain is worth most, and where
    // matches are also long the searches are few: the walk may then go
    // deeper, up to the work per input byte that text costs at the set
    // depth. Elsewhere (text, program files) the set depth stands.
    const uint64_t at = shifted_ + p;
    const uint64_t bytes = at - depth_from_;
    const unsigned base = params_.search.max_chain;
    uint64_t depth = base;
    if (splitter_.prices().average >= kDeepLiteral)
        depth = std::clamp<uint64_t>(uint64_t{base} * bytes / (uint64_t{kDepthPeriod} * kDeepBytes), base,
                                     std::max(base, kDeepChain));
    // Where the second half of the set walk still turns short matches into
    // long ones in at least one search of kLateShare (Japanese text in
    // UTF-8: a character is three bytes, and the 4-byte chains of the
    // common ones are long), the matches that pay lie deeper: the walk goes
    // kDeepChain entries. In program text and English it is several times
    // rarer.
    if (uint64_t{late_} * kLateShare >= kDepthPeriod) depth = std::max(base, kDeepChain);
    late_ = 0;
    depth_ = static_cast<unsigned>(depth);
    searches_ = 0;
    depth_from_ = at;
}

Match LazyParser::best_at(MatchFinder& finder, size_t p, bool shallow)
{
    if (p < searched_) return found_[p & 3];
    // Positions are searched in order; any skipped ones only join the chains.
    // (The count in a local: the member would be stored and loaded again
    // around every insert.)
    const size_t end = finder.end();
    const size_t skipped_end = std::min(p, end >= kMinMatch ? end - kMinMatch + 1 : 0);
    for (size_t s = searched_; s < skipped_end; ++s) finder.insert(s);
    Match best;
    int best_worth = params_.min_worth;
    searched_ = p + 1;
    if (p + kMinMatch <= end) {
        // Set field by field: a copy of the whole would be a 16-byte value,
        // for which a 32-bit target realigns the stack frame.
        SearchLimits& limits = limits_;
        if (shallow) {
            limits.max_chain = std::max(1u, depth_ / 4);
            limits.probe_from = 0;
            limits.probe_to = 0;
        } else {
            limits.max_chain = depth_;
            limits.probe_from = params_.search.max_chain / 2;
            limits.probe_to = params_.search.max_chain;
        }
        Match* all = candidates_;
        const size_t n = finder.find_all(p, static_cast<unsigned>(std::min<size_t>(end - p, kMaxMatch)), limits, all,
                                         kCandidates);
        // Nearest and shortest first: a longer match further back wins only
        // if its extra bytes pay for its wider distance. Past kPricedBytes
        // every byte a match covers is an average literal (such a match
        // wins anyway).
        const Prices& price = splitter_.prices();
        const uint16_t* literal = price.literal;
        const uint8_t* data = finder.data() + p;
        // The sums of the first literal prices up to the longest length, in
        // fours: a loop that ends at the exact length would be mispredicted
        // at nearly every search. The buffer's slack makes the bytes past
        // the data readable.
        int sum[kPricedBytes + 1];
        sum[0] = 0;
        const unsigned priced = n ? std::min(all[n - 1].length, kPricedBytes) : 0;
        static_assert(kPricedBytes % 4 == 0);
        for (unsigned i = 0; i < priced; i += 4) {
            sum[i + 1] = sum[i] + literal[data[i]];
            sum[i + 2] = sum[i + 1] + literal[data[i + 1]];
            sum[i + 3] = sum[i + 2] + literal[data[i + 2]];
            sum[i + 4] = sum[i + 3] + literal[data[i + 3]];
        }
        for (size_t k = 0; k < n; ++k) {
            const Match& m = all[k];
            const unsigned exact = std::min(m.length, kPricedBytes);
            const int w = sum[exact] + price.average * static_cast<int>(m.length - exact) - price.length[m.length] -
                          price.position[std::bit_width(m.distance - 1u)];
            if (w > best_worth) {
                best_worth = w;
                best = m;
            }
        }
    }
    if (!shallow) {
        late_ += finder.probe_hit();
        if (++searches_ == kDepthPeriod) adapt_depth(p);
    }
    found_[p & 3] = best;
    worth_[p & 3] = best_worth;
    return best;
}

void LazyParser::run(MatchFinder& finder, BlockCoder& coder, size_t, bool final)
{
    const uint8_t* data = finder.data();
    const size_t end = finder.end();

    while (pos_ < end) {
        // Every search looks a whole match ahead, up to two bytes after
        // pos_: wait for that much input, so that the output does not
        // depend on how the input arrives.
        if (!final && pos_ + 2 + kMaxMatch > end) break;
        const Match best = best_at(finder, pos_, false);
        if (best.length == 0) {
            splitter_.literal(coder, data[pos_++]);
            continue;
        }
        if (best.length < params_.lazy_length) {
            const bool shallow = best.length >= params_.good_length;
            const Prices& price = splitter_.prices();
            const int w = worth_[pos_ & 3];
            // A better match one byte on: this byte becomes a literal and
            // that match is weighed against the one after it in turn.
            const Match next = best_at(finder, pos_ + 1, shallow);
            if (next.length && worth_[(pos_ + 1) & 3] > w + price.step1) {
                splitter_.literal(coder, data[pos_++]);
                continue;
            }
            const Match after = best.length < params_.second_step_below ? best_at(finder, pos_ + 2, shallow) : Match{};
            if (after.length && worth_[(pos_ + 2) & 3] > w + price.step2) {
                splitter_.literal(coder, data[pos_++]);
                splitter_.literal(coder, data[pos_++]);
                continue;
            }
        }
        splitter_.match(coder, best.length, best.distance);
        pos_ += best.length;
    }
    if (final) splitter_.flush(coder);
}

} // namespace lha
