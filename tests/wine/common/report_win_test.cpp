// A DLL's report in the ANSI code page (932 here): exact forms only, '?' for
// a character the code page lacks, and a cut that never splits a pair.
#include "common/report.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

TEST(SystemReport, ExactFormsQuestionMarksAndWholePairs)
{
    ASSERT_EQ(GetACP(), 932u) << "the runner gives a Japanese system";
    const std::string hyo = "\xE8\xA1\xA8", e_acute = "\xC3\xA9", yen = "\xC2\xA5",
                      emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string utf8;
        size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"Japanese text", hyo + "a", 16, "\x95\x5C" "a"},
        // Best fit would give "e" and "\\", another text than the report's.
        {"no best fit", "caf" + e_acute + " " + yen, 16, "caf? ?"},
        {"outside the BMP", "x" + emoji + "y", 16, "x?y"},
        {"broken UTF-8", std::string("a\xE8\xA1") + "b", 16, "a??b"},
        {"cut after a pair", hyo + hyo, 4, "\x95\x5C"},
        {"cut inside the second pair", hyo + hyo, 4, "\x95\x5C"},
        {"cut before a question mark", hyo + e_acute, 3, "\x95\x5C"},
        {"cut inside the first pair", hyo, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> buf(c.size + 4, '#');
        common::write_system_report(buf.data(), c.size, c.utf8);
        EXPECT_EQ(std::string(buf.data()), c.expected);
        for (size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
    }
}

} // namespace
