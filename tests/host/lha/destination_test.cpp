// Where x puts an archive's contents: without the folder an archive wraps
// itself in when that folder is named like the destination, and beside the
// archive when the destination named after it is the archive itself.
#include <gtest/gtest.h>

#include <functional>

#include "lha/command.h"
#include "support.h"

using common::Result;
using lhatest::file_member;
using lhatest::Member;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

Member folder_member(const std::string& name)
{
    Member m;
    m.dir = name + "\xFF";
    m.directory = true;
    return m;
}

Member broken(Member m)
{
    m.level = 1;
    m.bad_checksum = true;
    return m;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

struct DoubledCase {
    const char* name;
    std::vector<Member> members;
    const char* switches;
    Result expect;
    std::vector<std::string> tree;   // below the destination "report"
    bool applied;                    // the report says the folder was left out
};

const DoubledCase kDoubled[] = {
    {"Match",
     {folder_member("report"), file_member("report/a.txt", "a"), file_member("report/sub/b.txt", "b")},
     "", Result::ok, {"a.txt", "sub/", "sub/b.txt"}, true},
    {"MatchWithoutFolderEntry", {file_member("report/a.txt", "a")}, "", Result::ok, {"a.txt"}, true},
    {"CaseOnlyMatch", {file_member("REPORT/a.txt", "a"), file_member("Report/b.txt", "b")}, "", Result::ok,
     {"a.txt", "b.txt"}, true},
    {"SwitchKeepsTheFolder", {file_member("report/a.txt", "a")}, "-k", Result::ok,
     {"report/", "report/a.txt"}, false},
    {"NoMatch", {file_member("other/a.txt", "a")}, "", Result::ok, {"other/", "other/a.txt"}, false},
    {"SeveralRoots", {file_member("report/a.txt", "a"), file_member("b.txt", "b")}, "", Result::ok,
     {"b.txt", "report/", "report/a.txt"}, false},
    {"TwoTopFolders", {file_member("report/a.txt", "a"), file_member("reports/b.txt", "b")}, "", Result::ok,
     {"report/", "report/a.txt", "reports/", "reports/b.txt"}, false},
    {"SingleFileNamedLikeTheDestination", {file_member("report", "r")}, "", Result::ok, {"report"}, false},
    {"UnsafeMemberAmongThem", {file_member("report/a.txt", "a"), file_member("report/../../x", "x")}, "",
     Result::unsafe_path, {"report/", "report/a.txt"}, false},
    // The header walk meets the broken second header: the names after it
    // are unknown, so the folder stays.
    {"DamagedArchive", {file_member("report/a.txt", "a", 1), broken(file_member("report/b.txt", "b"))}, "",
     Result::not_archive, {"report/", "report/a.txt"}, false},
};

class Doubled : public testing::TestWithParam<DoubledCase> {};

TEST_P(Doubled, TopFolderNamedLikeTheDestination)
{
    const DoubledCase& c = GetParam();
    TempDir tmp;
    lhatest::write_bytes(tmp.path() / "report.lzh", lhatest::build_archive(c.members));
    std::string report;
    std::string line = std::string("x -d1 -y1 ") + c.switches + " " + quoted(tmp.str("report.lzh")) + " " +
                       quoted(tmp.str("report")) + "/ *.*";
    EXPECT_EQ(lha::run_command(line, report), c.expect) << report;
    EXPECT_EQ(lhatest::tree(tmp.path() / "report"), c.tree) << report;
    EXPECT_EQ(report.find("every member lies in the folder") != std::string::npos, c.applied) << report;
}

INSTANTIATE_TEST_SUITE_P(Lha, Doubled, testing::ValuesIn(kDoubled),
                         [](const testing::TestParamInfo<DoubledCase>& i) { return std::string(i.param.name); });

// -k belongs to x only.
TEST(Doubled, KeepSwitchOnlyForX)
{
    lha::Command c;
    std::string error;
    EXPECT_EQ(lha::parse_command("x -k a.lzh out/", c, error), Result::ok);
    EXPECT_TRUE(c.keep_top_folder);
    EXPECT_EQ(lha::parse_command("e -k a.lzh out/", c, error), Result::bad_command);
    EXPECT_EQ(lha::parse_command("t -k a.lzh", c, error), Result::bad_command);
}

// An archive without an extension, extracted into the folder named after
// it, which is the archive itself: the job goes to a free name beside it.
TEST(ExtensionlessArchive, ExtractedBesideItself)
{
    TempDir tmp;
    auto bytes = lhatest::build_archive({file_member("a.txt", "a"), file_member("download/b.txt", "b")});
    lhatest::write_bytes(tmp.path() / "download", bytes);
    lhatest::write_text(tmp.path() / "download (2)", "someone's file");
    std::string report;
    std::string line = "x -d1 -y1 " + quoted(tmp.str("download")) + " " + quoted(tmp.str("download")) + "\\ *.*";
    EXPECT_EQ(lha::run_command(line, report), Result::ok) << report;
    EXPECT_EQ(lhatest::read_bytes(tmp.path() / "download"), bytes);
    EXPECT_EQ(lhatest::read_text(tmp.path() / "download (2)"), "someone's file");
    EXPECT_EQ(lhatest::tree(tmp.path() / "download (3)"),
              (std::vector<std::string>{"a.txt", "download/", "download/b.txt"}));
    EXPECT_NE(report.find("extracted into " + tmp.str("download (3)")), std::string::npos) << report;
}

} // namespace
