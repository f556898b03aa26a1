// Links already in the destination, as Windows sees them (reparse points):
// extraction must neither create folders nor write files through them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lha/extract.h"
#include "support.h"

using common::Result;
namespace fs = std::filesystem;

namespace {

// The fixture folder holds outside/f ("precious"), dest/evil -> ../outside
// and dest/flink -> ../outside/f, made fresh before the run.
class LinkFixture : public testing::Test {
protected:
    void SetUp() override
    {
        const char* f = std::getenv("HIMO_LHA_LINK_FIXTURE");
        if (!f) GTEST_SKIP() << "HIMO_LHA_LINK_FIXTURE not set";
        root_ = f;
    }
    Result extract(const std::vector<lhatest::Member>& members, std::string& report)
    {
        archive_ = root_ + "/a.lzh";
        lhatest::write_bytes(lhatest::u8path(archive_), lhatest::build_archive(members));
        lha::ExtractOptions o;
        o.archive = archive_;
        o.destination = root_ + "/dest";
        o.overwrite = true;
        return lha::extract_archive(o, report);
    }
    std::string root_, archive_;
};

TEST_F(LinkFixture, FolderLinkNotFollowed)
{
    std::string report;
    EXPECT_EQ(extract({lhatest::file_member("evil/x.txt", "x")}, report), Result::unsafe_path) << report;
    EXPECT_FALSE(fs::exists(lhatest::u8path(root_ + "/outside/x.txt")));
}

// Whether the link is kept (refused) or replaced by the new file depends on
// what the system reports for it; either way its target stays untouched.
TEST_F(LinkFixture, FileLinkNotWrittenThrough)
{
    std::string report;
    extract({lhatest::file_member("flink", "replaced")}, report);
    EXPECT_EQ(lhatest::read_text(lhatest::u8path(root_ + "/outside/f")), "precious");
}

} // namespace
