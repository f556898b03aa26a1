// Packing a folder over the Windows file seam: a Japanese folder name with
// blanks, ordinal UTF-16 order, folder entries with their FILETIMEs, a tree
// deeper than the classic path limit, the archive and its visible temporary
// inside the tree being packed, a file another program holds open without
// sharing, and links.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/add.h"
#include "lha/extract.h"
#include "lha/reader.h"

namespace {

using common::Result;

std::wstring wide(const std::string& s) { return common::utf8_to_wide(s); }

// Removes a folder and everything in it (read-only files too); the path may
// be longer than the classic limit.
void remove_tree(const std::wstring& folder)
{
    const std::wstring base = folder.compare(0, 4, L"\\\\?\\") == 0 ? folder : L"\\\\?\\" + folder;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((base + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring p = base + L"\\" + n;
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                remove_tree(p);
            } else {
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (!DeleteFileW(p.c_str())) RemoveDirectoryW(p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(base.c_str());
}

class TempTree {
public:
    TempTree()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"lha_folder_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(GetTickCount());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempTree() { remove_tree(path_); }
    std::string operator/(const std::string& rel) const { return common::wide_to_utf8(path_) + "\\" + rel; }

private:
    std::wstring path_;
};

void put(const std::string& path, const std::string& data)
{
    common::make_directories(path.substr(0, path.find_last_of('\\')));
    auto out = common::OutputFile::create(path);
    ASSERT_TRUE(out) << path;
    ASSERT_TRUE(out->write(data.data(), data.size()));
    ASSERT_TRUE(out->commit());
}

std::vector<lha::MemberHeader> headers_of(const std::string& archive)
{
    std::vector<lha::MemberHeader> hs;
    auto src = lha::open_file_source(archive);
    if (!src) return hs;
    lha::Reader reader(*src);
    if (reader.open() != Result::ok) return hs;
    EXPECT_EQ(lha::read_all_headers(reader, hs), Result::ok);
    return hs;
}

std::vector<std::string> paths_of(const std::string& archive)
{
    std::vector<std::string> out;
    for (const auto& h : headers_of(archive)) out.push_back(h.path + (h.is_directory ? "/" : ""));
    return out;
}

Result pack(const std::string& archive, const std::string& folder, std::string* report = nullptr)
{
    lha::AddOptions o;
    o.archive = archive;
    o.files = {folder};
    std::string r;
    Result res = lha::add_to_archive(o, r);
    if (report) *report = r;
    return res;
}

std::string read_all(const std::string& path)
{
    auto in = common::InputFile::open(path);
    std::string s;
    if (!in) return s;
    char buf[4096];
    for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    return s;
}

TEST(FolderWin, JapaneseNamesOrderTimesAndADeepTree)
{
    TempTree dir;
    const std::string root = dir / "写真 フォルダ";
    put(root + "\\b.txt", "b");
    put(root + "\\B0.txt", "B0");
    put(root + "\\ソ表 メモ.txt", "trail bytes");
    put(root + "\\\xF0\x9F\x98\x80.txt", "outside the BMP");
    ASSERT_TRUE(common::make_directories(root + "\\空 フォルダ"));
    put(root + "\\ro.txt", "read only");
    ASSERT_TRUE(common::set_read_only(root + "\\ro.txt", true));
    std::string deep = root;
    std::string deep_member = "写真 フォルダ";
    for (int i = 0; i < 10; ++i) {
        deep += "\\a folder name of some length " + std::to_string(i);
        deep_member += "/a folder name of some length " + std::to_string(i);
    }
    ASSERT_GT(deep.size(), 300u);
    put(deep + "\\end.txt", "deep");
    common::FileTimes t;
    t.modified = 133100000000000000ull;
    t.accessed = 133200000000000000ull;
    ASSERT_TRUE(common::set_file_times(root + "\\空 フォルダ", t));

    const std::string archive = dir / "写真 フォルダ.lzh";
    std::string report;
    ASSERT_EQ(pack(archive, root, &report), Result::ok) << report;
    std::vector<std::string> want = {"写真 フォルダ/", "写真 フォルダ/B0.txt"};
    std::string path = "写真 フォルダ";
    for (int i = 0; i < 10; ++i) {
        path += "/a folder name of some length " + std::to_string(i);
        want.push_back(path + "/");
    }
    want.push_back(deep_member + "/end.txt");
    for (const char* n : {"b.txt", "ro.txt", "ソ表 メモ.txt", "空 フォルダ/", "\xF0\x9F\x98\x80.txt"})
        want.push_back(std::string("写真 フォルダ/") + n);
    EXPECT_EQ(paths_of(archive), want);
    for (const auto& h : headers_of(archive)) {
        SCOPED_TRACE(h.path);
        if (h.path == "写真 フォルダ/空 フォルダ") {
            EXPECT_EQ(h.method_id, "-lhd-");
            EXPECT_EQ(h.filetime_modified, t.modified);
        }
        EXPECT_EQ(h.read_only(), h.path == "写真 フォルダ/ro.txt");
    }

    lha::ExtractOptions x;
    x.archive = archive;
    x.destination = dir / "out";
    std::string xr;
    ASSERT_EQ(lha::extract_archive(x, xr), Result::ok) << xr;
    const std::string out = dir / "out\\写真 フォルダ";
    EXPECT_EQ(read_all(out + "\\ソ表 メモ.txt"), "trail bytes");
    EXPECT_EQ(read_all(out + "\\\xF0\x9F\x98\x80.txt"), "outside the BMP");
    EXPECT_EQ(read_all(dir / ("out\\" + deep.substr(deep.find("写真 フォルダ")) + "\\end.txt")), "deep");
    EXPECT_TRUE(common::stat_path(out + "\\空 フォルダ").is_directory);
    EXPECT_TRUE(common::is_read_only(out + "\\ro.txt"));

    // A folder whose own path is past the classic limit is packed as well.
    const std::string deep_archive = dir / "deep.lzh";
    ASSERT_EQ(pack(deep_archive, deep, &report), Result::ok) << report;
    EXPECT_EQ(paths_of(deep_archive),
              (std::vector<std::string>{"a folder name of some length 9/", "a folder name of some length 9/end.txt"}));
}

// The archive written into the tree it packs: the temporary it is written
// to lies in the tree too, visible to the listing here, and neither is
// packed, on a first pack or on a second one over the archive.
TEST(FolderWin, ArchiveAndItsTemporaryInsideTheTree)
{
    TempTree dir;
    const std::string root = dir / "photos";
    put(root + "\\a.txt", "a");
    put(root + "\\out\\z.txt", "z");
    const std::string archive = root + "\\out\\photos.lzh";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::string report;
        ASSERT_EQ(pack(archive, root, &report), Result::ok) << report;
        EXPECT_EQ(paths_of(archive),
                  (std::vector<std::string>{"photos/", "photos/a.txt", "photos/out/", "photos/out/z.txt"}));
    }
}

// A file another program holds open without sharing cannot be read: the
// job fails with its name, and the archive there stays as it was.
TEST(FolderWin, LockedFileFailsTheJobAndKeepsTheArchive)
{
    TempTree dir;
    const std::string root = dir / "photos";
    put(root + "\\a.txt", "a");
    put(root + "\\locked.txt", "locked");
    const std::string archive = dir / "photos.lzh";
    ASSERT_EQ(pack(archive, root), Result::ok);
    const std::string before = read_all(archive);
    HANDLE h = CreateFileW(wide(root + "\\locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    put(root + "\\b.txt", "b");
    std::string report;
    EXPECT_EQ(pack(archive, root, &report), Result::cannot_open);
    CloseHandle(h);
    EXPECT_NE(report.find("photos/locked.txt: cannot open"), std::string::npos) << report;
    EXPECT_EQ(read_all(archive), before);
}

// A link inside the tree, as Windows sees it (a reparse point; Wine shows a
// Unix link to a folder so, under Z:): the fixture holds photos/sub/f.txt
// and photos/sub/up -> .., made fresh before the run. The link is neither
// followed nor stored, and the loop ends. (Wine 8 shows a Unix link to a
// file as a plain file, so such a link is not tried here.)
TEST(FolderWin, LinksAreNotFollowed)
{
    const char* fixture = std::getenv("HIMO_FOLDER_LINK_FIXTURE");
    if (!fixture) GTEST_SKIP() << "HIMO_FOLDER_LINK_FIXTURE not set";
    TempTree dir;
    const std::string archive = dir / "photos.lzh";
    std::string report;
    ASSERT_EQ(pack(archive, std::string(fixture) + "\\photos", &report), Result::ok) << report;
    EXPECT_NE(report.find("photos/sub/up: link, not followed; not stored"), std::string::npos) << report;
    EXPECT_EQ(paths_of(archive), (std::vector<std::string>{"photos/", "photos/sub/", "photos/sub/f.txt"}));
}

} // namespace
