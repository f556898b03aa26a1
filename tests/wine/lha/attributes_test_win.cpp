// File attributes and times on Windows: a read-only member stays read-only,
// can be replaced with -y1, and gets its stored modification time.
#include <gtest/gtest.h>
#include <windows.h>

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

} // namespace
