// Where the settings file lives.
#include "settings/inifile.h"

#include <gtest/gtest.h>

namespace {

TEST(IniPath, OneSeparatorBeforeTheName) {
    struct Case { const wchar_t* folder; const wchar_t* path; };
    const Case cases[] = {
        {L"C:\\Program Files\\himo", L"C:\\Program Files\\himo\\himo.INI"},
        {L"C:\\", L"C:\\himo.INI"},                       // a drive's root
        {L"\\\\server\\share\\", L"\\\\server\\share\\himo.INI"},
        // Only the unit L'\\' separates. 表 ends in the byte 0x5C in CP932
        // and ぜ (U+305C) is a unit whose low byte is 0x5C: a test on the
        // ANSI form, or on a unit cut to a char, takes them for separators.
        {L"D:\\ツール\\表", L"D:\\ツール\\表\\himo.INI"},
        {L"D:\\ツール\\ぜ", L"D:\\ツール\\ぜ\\himo.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder #" << (&c - cases));
        EXPECT_EQ(settings::ini_path(c.folder), c.path);
    }
}

} // namespace
