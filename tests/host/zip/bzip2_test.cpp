// bzip2 members (method 12): archives written by python's zipfile at test
// time, concatenated streams, and damaged streams.
#include <gtest/gtest.h>

#include "support.h"
#include "zip/directory.h"
#include "zip/member.h"
#include "common/memory_file.h"

using namespace ziptest;
using common::Result;

namespace {

class StringSink : public common::ByteSink {
public:
    bool write(const uint8_t* d, size_t n) override
    {
        text.append(reinterpret_cast<const char*>(d), n);
        return true;
    }
    std::string text;
};

Result decode_all(const std::string& bytes, std::vector<std::string>& names,
                  std::vector<std::string>& outs, std::vector<Result>& results)
{
    common::MemoryFile file(bytes);
    zip::Directory dir;
    std::string why;
    Result r = zip::read_directory(file, dir, why);
    if (r != Result::ok) return r;
    for (const zip::Entry& e : dir.entries) {
        StringSink sink;
        names.push_back(e.name);
        results.push_back(zip::decode_member(file, e, sink, why));
        outs.push_back(sink.text);
    }
    return Result::ok;
}

Result decode_one(const std::string& bytes, std::string& out)
{
    std::vector<std::string> names, outs;
    std::vector<Result> results;
    Result r = decode_all(bytes, names, outs, results);
    if (r != Result::ok) return r;
    if (results.size() != 1) return Result::internal;
    out = outs[0];
    return results[0];
}

std::string pseudo_random(size_t n, uint32_t seed)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s.push_back(static_cast<char>(seed >> 24));
    }
    return s;
}

// Words drawn from a small vocabulary: compressible, but not trivially.
std::string text_of(size_t n, uint32_t seed)
{
    static const char* const kWords[] = {"the ", "archive ", "member ", "block ", "stream ",
                                         "\n", "bzip2 ", "zip ", "data, ", "0123456789 "};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += kWords[(seed >> 16) % 10];
    }
    s.resize(n);
    return s;
}

// Raw bzip2 streams of data through python's bz2, one per level given.
std::string bz2_stream(const TempDir& tmp, const std::string& data, int level)
{
    fs::path in = tmp.path() / "raw.in";
    fs::path out = tmp.path() / "raw.bz2";
    write_file(in, data);
    std::string script = "import bz2,sys; open(sys.argv[2],'wb').write(bz2.compress("
                         "open(sys.argv[1],'rb').read(), " + std::to_string(level) + "))";
    EXPECT_EQ(shell("python3 -c " + sh_quote(script) + " " + sh_quote(in.string()) + " " +
                    sh_quote(out.string())), 0);
    return read_file(out);
}

zip::Directory directory_of(const std::string& bytes)
{
    common::MemoryFile file(bytes);
    zip::Directory dir;
    std::string why;
    EXPECT_EQ(zip::read_directory(file, dir, why), Result::ok);
    return dir;
}

} // namespace

// Every member of archives python's zipfile writes with bzip2 at levels 1
// and 9 comes back byte for byte: the run-length boundaries (a run of 4 and
// its count byte), a member spanning several blocks, random and text data.
TEST(ZipBzip2, PythonArchivesExtractExactly)
{
    TempDir tmp;
    struct Source {
        const char* name;
        std::string data;
    } sources[] = {
        {"empty", ""},
        {"one", "x"},
        {"run3", std::string(3, 'a')},
        {"run4", std::string(4, 'a')},
        {"run5", std::string(5, 'a')},
        {"run255", std::string(255, 'a')},
        {"run256", std::string(256, 'a')},
        {"run259", std::string(259, 'a')},
        {"run260", std::string(260, 'a')},
        {"runs mixed", "aaaabbbbbccccccccc" + std::string(1000, '\0') + "dddd" + std::string(300, '\xff') +
                           "e"},
        {"random", pseudo_random(300000, 7)},
        {"text", text_of(200000, 3)},
        // Over 900,000 bytes: ten blocks at level 1, two at level 9.
        {"multi block", text_of(500000, 11) + pseudo_random(300000, 5) + text_of(300000, 13)},
    };
    std::string list;
    for (const Source& s : sources) {
        write_file(tmp.path() / "src" / s.name, s.data);
        list += std::string(s.name) + "\n";
    }
    write_file(tmp.path() / "list", list);
    for (int level : {1, 9}) {
        SCOPED_TRACE(level);
        fs::path archive = tmp.path() / ("l" + std::to_string(level) + ".zip");
        std::string script =
            "import sys, zipfile, os\n"
            "src, lst, out, lvl = sys.argv[1:5]\n"
            "with zipfile.ZipFile(out, 'w', zipfile.ZIP_BZIP2, compresslevel=int(lvl)) as z:\n"
            "    for n in open(lst).read().split('\\n'):\n"
            "        if n: z.write(os.path.join(src, n), n)\n";
        ASSERT_EQ(shell("python3 -c " + sh_quote(script) + " " + sh_quote((tmp.path() / "src").string()) +
                        " " + sh_quote((tmp.path() / "list").string()) + " " + sh_quote(archive.string()) +
                        " " + std::to_string(level)), 0);
        std::string bytes = read_file(archive);
        for (const zip::Entry& e : directory_of(bytes).entries) EXPECT_EQ(e.method, 12) << e.name;
        std::vector<std::string> names, outs;
        std::vector<Result> results;
        ASSERT_EQ(decode_all(bytes, names, outs, results), Result::ok);
        ASSERT_EQ(names.size(), std::size(sources));
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(results[i], Result::ok);
            EXPECT_EQ(outs[i] == sources[i].data, true) << outs[i].size() << " bytes";
        }
    }
}

// Concatenated streams, with different levels, make one member; a huge run
// of zeros, far past the size at which ratios are checked, is no bomb.
TEST(ZipBzip2, ConcatenatedStreamsAndLongRuns)
{
    TempDir tmp;
    std::string a = text_of(150000, 1);
    std::string b = pseudo_random(1000, 2);
    std::string zeros(70u << 20, '\0');
    struct Case {
        const char* name;
        std::string stream;
        std::string data;
    } cases[] = {
        {"two streams", bz2_stream(tmp, a, 1) + bz2_stream(tmp, b, 9), a + b},
        {"empty stream then data", bz2_stream(tmp, "", 9) + bz2_stream(tmp, b, 2), b},
        {"70 MiB of zeros", bz2_stream(tmp, zeros, 9), zeros},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder;
        builder.add({.name = "m", .data = c.stream, .method = 12,
                     .declared_size = int64_t(c.data.size()), .declared_crc = crc32_of(c.data)});
        std::string out;
        EXPECT_EQ(decode_one(builder.build(), out), Result::ok);
        EXPECT_TRUE(out == c.data) << out.size() << " bytes";
    }
    // The same stream of zeros declared far larger than bzip2 can expand a
    // stream that short is refused before anything is decoded.
    std::string short_stream = bz2_stream(tmp, std::string(1000, 'z'), 9);
    Builder bomb;
    bomb.add({.name = "m", .data = short_stream, .method = 12, .declared_size = 0xFFFFFFF0});
    std::string out;
    EXPECT_EQ(decode_one(bomb.build(), out), Result::limit_exceeded);
    EXPECT_TRUE(out.empty());
}

// Damage anywhere ends as data_error, never more than the declared size
// written.
TEST(ZipBzip2, DamagedStreamsAreDataErrors)
{
    TempDir tmp;
    const std::string data = text_of(5000, 9) + std::string(600, 'q');
    const std::string good = bz2_stream(tmp, data, 9);
    ASSERT_GT(good.size(), 40u);
    // Layout: "BZh9", block magic (6), block CRC (4), then from the top of
    // byte 14 the randomised bit, origPtr (24 bits) and the 16-bit map of
    // which byte-value groups are used.
    auto edit = [&](auto f) {
        std::string s = good;
        f(s);
        return s;
    };
    std::string no_runs;
    for (int i = 0; i < 500; ++i) no_runs.push_back(char(i * 7));
    auto with_orig_ptr = [](std::string s, uint32_t v) {
        for (int k = 0; k < 24; ++k) {
            size_t bit = 14 * 8 + 1 + k;
            uint8_t mask = uint8_t(0x80 >> (bit % 8));
            if (v & (1u << (23 - k))) s[bit / 8] = char(s[bit / 8] | mask);
            else s[bit / 8] = char(s[bit / 8] & ~mask);
        }
        return s;
    };
    struct Case {
        const char* name;
        std::string stream;
        int64_t declared_size;
    } cases[] = {
        {"block CRC bit flipped", edit([](std::string& s) { s[11] ^= 0x10; }), -1},
        {"combined CRC bit flipped", edit([](std::string& s) { s[s.size() - 2] ^= 0x01; }), -1},
        {"truncated in the block", good.substr(0, good.size() / 2), -1},
        {"truncated in the end marker", good.substr(0, good.size() - 6), -1},
        {"only the header", good.substr(0, 4), -1},
        {"empty data", "", -1},
        {"bad stream magic", edit([](std::string& s) { s[1] = 'Y'; }), -1},
        {"level 0", edit([](std::string& s) { s[3] = '0'; }), -1},
        {"bad block magic", edit([](std::string& s) { s[6] ^= 0x01; }), -1},
        {"randomised block", edit([](std::string& s) { s[14] |= 0x80; }), -1},
        {"origPtr out of range", edit([](std::string& s) {
             s[14] = char(s[14] | 0x7F);
             s[15] = char(0xFF);
             s[16] = char(0xFF);
             s[17] = char(s[17] | 0x80);
         }), -1},
        {"no byte values in use", edit([](std::string& s) {
             s[17] = char(s[17] & 0x80);
             s[18] = 0;
             s[19] = char(s[19] & 0x7F);
         }), -1},
        {"garbage after the stream", good + "junk", -1},
        // One past the last position of the block (500 bytes, no runs).
        {"origPtr at the block length", with_orig_ptr(bz2_stream(tmp, no_runs, 9), 500), -1},
        {"declared size short by one", good, int64_t(data.size()) - 1},
        {"declared size long by one", good, int64_t(data.size()) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t declared = c.declared_size >= 0 ? c.declared_size : int64_t(data.size());
        Builder builder;
        builder.add({.name = "m", .data = c.stream, .method = 12, .declared_size = declared,
                     .declared_crc = crc32_of(data)});
        std::string out;
        EXPECT_EQ(decode_one(builder.build(), out), Result::data_error);
        EXPECT_LE(out.size(), size_t(declared));
    }
    // Every single-bit flip in the first 64 bytes fails cleanly or (a bit
    // the format ignores) yields the data unchanged.
    for (size_t bit = 0; bit < 64 * 8; ++bit) {
        std::string s = good;
        s[bit / 8] = char(s[bit / 8] ^ (1 << (bit % 8)));
        Builder builder;
        builder.add({.name = "m", .data = s, .method = 12, .declared_size = int64_t(data.size()),
                     .declared_crc = crc32_of(data)});
        std::string out;
        Result r = decode_one(builder.build(), out);
        if (r == Result::ok) EXPECT_TRUE(out == data) << "bit " << bit;
        else EXPECT_EQ(r, Result::data_error) << "bit " << bit;
    }
}
