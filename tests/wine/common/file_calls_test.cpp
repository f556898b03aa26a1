// The calls each extracted member costs in the file layer, under Wine's
// Windows API, for both extractors: a tree of files in nested folders,
// extracted into an empty destination. Each file is opened once, and its
// times and read-only attribute go through that handle; no name is looked
// up per member, nothing is changed by name afterwards, and each folder is
// created once. What the job asks once (the destination, the archive) does
// not grow with the members.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/add.h"
#include "lha/extract.h"
#include "support/files.h"
#include "zip/command.h"
#include "zip/support.h"

namespace {

namespace fs = std::filesystem;
using common::Result;
using testsup::TempDir;

// 3 folders, 4 files in each and 2 at the top; one of them read-only.
struct Tree {
    std::vector<std::string> folders = {"src", "src/lib", "docs"};
    std::vector<std::string> files;
    Tree()
    {
        for (const char* top : {"README", "COPYING"}) files.push_back(top);
        for (const std::string& f : folders)
            for (int i = 0; i < 4; ++i) files.push_back(f + "/file" + std::to_string(i) + ".c");
    }
    static std::string content(const std::string& name) { return "contents of " + name + "\n"; }
    static bool read_only(const std::string& name) { return name == "docs/file2.c"; }
};

std::string make_zip(const TempDir& tmp, const Tree& tree)
{
    ziptest::Builder b;
    for (const std::string& f : tree.folders) b.add({.name = f + "/", .external = 040755u << 16});
    for (const std::string& f : tree.files) {
        ziptest::Member m{.name = f, .data = Tree::content(f), .method = 8};
        if (Tree::read_only(f)) {
            m.host = 0;            // MS-DOS attributes: read-only
            m.external = 0x01;
        }
        b.add(m);
    }
    testsup::write_file(tmp.path() / "tree.zip", b.build());
    return tmp.str("tree.zip");
}

// Our LHA writer stores relative paths with their folders.
std::string make_lzh(const TempDir& tmp, const Tree& tree)
{
    const fs::path src = tmp.path() / "src-tree";
    for (const std::string& f : tree.files) {
        testsup::write_file(src / f, Tree::content(f));
        if (Tree::read_only(f)) {
            EXPECT_TRUE(common::set_read_only(testsup::u8(src / f), true));
        }
    }
    lha::AddOptions o;
    o.archive = tmp.str("tree.lzh");
    o.files = tree.files;
    const fs::path here = fs::current_path();
    fs::current_path(src);
    std::string report;
    Result r = lha::add_to_archive(o, report);
    fs::current_path(here);
    EXPECT_EQ(r, Result::ok) << report;
    return o.archive;
}

Result extract(bool zip, const std::string& archive, const std::string& dest, std::string& report)
{
    if (zip) {
        zip::Options o;
        o.archive = archive;
        o.destination = dest;
        return zip::run(o, report);
    }
    lha::ExtractOptions o;
    o.archive = archive;
    o.destination = dest;
    return lha::extract_archive(o, report);
}

TEST(FileCalls, OneOpenPerExtractedFile)
{
    const Tree tree;
    const double files = static_cast<double>(tree.files.size());
    for (bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "lha");
        TempDir tmp;
        const std::string archive = zip ? make_zip(tmp, tree) : make_lzh(tmp, tree);
        fs::create_directories(tmp.path() / "out");
        std::string report;
        common::reset_file_calls_for_testing();
        Result r = extract(zip, archive, tmp.str("out"), report);
        const common::FileCalls c = common::file_calls_for_testing();
        ASSERT_EQ(r, Result::ok) << report;
        std::printf("%s, %zu files in %zu folders: per file %.2f opens, %.2f lookups, %.2f by name, "
                    "%.2f through the handle; %llu folder creations, %llu volume questions\n",
                    zip ? "zip" : "lha", tree.files.size(), tree.folders.size(), c.opens / files,
                    c.lookups / files, c.by_name / files, c.by_handle / files,
                    static_cast<unsigned long long>(c.folders), static_cast<unsigned long long>(c.volumes));

        // What came out is the tree, times and attribute included.
        for (const std::string& f : tree.files) {
            EXPECT_EQ(testsup::read_file(tmp.path() / "out" / f), Tree::content(f)) << f;
            EXPECT_EQ(common::is_read_only(tmp.str("out/" + f)), Tree::read_only(f)) << f;
        }
        // Per file one open; the job adds its own few: the archive (read,
        // identified, its zone stream asked for), and each folder entry's
        // times, set when its files are in (ZIP).
        const size_t folder_entries = zip ? tree.folders.size() : 0;
        EXPECT_LE(c.opens, tree.files.size() + folder_entries + 3);
        EXPECT_LE(c.lookups, 4u);
        EXPECT_EQ(c.by_name, 0u);
        // The deletion mark set and cleared, the file's index, then times
        // and attribute.
        EXPECT_LE(c.by_handle, 4 * tree.files.size() + folder_entries + 2);
        EXPECT_EQ(c.folders, tree.folders.size());
        EXPECT_EQ(c.volumes, 0u);   // asked only for an archive with a zone
    }
}

} // namespace

namespace {

// Two members whose names the file system folds into one (case, here):
// the second create finds the name taken by the file this job wrote, so the
// second member goes under a free name, also with overwrite given; the
// first stays as written. A file that was there before the job is still
// the replace rule's.
TEST(FileCalls, NamesFoldedTogetherKeepBoth)
{
    for (bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "lha");
        TempDir tmp;
        const std::vector<std::string> names = {"inc/xt_CONNMARK.h", "inc/xt_connmark.h", "old.TXT"};
        std::string archive;
        if (zip) {
            ziptest::Builder b;
            for (const std::string& n : names) b.add({.name = n, .data = Tree::content(n), .method = 8});
            testsup::write_file(tmp.path() / "a.zip", b.build());
            archive = tmp.str("a.zip");
        } else {
            // Our writer folds such names into one member; two archives of
            // one member each are joined (an archive ends with a 0 byte).
            std::string joined;
            for (size_t i = 0; i < names.size(); ++i) {
                const fs::path src = tmp.path() / ("src" + std::to_string(i));
                testsup::write_file(src / names[i], Tree::content(names[i]));
                lha::AddOptions o;
                o.archive = tmp.str("part" + std::to_string(i) + ".lzh");
                o.files = {names[i]};
                const fs::path here = fs::current_path();
                fs::current_path(src);
                std::string report;
                Result added = lha::add_to_archive(o, report);
                fs::current_path(here);
                ASSERT_EQ(added, Result::ok) << report;
                std::string part = testsup::read_file(testsup::u8path(o.archive));
                ASSERT_EQ(part.back(), '\0');
                joined += part.substr(0, part.size() - 1);
            }
            testsup::write_file(tmp.path() / "a.lzh", joined + '\0');
            archive = tmp.str("a.lzh");
        }
        testsup::write_file(tmp.path() / "out/old.txt", "from before the job");
        std::string report;
        Result r;
        if (zip) {
            zip::Options o;
            o.archive = archive;
            o.destination = tmp.str("out");
            o.overwrite = true;
            r = zip::run(o, report);
        } else {
            lha::ExtractOptions o;
            o.archive = archive;
            o.destination = tmp.str("out");
            o.overwrite = true;
            r = lha::extract_archive(o, report);
        }
        ASSERT_EQ(r, Result::ok) << report;
        EXPECT_EQ(testsup::read_file(tmp.path() / "out/inc/xt_CONNMARK.h"), Tree::content(names[0]));
        EXPECT_EQ(testsup::read_file(tmp.path() / "out/inc/xt_connmark (2).h"), Tree::content(names[1]));
        EXPECT_NE(report.find("xt_connmark (2).h"), std::string::npos) << report;
        // Replaced under the name it had: the file system keeps the old case.
        EXPECT_EQ(testsup::read_file(tmp.path() / "out/old.txt"), Tree::content(names[2]));
        EXPECT_FALSE(fs::exists(tmp.path() / "out/old (2).TXT"));
    }
}

} // namespace

namespace {

std::vector<std::wstring> names_in(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    return names;
}

// An archive marked as downloaded, the way a browser marks it, on a volume
// that reports no named streams: the extraction works, and no stream is
// written where it would become a plain file named "a.txt:Zone.Identifier"
// (what Wine 8 makes of such a name).
TEST(FileCalls, DownloadedArchiveWithoutStreamsLeavesNoStrayFile)
{
    for (bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "lha");
        TempDir tmp;
        std::string archive;
        if (zip) {
            ziptest::Builder b;
            b.add({.name = "a.txt", .data = "member", .method = 8});
            testsup::write_file(tmp.path() / "a.zip", b.build());
            archive = tmp.str("a.zip");
        } else {
            testsup::write_file(tmp.path() / "src/a.txt", "member");
            lha::AddOptions o;
            o.archive = tmp.str("a.lzh");
            o.files = {tmp.str("src/a.txt")};
            std::string report;
            ASSERT_EQ(lha::add_to_archive(o, report), Result::ok) << report;
            archive = o.archive;
        }
        const std::wstring zone = common::utf8_to_wide(archive + ":Zone.Identifier");
        HANDLE h = CreateFileW(zone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const char text[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
        DWORD done = 0;
        WriteFile(h, text, sizeof text - 1, &done, nullptr);
        CloseHandle(h);
        if (common::system_streams().supported(tmp.str())) GTEST_SKIP() << "this volume keeps streams";

        fs::create_directories(tmp.path() / "out");
        std::string report;
        ASSERT_EQ(extract(zip, archive, tmp.str("out"), report), Result::ok) << report;
        EXPECT_EQ(testsup::read_file(tmp.path() / "out/a.txt"), "member");
        EXPECT_EQ(names_in(common::utf8_to_wide(tmp.str("out"))), std::vector<std::wstring>{L"a.txt"});
    }
}

} // namespace
