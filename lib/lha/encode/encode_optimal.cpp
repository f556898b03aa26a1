// Optimal parsing by shortest path. Offsets of a span are nodes; a literal
// is an edge of one byte, a match of length L an edge of L bytes; edge
// weights are bit prices. Matches found at an offset come nearest first with
// rising lengths, so every length up to a match's own is priced with the
// nearest distance that reaches it.
//
// Blocks: the span is first parsed in pieces of first_chunk bytes, prices
// carried from piece to piece. Candidate block ends lie every split_step
// symbols of that parse; a dynamic program over them picks the ends that
// minimise the sum of exact block sizes (trees and symbols, as the block
// coder writes them). Each chosen block is then parsed again, priced from
// its own symbols, and the smallest of its parses is kept; with two passes
// the kept parses choose the blocks once more. The span's last block is not
// written but carried into the next span, whose choice may join input to it.
#include "lha/encode/encode_optimal.h"

#include <algorithm>
#include <array>
#include <limits>

#include "lha/encode/encode_huffman.h"
#include "lha/encode/encode_log2.h"

namespace lha {

namespace {

constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kScale = 16;   // prices in 1/16 bits

} // namespace

OptimalParser::OptimalParser(unsigned dict_bits, const OptimalParams& params)
    : np_(dict_bits + 1), params_(params), tree_(dict_bits, params.search.max_chain)
{
    params_.chunk = std::clamp<size_t>(params_.chunk, 1, kMaxBlockSymbols);
    params_.span = std::max<size_t>(params_.span, 1);
    params_.first_chunk = std::clamp<size_t>(params_.first_chunk, 1, params_.span);
    params_.split_step = std::max<size_t>(params_.split_step, 1);
    params_.split_passes = std::max(params_.split_passes, 1u);
    params_.split_candidates = std::max<size_t>(params_.split_candidates, 1);
    first_.resize(params_.span + 1);
    cost_.resize(params_.span + 1);
    last_step_.resize(params_.span + 1);
    matches_.reserve(params_.span * 2);
}

void OptimalParser::run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final)
{
    for (;;) {
        const size_t end = final ? finder.end() : stop;
        if (pos_ >= end) break;
        size_t span_end = pos_ + params_.span;
        if (span_end > end) {
            // Wait for a whole span, unless the buffer has no room for one:
            // then the stream asks again with the same stop.
            if (!final && stop != last_stop_) break;
            span_end = end;
        }
        parse_span(finder, coder, span_end, final && span_end == finder.end());
    }
    last_stop_ = stop;
}

void OptimalParser::collect(MatchFinder& finder, size_t begin, size_t end)
{
    const uint8_t* buf = finder.data();
    const size_t data_end = finder.end();
    size_t skip_until = begin;
    Match found[64];
    const size_t max_out = std::min<size_t>(params_.max_matches, 64);
    for (size_t pos = begin; pos < end; ++pos) {
        first_[pos - pos_] = static_cast<uint32_t>(matches_.size());
        if (pos + kMinMatch > data_end) continue;
        // Matches may not run past the span: its last block ends there.
        const unsigned avail = static_cast<unsigned>(std::min<size_t>(end - pos, kMaxMatch));
        if (pos < skip_until || avail < kMinMatch) {
            tree_.insert_and_find(buf, data_end, pos, avail, found, 0);
            continue;
        }
        size_t n = tree_.insert_and_find(buf, data_end, pos, avail, found, max_out);
        for (size_t k = 0; k < n; ++k)
            matches_.push_back({static_cast<uint16_t>(found[k].length), static_cast<uint16_t>(found[k].distance)});
        // A match this long is taken as it is; the bytes it covers are not
        // searched.
        if (n && found[n - 1].length >= params_.search.nice_length) skip_until = pos + found[n - 1].length;
    }
    first_[end - pos_] = static_cast<uint32_t>(matches_.size());
}

void OptimalParser::price(const uint32_t* c_freq, const uint32_t* p_freq, bool entropy)
{
    uint8_t c_len[kNC];
    uint8_t p_len[kMaxNP];
    build_code_lengths(c_freq, kNC, kMaxCodeLength, c_len);
    build_code_lengths(p_freq, np_, kMaxCodeLength, p_len);
    // Symbols unused so far are priced a little above the longest code.
    unsigned c_max = *std::max_element(c_len, c_len + kNC);
    unsigned p_max = *std::max_element(p_len, p_len + np_);
    const unsigned unused = params_.unused_extra;
    for (unsigned i = 0; i < kNC; ++i) c_price_[i] = (c_len[i] ? c_len[i] : std::max(c_max + unused, 8u)) * kScale;
    for (unsigned i = 0; i < np_; ++i) {
        unsigned extra = i >= 2 ? i - 1 : 0;
        p_price_[i] = ((p_len[i] ? p_len[i] : std::max(p_max + unused, 4u)) + extra) * kScale;
    }
    if (entropy) {
        // Fractional prices, -log2 of each symbol's share, for used symbols.
        uint32_t c_total = 0, p_total = 0;
        for (unsigned i = 0; i < kNC; ++i) c_total += c_freq[i];
        for (unsigned i = 0; i < np_; ++i) p_total += p_freq[i];
        // log2(total / f) in 1/kScale bits, rounded.
        auto share_price = [](uint32_t total, uint32_t f) {
            const uint64_t bits = log2_fixed(total) - log2_fixed(f);
            return static_cast<uint32_t>((bits * kScale + (1u << (kLog2Shift - 1))) >> kLog2Shift);
        };
        for (unsigned i = 0; i < kNC; ++i)
            if (c_freq[i] && c_len[i]) c_price_[i] = share_price(c_total, c_freq[i]);
        for (unsigned i = 0; i < np_; ++i)
            if (p_freq[i] && p_len[i]) p_price_[i] = share_price(p_total, p_freq[i]) + (i >= 2 ? i - 1 : 0) * kScale;
    }
    priced_ = true;
}

void OptimalParser::cheapest_path(size_t a, size_t b)
{
    std::fill(cost_.begin() + static_cast<long>(a), cost_.begin() + static_cast<long>(b) + 1, kInfinite);
    cost_[a] = 0;
    for (size_t i = a; i < b; ++i) {
        const uint32_t here = cost_[i];
        const uint32_t lit = here + c_price_[data_[i]];
        if (lit < cost_[i + 1]) {
            cost_[i + 1] = lit;
            last_step_[i + 1] = {1, 0};
        }
        unsigned shorter = kMinMatch - 1;
        const size_t room = b - i;
        for (uint32_t k = first_[i]; k < first_[i + 1]; ++k) {
            const Step& m = matches_[k];
            const uint32_t d_price = here + p_price_[BlockCoder::position_symbol(m.distance - 1)];
            const unsigned top = static_cast<unsigned>(std::min<size_t>(m.length, room));
            for (unsigned len = shorter + 1; len <= top; ++len) {
                uint32_t c = d_price + c_price_[len + 253];
                if (c < cost_[i + len]) {
                    cost_[i + len] = c;
                    last_step_[i + len] = {static_cast<uint16_t>(len), static_cast<uint16_t>(m.distance)};
                }
            }
            shorter = std::max(shorter, top);
        }
    }
}

void OptimalParser::take_path(size_t a, size_t b, std::vector<Step>& out)
{
    const size_t from = out.size();
    for (size_t i = b; i > a; i -= last_step_[i].length) out.push_back(last_step_[i]);
    std::reverse(out.begin() + static_cast<long>(from), out.end());
}

void OptimalParser::count(const Step* steps, size_t n, size_t a, uint32_t* c_freq, uint32_t* p_freq) const
{
    std::fill_n(c_freq, kNC, 0u);
    std::fill_n(p_freq, kMaxNP, 0u);
    size_t at = a;
    for (size_t s = 0; s < n; ++s) {
        const Step& st = steps[s];
        if (st.length == 1) {
            ++c_freq[data_[at]];
        } else {
            ++c_freq[st.length + 253u];
            ++p_freq[BlockCoder::position_symbol(st.distance - 1u)];
        }
        at += st.length;
    }
}

bool OptimalParser::iterate(size_t a, size_t b, unsigned rounds, std::vector<Step>& out, uint64_t& best_bits)
{
    uint32_t c_freq[kNC];
    uint32_t p_freq[kMaxNP];
    bool replaced = false;
    for (unsigned round = 0; round < rounds; ++round) {
        cheapest_path(a, b);
        trial_.clear();
        take_path(a, b, trial_);
        count(trial_.data(), trial_.size(), a, c_freq, p_freq);
        const uint64_t bits = block_bits(c_freq, p_freq, np_);
        if (bits < best_bits) {
            best_bits = bits;
            out.swap(trial_);
            replaced = true;
        }
        price(c_freq, p_freq, round + 1 < params_.entropy_rounds);
    }
    return replaced;
}

void OptimalParser::choose_blocks(std::vector<size_t>& ends)
{
    constexpr size_t kFreqs = kNC + kMaxNP;
    using Freqs = std::array<uint32_t, kFreqs>;
    // Candidate ends and the symbol counts before each.
    std::vector<size_t> cand;
    const size_t step = std::max(params_.split_step, (steps_.size() + params_.split_candidates - 1) / params_.split_candidates);
    for (size_t s = 0; s < steps_.size(); s += step) cand.push_back(s);
    cand.push_back(steps_.size());
    const size_t k = cand.size();
    std::vector<Freqs> before(k);
    Freqs run{};
    size_t at = 0;
    size_t next = 0;
    for (size_t s = 0; s <= steps_.size(); ++s) {
        if (next < k && cand[next] == s) before[next++] = run;
        if (s == steps_.size()) break;
        const Step& st = steps_[s];
        if (st.length == 1) {
            ++run[data_[at]];
        } else {
            ++run[st.length + 253u];
            ++run[kNC + BlockCoder::position_symbol(st.distance - 1u)];
        }
        at += st.length;
    }
    step_at_.push_back(static_cast<uint32_t>(at));   // offset after the last step

    // best[j]: smallest size of blocks covering the symbols before cand[j].
    std::vector<uint64_t> best(k, std::numeric_limits<uint64_t>::max());
    std::vector<size_t> from(k, 0);
    best[0] = 0;
    uint32_t c_freq[kNC];
    uint32_t p_freq[kMaxNP];
    for (size_t j = 1; j < k; ++j) {
        for (size_t i = j; i-- > 0;) {
            // A block holds at most `chunk` input bytes, unless neighbouring
            // candidates lie further apart (then the block coder still ends
            // a block at its symbol limit).
            if (i + 1 < j && step_at_[cand[j]] - step_at_[cand[i]] > params_.chunk) break;
            for (size_t c = 0; c < kNC; ++c) c_freq[c] = before[j][c] - before[i][c];
            for (size_t p = 0; p < kMaxNP; ++p) p_freq[p] = before[j][kNC + p] - before[i][kNC + p];
            const uint64_t total = best[i] + block_bits(c_freq, p_freq, np_);
            if (total < best[j]) {
                best[j] = total;
                from[j] = i;
            }
        }
    }
    ends.clear();
    for (size_t j = k - 1; j > 0; j = from[j]) ends.push_back(cand[j]);
    std::reverse(ends.begin(), ends.end());
}

void OptimalParser::parse_span(MatchFinder& finder, BlockCoder& coder, size_t end, bool stream_end)
{
    const size_t n = end - pos_;
    data_ = finder.data() + pos_;
    collect(finder, pos_ + carried_, end);

    uint32_t c_freq[kNC];
    uint32_t p_freq[kMaxNP];
    if (!priced_) {
        // First prices: from the greedy parse (longest match, else literal).
        std::fill_n(c_freq, kNC, 0u);
        std::fill_n(p_freq, kMaxNP, 0u);
        const size_t first_n = std::min(n, params_.first_chunk);
        for (size_t i = 0; i < first_n;) {
            uint32_t last = first_[i + 1];
            unsigned len = 1;
            if (last > first_[i]) {
                const Step& m = matches_[last - 1];
                len = static_cast<unsigned>(std::min<size_t>(m.length, first_n - i));
                if (len >= kMinMatch) {
                    ++c_freq[len + 253];
                    ++p_freq[BlockCoder::position_symbol(m.distance - 1)];
                } else {
                    len = 1;
                }
            }
            if (len == 1) ++c_freq[data_[i]];
            i += len;
        }
        price(c_freq, p_freq);
    }

    // The first parse, piece by piece, after the block carried over.
    steps_.swap(carry_steps_);
    carry_steps_.clear();
    for (size_t a = carried_; a < n; a += params_.first_chunk) {
        const size_t b = std::min(n, a + params_.first_chunk);
        uint64_t best = std::numeric_limits<uint64_t>::max();
        block_.clear();
        iterate(a, b, params_.rounds, block_, best);
        steps_.insert(steps_.end(), block_.begin(), block_.end());
    }
    // Blocks chosen on the parse so far, each parsed again; with more than
    // one pass, the new parses choose the blocks again.
    std::vector<size_t> ends;
    std::vector<Step> next;
    size_t carry_from = n;
    for (unsigned pass = 0; pass < params_.split_passes; ++pass) {
        const bool last = pass + 1 == params_.split_passes;
        step_at_.clear();
        for (size_t s = 0, at = 0; s < steps_.size(); at += steps_[s++].length)
            step_at_.push_back(static_cast<uint32_t>(at));
        choose_blocks(ends);
        // Unless the stream ends here, the last block is parsed again with
        // the next span, which may join more input to it.
        const bool carry = last && !stream_end && ends.size() > 1;
        next.clear();
        size_t s0 = 0;
        for (size_t s1 : ends) {
            const size_t a = step_at_[s0];
            const size_t b = step_at_[s1];
            // The parse so far of this block is the one to beat.
            block_.assign(steps_.begin() + static_cast<long>(s0), steps_.begin() + static_cast<long>(s1));
            count(block_.data(), block_.size(), a, c_freq, p_freq);
            uint64_t best = block_bits(c_freq, p_freq, np_);
            price(c_freq, p_freq, params_.entropy_rounds > 0);
            iterate(a, b, params_.block_rounds, block_, best);
            if (carry && s1 == ends.back()) {
                carry_from = a;
                carry_steps_.swap(block_);
            } else if (last) {
                size_t at = a;
                for (const Step& st : block_) {
                    if (st.length == 1) coder.literal(data_[at]);
                    else coder.match(st.length, st.distance);
                    at += st.length;
                }
                coder.end_block();
            } else {
                next.insert(next.end(), block_.begin(), block_.end());
            }
            s0 = s1;
        }
        steps_.swap(next);
    }
    // The next span starts from the prices the last block's rounds left,
    // and with the matches of the carried block.
    if (carry_from < n) {
        const uint32_t dropped = first_[carry_from];
        matches_.erase(matches_.begin(), matches_.begin() + dropped);
        for (size_t i = carry_from; i <= n; ++i) first_[i - carry_from] = first_[i] - dropped;
        carried_ = n - carry_from;
        pos_ += carry_from;
    } else {
        matches_.clear();
        carried_ = 0;
        pos_ = end;
    }
}

} // namespace lha
