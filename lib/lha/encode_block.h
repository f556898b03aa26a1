// Block coder for -lh5-, -lh6- and -lh7-: buffers literals and matches, then
// writes them as one static-Huffman block (code count, pre-tree T, C-tree,
// P-tree, symbols) to a bit writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/encode_bits.h"

namespace lha {

constexpr unsigned kNC = 510;        // literals 0-255, match lengths 3-256
constexpr unsigned kNT = 19;         // pre-tree symbols
constexpr unsigned kMaxNP = 17;      // position symbols of -lh7-
constexpr size_t kMaxBlockSymbols = 65535;   // the count field has 16 bits

class BlockCoder {
public:
    // dict_bits 13, 15 or 16: NP = dict_bits + 1 position symbols, written
    // with 4 bits (-lh5-) or 5 bits for their count. A block is written
    // whenever block_symbols are buffered (at most kMaxBlockSymbols).
    BlockCoder(unsigned dict_bits, size_t block_symbols);

    void literal(uint8_t byte)
    {
        sym_[count_] = byte;
        ++c_freq_[byte];
        if (++count_ == limit_) write_block();
    }

    // length kMinMatch..kMaxMatch, distance 1..2^dict_bits - 1.
    void match(unsigned length, unsigned distance)
    {
        unsigned c = length + 253;
        unsigned d = distance - 1;
        sym_[count_] = static_cast<uint16_t>(c);
        dist_[count_] = static_cast<uint16_t>(d);
        ++c_freq_[c];
        ++p_freq_[position_symbol(d)];
        if (++count_ == limit_) write_block();
    }

    // Writes what is buffered as a block (nothing when empty).
    void write_block();
    size_t buffered() const { return count_; }

    BitWriter& bits() { return bits_; }

    // P symbol of d = distance - 1: 0 for 0, else the bit width of d; the
    // symbol p >= 2 is followed by the low p - 1 bits of d.
    static unsigned position_symbol(unsigned d)
    {
        unsigned p = 0;
        while (d >> p) ++p;
        return p;
    }

private:
    void write_pt_lengths(const uint8_t* len, unsigned n, unsigned count_bits, int zero_run_after);
    void reset_counts();

    unsigned np_;
    unsigned pbit_;
    size_t limit_;
    size_t count_ = 0;
    std::unique_ptr<uint16_t[]> sym_;
    std::unique_ptr<uint16_t[]> dist_;
    uint32_t c_freq_[kNC];
    uint32_t p_freq_[kMaxNP];
    BitWriter bits_;
};

} // namespace lha
