// CRC-16 as LHA stores it (CRC-16/ARC: polynomial x^16 + x^15 + x^2 + 1,
// reflected, initial value 0, no final XOR). Long runs are folded with
// carry-less multiplication where the processor has it; the rest goes eight
// bytes per step through tables.
#include <cstring>

#include "lha/decode/decoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HIMO_CRC16_CLMUL 1
#endif

namespace lha {

namespace {

// slice[k][b]: the CRC change of byte b followed by k zero bytes.
struct CrcTables {
    uint16_t slice[8][256];
    constexpr CrcTables() : slice()
    {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned c = b;
            for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            slice[0][b] = static_cast<uint16_t>(c);
        }
        for (unsigned k = 1; k < 8; ++k)
            for (unsigned b = 0; b < 256; ++b) {
                unsigned prev = slice[k - 1][b];
                slice[k][b] = static_cast<uint16_t>((prev >> 8) ^ slice[0][prev & 0xFF]);
            }
    }
};
constexpr CrcTables kCrc;

uint16_t crc16_tables(unsigned c, const uint8_t* data, size_t n)
{
    const auto& t = kCrc.slice;
    while (n >= 8) {
        c = t[7][data[0] ^ (c & 0xFF)] ^ t[6][data[1] ^ (c >> 8)] ^ t[5][data[2]] ^ t[4][data[3]] ^
            t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
    return static_cast<uint16_t>(c);
}

#ifdef HIMO_CRC16_CLMUL

// Folding, in the reflected bit order the CRC uses: bit j of a 16-byte block
// loaded little-endian is the coefficient of x^(127 - j), so the low 64-bit
// lane L holds the high-order half and the block is L(x) x^64 + H(x). A
// carry-less product of two lanes u, w yields x * u(x) * w(x) in that same
// order. Moving a block D bits further from the end of the message
// multiplies it by x^D, and modulo P that is
//     L(x) (x^(D+63) mod P) * x  +  H(x) (x^(D-1) mod P) * x,
// two products of a lane with a constant of degree < 16, which fit in 80
// bits. So a 128-bit accumulator congruent to the message so far stays
// 128 bits wide, and its CRC as 16 bytes is the CRC of what it stands for.

// x^n mod P, coefficient of x^d at bit d.
constexpr uint32_t x_power_mod(unsigned n)
{
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    return r;
}

// A polynomial of degree < 64 as a lane: coefficient of x^d at bit 63 - d.
constexpr uint64_t lane_of(uint32_t poly)
{
    uint64_t v = 0;
    for (unsigned d = 0; d < 16; ++d)
        if (poly >> d & 1) v |= uint64_t(1) << (63 - d);
    return v;
}

// Constants for moving a block by D bits: {low lane, high lane}.
constexpr uint64_t fold_low(unsigned d) { return lane_of(x_power_mod(d + 63)); }
constexpr uint64_t fold_high(unsigned d) { return lane_of(x_power_mod(d - 1)); }

[[gnu::target("pclmul,sse2")]] inline __m128i fold(__m128i x, __m128i k)
{
    // k: fold_low in the low lane, fold_high in the high lane.
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul,sse2")]] inline __m128i constants(unsigned d)
{
    // _mm_set_epi64x is not in every 32-bit compiler; two 64-bit halves by
    // memory work everywhere.
    const uint64_t k[2] = {fold_low(d), fold_high(d)};
    __m128i v;
    std::memcpy(&v, k, 16);
    return v;
}

[[gnu::target("sse2")]] inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// n >= 64. Returns the CRC of data[0..n - n % 16) from c; the caller
// finishes the last n % 16 bytes.
[[gnu::target("pclmul,sse2")]] unsigned crc16_clmul(unsigned c, const uint8_t* data, size_t n)
{
    // The running CRC is the same as XOR-ing it into the first two bytes.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    n -= 64;
    const __m128i by512 = constants(512);
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, by512), load(data));
        x1 = _mm_xor_si128(fold(x1, by512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, by512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, by512), load(data + 48));
        data += 64;
        n -= 64;
    }
    const __m128i by128 = constants(128);
    __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, constants(384)), fold(x1, constants(256))),
                              _mm_xor_si128(fold(x2, by128), x3));
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, by128), load(data));
        data += 16;
        n -= 16;
    }
    uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), x);
    return crc16_tables(0, block, 16);
}

#endif

} // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n)
{
    unsigned c = crc;
#ifdef HIMO_CRC16_CLMUL
    if (n >= 64 && __builtin_cpu_supports("pclmul")) {
        c = crc16_clmul(c, data, n);
        data += n - n % 16;
        n %= 16;
    }
#endif
    return crc16_tables(c, data, n);
}

} // namespace lha
