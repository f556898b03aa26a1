// Archives from other tools: the shared corpus against its manifest, and
// archives made here by Info-ZIP, 7-Zip, bsdtar and Python's zipfile,
// extracted and compared byte for byte with their sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sys/stat.h>

#include "common/safepath.h"
#include "support.h"
#include "support/corpus.h"
#include "zip/command.h"

using namespace ziptest;
using common::Result;

namespace {

using testsup::CorpusArchive;
using testsup::CorpusMember;

std::vector<CorpusArchive> load_corpus() { return testsup::zip_corpus(HIMO_SHARED_DIR "/interop/manifest.json"); }

// Every regular file below root, relative path -> bytes.
std::map<std::string, std::string> files_below(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink() && e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = read_file(e.path());
    return out;
}

std::set<std::string> folders_below(const fs::path& root)
{
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// The destination's closing slash is required, as it keeps the second name from being taken for a
// pattern.
std::string extract_line(const fs::path& archive, const fs::path& dest)
{
    return "-x -o -q \"" + archive.string() + "\" \"" + dest.string() + "/\" *.*";
}

} // namespace

// Each corpus member ends as the manifest says: good members byte-exact,
// unsupported and damaged ones absent, and the archive's result is the
// first member failure. Names Windows cannot hold (control characters) are
// refused as unsafe even where the data is fine.
TEST(ZipCorpus, EveryArchiveMatchesTheManifest)
{
    std::vector<CorpusArchive> corpus = load_corpus();
    ASSERT_EQ(corpus.size(), 35u);
    for (const CorpusArchive& a : corpus) {
        SCOPED_TRACE(a.file);
        TempDir tmp;
        fs::path archive = fs::path(HIMO_SHARED_DIR) / "interop" / a.file;
        std::string report;
        Result r = zip::run_command(extract_line(archive, tmp.path() / "out"), report);

        Result expected = a.members.empty() ? Result::not_archive : Result::ok;
        std::set<std::string> expected_files;
        for (const CorpusMember& m : a.members) {
            SCOPED_TRACE(m.name);
            common::SafeName safe = common::make_safe_name(m.name);
            Result member = testsup::expected_result(m, safe.ok);
            common::merge(expected, member);
            if (!safe.ok) continue;
            fs::path where = tmp.path() / "out" / common::join_path("", safe.parts);
            if (member == Result::ok && m.type == "file") {
                std::string rel = fs::relative(where, tmp.path() / "out").string();
                expected_files.insert(rel);
                EXPECT_EQ(sha256_hex(read_file(where)), m.sha256);
            } else if (member == Result::ok && m.type == "dir") {
                EXPECT_TRUE(fs::is_directory(where));
            } else if (m.type != "dir") {
                EXPECT_FALSE(fs::exists(fs::symlink_status(where)))
                    << "a failed member or a link must leave nothing";
            }
        }
        EXPECT_EQ(r, expected) << report;
        std::set<std::string> found;
        if (fs::exists(tmp.path() / "out"))
            for (auto& [rel, bytes] : files_below(tmp.path() / "out")) found.insert(rel);
        EXPECT_EQ(found, expected_files);
        EXPECT_EQ(zip::file_count(archive.string()),
                  a.members.empty() ? -1 : static_cast<int>(a.members.size()));
    }
}

namespace {

// A source tree with the cases that matter: text, binary, empty file,
// nested and empty folders, and Japanese names whose CP932 form holds the
// trail byte 0x5C (表, ソ).
void make_tree(const fs::path& root)
{
    write_file(root / "ascii.txt", "hello, world\n");
    std::string binary;
    uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        // A fixed seed gives the same bytes on each run. About one byte in seven is 'a' and the
        // rest come from the generator's top bits, so the data is neither uniform nor fully
        // random.
        x = x * 1103515245u + 12345u;
        binary.push_back(static_cast<char>((x >> 16) % 7 == 0 ? 'a' : (x >> 24)));
    }
    write_file(root / "bin.dat", binary);
    write_file(root / "empty.txt", "");
    // 70000 bytes exceed both the 65535 a stored deflate block can hold and the 64 KiB window of
    // deflate64.
    write_file(root / "dir" / "sub" / "nested.txt", std::string(70000, 'z'));
    fs::create_directories(root / "emptydir");
    write_file(root / "日本語" / "表示ソフト.txt", "日本語の中身\n");
    // A fixed time, checked after extraction.
    std::tm t{};
    // tm counts years from 1900 and months from 0, so this is February. mktime reads it as local
    // time, and -1 leaves daylight saving for it to work out.
    t.tm_year = 101; t.tm_mon = 1; t.tm_mday = 3; t.tm_hour = 4; t.tm_min = 5; t.tm_sec = 6;
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    // The file clock need not share its epoch with time_t, so the distance from now is computed in
    // one clock and applied in the other.
    auto ftime = fs::file_time_type::clock::now() +
                 std::chrono::seconds(when - std::time(nullptr));
    fs::last_write_time(root / "ascii.txt", ftime);
}

struct ToolCase {
    const char* name;
    const char* command;   // run in the source folder; $A is the archive
    bool whole_tree;       // false: one streamed member "-" holding bin.dat
    bool needs_empty_dir;  // the tool keeps empty folders
};

// Takes the archive path and a mode. In cp932 mode the subclass replaces zipfile's name encoder,
// writing CP932 bytes and clearing flag 0x800, so nothing in the flags tells a reader the
// encoding. Folders get an entry just when they are empty; the others have to be created from the
// paths of their files.
const char* const kPythonZip = R"PY(
import os, sys, zipfile
mode = sys.argv[2]
class Cp932Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp932'), self.flag_bits & ~0x800
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk('.'):
        for d in dirs:
            p = os.path.relpath(os.path.join(folder, d), '.')
            if not os.listdir(p):
                z.writestr((Cp932Info if mode == 'cp932' else zipfile.ZipInfo)(p + '/'), b'')
        for f in files:
            p = os.path.relpath(os.path.join(folder, f), '.')
            info = (Cp932Info if mode == 'cp932' else zipfile.ZipInfo).from_file(p)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(p, 'rb') as src:
                z.writestr(info, src.read())
)PY";

// GoogleTest finds this by argument lookup and prints the tool's name instead of the struct's raw
// bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class PeerTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PeerTools, ExtractedTreeEqualsTheSource)
{
    const ToolCase& c = GetParam();
    TempDir tmp;
    fs::path src = tmp.path() / "src";
    make_tree(src);
    write_file(tmp.path() / "make.py", kPythonZip);
    fs::path archive = tmp.path() / "a.zip";
    std::string cmd = "cd " + sh_quote(src.string()) + " && A=" + sh_quote(archive.string()) +
                      " PY=" + sh_quote((tmp.path() / "make.py").string()) + " && ( " + c.command +
                      " ) >/dev/null 2>&1";
    ASSERT_EQ(shell(cmd), 0) << cmd;

    fs::path dest = tmp.path() / "出力 フォルダ" / "a";
    std::string report;
    Result r = zip::run_command(extract_line(archive, dest), report);
    ASSERT_EQ(r, Result::ok) << report;

    if (!c.whole_tree) {
        EXPECT_EQ(read_file(dest / "-"), read_file(src / "bin.dat"));
        return;
    }
    EXPECT_EQ(files_below(dest), files_below(src));
    std::set<std::string> want = folders_below(src);
    if (!c.needs_empty_dir) want.erase("emptydir");
    std::set<std::string> got = folders_below(dest);
    got.erase("emptydir");
    want.erase("emptydir");
    EXPECT_EQ(got, want);
    if (c.needs_empty_dir) {
        EXPECT_TRUE(fs::is_directory(dest / "emptydir"));
    }
    auto delta = fs::last_write_time(dest / "ascii.txt") - fs::last_write_time(src / "ascii.txt");
    EXPECT_LE(std::chrono::abs(std::chrono::duration_cast<std::chrono::seconds>(delta)).count(), 2);
}

// The stream rows pipe the data through standard input, so zip cannot know the sizes when it
// writes the local header. -fz forces Zip64 records even for these small files.
const ToolCase kToolCases[] = {
    {"infozip_deflate", "zip -q -r \"$A\" .", true, true},
    {"infozip_store", "zip -q -0 -r \"$A\" .", true, true},
    {"infozip_zip64", "zip -q -fz -r \"$A\" .", true, true},
    {"infozip_stream", "cat bin.dat | zip -q - - > \"$A\"", false, false},
    {"infozip_stream_zip64", "cat bin.dat | zip -q -fz - - > \"$A\"", false, false},
    {"sevenzip", "7z a -tzip -bd \"$A\" . ", true, true},
    {"sevenzip_deflate64", "7z a -tzip -mm=Deflate64 -bd \"$A\" . ", true, true},
    {"bsdtar", "bsdtar --format zip -cf \"$A\" .", true, true},
    {"python_utf8", "python3 \"$PY\" \"$A\" utf8", true, true},
    {"python_cp932", "python3 \"$PY\" \"$A\" cp932", true, true},
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Zip, PeerTools, ::testing::ValuesIn(kToolCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
