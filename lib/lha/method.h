// The methods this library knows, one row each: the reader looks up a
// member's method id here and makes its decoder from the row, the writer
// takes its dictionary and search depth from it, and the tests and the
// fuzzer walk the rows instead of keeping lists of their own. A new method
// is one new row (and its decoder), added at the end: the fuzzer's seeds
// choose a decoder by its place among the rows.
#pragma once

#include <cstdint>
#include <memory>

#include "lha/decode/decoder.h"
#include "lha/format.h"

namespace lha {

// Makes the decoder of one member. window_bits is the row's: the LZ decoders
// keep 2^window_bits bytes of history.
using DecoderFactory = std::unique_ptr<Decoder> (*)(ByteSource& in, uint64_t original_size, unsigned window_bits);

std::unique_ptr<Decoder> make_copy_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits);
std::unique_ptr<Decoder> make_lh1_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits);
// -lh4- to -lh7-: window_bits + 1 position codes (NP), their count in as
// many bits as it takes to write NP (PBIT).
std::unique_ptr<Decoder> make_static_huffman_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits);
std::unique_ptr<Decoder> make_lzs_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits);
std::unique_ptr<Decoder> make_lz5_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits);

// How the writer packs a method; switch 0 means it does not.
struct EncoderParams {
    int switch_number = 0;     // the `a` command's -m value choosing it
    unsigned lazy_chain = 0;   // chain entries per search of the default mode
};

struct MethodInfo {
    Method method;
    const char* id;              // "-lh5-"
    unsigned window_bits;        // matches reach up to 2^window_bits back; 0: no matches
    DecoderFactory make_decoder; // nullptr: the member has no data (-lhd-)
    EncoderParams encoder;       // the dictionary is the window
};

// -lh4- is decoded as -lh5- (its own window is 4 KiB, and -lh5-'s position
// codes cover it), so its positions can reach 8 KiB back. The chains of the
// small -lh5- dictionary are short: a deeper search there costs little time.
inline constexpr MethodInfo kMethodTable[] = {
    {Method::lh0, "-lh0-", 0, make_copy_decoder, {}},
    {Method::lh1, "-lh1-", 12, make_lh1_decoder, {}},
    {Method::lh4, "-lh4-", 13, make_static_huffman_decoder, {}},
    {Method::lh5, "-lh5-", 13, make_static_huffman_decoder, {5, 128}},
    {Method::lh6, "-lh6-", 15, make_static_huffman_decoder, {6, 96}},
    {Method::lh7, "-lh7-", 16, make_static_huffman_decoder, {7, 96}},
    {Method::lzs, "-lzs-", 11, make_lzs_decoder, {}},
    {Method::lz5, "-lz5-", 12, make_lz5_decoder, {}},
    {Method::lz4, "-lz4-", 0, make_copy_decoder, {}},
    {Method::lhd, "-lhd-", 0, nullptr, {}},
};

static_assert([] {
    for (const MethodInfo& row : kMethodTable)
        if (row.window_bits + 1 > kMaxNP) return false;
    return true;
}(), "the encoder's position tables hold kMaxNP codes");

// The row of a method; nullptr for Method::unknown.
constexpr const MethodInfo* method_info(Method m)
{
    for (const MethodInfo& row : kMethodTable)
        if (row.method == m) return &row;
    return nullptr;
}

// The row whose encoder the `a` command's -m value chooses; nullptr if none.
constexpr const MethodInfo* method_for_switch(int number)
{
    for (const MethodInfo& row : kMethodTable)
        if (row.encoder.switch_number != 0 && row.encoder.switch_number == number) return &row;
    return nullptr;
}

} // namespace lha
