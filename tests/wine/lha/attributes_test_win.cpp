// File attributes, times and paths on Windows: a read-only member stays
// read-only, can be replaced with -y1, and gets its stored modification
// time; a member path past MAX_PATH is written all the same.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "lha/extract.h"
#include "support.h"

using common::Result;

namespace {

TEST(Attributes, ReadOnlyMemberReplacedWithY1)
{
    lhatest::TempDir tmp;
    lhatest::Member m = lhatest::file_member("\x95\x5C.txt", "data", 0);   // 表.txt in CP932
    m.dos_attr = 0x01;
    lhatest::write_bytes(lhatest::u8path(tmp.str("a.lzh")), lhatest::build_archive({m}));
    lhatest::Member u = lhatest::file_member("u.txt", "u", 2);
    u.stamp = 1234567890;
    lhatest::write_bytes(lhatest::u8path(tmp.str("b.lzh")), lhatest::build_archive({u}));

    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    o.overwrite = true;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string report;
        ASSERT_EQ(lha::extract_archive(o, report), Result::ok) << report;
        DWORD attr = GetFileAttributesW(common::utf8_to_wide(tmp.str("out/表.txt")).c_str());
        ASSERT_NE(attr, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(attr & FILE_ATTRIBUTE_READONLY);
    }

    o.archive = tmp.str("b.lzh");
    std::string report;
    ASSERT_EQ(lha::extract_archive(o, report), Result::ok) << report;
    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(common::utf8_to_wide(tmp.str("out/u.txt")).c_str(), GetFileExInfoStandard, &d));
    uint64_t ticks = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(ticks, (1234567890ull + 11644473600ull) * 10000000ull);
}

// A 0x41 time with the top bit set is no FILETIME the system can hold: the
// member gets its Unix stamp instead, and the report says so.
TEST(Attributes, OutOfRangeFileTimeFallsBackToTheStamp)
{
    lhatest::TempDir tmp;
    lhatest::Member u = lhatest::file_member("t.txt", "t", 2);
    u.stamp = 1234567890;
    std::string times;
    for (uint64_t t : {1ull, 0x8000000000000001ull, ~0ull})
        for (int i = 0; i < 8; ++i) times += static_cast<char>(t >> (8 * i));
    u.ext.push_back({0x41, times});
    lhatest::write_bytes(lhatest::u8path(tmp.str("t.lzh")), lhatest::build_archive({u}));
    lha::ExtractOptions o;
    o.archive = tmp.str("t.lzh");
    o.destination = tmp.str("out");
    std::string report;
    ASSERT_EQ(lha::extract_archive(o, report), Result::ok) << report;
    EXPECT_NE(report.find("not applied: t.txt"), std::string::npos) << report;
    WIN32_FILE_ATTRIBUTE_DATA d{};
    ASSERT_TRUE(GetFileAttributesExW(common::utf8_to_wide(tmp.str("out/t.txt")).c_str(), GetFileExInfoStandard, &d));
    uint64_t ticks = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(ticks, (1234567890ull + 11644473600ull) * 10000000ull);
}

// 30 folders deep, over 300 characters below the destination: the file
// goes through the long-path form. The test reads it and removes it the
// same way (the usual helpers stop at MAX_PATH).
TEST(LongPaths, MemberPastMaxPathIsWritten)
{
    lhatest::TempDir tmp;
    std::string name;
    for (int i = 0; i < 30; ++i) name += "folder" + std::to_string(100 + i) + "/";
    name += "f.txt";
    lhatest::write_bytes(lhatest::u8path(tmp.str("a.lzh")),
                         lhatest::build_archive({lhatest::file_member(name, "deep")}));
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), Result::ok) << report;

    std::wstring rel = common::utf8_to_wide(name);
    for (auto& c : rel)
        if (c == L'/') c = L'\\';
    std::wstring base = common::utf8_to_wide(tmp.str("out"));
    for (auto& c : base)
        if (c == L'/') c = L'\\';
    wchar_t full[MAX_PATH];
    ASSERT_NE(GetFullPathNameW(base.c_str(), MAX_PATH, full, nullptr), 0u);
    std::wstring path = std::wstring(L"\\\\?\\") + full + L"\\" + rel;
    ASSERT_GT(path.size(), size_t(MAX_PATH));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    CloseHandle(h);
    EXPECT_EQ(std::string(buf, got), "deep");

    EXPECT_TRUE(DeleteFileW(path.c_str()));
    while (true) {
        path.resize(path.rfind(L'\\'));
        if (path.size() <= 4 + wcslen(full)) break;
        RemoveDirectoryW(path.c_str());
    }
}

} // namespace
