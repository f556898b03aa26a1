// The command interpreter: parsing of the lines the program sends (with
// blanks and Japanese in every path), the switch table, and whole commands
// run against real files.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "lha/command.h"
#include "lha/reader.h"
#include "support.h"

using common::Result;
using lha::CommandKind;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

// The defaults are what a line without switches should give, so a case only has to state what
// differs. Refused lines stop at expect, because the test looks at no other field for them.
struct ParseCase {
    const char* name;
    const char* line;
    Result expect;
    CommandKind kind = CommandKind::extract;
    const char* archive = "";
    // Filled by a name after the archive that ends in a slash of either kind; other names go to
    // names. The separator is kept.
    const char* destination = "";
    std::vector<std::string> names = {};
    bool overwrite = false;
    int method = 5;
    int level = 2;
};

const ParseCase kParse[] = {
    {"CompressLine", R"(a "C:\doc\memo.lzh" "C:\doc\memo.txt")", Result::ok, CommandKind::add,
     R"(C:\doc\memo.lzh)", "", {R"(C:\doc\memo.txt)"}, false, 5, 2},
    {"ExtractLine", R"(x -d1 -y1 "C:\doc\memo.lzh" "C:\doc\memo"\ *.*)", Result::ok, CommandKind::extract,
     R"(C:\doc\memo.lzh)", R"(C:\doc\memo\)", {"*.*"}, true, 5, 2},
    {"CompressLineJapaneseBlanks", R"(a "C:\書類 フォルダ\表示 ソフト.lzh" "C:\書類 フォルダ\表示 ソフト.txt")",
     Result::ok, CommandKind::add, R"(C:\書類 フォルダ\表示 ソフト.lzh)", "", {R"(C:\書類 フォルダ\表示 ソフト.txt)"},
     false, 5, 2},
    {"ExtractLineJapaneseBlanks", R"(x -d1 -y1 "D:\出力 先\表示 ソフト.lzh" "D:\出力 先\表示 ソフト"\ *.*)",
     Result::ok, CommandKind::extract, R"(D:\出力 先\表示 ソフト.lzh)", R"(D:\出力 先\表示 ソフト\)", {"*.*"}, true,
     5, 2},
    {"AddSwitches", R"(a -m7 -h1 -mx x.lzh a.txt b.txt)", Result::ok, CommandKind::add, "x.lzh", "",
     {"a.txt", "b.txt"}, false, 7, 1},
    {"UpperCaseCommandAndSwitch", R"(X -Y1 x.lzh out/)", Result::ok, CommandKind::extract, "x.lzh", "out/", {},
     true, 5, 2},
    {"FlatExtract", R"(e x.lzh out\ *.txt)", Result::ok, CommandKind::extract_flat, "x.lzh", R"(out\)",
     {"*.txt"}, false, 5, 2},
    {"ListWithPatterns", R"(l x.lzh *.c *.h)", Result::ok, CommandKind::list, "x.lzh", "", {"*.c", "*.h"},
     false, 5, 2},
    {"QuotedDashIsAName", R"(t x.lzh "-y1")", Result::ok, CommandKind::test, "x.lzh", "", {"-y1"}, false, 5, 2},
    {"EmptyQuotesAndSwitchAfterNames", R"(x "" x.lzh "" out\ -y1)", Result::ok, CommandKind::extract,
     "x.lzh", R"(out\)", {}, true, 5, 2},
    {"UnbalancedQuoteRunsToTheEnd", R"(x "a b.lzh out\)", Result::ok, CommandKind::extract,
     R"(a b.lzh out\)", "", {}, false, 5, 2},
    {"OnlyEmptyQuotes", R"(x "" "")", Result::bad_command},
    {"Empty", "", Result::bad_command},
    {"UnknownCommand", "q x.lzh", Result::bad_command},
    {"CommandIsASwitch", "-x x.lzh", Result::bad_command},
    {"UnknownSwitch", "x -z x.lzh", Result::bad_command},
    {"MethodSwitchOnExtract", "x -m5 x.lzh", Result::bad_command},
    {"UnsupportedMethod", "a -m4 x.lzh a.txt", Result::bad_command},
    {"FoldersSwitchOnFlatExtract", "e -d1 x.lzh", Result::bad_command},
    {"NoArchive", "x -y1", Result::bad_command},
    {"NothingToAdd", "a x.lzh", Result::bad_command},
    {"TwoDestinations", R"(x x.lzh a\ b\)", Result::bad_command},
};

// Empty on purpose: it only ties the table's type to the test, and each row becomes a test of its
// own.
class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Line)
{
    const ParseCase& c = GetParam();
    lha::Command cmd;
    std::string error;
    ASSERT_EQ(lha::parse_command(c.line, cmd, error), c.expect) << error;
    // A refused line must come with an explanation. What cmd holds after a refusal is left open,
    // so the test ends before reading it.
    if (c.expect != Result::ok) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.archive, c.archive);
    EXPECT_EQ(cmd.destination, c.destination);
    EXPECT_EQ(cmd.names, c.names);
    EXPECT_EQ(cmd.overwrite, c.overwrite);
    EXPECT_EQ(cmd.method, c.method);
    EXPECT_EQ(cmd.header_level, c.level);
}

// googletest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the rows are named without blanks.
INSTANTIATE_TEST_SUITE_P(Lines, Parse, testing::ValuesIn(kParse),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// The DLL turns its CP932 line into UTF-8 before tokenising; a name whose last
// byte is the trail byte 0x5C (ソ = 83 5C) must stay a member pattern and not
// become the destination folder.
TEST(ParseCp932, TrailByte5CIsNotASeparator)
{
    std::string cp932 = "x -y1 \"C:\\\x83\x5C.lzh\" \"C:\\out\\\" \"\x83\x5C\"";
    auto line = common::cp932_to_utf8(cp932);
    ASSERT_TRUE(line);
    lha::Command cmd;
    std::string error;
    ASSERT_EQ(lha::parse_command(*line, cmd, error), Result::ok) << error;
    EXPECT_EQ(cmd.archive, "C:\\ソ.lzh");
    EXPECT_EQ(cmd.destination, "C:\\out\\");
    EXPECT_EQ(cmd.names, std::vector<std::string>{"ソ"});
}

// The command line is UTF-8 on every platform, hence u8() and not the path's native form. Nothing
// is escaped, so a path that contains a quote cannot be passed this way.
std::string quoted(const fs::path& p)
{
    std::string s = "\"";
    s += lhatest::u8(p);
    s += '"';
    return s;
}

// The extract line exactly as the program builds it, on real Japanese paths
// with blanks: the separator after the closing quote makes the folder.
TEST(RunCommand, ProgramExtractLineJapaneseBlanks)
{
    TempDir tmp;
    fs::path folder = tmp.path() / lhatest::u8path("書類 フォルダ");
    fs::create_directories(folder);
    // The stored name is CP932, 95 5C 5C 83 5C and ".txt", in which only the middle 5C divides
    // folder and file. Extraction has to decode it before splitting, or the folder 表 below would
    // not exist.
    lhatest::Member sub = lhatest::file_member("\x95\x5C\\\x83\x5C.txt", "trail bytes", 0);   // 表\ソ.txt
    lhatest::write_bytes(folder / lhatest::u8path("表示 ソフト.lzh"),
                         lhatest::build_archive({lhatest::file_member("memo.txt", "hello"), sub}));
    // The backslash goes outside the closing quote, so this also covers joining a quoted part with
    // what follows it, and a backslash as folder mark where the system itself uses slashes.
    std::string line = "x -d1 -y1 " + quoted(folder / lhatest::u8path("表示 ソフト.lzh")) + " " + quoted(folder / lhatest::u8path("表示 ソフト")) + "\\ *.*";
    std::string report;
    ASSERT_EQ(lha::run_command(line, report), Result::ok) << report;
    EXPECT_EQ(lhatest::read_text(folder / lhatest::u8path("表示 ソフト/memo.txt")), "hello");
    EXPECT_EQ(lhatest::read_text(folder / lhatest::u8path("表示 ソフト/表/ソ.txt")), "trail bytes");
    // -y1: the same line again replaces the files.
    report.clear();
    EXPECT_EQ(lha::run_command(line, report), Result::ok) << report;
    // Without -y1 files identical to their members are left as they are,
    // and a file changed since is kept and reported.
    report.clear();
    // No pattern follows the destination, which selects all members, and no -y1 is given, so
    // nothing may be overwritten.
    std::string keep = "x " + quoted(folder / lhatest::u8path("表示 ソフト.lzh")) + " " + quoted(folder / lhatest::u8path("表示 ソフト")) + "\\";
    EXPECT_EQ(lha::run_command(keep, report), Result::ok) << report;
    lhatest::write_text(folder / lhatest::u8path("表示 ソフト/memo.txt"), "edited");
    // Cleared so that the search for memo.txt below can only find text from this run.
    report.clear();
    // Keeping the user's file still fails the command, so that a caller does not take the
    // extraction for complete.
    EXPECT_EQ(lha::run_command(keep, report), Result::write_error);
    EXPECT_NE(report.find("memo.txt"), std::string::npos) << report;
    EXPECT_EQ(lhatest::read_text(folder / lhatest::u8path("表示 ソフト/memo.txt")), "edited");
}

TEST(RunCommand, ListAndTest)
{
    TempDir tmp;
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({lhatest::file_member("dir/日本語.txt", "x")}));
    std::string report;
    EXPECT_EQ(lha::run_command("l " + quoted(tmp.path() / "a.lzh"), report), Result::ok) << report;
    EXPECT_NE(report.find("dir/日本語.txt"), std::string::npos) << report;
    EXPECT_NE(report.find("-lh0-"), std::string::npos) << report;
    report.clear();
    EXPECT_EQ(lha::run_command("t " + quoted(tmp.path() / "a.lzh") + " *.*", report), Result::ok) << report;
    report.clear();
    // A file that cannot be opened and a file that is no archive give different results, and the
    // caller can tell them apart.
    EXPECT_EQ(lha::run_command("t " + quoted(tmp.path() / "missing.lzh"), report), Result::cannot_open);
    lhatest::write_text(tmp.path() / "text.lzh", "not an archive at all");
    EXPECT_EQ(lha::run_command("x " + quoted(tmp.path() / "text.lzh") + " " + quoted(tmp.path() / "o/"), report),
              Result::not_archive);
    // The destination may only be created once the archive has proved readable; a failed command
    // leaves no empty folder behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "o"));
}

TEST(RunCommand, FlatExtractDropsFolders)
{
    TempDir tmp;
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({lhatest::file_member("d1/d2/f.txt", "f"),
                                                                       lhatest::file_member("g.txt", "g")}));
    std::string report;
    EXPECT_EQ(lha::run_command("e " + quoted(tmp.path() / "a.lzh") + " " + quoted(tmp.path() / "o/"), report),
              Result::ok)
        << report;
    EXPECT_EQ(lhatest::tree(tmp.path() / "o"), (std::vector<std::string>{"f.txt", "g.txt"}));
}

// Enough members to go to several threads: every whole member lands with
// its contents, each damaged one fails alone, and the report names them in
// archive order whichever thread finished first.
TEST(RunCommand, ManyMembersOnThreadsReportInArchiveOrder)
{
    TempDir tmp;
    std::vector<lhatest::Member> members;
    std::vector<std::string> want_tree, want_failed;
    for (int d = 0; d < 6; ++d) {
        std::string folder = "d" + std::to_string(d) + "/";
        want_tree.push_back(folder);
        for (int f = 0; f < 40; ++f) {
            std::string name = folder + "f" + std::to_string(100 + f) + ".txt";
            lhatest::Member m = lhatest::file_member(name, std::string(50 + f * d, char('a' + f % 26)));
            if ((d * 40 + f) % 23 == 5) {
                m.bad_crc = true;
                want_failed.push_back(name);
            } else {
                want_tree.push_back(name);
            }
            members.push_back(m);
        }
    }
    std::sort(want_tree.begin(), want_tree.end());
    lhatest::write_bytes(tmp.path() / "many.lzh", lhatest::build_archive(members));
    std::string report;
    EXPECT_EQ(lha::run_command("x " + quoted(tmp.path() / "many.lzh") + " " + quoted(tmp.path() / "o/"), report),
              Result::data_error);
    EXPECT_EQ(lhatest::tree(tmp.path() / "o"), want_tree);
    for (const auto& m : members) {
        if (m.bad_crc) continue;
        EXPECT_EQ(lhatest::read_bytes(tmp.path() / "o" / m.name), m.data) << m.name;
    }
    std::vector<std::string> failed;
    for (size_t at = 0; (at = report.find(": CRC error", at)) != std::string::npos; ++at) {
        size_t line = report.rfind('\n', at);
        failed.push_back(report.substr(line == std::string::npos ? 0 : line + 1,
                                       at - (line == std::string::npos ? 0 : line + 1)));
    }
    EXPECT_EQ(failed, want_failed) << report;
    EXPECT_NE(report.find(std::to_string(members.size() - want_failed.size()) + " of " +
                          std::to_string(members.size()) + " members extracted"),
              std::string::npos)
        << report;
}

// e drops the folders, so members of different folders can land on one
// file: the later one in archive order gets the new name, also when the
// job is large enough for threads.
TEST(RunCommand, FlatExtractOfManyMembersRenamesInArchiveOrder)
{
    TempDir tmp;
    std::vector<lhatest::Member> members;
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 20; ++f)
            members.push_back(lhatest::file_member("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                                                   "d" + std::to_string(d) + " f" + std::to_string(f)));
    lhatest::write_bytes(tmp.path() / "flat.lzh", lhatest::build_archive(members));
    std::string report;
    EXPECT_EQ(lha::run_command("e " + quoted(tmp.path() / "flat.lzh") + " " + quoted(tmp.path() / "o/"), report),
              Result::ok)
        << report;
    for (int f = 0; f < 20; ++f) {
        const std::string n = "f" + std::to_string(f);
        EXPECT_EQ(lhatest::read_text(tmp.path() / "o" / (n + ".txt")), "d0 " + n);
        EXPECT_EQ(lhatest::read_text(tmp.path() / "o" / (n + " (2).txt")), "d1 " + n);
        EXPECT_EQ(lhatest::read_text(tmp.path() / "o" / (n + " (3).txt")), "d2 " + n);
    }
}

// The compress line then the extract line, as the program sends them.
TEST(RunCommand, ProgramCompressThenExtractJapaneseBlanks)
{
    TempDir tmp;
    fs::path folder = tmp.path() / lhatest::u8path("表 ソ フォルダ");
    fs::create_directories(folder);
    std::string content(100000, 'x');
    for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    lhatest::write_text(folder / lhatest::u8path("表示 ソフト.txt"), content);
    std::string report;
    ASSERT_EQ(lha::run_command("a " + quoted(folder / lhatest::u8path("表示 ソフト.lzh")) + " " + quoted(folder / lhatest::u8path("表示 ソフト.txt")),
                               report),
              Result::ok)
        << report;
    report.clear();
    ASSERT_EQ(lha::run_command("x -d1 -y1 " + quoted(folder / lhatest::u8path("表示 ソフト.lzh")) + " " + quoted(folder / lhatest::u8path("表示 ソフト")) +
                                   "\\ *.*",
                               report),
              Result::ok)
        << report;
    EXPECT_EQ(lhatest::read_text(folder / lhatest::u8path("表示 ソフト/表示 ソフト.txt")), content);
}

// The method and header-level switches reach the writer: every combination
// is stored as asked and extracts identically.
TEST(RunCommand, AddSwitchesReachTheArchive)
{
    TempDir tmp;
    std::string content;
    for (int i = 0; i < 40000; ++i) content += static_cast<char>("abcabdabe 表ソ"[i % 15]);
    fs::path source = tmp.path() / lhatest::u8path("表 ソ.txt");
    lhatest::write_text(source, content);
    for (int method : {5, 6, 7}) {
        for (int level : {0, 1, 2}) {
            std::string tag = "m" + std::to_string(method) + "h" + std::to_string(level);
            SCOPED_TRACE(tag);
            fs::path arc = tmp.path() / (tag + ".lzh");
            std::string report;
            ASSERT_EQ(lha::run_command("a -m" + std::to_string(method) + " -h" + std::to_string(level) + " " +
                                           quoted(arc) + " " + quoted(source),
                                       report),
                      Result::ok)
                << report;
            auto src = lha::open_file_source(lhatest::u8(arc));
            ASSERT_TRUE(src);
            lha::Reader reader(*src);
            ASSERT_EQ(reader.open(), Result::ok);
            lha::MemberHeader h;
            ASSERT_TRUE(reader.next(h));
            EXPECT_EQ(h.method_id, "-lh" + std::to_string(method) + "-");
            EXPECT_EQ(h.level, level);
            EXPECT_EQ(h.path, "表 ソ.txt");
            report.clear();
            fs::path out = tmp.path() / ("out-" + tag);
            ASSERT_EQ(lha::run_command("x " + quoted(arc) + " " + quoted(out) + "/", report), Result::ok) << report;
            EXPECT_EQ(lhatest::read_text(out / lhatest::u8path("表 ソ.txt")), content);
        }
    }
}

} // namespace
