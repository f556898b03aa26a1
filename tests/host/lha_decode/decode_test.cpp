// Member decoders and CRC-16: the real members of other tools' archives,
// members made by jlha at test time, and crafted streams, broken and not.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/bitreader.h"
#include "lha/decode/decoder.h"
#include "lha/method.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the bytes in pieces of at most max_chunk, or fails after them.
class MemorySource : public lha::ByteSource {
public:
    explicit MemorySource(const Bytes& data, size_t max_chunk = SIZE_MAX, bool fail_at_end = false)
        : data_(data), max_chunk_(max_chunk), fail_at_end_(fail_at_end)
    {
    }
    int64_t read(uint8_t* buffer, size_t n) override
    {
        size_t k = std::min({n, max_chunk_, data_.size() - pos_});
        if (k == 0 && fail_at_end_) return -1;
        if (k) std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        // Vary the piece size so buffer refills land everywhere.
        if (max_chunk_ != SIZE_MAX) max_chunk_ = max_chunk_ % 7 + 1;
        return static_cast<int64_t>(k);
    }

private:
    const Bytes& data_;
    size_t pos_ = 0;
    size_t max_chunk_;
    bool fail_at_end_;
};

// Streams a range of a file.
class FileRangeSource : public lha::ByteSource {
public:
    FileRangeSource(const std::string& path, uint64_t offset, uint64_t size) : f_(std::fopen(path.c_str(), "rb")), left_(size)
    {
        if (f_ && std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) {
            std::fclose(f_);
            f_ = nullptr;
        }
    }
    ~FileRangeSource() override
    {
        if (f_) std::fclose(f_);
    }
    int64_t read(uint8_t* buffer, size_t n) override
    {
        if (!f_) return -1;
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
        size_t got = std::fread(buffer, 1, want, f_);
        left_ -= got;
        return std::ferror(f_) ? -1 : static_cast<int64_t>(got);
    }

private:
    std::FILE* f_;
    uint64_t left_;
};

struct Outcome {
    bool ok = false;        // no error and exactly the original size
    bool errored = false;   // read() returned -1
    uint64_t size = 0;
    uint16_t crc16 = 0;
    uint32_t crc32 = 0;
    Bytes bytes;
};

// Reads the whole member with reads of read_size (or, when read_size is 0,
// varying small reads mixed with next_span()), checking the contract of
// read() along the way.
Outcome decode(lha::Method method, lha::ByteSource& in, uint64_t size, size_t read_size, bool keep = true)
{
    Outcome r;
    auto d = lha::Decoder::create(method, in, size);
    if (!d) {
        ADD_FAILURE() << "no decoder for " << lha::method_id(method);
        return r;
    }
    Bytes buffer(read_size ? read_size : 13);
    size_t step = 1;
    for (;;) {
        size_t n = read_size ? read_size : step;
        const bool span = read_size == 0 && step % 4 == 0;
        step = step % 13 + 1;
        const uint8_t* data = buffer.data();
        int64_t got = span ? d->next_span(data) : d->read(buffer.data(), n);
        if (got < 0) {
            r.errored = true;
            EXPECT_EQ(d->read(buffer.data(), n), -1) << "a failed decoder must stay failed";
            return r;
        }
        if (got == 0) break;
        if ((!span && static_cast<uint64_t>(got) > n) || r.size + static_cast<uint64_t>(got) > size) {
            ADD_FAILURE() << "returned " << got << " for " << n << " at " << r.size << " of " << size;
            return r;
        }
        r.crc16 = lha::crc16(r.crc16, data, static_cast<size_t>(got));
        r.crc32 = static_cast<uint32_t>(::crc32(r.crc32, data, static_cast<uInt>(got)));
        if (keep) r.bytes.insert(r.bytes.end(), data, data + got);
        r.size += static_cast<uint64_t>(got);
    }
    r.ok = r.size == size;
    if (r.ok) {
        EXPECT_EQ(d->read(buffer.data(), 1), 0) << "read() after the end";
    }
    return r;
}

Outcome decode_bytes(lha::Method method, const Bytes& data, uint64_t size, size_t read_size = 1 << 16)
{
    MemorySource src(data);
    return decode(method, src, size, read_size);
}

std::string hex4(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, v);
    return buf;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------- CRC-16

uint16_t crc16_bitwise(const uint8_t* p, size_t n)
{
    unsigned c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return static_cast<uint16_t>(c);
}

TEST(Crc16, CheckValueAndEmpty)
{
    const std::string check = "123456789";
    EXPECT_EQ(lha::crc16(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xBB3D);
    EXPECT_EQ(lha::crc16(0, nullptr, 0), 0);
    EXPECT_EQ(lha::crc16(0x1234, nullptr, 0), 0x1234);
}

// The eight-byte steps must agree with one byte at a time for every length,
// alignment and split into pieces.
TEST(Crc16, PiecesAndAlignmentsMatchBitwise)
{
    std::mt19937 rng(7);
    Bytes data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t start = 0; start < 9; ++start) {
        for (size_t len = 0; len + start <= 80; ++len) {
            uint16_t want = crc16_bitwise(data.data() + start, len);
            ASSERT_EQ(lha::crc16(0, data.data() + start, len), want) << start << "+" << len;
            size_t cut = len / 3;
            uint16_t c = lha::crc16(0, data.data() + start, cut);
            ASSERT_EQ(lha::crc16(c, data.data() + start + cut, len - cut), want) << start << "+" << len;
        }
    }
    EXPECT_EQ(lha::crc16(0, data.data(), data.size()), crc16_bitwise(data.data(), data.size()));
}

// ---------------------------------------------------------------- methods

TEST(Method, IdsRoundTripAndOthersAreUnknown)
{
    // Every method but unknown has one row, and its id finds it.
    for (int i = 0; i < static_cast<int>(lha::Method::unknown); ++i) {
        const auto m = static_cast<lha::Method>(i);
        const lha::MethodInfo* row = lha::method_info(m);
        ASSERT_NE(row, nullptr) << i;
        std::string id = lha::method_id(m);
        ASSERT_EQ(id.size(), 5u);
        EXPECT_EQ(id, row->id);
        EXPECT_EQ(lha::parse_method(id), m) << id;
    }
    EXPECT_EQ(lha::method_info(lha::Method::unknown), nullptr);
    for (const char* id : {"", "-lh5", "-lh5--", "-LH5-", "-lh8-", "-lh2-", "-lhx-", "-pm2-", "-lk7-", "lh5"})
        EXPECT_EQ(lha::parse_method(id), lha::Method::unknown) << id;
    EXPECT_STREQ(lha::method_id(lha::Method::lh5), "-lh5-");
    EXPECT_STREQ(lha::method_id(lha::Method::unknown), "");
}

TEST(Method, NoDecoderForDirectoriesAndUnknown)
{
    Bytes none;
    MemorySource src(none);
    EXPECT_EQ(lha::Decoder::create(lha::Method::lhd, src, 0), nullptr);
    EXPECT_EQ(lha::Decoder::create(lha::Method::unknown, src, 10), nullptr);
    // Every other row has one.
    for (const lha::MethodInfo& row : lha::kMethodTable)
        EXPECT_EQ(row.make_decoder == nullptr, row.method == lha::Method::lhd) << row.id;
}

// The methods with data to decode: the table's rows with a decoder.
const std::vector<lha::Method> kDataMethods = [] {
    std::vector<lha::Method> v;
    for (const lha::MethodInfo& row : lha::kMethodTable)
        if (row.make_decoder) v.push_back(row.method);
    return v;
}();

// An empty member has no data; decoders must not ask for any.
TEST(AllMethods, EmptyMemberNeedsNoData)
{
    for (auto m : kDataMethods) {
        SCOPED_TRACE(lha::method_id(m));
        Bytes none;
        MemorySource src(none, SIZE_MAX, true);   // any read fails
        Outcome r = decode(m, src, 0, 100);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.size, 0u);
    }
}

TEST(AllMethods, FailingSourceIsAnError)
{
    Bytes some(40, 0x55);
    for (auto m : kDataMethods) {
        SCOPED_TRACE(lha::method_id(m));
        MemorySource src(some, SIZE_MAX, true);
        Outcome r = decode(m, src, 100000, 4096);
        EXPECT_TRUE(r.errored);
    }
}

TEST(AllMethods, NoDataForNonEmptyMemberIsAnError)
{
    for (auto m : kDataMethods) {
        SCOPED_TRACE(lha::method_id(m));
        Outcome r = decode_bytes(m, {}, 10);
        EXPECT_TRUE(r.errored);
    }
}

// Random bytes: either an error or exactly the original size, never more,
// and no endless run on a short input (the sanitizers watch the rest).
TEST(AllMethods, GarbageGivesErrorOrExactSize)
{
    std::mt19937 rng(12345);
    for (auto m : kDataMethods) {
        SCOPED_TRACE(lha::method_id(m));
        for (int round = 0; round < 300; ++round) {
            Bytes data(rng() % 400);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            uint64_t size = rng() % 6000;
            MemorySource src(data, round % 2 ? SIZE_MAX : 3);
            Outcome r = decode(m, src, size, round % 3 ? 1000 : 0, false);
            ASSERT_TRUE(r.errored || r.ok) << "round " << round;
        }
    }
}

TEST(CopyMethods, ExactlyTheOriginalSize)
{
    Bytes data = bytes_of("stored member data, and then some bytes that are not part of it");
    for (auto m : {lha::Method::lh0, lha::Method::lz4}) {
        SCOPED_TRACE(lha::method_id(m));
        Outcome r = decode_bytes(m, data, 18, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "stored member data");
        EXPECT_TRUE(decode_bytes(m, Bytes(data.begin(), data.begin() + 17), 18).errored);
    }
}

// ---------------------------------------------------------------- crafted static Huffman streams

class BitWriter {
public:
    void put(unsigned bits, uint32_t value)
    {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++n_ == 8) {
                bytes_.push_back(acc_);
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    Bytes finish()
    {
        Bytes out = bytes_;
        if (n_) out.push_back(static_cast<uint8_t>(acc_ << (8 - n_)));
        return out;
    }

private:
    Bytes bytes_;
    uint8_t acc_ = 0;
    unsigned n_ = 0;
};

struct Code {
    uint32_t bits = 0;
    unsigned len = 0;
};

// Canonical codes: by length, then by symbol.
std::vector<Code> canonical(const std::vector<uint8_t>& lens)
{
    std::vector<Code> codes(lens.size());
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lens.size(); ++s)
            if (lens[s] == len) codes[s] = {code++, len};
        code <<= 1;
    }
    return codes;
}

struct Params {
    lha::Method method;
    unsigned np;
    unsigned pbit;
};
void PrintTo(const Params& p, std::ostream* os) { *os << lha::method_id(p.method); }

const Params kStatic[] = {{lha::Method::lh4, 14, 4}, {lha::Method::lh5, 14, 4}, {lha::Method::lh6, 16, 5},
                          {lha::Method::lh7, 17, 5}};

// One complete pre-tree over all 19 symbols: 13 of length 4, 6 of length 5.
std::vector<uint8_t> full_pre_tree()
{
    std::vector<uint8_t> t(19, 4);
    for (unsigned i = 13; i < 19; ++i) t[i] = 5;
    return t;
}

void put_short_lengths(BitWriter& w, const std::vector<uint8_t>& lens, unsigned count_bits, bool zero_run)
{
    w.put(count_bits, static_cast<uint32_t>(lens.size()));
    for (size_t i = 0; i < lens.size(); ++i) {
        if (lens[i] < 7) {
            w.put(3, lens[i]);
        } else {
            w.put(3, 7);
            for (unsigned k = 7; k < lens[i]; ++k) w.put(1, 1);
            w.put(1, 0);
        }
        if (zero_run && i == 2) w.put(2, 0);
    }
}

void put_single(BitWriter& w, unsigned count_bits, unsigned symbol)
{
    w.put(count_bits, 0);
    w.put(count_bits, symbol);
}

// C-tree lengths through the full pre-tree, one "zero" symbol per 0.
void put_code_lengths(BitWriter& w, const std::vector<uint8_t>& lens)
{
    auto t = canonical(full_pre_tree());
    w.put(9, static_cast<uint32_t>(lens.size()));
    for (uint8_t len : lens) {
        const Code& c = t[len ? len + 2u : 0u];
        w.put(c.len, c.bits);
    }
}

std::vector<uint8_t> lengths_with(size_t n, std::initializer_list<std::pair<unsigned, uint8_t>> set)
{
    std::vector<uint8_t> lens(n, 0);
    for (auto [sym, len] : set) lens[sym] = len;
    return lens;
}

// "ababa", 256 spaces from before the start, then "zzz" from a second
// block of single-symbol trees that take no bits at all.
struct ValidStream {
    Bytes data;
    std::string expected;
};

ValidStream valid_stream(const Params& p)
{
    BitWriter w;
    // Block 1: C = {a, b, length 3, length 256}, P = {0, 1, 2, np-1}.
    w.put(16, 4);
    put_short_lengths(w, full_pre_tree(), 5, true);
    auto c_lens = lengths_with(510, {{'a', 2}, {'b', 2}, {256, 2}, {509, 2}});
    while (c_lens.back() == 0) c_lens.pop_back();
    put_code_lengths(w, c_lens);
    auto p_lens = lengths_with(p.np, {{0, 2}, {1, 2}, {2, 2}, {p.np - 1, 2}});
    put_short_lengths(w, p_lens, p.pbit, false);
    auto c = canonical(c_lens);
    auto pc = canonical(p_lens);
    w.put(c['a'].len, c['a'].bits);
    w.put(c['b'].len, c['b'].bits);
    w.put(c[256].len, c[256].bits);   // length 3, distance 2
    w.put(pc[1].len, pc[1].bits);
    w.put(c[509].len, c[509].bits);   // length 256, farthest position code
    unsigned top = p.np - 1;
    w.put(pc[top].len, pc[top].bits);
    w.put(top - 1, 5);
    // Block 2.
    w.put(16, 3);
    put_single(w, 5, 0);
    put_single(w, 9, 'z');
    put_single(w, p.pbit, 0);
    return {w.finish(), "ababa" + std::string(256, ' ') + "zzz"};
}

class StaticHuffman : public testing::TestWithParam<Params> {};

TEST_P(StaticHuffman, CraftedValidStream)
{
    ValidStream s = valid_stream(GetParam());
    for (size_t read_size : {size_t(0), size_t(1), size_t(4096)}) {
        MemorySource src(s.data, read_size ? SIZE_MAX : 1);
        Outcome r = decode(GetParam().method, src, s.expected.size(), read_size);
        ASSERT_TRUE(r.ok) << read_size;
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), s.expected);
    }
}

// A table with a single code of non-zero length leaves the other half of
// the code space unused: "0" decodes, "1" is corrupt.
TEST_P(StaticHuffman, OneCodeTableRejectsUnusedCode)
{
    for (uint32_t last_bit : {0u, 1u}) {
        BitWriter w;
        w.put(16, 3);
        put_short_lengths(w, full_pre_tree(), 5, true);
        put_code_lengths(w, lengths_with('a' + 1, {{'a', 1}}));
        put_single(w, GetParam().pbit, 0);
        w.put(3, last_bit);   // 0, 0, then 0 or 1
        Outcome r = decode_bytes(GetParam().method, w.finish(), 3);
        if (last_bit) {
            EXPECT_TRUE(r.errored);
        } else {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "aaa");
        }
    }
}

// Matches of every distance 1..16 (overlapping the bytes they write) and
// length 3..50, run on past two window slides, so that matches also meet
// the end of each decoded stretch. The expected text is built byte by byte.
TEST_P(StaticHuffman, OverlappingMatchesAcrossWindowSlides)
{
    const Params& p = GetParam();
    // C: 16 literals 'a'.. and lengths 3..50 (symbols 256..303), all 6 bits;
    // P: position codes 0..7, all 3 bits (distances up to 128).
    std::vector<uint8_t> c_lens(304, 0);
    for (unsigned i = 0; i < 16; ++i) c_lens['a' + i] = 6;
    for (unsigned s = 256; s < 304; ++s) c_lens[s] = 6;
    std::vector<uint8_t> p_lens(8, 3);
    auto c = canonical(c_lens);
    auto pc = canonical(p_lens);

    std::string expected;
    std::vector<Code> body;   // the symbols' bits, after the block header
    for (unsigned i = 0; i < 16; ++i) {
        body.push_back(c['a' + i]);
        expected += static_cast<char>('a' + i);
    }
    unsigned symbols = 16;
    for (unsigned i = 0; expected.size() < 300000; ++i, ++symbols) {
        // A literal before each match keeps the periods distinct.
        char literal = static_cast<char>('a' + i * 7 % 16);
        body.push_back(c[static_cast<uint8_t>(literal)]);
        expected += literal;
        ++symbols;
        unsigned distance = 1 + i % 16, length = 3 + (i / 16) % 48;
        body.push_back(c[256 + length - 3]);
        unsigned d = distance - 1;
        unsigned code = d <= 1 ? d : 32 - static_cast<unsigned>(__builtin_clz(d));
        body.push_back(pc[code]);
        if (code > 1) body.push_back({d & ((1u << (code - 1)) - 1), code - 1});
        for (unsigned k = 0; k < length; ++k) expected += expected[expected.size() - distance];
    }
    ASSERT_LT(symbols, 65536u);

    BitWriter w;
    w.put(16, symbols);
    put_short_lengths(w, full_pre_tree(), 5, true);
    put_code_lengths(w, c_lens);
    put_short_lengths(w, p_lens, p.pbit, false);
    for (const Code& k : body) w.put(k.len, k.bits);
    Bytes data = w.finish();

    for (size_t read_size : {size_t(0), size_t(65536)}) {
        SCOPED_TRACE(read_size);
        MemorySource src(data, read_size ? SIZE_MAX : 1);
        Outcome r = decode(p.method, src, expected.size(), read_size);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), expected.begin(), expected.end()));
    }
}

// Hands out the first `first` bytes, then the rest in one piece.
class TwoPieceSource : public lha::ByteSource {
public:
    TwoPieceSource(const Bytes& data, size_t first) : data_(data), first_(first) {}
    int64_t read(uint8_t* buffer, size_t n) override
    {
        size_t end = pos_ < first_ ? first_ : data_.size();
        size_t k = std::min(n, end - pos_);
        if (k) std::memcpy(buffer, data_.data() + pos_, k);
        pos_ += k;
        return static_cast<int64_t>(k);
    }

private:
    const Bytes& data_;
    size_t first_;
    size_t pos_ = 0;
};

// Codes of a one-code table take no bits, so two refills of the reader may
// meet with nothing consumed between them: the second one finds the bits
// the first left. Here the first is a byte-by-byte fill that ends in a fresh
// piece of the source and the second a whole-word fill of that piece: for
// pre-tree codes (block 2) and for symbols (block 3), at every bit alignment
// (block 1) and every place of the piece boundary.
TEST_P(StaticHuffman, ZeroBitCodesAcrossASourcePiece)
{
    const Params& p = GetParam();
    for (unsigned align = 0; align < 8; ++align) {
        SCOPED_TRACE(align);
        BitWriter w;
        std::string expected;
        // Block 1: 1 + align one-bit symbols 'a' (0) and 'b' (1).
        w.put(16, 1 + align);
        put_short_lengths(w, full_pre_tree(), 5, true);
        put_code_lengths(w, lengths_with('b' + 1, {{'a', 1}, {'b', 1}}));
        put_single(w, p.pbit, 0);
        for (unsigned i = 0; i <= align; ++i) {
            w.put(1, i & 1);
            expected += static_cast<char>('a' + (i & 1));
        }
        // Block 2: the only pre-tree code means "length 1", so both C
        // lengths come from codes of no bits; then 0x00 (0) and 0x01 (1).
        w.put(16, 9);
        put_single(w, 5, 3);
        w.put(9, 2);
        put_single(w, p.pbit, 0);
        for (unsigned i = 0; i < 9; ++i) {
            w.put(1, i % 3 == 0);
            expected += static_cast<char>(i % 3 == 0);
        }
        // Block 3: 40 symbols 'z' of no bits.
        w.put(16, 40);
        put_single(w, 5, 0);
        put_single(w, 9, 'z');
        put_single(w, p.pbit, 0);
        expected += std::string(40, 'z');
        // Bytes after the member's last bit, so that whole-word refills run.
        Bytes data = w.finish();
        data.resize(data.size() + 24, 0x5A);

        for (size_t first = 1; first < data.size(); ++first) {
            TwoPieceSource src(data, first);
            Outcome r = decode(p.method, src, expected.size(), 4096);
            ASSERT_TRUE(r.ok) << "first piece " << first;
            ASSERT_EQ(std::string(r.bytes.begin(), r.bytes.end()), expected) << "first piece " << first;
        }
    }
}

// The most bits the codes give between two refills of the reader: every
// match takes a 16-bit C code, the longest P code (np - 1 bits) and the most
// extra bits (np - 2), 41 to 47 bits a symbol; and the C lengths hold a run
// of zeros whose pre-tree code is 16 bits before its 9-bit count. A 32-bit
// word has 24 bits after a refill, so each part needs one of its own, and
// the symbol loop must count them when it decides how far the buffered
// input reaches. 150 KB and more of such symbols: in one piece (more than
// the reader's buffer, so a read past it is out of bounds), after a first
// piece that ends among the matches (a read past it finds stale bytes), and
// in tiny pieces; block 1 shifts the rest by 0..7 bits.
TEST_P(StaticHuffman, LongestCodesBetweenRefills)
{
    const Params& p = GetParam();
    // Pre-tree: symbol 2 (the long zero run) and 18 (length 16) 16 bits,
    // symbols 3..17 (lengths 1..15) 1..15 bits.
    std::vector<uint8_t> t_lens(19, 0);
    t_lens[2] = 16;
    t_lens[18] = 16;
    for (unsigned k = 3; k <= 17; ++k) t_lens[k] = static_cast<uint8_t>(k - 2);
    auto t = canonical(t_lens);
    // C: 'A'..'O' 1..15 bits, lengths 3 and 4 (256, 257) 16 bits.
    std::vector<uint8_t> c_lens(258, 0);
    for (unsigned i = 0; i < 15; ++i) c_lens['A' + i] = static_cast<uint8_t>(i + 1);
    c_lens[256] = c_lens[257] = 16;
    auto c = canonical(c_lens);
    // P: symbols 0..np-3 1..np-2 bits, np-2 and np-1 np-1 bits.
    std::vector<uint8_t> p_lens(p.np);
    for (unsigned k = 0; k + 2 < p.np; ++k) p_lens[k] = static_cast<uint8_t>(k + 1);
    p_lens[p.np - 2] = p_lens[p.np - 1] = static_cast<uint8_t>(p.np - 1);
    auto pc = canonical(p_lens);
    const unsigned top = p.np - 1, extra_bits = top - 1;

    std::vector<Code> body;
    std::string literals;
    std::vector<size_t> distances;
    for (unsigned i = 0; i < 5000; ++i) {
        char literal = static_cast<char>('A' + i * 11 % 15);
        body.push_back(c[static_cast<uint8_t>(literal)]);
        literals += literal;
    }
    for (unsigned i = 0; i < 30000; ++i) {
        unsigned extra = (i * 7919u) & ((1u << extra_bits) - 1);
        body.push_back(c[257]);
        body.push_back(pc[top]);
        body.push_back({extra, extra_bits});
        distances.push_back(((size_t(1) << extra_bits) | extra) + 1);
    }

    for (unsigned align = 0; align < 8; ++align) {
        SCOPED_TRACE(align);
        // Block 1's 'a's, the literals, then the matches of length 4, some
        // reaching into the spaces before the start.
        std::string want = std::string(align + 1, 'a') + literals;
        for (size_t distance : distances)
            for (unsigned k = 0; k < 4; ++k) want += want.size() >= distance ? want[want.size() - distance] : ' ';
        BitWriter w;
        w.put(16, 1 + align);
        put_short_lengths(w, full_pre_tree(), 5, true);
        put_code_lengths(w, lengths_with('b' + 1, {{'a', 1}, {'b', 1}}));
        put_single(w, p.pbit, 0);
        for (unsigned i = 0; i <= align; ++i) w.put(1, 0);
        w.put(16, static_cast<uint32_t>(literals.size() + distances.size()));
        put_short_lengths(w, t_lens, 5, true);
        w.put(9, static_cast<uint32_t>(c_lens.size()));
        for (unsigned sym = 0; sym < c_lens.size();) {
            if (c_lens[sym]) {
                const Code& k = t[c_lens[sym] + 2u];
                w.put(k.len, k.bits);
                ++sym;
                continue;
            }
            unsigned zeros = 0;
            while (sym + zeros < c_lens.size() && c_lens[sym + zeros] == 0) ++zeros;
            ASSERT_GE(zeros, 20u);
            w.put(t[2].len, t[2].bits);
            w.put(9, zeros - 20);
            sym += zeros;
        }
        put_short_lengths(w, p_lens, p.pbit, false);
        for (const Code& k : body) w.put(k.len, k.bits);
        const Bytes data = w.finish();
        ASSERT_GT(data.size(), lha::BitReader::kBufferSize);

        for (int source = 0; source < 3; ++source) {
            SCOPED_TRACE(source);
            MemorySource whole(data), tiny(data, 1);
            TwoPieceSource short_first(data, 20000);
            lha::ByteSource* sources[] = {&whole, &short_first, &tiny};
            Outcome r = decode(p.method, *sources[source], want.size(), 65536);
            ASSERT_TRUE(r.ok);
            ASSERT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), want.begin(), want.end()));
        }
    }
}

std::string params_name(const testing::TestParamInfo<Params>& info)
{
    return std::string(lha::method_id(info.param.method)).substr(1, 3);
}

INSTANTIATE_TEST_SUITE_P(Methods, StaticHuffman, testing::ValuesIn(kStatic), params_name);

// Broken block headers and symbol data, each a few bits.
struct BrokenCase {
    const char* name;
    void (*write)(BitWriter& w, const Params& p);
    uint64_t size;
};

void good_pre_tree(BitWriter& w) { put_short_lengths(w, full_pre_tree(), 5, true); }
void good_code_tree(BitWriter& w) { put_code_lengths(w, lengths_with('b' + 1, {{'a', 1}, {'b', 1}})); }

const BrokenCase kBroken[] = {
    {"zero_symbol_count", [](BitWriter& w, const Params&) { w.put(16, 0); }, 10},
    {"pre_tree_count_over_19", [](BitWriter& w, const Params&) { w.put(16, 5); w.put(5, 20); }, 10},
    {"pre_tree_single_out_of_range", [](BitWriter& w, const Params&) { w.put(16, 5); put_single(w, 5, 19); }, 10},
    {"pre_tree_length_over_16",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         put_short_lengths(w, {1, 17}, 5, true);
     },
     10},
    {"pre_tree_over_full",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         put_short_lengths(w, {1, 1, 1}, 5, true);
     },
     10},
    {"pre_tree_incomplete",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         put_short_lengths(w, {2, 2, 2}, 5, true);
     },
     10},
    {"code_count_over_510",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         good_pre_tree(w);
         w.put(9, 511);
     },
     10},
    {"code_single_out_of_range",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         good_pre_tree(w);
         put_single(w, 9, 510);
     },
     10},
    {"code_zero_run_past_count",
     [](BitWriter& w, const Params&) {
         w.put(16, 5);
         good_pre_tree(w);
         w.put(9, 10);
         auto t = canonical(full_pre_tree());
         w.put(t[2].len, t[2].bits);   // 20 + 0 zeros into a table of 10
         w.put(9, 0);
     },
     10},
    {"code_tree_over_full",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         put_code_lengths(w, {1, 1, 1});
         put_single(w, p.pbit, 0);
     },
     10},
    {"code_tree_incomplete",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         put_code_lengths(w, {2, 2, 2});
         put_single(w, p.pbit, 0);
     },
     10},
    {"code_tree_empty",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         put_code_lengths(w, {0, 0, 0});
         put_single(w, p.pbit, 0);
     },
     10},
    {"position_count_over_table",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         good_code_tree(w);
         w.put(p.pbit, p.np + 1);
     },
     10},
    {"position_single_out_of_range",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         good_code_tree(w);
         put_single(w, p.pbit, p.np);
     },
     10},
    {"position_tree_over_full",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         good_code_tree(w);
         put_short_lengths(w, {1, 1, 1}, p.pbit, false);
     },
     10},
    {"match_without_position_code",
     [](BitWriter& w, const Params& p) {
         w.put(16, 5);
         good_pre_tree(w);
         put_single(w, 9, 256);
         put_short_lengths(w, {0, 0}, p.pbit, false);   // no position codes at all
     },
     10},
    // Symbol data missing: the zero padding decodes as 'a', but only for a
    // few bytes.
    {"symbols_past_end_of_data",
     [](BitWriter& w, const Params& p) {
         w.put(16, 65535);
         good_pre_tree(w);
         good_code_tree(w);
         put_single(w, p.pbit, 0);
     },
     1000},
    // Every symbol of a single-symbol block takes no bits, so only the next
    // block header, read from the zero padding, can stop this one.
    {"size_past_end_of_data",
     [](BitWriter& w, const Params& p) {
         w.put(16, 2);
         put_single(w, 5, 0);
         put_single(w, 9, 'q');
         put_single(w, p.pbit, 0);
     },
     1000},
};

class StaticHuffmanBroken : public testing::TestWithParam<Params> {};

TEST_P(StaticHuffmanBroken, EachFaultIsAnError)
{
    for (const auto& c : kBroken) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        c.write(w, GetParam());
        Outcome r = decode_bytes(GetParam().method, w.finish(), c.size);
        EXPECT_TRUE(r.errored);
    }
}

TEST_P(StaticHuffmanBroken, TruncatedValidStreamIsAnError)
{
    ValidStream s = valid_stream(GetParam());
    for (size_t keep = 0; keep < s.data.size(); ++keep) {
        Bytes cut(s.data.begin(), s.data.begin() + static_cast<long>(keep));
        Outcome r = decode_bytes(GetParam().method, cut, s.expected.size());
        EXPECT_TRUE(r.errored) << keep;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, StaticHuffmanBroken, testing::ValuesIn(kStatic), params_name);

// ---------------------------------------------------------------- LArc methods

TEST(Larc, LzsIndexesTheRingAbsolutely)
{
    // 'a' lands at ring index 2031; a match at that index, 5 bytes long,
    // then a match at index 0, which only ever held the initial spaces.
    BitWriter w;
    w.put(1, 1);
    w.put(8, 'a');
    w.put(1, 0);
    w.put(11, 2031);
    w.put(4, 3);
    w.put(1, 0);
    w.put(11, 0);
    w.put(4, 0);
    Outcome r = decode_bytes(lha::Method::lzs, w.finish(), 8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "aaaaaa  ");
}

TEST(Larc, Lz5StartsFromTheInitialRing)
{
    // Flags 0b011: 'x' at index 4078, then a match there (overlapping), then
    // a match at 13 * 'A', inside the runs of 13 equal bytes.
    const unsigned at_a = 13 * 'A';
    Bytes data = {0x01, 'x', static_cast<uint8_t>(4078 & 0xFF), static_cast<uint8_t>((4078 >> 4 & 0xF0) | 2),
                  static_cast<uint8_t>(at_a & 0xFF), static_cast<uint8_t>((at_a >> 4 & 0xF0) | 15)};
    Outcome r = decode_bytes(lha::Method::lz5, data, 1 + 5 + 18);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "xxxxxx" + std::string(13, 'A') + "BBBBB");
}

// Long output repeating with a period of 1000 bytes: literals for the first
// period, then only matches by ring index. The output runs through several
// window slides, across which the ring index must keep counting.
TEST(Larc, RingIndexesSurviveWindowSlides)
{
    constexpr size_t kPeriod = 1000, kTotal = 300000;
    std::mt19937 rng(3);
    Bytes expected(kTotal);
    for (size_t i = 0; i < kTotal; ++i) expected[i] = i < kPeriod ? static_cast<uint8_t>(rng()) : expected[i - kPeriod];

    struct Case {
        lha::Method method;
        size_t ring, first, max_match;
    };
    for (const Case& c : {Case{lha::Method::lz5, 4096, 4078, 18}, Case{lha::Method::lzs, 2048, 2031, 17}}) {
        SCOPED_TRACE(lha::method_id(c.method));
        BitWriter bits;                 // -lzs-
        Bytes bytes, items;             // -lz5-: flag byte, then its items
        unsigned flags = 0, count = 0;
        auto end_item = [&](bool literal) {
            flags |= unsigned(literal) << count;
            if (++count == 8) {
                bytes.push_back(static_cast<uint8_t>(flags));
                bytes.insert(bytes.end(), items.begin(), items.end());
                items.clear();
                flags = count = 0;
            }
        };
        size_t pos = 0;
        while (pos < kTotal) {
            size_t here = (c.first + pos) % c.ring;
            if (pos < kPeriod) {
                if (c.method == lha::Method::lzs) {
                    bits.put(1, 1);
                    bits.put(8, expected[pos]);
                } else {
                    items.push_back(expected[pos]);
                    end_item(true);
                }
                ++pos;
                continue;
            }
            size_t len = std::min(c.max_match, kTotal - pos);
            if (len < 3) len = 3;   // the tail past the size is dropped
            size_t index = (here + c.ring - kPeriod) % c.ring;
            if (c.method == lha::Method::lzs) {
                bits.put(1, 0);
                bits.put(11, static_cast<uint32_t>(index));
                bits.put(4, static_cast<uint32_t>(len - 2));
            } else {
                items.push_back(static_cast<uint8_t>(index & 0xFF));
                items.push_back(static_cast<uint8_t>((index >> 4 & 0xF0) | (len - 3)));
                end_item(false);
            }
            pos += len;
        }
        if (c.method == lha::Method::lzs) {
            bytes = bits.finish();
        } else if (count) {
            bytes.push_back(static_cast<uint8_t>(flags));
            bytes.insert(bytes.end(), items.begin(), items.end());
        }
        Outcome r = decode_bytes(c.method, bytes, kTotal, 5000);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.bytes == expected);
    }
}

// ---------------------------------------------------------------- real members

struct Member {
    std::string archive;
    uint64_t offset = 0;
    uint64_t packed = 0;
    uint64_t size = 0;
    std::string method;
    std::string crc16;
    std::string crc32;
    std::string expect;
    std::string name;
    std::string label;
};

void PrintTo(const Member& m, std::ostream* os) { *os << m.label; }

std::vector<Member> load_members()
{
    std::vector<Member> out;
    std::ifstream in(HIMO_LHA_MEMBERS_TSV);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        Member m;
        std::string offset, packed, size;
        std::getline(fields, m.archive, '\t');
        std::getline(fields, offset, '\t');
        std::getline(fields, packed, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, m.method, '\t');
        std::getline(fields, m.crc16, '\t');
        std::getline(fields, m.crc32, '\t');
        std::getline(fields, m.expect, '\t');
        std::getline(fields, m.name);
        m.offset = std::stoull(offset);
        m.packed = std::stoull(packed);
        m.size = std::stoull(size);
        std::string rel = m.archive.substr(m.archive.find("/interop/lha/") + 13);
        m.label = rel + "_" + std::to_string(out.size());
        for (char& ch : m.label)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        out.push_back(std::move(m));
    }
    return out;
}

class InteropMember : public testing::TestWithParam<Member> {};

TEST_P(InteropMember, DecodesAsTheManifestSays)
{
    const Member& m = GetParam();
    SCOPED_TRACE(m.archive + " : " + m.name);
    lha::Method method = lha::parse_method(m.method);
    ASSERT_NE(method, lha::Method::unknown);
    const bool big = m.size > (64u << 20);

    FileRangeSource src(m.archive, m.offset, m.packed);
    Outcome r = decode(method, src, m.size, 1 << 20, !big);
    if (m.expect == "ok") {
        ASSERT_TRUE(r.ok) << "decoded " << r.size << " of " << m.size;
        EXPECT_EQ(hex4(r.crc16, 4), m.crc16);
        EXPECT_EQ(hex4(r.crc32, 8), m.crc32);
    } else if (m.expect == "error-truncated") {
        EXPECT_TRUE(r.errored);
    } else {
        ASSERT_EQ(m.expect, "error-bad-data");
        EXPECT_TRUE(r.errored || hex4(r.crc16, 4) != m.crc16);
    }
    if (big || m.expect != "ok") return;

    // Again through a source that hands out a few bytes at a time, with
    // reads of varying small sizes.
    Bytes packed(static_cast<size_t>(m.packed));
    FileRangeSource whole(m.archive, m.offset, m.packed);
    ASSERT_EQ(whole.read(packed.data(), packed.size()), static_cast<int64_t>(packed.size()));
    MemorySource trickle(packed, 1);
    Outcome again = decode(method, trickle, m.size, 0);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.bytes, r.bytes);
}

INSTANTIATE_TEST_SUITE_P(Interop, InteropMember, testing::ValuesIn(load_members()),
                         [](const testing::TestParamInfo<Member>& info) { return info.param.label; });

// ---------------------------------------------------------------- members made by jlha

struct Sample {
    std::string name;
    Bytes content;
};

Bytes words(size_t n, uint32_t seed)
{
    static const char* const vocabulary[] = {"archive ", "member ", "window ", "the ", "of ", "block\n",
                                             "huffman ", "ring ", "0123 ", "LHA ", "position ", "length, "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = vocabulary[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

std::vector<Sample> samples()
{
    std::mt19937 rng(99);
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one", {'x'}});
    for (size_t n : {8191, 8192, 8193, 32769, 65537})
        s.push_back({"text" + std::to_string(n), words(n, static_cast<uint32_t>(n))});
    s.push_back({"text_large", words(400000, 5)});
    s.push_back({"zeros", Bytes(300000, 0)});
    Bytes period(50000);
    for (size_t i = 0; i < period.size(); ++i) period[i] = static_cast<uint8_t>("abcdefg"[i % 7]);
    s.push_back({"period7", period});
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    s.push_back({"noise", noise});
    // Noise repeated 40 000 bytes later: only a 64 KiB window finds it.
    Bytes far(noise.begin(), noise.begin() + 40000);
    far.insert(far.end(), noise.begin(), noise.begin() + 30000);
    s.push_back({"far_repeat", far});
    return s;
}

uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

Bytes read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class JlhaMember : public testing::TestWithParam<int> {};

TEST_P(JlhaMember, DecodesToTheOriginalFiles)
{
    if (std::system("command -v jlha >/dev/null 2>&1") != 0) GTEST_SKIP() << "jlha is not installed";
    const int level = GetParam();
    // Of this process alone: the narrow twin of this binary runs the same
    // test at the same time.
    auto dir = std::filesystem::path(testing::TempDir())
               / ("lha_decode_jlha_" + std::to_string(level) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto all = samples();
    std::string names;
    for (const auto& s : all) {
        std::ofstream(dir / s.name, std::ios::binary).write(reinterpret_cast<const char*>(s.content.data()),
                                                           static_cast<std::streamsize>(s.content.size()));
        names += " " + s.name;
    }
    std::string cmd = "cd '" + dir.string() + "' && jlha ao" + std::to_string(level) + " test.lzh" + names +
                      " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Bytes archive = read_file(dir / "test.lzh");

    // jlha writes level-2 headers: total size at 0, method at 2, sizes at 7
    // and 11, CRC-16 at 21, name in ext header 0x01.
    const std::string wanted = "-lh" + std::to_string(level) + "-";
    size_t pos = 0, decoded = 0, with_method = 0;
    while (pos + 26 <= archive.size() && archive[pos] != 0) {
        ASSERT_EQ(archive[pos + 20], 2) << "header level at " << pos;
        size_t header = le16(archive, pos);
        std::string method(archive.begin() + static_cast<long>(pos) + 2, archive.begin() + static_cast<long>(pos) + 7);
        uint32_t packed = le32(archive, pos + 7);
        uint32_t size = le32(archive, pos + 11);
        uint16_t stored_crc = le16(archive, pos + 21);
        std::string name;
        for (size_t e = pos + 24; le16(archive, e) != 0;) {
            size_t len = le16(archive, e);
            if (archive[e + 2] == 0x01)
                name.assign(archive.begin() + static_cast<long>(e) + 3, archive.begin() + static_cast<long>(e + len));
            e += len;
            ASSERT_LE(e + 2, pos + header);
        }
        SCOPED_TRACE(name + " " + method);
        auto it = std::find_if(all.begin(), all.end(), [&](const Sample& s) { return s.name == name; });
        ASSERT_NE(it, all.end());
        ASSERT_LE(pos + header + packed, archive.size());
        Bytes data(archive.begin() + static_cast<long>(pos + header),
                   archive.begin() + static_cast<long>(pos + header + packed));
        Outcome r = decode_bytes(lha::parse_method(method), data, size, 1 << 16);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.bytes == it->content);
        EXPECT_EQ(r.crc16, stored_crc);
        ++decoded;
        if (method == wanted) ++with_method;
        pos += header + packed;
    }
    EXPECT_EQ(decoded, all.size());
    EXPECT_GE(with_method, 8u) << "jlha stored too few members with " << wanted;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Methods, JlhaMember, testing::Values(5, 6, 7),
                         [](const testing::TestParamInfo<int>& info) { return "lh" + std::to_string(info.param); });

} // namespace
