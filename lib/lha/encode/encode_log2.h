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
    // its logarithm, and each time it reaches 2 that is the next bit. It
    // stays a 32-bit value, so each square is one 32 x 32 -> 64-bit
    // multiply, a single instruction on a 32-bit target too (a 64 x 64 one
    // there takes three and the shifts a register pair).
    uint32_t m = x << (31 - whole);
    uint32_t result = whole << kLog2Shift;
    for (unsigned bit = kLog2Shift; bit-- > 0;) {
        const uint64_t square = uint64_t{m} * m;   // 62 fraction bits
        const uint32_t high = static_cast<uint32_t>(square >> 32);
        const uint32_t low = static_cast<uint32_t>(square);
        // Reached 2: the top bit of the square, and the mantissa is halved.
        // Without a branch: the bit is as good as random.
        const uint32_t carry = high >> 31;
        m = (high << (1 - carry)) | ((low >> 31) & (carry - 1));
        result |= carry << bit;
    }
    return result;
}

namespace detail {
// log2(1 + m / 256) in 1/256 bits, m 0..255.
struct Log2Mantissa {
    uint16_t v[256];
    constexpr Log2Mantissa() : v()
    {
        for (unsigned m = 0; m < 256; ++m) v[m] = static_cast<uint16_t>((log2_fixed(256 + m) - (8u << kLog2Shift)) >> 8);
    }
};
inline constexpr Log2Mantissa kLog2Mantissa{};
} // namespace detail

// log2(x) in 1/256 bits from the leading nine bits of x (within about
// 1/64 bit): cheap enough to price every symbol of a block often. x >= 1.
inline uint32_t log2_coarse(uint32_t x)
{
    const unsigned whole = static_cast<unsigned>(std::bit_width(x)) - 1;
    const uint32_t m = whole >= 8 ? (x >> (whole - 8)) & 0xFF : (x << (8 - whole)) & 0xFF;
    return (whole << 8) + detail::kLog2Mantissa.v[m];
}

} // namespace lha
