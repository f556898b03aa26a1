// The -mx pieces: the block size the parser weighs block ends by is the
// size the block coder writes; the binary-tree finder reports, for every
// length, the nearest match (as a brute-force search does), also after the
// buffer moves; and -mx archives read back in every peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "lha/add.h"
#include "lha/encode/encode_block.h"
#include "lha/encode/encode_tree.h"
#include "support.h"

namespace {

using lha_test::Bytes;
namespace fs = std::filesystem;

// One step of a stream as the tests feed it to the block coder. Matches start at length 3, so 1 is
// free to mark a literal; distances count from 1, the byte just before.
struct Symbol {
    unsigned length;     // 1 = literal
    unsigned value;      // the byte, or the distance
};

// Repeatable pseudo-random symbols, the same for a given seed. Match lengths run from 3 to
// length_range + 2, so 254 reaches the longest match of 256; distances run from 1 to max_distance.
// match_every 0 gives literals only, 1 gives matches only (any number % 1 is 0), and 3 makes about
// one symbol in three a match.
std::vector<Symbol> symbols_of(uint32_t seed, size_t n, unsigned literal_range, unsigned length_range,
                               unsigned max_distance, unsigned match_every)
{
    std::vector<Symbol> out;
    uint32_t x = seed;
    // The low bits of this generator repeat after short periods, and the small moduli below would
    // show it, so the lowest eight are dropped.
    auto next = [&x]() { return x = x * 1103515245u + 12345u, x >> 8; };
    for (size_t i = 0; i < n; ++i) {
        // The test for 0 comes first, which keeps the modulo from dividing by zero. Braces
        // evaluate left to right, so the length is drawn before the distance with every compiler.
        if (match_every && next() % match_every == 0)
            out.push_back({3 + next() % length_range, 1 + next() % max_distance});
        else
            out.push_back({1, next() % literal_range});
    }
    return out;
}

TEST(BlockBits, EqualsWhatTheCoderWrites)
{
    struct Case {
        const char* name;
        unsigned dict_bits;
        std::vector<Symbol> symbols;
    };
    // Dictionary bits 13, 15 and 16 are those of -lh5-, -lh6- and -lh7-. The first three cases
    // leave a code with a single used symbol or none at all, which is coded differently from a
    // real tree.
    const Case cases[] = {
        {"one literal", 13, {{1, 'a'}}},
        {"one literal repeated", 16, std::vector<Symbol>(1000, {1, 'a'})},
        {"one match repeated", 15, std::vector<Symbol>(500, {10, 1})},
        {"two literals", 13, {{1, 'a'}, {1, 'b'}}},
        {"literals of every value", 16, symbols_of(1, 20000, 256, 1, 1, 0)},
        {"few literals, long zero runs in C", 15, symbols_of(2, 3000, 3, 1, 1, 0)},
        {"text-like", 13, symbols_of(3, 30000, 60, 20, 8191, 3)},
        {"every length and distance", 16, symbols_of(4, 65535, 256, 254, 65535, 2)},
        {"matches only", 15, symbols_of(5, 4000, 1, 254, 32767, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lha::BlockCoder coder(c.dict_bits, lha::kMaxBlockSymbols);
        uint32_t c_freq[lha::kNC] = {};
        uint32_t p_freq[lha::kMaxNP] = {};
        for (const Symbol& s : c.symbols) {
            if (s.length == 1) {
                coder.literal(static_cast<uint8_t>(s.value));
                ++c_freq[s.value];
            } else {
                coder.match(s.length, s.value);
                // Match lengths follow the 256 literals in the same alphabet: length 3 counts at
                // 256, length 256 at 509.
                ++c_freq[s.length + 253];
                // Distances are coded less one, so distance 1 is position 0.
                ++p_freq[lha::BlockCoder::position_symbol(s.value - 1)];
            }
        }
        // Taken after the symbols are queued and just before the block is written, so the
        // difference is what write_block alone adds, code tables included.
        const uint64_t before = coder.bits().bit_count();
        coder.write_block();
        // A distance less one needs from 0 to dict_bits bits, hence dict_bits + 1 position
        // symbols: 14 for a 13-bit dictionary.
        EXPECT_EQ(coder.bits().bit_count() - before, lha::block_bits(c_freq, p_freq, c.dict_bits + 1));
    }
}

// For each length 3.. the nearest distance with a match at least that long,
// limited to `avail`: what the finder must report.
// The bytes with the 16 the match finder's buffer keeps after its data
// (its compares may read them).
Bytes with_slack(const Bytes& data)
{
    Bytes out(data);
    out.resize(data.size() + 16);
    return out;
}

// For each length 3.. the nearest distance with a match at least that long,
// limited to `avail`: what the finder must report.
std::vector<lha::Match> nearest_per_length(const Bytes& buf, size_t pos, size_t end, unsigned max_distance,
                                           unsigned avail)
{
    std::vector<lha::Match> out;
    // One below the shortest match, so shorter agreements are never reported.
    unsigned best = lha::kMinMatch - 1;
    // Also keeps pos + len below end in the comparison. The source may run past pos into the match
    // itself, which is how a run matches at distance 1.
    const unsigned limit = static_cast<unsigned>(std::min<size_t>({end - pos, lha::kMaxMatch, avail}));
    for (size_t d = 1; d <= max_distance && d <= pos; ++d) {
        unsigned len = 0;
        while (len < limit && buf[pos - d + len] == buf[pos + len]) ++len;
        // Strictly longer, as a farther match of equal length gains nothing. With length 3 at
        // distance 4, 3 at 9 and 6 at 12, the result is {3, 4}, {6, 12}; the second entry also
        // answers for lengths 4 and 5.
        if (len > best) {
            best = len;
            out.push_back({len, static_cast<unsigned>(d)});
        }
    }
    return out;
}

TEST(TreeFinder, ReportsTheNearestMatchOfEveryLength)
{
    struct Case {
        const char* name;
        Bytes data;
        unsigned avail;
    };
    Bytes runs;
    for (int i = 0; i < 12000; ++i) runs.push_back(static_cast<uint8_t>((i / 700) % 2 ? 0 : 'x'));
    Bytes repeats = lha_test::random_bytes(3000, 7);
    for (int k = 0; k < 4; ++k) {
        Bytes piece(repeats.begin(), repeats.begin() + 2000 + 137 * k);
        repeats.insert(repeats.end(), piece.begin(), piece.end());
    }
    Bytes small_alphabet = lha_test::random_bytes(12000, 8);
    for (auto& b : small_alphabet) b &= 3;
    const Case cases[] = {
        {"text", lha_test::wordy_text(12000, 9), lha::kMaxMatch},
        {"two-bit alphabet", small_alphabet, lha::kMaxMatch},
        {"runs", runs, lha::kMaxMatch},
        {"long repeats", repeats, lha::kMaxMatch},
        {"text, lengths cut to 5", lha_test::wordy_text(10000, 10), 5},
    };
    const unsigned dict_bits = 13;   // the inputs reach past the dictionary
    const unsigned max_distance = (1u << dict_bits) - 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lha::TreeFinder finder(dict_bits, 1u << 20);
        lha::Match found[300];
        size_t wrong = 0;
        const Bytes buf = with_slack(c.data);
        for (size_t pos = 0; pos + lha::kMinMatch <= c.data.size(); ++pos) {
            size_t n = finder.insert_and_find(buf.data(), c.data.size(), pos, c.avail, found, 300);
            std::vector<lha::Match> got(found, found + n);
            auto want = nearest_per_length(c.data, pos, c.data.size(), max_distance, c.avail);
            bool same = got.size() == want.size();
            for (size_t k = 0; same && k < got.size(); ++k)
                same = got[k].length == want[k].length && got[k].distance == want[k].distance;
            if (!same && ++wrong <= 3) ADD_FAILURE() << "at " << pos;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(TreeFinder, KeepsFindingAfterTheBufferMoves)
{
    const unsigned dict_bits = 13;
    const size_t dict = size_t{1} << dict_bits;
    Bytes data = lha_test::wordy_text(5 * dict, 11);
    lha::TreeFinder finder(dict_bits, 1u << 20);
    lha::Match found[300];
    // The buffer holds 3 dictionaries; when full it drops the oldest 2.
    const size_t capacity = 3 * dict;
    size_t base = 0;   // data offset of buffer index 0
    Bytes buf(data.begin(), data.begin() + capacity);
    Bytes padded = with_slack(buf);
    size_t wrong = 0;
    for (size_t at = 0; at + lha::kMinMatch <= data.size(); ++at) {
        if (at - base + lha::kMaxMatch > buf.size() && base + buf.size() < data.size()) {
            const size_t shift = 2 * dict;
            base += shift;
            finder.rebase(shift);
            const size_t end = std::min(data.size(), base + capacity);
            buf.assign(data.begin() + static_cast<long>(base), data.begin() + static_cast<long>(end));
            padded = with_slack(buf);
        }
        const size_t pos = at - base;
        size_t n = finder.insert_and_find(padded.data(), buf.size(), pos, lha::kMaxMatch, found, 300);
        auto want = nearest_per_length(buf, pos, buf.size(), (1u << dict_bits) - 1, lha::kMaxMatch);
        bool same = n == want.size();
        for (size_t k = 0; same && k < n; ++k)
            same = found[k].length == want[k].length && found[k].distance == want[k].distance;
        if (!same && ++wrong <= 3) ADD_FAILURE() << "at " << at;
    }
    EXPECT_EQ(wrong, 0u);
}

struct Peer {
    const char* tool;
    const char* extract;   // run inside the output folder, archive appended
};

const Peer kPeers[] = {
    {"lha", "lha xq"}, {"7z", "7z x -y"}, {"unar", "unar -q -D -o ."}, {"jlha", "jlha xqy"}, {"bsdtar", "bsdtar xf"},
};

TEST(MaxCompressionInterop, PeersReadBackEveryMethod)
{
    lha_test::ScratchDir dir;
    std::map<std::string, Bytes> files;
    // Several spans and blocks; a run long enough for many 256-byte matches;
    // noise between text (a block of literals only); the shortest inputs.
    files["text"] = lha_test::wordy_text(400000, 12);
    Bytes mixed = lha_test::wordy_text(50000, 13);
    Bytes noise = lha_test::random_bytes(70000, 14);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 200000, 'z');
    Bytes tail = lha_test::wordy_text(30000, 15);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    files["mixed"] = mixed;
    // No position has both earlier data and three bytes left, so there is nothing to match.
    files["three"] = lha_test::to_bytes("aaa");
    files["kennedy.xls"] = lha_test::corpus_file("kennedy.xls");
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
        lha_test::write_file(dir / name, data);
        paths.push_back(dir / name);
    }
    for (int method : {5, 6, 7}) {
        SCOPED_TRACE("lh" + std::to_string(method));
        const std::string archive = dir / ("mx" + std::to_string(method) + ".lzh");
        lha::AddOptions o;
        o.archive = archive;
        o.files = paths;
        o.method = method;
        o.max_compression = true;
        std::string report;
        ASSERT_EQ(lha::add_to_archive(o, report), common::Result::ok) << report;
        for (const Peer& p : kPeers) {
            SCOPED_TRACE(p.tool);
            // A missing peer fails the test rather than passing unnoticed, yet the remaining peers
            // still run.
            if (!lha_test::have_tool(p.tool)) {
                ADD_FAILURE() << p.tool << " is not installed (tools/setup.sh installs it)";
                continue;
            }
            // A folder per tool and method, so files from another extraction can't stand in for
            // missing ones.
            const std::string out = dir / ("out-" + std::string(p.tool) + std::to_string(method));
            fs::create_directory(out);
            std::string said;
            EXPECT_EQ(lha_test::run("cd " + lha_test::quote(out) + " && " + p.extract + " " +
                                        lha_test::quote(archive), &said), 0) << said;
            for (const auto& [name, data] : files) {
                // Compared inside EXPECT_TRUE, so a mismatch prints the name and not the whole
                // contents.
                EXPECT_TRUE(fs::exists(out + "/" + name) && lha_test::read_file(out + "/" + name) == data)
                    << name;
            }
        }
    }
}

// bsdtar failed on some -mx streams whose last block used the single-symbol
// trees (split off to give the other decoders their look-ahead), depending
// on where the member lay in the archive: here behind stored members of 38
// and 75 bytes.
TEST(MaxCompressionInterop, BsdtarReadsTheLastBlockWhereverTheMemberLies)
{
    if (!lha_test::have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    lha_test::ScratchDir dir;
    const Bytes data = lha_test::corpus_file("calgary.tar.gz");
    lha_test::write_file(dir / "calgary.tar.gz", data);
    for (size_t before : {38, 75}) {
        SCOPED_TRACE(before);
        const std::string sub = dir / ("at" + std::to_string(before));
        fs::create_directory(sub);
        lha_test::write_file(sub + "/p", lha_test::random_bytes(before, 16));
        lha::AddOptions o;
        o.archive = sub + "/a.lzh";
        // The small member goes first: its length decides where the large one starts.
        o.files = {sub + "/p", dir / "calgary.tar.gz"};
        o.method = 7;
        o.max_compression = true;
        std::string report;
        ASSERT_EQ(lha::add_to_archive(o, report), common::Result::ok) << report;
        fs::create_directory(sub + "/out");
        std::string said;
        EXPECT_EQ(lha_test::run("cd " + lha_test::quote(sub + "/out") + " && bsdtar xf ../a.lzh", &said), 0) << said;
        EXPECT_TRUE(lha_test::read_file(sub + "/out/calgary.tar.gz") == data);
    }
}

} // namespace
