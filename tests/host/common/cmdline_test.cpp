// Command-line tokens, member patterns and the report buffer.
#include "common/cmdline.h"
#include "common/report.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exercises splitting a command line into tokens, testing for a final separator, wildcard matching
// and the bounded report copy. Most checks are table-driven: a row holds an input with its
// expected result, and the loop names the row in SCOPED_TRACE so a failure points at it. Rows
// share no state, so their order is free. Much of the data is CP932, where the second byte of a
// pair can equal a backslash.
struct TokenCase {
    const char* name;
    std::string line;
    std::vector<std::string> texts;
    // Runs parallel to texts, one flag per token. The loop compares only the length of texts with
    // the token count, so both lists need the same length.
    std::vector<bool> quoted;
};

TEST(SplitCommandLine, Table)
{
    // A backslash does not escape a quote: in "c:\x y\z\" the last quote closes the token and the
    // backslash stays. One quoted piece marks the whole token as quoted, so a"b c"d gives ab cd
    // with true.
    const TokenCase cases[] = {
        {"empty", "", {}, {}},
        {"blanks only", " \t  ", {}, {}},
        {"quoted folder keeps its trailing backslash", R"("C:\doc\memo"\)",
         {R"(C:\doc\memo\)"}, {true}},
        {"switches, quoted names and a pattern",
         R"(-x -o -q "a b.zip" "c:\x y\z\" *.*)",
         {"-x", "-o", "-q", "a b.zip", R"(c:\x y\z\)", "*.*"},
         {false, false, false, true, true, false}},
        {"pieces that touch join", R"(a"b c"d e)", {"ab cd", "e"}, {true, false}},
        {"empty quotes are an empty token", R"(x "" y)", {"x", "", "y"}, {false, true, false}},
        {"unclosed quote runs to the end", R"(a "b c)", {"a", "b c"}, {false, true}},
        {"tabs and newlines separate", "a\tb\r\nc", {"a", "b", "c"}, {false, false, false}},
        // ソ = 83 5C and 表 = 95 5C: the trail byte is a backslash, which
        // must stay an ordinary byte so the pair survives.
        {"CP932 trail byte 0x5C inside quotes", "x \"C:\\\x83\x5C\\\x95\x5C.txt\" -y",
         {"x", "C:\\\x83\x5C\\\x95\x5C.txt", "-y"}, {false, true, false}},
        {"CP932 trail byte 0x5C before a closing quote", "\"\x83\x5C\" z",
         {"\x83\x5C", "z"}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = common::split_command_line(c.line);
        ASSERT_EQ(tokens.size(), c.texts.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].text, c.texts[i]) << "token " << i;
            EXPECT_EQ(tokens[i].quoted, c.quoted[i]) << "token " << i;
        }
    }
}

TEST(SplitCommandLine, QuotedDashIsNotASwitch)
{
    auto tokens = common::split_command_line(R"(-x "-y" - -)");
    ASSERT_EQ(tokens.size(), 4u);
    // The quoted flag decides here: -x and "-y" both begin with a dash, yet only the bare one is a
    // switch, so a file named -y can be passed in quotes.
    EXPECT_TRUE(tokens[0].is_switch());
    EXPECT_FALSE(tokens[1].is_switch());
    EXPECT_FALSE(tokens[2].is_switch());   // a lone dash
}

TEST(EndsWithSeparator, DecodedFormDecides)
{
    // Raw CP932 bytes of "ソ" end in 0x5C; the decoded name does not.
    auto decoded = common::cp932_to_utf8("\x83\x5C");
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(common::ends_with_separator(*decoded));
    EXPECT_TRUE(common::ends_with_separator(*decoded + "\\"));
    EXPECT_TRUE(common::ends_with_separator("out/"));
    EXPECT_FALSE(common::ends_with_separator(""));
}

TEST(MatchesPattern, Table)
{
    struct Case {
        // The file name being matched, not a row title as in the other tables.
        const char* name;
        const char* pattern;
        bool match;
    };
    // A pattern has to cover the whole name. With *sip* on mississippi, the "si" at index 3 is
    // followed by s, so the matcher must give it up and go on to "sip" at index 6.
    const Case cases[] = {
        {"README", "*.*", true},
        {"README", "*", true},
        {"a.txt", "*.TXT", true},
        {"A.TXT", "a.txt", true},
        {"a.txt", "*.doc", false},
        {"dir/a.txt", "dir\\*.txt", true},
        {"dir\\a.txt", "DIR/A.TXT", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abbbc", "a*c", true},
        {"abbbd", "a*c", false},
        {"ab", "a*b*", true},
        {"", "*", true},
        {"", "?", false},
        {"x", "", false},
        {"mississippi", "*sip*", true},
        {"mississippi", "m*ss*pi", true},
        {"mississippi", "m*ss*x", false},
        // '?' is one character, not one byte: あ is three bytes in UTF-8.
        {"\xE3\x81\x82.txt", "?.txt", true},
        {"\xE3\x81\x82.txt", "???.txt", false},
        {"x\xE3\x81\x82", "*?", true},
        {"\xE8\xA1\xA8\xE3\x81\x82", "\xE8\xA1\xA8*", true},
        // Case folding is ASCII only.
        {"\xC3\xA9", "\xC3\x89", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(common::matches_pattern(c.name, c.pattern), c.match);
    }
}

TEST(MatchesPattern, ManyStarsStayFast)
{
    // A backtracking matcher without a resume point takes exponential time.
    std::string name(2000, 'a');
    // The name holds no b, so each way of sharing 2000 letters among the stars fails. No time is
    // measured; a slow matcher shows as a test that does not end.
    std::string pattern;
    for (int i = 0; i < 30; ++i) pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(common::matches_pattern(name, pattern));
}

TEST(WriteReport, SizesAndCuts)
{
    // ソ表 in CP932, then "x".
    const std::string sjis = "\x83\x5C\x95\x5Cx";
    struct Case {
        const char* name;
        std::string text;
        // Counts the NUL, so at most size - 1 bytes of text fit. Size 4 leaves three bytes, 83 5C
        // 95; with CP932 the lone lead byte 95 is dropped too.
        size_t size;
        bool cp932;
        std::string expected;
    };
    const Case cases[] = {
        {"fits with room", "abc", 8, false, "abc"},
        {"exact fit", "abc", 4, false, "abc"},
        {"one byte short", "abc", 3, false, "ab"},
        {"room for the NUL only", "abc", 1, false, ""},
        {"whole CP932 text", sjis, 6, true, sjis},
        {"cut after a pair", sjis, 5, true, "\x83\x5C\x95\x5C"},
        {"cut inside the second pair", sjis, 4, true, "\x83\x5C"},
        {"cut inside the first pair", sjis, 2, true, ""},
        {"byte cut without a code page", sjis, 4, false, "\x83\x5C\x95"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four filler bytes follow the given size, so that a write beyond it shows.
        std::vector<char> buf(c.size + 4, '#');
        common::write_report(buf.data(), c.size, c.text, c.cp932 ? common::is_cp932_lead : nullptr);
        EXPECT_EQ(std::string(buf.data()), c.expected);
        // Nothing past the given size is touched.
        for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
    }
}

TEST(WriteReport, NullOrZeroSizeLeftAlone)
{
    char buf[4] = {'#', '#', '#', '#'};
    common::write_report(buf, 0, "abc");
    // The length is passed because buf holds no NUL.
    EXPECT_EQ(std::string(buf, 4), "####");
    common::write_report(nullptr, 10, "abc");   // must not crash
}

// What a DLL export hands back: the job's report and code, or, when the job
// threw, the failure text alone (nothing of the report made so far) and the
// internal code.
TEST(AnswerCaller, ReportAndCodeOrTheFailureText)
{
    using common::Result;
    struct Case {
        const char* name;
        std::function<Result(std::string&)> call;
        std::string expected;
        Result result;
    };
    const Case cases[] = {
        {"the job's own",
         [](std::string& r) {
             r = "a.txt: CRC\n";
             return Result::data_error;
         },
         "a.txt: CRC\n", Result::data_error},
        {"threw after a partial report",
         [](std::string& r) -> Result {
             r = "half of it";
             throw std::runtime_error("job");
         },
         "internal error\n", Result::internal},
        {"out of memory", [](std::string&) -> Result { throw std::bad_alloc(); }, "internal error\n",
         Result::internal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(common::answer_caller(buf, sizeof buf, "internal error\n", c.call), common::code(c.result));
        EXPECT_EQ(std::string(buf), c.expected);
        // Without a buffer only the code comes back.
        EXPECT_EQ(common::answer_caller(nullptr, 0, "internal error\n", c.call), common::code(c.result));
    }
}

} // namespace
