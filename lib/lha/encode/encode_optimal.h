// The optimal parser for -mx. For a span of input it collects every useful
// match at every position, then finds the cheapest sequence of literals and
// matches under a bit-cost model taken from Huffman code lengths, and
// iterates: the code lengths of the chosen sequence price the next round.
// The span's first parse then decides where its blocks end, by the exact
// coded size of each candidate block (its trees included), and every block
// is parsed again under prices of its own. Matches come from a binary-tree
// finder that sees the nearest match of every length.
#pragma once

#include <cstdint>
#include <vector>

#include "lha/encode/encode_parse.h"
#include "lha/encode/encode_tree.h"

namespace lha {

struct OptimalParams {
    // Matches come from a binary-tree finder; max_chain bounds the tree
    // nodes one search visits.
    SearchLimits search{512, 256};
    size_t chunk = kMaxBlockSymbols;   // most input bytes (so symbols) in one block
    size_t span = 131072;              // input bytes parsed and split together
    size_t first_chunk = 8192;         // input bytes per price set in the first parse
    unsigned rounds = 3;               // pricing rounds per piece of the first parse
    unsigned block_rounds = 4;         // pricing rounds per chosen block
    size_t split_step = 512;           // symbols between candidate block ends,
    size_t split_candidates = 128;     //   fewer when a span has more of them
    unsigned split_passes = 2;         // rounds of choosing blocks and parsing them
    size_t max_matches = 24;           // kept per position
    unsigned unused_extra = 2;         // bits above the longest code for unused symbols
    unsigned entropy_rounds = 2;       // first rounds priced by -log2 of the symbol shares
};

class OptimalParser final : public Parser {
public:
    OptimalParser(unsigned dict_bits, const OptimalParams& params);

    void run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final) override;
    size_t position() const override { return pos_; }
    void rebase(size_t shift) override
    {
        pos_ -= shift;
        last_stop_ = last_stop_ > shift ? last_stop_ - shift : 0;
        tree_.rebase(shift);
    }
    size_t keep_from() const override { return pos_; }

private:
    // One literal (length 1) or match of a parse.
    struct Step {
        uint16_t length;
        uint16_t distance;
    };

    void parse_span(MatchFinder& finder, BlockCoder& coder, size_t end, bool stream_end);
    // Matches at [begin, end), appended (offsets from pos_).
    void collect(MatchFinder& finder, size_t begin, size_t end);
    void price(const uint32_t* c_freq, const uint32_t* p_freq, bool entropy = false);
    // Shortest path over span offsets [a, b) under the current prices.
    void cheapest_path(size_t a, size_t b);
    // The path found by cheapest_path, front to back, appended to out.
    void take_path(size_t a, size_t b, std::vector<Step>& out);
    void count(const Step* steps, size_t n, size_t a, uint32_t* c_freq, uint32_t* p_freq) const;
    // Parses [a, b) for `rounds` rounds from the current prices; out gets
    // the parse of the smallest exact block size seen (if smaller than
    // best_bits, which is updated). Returns true if out was replaced.
    bool iterate(size_t a, size_t b, unsigned rounds, std::vector<Step>& out, uint64_t& best_bits);
    // Block ends (symbol indices into steps_) chosen by exact block size.
    void choose_blocks(std::vector<size_t>& ends);

    unsigned np_;
    OptimalParams params_;
    size_t pos_ = 0;
    size_t last_stop_ = 0;
    TreeFinder tree_;
    const uint8_t* data_ = nullptr;   // span start in the finder's buffer

    // Per span offset: matches[first[i] .. first[i + 1]).
    std::vector<Step> matches_;
    std::vector<uint32_t> first_;
    // Cheapest way found to reach each offset: its cost in 1/16 bits and
    // the last step (length 1 = literal).
    std::vector<uint32_t> cost_;
    std::vector<Step> last_step_;
    // The span's first parse and the offset where each of its steps starts.
    std::vector<Step> steps_;
    // The last block of the span before, parsed again with this one: its
    // bytes (the span's first), its matches (kept in matches_) and parse.
    size_t carried_ = 0;
    std::vector<Step> carry_steps_;
    std::vector<uint32_t> step_at_;
    std::vector<Step> trial_;
    std::vector<Step> block_;
    // Prices in 1/16 bits.
    uint32_t c_price_[kNC];
    uint32_t p_price_[kMaxNP];
    bool priced_ = false;
};

} // namespace lha
