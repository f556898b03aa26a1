// The root at the start of a path, read as a Windows path and as a member
// name: the length covered, and where the two readings part.
#include "common/path_root.h"

#include <gtest/gtest.h>

namespace {

using common::RootRule;

TEST(RootLength, BothReadings)
{
    struct Case {
        const char* path;
        size_t windows;
        size_t member;
    };
    const Case cases[] = {
        // Read alike.
        {"", 0, 0},
        {"memo.txt", 0, 0},
        {"a\\b", 0, 0},
        {".\\a", 0, 0},
        {"..\\a", 0, 0},
        {"\\", 1, 1},
        {"/", 1, 1},
        {"\\\\\\x", 4, 4},
        {"/x/y", 1, 1},
        {"C:", 2, 2},
        {"C:\\", 3, 3},
        {"c:/x/y", 3, 3},
        {"C:\\\\x", 4, 4},
        {"\\\\server", 8, 8},
        {"\\\\server\\share", 14, 14},
        {"\\\\server\\share\\", 15, 15},
        {"\\\\server\\share\\x\\y", 15, 15},
        {"//server/share/x", 15, 15},
        {"\\\\?", 3, 3},
        {"\\\\?\\", 4, 4},
        {"\\\\?\\C:\\", 7, 7},
        {"\\\\?\\C:\\x", 7, 7},
        {"//?/C:/x", 7, 7},
        {"\\\\?\\x", 4, 4},
        {"\\\\?\\UNC\\server\\share\\x", 21, 21},
        {"\\\\?\\unc\\server\\share\\x", 21, 21},
        {"//?/UNC/server/share/x", 21, 21},
        {"\\\\?\\UNC\\server", 14, 14},
        {"\\\\?\\UNCx\\y", 4, 4},
        {"\\\\.\\", 4, 4},
        {"\\\\.\\C:\\x", 7, 7},
        {"\\\\.\\pipe\\x", 4, 4},
        // A drive of any character but a letter, or one not followed by a
        // separator, is a drive to Windows only.
        {"C:x", 2, 0},
        {"C:x\\y", 2, 0},
        {"1:\\x", 3, 0},
        {"\\\\?\\C:x", 6, 4},
        // The word UNC: any case for a member name, and also at the end.
        {"\\\\?\\Unc\\s\\h\\x", 4, 12},
        {"\\\\?\\UNC", 4, 7},
        // A run of separators: one belongs to the prefix of a Windows path,
        // and the next starts an empty server name; a member name's prefix
        // takes the whole run.
        {"\\\\\\server\\share\\x", 10, 16},
        {"\\\\?\\UNC\\\\s\\h\\x", 11, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(common::root_length(c.path, RootRule::windows_path), c.windows);
        EXPECT_EQ(common::root_length(c.path, RootRule::member_name), c.member);
    }
}

} // namespace
