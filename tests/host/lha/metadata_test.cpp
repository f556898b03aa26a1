// What extraction restores besides the bytes: modification times from each
// kind of stored stamp, and the read-only attribute.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "lha/extract.h"
#include "support.h"

using common::Result;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

int64_t mtime_of(const fs::path& p)
{
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

TEST(Metadata, TimesAndReadOnlyRestored)
{
    TempDir tmp;
    lhatest::Member unix_time = lhatest::file_member("u.txt", "u", 2);
    unix_time.stamp = 1234567890;
    // DOS stamp 2001-02-03 04:05:06 local time.
    lhatest::Member dos_time = lhatest::file_member("d.txt", "d", 0);
    dos_time.stamp = ((2001 - 1980) << 25) | (2 << 21) | (3 << 16) | (4 << 11) | (5 << 5) | (6 / 2);
    dos_time.dos_attr = 0x01;   // read-only
    lhatest::Member folder;
    folder.dir = "sub\xFF";
    folder.directory = true;
    folder.stamp = 1000000000;
    lhatest::Member inside = lhatest::file_member("f.txt", "f", 2);
    inside.dir = "sub\xFF";
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({unix_time, dos_time, folder, inside}));

    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    std::string report;
    ASSERT_EQ(lha::extract_archive(o, report), Result::ok) << report;

    EXPECT_EQ(mtime_of(tmp.path() / "out/u.txt"), 1234567890);
    std::tm local{};
    local.tm_year = 101;
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 4;
    local.tm_min = 5;
    local.tm_sec = 6;
    local.tm_isdst = -1;
    EXPECT_EQ(mtime_of(tmp.path() / "out/d.txt"), static_cast<int64_t>(std::mktime(&local)));
    // The folder's own time survives the file written into it afterwards.
    EXPECT_EQ(mtime_of(tmp.path() / "out/sub"), 1000000000);
    auto perms = fs::status(tmp.path() / "out/d.txt").permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(fs::status(tmp.path() / "out/u.txt").permissions() & fs::perms::owner_write, fs::perms::none);

    // Extracting again over the read-only file with -y1 replaces it.
    o.overwrite = true;
    report.clear();
    EXPECT_EQ(lha::extract_archive(o, report), Result::ok) << report;
}

} // namespace
