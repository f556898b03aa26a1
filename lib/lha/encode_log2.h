// Base-2 logarithms in fixed point, for the encoders' bit-cost estimates:
// integer arithmetic only, so the encoder needs no floating-point library.
#pragma once

#include <bit>
#include <cstdint>

namespace lha {

constexpr unsigned kLog2Shift = 16;   // results in 1/65536 bits

// log2(x) * 65536, rounded down to within a few units; x >= 1.
constexpr uint32_t log2_fixed(uint32_t x)
{
    const unsigned whole = static_cast<unsigned>(std::bit_width(x)) - 1;
    // The mantissa in [1, 2) with 31 fraction bits; squaring it doubles
    // its logarithm, and each time it reaches 2 that is the next bit.
    uint64_t m = uint64_t{x} << (31 - whole);
    uint32_t result = whole << kLog2Shift;
    for (unsigned bit = kLog2Shift; bit-- > 0;) {
        m = (m * m) >> 31;
        if (m >= (uint64_t{1} << 32)) {
            m >>= 1;
            result |= 1u << bit;
        }
    }
    return result;
}

} // namespace lha
