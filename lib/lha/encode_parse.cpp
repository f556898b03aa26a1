// Lazy parsing with two steps of look-ahead. At pos_ the best match is
// found; the matches one and two bytes further are then looked at, and the
// start moves on while one of them is worth clearly more. The literals
// before the chosen start and the match are emitted, and the bytes the
// match covers are added to the chains without a search.
#include "lha/encode_parse.h"

#include <algorithm>
#include <bit>

namespace lha {

int LazyParser::worth(const Match& m) const
{
    // In sixteenths of a bit: byte_worth per byte matched, less about one
    // bit per bit of the distance's width (its position code and extra
    // bits).
    return static_cast<int>(params_.byte_worth * m.length) - 16 * static_cast<int>(std::bit_width(m.distance - 1u));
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
        Match all[16];
        const size_t n = finder.find_all(p, static_cast<unsigned>(std::min<size_t>(end - p, kMaxMatch)), limits, all, 16);
        // Nearest and shortest first: a longer match further back wins only
        // if its extra bytes pay for its wider distance.
        int best_worth = params_.min_worth;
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
            coder.literal(data[pos_++]);
            continue;
        }
        if (best.length < params_.lazy_length) {
            const bool shallow = best.length >= params_.good_length;
            const int step1_bonus = static_cast<int>(params_.byte_worth);
            const int step2_bonus = static_cast<int>(params_.byte_worth * 7 / 4);
            const int w = worth(best);
            // A better match one byte on: this byte becomes a literal and
            // that match is weighed against the one after it in turn.
            const Match next = best_at(finder, pos_ + 1, shallow);
            if (next.length && worth(next) > w + step1_bonus) {
                coder.literal(data[pos_++]);
                continue;
            }
            const Match after = best.length < params_.second_step_below ? best_at(finder, pos_ + 2, shallow) : Match{};
            if (after.length && worth(after) > w + step2_bonus) {
                coder.literal(data[pos_++]);
                coder.literal(data[pos_++]);
                continue;
            }
        }
        coder.match(best.length, best.distance);
        pos_ += best.length;
    }
}

} // namespace lha
