// The streaming encoder: feeds input through the match finder's buffer,
// runs the parser whenever a full lookahead is buffered, and drains the
// block coder's bytes to the sink after each block.
#include <algorithm>
#include <cstring>

#include "lha/encode/encode_block.h"
#include "lha/encode/encode_match.h"
#include "lha/encode/encode_optimal.h"
#include "lha/encode/encode_parse.h"
#include "lha/encode/encoder.h"
#include "lha/method.h"

namespace lha {

namespace {

// Most symbols per block of the default mode; the parser ends blocks
// earlier where the statistics change. Twice this (the format's limit)
// saves under 0.05% and doubles the block buffer and its output.
constexpr size_t kDefaultBlockSymbols = 32768;

size_t block_symbols_for(const EncodeOptions& options)
{
    // The optimal parser ends a block after each chunk of input, which
    // yields at most one symbol per byte.
    if (options.max_compression)
        return options.block_symbols ? std::min<size_t>(options.block_symbols, kMaxBlockSymbols) : OptimalParams{}.chunk;
    return options.block_symbols ? options.block_symbols : kDefaultBlockSymbols;
}

std::unique_ptr<Parser> make_parser(const MethodInfo& row, const EncodeOptions& options)
{
    const unsigned dict_bits = row.window_bits;
    if (options.max_compression) {
        OptimalParams p;
        if (options.max_chain) p.search.max_chain = options.max_chain;
        if (options.block_symbols) p.chunk = std::min<size_t>(options.block_symbols, kMaxBlockSymbols);
        return std::make_unique<OptimalParser>(dict_bits, p);
    }
    ParseParams p;
    p.search.max_chain = row.encoder.lazy_chain;
    if (options.max_chain) p.search.max_chain = options.max_chain;
    return std::make_unique<LazyParser>(dict_bits, block_symbols_for(options), p);
}

// Compressed bytes are handed to the sink in pieces of at least this size.
constexpr size_t kDrainAt = 64 * 1024;

class StreamEncoder final : public Encoder {
public:
    StreamEncoder(const MethodInfo& row, ByteSink& out, const EncodeOptions& options)
        : out_(out),
          finder_(row.window_bits, options.size_hint),
          parser_(make_parser(row, options)),
          coder_(row.window_bits, block_symbols_for(options))
    {
    }

    bool write(const uint8_t* data, size_t n) override
    {
        while (n > 0 && ok_) {
            size_t room = 0;
            uint8_t* to = input_space(room);
            const size_t take = std::min(n, room);
            std::memcpy(to, data, take);
            commit(take);
            data += take;
            n -= take;
        }
        return ok_;
    }

    uint8_t* input_space(size_t& room) override
    {
        for (;;) {
            size_t shift = 0;
            uint8_t* to = finder_.space(parser_->keep_from(), shift, room);
            if (shift) parser_->rebase(shift);
            if (room > 0) return to;
            // The buffer is full of what the parser still needs: parse on.
            parse();
        }
    }

    bool commit(size_t n) override
    {
        finder_.commit(n);
        parse();
        drain(false);
        return ok_;
    }

    bool finish() override
    {
        if (!ok_) return false;
        parser_->run(finder_, coder_, finder_.end(), true);
        coder_.finish();
        drain(true);
        return ok_;
    }

    uint64_t bytes_out() const override { return written_; }

private:
    // Parses what is buffered, up to a whole match before its end (the
    // matches at the last positions wait for the input after them).
    void parse()
    {
        if (finder_.end() > kMaxMatch) {
            size_t stop = finder_.end() - kMaxMatch;
            if (parser_->position() < stop) parser_->run(finder_, coder_, stop, false);
        }
    }

    void drain(bool all)
    {
        BitWriter& bits = coder_.bits();
        if (!ok_ || bits.size() == 0 || (!all && bits.size() < kDrainAt)) return;
        ok_ = out_.write(bits.data(), bits.size());
        written_ += bits.size();
        bits.clear_bytes();
    }

    ByteSink& out_;
    MatchFinder finder_;
    std::unique_ptr<Parser> parser_;
    BlockCoder coder_;
    uint64_t written_ = 0;
    bool ok_ = true;
};

} // namespace

std::unique_ptr<Encoder> Encoder::create(Method method, ByteSink& out, const EncodeOptions& options)
{
    const MethodInfo* row = method_info(method);
    if (!row || !row->encoder.switch_number) return nullptr;
    return std::make_unique<StreamEncoder>(*row, out, options);
}

} // namespace lha
