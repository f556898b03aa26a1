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

// FILETIMEs in a 0x41 record that no file can carry (the top bit set) are
// dropped: the member keeps its Unix stamp, the report says so, and the
// members after it are extracted as usual.
TEST(Metadata, OutOfRangeFileTimeFallsBackToTheStamp)
{
    auto filetimes = [](uint64_t created, uint64_t modified, uint64_t accessed) {
        std::string d;
        for (uint64_t t : {created, modified, accessed})
            for (int i = 0; i < 8; ++i) d += static_cast<char>(t >> (8 * i));
        return d;
    };
    const uint64_t k2001 = 126276066000000000ull;   // 2001-02-27 UTC as FILETIME
    struct Case {
        const char* name;
        uint64_t modified;
        int64_t want_mtime;
        bool noted;
    } cases[] = {
        {"fits.txt", k2001, (k2001 - 116444736000000000ull) / 10000000, false},
        {"top-bit.txt", 0x8000000000000001ull, 1234567890, true},
        {"all-ones.txt", ~0ull, 1234567890, true},
    };
    TempDir tmp;
    std::vector<lhatest::Member> members;
    for (const Case& c : cases) {
        lhatest::Member m = lhatest::file_member(c.name, c.name, 2);
        m.stamp = 1234567890;
        m.ext.push_back({0x41, filetimes(c.modified, c.modified, c.modified)});
        members.push_back(m);
    }
    members.push_back(lhatest::file_member("after.txt", "after", 2));
    lhatest::write_bytes(tmp.path() / "t.lzh", lhatest::build_archive(members));

    lha::ExtractOptions o;
    o.archive = tmp.str("t.lzh");
    o.destination = tmp.str("out");
    std::string report;
    ASSERT_EQ(lha::extract_archive(o, report), Result::ok) << report;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lhatest::read_text(tmp.path() / "out" / c.name), c.name);
        EXPECT_EQ(mtime_of(tmp.path() / "out" / c.name), c.want_mtime);
        EXPECT_EQ(report.find(std::string("not applied: ") + c.name) != std::string::npos, c.noted)
            << report;
    }
    EXPECT_EQ(lhatest::read_text(tmp.path() / "out/after.txt"), "after");
}

} // namespace
