// Member names from hostile archives must never leave the destination.
#include "common/safepath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

TEST(MakeSafeName, KeptNames)
{
    struct Case {
        const char* name;
        Parts parts;
        bool absolute;
    };
    const Case cases[] = {
        {"memo.txt", {"memo.txt"}, false},
        {"dir/sub\\memo.txt", {"dir", "sub", "memo.txt"}, false},
        {"./a//b/./c/", {"a", "b", "c"}, false},
        {"/etc/passwd", {"etc", "passwd"}, true},
        {"\\etc\\passwd", {"etc", "passwd"}, true},
        {"C:\\x", {"x"}, true},
        {"c:/x/y", {"x", "y"}, true},
        {"\\\\server\\share\\x", {"x"}, true},
        {"//server/share/dir/x", {"dir", "x"}, true},
        {"\\\\?\\C:\\x", {"x"}, true},
        {"//?/C:/x", {"x"}, true},
        {"\\\\.\\C:\\x", {"x"}, true},
        {"\\\\?\\UNC\\server\\share\\x", {"x"}, true},
        {"..a/b..c", {"..a", "b..c"}, false},
        {"con2", {"con2"}, false},
        {"com10.txt", {"com10.txt"}, false},
        {"a.con", {"a.con"}, false},
        {".profile", {".profile"}, false},
        {" lead blank", {" lead blank"}, false},
        {"\xE3\x82\xBD\\\xE8\xA1\xA8.txt", {"\xE3\x82\xBD", "\xE8\xA1\xA8.txt"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = common::make_safe_name(c.name);
        EXPECT_TRUE(s.ok) << s.why;
        EXPECT_TRUE(s.why.empty());
        EXPECT_EQ(s.parts, c.parts);
        EXPECT_EQ(s.was_absolute, c.absolute);
        EXPECT_FALSE(s.mapped);
    }
}

// Only what would leave the destination, or leaves nothing, is refused.
TEST(MakeSafeName, RefusedNames)
{
    const std::string refused[] = {
        "",
        "/",
        "./.",
        "C:",
        "\\\\server\\share\\",
        "..",
        "../x",
        "a/../b",
        "a\\..\\..\\b",
        "/../etc/passwd",
        "bad\xFF",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        auto s = common::make_safe_name(name);
        EXPECT_FALSE(s.ok);
        EXPECT_TRUE(s.parts.empty());
        EXPECT_FALSE(s.why.empty());
    }
}

// A name Windows cannot hold is mapped to one it can: forbidden characters
// to '_', trailing dots and blanks dropped, device names behind '_', long
// components cut keeping their extension. The result is the same on every
// platform.
TEST(MakeSafeName, NamesWindowsCannotHoldAreMapped)
{
    const std::string n300(300, 'n');
    const std::string a254(254, 'a');
    // 200 kana of 3 bytes each and 30 astral characters (two UTF-16 units).
    std::string kana;
    for (int i = 0; i < 200; ++i) kana += "\xE3\x81\x82";
    std::string astral;
    for (int i = 0; i < 30; ++i) astral += "\xF0\x9F\x98\x80";
    std::string kana_cut;   // 200 kana + 27 astral = 254 units, one short of a pair
    for (int i = 0; i < 27; ++i) kana_cut += "\xF0\x9F\x98\x80";
    struct Case {
        std::string name;
        Parts parts;
    };
    const Case cases[] = {
        {"a:b", {"a_b"}},
        {"C:x", {"C_x"}},
        {"/C:/x", {"C_", "x"}},
        {"C:..\\x", {"C_", "x"}},
        {"file.txt:stream", {"file.txt_stream"}},
        {"a<b>c\"d|e?f*g", {"a_b_c_d_e_f_g"}},
        {"a\tb", {"a_b"}},
        {"a\nb", {"a_b"}},
        {std::string("a\0b", 3), {"a_b"}},
        {"a\x7F", {"a_"}},
        {"x.", {"x"}},
        {"x ", {"x"}},
        {"x. . ", {"x"}},
        {"dir./y", {"dir", "y"}},
        {"...", {"_"}},
        {".. ", {"_"}},
        {"d/ /f", {"d", "_", "f"}},
        {"CON", {"_CON"}},
        {"con", {"_con"}},
        {"CON.txt", {"_CON.txt"}},
        {"nul.txt", {"_nul.txt"}},
        {"NUL.tar.gz", {"_NUL.tar.gz"}},
        {"dir/aux", {"dir", "_aux"}},
        {"prn.", {"_prn"}},
        {"con .txt", {"_con .txt"}},
        {"COM1", {"_COM1"}},
        {"lpt9.log", {"_lpt9.log"}},
        {"com0", {"_com0"}},
        {"COM\xC2\xB9", {"_COM\xC2\xB9"}},
        {"conin$", {"_conin$"}},
        {"CONOUT$.x", {"_CONOUT$.x"}},
        {"clock$", {"_clock$"}},
        {n300, {std::string(255, 'n')}},
        {n300 + ".txt", {std::string(251, 'n') + ".txt"}},
        {"x." + n300, {"x." + std::string(253, 'n')}},   // no extension of 300: cut at the end
        {a254 + "  .txt", {std::string(251, 'a') + ".txt"}},
        {kana + astral, {kana + kana_cut}},
        // The cut may leave a device name; it gets its '_' then.
        {"CON" + std::string(300, ' ') + "x.txt", {"_CON.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = common::make_safe_name(c.name);
        ASSERT_TRUE(s.ok) << s.why;
        EXPECT_EQ(s.parts, c.parts);
        EXPECT_TRUE(s.mapped);
        // The mapped name is one the rule leaves as it is.
        auto again = common::make_safe_name(common::join_path("", s.parts));
        EXPECT_TRUE(again.ok);
        EXPECT_EQ(again.parts, s.parts);
        EXPECT_FALSE(again.mapped);
    }
    // 255 units exactly is a name Windows holds.
    auto kept = common::make_safe_name(a254 + "b");
    EXPECT_EQ(kept.parts, Parts{a254 + "b"});
    EXPECT_FALSE(kept.mapped);
}

TEST(SameNameIgnoringCase, AsWindowsFoldsLetters)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"report", "REPORT", true},
        {"Report", "report", true},
        {"report", "report2", false},
        {"report", "repor", false},
        {"\xC3\xA4pfel", "\xC3\x84PFEL", true},               // äpfel / ÄPFEL
        {"\xC3\xA4", "\xC3\xB6", false},                      // ä / ö
        {"\xD0\xB4\xD0\xBE\xD0\xBA", "\xD0\x94\xD0\x9E\xD0\x9A", true},   // док / ДОК
        {"\xCF\x83", "\xCE\xA3", true},                       // σ / Σ
        {"\xEF\xBD\x81", "\xEF\xBC\xA1", true},             // full-width ａ / Ａ
        {"\xEF\xBD\x81", "a", false},
        {"\xE5\xA0\xB1\xE5\x91\x8A", "\xE5\xA0\xB1\xE5\x91\x8A", true},   // 報告
        {"\xC5\x81", "\xC5\x82", true},                       // Ł / ł
        {"a\xFF", "a\xFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(common::same_name_ignoring_case(c.a, c.b), c.same);
        EXPECT_EQ(common::same_name_ignoring_case(c.b, c.a), c.same);
    }
}

TEST(JoinPath, PlatformSeparator)
{
#ifdef _WIN32
    // On Windows either slash at the end of the folder already counts as a separator, so none is
    // added and the one given is kept as written.
    const std::string sep = "\\";
    EXPECT_EQ(common::join_path("C:\\out\\", {"a"}), "C:\\out\\a");
    EXPECT_EQ(common::join_path("C:/out/", {"a"}), "C:/out/a");
#else
    const std::string sep = "/";
    // Elsewhere a backslash is an ordinary character of a file name, so "out\" still needs a slash
    // before "a".
    EXPECT_EQ(common::join_path("out\\", {"a"}), "out\\/a");
#endif
    EXPECT_EQ(common::join_path("out", {"a", "b.txt"}), "out" + sep + "a" + sep + "b.txt");
    EXPECT_EQ(common::join_path("out/", {"a"}), "out/a");
    // An empty folder must not produce a leading separator, which would turn the relative result
    // into an absolute path.
    EXPECT_EQ(common::join_path("", {"a", "b"}), "a" + sep + "b");
    EXPECT_EQ(common::join_path("out", {}), "out");
}

// A stored link target, read from the link's own folder, against the
// destination's top: relative targets that climb back out, absolute and
// drive targets, and both separators.
TEST(LinkStaysInside, Targets)
{
    // link holds the link's own parts, its name last, so the walk starts one level above it: {"d",
    // "l"} starts in d, at depth 1. There "../f" reaches depth 0 and is inside, while "../../f"
    // would reach -1.
    struct Case {
        Parts link;
        std::string target;
        bool inside;
    };
    // The depth counts at each step and not only at the end. "a/../../f" goes 1, 0, -1 and is
    // refused although f follows, while "a/.." ends at 0, the top itself, and is still inside.
    const Case cases[] = {
        {{"l"}, "f", true},
        {{"l"}, "./a/./f", true},
        {{"d", "l"}, "../f", true},
        {{"d", "l"}, "..\\f", true},
        {{"l"}, "a/..", true},
        {{"l"}, "../f", false},
        {{"d", "l"}, "../../f", false},
        {{"d", "l"}, "..\\..\\f", false},
        {{"l"}, "a/../../f", false},
        {{"l"}, "a/b/../../..", false},
        {{"l"}, "/etc/passwd", false},
        {{"l"}, "\\server\\share", false},
        {{"l"}, "C:f", false},
        {{"l"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(common::link_stays_inside(c.link, c.target), c.inside);
    }
}

} // namespace
