// The `a` command: archives it writes read back by lhasa, 7z, unar and jlha
// for each method and header level; updating keeps and replaces members;
// every failure leaves the files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "common/fileio.h"
#include "common/text.h"
#include "lha/add.h"
#include "lha/reader.h"
#include "support.h"

namespace {

using common::Result;
using lha_test::Bytes;
using lha_test::quote;
using lha_test::run;
namespace fs = std::filesystem;

struct Member {
    std::string path;
    std::string method;
    uint64_t offset, end;   // header start and data end in the archive
};

std::vector<Member> members_of(const std::string& archive)
{
    std::vector<Member> out;
    auto src = lha::open_file_source(archive);
    if (!src) return out;
    lha::Reader reader(*src);
    if (reader.open() != Result::ok) return out;
    std::vector<lha::MemberHeader> hs;
    EXPECT_EQ(lha::read_all_headers(reader, hs), Result::ok);
    for (const auto& h : hs) out.push_back({h.path, h.method_id, h.header_offset, h.data_offset + h.compressed_size});
    return out;
}

Result add(const std::string& archive, std::vector<std::string> files, int method = 5, int level = 2,
           std::string* report = nullptr)
{
    lha::AddOptions o;
    o.archive = archive;
    o.files = std::move(files);
    o.method = method;
    o.header_level = level;
    std::string r;
    Result res = lha::add_to_archive(o, r);
    if (report) *report = r;
    return res;
}

// Every file under dir (relative path -> contents).
std::map<std::string, Bytes> tree(const std::string& dir)
{
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = lha_test::read_file(e.path().string());
    return out;
}

// How lhasa, which does not convert names, spells a CP932 name on disk:
// each byte taken as Latin-1 and written as UTF-8.
std::string as_latin1(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

const std::string kJapanese = "ソ表能 メモ.txt";   // trail bytes 0x5C

std::map<std::string, Bytes> interop_files()
{
    using namespace lha_test;
    std::map<std::string, Bytes> f;
    f["empty"] = {};
    f["one"] = {'x'};
    f["text 8193.txt"] = wordy_text(8193, 1);
    f["text 65537.txt"] = wordy_text(65537, 2);
    f["literals 16385"] = random_bytes(16385, 3);   // stored: not compressible
    Bytes mixed = wordy_text(20000, 4);
    Bytes noise = random_bytes(16384, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 100000, 0);
    f["mixed.bin"] = mixed;
    f["zeros"] = Bytes(300000, 0);
    f["big text.txt"] = wordy_text(700000, 6);
    f[kJapanese] = to_bytes("日本語の中身\n");
    return f;
}

struct Peer {
    const char* tool;
    const char* test;      // exit 0 = every member's CRC checks
    const char* extract;   // run inside the output folder
    int keeps_sjis_names;  // lowest header level at which the 0x5C-trail
                           // name comes out as one file (3: never)
    bool ascii_names_only = false;   // fails the archive on any CP932 name
};

// The peers that check what we write. 7z and unar split a CP932 name at a 0x5C trail byte, and lhasa does at
// level 0, where '\' separates folders (they do the same with jlha's
// archives), so that name is only compared where the tool keeps it whole.
const Peer kPeers[] = {
    {"lha", "lha t %s", "lha xq %s", 1},
    {"7z", "7z t %s", "7z x -y %s", 3},
    {"unar", "lsar -t %s", "unar -q -D -o . %s", 3},
    {"jlha", "jlha t %s", "jlha xqy %s", 0},
    // bsdtar (libarchive 3.6 here) stops at the first non-ASCII CP932 name,
    // in jlha's archives too; it gets an archive without the Japanese name.
    {"bsdtar", "bsdtar tf %s", "bsdtar xf %s", 3, true},
};

// prefix, then the numbers and the suffix (built by appending: GCC 12 warns
// falsely about "literal" + std::to_string(...)).
std::string numbered(std::string prefix, std::initializer_list<int> numbers, const std::string& suffix = "")
{
    for (int n : numbers) prefix += std::to_string(n);
    return prefix += suffix;
}

std::string fill(const char* pattern, const std::string& arg)
{
    std::string s = pattern;
    return s.replace(s.find("%s"), 2, quote(arg));
}

TEST(AddInterop, PeersReadBackEveryMethodAndLevel)
{
    lha_test::ScratchDir dir;
    fs::create_directory(dir / "src");
    auto files = interop_files();
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
        lha_test::write_file(dir / ("src/" + name), data);
        paths.push_back(dir / ("src/" + name));
    }
    const std::string japanese_cp932 = *common::utf8_to_cp932(kJapanese);

    for (int method : {5, 6, 7}) {
        for (int level : {0, 1, 2}) {
            std::string label = "lh" + std::to_string(method) + " level " + std::to_string(level);
            SCOPED_TRACE(label);
            std::string archive = dir / numbered("t", {method, level}, ".lzh");
            ASSERT_EQ(add(archive, paths, method, level), Result::ok);
            std::string ascii_archive = dir / numbered("a", {method, level}, ".lzh");
            std::vector<std::string> ascii_paths;
            for (const auto& path : paths)
                if (path.find(kJapanese) == std::string::npos) ascii_paths.push_back(path);
            ASSERT_EQ(add(ascii_archive, ascii_paths, method, level), Result::ok);
            auto ms = members_of(archive);
            ASSERT_EQ(ms.size(), files.size());
            for (const auto& m : ms) {
                if (m.path == "big text.txt" || m.path == "zeros") {
                    EXPECT_EQ(m.method, "-lh" + std::to_string(method) + "-") << m.path;
                }
                if (m.path == "literals 16385" || m.path == "empty" || m.path == "one") {
                    EXPECT_EQ(m.method, "-lh0-") << m.path;
                }
            }
            for (const Peer& p : kPeers) {
                SCOPED_TRACE(p.tool);
                if (!lha_test::have_tool(p.tool)) {
                    ADD_FAILURE() << p.tool << " is not installed (tools/setup.sh installs it)";
                    continue;
                }
                const std::string& tried = p.ascii_names_only ? ascii_archive : archive;
                std::string out;
                EXPECT_EQ(run(fill(p.test, tried), &out), 0) << out;
                std::string outdir = dir / ("out-" + std::string(p.tool) + "-" + std::to_string(method) +
                                            std::to_string(level));
                fs::create_directory(outdir);
                EXPECT_EQ(run("cd " + quote(outdir) + " && " + fill(p.extract, tried), &out), 0) << out;
                auto got = tree(outdir);
                for (const auto& [name, data] : files) {
                    std::string on_disk = name;
                    if (name == kJapanese) {
                        if (level < p.keeps_sjis_names || p.ascii_names_only) continue;
                        if (std::string(p.tool) == "lha") on_disk = as_latin1(japanese_cp932);
                    }
                    auto it = got.find(on_disk);
                    if (it == got.end()) {
                        ADD_FAILURE() << name << " missing";
                        continue;
                    }
                    EXPECT_TRUE(it->second == data) << name << " differs";
                }
            }
        }
    }
}

// How a stream ends matters to the peers: 7-Zip rejects a whole spare byte
// after the last code, unar fails when fewer bits than the longest code of
// the table follow the start of the last code, lhasa and jlha drop the last
// symbol when no bit at all follows a zero-length code. Left to chance, a
// good part of all streams ends one of these ways; many small members of
// neighbouring sizes hit every case.
TEST(AddInterop, StreamEndsSuitEveryPeer)
{
    lha_test::ScratchDir dir;
    fs::create_directory(dir / "src");
    std::vector<std::string> paths;
    Bytes text = lha_test::wordy_text(5000, 8);
    for (size_t i = 0; i < 48; ++i) {
        Bytes b = i % 2 ? Bytes(text.begin(), text.begin() + static_cast<long>(900 + i * 37))
                        : Bytes(1000 + i, static_cast<uint8_t>(i));
        std::string p = dir / ("src/m" + std::to_string(i));
        lha_test::write_file(p, b);
        paths.push_back(p);
    }
    for (int method : {5, 6, 7}) {
        SCOPED_TRACE(method);
        std::string archive = dir / numbered("e", {method}, ".lzh");
        ASSERT_EQ(add(archive, paths, method), Result::ok);
        for (const Peer& p : kPeers) {
            if (!lha_test::have_tool(p.tool)) continue;
            SCOPED_TRACE(p.tool);
            std::string outdir = dir / numbered("o", {method}, p.tool);
            fs::create_directory(outdir);
            std::string out;
            EXPECT_EQ(run("cd " + quote(outdir) + " && " + fill(p.extract, archive), &out), 0) << out;
            auto got = tree(outdir);
            for (const auto& path : paths) {
                std::string name = fs::path(path).filename().string();
                EXPECT_TRUE(got[name] == lha_test::read_file(path)) << name;
            }
        }
    }
}

TEST(Add, CreatesKeepsAndReplaces)
{
    lha_test::ScratchDir dir;
    fs::create_directory(dir / "v1");
    fs::create_directory(dir / "v2");
    lha_test::write_file(dir / "v1/a.txt", lha_test::wordy_text(5000, 1));
    lha_test::write_file(dir / "v1/b.txt", lha_test::wordy_text(6000, 2));
    lha_test::write_file(dir / "v1/c.txt", lha_test::wordy_text(7000, 3));
    lha_test::write_file(dir / "v2/B.TXT", lha_test::to_bytes("new b\n"));
    lha_test::write_file(dir / "v2/d.txt", lha_test::wordy_text(3000, 4));
    const std::string archive = dir / "t.lzh";

    std::string report;
    ASSERT_EQ(add(archive, {dir / "v1/a.txt", dir / "v1/b.txt", dir / "v1/c.txt"}, 5, 2, &report), Result::ok);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
    const Bytes before = lha_test::read_file(archive);
    auto old = members_of(archive);
    ASSERT_EQ(old.size(), 3u);

    // A level-0 member in a level-2 archive, replacing b.txt case-insensitively.
    ASSERT_EQ(add(archive, {dir / "v2/B.TXT", dir / "v2/d.txt"}, 6, 0, &report), Result::ok);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
    auto now = members_of(archive);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now[0].path, "a.txt");
    EXPECT_EQ(now[1].path, "B.TXT");
    EXPECT_EQ(now[2].path, "c.txt");
    EXPECT_EQ(now[3].path, "d.txt");
    // Kept members are copied byte for byte.
    const Bytes after = lha_test::read_file(archive);
    for (int i : {0, 2}) {
        SCOPED_TRACE(now[i].path);
        Bytes was(before.begin() + static_cast<long>(old[i].offset), before.begin() + static_cast<long>(old[i].end));
        Bytes is(after.begin() + static_cast<long>(now[i].offset), after.begin() + static_cast<long>(now[i].end));
        EXPECT_TRUE(was == is);
    }
    EXPECT_EQ(after.back(), 0);   // end marker
    if (lha_test::have_tool("lha")) {
        fs::create_directory(dir / "out");
        ASSERT_EQ(run("cd " + quote(dir / "out") + " && lha xq " + quote(archive)), 0);
        auto got = tree(dir / "out");
        EXPECT_TRUE(got["B.TXT"] == lha_test::to_bytes("new b\n"));
        EXPECT_TRUE(got["a.txt"] == lha_test::read_file(dir / "v1/a.txt"));
        EXPECT_TRUE(got["d.txt"] == lha_test::read_file(dir / "v2/d.txt"));
    }
}

TEST(Add, ReplacesEveryOldMemberOfTheName)
{
    lha_test::ScratchDir dir;
    fs::create_directory(dir / "new");
    lha_test::write_file(dir / "dup.txt", lha_test::to_bytes("old\n"));
    lha_test::write_file(dir / "keep.txt", lha_test::to_bytes("keep\n"));
    lha_test::write_file(dir / "new/DUP.txt", lha_test::to_bytes("new\n"));
    const std::string archive = dir / "d.lzh";
    ASSERT_EQ(add(archive, {dir / "dup.txt", dir / "keep.txt"}), Result::ok);
    // The same member twice (as some tools leave after appending).
    Bytes b = lha_test::read_file(archive);
    auto ms = members_of(archive);
    ASSERT_EQ(ms.size(), 2u);
    Bytes twice(b.begin(), b.begin() + static_cast<long>(ms[1].end));
    twice.insert(twice.end(), b.begin() + static_cast<long>(ms[0].offset), b.begin() + static_cast<long>(ms[0].end));
    twice.push_back(0);
    lha_test::write_file(archive, twice);
    ASSERT_EQ(members_of(archive).size(), 3u);

    ASSERT_EQ(add(archive, {dir / "new/DUP.txt"}), Result::ok);
    ms = members_of(archive);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].path, "DUP.txt");
    EXPECT_EQ(ms[1].path, "keep.txt");
}

TEST(Add, StoredNames)
{
    lha_test::ScratchDir dir;
    fs::create_directories(dir / "sub/deeper");
    for (const char* f : {"sub/x.txt", "sub/deeper/y.txt", "z.txt"}) lha_test::write_file(dir / f, {'1'});
    const std::string archive = dir / "names.lzh";
    const fs::path was = fs::current_path();
    fs::current_path(dir / "sub");
    Result r = add(archive, {dir / "z.txt", "./deeper/y.txt", "../sub/x.txt"});
    fs::current_path(was);
    ASSERT_EQ(r, Result::ok);
    auto ms = members_of(archive);
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].path, "z.txt");          // absolute: the name alone
    EXPECT_EQ(ms[1].path, "deeper/y.txt");   // relative: folders kept
    EXPECT_EQ(ms[2].path, "x.txt");          // "..": the name alone
}

// A member's header is rewritten once its data is out, and a member that
// does not shrink is stored over what was packed. Here both happen after the
// packed data has left the output buffer for the file, at every level (the
// level-0/1 checksum and the header CRC are taken over the final header),
// with a member after it that must follow the rewritten one exactly.
TEST(Add, MemberRewrittenAfterItsDataLeftTheBuffer)
{
    lha_test::ScratchDir dir;
    Bytes letters = lha_test::random_bytes(2 << 20, 11);   // packs to about 60%
    for (auto& b : letters) b = static_cast<uint8_t>('a' + b % 26);
    const struct {
        const char* name;
        Bytes data;
        const char* method;
    } cases[] = {
        {"letters.txt", letters, "-lh7-"},
        {"noise.bin", lha_test::random_bytes(1 << 20, 12), "-lh0-"},
    };
    const Bytes after = lha_test::wordy_text(3000, 13);
    lha_test::write_file(dir / "after.txt", after);
    for (const auto& c : cases) {
        lha_test::write_file(dir / c.name, c.data);
        for (int level : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            const std::string archive = dir / numbered("big", {level}, ".lzh");
            ASSERT_EQ(add(archive, {dir / c.name, dir / "after.txt"}, 7, level), Result::ok);
            auto ms = members_of(archive);   // checksums and header CRCs checked
            ASSERT_EQ(ms.size(), 2u);
            EXPECT_EQ(ms[0].method, c.method);
            EXPECT_EQ(ms[1].offset, ms[0].end);
            EXPECT_EQ(lha_test::read_file(archive).size(), ms[1].end + 1) << "bytes after the end marker";
            if (lha_test::have_tool("lha")) {
                std::string out = dir / numbered("out", {level});
                fs::create_directory(out);
                ASSERT_EQ(run("cd " + quote(out) + " && lha xq " + quote(archive)), 0);
                EXPECT_TRUE(lha_test::read_file(out + "/" + c.name) == c.data);
                EXPECT_TRUE(lha_test::read_file(out + "/after.txt") == after);
                fs::remove_all(out);
            }
            fs::remove(archive);
        }
        fs::remove(dir / c.name);
    }
    EXPECT_EQ(tree(dir.path()).size(), 1u) << "a temporary file was left behind";
}

// The file seam's write position, which the rewrite above relies on: seeks
// inside the buffer and behind it, commit ending the file at the position,
// and no seek past what was written. Checked against a string.
TEST(AddOutput, SeekOverwritesAndCommitEndsAtThePosition)
{
    struct Op {
        uint64_t seek;   // UINT64_MAX: no seek, only the write
        size_t length;   // bytes written (from the pattern), after the seek
    };
    const struct {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"inside the buffer", {{UINT64_MAX, 1000}, {10, 20}, {1000, 5}}},
        {"back inside the buffer, then past it", {{UINT64_MAX, 60000}, {100, 10000}, {UINT64_MAX, 60000}}},
        {"behind the buffer", {{UINT64_MAX, 300000}, {100, 50}, {300000, 10}}},
        {"a large write, then back", {{UINT64_MAX, 10}, {UINT64_MAX, 600000}, {5, 3}, {600010, 1}}},
        {"back and left there: cut", {{UINT64_MAX, 400000}, {1234, 10}}},
        {"back into the buffer: cut", {{UINT64_MAX, 100}, {50, 10}}},
        {"cut, then grow again", {{UINT64_MAX, 500000}, {2000, 10}, {UINT64_MAX, 300000}}},
    };
    lha_test::ScratchDir dir;
    Bytes pattern = lha_test::random_bytes(2 << 20, 21);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "seek.bin";
        auto out = common::OutputFile::create(path);
        ASSERT_TRUE(out);
        Bytes model;
        size_t position = 0, from = 0;
        for (const Op& op : c.ops) {
            if (op.seek != UINT64_MAX) {
                ASSERT_TRUE(out->seek(op.seek));
                position = static_cast<size_t>(op.seek);
            }
            ASSERT_TRUE(out->write(pattern.data() + from, op.length));
            if (model.size() < position + op.length) model.resize(position + op.length);
            std::copy_n(pattern.begin() + static_cast<long>(from), op.length, model.begin() + static_cast<long>(position));
            position += op.length;
            from = (from + op.length) % (pattern.size() / 2);
        }
        model.resize(position);
        ASSERT_TRUE(out->commit());
        EXPECT_TRUE(lha_test::read_file(path) == model);
    }
    auto out = common::OutputFile::create(dir / "past.bin");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("abc", 3));
    EXPECT_FALSE(out->seek(4));
    EXPECT_FALSE(out->commit());
    EXPECT_FALSE(fs::exists(dir / "past.bin"));
}

TEST(Add, FailuresLeaveEverythingUntouched)
{
    struct Case {
        const char* name;
        Result expect;
        // Prepares the folder; returns the archive path and the files to add.
        std::function<std::pair<std::string, std::vector<std::string>>(const lha_test::ScratchDir&)> setup;
    };
    auto valid_archive = [](const lha_test::ScratchDir& d) {
        lha_test::write_file(d / "kept.txt", lha_test::wordy_text(3000, 9));
        EXPECT_EQ(add(d / "a.lzh", {d / "kept.txt"}), Result::ok);
        return d / "a.lzh";
    };
    const Case cases[] = {
        {"text file at the archive path", Result::not_archive,
         [](const lha_test::ScratchDir& d) {
             lha_test::write_file(d / "x.lzh", lha_test::to_bytes("just some text, -lh5- inside\n"));
             lha_test::write_file(d / "f.txt", {'1'});
             return std::pair{d / "x.lzh", std::vector{d / "f.txt"}};
         }},
        {"empty file at the archive path", Result::not_archive,
         [](const lha_test::ScratchDir& d) {
             lha_test::write_file(d / "x.lzh", {});
             lha_test::write_file(d / "f.txt", {'1'});
             return std::pair{d / "x.lzh", std::vector{d / "f.txt"}};
         }},
        {"archive cut inside a header", Result::not_archive,
         [&](const lha_test::ScratchDir& d) {
             std::string a = valid_archive(d);
             Bytes b = lha_test::read_file(a);
             b.resize(12);
             lha_test::write_file(a, b);
             lha_test::write_file(d / "f.txt", {'1'});
             return std::pair{a, std::vector{d / "f.txt"}};
         }},
        {"non-archive added to itself", Result::same_file,
         [](const lha_test::ScratchDir& d) {
             lha_test::write_file(d / "x.lzh", lha_test::to_bytes("not an archive"));
             return std::pair{d / "x.lzh", std::vector{d / "x.lzh"}};
         }},
        {"archive added to itself", Result::same_file,
         [&](const lha_test::ScratchDir& d) {
             std::string a = valid_archive(d);
             return std::pair{a, std::vector{a}};
         }},
        {"missing file", Result::cannot_open,
         [&](const lha_test::ScratchDir& d) {
             return std::pair{valid_archive(d), std::vector{d / "kept.txt", d / "nope.txt"}};
         }},
        {"file named as a folder", Result::cannot_open,
         [&](const lha_test::ScratchDir& d) {
             std::string a = valid_archive(d);
             return std::pair{a, std::vector{d / "kept.txt/"}};
         }},
        {"folder as archive", Result::cannot_open,
         [](const lha_test::ScratchDir& d) {
             fs::create_directory(d / "x.lzh");
             lha_test::write_file(d / "f.txt", {'1'});
             return std::pair{d / "x.lzh", std::vector{d / "f.txt"}};
         }},
        {"no files", Result::bad_command,
         [&](const lha_test::ScratchDir& d) { return std::pair{valid_archive(d), std::vector<std::string>{}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lha_test::ScratchDir dir;
        auto [archive, files] = c.setup(dir);
        auto before = tree(dir.path());
        std::string report;
        EXPECT_EQ(add(archive, files, 5, 2, &report), c.expect) << report;
        EXPECT_FALSE(report.empty());
        EXPECT_TRUE(tree(dir.path()) == before) << "files changed or were left behind";
    }
}

TEST(Add, BadOptions)
{
    lha_test::ScratchDir dir;
    lha_test::write_file(dir / "f.txt", {'1'});
    EXPECT_EQ(add(dir / "a.lzh", {dir / "f.txt"}, 4), Result::bad_command);
    EXPECT_EQ(add(dir / "a.lzh", {dir / "f.txt"}, 5, 3), Result::bad_command);
    EXPECT_FALSE(fs::exists(dir / "a.lzh"));
}

} // namespace
