// The position's text forms in the settings file.
#include "settings/valuetext.h"

#include <gtest/gtest.h>

namespace {

TEST(NumberToText, BlankOrMinusThenTheDigits) {
    struct Case { double value; const wchar_t* text; };
    const Case cases[] = {
        {5520, L" 5520"},
        {0, L" 0"},
        {-0.0, L" 0"},
        {-300, L"-300"},
        {-480000, L"-480000"},          // the minimised placeholder, -32000 px
        {12.5, L" 12.5"},
        {0.5, L" .5"},
        {-0.25, L"-.25"},
        {1440.0 / 168 * 7, L" 60"},     // whole after scaling: no point
        {1440.0 / 168, L" 8.571429"},   // seven significant digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(settings::number_to_text(c.value), c.text);
    }
}

TEST(TextToNumber, FollowsTheLenientRules) {
    struct Case { const wchar_t* text; double value; };
    const Case cases[] = {
        {L" 5520", 5520},
        {L"-300", -300},
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L".", 0},
        {L"12abc", 12},
        {L"1 2\t3\n4", 1234},            // blanks, tabs and line feeds anywhere
        {L"- 3 0 0", -300},
        {L"12\r3", 12},                  // a carriage return is not removed
        {L"+7", 7},
        {L"--5", 0},
        {L"3.75", 3.75},
        {L".5", 0.5},
        {L"5.", 5},
        {L"1.5.5", 1.5},
        {L"1e3", 1000},
        {L"1D2", 100},
        {L"2E-1", 0.2},
        {L"1e", 1},                      // exponent with no digits ends the number
        {L"1e+", 1},
        {L"&H10", 16},
        {L"&hff", 255},
        {L"&H 1 F", 31},
        {L"&O17", 15},
        {L"&o78", 7},                    // 8 is no octal digit
        {L"&H", 0},
        {L"&X12", 0},
        {L"&12", 0},
        {L"\xFF10", 0},                  // a full-width digit is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text #" << (&c - cases));
        EXPECT_DOUBLE_EQ(settings::text_to_number(c.text), c.value);
    }
}

TEST(PositionText, RoundTrips) {
    for (double v : {0.0, 15.0, 5520.0, -300.0, -15.0, 8.571429, 1234567.0}) {
        SCOPED_TRACE(v);
        EXPECT_DOUBLE_EQ(settings::text_to_number(settings::number_to_text(v)), v);
    }
}

} // namespace
