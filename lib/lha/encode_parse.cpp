// Lazy parsing. State between calls: the byte before pos_ may be pending,
// together with the best match found there; it is emitted as a literal when
// the match at pos_ turns out longer, else its match is emitted.
#include "lha/encode_parse.h"

#include <algorithm>

namespace lha {

void LazyParser::run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final)
{
    const uint8_t* data = finder.data();
    const size_t end = finder.end();
    if (final) stop = end;
    SearchLimits shallow = params_.search;
    shallow.max_chain = std::max(1u, shallow.max_chain / 4);

    while (pos_ < stop) {
        const size_t avail = end - pos_;
        Match cur;
        const unsigned prev_len = pending_ ? pending_match_.length : 0;
        if (avail >= kMinMatch) {
            if (prev_len >= params_.lazy_length) {
                finder.insert(pos_);
            } else {
                const SearchLimits& limits = prev_len >= params_.good_length ? shallow : params_.search;
                cur = finder.find(pos_, static_cast<unsigned>(avail), prev_len, limits);
                if (cur.length == kMinMatch && cur.distance > params_.too_far) cur = Match{};
            }
        }

        if (prev_len >= kMinMatch && cur.length <= prev_len) {
            // Take the pending match; it starts at pos_ - 1 and pos_ is
            // already in the chains.
            coder.match(prev_len, pending_match_.distance);
            const size_t match_end = pos_ - 1 + prev_len;
            for (size_t p = pos_ + 1; p < match_end; ++p)
                if (p + kMinMatch <= end) finder.insert(p);
            pos_ = match_end;
            pending_ = false;
            pending_match_ = Match{};
        } else {
            if (pending_) coder.literal(data[pos_ - 1]);
            pending_ = true;
            pending_match_ = cur;
            ++pos_;
        }
    }
    if (final && pending_) {
        coder.literal(data[pos_ - 1]);
        pending_ = false;
    }
}

} // namespace lha
