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
        {L"D:\\ツール\\表", L"D:\\ツール\\表\\himo.INI"},  // 表 ends in byte 0x5C in CP932
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder #" << (&c - cases));
        EXPECT_EQ(settings::ini_path(c.folder), c.path);
    }
}

} // namespace
