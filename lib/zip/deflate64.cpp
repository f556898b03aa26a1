// Deflate64 decoder: an LSB-first bit reader (the library's only one of
// that order; LHA and bzip2 share common/bitreader.h, MSB-first), canonical Huffman codes
// decoded through one full-width lookup table per code, and a 64 KiB
// history kept in front of a large output buffer.
#include "zip/deflate64.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace zip {

namespace {

// Sets both the 32768-entry size of each decoding table and the number of bits peeked per symbol.
constexpr int kMaxBits = 15;
// The farthest distance, symbol 31 with all 14 extra bits set, is 49153 + 16383 = 65536, so this
// much history must stay in memory.
constexpr size_t kHistory = 65536;
constexpr size_t kOutput = 1 << 20;
constexpr size_t kInput = 64 * 1024;

// Length symbols 257..285 and distance symbols 0..31.
constexpr std::array<uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Symbol 285 takes 16 extra bits on a base of 3, giving lengths 3 to 65538; plain Deflate fixes it
// at 258.
constexpr std::array<uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint32_t, 32> kDistanceBase = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Failure {
    DecodeStatus status;
};

class BitReader {
public:
    explicit BitReader(common::ByteSource& in) : in_(in), buffer_(kInput) {}

    // Makes at least n (<= 32) bits available; past the end of the input
    // zero bits are supplied and counted, and using them is an error.
    void need(int n)
    {
        while (count_ < n) {
            if (head_ == tail_) refill();
            uint64_t byte = 0;
            if (head_ < tail_) byte = buffer_[head_++];
            else phantom_ += 8;
            bits_ |= byte << count_;
            count_ += 8;
        }
    }
    uint32_t peek(int n) { need(n); return static_cast<uint32_t>(bits_ & ((1ull << n) - 1)); }
    void drop(int n)
    {
        bits_ >>= n;
        count_ -= n;
        if (phantom_ > count_) throw Failure{DecodeStatus::truncated};
    }
    uint32_t take(int n)
    {
        if (n == 0) return 0;
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Stored blocks start on a byte boundary.
    void align() { drop(count_ % 8); }
    uint8_t byte() { return static_cast<uint8_t>(take(8)); }

private:
    void refill()
    {
        if (ended_) return;
        int64_t got = in_.read(buffer_.data(), buffer_.size());
        // A failed source ends the input; the source says why.
        if (got < 0) throw Failure{DecodeStatus::truncated};
        if (got == 0) ended_ = true;
        head_ = 0;
        tail_ = static_cast<size_t>(got > 0 ? got : 0);
    }

    common::ByteSource& in_;
    std::vector<uint8_t> buffer_;
    size_t head_ = 0, tail_ = 0;
    bool ended_ = false;
    uint64_t bits_ = 0;
    int count_ = 0;
    int phantom_ = 0;
};

// A canonical Huffman code as a table indexed by the next 15 input bits:
// each entry holds symbol << 4 | code length, 0 where no code exists.
class Huffman {
public:
    // false for an over-subscribed set of lengths. Incomplete codes are
    // accepted; landing on a missing code is caught when decoding.
    bool build(const uint8_t* lengths, size_t n)
    {
        std::array<uint16_t, kMaxBits + 1> count{};
        for (size_t i = 0; i < n; ++i) ++count[lengths[i]];
        count[0] = 0;
        // left is the number of codes of the current length still free. Three codes of length 1
        // give 2 - 3 = -1: over-subscribed.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        // next[len] is the first code of each length. Lengths 2, 1, 3, 3 give next[1] = 0, next[2]
        // = 2 and next[3] = 6, hence codes 10, 0, 110 and 111. The loop also writes next[16],
        // hence the extra slot.
        std::array<uint16_t, kMaxBits + 2> next{};
        for (int len = 1; len <= kMaxBits; ++len) next[len + 1] = static_cast<uint16_t>((next[len] + count[len]) << 1);
        // The same object is rebuilt for later blocks, and entries of the previous code must not
        // survive.
        table_.fill(0);
        for (size_t sym = 0; sym < n; ++sym) {
            int len = lengths[sym];
            if (len == 0) continue;
            uint32_t code = next[len]++;
            uint32_t reversed = 0;
            // Codes arrive highest bit first, but the reader puts the first bit at position 0, so
            // the index needs the code reversed.
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
            uint16_t entry = static_cast<uint16_t>(sym << 4 | len);
            // Every index whose low len bits match gets the entry, whatever follows the code. Code
            // 10 reverses to 01 and fills 1, 5, 9 and so on.
            for (uint32_t i = reversed; i < table_.size(); i += 1u << len) table_[i] = entry;
        }
        return true;
    }

    int decode(BitReader& in) const
    {
        uint16_t entry = table_[in.peek(kMaxBits)];
        if (entry == 0) throw Failure{DecodeStatus::corrupt};
        in.drop(entry & 15);
        return entry >> 4;
    }

private:
    std::array<uint16_t, 1u << kMaxBits> table_{};
};

class Output {
public:
    Output(common::ByteSink& out, uint64_t limit) : out_(out), limit_(limit), data_(kHistory + kOutput) {}

    void put(uint8_t b)
    {
        if (pos_ == data_.size()) flush_and_slide();
        count(1);
        data_[pos_++] = b;
    }

    void copy(uint32_t distance, uint32_t length)
    {
        if (distance > total_) throw Failure{DecodeStatus::corrupt};
        count(length);
        while (length > 0) {
            if (pos_ == data_.size()) flush_and_slide();
            size_t room = data_.size() - pos_;
            size_t step = length < room ? length : room;
            uint8_t* d = data_.data() + pos_;
            const uint8_t* s = d - distance;
            // Overlapping copies repeat the last distance bytes; go byte by byte.
            if (distance >= step) std::memcpy(d, s, step);
            else for (size_t i = 0; i < step; ++i) d[i] = s[i];
            pos_ += step;
            length -= static_cast<uint32_t>(step);
        }
    }

    // Needed after the last block, since up to kOutput bytes may still be waiting and nothing else
    // pushes them.
    void finish() { flush(); }
    uint64_t total() const { return total_; }

private:
    void count(uint64_t n)
    {
        if (n > limit_ - total_) throw Failure{DecodeStatus::too_long};
        total_ += n;
    }
    void flush()
    {
        if (pos_ > flushed_ && !out_.write(data_.data() + flushed_, pos_ - flushed_))
            throw Failure{DecodeStatus::write_error};
        flushed_ = pos_;
    }
    void flush_and_slide()
    {
        flush();
        std::memmove(data_.data(), data_.data() + pos_ - kHistory, kHistory);
        pos_ = flushed_ = kHistory;
    }

    common::ByteSink& out_;
    uint64_t limit_;
    std::vector<uint8_t> data_;
    // Matches may reach back into the first kHistory bytes, which start as
    // zeros but are guarded by total_.
    size_t pos_ = kHistory;
    size_t flushed_ = kHistory;
    uint64_t total_ = 0;
};

void stored_block(BitReader& in, Output& out)
{
    in.align();
    uint32_t len = in.take(16);
    uint32_t nlen = in.take(16);
    if ((len ^ 0xFFFF) != nlen) throw Failure{DecodeStatus::corrupt};
    for (uint32_t i = 0; i < len; ++i) out.put(in.byte());
}

void codes(BitReader& in, Output& out, const Huffman& lit, const Huffman& dist)
{
    for (;;) {
        int sym = lit.decode(in);
        if (sym < 256) {
            out.put(static_cast<uint8_t>(sym));
        } else if (sym == 256) {
            return;
        } else {
            sym -= 257;
            if (sym >= 29) throw Failure{DecodeStatus::corrupt};
            uint32_t length = kLengthBase[sym] + in.take(kLengthExtra[sym]);
            int d = dist.decode(in);
            if (d >= 32) throw Failure{DecodeStatus::corrupt};
            uint32_t distance = kDistanceBase[d] + in.take(kDistanceExtra[d]);
            out.copy(distance, length);
        }
    }
}

void fixed_tables(Huffman& lit, Huffman& dist)
{
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    // These lengths use up the code space exactly, as do the 32 five-bit distance codes, so
    // neither build can fail.
    lit.build(lengths, 288);
    uint8_t d[32];
    std::memset(d, 5, sizeof d);
    dist.build(d, 32);
}

void dynamic_tables(BitReader& in, Huffman& lit, Huffman& dist)
{
    uint32_t nlit = in.take(5) + 257;
    uint32_t ndist = in.take(5) + 1;
    uint32_t nclen = in.take(4) + 4;
    uint8_t clen[19] = {};
    for (uint32_t i = 0; i < nclen; ++i) clen[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
    Huffman lengths_code;
    if (!lengths_code.build(clen, 19)) throw Failure{DecodeStatus::corrupt};

    uint8_t lengths[288 + 32] = {};
    uint32_t n = 0;
    while (n < nlit + ndist) {
        int sym = lengths_code.decode(in);
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (sym == 16) {
            if (n == 0) throw Failure{DecodeStatus::corrupt};
            value = lengths[n - 1];
            repeat = 3 + in.take(2);
        } else if (sym == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (n + repeat > nlit + ndist) throw Failure{DecodeStatus::corrupt};
        while (repeat-- > 0) lengths[n++] = value;
    }
    if (lengths[256] == 0) throw Failure{DecodeStatus::corrupt};   // no end-of-block code
    if (!lit.build(lengths, nlit) || !dist.build(lengths + nlit, ndist))
        throw Failure{DecodeStatus::corrupt};
}

} // namespace

DecodeStatus inflate64(common::ByteSource& source, common::ByteSink& sink, uint64_t limit, uint64_t& produced)
{
    produced = 0;
    try {
        BitReader in(source);
        Output out(sink, limit);
        auto lit = std::make_unique<Huffman>();
        auto dist = std::make_unique<Huffman>();
        bool last = false;
        while (!last) {
            last = in.take(1) != 0;
            switch (in.take(2)) {
            case 0: stored_block(in, out); break;
            case 1: fixed_tables(*lit, *dist); codes(in, out, *lit, *dist); break;
            case 2: dynamic_tables(in, *lit, *dist); codes(in, out, *lit, *dist); break;
            default: throw Failure{DecodeStatus::corrupt};
            }
            produced = out.total();
        }
        out.finish();
        produced = out.total();
        return DecodeStatus::ok;
    } catch (const Failure& f) {
        return f.status;
    }
}

} // namespace zip
