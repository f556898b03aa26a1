// Hostile and broken archives: each must give its exact result code, leave
// exactly the expected files in the destination (no temporaries), and write
// nothing outside it.
#include <gtest/gtest.h>

#include <functional>

#include "lha/extract.h"
#include "lha/reader.h"
#include "support.h"

using common::Result;
using lhatest::Member;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

Member link_member(const std::string& name_and_target, int level = 1)
{
    Member m;
    m.name = name_and_target;
    m.directory = true;
    m.unix_mode = 0120777;
    m.level = level;
    return m;
}

Member with(Member m, const std::function<void(Member&)>& change)
{
    change(m);
    return m;
}

struct Case {
    const char* name;
    std::vector<Member> members;
    Result expect;
    std::vector<std::string> files;   // the destination's whole tree afterwards
    size_t cut = 0;                   // bytes cut off the archive's end
};

using lhatest::file_member;

#ifndef _WIN32
// A member 30 folders deep, over 300 characters in all (past MAX_PATH on
// Windows), and the tree it leaves.
const std::string kDeepName = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "folder" + std::to_string(100 + i) + "/";
    return s + "f.txt";
}();
std::vector<std::string> deep_tree()
{
    std::vector<std::string> t;
    for (size_t i = kDeepName.find('/'); i != std::string::npos; i = kDeepName.find('/', i + 1))
        t.push_back(kDeepName.substr(0, i + 1));
    t.push_back(kDeepName);
    return t;
}
#endif

[[maybe_unused]] const std::string kHundredKana = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\x82\xA0";   // あ in CP932
    return s;
}();

const Case kCases[] = {
    {"DotDotRefusedSafeMemberKept", {file_member("../evil.txt", "x"), file_member("good.txt", "g")},
     Result::unsafe_path, {"good.txt"}},
    {"NestedDotDotLevel0", {file_member("a\\..\\..\\evil.txt", "x", 0), file_member("ok.txt", "o", 0)},
     Result::unsafe_path, {"ok.txt"}},
    {"RootedNameKeptInside", {file_member("\\tmp\\abs.txt", "a", 0)}, Result::ok, {"tmp/", "tmp/abs.txt"}},
    {"DriveLetterKeptInside", {file_member("C:\\x\\d.txt", "d", 0)}, Result::ok, {"x/", "x/d.txt"}},
    {"LeadingFFDirKeptInside", {with(file_member("passwd", "p"), [](Member& m) { m.dir = "\xFF" "etc\xFF"; })},
     Result::ok, {"etc/", "etc/passwd"}},
    // Names Windows cannot hold are extracted under the names they map to.
    {"DeviceNames", {file_member("CON", "c"), file_member("nul.txt", "n"), file_member("sub/COM1", "c")},
     Result::ok, {"_CON", "_nul.txt", "sub/", "sub/_COM1"}},
    {"AlternateStream", {file_member("a.txt:evil", "s")}, Result::ok, {"a.txt_evil"}},
    {"TrailingDotAndBlank", {file_member("a.", "d"), file_member("b ", "b")}, Result::ok, {"a", "b"}},
    // Two members that map to one name: the later one gets a numbered name.
    {"MappedNamesMeet", {file_member("a:b.txt", "1"), file_member("a_b.txt", "2"), file_member("a|b.txt", "3")},
     Result::ok, {"a_b (2).txt", "a_b (3).txt", "a_b.txt"}},
    {"BadCrcLeavesNothing", {with(file_member("a.txt", "abc"), [](Member& m) { m.bad_crc = true; })},
     Result::data_error, {}},
    {"TruncatedData", {file_member("a.txt", "0123456789")}, Result::data_error, {}, 5},
    {"HugeDeclaredOriginalSize",
     {with(file_member("a.txt", "abc"), [](Member& m) { m.declared_original = 0xFFFFFFFF; })},
     Result::data_error, {}},
    {"PackedSizePastEnd",
     {with(file_member("a.txt", "abc"), [](Member& m) { m.declared_packed = 0x7FFFFFFF; })},
     Result::data_error, {}},
    {"BadChecksumOfSecondHeader",
     {file_member("good.txt", "g", 1), with(file_member("b.txt", "b", 1), [](Member& m) { m.bad_checksum = true; })},
     Result::not_archive, {"good.txt"}},
    {"BadHeaderCrcOfSecondHeader",
     {file_member("one.txt", "1"), with(file_member("two.txt", "2"), [](Member& m) { m.bad_header_crc = true; })},
     Result::not_archive, {"one.txt"}},
    {"BadChecksumOfFirstHeader", {with(file_member("a.txt", "a", 0), [](Member& m) { m.bad_checksum = true; })},
     Result::not_archive, {}},
    {"UnknownMethodSkipped",
     {with(file_member("x.bin", "zz"), [](Member& m) { m.method = "-lh9-"; }), file_member("ok.txt", "o")},
     Result::unsupported, {"ok.txt"}},
    {"LinkInsideNotCreated", {link_member("link|target.txt")}, Result::ok, {}},
    {"LinkOutsideRefused", {link_member("link|../../etc/passwd")}, Result::unsafe_path, {}},
    {"LinkAbsoluteRefused", {link_member("link|/etc/passwd", 0)}, Result::unsafe_path, {}},
    {"LinkThenFileOfSameName", {link_member("foo.txt|bar.txt"), file_member("foo.txt", "f")}, Result::ok,
     {"foo.txt"}},
    {"FolderMember", {with(Member{}, [](Member& m) { m.dir = "sub\xFF"; m.directory = true; })}, Result::ok,
     {"sub/"}},
    // ソ = 83 5C and 表 = 95 5C: the trail bytes are not separators.
    {"Cp932TrailByte5CLevel0", {file_member("\x83\x5C\\\x95\x5C.txt", "t", 0)}, Result::ok,
     {"ソ/", "ソ/表.txt"}},
    // ポ = 83 7C: the trail byte is no '|' (link separator, refused character).
    {"Cp932TrailByte7CLevel0", {file_member("\x83\x7C.txt", "p", 0)}, Result::ok, {"ポ.txt"}},
    {"Cp932TrailByte5CLevel1Dir", {with(file_member("\x95\x5C.txt", "t", 1), [](Member& m) { m.dir = "\x83\x5C\xFF"; })},
     Result::ok, {"ソ/", "ソ/表.txt"}},
    {"Cp932TrailByte5CLevel3Dir", {with(file_member("\x95\x5C.txt", "t", 3), [](Member& m) { m.dir = "\x83\x5C\xFF"; })},
     Result::ok, {"ソ/", "ソ/表.txt"}},
#ifndef _WIN32   // there, no name the mapping leaves is over the limit
    // The temporary fits, the final name does not: the rename fails and the
    // temporary goes with it. 100 kana are 100 UTF-16 units, a name Windows
    // holds, but 300 bytes, past the 255 of the host's file systems.
    {"ComponentOverNameMax", {file_member(kHundredKana, "x"), file_member("ok.txt", "o")},
     Result::write_error, {"ok.txt"}},
#endif
    // Past 255 UTF-16 units the name is cut, keeping its extension.
    {"ComponentOver255UnitsCut", {file_member(std::string(300, 'n') + ".txt", "x")}, Result::ok,
     {std::string(251, 'n') + ".txt"}},
    {"NulEndsLevel0NameRestIsComment", {file_member(std::string("ok.txt\0../../evil", 17), "o", 0)},
     Result::ok, {"ok.txt"}},
    // On a case-blind file system the second name is the first file: kept
    // without -y1, not silently replaced. Elsewhere they are two files.
#ifndef _WIN32   // the tree listing cannot walk it there; see the Windows long-path test
    {"PathOverMaxPath", {file_member(kDeepName, "deep")}, Result::ok, deep_tree()},
#endif
    {"NamesDifferingOnlyInCase",
     {file_member("Foo.txt", "1"), file_member("foo.txt", "2"), file_member("\x82\x60.txt", "3"),
      file_member("\x82\x81.txt", "4")},   // full-width Ａ and ａ in CP932
#ifdef _WIN32   // one file there: the later member gets a numbered name
     Result::ok, {"Foo.txt", "foo (2).txt", "Ａ.txt", "ａ (2).txt"}},
#else
     Result::ok, {"Foo.txt", "foo.txt", "Ａ.txt", "ａ.txt"}},
#endif
    {"FileThenFolderOfSameName", {file_member("x", "f"), file_member("x/y", "y")}, Result::write_error,
     {"x"}},
    {"FolderThenFileOfSameName",
     {with(Member{}, [](Member& m) { m.dir = "x\xFF"; m.directory = true; }), file_member("x", "f")},
     Result::write_error, {"x/"}},
    {"Level3HeaderSizeOverCap",
     {with(file_member("a.txt", "a", 3), [](Member& m) { m.declared_header_size = 2 << 20; })},
     Result::not_archive, {}},
    // Without a header CRC the first header proves nothing by itself, so a
    // broken chain behind it means the file is not taken as an archive.
    {"Level3HeaderSizePastEnd",
     {file_member("a.txt", "a", 3), with(file_member("b.txt", "b", 3), [](Member& m) { m.declared_header_size = 60000; })},
     Result::not_archive, {}},
};

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, ExactResultAndNothingOutside)
{
    const Case& c = GetParam();
    TempDir tmp;
    auto bytes = lhatest::build_archive(c.members);
    bytes.resize(bytes.size() - c.cut);
    lhatest::write_bytes(tmp.path() / "a.lzh", bytes);
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out") + "/";
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), c.expect) << report;
    std::vector<std::string> want = {"a.lzh"};
    if (c.expect != Result::not_archive || !c.files.empty()) want.push_back("out/");
    for (const auto& f : c.files) want.push_back("out/" + f);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lhatest::tree(tmp.path()), want) << report;
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// What lies in the destination already.
struct ExistingCase {
    const char* name;
    bool overwrite;
    bool bad_crc;
    Result expect;
    const char* content_after;
};

const ExistingCase kExisting[] = {
    {"KeptWithoutY1", false, false, Result::write_error, "old"},
    {"ReplacedWithY1", true, false, Result::ok, "new"},
    {"BadCrcKeepsOldEvenWithY1", true, true, Result::data_error, "old"},
};

class ExistingFile : public testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingFile, ReplacedOnlyByGoodMemberWithY1)
{
    const ExistingCase& c = GetParam();
    TempDir tmp;
    Member m = file_member("a.txt", "new");
    m.bad_crc = c.bad_crc;
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({m}));
    fs::create_directory(tmp.path() / "out");
    lhatest::write_text(tmp.path() / "out/a.txt", "old");
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    o.overwrite = c.overwrite;
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), c.expect) << report;
    EXPECT_EQ(lhatest::read_text(tmp.path() / "out/a.txt"), c.content_after);
    EXPECT_EQ(lhatest::tree(tmp.path() / "out"), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(Destination, ExistingFile, testing::ValuesIn(kExisting),
                         [](const testing::TestParamInfo<ExistingCase>& i) { return std::string(i.param.name); });

// A member named like the archive, extracted beside it with -y1, must not
// replace the archive while it is being read.
TEST(ExistingFile, ArchiveItselfNeverReplaced)
{
    TempDir tmp;
    auto bytes = lhatest::build_archive({file_member("a.lzh", "member bytes"), file_member("b.txt", "b")});
    lhatest::write_bytes(tmp.path() / "a.lzh", bytes);
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str();
    o.overwrite = true;
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), Result::write_error) << report;
    EXPECT_EQ(lhatest::read_bytes(tmp.path() / "a.lzh"), bytes);
    EXPECT_EQ(lhatest::read_text(tmp.path() / "b.txt"), "b");
}

#ifndef _WIN32
// Links that already sit in the destination are never written through.
TEST(ExistingLinks, FolderLinkInDestinationNotFollowed)
{
    TempDir tmp;
    fs::create_directories(tmp.path() / "outside");
    fs::create_directories(tmp.path() / "out");
    fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "out/sub");
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({file_member("sub/x.txt", "x")}));
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    o.overwrite = true;
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), Result::unsafe_path) << report;
    EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}

// Links above the destination are the user's own choice and are followed.
TEST(ExistingLinks, DestinationBehindLinkWorks)
{
    TempDir tmp;
    fs::create_directories(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via");
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({file_member("d/e/x.txt", "x")}));
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("via/out");
    std::string report;
    EXPECT_EQ(lha::extract_archive(o, report), Result::ok) << report;
    EXPECT_EQ(lhatest::read_text(tmp.path() / "real/out/d/e/x.txt"), "x");
}

TEST(ExistingLinks, FileLinkInDestinationNotWrittenThrough)
{
    TempDir tmp;
    lhatest::write_text(tmp.path() / "outside.txt", "keep");
    fs::create_directories(tmp.path() / "out");
    fs::create_symlink(tmp.path() / "outside.txt", tmp.path() / "out/a.txt");
    lhatest::write_bytes(tmp.path() / "a.lzh", lhatest::build_archive({file_member("a.txt", "x")}));
    lha::ExtractOptions o;
    o.archive = tmp.str("a.lzh");
    o.destination = tmp.str("out");
    o.overwrite = true;
    std::string report;
    EXPECT_NE(lha::extract_archive(o, report), Result::ok) << report;
    EXPECT_EQ(lhatest::read_text(tmp.path() / "outside.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "out/a.txt"));
}

#endif

// Testing and listing report the same faults without writing anything.
TEST(TestCommand, ReportsEveryBadMember)
{
    Member bad = file_member("bad.txt", "abc");
    bad.bad_crc = true;
    auto bytes = lhatest::build_archive({file_member("ok.txt", "fine"), bad});
    auto src = lha::open_memory_source(bytes.data(), bytes.size());
    std::string report;
    EXPECT_EQ(lha::test_members(*src, {}, report), Result::data_error);
    EXPECT_NE(report.find("bad.txt"), std::string::npos) << report;
    EXPECT_EQ(report.find("ok.txt"), std::string::npos) << report;
    report.clear();
    EXPECT_EQ(lha::test_members(*src, {"ok.txt"}, report), Result::ok) << report;
    EXPECT_EQ(lha::test_members(*src, {"none*"}, report), Result::no_match);
}

} // namespace
