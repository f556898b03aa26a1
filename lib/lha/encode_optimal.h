// The optimal parser: for a chunk of input it collects every useful match
// at every position, then finds the cheapest sequence of literals and
// matches under a bit-cost model taken from Huffman code lengths, and
// iterates: the code lengths of the chosen sequence price the next round.
// Each chunk becomes one block, coded with the lengths it was priced with.
#pragma once

#include <cstdint>
#include <vector>

#include "lha/encode_parse.h"

namespace lha {

struct OptimalParams {
    SearchLimits search{512, 256};
    size_t chunk = 32768;    // input bytes per block (each gives at most one symbol)
    unsigned rounds = 3;     // pricing rounds per chunk
    size_t max_matches = 24; // kept per position
};

class OptimalParser final : public Parser {
public:
    OptimalParser(unsigned dict_bits, const OptimalParams& params);

    void run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final) override;
    size_t position() const override { return pos_; }
    void rebase(size_t shift) override { pos_ -= shift; }
    size_t keep_from() const override { return pos_; }

private:
    void parse_chunk(MatchFinder& finder, BlockCoder& coder, size_t end);
    void collect(MatchFinder& finder, size_t begin, size_t end);
    void price(const uint32_t* c_freq, const uint32_t* p_freq);
    void cheapest_path(size_t n);
    void count_path(size_t n, uint32_t* c_freq, uint32_t* p_freq) const;

    unsigned np_;
    OptimalParams params_;
    size_t pos_ = 0;
    const uint8_t* data_ = nullptr;   // chunk start in the finder's buffer

    // Per chunk position: matches[first[i] .. first[i + 1]).
    std::vector<Match> matches_;
    std::vector<uint32_t> first_;
    // Cheapest way found to reach each position: its cost in 1/16 bits and
    // the last step (length 1 = literal).
    std::vector<uint32_t> cost_;
    std::vector<uint16_t> step_len_;
    std::vector<uint16_t> step_dist_;
    // Prices in 1/16 bits.
    uint32_t c_price_[510];
    uint32_t p_price_[17];
    bool priced_ = false;
};

} // namespace lha
