// Archives made at test time by jlha (Shift_JIS names at header levels 0, 1
// and 2, names whose trail byte is 0x5C, blanks) extracted by our host
// command, as Linux users and the benchmarks drive it.
#include <gtest/gtest.h>

#include "support.h"

using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

using testsup::sh_quote;
int run(const std::string& cmd) { return testsup::shell(cmd); }
bool have(const char* tool) { return testsup::have_tool(tool); }

const std::string kOurs = HIMO_UNLHA32;

class Jlha : public testing::TestWithParam<int> {};

// Packs the files with jlha at the header level given by the parameter, has our command test and
// extract the archive, then compares each file with the data first written. The same name strings
// are used on both sides, so a name converted wrongly shows up as a file that can't be read back.
TEST_P(Jlha, ShiftJisNamesExtractIdentically)
{
    if (!have("jlha")) GTEST_SKIP() << "jlha not installed";
    int level = GetParam();
    TempDir tmp;
    fs::path src = tmp.path() / "src";
    // 表 = 95 5C and ソ = 83 5C in Shift_JIS; 能 = 94 5C.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"表/ソ.txt", "hello\n"},
        {"能 力/a b.txt", std::string(20000, 'z') + "tail"},
        {"plain.bin", std::string("\0\1\2\3\xff", 5)},
    };
    for (const auto& [name, data] : files) {
        fs::create_directories((src / name).parent_path());
        lhatest::write_text(src / name, data);
    }
    fs::path arc = tmp.path() / "arc.lzh";
    std::string names;
    for (const auto& f : files) names += " " + sh_quote(f.first);
    // The cd keeps the stored names relative to src, so the same strings find the files again
    // below out. The parameter becomes part of the jlha command, giving a0y, a1y or a2y.
    ASSERT_EQ(run("cd " + sh_quote(src.string()) + " && jlha a" + std::to_string(level) + "y " +
                  sh_quote(arc.string()) + names + " >/dev/null 2>&1"),
              0);

    EXPECT_EQ(run(sh_quote(kOurs) + " t " + sh_quote(arc.string()) + " >/dev/null"), 0);
    fs::path out = tmp.path() / "出力 先";
    // The pattern is quoted so that the shell passes it on unexpanded. The target folder has a
    // blank and Japanese characters in its own name, which tests the destination argument too.
    ASSERT_EQ(run(sh_quote(kOurs) + " x -y1 " + sh_quote(arc.string()) + " " + sh_quote(out.string() + "/") +
                  " '*.*' >/dev/null"),
              0);
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lhatest::read_text(out / name), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Jlha, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& i) { return "level" + std::to_string(i.param); });

TEST(HostCommand, ExitStatusAndFileCount)
{
    TempDir tmp;
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({lhatest::file_member("a.txt", "a"),
                                                                       lhatest::file_member("b.txt", "b")}));
    lhatest::write_text(tmp.path() / "t.txt", "text");
    std::string count = kOurs + " --file-count ";
    EXPECT_EQ(run(count + sh_quote(tmp.str("a.lzh")) + " > " + sh_quote(tmp.str("n1"))), 0);
    EXPECT_EQ(lhatest::read_text(tmp.path() / "n1"), "2\n");
    // For a file that is no archive the count is still an answer: the status stays 0 and -1 goes
    // to standard output.
    EXPECT_EQ(run(count + sh_quote(tmp.str("t.txt")) + " > " + sh_quote(tmp.str("n2"))), 0);
    EXPECT_EQ(lhatest::read_text(tmp.path() / "n2"), "-1\n");
    // This archive was just counted as 2, so the expected status 1 is about the arguments, not the
    // content.
    EXPECT_EQ(run(sh_quote(kOurs) + " x -z " + sh_quote(tmp.str("a.lzh")) + " >/dev/null"), 1);
    EXPECT_EQ(run(sh_quote(kOurs) + " x " + sh_quote(tmp.str("t.txt")) + " >/dev/null"), 3);
}

} // namespace
