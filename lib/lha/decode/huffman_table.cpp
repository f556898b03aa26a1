// Canonical Huffman code construction into two-level lookup tables.
#include "lha/decode/huffman_table.h"

#include <algorithm>

namespace lha {

HuffmanTable::HuffmanTable(unsigned symbols, unsigned primary_bits)
    : symbols_(symbols),
      primary_bits_(primary_bits),
      // Every code longer than the primary width has a distinct prefix or
      // shares one; either way no more secondary tables than long codes, and
      // none wider than the remaining bits.
      capacity_((size_t(1) << primary_bits) + size_t(symbols) * (size_t(1) << (kMaxLength - primary_bits))),
      entries_(new uint32_t[capacity_]),
      sorted_(new uint16_t[symbols]),
      widths_(new uint8_t[symbols])
{
    clear();
}

void HuffmanTable::clear()
{
    std::fill_n(entries_.get(), size_t(1) << primary_bits_, kInvalid);
}

void HuffmanTable::set_single(unsigned symbol)
{
    std::fill_n(entries_.get(), size_t(1) << primary_bits_, uint32_t(symbol) << kSymbolShift);
}

bool HuffmanTable::build(const uint8_t* lengths, unsigned n)
{
    clear();
    if (n > symbols_) return false;

    unsigned count[kMaxLength + 1] = {};
    for (unsigned i = 0; i < n; ++i) {
        if (lengths[i] > kMaxLength) return false;
        ++count[lengths[i]];
    }
    unsigned used = n - count[0];
    if (used == 0) return true;

    // Kraft sum in units of 2^-16: exactly 2^16 for a complete code.
    uint32_t kraft = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) kraft += count[len] << (kMaxLength - len);
    if (kraft > (uint32_t(1) << kMaxLength)) return false;
    if (kraft < (uint32_t(1) << kMaxLength) && used > 1) return false;

    // Symbols in code order: by length, then by value.
    unsigned start[kMaxLength + 2] = {};
    for (unsigned len = 1; len <= kMaxLength; ++len) start[len + 1] = start[len] + count[len];
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i]) sorted_[start[lengths[i]]++] = static_cast<uint16_t>(i);

    // Codes longer than the primary width go to secondary tables, one per
    // primary prefix. In code order those prefixes never decrease, so the
    // codes sharing one are consecutive and the last of them is the longest;
    // a first pass finds each run's width.
    const unsigned primary = primary_bits_;
    {
        uint32_t code = 0;   // left-aligned to kMaxLength bits
        uint32_t run_prefix = ~uint32_t(0);
        unsigned run_start = 0, prev_len = 0, k = 0;
        for (unsigned len = 1; len <= kMaxLength; ++len) {
            for (unsigned j = 0; j < count[len]; ++j, ++k) {
                if (len > primary) {
                    uint32_t prefix = code >> (kMaxLength - primary);
                    if (prefix != run_prefix) {
                        if (run_prefix != ~uint32_t(0)) widths_[run_start] = static_cast<uint8_t>(prev_len - primary);
                        run_prefix = prefix;
                        run_start = k;
                    }
                    widths_[k] = 0;
                    prev_len = len;
                }
                code += uint32_t(1) << (kMaxLength - len);
            }
        }
        if (run_prefix != ~uint32_t(0)) widths_[run_start] = static_cast<uint8_t>(prev_len - primary);
    }

    uint32_t code = 0;
    size_t next_table = size_t(1) << primary;
    size_t table_base = 0;
    unsigned table_bits = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        for (unsigned j = 0; j < count[len]; ++j, ++k) {
            const uint32_t leaf = (uint32_t(sorted_[k]) << kSymbolShift) | len;
            if (len <= primary) {
                uint32_t first = code >> (kMaxLength - primary);
                std::fill_n(entries_.get() + first, size_t(1) << (primary - len), leaf);
            } else {
                if (widths_[k]) {
                    table_bits = widths_[k];
                    table_base = next_table;
                    size_t size = size_t(1) << table_bits;
                    if (table_base + size > capacity_) {
                        clear();
                        return false;
                    }
                    std::fill_n(entries_.get() + table_base, size, kInvalid);
                    next_table += size;
                    entries_[code >> (kMaxLength - primary)] =
                        kLink | (uint32_t(table_base) << kSymbolShift) | table_bits;
                }
                uint32_t low = (code >> (kMaxLength - primary - table_bits)) & ((uint32_t(1) << table_bits) - 1);
                std::fill_n(entries_.get() + table_base + low, size_t(1) << (primary + table_bits - len), leaf);
            }
            code += uint32_t(1) << (kMaxLength - len);
        }
    }
    return true;
}

} // namespace lha
