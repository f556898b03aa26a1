// Encoding pieces that need no operating system: UTF-8 checking and the
// UTF-8/UTF-16/UTF-32 conversions, CP437, and the stored-name rule.
#include "common/text.h"
#include "common/text_internal.h"

#include <cstdint>

namespace common {

namespace {

// U+FFFD can also occur as a genuine character in the input, so a fault is recognised by the valid
// flag and not by comparing with this value.
constexpr char32_t kReplacement = 0xFFFD;

// Unicode for bytes 0x80-0xFF of code page 437: accented letters, currency
// signs, box drawing, shading blocks, Greek letters and mathematical signs.
constexpr char16_t kCp437High[128] = {
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool in_range(unsigned char b, unsigned char lo, unsigned char hi)
{
    return b >= lo && b <= hi;
}

} // namespace

// Decodes one character. Well-formed UTF-8 allows no overlong forms, no
// surrogates (U+D800-DFFF) and nothing past U+10FFFF; the second byte's
// range depends on the lead byte. On a fault the maximal valid prefix is
// consumed (at least one byte), so each broken piece becomes one U+FFFD.
size_t decode_utf8(const unsigned char* p, size_t n, char32_t& out, bool& valid)
{
    // Read before n is looked at, so callers must have at least one byte left; their loops ensure
    // it.
    unsigned char b0 = p[0];
    valid = false;
    // Set up front so that every early return below already reports a fault with the replacement
    // character.
    out = kReplacement;
    if (b0 < 0x80) {
        out = b0;
        valid = true;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out as leads: they could only encode values below 0x80, which already
    // have a one-byte form.
    if (in_range(b0, 0xC2, 0xDF)) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (in_range(b0, 0xE0, 0xEF)) {
        need = 2;
        cp = b0 & 0x0F;
        // After E0, a second byte below A0 would give a value under 0x800, an overlong form.
        if (b0 == 0xE0) lo = 0xA0;
        // After ED, a second byte from A0 up would give U+D800 or more, inside the surrogates.
        if (b0 == 0xED) hi = 0x9F;
    } else if (in_range(b0, 0xF0, 0xF4)) {
        need = 3;
        cp = b0 & 0x07;
        // F0 needs a second byte of at least 90 to reach 0x10000; anything lower is overlong.
        if (b0 == 0xF0) lo = 0x90;
        // F4 90 would already be 0x110000, past the last code point.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5-FF start nothing. Consuming one byte keeps the
        // callers' loops moving.
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        // Input ended inside the character. Here i equals n, so the caller's index lands exactly
        // on the end.
        if (i >= n) return i;
        unsigned char b = p[i];
        // The offending byte is not consumed, as it may start the next character: E3 81 41 returns
        // 2 and the 41 is then read as "A".
        if (!in_range(b, lo, hi)) return i;
        // Each continuation byte adds six bits: E3 81 82 goes 0x3, 0xC1, 0x3042.
        cp = (cp << 6) | (b & 0x3F);
        // The narrowed range concerns the second byte only; later ones may be anything in 80-BF.
        lo = 0x80;
        hi = 0xBF;
    }
    out = cp;
    valid = true;
    return i;
}

// Does no checking: cp must be at most 0x10FFFF and no surrogate, which the callers here ensure by
// substituting U+FFFD first. The shortest form is chosen, e.g. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes)
{
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII are the common case in names.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        bool valid;
        i += decode_utf8(p + i, n - i, cp, valid);
        if (!valid) return false;
    }
    return true;
}

bool is_cp932_lead(unsigned char byte)
{
    // The gap A0-DF between the ranges must stay out: A1-DF are single-byte half-width katakana.
    return in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC);
}

std::string cp437_to_utf8(std::string_view bytes)
{
    std::string out;
    // Only an estimate: box-drawing characters take three bytes each, and the string then grows.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            append_utf8(out, kCp437High[b - 0x80]);
    }
    return out;
}

std::string decode_legacy_name(std::string_view bytes)
{
    // Most names are ASCII, which reads the same in all three encodings.
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(bytes);
    // The order decides ambiguous names. UTF-8 C3 A9 is also valid CP932, so it comes back as two
    // half-width katakana; E3 81 82 ends in a lone lead byte, fails here and is read as UTF-8.
    if (auto s = cp932_to_utf8(bytes)) return *std::move(s);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return cp437_to_utf8(bytes);
}

std::string utf16_to_utf8(std::u16string_view utf16)
{
    std::string out;
    // Enough for any input: one unit gives at most three bytes, and a surrogate pair gives four
    // for its two units.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only unpaired halves get here, including a high one at the very end.
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        bool valid;
        // The valid flag can be ignored, since cp already holds U+FFFD after a fault.
        i += decode_utf8(p + i, utf8.size() - i, cp, valid);
        if (cp >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring utf8_to_wide(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        char32_t cp;
        bool valid;
        i += decode_utf8(p + i, n - i, cp, valid);
        // Only a 16-bit wchar_t needs pairs; a 32-bit one takes the code point whole.
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 | (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 | (cp & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size() * 3);
    for (size_t i = 0; i < wide.size(); ++i) {
        auto cp = static_cast<uint32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Drops the sign extension a signed 16-bit wchar_t would bring, which would make the
            // surrogate tests miss.
            cp &= 0xFFFF;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
                auto low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
                // If no low half follows, i stays put, so the next unit is still converted by
                // itself.
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // A lone surrogate, or a value past Unicode from a 32-bit wchar_t.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
        append_utf8(out, cp);
    }
    return out;
}

std::string wide_to_ansi_with_nuls(std::wstring_view wide)
{
    std::string out;
    for (size_t start = 0; start <= wide.size();) {
        size_t nul = wide.find(L'\0', start);
        size_t end = nul == std::wstring_view::npos ? wide.size() : nul;
        out += wide_to_ansi(wide.substr(start, end - start)).value_or(std::string{});
        if (nul == std::wstring_view::npos) break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

} // namespace common
