// The parser: walks the input, asks the match finder for matches and
// decides what to emit (literal or match) to the block coder. The default
// parser is greedy with two steps of lazy evaluation: a match is put off
// while a match starting one or two bytes later is worth more. "Worth" is
// the bits a match saves over literals: the prices of the literals it
// covers less the prices of its length and position codes, all taken from
// the counts of the block being built (the codes the block will get).
#pragma once

#include <cstddef>

#include "lha/encode/encode_block.h"
#include "lha/encode/encode_match.h"

namespace lha {

struct ParseParams {
    SearchLimits search;   // its chain depth is set per method by the encoder
    // When the match in hand is at least this long, the bytes after it are
    // not searched for a better start (the match is taken). Only a match
    // of the longest length skips the look: in runs and long repeats (a
    // fax image, a table) a start one byte later often reaches further.
    unsigned lazy_length = 256;
    // A search just after a match at least this long looks at a quarter of
    // the usual entries: a better start there is rare.
    unsigned good_length = 8;
    // Two bytes ahead is looked at only while the match in hand is shorter
    // than this.
    unsigned second_step_below = 16;
    // Matches worth at most this (sixteenths of a bit) are left as
    // literals: prices are estimates, and a match that barely pays by them
    // often costs more than its literals (nearly random data).
    int min_worth = 8;
};

// Bit prices in sixteenths of a bit.
struct Prices {
    uint16_t literal[256];            // each literal
    uint16_t length[kMaxMatch + 1];   // the C code of each match length
    uint16_t position[kMaxNP];        // each position code with its extra bits
    int average;                      // a literal on average
    // What putting a match off by one or two bytes must gain: the literals
    // emitted first cost about this much of what could be saved.
    int step1;
    int step2;
};

// Passes symbols on to the block coder a segment at a time and ends the
// block before a segment that, coded as a block of its own, makes the two
// smaller than the block with the segment added: both sizes exact, trees
// and symbols (block_bits()), so a split is made exactly where the new
// trees pay for themselves.
class BlockSplitter {
public:
    // dict_bits: 13, 15 or 16; limit: most symbols per block.
    BlockSplitter(unsigned dict_bits, size_t limit);

    void literal(BlockCoder& coder, uint8_t byte)
    {
        seg_[count_++] = Symbol{byte, 0};
        ++seg_c_[byte];
        after_symbol(coder);
    }
    void match(BlockCoder& coder, unsigned length, unsigned distance)
    {
        seg_[count_++] = Symbol{static_cast<uint16_t>(length + 253), static_cast<uint16_t>(distance)};
        ++seg_c_[length + 253];
        ++seg_p_[std::bit_width(distance - 1u)];
        after_symbol(coder);
    }
    // Hands the pending segment to the coder.
    void flush(BlockCoder& coder);
    // Prices from the counts of the block so far and of the pending
    // segment's first half once it is there; before the first segment,
    // fixed ones: every literal 4.25 bits, lengths free and positions a bit
    // per bit of their width (the order of the costs in text).
    const Prices& prices() const { return prices_; }

    // Symbols per segment: where a block may end. The prices are made
    // again twice per segment; in images and Japanese text, where the
    // statistics drift within a segment, that gains more than a split.
    static constexpr size_t kSegment = 4096;

private:
    struct Symbol {
        uint16_t code;       // literal byte, or length + 253
        uint16_t distance;   // for lengths
    };

    void after_symbol(BlockCoder& coder)
    {
        if (count_ == kSegment) flush(coder);
        else if (count_ == kSegment / 2) refresh_prices();
    }
    // Counts of the block so far with the pending segment added.
    void block_with_segment(uint32_t* c, uint32_t* p) const;
    void refresh_prices();
    void update_prices(const uint32_t* c, const uint32_t* p);

    unsigned np_;
    size_t limit_;
    Symbol seg_[kSegment];
    size_t count_ = 0;
    // Counts of the pending segment and of the block so far.
    uint32_t seg_c_[kNC] = {};
    uint32_t seg_p_[kMaxNP] = {};
    uint32_t block_c_[kNC] = {};
    uint32_t block_p_[kMaxNP] = {};
    size_t block_count_ = 0;
    uint64_t block_bits_ = 0;   // block_bits() of the block so far
    Prices prices_;
};

// What the stream encoder needs of a parser.
class Parser {
public:
    virtual ~Parser() = default;
    // Parses from the current position up to about `stop` (a buffer index;
    // stop + kMaxMatch <= finder.end() unless `final`). With `final`, parses
    // to finder.end() and emits everything pending.
    virtual void run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final) = 0;
    virtual size_t position() const = 0;
    // The buffer moved down by `shift` bytes.
    virtual void rebase(size_t shift) = 0;
    // Oldest buffer index the parser still needs.
    virtual size_t keep_from() const = 0;
};

class LazyParser final : public Parser {
public:
    LazyParser(unsigned dict_bits, size_t block_symbols, const ParseParams& params)
        : params_(params), splitter_(dict_bits, block_symbols)
    {
    }

    void run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final) override;
    size_t position() const override { return pos_; }
    void rebase(size_t shift) override
    {
        pos_ -= shift;
        searched_ -= shift;
        shifted_ += shift;
    }
    size_t keep_from() const override { return pos_; }

private:
    // The best match at p (by worth, among the lengths the chain offers),
    // searching p the first time it is asked for; p >= pos_, and positions
    // are asked for in rising order.
    Match best_at(MatchFinder& finder, size_t p, bool shallow);

    // Sets the chain depth of the next searches from the last kDepthPeriod
    // ones: the set depth, or where literals cost at least kDeepLiteral
    // (sixteenths of a bit), that depth times the bytes per search over
    // kDeepBytes, at most kDeepChain; kDeepChain where at least one search
    // in kLateShare met the probe over the set depth's second half.
    void adapt_depth(size_t p);

    ParseParams params_;
    static constexpr unsigned kDepthPeriod = 4096;
    static constexpr int kDeepLiteral = 128;
    // Text searches about every three bytes: a walk of the set depth per
    // kDeepBytes of input is the work text costs per byte.
    static constexpr unsigned kDeepBytes = 3;
    static constexpr unsigned kDeepChain = 1024;
    static constexpr unsigned kLateShare = 80;
    unsigned depth_ = params_.search.max_chain;   // chain entries per search now
    unsigned searches_ = 0;                         // full searches since the last adapt_depth()
    unsigned late_ = 0;                             // of them, those that met the probe
    uint64_t depth_from_ = 0;   // input offset of the last adapt_depth()
    uint64_t shifted_ = 0;      // how far the buffer has moved in all
    size_t pos_ = 0;
    size_t searched_ = 0;    // positions below this are in the chains
    // Matches found at pos_ .. searched_ - 1 (at most three positions) and
    // their worth, by position modulo 4.
    Match found_[4];
    int worth_[4] = {};
    // Room for one search's matches.
    static constexpr size_t kCandidates = 16;
    static constexpr unsigned kPricedBytes = 16;
    Match candidates_[kCandidates];
    SearchLimits limits_ = params_.search;   // of the search at hand
    BlockSplitter splitter_;
};

} // namespace lha
