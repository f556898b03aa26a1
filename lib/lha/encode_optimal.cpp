// Optimal parsing by shortest path. Positions of a chunk are nodes; a
// literal is an edge of one byte, a match of length L an edge of L bytes;
// edge weights are bit prices. Matches found at a position come nearest
// first with rising lengths, so every length up to a match's own is priced
// with the nearest distance that reaches it.
#include "lha/encode_optimal.h"

#include <algorithm>
#include <limits>

#include "lha/encode_huffman.h"

namespace lha {

namespace {

constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kScale = 16;   // prices in 1/16 bits

} // namespace

OptimalParser::OptimalParser(unsigned dict_bits, const OptimalParams& params)
    : np_(dict_bits + 1), params_(params)
{
    first_.resize(params_.chunk + 1);
    cost_.resize(params_.chunk + 1);
    step_len_.resize(params_.chunk + 1);
    step_dist_.resize(params_.chunk + 1);
    matches_.reserve(params_.chunk * 2);
}

void OptimalParser::run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final)
{
    for (;;) {
        const size_t end = final ? finder.end() : stop;
        if (pos_ >= end) break;
        size_t chunk_end = pos_ + params_.chunk;
        if (chunk_end > end) {
            if (!final) break;   // wait for a whole chunk
            chunk_end = end;
        }
        parse_chunk(finder, coder, chunk_end);
    }
}

void OptimalParser::collect(MatchFinder& finder, size_t begin, size_t end)
{
    matches_.clear();
    const size_t data_end = finder.end();
    size_t skip_until = begin;
    Match found[64];
    const size_t max_out = std::min<size_t>(params_.max_matches, 64);
    for (size_t pos = begin; pos < end; ++pos) {
        first_[pos - begin] = static_cast<uint32_t>(matches_.size());
        if (pos + kMinMatch > data_end) continue;
        if (pos < skip_until) {
            finder.insert(pos);
            continue;
        }
        // Matches may not run past the chunk: its block ends there.
        unsigned avail = static_cast<unsigned>(std::min<size_t>(end - pos, kMaxMatch));
        size_t n = avail >= kMinMatch ? finder.find_all(pos, avail, params_.search, found, max_out) : 0;
        if (n == 0 && avail < kMinMatch) finder.insert(pos);
        matches_.insert(matches_.end(), found, found + n);
        // A match this long is taken as it is; the bytes it covers are not
        // searched.
        if (n && found[n - 1].length >= params_.search.nice_length) skip_until = pos + found[n - 1].length;
    }
    first_[end - begin] = static_cast<uint32_t>(matches_.size());
}

void OptimalParser::price(const uint32_t* c_freq, const uint32_t* p_freq)
{
    uint8_t c_len[510];
    uint8_t p_len[17];
    build_code_lengths(c_freq, 510, kMaxCodeLength, c_len);
    build_code_lengths(p_freq, np_, kMaxCodeLength, p_len);
    // Symbols unused so far are priced a little above the longest code.
    unsigned c_max = *std::max_element(c_len, c_len + 510);
    unsigned p_max = *std::max_element(p_len, p_len + np_);
    for (unsigned i = 0; i < 510; ++i) c_price_[i] = (c_len[i] ? c_len[i] : std::max(c_max + 2, 8u)) * kScale;
    for (unsigned i = 0; i < np_; ++i) {
        unsigned extra = i >= 2 ? i - 1 : 0;
        p_price_[i] = ((p_len[i] ? p_len[i] : std::max(p_max + 2, 4u)) + extra) * kScale;
    }
    priced_ = true;
}

void OptimalParser::cheapest_path(size_t n)
{
    std::fill(cost_.begin(), cost_.begin() + static_cast<long>(n) + 1, kInfinite);
    cost_[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t here = cost_[i];
        const uint32_t lit = here + c_price_[data_[i]];
        if (lit < cost_[i + 1]) {
            cost_[i + 1] = lit;
            step_len_[i + 1] = 1;
        }
        unsigned shorter = kMinMatch - 1;
        const size_t room = n - i;
        for (uint32_t k = first_[i]; k < first_[i + 1]; ++k) {
            const Match& m = matches_[k];
            const uint32_t d_price = here + p_price_[BlockCoder::position_symbol(m.distance - 1)];
            const unsigned top = static_cast<unsigned>(std::min<size_t>(m.length, room));
            for (unsigned len = shorter + 1; len <= top; ++len) {
                uint32_t c = d_price + c_price_[len + 253];
                if (c < cost_[i + len]) {
                    cost_[i + len] = c;
                    step_len_[i + len] = static_cast<uint16_t>(len);
                    step_dist_[i + len] = static_cast<uint16_t>(m.distance);
                }
            }
            shorter = std::max(shorter, top);
        }
    }
}

void OptimalParser::count_path(size_t n, uint32_t* c_freq, uint32_t* p_freq) const
{
    std::fill_n(c_freq, 510, 0u);
    std::fill_n(p_freq, 17, 0u);
    for (size_t i = n; i > 0;) {
        unsigned len = step_len_[i];
        if (len == 1) {
            ++c_freq[data_[i - 1]];
        } else {
            ++c_freq[len + 253];
            ++p_freq[BlockCoder::position_symbol(step_dist_[i] - 1u)];
        }
        i -= len;
    }
}

void OptimalParser::parse_chunk(MatchFinder& finder, BlockCoder& coder, size_t end)
{
    const size_t n = end - pos_;
    data_ = finder.data() + pos_;
    collect(finder, pos_, end);

    uint32_t c_freq[510];
    uint32_t p_freq[17];
    if (!priced_) {
        // First prices: from the greedy parse (longest match, else literal).
        std::fill_n(c_freq, 510, 0u);
        std::fill_n(p_freq, 17, 0u);
        for (size_t i = 0; i < n;) {
            uint32_t last = first_[i + 1];
            unsigned len = 1;
            if (last > first_[i]) {
                const Match& m = matches_[last - 1];
                len = static_cast<unsigned>(std::min<size_t>(m.length, n - i));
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
    for (unsigned round = 0; round < params_.rounds; ++round) {
        cheapest_path(n);
        count_path(n, c_freq, p_freq);
        price(c_freq, p_freq);
    }

    // The path, front to back: collect the steps backwards first.
    size_t steps = 0;
    for (size_t i = n; i > 0; i -= step_len_[i]) ++steps;
    std::vector<uint32_t>& order = first_;   // reused: matches are no longer needed
    size_t k = steps;
    for (size_t i = n; i > 0; i -= step_len_[i]) order[--k] = static_cast<uint32_t>(i);
    size_t at = 0;
    for (size_t s = 0; s < steps; ++s) {
        size_t to = order[s];
        unsigned len = step_len_[to];
        if (len == 1) coder.literal(data_[at]);
        else coder.match(len, step_dist_[to]);
        at = to;
    }
    coder.end_block();
    pos_ = end;
}

} // namespace lha
