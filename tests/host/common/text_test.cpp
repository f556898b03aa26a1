// Text encodings: UTF-8 checks, CP932 and CP437 names, wide strings. These
// tables hold on every platform; they also run in the Windows build, where
// the CP932 conversions go through the system's own tables.
#include "common/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// ソ 表 能: their CP932 trail byte is 0x5C, the backslash.
const std::string kSo = "\xE3\x82\xBD", kHyo = "\xE8\xA1\xA8", kNou = "\xE8\x83\xBD";

TEST(Utf8, Validity)
{
    struct Case {
        const char* name;
        // std::string keeps the length of the bytes, so the case with a NUL inside is checked past
        // the NUL.
        std::string bytes;
        bool valid;
    };
    // Limits are tested from both sides: F4 8F BF BF is the last code point and F4 90 80 80 the
    // first beyond it; ED 9F BF is the last before the surrogates and ED A0 80 the first of them.
    // U+FFFF is a noncharacter but well formed, so it is valid.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "memo.txt", true},
        {"Japanese", kSo + kHyo + kNou, true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"U+D7FF", "\xED\x9F\xBF", true},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"surrogate U+DFFF", "\xED\xBF\xBF", false},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"overlong slash, two bytes", "\xC0\xAF", false},
        {"overlong, C1", "\xC1\xBF", false},
        {"overlong, three bytes", "\xE0\x80\xAF", false},
        {"overlong, four bytes", "\xF0\x80\x80\xAF", false},
        {"lone continuation", "a\x80", false},
        {"truncated at end", "a\xE3\x81", false},
        {"truncated before ASCII", "\xE3\x81z", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FF byte", "\xFF", false},
        {"NUL inside", std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Cp932, LeadBytes)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        // The gap between the two ranges holds 0xA0 and the half-width katakana 0xA1 to 0xDF,
        // which are single bytes. Taking one of those for a lead byte would swallow the character
        // after it.
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(common::is_cp932_lead(static_cast<unsigned char>(b)), lead) << b;
    }
}

// Pairs that convert exactly, both ways.
struct Pair {
    // Shown by SCOPED_TRACE when a check fails, since the raw bytes are hard to read in a log.
    const char* name;
    std::string cp932;
    std::string utf8;
};

// In "folder with 0x5C names" the bytes run 83 5C, 5C, 95 5C. Only the middle 5C is a separator;
// the other two are the second halves of characters. Code that looks for backslashes byte by byte
// would find three, which is why conversion has to come before any splitting.
const Pair kPairs[] = {
    {"ASCII with backslash and tilde", "a\\b~c", "a\\b~c"},
    {"trail byte 0x5C", "\x83\x5C\x95\x5C\x94\x5C", kSo + kHyo + kNou},
    {"folder with 0x5C names", "\x83\x5C\\\x95\x5C.txt", kSo + "\\" + kHyo + ".txt"},
    {"hiragana", "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},
    {"half-width katakana", "\xB1\xDD", "\xEF\xBD\xB1\xEF\xBE\x9D"},
    {"NEC circled one", "\x87\x40", "\xE2\x91\xA0"},
    {"IBM extension", "\xFA\x40", "\xE2\x85\xB0"},
    // CP932, unlike JIS, maps 0x8160 to FULLWIDTH TILDE and 0x817C to
    // FULLWIDTH HYPHEN-MINUS.
    {"wave dash as Windows maps it", "\x81\x60", "\xEF\xBD\x9E"},
    {"minus as Windows maps it", "\x81\x7C", "\xEF\xBC\x8D"},
    {"empty", "", ""},
};

TEST(Cp932, ConvertsBothWays)
{
    for (const auto& p : kPairs) {
        SCOPED_TRACE(p.name);
        auto utf8 = common::cp932_to_utf8(p.cp932);
        // ASSERT and not EXPECT: the next line dereferences the result, which must hold a value
        // for that.
        ASSERT_TRUE(utf8);
        EXPECT_EQ(*utf8, p.utf8);
        auto back = common::utf8_to_cp932(p.utf8);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, p.cp932);
    }
}

TEST(Cp932, InvalidBytesRefused)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A trail byte lies in 0x40 to 0x7E or 0x80 to 0xFC, so the cases use values outside it: 0x20,
    // 0x0A, 0x7F and 0xFD. One bad byte refuses the whole string, even after good text such as
    // "ab".
    const Case cases[] = {
        {"lead byte alone", "\x83"},
        {"lead byte at end", "ab\x95"},
        {"blank as trail byte", "\x83\x20"},
        {"control as trail byte", "\x83\x0A"},
        {"DEL as trail byte", "\x83\x7F"},
        {"FD as trail byte", "\x83\xFD"},
        // Single bytes outside CP932 that Windows' own table still decodes.
        {"single 0x80", "a\x80"},
        {"single 0xA0", "\xA0"},
        {"single 0xFD", "\xFD"},
        {"single 0xFF", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(common::cp932_to_utf8(c.bytes));
    }
}

TEST(Cp932, UnrepresentableRefused)
{
    struct Case {
        const char* name;
        std::string utf8;
    };
    // Conversion to CP932 must be exact or fail. A nearest match would silently name another file,
    // for example "cafe" for the first case.
    const Case cases[] = {
        {"e acute", "caf\xC3\xA9"},
        {"euro sign", "\xE2\x82\xAC"},
        {"hangul", "\xEA\xB0\x80"},
        {"emoji", "\xF0\x9F\x98\x80"},
        // Would come back as '\': a different name.
        {"yen sign", "\xC2\xA5"},
        // JIS WAVE DASH; CP932 has only the fullwidth tilde.
        {"wave dash U+301C", "\xE3\x80\x9C"},
        {"invalid UTF-8", "a\xFF"},
        {"encoded surrogate", "\xED\xA0\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(common::utf8_to_cp932(c.utf8));
    }
}

TEST(Cp437, EveryByteMapsToDistinctText)
{
    // insert() reports false in second when the text is already there, so 256 successful inserts
    // prove that no two bytes share a text and that no name loses information.
    std::set<std::string> seen;
    for (int b = 0; b < 256; ++b) {
        std::string s = common::cp437_to_utf8(std::string(1, static_cast<char>(b)));
        EXPECT_TRUE(common::is_valid_utf8(s)) << b;
        EXPECT_TRUE(seen.insert(s).second) << "byte " << b << " maps like another";
    }
    // Fixed points from different areas of the table: 80 is Ç, 9B is ¢, B3 and C9 are line-drawing
    // characters, E1 is ß and FF is the no-break space. The loop above would not notice two
    // entries swapped.
    EXPECT_EQ(common::cp437_to_utf8("A\x80\x9B\xB3\xC9\xE1\xFF"),
              "A\xC3\x87\xC2\xA2\xE2\x94\x82\xE2\x95\x94\xC3\x9F\xC2\xA0");
}

TEST(DecodeLegacyName, Table)
{
    const std::string aiu = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86";   // あいう
    struct Case {
        const char* name;
        std::string stored;
        std::string decoded;
    };
    // The third case fails as CP932 only at its end: E3 81, 82 E3, 81 84 and E3 81 all form pairs,
    // but then 86 is a lead byte and the "." after it cannot be a trail byte. In the fourth, 81
    // can neither start UTF-8 nor take a blank as its trail byte, so CP437 decides, and there
    // every byte has a meaning.
    const Case cases[] = {
        {"ASCII", "dir/memo.txt", "dir/memo.txt"},
        {"CP932 with 0x5C trail bytes", "\x83\x5C\x95\x5C.txt", kSo + kHyo + ".txt"},
        {"UTF-8 that is not CP932", aiu + ".txt", aiu + ".txt"},
        {"neither: CP437", "\x81\x20\x9B", "\xC3\xBC \xC2\xA2"},
        {"lone lead byte: CP437", "x\x81", "x\xC3\xBC"},
        {"0x80 is no CP932: CP437", "\x80.txt", "\xC3\x87.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::decode_legacy_name(c.stored), c.decoded);
    }
}

TEST(Wide, RoundTrip)
{
    const std::string texts[] = {"", "memo.txt", kSo + kHyo + kNou, "\xF0\x9F\x98\x80 x",
                                 "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(common::wide_to_utf8(common::utf8_to_wide(t)), t);
    }
    EXPECT_EQ(common::utf8_to_wide(kSo + kHyo), std::wstring(L"\u30BD\u8868"));
    std::wstring grin = common::utf8_to_wide("\xF0\x9F\x98\x80");
    // wchar_t has 16 bits on Windows and 32 on the usual Unix systems. With 16 bits U+1F600 needs
    // a pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten
    // bits 0x200 give DE00.
    if constexpr (sizeof(wchar_t) == 2) {
        EXPECT_EQ(grin, std::wstring(L"\xD83D\xDE00"));
    } else {
        EXPECT_EQ(grin, std::wstring(1, static_cast<wchar_t>(0x1F600)));
    }
}

TEST(Wide, InvalidUtf8BecomesReplacement)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
    };
    // A sequence that starts correctly and breaks off becomes one U+FFFD, so E3 81 gives one. A
    // byte that cannot start or continue a valid sequence is replaced by itself: ED must not be
    // followed by A0, so ED, A0 and 80 give three.
    const Case cases[] = {
        {"stray FF", "a\xFF" "b", L"a\uFFFDb"},
        {"truncated at end", "a\xE3\x81", L"a\uFFFD"},
        {"truncated before ASCII", "\xE3\x81z", L"\uFFFDz"},
        {"overlong: one per byte", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"surrogate: one per byte", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::utf8_to_wide(c.utf8), c.wide);
    }
}

TEST(Wide, LoneSurrogateBecomesReplacement)
{
    const std::string r = "\xEF\xBF\xBD";
    std::wstring high(1, static_cast<wchar_t>(0xD83D));
    std::wstring low(1, static_cast<wchar_t>(0xDE00));
    EXPECT_EQ(common::wide_to_utf8(L"a" + high + L"b"), "a" + r + "b");
    // Both halves are present but in the wrong order, so they must not be joined and each is
    // replaced separately.
    EXPECT_EQ(common::wide_to_utf8(low + high), r + r);
    EXPECT_EQ(common::wide_to_utf8(high), r);
    // Only a 32-bit wchar_t can hold a value past the last code point 0x10FFFF; in 16 bits
    // 0x110000 would be cut to 0.
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(common::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))), r);
    }
}

// UTF-16 as archives store it: pairs join, lone halves and bad UTF-8 become
// U+FFFD, and the two directions agree.
TEST(Utf16, BothWays)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    // The last case is the highest pair there is, DBFF DFFF, which is U+10FFFF. These cases
    // convert without loss and so are checked in both directions; the damaged ones below cannot
    // come back and are checked one way only.
    const Case cases[] = {
        {"empty", u"", ""},
        {"Japanese", u"\u30BD\u8868\u80FD", kSo + kHyo + kNou},
        {"pair", u"x\xD83D\xDE00y", "x\xF0\x9F\x98\x80y"},
        {"last code point", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::utf16_to_utf8(c.utf16), c.utf8);
        EXPECT_EQ(common::utf8_to_utf16(c.utf8), c.utf16);
    }
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(common::utf16_to_utf8(u"a\xD83D" u"b"), "a" + r + "b");
    EXPECT_EQ(common::utf16_to_utf8(u"\xDE00\xD83D"), r + r);
    EXPECT_EQ(common::utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
}

TEST(Ansi, JapaneseCodePage)
{
    // The host stands in for a Japanese system; under Wine the runner sets
    // code page 932 too.
    auto ansi = common::wide_to_ansi(L"C:\\\u30BD\\\u8868.txt");
    ASSERT_TRUE(ansi);
    // 5C appears four times here: twice as a separator and twice as the second byte of ソ and 表.
    EXPECT_EQ(*ansi, "C:\\\x83\x5C\\\x95\x5C.txt");
    EXPECT_EQ(common::ansi_to_wide(*ansi), std::wstring(L"C:\\\u30BD\\\u8868.txt"));
    EXPECT_FALSE(common::wide_to_ansi(L"caf\u00E9"));
    // Unlike wide_to_utf8, which puts U+FFFD in place of a lone surrogate, this conversion fails,
    // so no altered path can reach a call that takes the code page.
    EXPECT_FALSE(common::wide_to_ansi(std::wstring(1, static_cast<wchar_t>(0xD800))));
    // An empty string converts to an empty string. That is a success and must differ from a result
    // without a value, which would not compare equal here.
    EXPECT_EQ(common::wide_to_ansi(L""), std::string());
}

TEST(Ansi, NulsKeptBetweenConvertedPieces)
{
    using namespace std::string_literals;
    struct Case { std::wstring wide; std::string ansi; };
    const Case cases[] = {
        {L"\u8868 (*.lzh)\0*.lzh\0"s, "\x95\x5C (*.lzh)\0*.lzh\0"s},
        {L"a\0\0b"s, "a\0\0b"s},
        {L"\0"s, "\0"s},
        {L""s, ""s},
        // A piece with no ANSI form is dropped, its neighbours and NULs kept.
        {L"x\0caf\u00E9\0y"s, "x\0\0y"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case #" << (&c - cases));
        EXPECT_EQ(common::wide_to_ansi_with_nuls(c.wide), c.ansi);
    }
}

} // namespace
