// The 88-byte icon record and the callback arithmetic of the tray residence.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shell/traydata.h"

namespace {

using shell::TrayRecord;

// Takes the whole field by its size. Reading it as a C string would stop at the NUL and hide the
// blanks that follow.
std::string tip_of(const TrayRecord& r) { return std::string(r.szTip, sizeof r.szTip); }

TEST(Traydata, AddRecordCarriesTheNumbersAndANulTerminatedTip)
{
    TrayRecord r = shell::traydata(0x10024, shell::kTrayId, shell::kTrayFlags,
                                   shell::kTrayAddCallback, 0x3F0, shell::kTrayTip);
    // The expected values are written as plain numbers, so a change to one of the constants passed
    // in shows up here.
    EXPECT_EQ(r.cbSize, 88u);
    EXPECT_EQ(r.hWnd, 0x10024u);
    EXPECT_EQ(r.uID, 1u);
    EXPECT_EQ(r.uFlags, 7u);
    EXPECT_EQ(r.uCallbackMessage, 512u);
    EXPECT_EQ(r.hIcon, 0x3F0u);
    // ヒモトキ in CP932, its NUL, then blanks to the end of the field.
    std::string want = "\x83\x71\x83\x82\x83\x67\x83\x4C";
    // Appended as a single char, because adding the literal "\0" would append nothing. The tip is
    // then 8 bytes of text, 1 NUL and 55 blanks.
    want += '\0';
    want += std::string(64 - want.size(), ' ');
    EXPECT_EQ(tip_of(r), want);
}

// An empty tip gets no NUL either, unlike the tip in the test above; the field is blanks from its
// first byte.
TEST(Traydata, EmptyTipIsAllBlanks)
{
    TrayRecord r = shell::traydata(5, shell::kTrayId, shell::kTrayFlags,
                                   shell::kTrayRemoveCallback, 6, L"");
    EXPECT_EQ(r.uCallbackMessage, 1u);
    EXPECT_EQ(tip_of(r), std::string(64, ' '));
}

TEST(Traydata, LongTipIsCutBeforeADoubleByteCharacterThatDoesNotFit)
{
    // 63 ASCII bytes and then a two-byte character: only the ASCII fits.
    std::wstring tip(63, L'x');
    tip += L"ア";
    TrayRecord r = shell::traydata(0, 1, 7, 512, 0, tip);
    // The character would need bytes 63 and 64, but the field ends at byte 63. It is dropped
    // whole, and a blank fills the last place.
    EXPECT_EQ(tip_of(r), std::string(63, 'x') + " ");

    TrayRecord full = shell::traydata(0, 1, 7, 512, 0, std::wstring(80, L'y'));
    EXPECT_EQ(tip_of(full), std::string(64, 'y'));
}

TEST(TrayCallback, RoundsHalvesToEven)
{
    struct Case { double in; int64_t out; };
    // Ties go to the even neighbour, so 1.5 and 2.5 both give 2. Values just off the half, such as
    // 7724.49 and 7724.51, go to the nearest number as usual.
    const Case cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2},
        {7724.5, 7724}, {7725.5, 7726}, {7724.49, 7724}, {7724.51, 7725},
        {14.5, 14}, {15.5, 16}, {15.0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shell::round_half_even(c.in), c.out);
    }
}

TEST(TrayCallback, DecodesTheMouseMessageFromX)
{
    struct Case { const char* name; double x; double tpp; int64_t message; bool restores; };
    // With 15 twips the results match rounding X to even and then dropping the fraction of the
    // quotient: 7724.5 becomes 7724, and 7724 / 15 is 514.9, so 514. The 7.5 row rules out those
    // same steps for fractional scales: 515 * 7.5 is 3862.5, which would round to 3862 and give
    // 514 instead of 515.
    const Case cases[] = {
        {"double-click at 15 twips per pixel", 7725, 15, 515, true},
        {"half below rounds to even, down", 7724.5, 15, 514, false},
        {"half above rounds to even, up", 7725.5, 15, 515, true},
        {"fraction dropped from quotient", 7739, 15, 515, true},
        {"next message up", 7740, 15, 516, false},
        {"left button down", 513 * 15, 15, 513, false},
        {"left button up", 514 * 15, 15, 514, false},
        {"right button up", 517 * 15, 15, 517, false},
        {"plain movement", 512 * 15, 15, 512, false},
        {"120 dpi, 12 twips per pixel", 515 * 12, 12, 515, true},
        {"144 dpi, 10 twips per pixel", 515 * 10, 10, 515, true},
        // Fractional scales: X is pixels times the scale, and the message
        // comes back whole, where rounding the scale first would give
        // 482 (7.5 taken as 8) or 490 (8.57 taken as 9).
        {"192 dpi, 7.5 twips per pixel", 515 * 7.5, 7.5, 515, true},
        {"168 dpi, 8.57 twips per pixel", 515 * (1440.0 / 168), 1440.0 / 168, 515, true},
        {"168 dpi, the next message", 516 * (1440.0 / 168), 1440.0 / 168, 516, false},
        {"fractional scale, left button up", 514 * 14.5, 14.5, 514, false},
        {"a scale of 0 decodes nothing", 515, 0, 0, false},
        {"a negative scale decodes nothing", 7725, -15, 0, false},
        {"negative X truncates toward 0", -7739, 15, -515, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::tray_message(c.x, c.tpp), c.message);
        // The first argument says whether the window is visible. While it is hidden, only message
        // 515 restores it; 514 and 516 do not.
        EXPECT_EQ(shell::tray_restores(false, c.x, c.tpp), c.restores);
        // A visible window ignores every mouse move, the double-click included.
        EXPECT_FALSE(shell::tray_restores(true, c.x, c.tpp));
    }
}

} // namespace
