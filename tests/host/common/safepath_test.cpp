// Member names from hostile archives must never leave the destination.
#include "common/safepath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

// Both slashes separate, and empty or "." parts are dropped, so "./a//b/./c/" gives a, b, c. A
// root is removed and not refused: "\\server\share\x" loses the server and the share along with
// the slashes and keeps only x. Names that merely resemble a refused one must pass, such as "..a",
// "con2" and "a.con".
TEST(MakeSafeName, KeptNames)
{
    struct Case {
        const char* name;
        Parts parts;
        // Expected was_absolute: true when a slash, a drive or a share was taken off the front.
        // The parts themselves no longer show that, so the flag is the only trace of it.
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
        // A reason beside an accepted name would contradict ok, so why stays empty here and must
        // be filled in every refused case.
        EXPECT_TRUE(s.why.empty());
        EXPECT_EQ(s.parts, c.parts);
        EXPECT_EQ(s.was_absolute, c.absolute);
    }
}

TEST(MakeSafeName, RefusedNames)
{
    // std::string and not const char*, because one name holds a NUL in the middle. Its explicit
    // length of 3 keeps all of "a\0b"; as a C string it would end after "a" and test another name.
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
        "C:..\\x",
        "a:b",
        "C:x",
        "file.txt:stream",
        "/C:/x",
        "CON",
        "con",
        "nul.txt",
        "NUL.tar.gz",
        "dir/aux",
        "prn.",
        "con .txt",
        "COM1",
        "lpt9.log",
        "com0",
        "COM\xC2\xB9",
        "conin$",
        "CONOUT$.x",
        "x.",
        "x ",
        "dir./y",
        "...",
        "a\tb",
        "a\nb",
        std::string("a\0b", 3),
        "a\x7F",
        "a<b", "a>b", "a\"b", "a|b", "a?b", "a*b",
        "bad\xFF",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        auto s = common::make_safe_name(name);
        EXPECT_FALSE(s.ok);
        // A refusal leaves no parts behind, not even the good ones read before the bad one:
        // "a/../b" must not hand back "a".
        EXPECT_TRUE(s.parts.empty());
        EXPECT_FALSE(s.why.empty());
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
