// The command interpreter: switches, the destination token, safe
// extraction, existing files, links, the probe and the host command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support.h"
#include "zip/command.h"
#include "zip/directory.h"

using namespace ziptest;
using common::Result;

namespace {

// Writes the builder's bytes into the test's own folder and returns the path. A second call with
// the same name targets the same file, so a test that needs two archives side by side passes its
// own name, as with bad.zip.
fs::path write_archive(const TempDir& tmp, const Builder& b, const char* name = "a.zip")
{
    fs::path p = tmp.path() / name;
    write_file(p, b.build());
    return p;
}

Result extract(const fs::path& archive, const fs::path& dest, std::string& report,
               const char* switches = "-x -o -q")
{
    return zip::run_command(std::string(switches) + " \"" + archive.string() + "\" \"" + dest.string() + "/\" *.*",
                            report);
}

// Everything below root, files and folders, as relative paths.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> out;
    // The directory iterator throws on a missing path, so a destination that was not created gives
    // an empty set instead.
    if (!fs::exists(root)) return out;
    // Folders get their own entries: a file docs/a.txt yields both "docs" and "docs/a.txt", and an
    // expected set must name both.
    for (auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string());
    return out;
}

} // namespace

TEST(ZipCommand, ParsesTheProgramsLineAndOthers)
{
    struct Case {
        const char* line;
        Result want;
        zip::Action action;
        bool overwrite, quiet;
        const char* archive;
        const char* destination;
        std::vector<std::string> patterns;
    } cases[] = {
        {R"(-x -o -q "C:\doc\a b.zip" "D:\出力 先\a b\" *.*)", Result::ok, zip::Action::extract, true,
         true, R"(C:\doc\a b.zip)", R"(D:\出力 先\a b)", {"*.*"}},
        {R"(-x "表.zip" "表\" *.*)", Result::ok, zip::Action::extract, false, false, "表.zip", "表",
         {"*.*"}},
        {R"(-l a.zip)", Result::ok, zip::Action::list, false, false, "a.zip", ".", {}},
        {R"(-t -q a.zip x.txt "sub dir/*")", Result::ok, zip::Action::test, false, true, "a.zip", ".",
         {"x.txt", "sub dir/*"}},
        {R"(-xoq a.zip d:\ *)", Result::ok, zip::Action::extract, true, true, "a.zip", R"(d:\)", {"*"}},
        // "" stands for nothing (as in the LHA library); switches may follow
        // names; an unbalanced quote runs to the end of the line.
        {R"(-x "" a.zip "" "out\" "" *.*)", Result::ok, zip::Action::extract, false, false, "a.zip",
         "out", {"*.*"}},
        {R"(a.zip x.txt -q -x)", Result::ok, zip::Action::extract, false, true, "a.zip", ".",
         {"x.txt"}},
        {R"(-x "a b.zip)", Result::ok, zip::Action::extract, false, false, "a b.zip", ".", {}},
        {R"(-x "")", Result::bad_command, {}, false, false, "", "", {}},
        {R"(-xk a.zip)", Result::ok, zip::Action::extract, false, false, "a.zip", ".", {}},
        {R"(-x -z a.zip)", Result::bad_command, {}, false, false, "", "", {}},
        {R"(-x -l a.zip)", Result::bad_command, {}, false, false, "", "", {}},
        {R"(-x -o -q)", Result::bad_command, {}, false, false, "", "", {}},
        {"", Result::bad_command, {}, false, false, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        zip::Options o;
        std::string why;
        ASSERT_EQ(zip::parse_command(c.line, o, why), c.want);
        if (c.want != Result::ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.overwrite, c.overwrite);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.archive, c.archive);
        EXPECT_EQ(o.destination, c.destination);
        EXPECT_EQ(o.patterns, c.patterns);
    }
}

// Unsafe names are refused after the safe members are written, and nothing
// lands outside the destination.
TEST(ZipExtract, UnsafeNamesStayInsideTheDestination)
{
    struct Case {
        const char* name;
        Result want;
        const char* lands_at;   // relative to the destination, or nullptr
    } cases[] = {
        {"../escape.txt", Result::unsafe_path, nullptr},
        {"a/../../escape.txt", Result::unsafe_path, nullptr},
        {"..\\..\\escape.txt", Result::unsafe_path, nullptr},
        {"/tmp/abs.txt", Result::ok, "tmp/abs.txt"},
        {"C:\\Windows\\abs.txt", Result::ok, "Windows/abs.txt"},
        {"//server/share/unc.txt", Result::ok, "unc.txt"},
        // Names Windows cannot hold land under the names they map to.
        {"CON.txt", Result::ok, "_CON.txt"},
        {"file.txt:stream", Result::ok, "file.txt_stream"},
        {"trailing.", Result::ok, "trailing"},
        {"ctl\x01.txt", Result::ok, "ctl_.txt"},
        {"sub/a<b>.txt", Result::ok, "sub/a_b_.txt"},
        // Folder entries made only of dots and separators: "./" names the
        // destination itself, but one that climbs is refused, not passed over.
        {"../", Result::unsafe_path, nullptr},
        {".././", Result::unsafe_path, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Builder b;
        b.add({.name = "good.txt", .data = "good"});
        b.add({.name = c.name, .data = "payload"});
        b.add({.name = "after.txt", .data = "after"});
        fs::path dest = tmp.path() / "box" / "dest";
        std::string report;
        Result r = extract(write_archive(tmp, b), dest, report);
        EXPECT_EQ(r, c.want) << report;
        EXPECT_EQ(read_file(dest / "good.txt"), "good");
        EXPECT_EQ(read_file(dest / "after.txt"), "after");
        std::set<std::string> want = {"good.txt", "after.txt"};
        if (c.lands_at) {
            EXPECT_EQ(read_file(dest / c.lands_at), "payload");
            for (fs::path p = c.lands_at; !p.empty(); p = p.parent_path()) want.insert(p.string());
        } else {
            EXPECT_NE(report.find("unsafe"), std::string::npos) << report;
        }
        EXPECT_EQ(tree(dest), want);
        EXPECT_EQ(tree(tmp.path() / "box"), [&] {
            std::set<std::string> all = {"dest"};
            for (auto& w : want) all.insert("dest/" + w);
            return all;
        }());
    }
}

TEST(ZipExtract, SymbolicLinksAreNeverCreated)
{
    struct Case {
        const char* name;
        const char* target;
        Result want;
    } cases[] = {
        {"sub/inside", "../file", Result::ok},
        {"up", "../outside", Result::unsafe_path},
        {"abs", "/etc/passwd", Result::unsafe_path},
        {"sub/deep", "../../x", Result::unsafe_path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Builder b;
        b.add({.name = "file", .data = "data"});
        b.add({.name = c.name, .data = c.target, .external = 0120777u << 16});
        fs::path dest = tmp.path() / "dest";
        std::string report;
        Result r = extract(write_archive(tmp, b), dest, report, "-x -o");
        EXPECT_EQ(r, c.want) << report;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dest / c.name)));
        if (c.want == Result::ok) {
            EXPECT_NE(report.find("not created"), std::string::npos);
        }
    }
}

// A link already in the destination is never written through, whether it
// stands for a folder or for the file itself.
TEST(ZipExtract, ExistingLinksInTheDestinationAreNotFollowed)
{
    TempDir tmp;
    fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "victim.txt", "original");
    fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "link");
    fs::create_symlink(outside / "victim.txt", dest / "file.txt");

    Builder b;
    b.add({.name = "link/victim.txt", .data = "evil"});
    b.add({.name = "link/new.txt", .data = "evil"});
    b.add({.name = "file.txt", .data = "replaced"});
    std::string report;
    Result r = extract(write_archive(tmp, b), dest, report);
    EXPECT_EQ(r, Result::unsafe_path) << report;
    EXPECT_EQ(read_file(outside / "victim.txt"), "original");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    // A link where a file goes is in the way: kept, never written through.
    EXPECT_TRUE(fs::is_symlink(dest / "file.txt"));
    EXPECT_NE(report.find("file.txt: a link is in the way"), std::string::npos) << report;
}

TEST(ZipExtract, ExistingFilesAndFailedMembers)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "keep.txt", .data = "new keep"});
    b.add({.name = "bad.txt", .data = std::string(4000, 'n'), .method = 8, .declared_crc = 7});
    fs::path archive = write_archive(tmp, b);
    fs::path dest = tmp.path() / "dest";
    write_file(dest / "keep.txt", "old keep");
    write_file(dest / "bad.txt", "old bad");

    // Without -o an existing file is kept and counted as a failure.
    std::string report;
    Result r = extract(archive, dest, report, "-x -q");
    EXPECT_EQ(r, Result::write_error) << report;
    EXPECT_EQ(read_file(dest / "keep.txt"), "old keep");
    EXPECT_NE(report.find("keep.txt"), std::string::npos);

    // With -o good members replace, a CRC failure leaves the old file and
    // no temporary beside it.
    report.clear();
    r = extract(archive, dest, report);
    EXPECT_EQ(r, Result::data_error) << report;
    EXPECT_EQ(read_file(dest / "keep.txt"), "new keep");
    EXPECT_EQ(read_file(dest / "bad.txt"), "old bad");
    EXPECT_EQ(tree(dest), (std::set<std::string>{"keep.txt", "bad.txt"}));
}

// Extracting into the archive's own folder with -o never replaces the
// archive with a member of the same name.
TEST(ZipExtract, TheArchiveBeingReadIsNeverReplaced)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "a.zip", .data = "not the archive"});
    b.add({.name = "other.txt", .data = "other"});
    fs::path archive = write_archive(tmp, b);
    std::string before = read_file(archive);
    std::string report;
    Result r = extract(archive, tmp.path(), report);
    EXPECT_EQ(r, Result::write_error) << report;
    EXPECT_EQ(read_file(archive), before);
    EXPECT_EQ(read_file(tmp.path() / "other.txt"), "other");
}

TEST(ZipExtract, AttributesAndFolders)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "ro.txt", .data = "read only", .host = 0, .external = 0x21});
    b.add({.name = "deep/er/file.txt", .data = "no folder entries"});
    b.add({.name = "dosdir", .data = "", .host = 0, .external = 0x10});
    fs::path dest = tmp.path() / "dest";
    std::string report;
    Result r = extract(write_archive(tmp, b), dest, report);
    ASSERT_EQ(r, Result::ok) << report;
    EXPECT_TRUE(fs::is_directory(dest / "dosdir"));
    EXPECT_EQ(read_file(dest / "deep/er/file.txt"), "no folder entries");
    auto perms = fs::status(dest / "ro.txt").permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
    // A read-only file is replaced by -o as well; when its member fails the
    // old file stays, read-only still.
    report.clear();
    r = extract(write_archive(tmp, b), dest, report);
    EXPECT_EQ(r, Result::ok) << report;
    Builder bad;
    bad.add({.name = "ro.txt", .data = "new", .host = 0, .external = 0x21, .declared_crc = 5});
    report.clear();
    r = extract(write_archive(tmp, bad, "bad.zip"), dest, report);
    EXPECT_EQ(r, Result::data_error) << report;
    EXPECT_EQ(read_file(dest / "ro.txt"), "read only");
    EXPECT_EQ(fs::status(dest / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(ZipExtract, PatternsListingAndTest)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "docs/a.txt", .data = "a"});
    b.add({.name = "docs/b.bin", .data = "b"});
    b.add({.name = "c.txt", .data = std::string(3000, 'c'), .method = 8, .declared_crc = 3});
    fs::path archive = write_archive(tmp, b);
    fs::path dest = tmp.path() / "dest";

    std::string report;
    Result r = zip::run_command("-x \"" + archive.string() + "\" \"" + dest.string() + "/\" docs/*.txt", report);
    EXPECT_EQ(r, Result::ok) << report;
    EXPECT_EQ(tree(dest), (std::set<std::string>{"docs", "docs/a.txt"}));

    report.clear();
    r = zip::run_command("-x \"" + archive.string() + "\" \"" + dest.string() + "/\" nothing.*", report);
    EXPECT_EQ(r, Result::no_match);

    report.clear();
    r = zip::run_command("-l \"" + archive.string() + "\"", report);
    EXPECT_EQ(r, Result::ok);
    EXPECT_NE(report.find("docs/b.bin"), std::string::npos) << report;
    EXPECT_NE(report.find("3 members"), std::string::npos) << report;

    report.clear();
    r = zip::run_command("-t \"" + archive.string() + "\"", report);
    EXPECT_EQ(r, Result::data_error);
    EXPECT_NE(report.find("c.txt: CRC"), std::string::npos) << report;

    report.clear();
    r = zip::run_command("-x \"" + (tmp.path() / "missing.zip").string() + "\"", report);
    EXPECT_EQ(r, Result::cannot_open);

    // The program always passes *.*; an archive without members is no failure.
    fs::path empty = write_archive(tmp, Builder{}, "empty.zip");
    report.clear();
    r = extract(empty, tmp.path() / "from_empty", report);
    EXPECT_EQ(r, Result::ok) << report;
    EXPECT_TRUE(fs::is_directory(tmp.path() / "from_empty"));
}

TEST(ZipProbe, CountsOnlyZipArchives)
{
    TempDir tmp;
    Builder two;
    two.add({.name = "a", .data = "a"});
    two.add({.name = "b/", .data = ""});
    std::string good = two.build();
    struct Case {
        const char* name;
        std::string bytes;   // written unless the case is a folder or missing
        int want;
    } cases[] = {
        {"two entries", good, 2},
        {"empty archive", Builder{}.build(), 0},
        {"self-extractor", std::string("MZ") + std::string(500, '\0'), -1},
        {"empty file", "", -1},
        {"text", "hello\n", -1},
        {"lha", std::string("\x20\x00-lh5-\x10\x00\x00\x00", 11) + std::string(40, '\0'), -1},
        {"png", "\x89PNG\r\n\x1a\n" + std::string(64, '\0'), -1},
        // Cut inside its end record: a ZIP cut short, known by its first
        // local header. A whole end record that names no directory is damage.
        {"cut short", good.substr(0, good.size() - 10), 1},
        {"end record naming no directory", good.substr(0, good.size() - 6) + le32(3) + le16(0), -1},
    };
    Builder sfx;
    sfx.add({.name = "a", .data = "a"});
    cases[2].bytes = sfx.build(std::string("MZ") + std::string(500, '\0'));
    cases[2].want = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = tmp.path() / c.name;
        write_file(p, c.bytes);
        EXPECT_EQ(zip::file_count(p.string()), c.want);
    }
    EXPECT_EQ(zip::file_count((tmp.path() / "missing").string()), -1);
    EXPECT_EQ(zip::file_count(tmp.str()), -1);
    fs::path unreadable = tmp.path() / "two entries";
    fs::permissions(unreadable, fs::perms::none);
    if (geteuid() != 0) {
        EXPECT_EQ(zip::file_count(unreadable.string()), -1);
    }
}

// The host command joins its arguments into one line and exits with the
// result code.
TEST(ZipHostCommand, ArgumentsBecomeOneLine)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "名前 付き.txt", .data = "x", .flags = 0x800});
    fs::path archive = write_archive(tmp, b, "アーカイブ 1.zip");
    fs::path dest = tmp.path() / "出 力";
    std::string cli = HIMO_UNZIP32_CLI;
    // The shell removes the quotes added by sh_quote, so the command receives bare arguments with
    // spaces and has to keep each one a single token when it joins them. *.* is quoted to stop the
    // shell from expanding it.
    EXPECT_EQ(shell(cli + " -x -o -q " + sh_quote(archive.string()) + " " +
                    sh_quote(dest.string() + "/") + " '*.*'"), 0);
    EXPECT_EQ(read_file(dest / "名前 付き.txt"), "x");
    // -y is no known switch, so the exit status has to be the code of bad_command.
    EXPECT_EQ(shell(cli + " -x -y " + sh_quote(archive.string()) + " >/dev/null"),
              common::code(Result::bad_command));
    EXPECT_EQ(shell("test \"$(" + cli + " --file-count " + sh_quote(archive.string()) + ")\" = 1"), 0);
}

// Members are extracted in parallel, but two members that land on the same
// file keep the archive's order: the later one wins with -o and fails
// without it.
TEST(ZipExtract, SameTargetTwiceKeepsArchiveOrder)
{
    TempDir tmp;
    Builder b;
    for (int i = 0; i < 12; ++i) b.add({.name = "f" + std::to_string(i) + ".txt", .data = "x"});
    b.add({.name = "dup.txt", .data = "first"});
    b.add({.name = "dup.txt", .data = "second"});
    fs::path archive = write_archive(tmp, b);
    // The first member keeps the name, the second gets a numbered one, with
    // -o or without it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (std::string switches : {"-x -o", "-x"}) {
            fs::path dest = tmp.path() / (switches + std::to_string(round));
            std::string report;
            Result r = extract(archive, dest, report, switches.c_str());
            ASSERT_EQ(r, Result::ok) << report;
            EXPECT_EQ(read_file(dest / "dup.txt"), "first");
            EXPECT_EQ(read_file(dest / "dup (2).txt"), "second");
            EXPECT_NE(report.find("written as"), std::string::npos) << report;
        }
    }
}

// An NTFS time no file can carry (the top bit set) is dropped: the member
// keeps its DOS time, the report says so, and later members are extracted.
TEST(ZipCommand, OutOfRangeNtfsTimeFallsBackToDosTime)
{
    TempDir tmp;
    auto ntfs = [](uint64_t m, uint64_t a, uint64_t c) {
        return le16(0x000A) + le16(32) + le32(0) + le16(1) + le16(24) + le64(m) + le64(a) + le64(c);
    };
    Builder b;
    b.add({.name = "top-bit.txt", .data = "t", .central_extra = ntfs(0x8000000000000001ull, 1, 1)});
    b.add({.name = "all-ones.txt", .data = "o", .central_extra = ntfs(~0ull, ~0ull, ~0ull)});
    b.add({.name = "after.txt", .data = "after"});
    fs::path out = tmp.path() / "out";
    std::string report;
    Result r = extract(write_archive(tmp, b), out, report, "-x -o");
    ASSERT_EQ(r, Result::ok) << report;
    struct stat st {};
    const int64_t dos = static_cast<int64_t>(zip::dos_to_filetime(0x5A21, 0x6000) / 10000000ull) -
                        11644473600ll;
    for (const char* name : {"top-bit.txt", "all-ones.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(stat((out / name).c_str(), &st), 0);
        EXPECT_EQ(static_cast<int64_t>(st.st_mtime), dos);
        EXPECT_NE(report.find(std::string(name) + " (stored time out of range, not applied)"),
                  std::string::npos)
            << report;
    }
    EXPECT_EQ(read_file(out / "after.txt"), "after");
}

// report.zip holding report/... extracted into report\ gives report\..., not
// report\report\... . The decision is made from the whole central
// directory, so damage in a member's data does not change it.
TEST(ZipExtract, TopFolderNamedLikeTheDestinationIsLeftOut)
{
    using Tree = std::set<std::string>;
    struct Case {
        const char* what;
        std::vector<Member> members;
        const char* switches;
        Result want;
        Tree tree;      // below the destination "report"
        bool applied;   // the report says so
        bool cut = false;   // the central directory cut off (a broken download)
    } cases[] = {
        {"match", {{.name = "report/"}, {.name = "report/a.txt", .data = "a"}, {.name = "report/sub/b.txt", .data = "b"}},
         "-x -o", Result::ok, {"a.txt", "sub", "sub/b.txt"}, true},
        {"case-only match", {{.name = "Report/a.txt", .data = "a"}, {.name = "REPORT/b.txt", .data = "b"}}, "-x -o",
         Result::ok, {"a.txt", "b.txt"}, true},
        {"-k keeps the folder", {{.name = "report/a.txt", .data = "a"}}, "-x -o -k", Result::ok,
         {"report", "report/a.txt"}, false},
        {"no match", {{.name = "other/a.txt", .data = "a"}}, "-x -o", Result::ok, {"other", "other/a.txt"}, false},
        {"several roots", {{.name = "report/a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}, "-x -o",
         Result::ok, {"report", "report/a.txt", "b.txt"}, false},
        {"two top folders", {{.name = "report/a.txt", .data = "a"}, {.name = "report2/b.txt", .data = "b"}},
         "-x -o", Result::ok, {"report", "report/a.txt", "report2", "report2/b.txt"}, false},
        {"a single file", {{.name = "report", .data = "r"}}, "-x -o", Result::ok, {"report"}, false},
        {"damaged member data",
         {{.name = "report/a.txt", .data = "a"}, {.name = "report/bad.txt", .data = "b", .declared_crc = 1}},
         "-x -o", Result::data_error, {"a.txt"}, true},
        // Walked from the local headers, the names may not be all there are.
        {"cut short", {{.name = "report/a.txt", .data = "a"}, {.name = "report/b.txt", .data = "b"}}, "-x -o",
         Result::data_error, {"report", "report/a.txt", "report/b.txt"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Builder b;
        for (const Member& m : c.members) b.add(m);
        fs::path archive = write_archive(tmp, b, "report.zip");
        if (c.cut) {
            std::string bytes = read_file(archive);
            write_file(archive, bytes.substr(0, bytes.find("PK\x01\x02")));
        }
        std::string report;
        Result r = extract(archive, tmp.path() / "report", report, c.switches);
        EXPECT_EQ(r, c.want) << report;
        EXPECT_EQ(tree(tmp.path() / "report"), c.tree) << report;
        EXPECT_EQ(report.find("every member lies in the folder") != std::string::npos, c.applied)
            << report;
    }
}

// An archive without an extension, extracted into the folder named after
// it (the program's line), which is the archive itself: the job goes to a
// free name beside it, and the doubled-folder rule still compares with the
// name the job was given.
TEST(ZipExtract, ExtensionlessArchiveIsExtractedBesideItself)
{
    TempDir tmp;
    Builder b;
    b.add({.name = "download/a.txt", .data = "a"});
    b.add({.name = "download/sub/b.txt", .data = "b"});
    fs::path archive = write_archive(tmp, b, "download");
    write_file(tmp.path() / "download (2)", "someone's file");
    std::string before = read_file(archive);
    std::string report;
    Result r = zip::run_command("-x -o \"" + archive.string() + "\" \"" + archive.string() + "\\\" *.*", report);
    EXPECT_EQ(r, Result::ok) << report;
    EXPECT_EQ(read_file(archive), before);
    EXPECT_EQ(read_file(tmp.path() / "download (2)"), "someone's file");
    EXPECT_EQ(tree(tmp.path() / "download (3)"), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
    EXPECT_NE(report.find("extracted into " + (tmp.path() / "download (3)").string()), std::string::npos)
        << report;
}
