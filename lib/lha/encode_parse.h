// The parser: walks the input, asks the match finder for matches and
// decides what to emit (literal or match) to the block coder. The default
// parser is greedy with one step of lazy evaluation: a match is taken only
// if the match at the next byte is not longer.
#pragma once

#include <cstddef>

#include "lha/encode_block.h"
#include "lha/encode_match.h"

namespace lha {

struct ParseParams {
    SearchLimits search;
    // When the pending match is at least this long, the next byte is not
    // searched (the match is taken).
    unsigned lazy_length = 64;
    // A chain search after a match of at least this length looks at a
    // quarter of the usual entries.
    unsigned good_length = 32;
    // A 3-byte match reaching back further than this costs more than three
    // literals; it is dropped.
    unsigned too_far = 4096;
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
    explicit LazyParser(const ParseParams& params) : params_(params) {}

    void run(MatchFinder& finder, BlockCoder& coder, size_t stop, bool final) override;
    size_t position() const override { return pos_; }
    void rebase(size_t shift) override { pos_ -= shift; }
    size_t keep_from() const override { return pos_ > 0 ? pos_ - 1 : 0; }

private:
    ParseParams params_;
    size_t pos_ = 0;
    bool pending_ = false;   // the byte at pos_ - 1 is not yet emitted
    Match pending_match_;    // its match, if any
};

} // namespace lha
