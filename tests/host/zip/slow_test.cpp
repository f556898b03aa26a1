// A member over 4 GiB, streamed into Info-ZIP from stdin (Zip64 sizes in
// the data descriptor and the central directory). Slow: several GB of
// output.
#include <gtest/gtest.h>

#include "support.h"
#include "support/slow.h"
#include "zip/command.h"

using namespace ziptest;

TEST(ZipSlow, MemberOver4GiB)
{
    HIMO_SLOW_TEST();
    TempDir tmp;
    fs::path archive = tmp.path() / "big.zip";
    // seq's lines are all different, so deflate stays far from a bomb's ratio.
    const std::string source = "seq 1 480000000";
    ASSERT_EQ(shell(source + " | zip -q -1 " + sh_quote(archive.string()) + " -"), 0);
    fs::path dest = tmp.path() / "out";
    std::string report;
    common::Result r = zip::run_command("-x -o -q \"" + archive.string() + "\" \"" + dest.string() + "/\" *.*",
                                        report);
    ASSERT_EQ(r, common::Result::ok) << report;
    EXPECT_GT(fs::file_size(dest / "-"), 4ull << 30);
    EXPECT_EQ(shell(source + " | cmp -s - " + sh_quote((dest / "-").string())), 0);
}
