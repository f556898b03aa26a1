// Member encoder for -lh5-, -lh6- and -lh7-: a streaming LZ77 + static
// Huffman compressor. Memory use is fixed by the method (buffer, chains and
// one block of symbols), whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/decode/decoder.h"

namespace lha {

// Where an encoder puts compressed bytes.
using common::ByteSink;

struct EncodeOptions {
    // Slower, smaller output: optimal parsing under an iterated cost model
    // instead of lazy matching.
    bool max_compression = false;
    // Zero keeps the mode's default; set by benchmarks that tune them. With
    // max_compression, block_symbols is the input bytes per block.
    unsigned max_chain = 0;
    unsigned block_symbols = 0;
    // The input's size when known, else 0. A small input gets small match
    // tables (cheaper to set up); any size still encodes correctly.
    uint64_t size_hint = 0;
};

class Encoder {
public:
    // nullptr for a method whose row in the method table (method.h) has no
    // encoder: all but lh5, lh6 and lh7. The dictionary is the row's window.
    static std::unique_ptr<Encoder> create(Method method, ByteSink& out,
                                           const EncodeOptions& options = {});
    virtual ~Encoder() = default;
    // Feeds input; false once the sink has failed.
    virtual bool write(const uint8_t* data, size_t n) = 0;
    // Or without a copy: where the next input may be read to and how much
    // fits there (at least one byte), then commit() of what was put there.
    virtual uint8_t* input_space(size_t& room) = 0;
    virtual bool commit(size_t n) = 0;
    // Ends the stream (flushing the last block and the final partial byte).
    // Call once; false if the sink failed.
    virtual bool finish() = 0;
    // Compressed bytes handed to the sink so far.
    virtual uint64_t bytes_out() const = 0;
};

} // namespace lha
