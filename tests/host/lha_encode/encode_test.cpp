// The member encoder: code lengths, the exact block layout of a tiny stream,
// and round trips through our decoders over inputs chosen around the
// dictionary, buffer and block limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "lha/decode/decoder.h"
#include "lha/encode/encode_huffman.h"
#include "lha/encode/encode_log2.h"
#include "lha/encode/encode_parse.h"
#include "lha/encode/encoder.h"
#include "lha/method.h"
#include "support.h"

namespace {

using lha_test::Bytes;

// The index into freq is the symbol, and expect is compared as a whole vector, so it needs one
// entry per frequency, zeros included.
struct LengthCase {
    const char* name;
    std::vector<uint32_t> freq;
    std::vector<uint8_t> expect;   // empty: check the properties only
};

// Fibonacci counts give the deepest possible Huffman tree: each merge joins the running total with
// the next count, so n symbols want a longest code of n - 1 bits. fibonacci(30) therefore asks for
// 29 bits and forces the 16-bit limit to act. Anything below n = 2 still returns the two starting
// ones.
std::vector<uint32_t> fibonacci(size_t n)
{
    std::vector<uint32_t> f{1, 1};
    while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
    return f;
}

TEST(HuffmanLengths, CompleteAndLimited)
{
    std::vector<uint32_t> skewed(510, 1);
    // Raises 40 of the 510 symbols, seven apart and ending at 273, to counts from 100000 down to
    // 100000 >> 16 = 1; the other 470 stay at 1. The common symbols want short codes while the
    // long tail still has to fit within 16 bits.
    for (size_t i = 0; i < 40; ++i) skewed[i * 7] = 100000u >> (i % 17);
    std::vector<uint32_t> sparse(510, 0);
    sparse[3] = 9;
    sparse[300] = 1;
    // 509 is the last index, so a scan that stops one short loses this symbol and fails both the
    // count and the length checks.
    sparse[509] = 1;
    const LengthCase cases[] = {
        {"two symbols", {5, 1}, {1, 1}},
        {"small optimum", {1, 1, 2, 4}, {3, 3, 2, 1}},
        {"sparse with gaps", sparse, {}},
        {"fibonacci needs more than 16", fibonacci(30), {}},
        {"all equal", std::vector<uint32_t>(510, 3), {}},
        {"skewed with many rare", skewed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xEE is neither zero nor within 16, so an entry the call leaves unwritten fails the
        // checks below for used and unused symbols alike.
        std::vector<uint8_t> len(c.freq.size(), 0xEE);
        size_t used = lha::build_code_lengths(c.freq.data(), c.freq.size(), 16, len.data());
        EXPECT_EQ(used, static_cast<size_t>(std::count_if(c.freq.begin(), c.freq.end(),
                                                          [](uint32_t f) { return f != 0; })));
        // Kraft sum in units of 2^-16: a code of length L takes 2^(16 - L) of the code space. For
        // {3, 3, 2, 1} that is 8192 + 8192 + 16384 + 32768 = 65536, exactly full. A smaller sum
        // leaves bit patterns without a symbol, a larger one cannot be a prefix code.
        uint64_t kraft = 0;
        for (size_t i = 0; i < len.size(); ++i) {
            EXPECT_EQ(len[i] != 0, c.freq[i] != 0) << "symbol " << i;
            EXPECT_LE(len[i], 16) << "symbol " << i;
            if (len[i]) kraft += uint64_t{1} << (16 - len[i]);
        }
        EXPECT_EQ(kraft, uint64_t{1} << 16) << "not a complete prefix code";
        if (!c.expect.empty()) {
            EXPECT_EQ(len, c.expect);
        }
    }
}

// One used symbol needs no code bits, so its length is 0 just like that of an unused one. Only the
// returned count tells the two cases apart; the stream then names the symbol directly, as the
// one-byte block layout test below shows.
TEST(HuffmanLengths, SingleOrNoSymbolGivesNoLengths)
{
    uint32_t one[5] = {0, 0, 7, 0, 0};
    uint32_t none[5] = {};
    uint8_t len[5];
    EXPECT_EQ(lha::build_code_lengths(one, 5, 16, len), 1u);
    EXPECT_EQ(std::count(len, len + 5, 0), 5);
    EXPECT_EQ(lha::build_code_lengths(none, 5, 16, len), 0u);
}

// Each code is the previous one plus 1, shifted left when the length grows: symbol 1 gets 0,
// symbol 0 gets (0 + 1) << 1 = 10, symbol 2 gets (10 + 1) << 1 = 110 and symbol 4 gets 111. Symbol
// 3 has length 0 and takes no place in the sequence.
TEST(HuffmanLengths, CanonicalCodesShortestFirstThenBySymbol)
{
    const uint8_t len[] = {2, 1, 3, 0, 3};
    uint16_t code[5] = {};
    lha::make_canonical_codes(len, 5, code);
    EXPECT_EQ(code[1], 0b0);
    EXPECT_EQ(code[0], 0b10);
    EXPECT_EQ(code[2], 0b110);
    EXPECT_EQ(code[4], 0b111);
}

class VectorSink : public lha::ByteSink {
public:
    bool write(const uint8_t* data, size_t n) override
    {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    Bytes bytes;
};

// Keeps a reference, not a copy, so the vector must outlive the source. Once everything is read it
// returns 0, which decode() takes as the end.
class VectorSource : public lha::ByteSource {
public:
    explicit VectorSource(const Bytes& b) : b_(b) {}
    int64_t read(uint8_t* buffer, size_t n) override
    {
        // pos_ never passes the size, so the subtraction cannot wrap; at the end it gives 0 and
        // nothing is copied.
        n = std::min(n, b_.size() - pos_);
        std::copy_n(b_.data() + pos_, n, buffer);
        pos_ += n;
        return static_cast<int64_t>(n);
    }

private:
    const Bytes& b_;
    size_t pos_ = 0;
};

// chunk 0: all at once; otherwise pieces of varying size from `chunk` up.
Bytes encode(lha::Method m, const Bytes& in, size_t chunk = 0, lha::EncodeOptions opt = {})
{
    VectorSink sink;
    auto enc = lha::Encoder::create(m, sink, opt);
    EXPECT_TRUE(enc);
    size_t pos = 0, step = chunk;
    // Empty input skips the loop, so the encoder goes straight to finish() without a single write.
    while (pos < in.size()) {
        size_t n = chunk ? std::min(step, in.size() - pos) : in.size();
        EXPECT_TRUE(enc->write(in.data() + pos, n));
        pos += n;
        // Starting from 1 the pieces are 1, 6, 31, 156, 781, 3906, 19531, then 97655 % 70001 + 1 =
        // 27655. The added 1 keeps the step from reaching 0, which would loop forever.
        step = step * 5 % 70001 + 1;
    }
    EXPECT_TRUE(enc->finish());
    // Compared only after finish(), when the last block and the padding must have reached the sink
    // too.
    EXPECT_EQ(enc->bytes_out(), sink.bytes.size());
    return sink.bytes;
}

// The caller supplies the unpacked size. A refused method, an error or an early end gives a
// shorter result instead of a test failure here, so callers must compare the size or the contents.
Bytes decode(lha::Method m, const Bytes& packed, size_t size)
{
    VectorSource src(packed);
    auto dec = lha::Decoder::create(m, src, size);
    Bytes out(size);
    size_t got = 0;
    while (dec && got < size) {
        int64_t n = dec->read(out.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

// The bits of a stream as '0'/'1', for comparing against a layout.
std::string bit_string(const Bytes& b)
{
    // The highest bit of each byte comes first, the order in which the stream is filled: 0x41
    // becomes 01000001.
    std::string s;
    for (uint8_t x : b)
        for (int i = 7; i >= 0; --i) s += (x >> i & 1) ? '1' : '0';
    return s;
}

TEST(BitCost, FixedPointLog2MatchesTheLibrary)
{
    // Exact powers, their neighbours, and the extremes of the range.
    for (uint32_t x : {1u, 2u, 3u, 5u, 7u, 255u, 256u, 257u, 4095u, 32768u, 65535u, 1796166u,
                       (1u << 31) - 1, 1u << 31, 0xFFFFFFFFu}) {
        SCOPED_TRACE(x);
        // The expected value is scaled by 2^kLog2Shift, so the tolerance of 2.0 below is two units
        // of the last fixed-point place, not two bits. The 1e-6 only absorbs rounding in the
        // double arithmetic.
        const double expect = std::log2(static_cast<double>(x)) * (1 << lha::kLog2Shift);
        EXPECT_NEAR(lha::log2_fixed(x), expect, 2.0);
        EXPECT_LE(lha::log2_fixed(x), expect + 1e-6);   // never above: it rounds down
    }
}

TEST(BitCost, SegmentPricesAreOrderZero)
{
    // One segment each: a symbol costs log2(block symbols / its count), in
    // sixteenths of a bit; literals and lengths share the C alphabet.
    struct Case {
        const char* name;
        unsigned values;    // literal values, used equally often
        unsigned matches;   // of the segment's symbols, all of length 3
        unsigned literal;   // price of each value used
        unsigned length3;
    } cases[] = {{"256 values", 256, 0, 8 * 16, 13 * 16},
                 {"2 values, half matches", 2, lha::BlockSplitter::kSegment / 2, 2 * 16, 16},
                 {"1 value, 3/4 matches", 1, lha::BlockSplitter::kSegment * 3 / 4, 2 * 16, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lha::BlockCoder coder(13, 32768);
        lha::BlockSplitter splitter(13, 32768);
        for (size_t i = 0; i < lha::BlockSplitter::kSegment; ++i) {
            if (i < c.matches) splitter.match(coder, 3, 1 + static_cast<unsigned>(i % 100));
            else splitter.literal(coder, static_cast<uint8_t>(i % c.values));
        }
        const lha::Prices& p = splitter.prices();
        for (unsigned v = 0; v < c.values; ++v) EXPECT_EQ(p.literal[v], c.literal) << v;
        EXPECT_EQ(p.average, static_cast<int>(c.literal));
        // An unused symbol: a bit more than one used once (log2 4096 = 12).
        if (c.values < 256) {
            EXPECT_EQ(p.literal[255], 13 * 16);
        }
        EXPECT_NEAR(p.length[3], c.length3, 1);
        if (c.matches) {
            // Distances 65..100 (position code 7) carry 6 extra bits.
            EXPECT_GE(p.position[7], 6 * 16);
            EXPECT_LT(p.position[7], 6 * 16 + 4 * 16);
        }
    }
}

TEST(BlockSplit, EndsABlockExactlyWhereNewTreesPay)
{
    // Two segments of literals, the second with some of them (`moved` of
    // each 64) taken from other values. The stream must be the smaller of
    // the two ways to code them: one block, or a block each, sizes as
    // block_bits() gives them. A change that saves a few hundred bits is
    // worth a split too.
    struct Case {
        unsigned moved;
        bool split;
    } cases[] = {{0, false}, {6, true}, {32, true}};
    constexpr size_t kSeg = lha::BlockSplitter::kSegment;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moved);
        lha::BlockCoder coder(13, 32768);
        lha::BlockSplitter splitter(13, 32768);
        uint32_t first[lha::kNC] = {}, second[lha::kNC] = {}, both[lha::kNC] = {};
        const uint32_t no_positions[lha::kMaxNP] = {};
        for (size_t i = 0; i < 2 * kSeg; ++i) {
            const bool in_first = i < kSeg;
            // Uneven counts, so that the codes are not all one length.
            const unsigned k = static_cast<unsigned>(i * i % 97 % 16);
            const uint8_t v = static_cast<uint8_t>(!in_first && i % 64 < c.moved ? 16 + k : k);
            ++(in_first ? first : second)[v];
            ++both[v];
            splitter.literal(coder, v);
        }
        splitter.flush(coder);
        coder.finish();
        const uint64_t apart = lha::block_bits(first, no_positions, 14) + lha::block_bits(second, no_positions, 14);
        const uint64_t together = lha::block_bits(both, no_positions, 14);
        EXPECT_EQ(apart < together, c.split) << apart << " apart, " << together << " together";
        // The last byte padded, and perhaps one more for decoders that
        // read ahead (see BlockCoder::finish()).
        const uint64_t bytes = (std::min(apart, together) + 7) / 8;
        EXPECT_GE(coder.bits().size(), bytes);
        EXPECT_LE(coder.bits().size(), bytes + 1);
    }
}

TEST(MatchFinder, PeriodicRunCountsAsOneChainEntry)
{
    // Flat colour, a mark, flat colour, the same mark: from a run's least
    // length (the pattern and three bytes more, in whole patterns) before
    // the second mark, the match reaching into the mark is the
    // colour's run and the mark further back. Every position of the runs
    // between is on the chain (each phase of the pattern hashes alike), so
    // a walk of a few entries finds it only if a run counts as one entry.
    const std::vector<std::vector<uint8_t>> patterns = {
        {0x00}, {0x20, 0x2D}, {0x1E, 0x1E, 0x2E}, {0x10, 0x20, 0x30, 0xFF}};
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.size());
        Bytes in;
        auto colour = [&](size_t bytes) {
            for (size_t i = 0; i < bytes; ++i) in.push_back(pattern[i % pattern.size()]);
        };
        const Bytes mark = {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08, 0x19, 0x2A, 0x3B};
        colour(2400);
        in.insert(in.end(), mark.begin(), mark.end());
        colour(4800);
        in.insert(in.end(), mark.begin(), mark.end());
        colour(600);
        const size_t lead = (pattern.size() + 3 + pattern.size() - 1) / pattern.size() * pattern.size();
        const size_t first = 2400 - lead;
        const size_t pos = 2400 + mark.size() + 4800 - lead;

        lha::MatchFinder finder(13, in.size());
        size_t shift = 0;
        size_t room = 0;
        uint8_t* to = finder.space(0, shift, room);
        ASSERT_GE(room, in.size());
        std::memcpy(to, in.data(), in.size());
        finder.commit(in.size());
        for (size_t i = 0; i < pos; ++i) finder.insert(i);
        lha::SearchLimits limits;
        limits.max_chain = 16;
        lha::Match out[16];
        const size_t n = finder.find_all(pos, lha::kMaxMatch, limits, out, 16);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(out[n - 1].distance, pos - first);
        EXPECT_EQ(out[n - 1].length, lha::kMaxMatch);
    }
}

TEST(BlockLayout, OneByteUsesSingleSymbolTrees)
{
    // count 1; T: n = 0 + symbol 0; C: n = 0 + 'A'; P: n = 0 + symbol 0;
    // then the only code, which takes no bits; zero bits to the byte end.
    struct Case {
        lha::Method method;
        const char* pbits;   // P: n = 0 and its symbol, PBIT bits each
    } cases[] = {{lha::Method::lh5, "0000" "0000"},
                 {lha::Method::lh6, "00000" "00000"},
                 {lha::Method::lh7, "00000" "00000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(lha::method_id(c.method));
        std::string expect = std::string("0000000000000001") + "00000" "00000" + "000000000" "001000001" + c.pbits;
        // The lh5 layout has 16 + 10 + 18 + 8 = 52 bits and gets 4 zeros; lh6 and lh7 have 54 and
        // get 2. The outer % 8 prevents a whole extra byte when the length is already a multiple
        // of 8.
        expect.append((8 - expect.size() % 8) % 8, '0');
        EXPECT_EQ(bit_string(encode(c.method, {'A'})), expect);
    }
}

// Data with copies reaching back exactly around the dictionary size.
Bytes repeats_at(size_t distance)
{
    Bytes block = lha_test::random_bytes(400, 7);
    // The filler is shortened by the block, so the second copy starts exactly distance bytes after
    // the first: 400 + 7792 = 8192. distance must be at least 400, or the unsigned subtraction
    // wraps.
    Bytes filler = lha_test::random_bytes(distance - block.size(), 8);
    Bytes out = block;
    out.insert(out.end(), filler.begin(), filler.end());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// compressible demands a packed size below half the input. False only means that no size is
// checked; such data may still shrink.
struct RoundTrip {
    std::string name;
    Bytes data;
    bool compressible;
};

std::vector<RoundTrip> round_trip_inputs()
{
    using namespace lha_test;
    std::vector<RoundTrip> v;
    v.push_back({"empty", {}, false});
    v.push_back({"one zero byte", {0}, false});
    v.push_back({"one byte", {0x5C}, false});
    v.push_back({"three equal bytes", {9, 9, 9}, false});
    for (size_t n : {8191, 8192, 8193, 32767, 32768, 32769, 65535, 65536, 65537})
        v.push_back({"text of " + std::to_string(n), wordy_text(n, static_cast<uint32_t>(n)), true});
    for (size_t d : {8191, 8192, 32767, 32768, 65535, 65536})
        v.push_back({"copy at distance " + std::to_string(d), repeats_at(d), false});
    // Random bytes are all literals: one symbol per byte, so these straddle
    // the 16384-symbol block limit.
    for (size_t n : {16383, 16384, 16385, 3 * 16384 + 1})
        v.push_back({"literals " + std::to_string(n), random_bytes(n, static_cast<uint32_t>(n)), false});
    v.push_back({"incompressible 300 KiB", random_bytes(300 << 10, 99), false});
    v.push_back({"zeros 1 MiB", Bytes(1 << 20, 0), true});
    Bytes ab;
    for (int i = 0; i < 200000; ++i) ab.push_back(static_cast<uint8_t>("ab"[i & 1]));
    v.push_back({"alternating", ab, true});
    Bytes mixed = Bytes(70000, 0x20);
    Bytes r = random_bytes(70000, 3);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), 70000, 0xFF);
    // The noise is a third of the 210000 bytes, so even stored as it is, it leaves 35000 bytes of
    // room under the one-half limit.
    v.push_back({"run, noise, run", mixed, true});
    // Runs of one byte value, of every length up to past the finder's run
    // scan, each ended by a few bytes that recur: matches that start inside
    // a run and end past it, and chains whose runs are walked as a whole.
    Bytes runs;
    // The lengths go 1, 8, 57, 400, 2801, 4599 and stay within 1 to 5003. The tail has n % 5
    // bytes: three after the run of 8, none after 400, whose zeros thus join the 2801 zeros that
    // follow.
    for (size_t n = 1; runs.size() < 400000; n = n * 7 % 5003 + 1) {
        runs.insert(runs.end(), n, static_cast<uint8_t>(n % 3 == 0 ? 0xFF : 0));
        for (size_t k = 0; k < n % 5; ++k) runs.push_back(static_cast<uint8_t>(n * 31 + k));
    }
    v.push_back({"runs of many lengths", runs, true});
    // Past the match finder's buffer, so it slides several times.
    v.push_back({"text 1.2 MiB", wordy_text(1200000, 5), true});
    v.push_back({"alice29.txt", corpus_file("alice29.txt"), true});
    v.push_back({"kennedy.xls", corpus_file("kennedy.xls"), true});
    // Japanese text: its literals cost 7 bits and more, where far 3-byte
    // matches are taken too. Shift_JIS packs to only about half.
    for (const char* name : {"neko.sjis.txt", "neko.utf8.txt"}) {
        Bytes text = corpus_file(name);
        // The minimum keeps resize() from padding a shorter file with zeros, which would make it
        // easier to pack.
        text.resize(std::min<size_t>(text.size(), 200000));
        v.push_back({std::string(name) + " (200 KB)", text, name[5] == 'u'});
    }
    return v;
}

TEST(EncoderRoundTrip, OurDecoderRestoresEveryInput)
{
    const std::vector<lha::Method> methods = lha_test::encoded_methods();
    lha::EncodeOptions max;
    max.max_compression = true;
    for (const auto& in : round_trip_inputs()) {
        for (lha::Method m : methods) {
            for (int mode = 0; mode < 3; ++mode) {
                // 0: lazy, all at once; 1: lazy, in pieces; 2: optimal parsing.
                const size_t chunk = mode == 1 ? 1 : 0;
                if (mode == 1 && in.data.size() > 200000) continue;
                if (mode == 2 && in.data.size() > 400000) continue;
                SCOPED_TRACE(in.name + " " + lha::method_id(m) + " mode " + std::to_string(mode));
                Bytes packed = encode(m, in.data, chunk, mode == 2 ? max : lha::EncodeOptions{});
                Bytes back = decode(m, packed, in.data.size());
                ASSERT_EQ(back.size(), in.data.size());
                EXPECT_TRUE(back == in.data);
                if (in.compressible) {
                    EXPECT_LT(packed.size(), in.data.size() / 2);
                }
            }
        }
    }
}

// Comparing the packed bytes is stricter than a round trip: an encoder that ended matches or
// blocks at the edge of a write would still decode correctly, but would fail here.
TEST(EncoderRoundTrip, OutputDoesNotDependOnHowInputArrives)
{
    Bytes text = lha_test::corpus_file("lcet10.txt");
    lha::EncodeOptions max;
    max.max_compression = true;
    for (lha::Method m : {lha::Method::lh5, lha::Method::lh7}) {
        SCOPED_TRACE(lha::method_id(m));
        EXPECT_TRUE(encode(m, text) == encode(m, text, 1));
        EXPECT_TRUE(encode(m, text, 0, max) == encode(m, text, 1, max));
    }
}

TEST(EncoderRoundTrip, TuningOptionsStayDecodable)
{
    Bytes text = lha_test::corpus_file("alice29.txt");
    struct Case {
        const char* name;
        lha::EncodeOptions opt;
    };
    lha::EncodeOptions max;
    max.max_compression = true;
    lha::EncodeOptions big_blocks;
    // The symbol count in a block header is 16 bits wide, so 65535 is the largest it can hold. The
    // 1000000 further down goes beyond it, and the encoder has to limit the block itself for the
    // result to decode.
    big_blocks.block_symbols = 65535;
    lha::EncodeOptions tiny_blocks;
    tiny_blocks.block_symbols = 1;
    lha::EncodeOptions no_chain;
    no_chain.max_chain = 1;
    lha::EncodeOptions max_small_chunks = max;
    max_small_chunks.block_symbols = 100;
    lha::EncodeOptions max_oversized = max;
    max_oversized.block_symbols = 1000000;
    const Case cases[] = {{"max compression", max}, {"65535-symbol blocks", big_blocks},
                          {"1-symbol blocks", tiny_blocks}, {"chain of 1", no_chain},
                          {"max compression, 100-byte blocks", max_small_chunks},
                          {"max compression, blocks past the count limit", max_oversized}};
    size_t default_size = encode(lha::Method::lh6, text).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = encode(lha::Method::lh6, text, 0, c.opt);
        EXPECT_TRUE(decode(lha::Method::lh6, packed, text.size()) == text);
        // Forced block sizes can cost space in extra or badly placed tables, so with them only
        // decoding is required; maximum compression must match or beat the default when
        // block_symbols is left at zero.
        if (c.opt.max_compression && !c.opt.block_symbols) {
            EXPECT_LE(packed.size(), default_size);
        }
    }
}

TEST(Encoder, EmptyInputGivesEmptyStream)
{
    for (lha::Method m : lha_test::encoded_methods())
        EXPECT_TRUE(encode(m, {}).empty()) << lha::method_id(m);
}

// An encoder for the table's rows that have one, and only for them: -lh5-
// to -lh7- (-lh4- is decoded only).
TEST(Encoder, OnlyStaticHuffmanMethods)
{
    VectorSink sink;
    std::string encoded;
    for (const lha::MethodInfo& row : lha::kMethodTable) {
        const bool made = lha::Encoder::create(row.method, sink) != nullptr;
        EXPECT_EQ(made, row.encoder.switch_number != 0) << row.id;
        if (made) encoded += row.id;
    }
    EXPECT_EQ(encoded, "-lh5--lh6--lh7-");
    EXPECT_FALSE(lha::Encoder::create(lha::Method::unknown, sink));
}

class FailingSink : public lha::ByteSink {
public:
    bool write(const uint8_t*, size_t) override { return false; }
};

TEST(Encoder, ReportsAFailingSink)
{
    FailingSink sink;
    auto enc = lha::Encoder::create(lha::Method::lh5, sink);
    // Noise hardly packs, so this much input yields far more output than a small buffer could hold
    // back until finish().
    Bytes data = lha_test::random_bytes(400000, 1);
    bool ok = enc->write(data.data(), data.size());
    // finish() stands first so that it runs even after a failed write; the other order would skip
    // it through short-circuiting. The error may surface in either call, and ok combines both.
    ok = enc->finish() && ok;
    EXPECT_FALSE(ok);
}

} // namespace
