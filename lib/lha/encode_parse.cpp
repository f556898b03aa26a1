// Lazy parsing with two steps of look-ahead. At pos_ the best match is
// found; the matches one and two bytes further are then looked at, and the
// start moves on while one of them is worth clearly more. The literals
// before the chosen start and the match are emitted, and the bytes the
// match covers are added to the chains without a search.
#include "lha/encode_parse.h"

#include <algorithm>
#include <bit>

#include "lha/encode_log2.h"

namespace lha {

namespace {

// Order-0 cost in bits of symbols with these counts: the sum of
// f * log2(n / f).
double entropy_bits(const uint32_t* count, size_t n)
{
    uint64_t total = 0;
    uint64_t sum_f_log_f = 0;   // in 1/65536 bits
    for (size_t i = 0; i < n; ++i) {
        if (!count[i]) continue;
        total += count[i];
        sum_f_log_f += uint64_t{count[i]} * log2_fixed(count[i]);
    }
    if (!total) return 0;
    const uint64_t all = total * log2_fixed(static_cast<uint32_t>(total));
    return static_cast<double>(all - sum_f_log_f) / (1 << kLog2Shift);
}

} // namespace

BlockSplitter::BlockSplitter(unsigned dict_bits, size_t limit)
    : np_(dict_bits + 1), limit_(std::clamp<size_t>(limit, 1, kMaxBlockSymbols))
{
}

void BlockSplitter::flush(BlockCoder& coder)
{
    if (count_ == 0) return;
    uint32_t seg_c[kNC] = {};
    uint32_t seg_p[kMaxNP] = {};
    for (size_t i = 0; i < count_; ++i) {
        ++seg_c[seg_[i].code];
        if (seg_[i].code >= 256) ++seg_p[std::bit_width(seg_[i].distance - 1u)];
    }
    uint32_t literals = 0;
    uint64_t literal_f_log_f = 0;   // in 1/65536 bits
    for (unsigned i = 0; i < 256; ++i) {
        if (!seg_c[i]) continue;
        literals += seg_c[i];
        literal_f_log_f += uint64_t{seg_c[i]} * log2_fixed(seg_c[i]);
    }
    if (literals) {
        // A literal costs log2(symbols / its count) bits in this segment.
        const uint64_t all = uint64_t{literals} * log2_fixed(static_cast<uint32_t>(count_));
        literal_cost_ = static_cast<unsigned>((all - literal_f_log_f) / literals >> (kLog2Shift - 4));
    }
    bool split = block_count_ + count_ > limit_;
    if (!split && block_count_ > 0) {
        uint32_t both_c[kNC];
        uint32_t both_p[kMaxNP];
        for (unsigned i = 0; i < kNC; ++i) both_c[i] = block_c_[i] + seg_c[i];
        for (unsigned i = 0; i < np_; ++i) both_p[i] = block_p_[i] + seg_p[i];
        const double together = entropy_bits(both_c, kNC) + entropy_bits(both_p, np_);
        const double apart = entropy_bits(block_c_, kNC) + entropy_bits(block_p_, np_) +
                             entropy_bits(seg_c, kNC) + entropy_bits(seg_p, np_);
        split = together - apart > kSplitBits;
    }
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
    for (unsigned i = 0; i < kNC; ++i) block_c_[i] += seg_c[i];
    for (unsigned i = 0; i < np_; ++i) block_p_[i] += seg_p[i];
    block_count_ += count_;
    count_ = 0;
}

int LazyParser::worth(const Match& m) const
{
    // In sixteenths of a bit: byte_worth_ per byte matched, less about one
    // bit per bit of the distance's width (its position code and extra
    // bits).
    return static_cast<int>(byte_worth_ * m.length) - 16 * static_cast<int>(std::bit_width(m.distance - 1u));
}

Match LazyParser::best_at(MatchFinder& finder, size_t p, bool shallow)
{
    if (p < searched_) return found_[p & 3];
    // Positions are searched in order; any skipped ones only join the chains.
    const size_t end = finder.end();
    for (; searched_ < p; ++searched_)
        if (searched_ + kMinMatch <= end) finder.insert(searched_);
    Match best;
    searched_ = p + 1;
    if (p + kMinMatch <= end) {
        SearchLimits limits = params_.search;
        if (shallow) limits.max_chain = std::max(1u, limits.max_chain / 4);
        Match* all = candidates_;
        const size_t n = finder.find_all(p, static_cast<unsigned>(std::min<size_t>(end - p, kMaxMatch)), limits, all,
                                         kCandidates);
        // Nearest and shortest first: a longer match further back wins only
        // if its extra bytes pay for its wider distance.
        const unsigned cost = splitter_.literal_cost();
        int best_worth = params_.min_worth;
        byte_worth_ = params_.byte_worth;
        if (params_.costly_literals && cost >= params_.costly_literals && cost < params_.random_literals) {
            best_worth = params_.costly_min_worth;
            byte_worth_ = params_.costly_byte_worth;
        }
        for (size_t k = 0; k < n; ++k) {
            const int w = worth(all[k]);
            if (w > best_worth) {
                best_worth = w;
                best = all[k];
            }
        }
    }
    found_[p & 3] = best;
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
            const int step1_bonus = static_cast<int>(byte_worth_);
            const int step2_bonus = static_cast<int>(byte_worth_ * 7 / 4);
            const int w = worth(best);
            // A better match one byte on: this byte becomes a literal and
            // that match is weighed against the one after it in turn.
            const Match next = best_at(finder, pos_ + 1, shallow);
            if (next.length && worth(next) > w + step1_bonus) {
                splitter_.literal(coder, data[pos_++]);
                continue;
            }
            const Match after = best.length < params_.second_step_below ? best_at(finder, pos_ + 2, shallow) : Match{};
            if (after.length && worth(after) > w + step2_bonus) {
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
