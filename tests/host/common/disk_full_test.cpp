// A disk that fills up, through the file seam's test faults: a member that
// does not fit fails alone with disk_full and leaves nothing behind, and the
// members after it are still extracted; a pack that runs out of space leaves
// no archive, or the old one. The same table runs over both extractors, on
// the host and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "lha/add.h"
#include "lha/extract.h"
#include "support/files.h"
#include "zip/command.h"
#include "zip/support.h"

namespace {

namespace fs = std::filesystem;
using common::Result;
using testsup::TempDir;

// Past the size from which free space is asked about; zeros, so that both
// archives stay small.
const std::string kBig(common::kSpaceCheckedFrom + 5, '\0');
const std::string kSmall = "a small member after the big one";

// Resets the faults whatever way a test ends.
struct Faults {
    explicit Faults(const common::DiskFaults& f) { common::set_disk_faults_for_testing(f); }
    ~Faults() { common::set_disk_faults_for_testing({}); }
};

std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(testsup::u8(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// An archive of big.bin then small.txt, made by our LHA writer or built as
// a ZIP with deflated members.
std::string make_archive(const TempDir& tmp, bool zip)
{
    const fs::path src = tmp.path() / "src";
    if (zip) {
        ziptest::Builder b;
        b.add({.name = "big.bin", .data = kBig, .method = 8});
        b.add({.name = "small.txt", .data = kSmall, .method = 8});
        testsup::write_file(tmp.path() / "a.zip", b.build());
        return tmp.str("a.zip");
    }
    testsup::write_file(src / "big.bin", kBig);
    testsup::write_file(src / "small.txt", kSmall);
    lha::AddOptions o;
    o.archive = tmp.str("a.lzh");
    o.files = {testsup::u8(src / "big.bin"), testsup::u8(src / "small.txt")};
    std::string report;
    EXPECT_EQ(lha::add_to_archive(o, report), Result::ok) << report;
    return o.archive;
}

Result extract(bool zip, const std::string& archive, const std::string& dest, std::string& report)
{
    if (zip) {
        zip::Options o;
        o.archive = archive;
        o.destination = dest;
        o.overwrite = true;
        return zip::run(o, report);
    }
    lha::ExtractOptions o;
    o.archive = archive;
    o.destination = dest;
    o.overwrite = true;
    return lha::extract_archive(o, report);
}

struct Case {
    const char* name;
    common::DiskFaults faults;
    bool old_big;   // a file big.bin is there before
};

const Case kCases[] = {
    // free_space says too little: refused before writing (the real disk
    // would have taken it).
    {"RefusedBeforeWriting", {std::nullopt, uint64_t(1) << 20}, false},
    // Writes fail part-way: the partial file goes.
    {"FailsPartWay", {uint64_t(200) << 10, std::nullopt}, false},
    {"FailsPartWayOverOldFile", {uint64_t(200) << 10, std::nullopt}, true},
};

TEST(DiskFull, MemberFailsAloneAndLeavesNothing)
{
    for (bool zip : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(zip ? "zip " : "lha ") + c.name);
            TempDir tmp;
            const std::string archive = make_archive(tmp, zip);
            const fs::path dest = tmp.path() / "out";
            fs::create_directories(dest);
            if (c.old_big) testsup::write_file(dest / "big.bin", "old contents");
            std::string report;
            Result r;
            {
                Faults faults(c.faults);
                r = extract(zip, archive, testsup::u8(dest), report);
            }
            EXPECT_EQ(r, Result::disk_full) << report;
            EXPECT_NE(report.find("big.bin"), std::string::npos) << report;
            EXPECT_EQ(testsup::read_file(dest / "small.txt"), kSmall);
            if (c.old_big) {
                EXPECT_EQ(testsup::read_file(dest / "big.bin"), "old contents");
                EXPECT_EQ(names_in(dest), (std::vector<std::string>{"big.bin", "small.txt"}));
            } else {
                EXPECT_EQ(names_in(dest), std::vector<std::string>{"small.txt"});
            }
        }
    }
}

// A large member whose file is already there, identical, needs no room: it
// is left as it is although the disk could not take it again.
TEST(DiskFull, IdenticalFileNeedsNoRoom)
{
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "lha");
        TempDir tmp;
        const std::string archive = make_archive(tmp, zip);
        const fs::path dest = tmp.path() / "out";
        testsup::write_file(dest / "big.bin", kBig);
        std::string report;
        Result r;
        {
            Faults faults({std::nullopt, uint64_t(1) << 20});
            r = extract(zip, archive, testsup::u8(dest), report);
        }
        EXPECT_EQ(r, Result::ok) << report;
        EXPECT_EQ(testsup::read_file(dest / "small.txt"), kSmall);
        EXPECT_EQ(names_in(dest), (std::vector<std::string>{"big.bin", "small.txt"}));
    }
}

TEST(DiskFull, PackLeavesNoArchiveOrTheOldOne)
{
    // One large file, and a folder of small ones (packed away from the walk).
    for (bool folder : {false, true})
    for (bool existing : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        SCOPED_TRACE(existing ? "existing archive" : "new archive");
        TempDir tmp;
        std::string noise(300000, '\0');   // random: packs to about its size
        std::mt19937 rng(5);
        for (auto& ch : noise) ch = static_cast<char>(rng());
        if (folder) {
            for (int i = 0; i < 15; ++i)
                testsup::write_file(tmp.path() / "noise" / ("part" + std::to_string(i)),
                                    noise.substr(static_cast<size_t>(i) * 20000, 20000));
        } else {
            testsup::write_file(tmp.path() / "noise.bin", noise);
        }
        testsup::write_file(tmp.path() / "small.txt", kSmall);
        lha::AddOptions o;
        o.archive = tmp.str("a.lzh");
        std::string report, old;
        if (existing) {
            o.files = {tmp.str("small.txt")};
            ASSERT_EQ(lha::add_to_archive(o, report), Result::ok) << report;
            old = testsup::read_file(tmp.path() / "a.lzh");
        }
        const std::vector<std::string> before = names_in(tmp.path());
        o.files = {tmp.str(folder ? "noise" : "noise.bin")};
        {
            Faults faults({uint64_t(100) << 10, std::nullopt});
            EXPECT_EQ(lha::add_to_archive(o, report), Result::disk_full) << report;
        }
        EXPECT_EQ(names_in(tmp.path()), before);
        if (existing) {
            EXPECT_TRUE(testsup::read_file(tmp.path() / "a.lzh") == old);
        }
    }
}

} // namespace
