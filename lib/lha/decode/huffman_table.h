// Lookup table for decoding a canonical Huffman code read MSB-first, with a
// primary table indexed by the next few bits and secondary tables for the
// longer codes.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

#include "lha/decode/decoder.h"

namespace lha {

class HuffmanTable {
public:
    static constexpr unsigned kMaxLength = 16;
    // What decode() returns for a bit pattern that is no code of the table
    // (an empty table, or the unused part of a one-code table).
    static constexpr unsigned kNoSymbol = 0xFFFF;

    // symbols: alphabet size; primary_bits: index width of the first level.
    HuffmanTable(unsigned symbols, unsigned primary_bits);

    // Builds the canonical code for lengths[0..n), n <= symbols; symbols
    // from n on have no code. Codes are assigned shortest first and by
    // symbol within a length. Fails for a length over kMaxLength, an
    // over-full code, or an incomplete one with more than one code. On
    // failure the table decodes nothing.
    bool build(const uint8_t* lengths, unsigned n);

    // A table whose only symbol takes no bits at all.
    void set_single(unsigned symbol);

    // Needs at least kMaxLength bits available in br (a BitReader or a
    // BitState).
    template <class Bits>
    unsigned decode(Bits& br) const
    {
        uint32_t e = entries_[br.peek(primary_bits_)];
        if (e & kLink) [[unlikely]] {
            unsigned sub_bits = e & kLengthMask;
            uint32_t index = br.peek(primary_bits_ + sub_bits) & ((uint32_t(1) << sub_bits) - 1);
            e = entries_[((e & ~kLink) >> kSymbolShift) + index];
        }
        br.consume(e & kLengthMask);
        return e >> kSymbolShift;
    }

    // What a decoding loop keeps in registers: the entries, with the
    // first-level width fixed at compile time. Valid while the table is
    // neither rebuilt nor destroyed.
    template <unsigned kPrimary>
    class Lookup {
    public:
        explicit Lookup(const uint32_t* entries) : entries_(entries) {}

        // As HuffmanTable::decode().
        template <class Bits>
        unsigned decode(Bits& br) const
        {
            return finish(first(br), br);
        }

        // decode() in two steps: the first-level entry for the next
        // kPrimary bits, then, with at least kMaxLength bits available, the
        // second level if needed and the bits consumed.
        template <class Bits>
        uint32_t first(const Bits& br) const
        {
            return entries_[br.peek(kPrimary)];
        }
        template <class Bits>
        unsigned finish(uint32_t e, Bits& br) const
        {
            if (e & kLink) [[unlikely]] {
                unsigned sub_bits = e & kLengthMask;
                uint32_t index = br.peek(kPrimary + sub_bits) & ((uint32_t(1) << sub_bits) - 1);
                e = entries_[((e & ~kLink) >> kSymbolShift) + index];
            }
            br.consume(e & kLengthMask);
            return e >> kSymbolShift;
        }

    private:
        const uint32_t* entries_;
    };

    // kPrimary must be the primary_bits the table was made with.
    template <unsigned kPrimary>
    Lookup<kPrimary> lookup() const
    {
        assert(kPrimary == primary_bits_);
        return Lookup<kPrimary>(entries_.get());
    }

private:
    // Entry: symbol << 5 | code length. A link to a secondary table has the
    // top bit set, the table's offset in place of the symbol, and its index
    // width in place of the length.
    static constexpr uint32_t kLink = uint32_t(1) << 31;
    static constexpr uint32_t kLengthMask = 31;
    static constexpr unsigned kSymbolShift = 5;
    static constexpr uint32_t kInvalid = kNoSymbol << kSymbolShift;

    void clear();

    unsigned symbols_;
    unsigned primary_bits_;
    size_t capacity_;
    std::unique_ptr<uint32_t[]> entries_;
    std::unique_ptr<uint16_t[]> sorted_;   // scratch: symbols in code order
    std::unique_ptr<uint8_t[]> widths_;    // scratch: secondary width where a run starts
};

} // namespace lha
