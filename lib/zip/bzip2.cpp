// bzip2 decoder: the common MSB-first bit reader, canonical Huffman codes decoded
// through a 10-bit lookup table with a per-length search for longer codes,
// zero runs and move-to-front into one block vector, the inverse
// Burrows-Wheeler transform through the same vector, then the run-length
// stage while the block CRC is taken.
#include "zip/bzip2.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/bitreader.h"

namespace zip {

namespace {

constexpr size_t kOutput = 256 * 1024;
constexpr int kMaxCodeLength = 20;
constexpr int kFastBits = 10;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;        // 256 byte values + RUNA/RUNB - 1 + end of block
constexpr int kGroupSize = 50;           // symbols coded with one selector
constexpr int kMaxSelectors = 18002;     // enough for a 900,000-byte block
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

struct Failure {
    DecodeStatus status;
};

[[noreturn]] void fail(DecodeStatus s) { throw Failure{s}; }

// bzip2's CRC-32: polynomial 0x04C11DB7 taken MSB first.
struct CrcTable {
    std::array<uint32_t, 256> t{};
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            // t[i] is the effect of shifting byte i out at the top, so emit() advances the CRC a
            // whole byte per lookup.
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
    }
};
const CrcTable kCrc;

// bzip2's reads on the common MSB-first bit reader: each refills first, so
// up to 24 bits are there even with a 32-bit word, and consuming a bit past
// the end of the data stops decoding (truncated).
class Bits {
public:
    explicit Bits(common::ByteSource& in) : reader_(in) {}

    // n in 1..24.
    uint32_t peek(unsigned n)
    {
        reader_.refill();
        return reader_.peek(n);
    }
    // n no more than the last peek's.
    void drop(unsigned n)
    {
        reader_.consume(n);
        if (reader_.past_end()) fail(DecodeStatus::truncated);
    }
    uint32_t get(unsigned n)
    {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    uint32_t get32()
    {
        uint32_t high = get(16);
        return high << 16 | get(16);
    }
    uint64_t get48()
    {
        uint64_t high = get(24);
        return high << 24 | get(24);
    }
    void align() { reader_.align(); }
    // After align(): whether any byte of the input is left.
    bool more() { return !reader_.at_end(); }

private:
    common::BitReader reader_;
};

// One Huffman table. Codes up to kFastBits long resolve in one lookup of the
// next kFastBits bits; longer ones are found among the codes of each length.
struct HuffmanTable {
    std::array<uint16_t, 1 << kFastBits> fast{};   // symbol << 5 | length; 0 = longer or no code
    std::array<uint32_t, kMaxCodeLength + 1> first{};
    std::array<uint16_t, kMaxCodeLength + 1> count{};
    std::array<uint16_t, kMaxCodeLength + 1> offset{};
    std::array<uint16_t, kMaxAlphabet> sorted{};

    void build(const uint8_t* lengths, int n)
    {
        count.fill(0);
        for (int i = 0; i < n; ++i) ++count[lengths[i]];
        int64_t left = 1;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            left = left * 2 - count[len];
            if (left < 0) fail(DecodeStatus::corrupt);   // over-subscribed
        }
        uint32_t code = 0;
        uint16_t at = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            code <<= 1;
            first[len] = code;
            offset[len] = at;
            code += count[len];
            at = static_cast<uint16_t>(at + count[len]);
        }
        std::array<uint16_t, kMaxCodeLength + 1> next = offset;
        for (int i = 0; i < n; ++i) sorted[next[lengths[i]]++] = static_cast<uint16_t>(i);
        fast.fill(0);
        for (int len = 1; len <= kFastBits; ++len) {
            for (int k = 0; k < count[len]; ++k) {
                uint32_t c = first[len] + k;
                uint16_t entry = static_cast<uint16_t>(sorted[offset[len] + k] << 5 | len);
                uint32_t from = c << (kFastBits - len);
                uint32_t span = 1u << (kFastBits - len);
                for (uint32_t j = 0; j < span; ++j) fast[from + j] = entry;
            }
        }
    }

    int decode(Bits& in) const
    {
        uint32_t v = in.peek(kMaxCodeLength);
        uint16_t e = fast[v >> (kMaxCodeLength - kFastBits)];
        if (e != 0) {
            in.drop(e & 31);
            return e >> 5;
        }
        for (int len = kFastBits + 1; len <= kMaxCodeLength; ++len) {
            uint32_t index = (v >> (kMaxCodeLength - len)) - first[len];
            if (index < count[len]) {
                in.drop(len);
                return sorted[offset[len] + index];
            }
        }
        fail(DecodeStatus::corrupt);   // a bit pattern no code has
    }
};

class Decoder {
public:
    Decoder(common::ByteSource& in, common::ByteSink& out, uint64_t limit)
        : in_(in), sink_(out), limit_(limit), out_(kOutput) {}

    // The first stream is parsed unconditionally, so empty input ends as truncated, not as an
    // empty success. Any bytes after a stream must form another one, or decoding fails.
    void run()
    {
        bool first = true;
        while (first || in_.more()) {
            first = false;
            stream();
            in_.align();
        }
        flush();
    }
    uint64_t produced() const { return produced_; }

private:
    void stream()
    {
        if (in_.get(8) != 'B' || in_.get(8) != 'Z' || in_.get(8) != 'h') fail(DecodeStatus::corrupt);
        uint32_t level = in_.get(8);
        if (level < '1' || level > '9') fail(DecodeStatus::corrupt);
        block_max_ = (level - '0') * 100000u;
        // Left uninitialised: a block writes each entry before reading it.
        if (tt_size_ < block_max_) {
            tt_.reset(new (std::nothrow) uint32_t[block_max_]);
            if (!tt_) fail(DecodeStatus::no_memory);
            tt_size_ = block_max_;
        }
        uint32_t combined = 0;
        for (;;) {
            uint64_t magic = in_.get48();
            if (magic == kEndMagic) {
                uint32_t stored = in_.get32();
                if (stored != combined) fail(DecodeStatus::corrupt);
                return;
            }
            if (magic != kBlockMagic) fail(DecodeStatus::corrupt);
            uint32_t crc = block();
            combined = (combined << 1 | combined >> 31) ^ crc;
        }
    }

    // Reads and writes out one block; returns its CRC after checking it.
    uint32_t block()
    {
        uint32_t stored_crc = in_.get32();
        if (in_.get(1)) fail(DecodeStatus::unsupported);
        uint32_t orig_ptr = in_.get(24);

        // The byte values in use, as a 16 x 16 bitmap.
        std::array<uint8_t, 256> symbol_byte{};
        int in_use = 0;
        uint32_t groups_used = in_.get(16);
        for (int i = 0; i < 16; ++i) {
            if (!(groups_used & (0x8000u >> i))) continue;
            uint32_t bits = in_.get(16);
            for (int j = 0; j < 16; ++j)
                if (bits & (0x8000u >> j)) symbol_byte[in_use++] = static_cast<uint8_t>(i * 16 + j);
        }
        if (in_use == 0) fail(DecodeStatus::corrupt);
        const int alphabet = in_use + 2;
        const int end_of_block = in_use + 1;

        int groups = static_cast<int>(in_.get(3));
        if (groups < 2 || groups > kMaxGroups) fail(DecodeStatus::corrupt);
        int selectors = static_cast<int>(in_.get(15));
        if (selectors < 1) fail(DecodeStatus::corrupt);
        // Selectors beyond what a block can use are read and dropped.
        int kept = selectors < kMaxSelectors ? selectors : kMaxSelectors;
        std::array<uint8_t, kMaxGroups> mtf_groups{};
        for (int g = 0; g < groups; ++g) mtf_groups[g] = static_cast<uint8_t>(g);
        for (int s = 0; s < selectors; ++s) {
            int j = 0;
            while (in_.get(1)) {
                if (++j >= groups) fail(DecodeStatus::corrupt);
            }
            uint8_t g = mtf_groups[j];
            for (; j > 0; --j) mtf_groups[j] = mtf_groups[j - 1];
            mtf_groups[0] = g;
            if (s < kept) selector_[s] = g;
        }

        // Code lengths, each a delta from the one before.
        for (int g = 0; g < groups; ++g) {
            std::array<uint8_t, kMaxAlphabet> lengths{};
            int len = static_cast<int>(in_.get(5));
            for (int s = 0; s < alphabet; ++s) {
                for (;;) {
                    if (len < 1 || len > kMaxCodeLength) fail(DecodeStatus::corrupt);
                    if (!in_.get(1)) break;
                    len += in_.get(1) ? -1 : 1;
                }
                lengths[s] = static_cast<uint8_t>(len);
            }
            tables_[g].build(lengths.data(), alphabet);
        }

        // Symbols: RUNA/RUNB zero runs and move-to-front positions.
        std::array<uint8_t, 256> mtf{};
        for (int i = 0; i < in_use; ++i) mtf[i] = symbol_byte[i];
        std::array<uint32_t, 256> counts{};
        uint32_t* tt = tt_.get();
        uint32_t n = 0;
        uint32_t run = 0;
        int run_bit = 0;
        int selector = 0;
        int left_in_group = 0;
        const HuffmanTable* table = nullptr;
        for (;;) {
            if (left_in_group == 0) {
                if (selector >= kept) fail(DecodeStatus::corrupt);
                table = &tables_[selector_[selector++]];
                left_in_group = kGroupSize;
            }
            --left_in_group;
            int sym = table->decode(in_);
            if (sym <= 1) {
                // Bijective base 2: RUNA adds 1 << k, RUNB 2 << k.
                if (run_bit > 20) fail(DecodeStatus::corrupt);
                run += static_cast<uint32_t>(sym + 1) << run_bit;
                ++run_bit;
                if (run > block_max_ - n) fail(DecodeStatus::corrupt);
                continue;
            }
            if (run > 0) {
                uint8_t b = mtf[0];
                counts[b] += run;
                for (uint32_t k = 0; k < run; ++k) tt[n++] = b;
                run = 0;
            }
            run_bit = 0;
            if (sym == end_of_block) break;
            if (n >= block_max_) fail(DecodeStatus::corrupt);
            int j = sym - 1;
            uint8_t b = mtf[j];
            std::memmove(mtf.data() + 1, mtf.data(), static_cast<size_t>(j));
            mtf[0] = b;
            ++counts[b];
            tt[n++] = b;
        }
        if (orig_ptr >= n) fail(DecodeStatus::corrupt);

        // Inverse BWT: link each position to the one that follows it.
        std::array<uint32_t, 256> start{};
        uint32_t sum = 0;
        for (int i = 0; i < 256; ++i) {
            start[i] = sum;
            sum += counts[i];
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t b = static_cast<uint8_t>(tt[i]);
            tt[start[b]++] |= i << 8;
        }

        // Walk the chain and undo the initial run-length stage: four equal
        // bytes are followed by a count of further copies.
        uint32_t crc = 0xFFFFFFFFu;
        uint32_t pos = tt[orig_ptr] >> 8;
        int same = 0;
        int last = -1;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t entry = tt[pos];
            pos = entry >> 8;
            uint8_t b = static_cast<uint8_t>(entry);
            if (same == 4) {
                for (int k = 0; k < b; ++k) crc = emit(crc, static_cast<uint8_t>(last));
                same = 0;
                last = -1;
                continue;
            }
            if (b == last) {
                ++same;
            } else {
                same = 1;
                last = b;
            }
            crc = emit(crc, b);
        }
        crc = ~crc;
        if (crc != stored_crc) fail(DecodeStatus::corrupt);
        return crc;
    }

    uint32_t emit(uint32_t crc, uint8_t b)
    {
        if (fill_ == out_.size()) flush();
        if (produced_ + fill_ >= limit_) fail(DecodeStatus::too_long);
        out_[fill_++] = b;
        return crc << 8 ^ kCrc.t[(crc >> 24) ^ b];
    }

    void flush()
    {
        if (fill_ == 0) return;
        if (!sink_.write(out_.data(), fill_)) fail(DecodeStatus::write_error);
        produced_ += fill_;
        fill_ = 0;
    }

    Bits in_;
    common::ByteSink& sink_;
    uint64_t limit_;
    std::vector<uint8_t> out_;
    size_t fill_ = 0;
    uint64_t produced_ = 0;
    uint32_t block_max_ = 0;
    std::unique_ptr<uint32_t[]> tt_;
    uint32_t tt_size_ = 0;
    std::array<HuffmanTable, kMaxGroups> tables_{};
    std::array<uint8_t, kMaxSelectors> selector_{};
};

} // namespace

DecodeStatus bunzip2(common::ByteSource& in, common::ByteSink& out, uint64_t limit, uint64_t& produced)
{
    produced = 0;
    std::unique_ptr<Decoder> d;
    try {
        d = std::make_unique<Decoder>(in, out, limit);
        d->run();
        produced = d->produced();
        return DecodeStatus::ok;
    } catch (const Failure& f) {
        produced = d->produced();
        return f.status;
    } catch (const std::bad_alloc&) {
        if (d) produced = d->produced();
        return DecodeStatus::no_memory;
    }
}

} // namespace zip
