// The word the bit buffers and the byte compares of the codecs work in: the
// width of the target's registers.
//
// A 64-bit word on a 32-bit target lives in a register pair: each shift by
// a variable count becomes shld/shrd and a test of bit 5 of the count, each
// compare two, and a count of trailing zeros a library call. So a 32-bit
// target gets 32-bit words, and the code around them refills or spills as
// often as the narrower word needs. The output is the same bytes either way.
//
// HIMO_NARROW_WORDS=1 forces the 32-bit words on any target, so that this
// path is built and tested where the sanitizers and fuzzers run. Every
// object that includes the codecs' headers must see the same setting: the
// build passes it with the libraries that are built either way.
#pragma once

#include <cstdint>
#include <type_traits>

namespace common {

#if defined(HIMO_NARROW_WORDS) && HIMO_NARROW_WORDS
inline constexpr bool kNarrowWords = true;
#else
inline constexpr bool kNarrowWords = sizeof(void*) < 8;
#endif

using Word = std::conditional_t<kNarrowWords, uint32_t, uint64_t>;
inline constexpr unsigned kWordBits = sizeof(Word) * 8;

// The word read from memory with the first byte most significant.
inline Word load_big_endian(const uint8_t* p)
{
    Word w;
    __builtin_memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return w;
#else
    if constexpr (sizeof(Word) == 8)
        return __builtin_bswap64(w);
    else
        return __builtin_bswap32(w);
#endif
}

} // namespace common
