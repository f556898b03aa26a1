// CRC-16 as LHA stores it (CRC-16/ARC: reflected polynomial 0xA001, initial
// value 0, no final XOR), eight bytes per step.
#include <cstring>

#include "lha/decoder.h"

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

} // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n)
{
    const auto& t = kCrc.slice;
    unsigned c = crc;
    while (n >= 8) {
        c = t[7][data[0] ^ (c & 0xFF)] ^ t[6][data[1] ^ (c >> 8)] ^ t[5][data[2]] ^ t[4][data[3]] ^
            t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *data++) & 0xFF];
    return static_cast<uint16_t>(c);
}

} // namespace lha
