// Canonical Huffman codes for the encoder: code lengths limited to 16 bits
// from symbol frequencies, and the codes those lengths give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lha {

constexpr unsigned kMaxCodeLength = 16;

// Fills lengths[0..n) from freq[0..n). Unused symbols get length 0. When two
// or more symbols are used the lengths form a complete prefix code with no
// length above max_length (which must allow one: 2^max_length >= used).
// When at most one symbol is used every length is 0; the caller writes the
// single-symbol form instead. Returns the number of used symbols.
// Never allocates: n is at most kMaxSymbols.
constexpr size_t kMaxSymbols = 512;
size_t build_code_lengths(const uint32_t* freq, size_t n, unsigned max_length, uint8_t* lengths);

// Canonical codes: shorter codes first, by symbol value within a length,
// counting up from all zeros. codes[i] is meaningful where lengths[i] != 0.
void make_canonical_codes(const uint8_t* lengths, size_t n, uint16_t* codes);

} // namespace lha
