// Archives made by other LHA tools: every header field the manifest records
// must read back, and extraction must produce exactly the recorded contents
// (SHA-256 and size), keep everything inside the destination and return the
// expected result code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/safepath.h"
#include "lha/extract.h"
#include "lha/reader.h"
#include "support/json.h"
#include "support/sha256.h"
#include "support/slow.h"
#include "support.h"

using common::Result;
using lhatest::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the LHA reader and extractor over a corpus described by a JSON manifest, with one test
// instance for each archive whose format is "lha". The manifest's "file" field is a path below the
// interop folder, and the same string looks up the expected result code. One parameterized test
// compares parsed headers with the manifest in order; the other extracts into a temporary folder
// and compares the tree, sizes and hashes. Archives too large for that are skipped there and
// decoded as a stream by a separate opt-in test, while the ZIP entries check that the probe
// rejects them.
const std::string kShared = HIMO_SHARED_DIR;

const testjson::Value& manifest()
{
    // Parsed on the first call and kept until the program ends, so pointers into it can serve as
    // test parameters.
    static testjson::Value m = testjson::parse_file(kShared + "/interop/manifest.json");
    return m;
}

std::vector<const testjson::Value*> lha_archives()
{
    std::vector<const testjson::Value*> out;
    // Must iterate by reference: the addresses stored here have to point into the manifest, not at
    // a loop copy.
    for (const auto& a : manifest()["archives"].items)
        if (a.str("format") == "lha") out.push_back(&a);
    return out;
}

// Archives whose extraction does not simply succeed, and why.
const std::map<std::string, Result> kExpectedResult = {
    {"lha/lhasa/regression/dotdot.lzh", Result::unsafe_path},        // ".." names refused
    {"lha/lhasa/regression/symlink2.lzh", Result::unsafe_path},      // link to ../../etc
    {"lha/lhasa/lha_unix114i/h2_symlink3.lzh", Result::unsafe_path}, // link to /absolute/path
    {"lha/lhasa/lhark04d/lh7.lzh", Result::data_error},              // LHARK's own "-lh7-"
    {"lha/lhasa/regression/truncated.lzh", Result::data_error},
};

// LhA 1.22 for Amiga ends its 0x02 folder name without the final 0xFF; we
// still take the folder as a folder (7-Zip reads it the same way), where the
// manifest, like lhasa, runs folder and file name together.
const std::map<std::string, std::string> kOurName = {
    {"subdir/subdir2hello.txt", "subdir/subdir2/hello.txt"},
};

std::string expected_name(const testjson::Value& m)
{
    auto it = kOurName.find(m.str("name"));
    return it == kOurName.end() ? m.str("name") : it->second;
}

bool is_huge(const testjson::Value& a)
{
    // One member above 2^31 - 1 bytes is enough to mark the whole archive.
    for (const auto& m : a["members"].items)
        if (m.num("size") > 2147483647.0) return true;
    return false;
}

std::string hex4(unsigned v)
{
    char b[8];
    // Pads to at least four lower-case digits, so 0x2f becomes "002f".
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// "2013-02-03T22:12:20Z" to Unix seconds.
int64_t utc_seconds(const std::string& t)
{
    // Fields are cut at fixed positions and the zone is not looked at, so the caller must pass UTC
    // only.
    int y = std::stoi(t.substr(0, 4)), mo = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2));
    int h = std::stoi(t.substr(11, 2)), mi = std::stoi(t.substr(14, 2)), s = std::stoi(t.substr(17, 2));
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 2013-02-03 gives y = 2012, era 5, yoe 12, doy 339 and doe 4722.
    y -= mo <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. The example gives 730485 + 4722
    // - 719468 = 15739 days, and with 22:12:20 added 1359929540 seconds.
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

class Interop : public testing::TestWithParam<const testjson::Value*> {};

TEST_P(Interop, HeadersMatchManifest)
{
    const testjson::Value& a = *GetParam();
    auto src = lha::open_file_source(kShared + "/interop/" + a.str("file"));
    ASSERT_TRUE(src);
    lha::Reader reader(*src);
    ASSERT_EQ(reader.open(), Result::ok);
    EXPECT_EQ(reader.archive_offset(), static_cast<uint64_t>(a.num("sfx_offset", 0)));
    std::vector<lha::MemberHeader> got;
    Result status = lha::read_all_headers(reader, got);
    // An archive with recorded parse errors must report data_error, yet the headers gathered
    // before that are still compared below.
    EXPECT_EQ(status, a.has("parse_errors") ? Result::data_error : Result::ok) << reader.error();

    std::vector<const testjson::Value*> want;
    for (const auto& m : a["members"].items)
        if (m.str("expect") != "skip-empty-name") want.push_back(&m);
    // Fatal on mismatch, because the loop indexes want with positions of got.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(lha::count_members(kShared + "/interop/" + a.str("file")), static_cast<long>(want.size()));
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& g = got[i];
        const auto& w = *want[i];
        SCOPED_TRACE(w.str("name"));
        // The link flag is tested first, so a header with both flags set counts as a symlink.
        std::string type = g.is_symlink ? "symlink" : g.is_directory ? "dir" : "file";
        EXPECT_EQ(type, w.str("type"));
        EXPECT_EQ(g.is_directory ? g.path + "/" : g.path, expected_name(w));
        EXPECT_EQ(g.method_id, w.str("method"));
        EXPECT_EQ(g.level, static_cast<int>(w.num("level")));
        EXPECT_EQ(g.os_id ? std::string(1, static_cast<char>(g.os_id)) : std::string(), w.str("os"));
        // Manifest numbers are doubles, which hold whole numbers exactly up to 2^53, so sizes over
        // 4 GiB still compare exactly.
        EXPECT_EQ(static_cast<double>(g.original_size), w.num("size"));
        EXPECT_EQ(static_cast<double>(g.compressed_size), w.num("compressed_size"));
        if (w.has("crc16")) {
            EXPECT_EQ(hex4(g.crc16), w.str("crc16"));
        }
        if (w.has("target")) {
            EXPECT_EQ(g.link_target, w.str("target"));
        }
        std::string mtime = w.str("mtime");
        // Only times marked Z are compared, since utc_seconds() ignores the zone; members with a
        // stored filetime are left out.
        if (!mtime.empty() && mtime.back() == 'Z' && g.filetime_modified == 0) {
            EXPECT_EQ(g.modified_filetime(), lha::unix_time_to_filetime(utc_seconds(mtime)));
        }
    }
}

TEST_P(Interop, ExtractsRecordedContents)
{
    const testjson::Value& a = *GetParam();
    if (is_huge(a)) GTEST_SKIP() << "over 4 GiB: see InteropSlow";
    TempDir tmp;
    // Sits one level below the temporary folder, so a member escaping through a single ".." shows
    // up in the tree walk.
    fs::path dest = tmp.path() / "dest";
    lha::ExtractOptions o;
    o.archive = kShared + "/interop/" + a.str("file");
    o.destination = lhatest::u8(dest) + "/";
    std::string report;
    Result r = lha::extract_archive(o, report);
    auto it = kExpectedResult.find(a.str("file"));
    EXPECT_EQ(r, it == kExpectedResult.end() ? Result::ok : it->second) << report;

    for (const auto& p : lhatest::tree(tmp.path()))
        EXPECT_EQ(p.rfind("dest/", 0) == 0 || p == "dest/", true) << "outside the destination: " << p;

    for (const auto& m : a["members"].items) {
        if (m.str("type") != "file" || m.str("expect") != "ok") continue;
        SCOPED_TRACE(m.str("name"));
        common::SafeName safe = common::make_safe_name(expected_name(m));
        if (!safe.ok) continue;   // refused, and checked to be nowhere above
        fs::path p = lhatest::u8path(common::join_path(lhatest::u8(dest), safe.parts));
        ASSERT_TRUE(fs::is_regular_file(p)) << report;
        EXPECT_EQ(static_cast<double>(fs::file_size(p)), m.num("size"));
        auto bytes = lhatest::read_bytes(p);
        testsup::Sha256 sha;
        sha.update(bytes.data(), bytes.size());
        EXPECT_EQ(sha.hex(), m.str("sha256"));
    }
}

std::string archive_name(const testing::TestParamInfo<const testjson::Value*>& info)
{
    std::string n = info.param->str("file");
    // Test names may hold only letters, digits and underscores, and must be unique: two paths
    // differing only in punctuation would collide.
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Interop, testing::ValuesIn(lha_archives()), archive_name);

// Every ZIP of the corpus (self-extractors, Zip64, one storing an .lzh
// whose bytes hold a whole LHA archive...) is not LHA to the probe.
TEST(InteropProbe, ZipArchivesAreNotLha)
{
    size_t seen = 0;
    for (const auto& a : manifest()["archives"].items) {
        if (a.str("format") != "zip") continue;
        SCOPED_TRACE(a.str("file"));
        EXPECT_EQ(lha::count_members(kShared + "/interop/" + a.str("file")), -1);
        ++seen;
    }
    // Keeps the test from passing on a manifest with few or no ZIP entries.
    EXPECT_GT(seen, 30u);
}

// The member over 4 GiB decodes 4.4 GiB (labelled slow).
TEST(InteropSlow, MemberOver4GiB)
{
    HIMO_SLOW_TEST();
    auto src = lha::open_file_source(kShared + "/interop/lha/lhasa/morphos_lha_2717/h2_huge.lzh");
    ASSERT_TRUE(src);
    lha::Reader reader(*src);
    ASSERT_EQ(reader.open(), Result::ok);
    lha::MemberHeader h;
    ASSERT_TRUE(reader.next(h));
    ASSERT_EQ(h.original_size, 4718592000ull);
    auto data = reader.open_data(h);
    auto dec = lha::Decoder::create(h.method, *data, h.original_size);
    ASSERT_TRUE(dec);
    std::vector<uint8_t> buf(1 << 20);
    testsup::Sha256 sha;
    uint64_t total = 0;
    for (int64_t n; (n = dec->read(buf.data(), buf.size())) > 0; total += static_cast<uint64_t>(n))
        sha.update(buf.data(), static_cast<size_t>(n));
    EXPECT_EQ(total, h.original_size);
    std::string want;
    for (const auto* a : lha_archives())
        if (a->str("file") == "lha/lhasa/morphos_lha_2717/h2_huge.lzh") want = (*a)["members"].items[0].str("sha256");
    EXPECT_EQ(sha.hex(), want);
}

} // namespace
