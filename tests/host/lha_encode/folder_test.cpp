// `a` with a folder: the trees it packs (order, folder entries, names,
// attributes, links), unreadable files, the archive inside its own tree,
// updating an archive from a folder, and the tree as lhasa, 7z, unar, jlha
// and bsdtar extract it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/add.h"
#include "lha/extract.h"
#include "lha/reader.h"
#include "support.h"

namespace {

using common::Result;
using lha_test::Bytes;
using lha_test::quote;
using lha_test::run;
namespace fs = std::filesystem;

Result add(const std::string& archive, std::vector<std::string> inputs, std::string* report = nullptr,
           int level = 2)
{
    lha::AddOptions o;
    o.archive = archive;
    o.files = std::move(inputs);
    o.header_level = level;
    std::string r;
    Result res = lha::add_to_archive(o, r);
    if (report) *report = r;
    return res;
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

// Everything below root: files with their contents, folders as "name/",
// links as "name@" (never followed).
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) out[rel + "@"] = "";
        else if (it->is_directory()) out[rel + "/"] = "";
        else {
            Bytes b = lha_test::read_file(it->path().string());
            out[rel] = std::string(b.begin(), b.end());
        }
    }
    return out;
}

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    lha_test::write_file(path, lha_test::to_bytes(text));
}

// The members of one folder of an archive in the order of their UTF-16 code
// units, each folder before what it holds: checked on the names alone.
void expect_walk_order(const std::vector<std::string>& paths)
{
    std::set<std::string> seen_folders;
    std::map<std::string, std::u16string> last_in_folder;
    for (const auto& p : paths) {
        std::string bare = p.back() == '/' ? p.substr(0, p.size() - 1) : p;
        size_t slash = bare.find_last_of('/');
        std::string parent = slash == std::string::npos ? "" : bare.substr(0, slash);
        std::u16string leaf = common::utf8_to_utf16(slash == std::string::npos ? bare : bare.substr(slash + 1));
        if (!parent.empty()) {
            EXPECT_TRUE(seen_folders.count(parent)) << p << " before its folder";
        }
        auto it = last_in_folder.find(parent);
        if (it != last_in_folder.end()) {
            EXPECT_LT(it->second, leaf) << p << " out of order";
        }
        last_in_folder[parent] = leaf;
        if (p.back() == '/') seen_folders.insert(bare);
    }
}

struct TreeCase {
    const char* name;
    std::function<void(const std::string& root)> build;   // root: the folder "photos"
    // Members in their exact order, when the case is about it.
    std::vector<std::string> order;
    // Report lines that must be there; what is not stored.
    std::vector<std::string> notes;
    std::set<std::string> not_extracted;   // snapshot keys our extraction does not recreate
};

const std::string kLongJapanese = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "長い名前";   // 160 characters, 480 UTF-8 bytes, 320 in CP932
    return s.substr(0, 3 * 80);                   // 80 characters: 240 UTF-8 bytes, under 255
}();

const TreeCase kTrees[] = {
    {"empty_folders",
     [](const std::string& r) {
         fs::create_directories(r + "/a/b/c");
         fs::create_directories(r + "/d");
         put(r + "/a/x.txt", "x\n");
     },
     {"photos/", "photos/a/", "photos/a/b/", "photos/a/b/c/", "photos/a/x.txt", "photos/d/"},
     {},
     {}},
    {"ordinal_utf16_order",
     [](const std::string& r) {
         // UTF-16 sorts U+1F600 (a surrogate pair) before U+FF21; UTF-8
         // bytes and code points sort them the other way round.
         for (const char* n : {"a", "B", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "\xC3\xA9", "~", "B0"})
             put(r + "/" + n, n);
         fs::create_directories(r + "/A");
         put(r + "/A/z", "z");
     },
     {"photos/", "photos/A/", "photos/A/z", "photos/B", "photos/B0", "photos/a", "photos/~", "photos/\xC3\xA9",
      "photos/\xF0\x9F\x98\x80", "photos/\xEF\xBC\xA1"},
     {},
     {}},
    {"japanese_and_long_names",
     [](const std::string& r) {
         put(r + "/日本語フォルダ/ソ表 メモ.txt", "trail bytes 0x5C\n");
         put(r + "/" + kLongJapanese + "/" + kLongJapanese + ".txt", "long\n");
         std::string deep = r;
         for (int i = 0; i < 12; ++i) deep += "/folder with a long name " + std::to_string(i);
         put(deep + "/end.txt", "deeper than 260 characters\n");
     },
     {},
     {},
     {}},
    {"read_only_files",
     [](const std::string& r) {
         put(r + "/ro.txt", "read only\n");
         put(r + "/sub/ro2.txt", "read only too\n");
         put(r + "/rw.txt", "writable\n");
         fs::permissions(r + "/ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::permissions(r + "/sub/ro2.txt", fs::perms::owner_read);
     },
     {},
     {},
     {}},
    {"link_loop",
     [](const std::string& r) {
         put(r + "/sub/file.txt", "f\n");
         fs::create_directory_symlink("..", r + "/sub/up");
         fs::create_directory_symlink(".", r + "/self");
         fs::create_symlink("sub/file.txt", r + "/file link");
         fs::create_symlink("/nonexistent/target", r + "/dangling");
     },
     {"photos/", "photos/sub/", "photos/sub/file.txt"},
     {"photos/dangling: link, not followed; not stored", "photos/file link: link, not followed; not stored",
      "photos/self: link, not followed; not stored", "photos/sub/up: link, not followed; not stored"},
     {"dangling@", "file link@", "self@", "sub/up@"}},
};

class FolderTrees : public testing::TestWithParam<TreeCase> {};

TEST_P(FolderTrees, PackAndExtractTheSameTree)
{
    const TreeCase& c = GetParam();
    lha_test::ScratchDir dir;
    const std::string root = dir / "photos";
    fs::create_directory(root);
    c.build(root);
    const std::string archive = dir / "photos.lzh";
    std::string report;
    ASSERT_EQ(add(archive, {root}, &report), Result::ok) << report;
    for (const auto& n : c.notes) EXPECT_NE(report.find(n + "\n"), std::string::npos) << n << "\n" << report;

    const std::vector<std::string> paths = paths_of(archive);
    if (!c.order.empty()) {
        EXPECT_EQ(paths, c.order);
    }
    expect_walk_order(paths);
    for (const auto& h : headers_of(archive)) {
        SCOPED_TRACE(h.path);
        EXPECT_FALSE(h.is_symlink);
        EXPECT_EQ(h.method_id == "-lhd-", h.is_directory);
        if (h.is_directory) {
            EXPECT_EQ(h.dos_attributes & 0x10, 0x10);
        } else {
            const bool ro = (fs::status(dir / h.path).permissions() & fs::perms::owner_write) == fs::perms::none;
            EXPECT_EQ(h.read_only(), ro);
        }
    }

    lha::ExtractOptions x;
    x.archive = archive;
    x.destination = dir / "out";
    std::string xr;
    ASSERT_EQ(lha::extract_archive(x, xr), Result::ok) << xr;
    auto want = snapshot(root);
    for (const auto& k : c.not_extracted) EXPECT_EQ(want.erase(k), 1u) << k;
    EXPECT_EQ(snapshot(dir / "out/photos"), want);
    for (const auto& [k, v] : want) {
        if (k.back() == '/') continue;
        EXPECT_EQ(common::is_read_only(root + "/" + k), common::is_read_only(dir / ("out/photos/" + k))) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, FolderTrees, testing::ValuesIn(kTrees),
                         [](const testing::TestParamInfo<TreeCase>& p) { return std::string(p.param.name); });

// A bind mount of a folder inside itself, where the system allows one: the
// loop is not a link, yet the walk ends.
TEST(FolderPack, MountLoopEnds)
{
    lha_test::ScratchDir dir;
    const std::string root = dir / "photos";
    put(root + "/a.txt", "a\n");
    fs::create_directories(root + "/inner/mnt");
    if (run("mount --bind " + quote(root) + " " + quote(root + "/inner/mnt") + " 2>/dev/null") != 0)
        GTEST_SKIP() << "no bind mounts here";
    std::string report;
    Result r = add(dir / "photos.lzh", {root}, &report);
    run("umount " + quote(root + "/inner/mnt"));
    ASSERT_EQ(r, Result::ok) << report;
    EXPECT_NE(report.find("photos/inner/mnt: the same folder as one above it"), std::string::npos) << report;
    EXPECT_EQ(paths_of(dir / "photos.lzh"),
              (std::vector<std::string>{"photos/", "photos/a.txt", "photos/inner/"}));
}

// Runs the pack as a user who is not root, where files without read
// permission cannot be opened (root reads them all). Returns the result and
// the report.
Result add_as_nobody(const std::string& archive, const std::string& folder, std::string& report)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) return Result::internal;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        std::string r;
        Result res = add(archive, {folder}, &r);
        if (::write(pipefd[1], r.data(), r.size()) < 0) _exit(101);
        _exit(static_cast<int>(res));
    }
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<Result>(WEXITSTATUS(status)) : Result::internal;
}

// Every file and folder that cannot be read is named, the job fails, and
// the archive is the old one, byte for byte (or none at all); no temporary
// is left beside it.
TEST(FolderPack, UnreadableFilesFailTheJobByName)
{
    lha_test::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string root = dir / "photos";
    put(root + "/a.txt", std::string(100000, 'a'));
    put(root + "/b/secret.txt", "no\n");
    put(root + "/c.txt", "c\n");
    put(root + "/locked/inside.txt", "i\n");
    put(root + "/z/secret 2.txt", "no\n");
    run("chmod -R a+rwX " + quote(dir.path()));
    fs::permissions(root + "/b/secret.txt", fs::perms::none);
    fs::permissions(root + "/z/secret 2.txt", fs::perms::none);
    fs::permissions(root + "/locked", fs::perms::none);

    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an archive was there" : "no archive was there");
        const std::string archive = dir / "photos.lzh";
        Bytes old;
        if (existing) {
            put(dir / "other.txt", "the old archive\n");
            ASSERT_EQ(add(archive, {dir / "other.txt"}), Result::ok);
            fs::permissions(archive, fs::perms::all);
            old = lha_test::read_file(archive);
        }
        std::string report;
        EXPECT_EQ(add_as_nobody(archive, root, report), Result::cannot_open);
        for (const char* name : {"photos/b/secret.txt: cannot open", "photos/z/secret 2.txt: cannot open",
                                 "photos/locked: cannot read the folder"})
            EXPECT_NE(report.find(name), std::string::npos) << name << "\n" << report;
        EXPECT_NE(report.find("3 files could not be read"), std::string::npos) << report;
        EXPECT_EQ(fs::exists(archive), existing);
        if (existing) {
            EXPECT_TRUE(lha_test::read_file(archive) == old);
        }
        std::set<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir.path())) beside.insert(e.path().filename().string());
        const std::set<std::string> expected =
            existing ? std::set<std::string>{"photos", "photos.lzh", "other.txt"} : std::set<std::string>{"photos"};
        EXPECT_EQ(beside, expected);
    }
    fs::permissions(root + "/locked", fs::perms::all);
}

// The archive written into the folder it packs (as the output folder setting
// can place it) is never a member of itself, also when it exists already.
TEST(FolderPack, ArchiveInsideTheTreeIsNotPackedIntoItself)
{
    lha_test::ScratchDir dir;
    const std::string root = dir / "photos";
    put(root + "/a.txt", "a\n");
    fs::create_directories(root + "/out");
    const std::string archive = root + "/out/photos.lzh";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::string report;
        ASSERT_EQ(add(archive, {root}, &report), Result::ok) << report;
        EXPECT_EQ(paths_of(archive), (std::vector<std::string>{"photos/", "photos/a.txt", "photos/out/"}));
    }
}

// An archive packed again from the folder: the members of the folder are
// replaced (names compared without case), the others kept, none twice; a
// file named before the folder that the folder also holds is the folder's.
TEST(FolderPack, UpdateReplacesTheFoldersMembers)
{
    lha_test::ScratchDir dir;
    const std::string root = dir / "photos";
    put(root + "/a.txt", "old a\n");
    put(dir / "keep.txt", "keep\n");
    const std::string archive = dir / "photos.lzh";
    ASSERT_EQ(add(archive, {dir / "keep.txt", root}), Result::ok);
    fs::rename(root + "/a.txt", root + "/A.TXT");
    put(root + "/A.TXT", "new a\n");
    put(root + "/new/b.txt", "b\n");
    put(dir / "loose/photos/new/b.txt", "loose b\n");
    const fs::path was = fs::current_path();
    fs::current_path(dir / "loose");
    Result r = add(archive, {"photos/new/b.txt", root});
    fs::current_path(was);
    ASSERT_EQ(r, Result::ok);
    EXPECT_EQ(paths_of(archive), (std::vector<std::string>{"keep.txt", "photos/", "photos/A.TXT", "photos/new/",
                                                           "photos/new/b.txt"}));
    lha::ExtractOptions x;
    x.archive = archive;
    x.destination = dir / "out";
    std::string xr;
    ASSERT_EQ(lha::extract_archive(x, xr), Result::ok) << xr;
    EXPECT_EQ(snapshot(dir / "out"),
              (std::map<std::string, std::string>{{"keep.txt", "keep\n"},
                                                  {"photos/", ""},
                                                  {"photos/A.TXT", "new a\n"},
                                                  {"photos/new/", ""},
                                                  {"photos/new/b.txt", "b\n"}}));
}

// A folder is stored under the name it has in the path given, as a file
// is; one named without a name of its own (".", "..") gives its members
// without a prefix.
TEST(FolderPack, StoredNamesOfFolders)
{
    lha_test::ScratchDir dir;
    put(dir / "photos/sub/a.txt", "a\n");
    const fs::path was = fs::current_path();
    struct Case {
        const char* cwd;
        const char* input;
        std::vector<std::string> paths;
    } cases[] = {
        {"", "photos/", {"photos/", "photos/sub/", "photos/sub/a.txt"}},
        {"", "./photos/sub", {"photos/sub/", "photos/sub/a.txt"}},
        {"photos", ".", {"sub/", "sub/a.txt"}},
        {"photos/sub", "..", {"sub/", "sub/a.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fs::current_path(dir / c.cwd);
        const std::string archive = dir / ("n" + std::to_string(n++) + ".lzh");
        std::string report;
        Result r = add(archive, {c.input}, &report);
        fs::current_path(was);
        ASSERT_EQ(r, Result::ok) << report;
        EXPECT_EQ(paths_of(archive), c.paths);
    }
}

// The tree as each peer extracts it, at every header level: the same files
// with the same contents, and the same folders, empty ones included.

// How a peer spells a CP932 name on disk: lhasa and 7z write the stored
// bytes as they are, unar and jlha convert them to UTF-8.
enum class DiskName { utf8, cp932_bytes };

struct FolderPeer {
    const char* tool;
    const char* extract;   // run inside the output folder; %s is the archive
    DiskName names;
    bool ascii_names_only; // the tool fails the archive on any CP932 name
};

const FolderPeer kFolderPeers[] = {
    {"lhasa", "lhasa xq %s", DiskName::cp932_bytes, false},
    {"7z", "7z x -y %s", DiskName::cp932_bytes, false},
    {"unar", "unar -q -D -o . %s", DiskName::utf8, false},
    {"jlha", "jlha xqy %s", DiskName::utf8, false},
    // bsdtar (libarchive 3.6 here) stops at the first non-ASCII CP932 name.
    {"bsdtar", "bsdtar xf %s", DiskName::utf8, true},
};

std::string on_disk(const std::string& utf8, DiskName how)
{
    if (how == DiskName::utf8) return utf8;
    return common::utf8_to_cp932(utf8).value_or(utf8);
}

TEST(FolderInterop, PeersExtractTheSameTree)
{
    lha_test::ScratchDir dir;
    auto build = [&](const std::string& root, bool japanese) {
        const Bytes text = lha_test::wordy_text(20000, 1);
        put(root + "/docs/readme.txt", std::string(text.begin(), text.end()));
        put(root + "/docs/notes/n1.txt", "n1\n");
        fs::create_directories(root + "/empty/also empty");
        put(root + "/top.bin", std::string(5000, '\0'));
        if (japanese) put(root + "/日本語/写真.txt", "japanese\n");
    };
    build(dir / "photos", true);
    build(dir / "ascii/photos", false);

    for (int level : {0, 1, 2}) {
        for (const FolderPeer& p : kFolderPeers) {
            SCOPED_TRACE(std::string(p.tool) + " level " + std::to_string(level));
            if (!lha_test::have_tool(p.tool)) {
                ADD_FAILURE() << p.tool << " is not installed (tools/setup.sh installs it)";
                continue;
            }
            const std::string src = p.ascii_names_only ? dir / "ascii/photos" : dir / "photos";
            const std::string archive = dir / (std::string(p.tool) + std::to_string(level) + ".lzh");
            std::string report;
            ASSERT_EQ(add(archive, {src}, &report, level), Result::ok) << report;
            const std::string out = dir / ("out-" + std::string(p.tool) + std::to_string(level));
            fs::create_directory(out);
            std::string cmd = p.extract;
            cmd.replace(cmd.find("%s"), 2, quote(archive));
            std::string said;
            EXPECT_EQ(run("cd " + quote(out) + " && " + cmd, &said), 0) << said;
            const auto got = snapshot(out + "/photos");
            std::map<std::string, std::string> want;
            for (const auto& [k, v] : snapshot(src)) want[on_disk(k, p.names)] = v;
            std::set<std::string> got_names, want_names;
            for (const auto& e : got) got_names.insert(e.first);
            for (const auto& e : want) want_names.insert(e.first);
            EXPECT_EQ(got_names, want_names);
            for (const auto& [k, v] : want) {
                auto it = got.find(k);
                if (it != got.end()) {
                    EXPECT_TRUE(it->second == v) << k << " differs";
                }
            }
        }
    }
}

} // namespace
