// Block coder for -lh5-, -lh6- and -lh7-: buffers literals and matches, then
// writes them as static-Huffman blocks (code count, pre-tree T, C-tree,
// P-tree, symbols) to a bit writer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/encode/encode_bits.h"
#include "lha/format.h"

namespace lha {

constexpr size_t kMaxBlockSymbols = 65535;   // the count field has 16 bits

// How a block with given symbol frequencies is coded: the lengths of its
// three trees and the pre-tree symbols that carry the C lengths. The block
// coder writes blocks from it, and parsers use it to weigh block boundaries
// by their exact size.
struct BlockPlan {
    uint8_t c_len[kNC];
    size_t c_used = 0;
    unsigned cn = 0;               // C lengths written (trailing zeros trimmed)
    uint8_t t_sym[kNC + 1];        // the C lengths as pre-tree symbols
    uint16_t t_extra[kNC + 1];     //   and the run lengths they carry
    unsigned t_count = 0;
    uint32_t t_freq[kNT];
    uint8_t t_len[kNT];
    size_t t_used = 0;
    unsigned tn = 0;
    uint8_t p_len[kMaxNP];
    size_t p_used = 0;
    unsigned pn = 0;

    // np: position symbols of the method (14, 16 or 17).
    BlockPlan(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np);
    // Bits of the block header: symbol count and the three trees, unpadded.
    uint64_t header_bits(unsigned np) const;
    // Bits of the symbols (codes and position extra bits).
    uint64_t symbol_bits(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np) const;
};

// Exact size in bits of one block with these frequencies (header and
// symbols), as BlockCoder writes it when no padding is needed.
uint64_t block_bits(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np);

class BlockCoder {
public:
    // dict_bits 13, 15 or 16: NP = dict_bits + 1 position symbols, written
    // with 4 bits (-lh5-) or 5 bits for their count. A block holds at most
    // block_symbols symbols (at most kMaxBlockSymbols).
    BlockCoder(unsigned dict_bits, size_t block_symbols);

    void literal(uint8_t byte)
    {
        if (count_ == cut_) write_block();
        sym_[count_++] = byte;
    }

    // length kMinMatch..kMaxMatch, distance 1..2^dict_bits - 1.
    void match(unsigned length, unsigned distance)
    {
        if (count_ == cut_) write_block();
        sym_[count_] = static_cast<uint16_t>(length + 253);
        dist_[count_++] = static_cast<uint16_t>(distance - 1);
    }

    // Writes what is buffered as a block (nothing when empty). The full
    // block stays buffered until the next symbol arrives, so that finish()
    // always has the last block in hand.
    void write_block();
    // The symbols buffered so far form a block of their own; it is written
    // when the next symbol arrives (or by finish()).
    void end_block()
    {
        if (count_) cut_ = count_;
    }
    // Writes the last block and ends the stream on a byte boundary.
    void finish();
    size_t buffered() const { return count_; }

    BitWriter& bits() { return bits_; }

    // P symbol of d = distance - 1: 0 for 0, else the bit width of d; the
    // symbol p >= 2 is followed by the low p - 1 bits of d.
    static unsigned position_symbol(unsigned d) { return static_cast<unsigned>(std::bit_width(d)); }

private:
    // Ways to write the same block with a few more bits: a zero length
    // past the trimmed end of a tree (decoders take n up to the table size).
    enum Padding : unsigned { kPadNone = 0, kPadT = 1, kPadP = 2, kPadC = 4 };
    // Writes symbols [begin, end) as one block; returns false (writing
    // nothing) when the padding asked for does not apply to it.
    bool write_range(size_t begin, size_t end, unsigned padding);
    void write_pt_lengths(const uint8_t* len, unsigned n, unsigned count_bits, int zero_run_after);

    // Where the codes of the last symbol written start (in bits), and how
    // many bits after each start a decoder may look at: the longest code of
    // its table, and at least one.
    struct LastSymbol {
        uint64_t c_start = 0;
        unsigned c_peek = 1;
        bool match = false;
        uint64_t p_start = 0;
        unsigned p_peek = 1;
        bool single_t = false;   // the block's C lengths all equal: T has one symbol
    } last_;
    bool end_suits_decoders() const;

    unsigned np_;
    unsigned pbit_;
    size_t limit_;
    size_t cut_;          // block size now: limit_, or less after end_block()
    size_t count_ = 0;
    std::unique_ptr<uint16_t[]> sym_;
    std::unique_ptr<uint16_t[]> dist_;
    BitWriter bits_;
};

} // namespace lha
