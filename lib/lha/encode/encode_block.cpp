// Writing static-Huffman blocks.
//
// Layout (MSB first): 16-bit code count; pre-tree T (5-bit n, then n
// lengths, with a 2-bit run of zero lengths after the third); C-tree (9-bit
// n, lengths coded with T: 0 = one zero, 1 + 4 bits = 3..18 zeros, 2 + 9
// bits = 20..531 zeros, k >= 3 = length k - 2); P-tree (n in 4 or 5 bits,
// lengths as in T without the zero run); then the symbols. A tree with one
// used symbol is written as n = 0 followed by that symbol, and its code then
// takes no bits.
#include "lha/encode/encode_block.h"

#include <algorithm>
#include <cstring>

#include "lha/encode/encode_huffman.h"

namespace lha {

BlockCoder::BlockCoder(unsigned dict_bits, size_t block_symbols)
    : np_(dict_bits + 1),
      pbit_(dict_bits <= 13 ? 4 : 5),
      limit_(std::clamp<size_t>(block_symbols, 1, kMaxBlockSymbols)),
      cut_(limit_),
      sym_(new uint16_t[limit_]),
      dist_(new uint16_t[limit_])
{
}

// Lengths of T or P: 3 bits for 0-6; 7 and up as 111 followed by
// (length - 7) one bits and a zero bit.
void BlockCoder::write_pt_lengths(const uint8_t* len, unsigned n, unsigned count_bits, int zero_run_after)
{
    bits_.put(n, count_bits);
    for (unsigned i = 0; i < n; ++i) {
        unsigned v = len[i];
        if (v < 7) {
            bits_.put(v, 3);
        } else {
            bits_.put(7, 3);
            unsigned ones = v - 7;
            bits_.put(((1u << ones) - 1) << 1, ones + 1);
        }
        if (static_cast<int>(i) == zero_run_after) {
            unsigned z = 0;
            while (z < 3 && i + 1 + z < n && len[i + 1 + z] == 0) ++z;
            bits_.put(z, 2);
            i += z;
        }
    }
}

void BlockCoder::write_block()
{
    if (count_ == 0) return;
    write_range(0, count_, kPadNone);
    count_ = 0;
    cut_ = limit_;
}

namespace {

unsigned trimmed(const uint8_t* len, unsigned n)
{
    while (n > 0 && len[n - 1] == 0) --n;
    return n;
}

// Bits of T or P lengths as write_pt_lengths writes them.
uint64_t pt_lengths_bits(const uint8_t* len, unsigned n, unsigned count_bits, int zero_run_after)
{
    uint64_t bits = count_bits;
    for (unsigned i = 0; i < n; ++i) {
        bits += len[i] < 7 ? 3 : len[i] - 3u;
        if (static_cast<int>(i) == zero_run_after) {
            unsigned z = 0;
            while (z < 3 && i + 1 + z < n && len[i + 1 + z] == 0) ++z;
            bits += 2;
            i += z;
        }
    }
    return bits;
}

unsigned count_bits_of_p(unsigned np) { return np <= 14 ? 4 : 5; }

} // namespace

BlockPlan::BlockPlan(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np)
{
    c_used = build_code_lengths(c_freq, kNC, kMaxCodeLength, c_len);
    cn = trimmed(c_len, kNC);
    std::fill_n(t_freq, kNT, 0u);
    std::fill_n(t_len, kNT, uint8_t{0});
    if (c_used >= 2) {
        auto emit = [&](unsigned s, unsigned extra) {
            t_sym[t_count] = static_cast<uint8_t>(s);
            t_extra[t_count++] = static_cast<uint16_t>(extra);
            ++t_freq[s];
        };
        for (unsigned i = 0; i < cn;) {
            if (c_len[i] != 0) {
                emit(c_len[i] + 2u, 0);
                ++i;
                continue;
            }
            unsigned run = 1;
            while (i + run < cn && c_len[i + run] == 0) ++run;
            i += run;
            if (run <= 2) {
                for (unsigned k = 0; k < run; ++k) emit(0, 0);
            } else if (run <= 18) {
                emit(1, run - 3);
            } else if (run == 19) {
                emit(0, 0);
                emit(1, 15);
            } else {
                emit(2, run - 20);
            }
        }
        t_used = build_code_lengths(t_freq, kNT, kMaxCodeLength, t_len);
        tn = trimmed(t_len, kNT);
    }
    p_used = build_code_lengths(p_freq, np, kMaxCodeLength, p_len);
    pn = trimmed(p_len, np);
}

uint64_t BlockPlan::header_bits(unsigned np) const
{
    uint64_t bits = 16;
    if (c_used < 2) {
        bits += 5 + 5 + 9 + 9;
    } else {
        bits += t_used == 1 ? 5 + 5 : pt_lengths_bits(t_len, tn, 5, 2);
        bits += 9;
        for (unsigned k = 0; k < t_count; ++k) {
            unsigned s = t_sym[k];
            bits += t_len[s];
            if (s == 1) bits += 4;
            else if (s == 2) bits += 9;
        }
    }
    const unsigned pbit = count_bits_of_p(np);
    bits += p_used < 2 ? 2 * pbit : pt_lengths_bits(p_len, pn, pbit, -1);
    return bits;
}

uint64_t BlockPlan::symbol_bits(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np) const
{
    uint64_t bits = 0;
    for (unsigned i = 0; i < kNC; ++i) bits += uint64_t{c_freq[i]} * c_len[i];
    for (unsigned i = 0; i < np; ++i) bits += uint64_t{p_freq[i]} * (p_len[i] + (i >= 2 ? i - 1 : 0));
    return bits;
}

uint64_t block_bits(const uint32_t* c_freq, const uint32_t* p_freq, unsigned np)
{
    const BlockPlan plan(c_freq, p_freq, np);
    return plan.header_bits(np) + plan.symbol_bits(c_freq, p_freq, np);
}

bool BlockCoder::write_range(size_t begin, size_t end, unsigned padding)
{
    uint32_t c_freq[kNC] = {};
    uint32_t p_freq[kMaxNP] = {};
    for (size_t i = begin; i < end; ++i) {
        unsigned c = sym_[i];
        ++c_freq[c];
        if (c >= 256) ++p_freq[position_symbol(dist_[i])];
    }

    BlockPlan plan(c_freq, p_freq, np_);
    uint8_t* const c_len = plan.c_len;
    uint8_t* const t_len = plan.t_len;
    uint8_t* const p_len = plan.p_len;
    const uint32_t* const t_freq = plan.t_freq;
    const size_t c_used = plan.c_used, t_used = plan.t_used, p_used = plan.p_used;
    const unsigned n = plan.cn;
    unsigned tn = plan.tn, pn = plan.pn;
    uint16_t c_code[kNC];
    uint16_t t_code[kNT];
    uint16_t p_code[kMaxNP];

    // Padding: one more zero length after the trimmed end of a tree. For T
    // it must lie past the 2-bit zero run (which would absorb it); for C it
    // costs T's code for "one zero", which must not be a whole byte long.
    if (padding & kPadT) {
        if (t_used < 2 || tn < 6 || tn >= kNT) return false;
        ++tn;
    }
    if (padding & kPadP) {
        if (p_used < 2 || pn >= np_) return false;
        ++pn;
    }
    bool pad_c = false;
    if (padding & kPadC) {
        if (t_used < 2 || n >= kNC || t_len[0] == 0 || t_len[0] % 8 == 0) return false;
        pad_c = true;
    }

    bits_.put(static_cast<uint32_t>(end - begin), 16);
    if (c_used < 2) {
        unsigned only = static_cast<unsigned>(std::find_if(c_freq, c_freq + kNC,
                                                           [](uint32_t f) { return f != 0; }) - c_freq);
        bits_.put(0, 5);      // T: n = 0
        bits_.put(0, 5);      //    its only symbol (unused)
        bits_.put(0, 9);      // C: n = 0
        bits_.put(only, 9);   //    its only symbol
        std::fill_n(c_len, kNC, 0);
    } else {
        make_canonical_codes(c_len, kNC, c_code);
        if (t_used == 1) {
            unsigned only = static_cast<unsigned>(std::find_if(t_freq, t_freq + kNT,
                                                               [](uint32_t f) { return f != 0; }) - t_freq);
            bits_.put(0, 5);
            bits_.put(only, 5);
        } else {
            make_canonical_codes(t_len, kNT, t_code);
            write_pt_lengths(t_len, tn, 5, 2);
        }
        bits_.put(n + (pad_c ? 1 : 0), 9);
        for (unsigned k = 0; k < plan.t_count; ++k) {
            unsigned s = plan.t_sym[k];
            if (t_len[s]) bits_.put(t_code[s], t_len[s]);
            if (s == 1) bits_.put(plan.t_extra[k], 4);
            else if (s == 2) bits_.put(plan.t_extra[k], 9);
        }
        if (pad_c) bits_.put(t_code[0], t_len[0]);
    }

    if (p_used < 2) {
        unsigned only = static_cast<unsigned>(std::find_if(p_freq, p_freq + np_,
                                                           [](uint32_t f) { return f != 0; }) - p_freq);
        if (only >= np_) only = 0;
        bits_.put(0, pbit_);
        bits_.put(only, pbit_);
    } else {
        make_canonical_codes(p_len, np_, p_code);
        write_pt_lengths(p_len, pn, pbit_, -1);
    }

    for (size_t i = begin; i + 1 < end; ++i) {
        unsigned c = sym_[i];
        if (c_len[c]) bits_.put(c_code[c], c_len[c]);
        if (c >= 256) {
            unsigned d = dist_[i];
            unsigned p = position_symbol(d);
            if (p_len[p]) bits_.put(p_code[p], p_len[p]);
            if (p >= 2) bits_.put(d & ((1u << (p - 1)) - 1), p - 1);
        }
    }
    // The last symbol, noting where its codes start.
    const unsigned c = sym_[end - 1];
    last_.single_t = c_used < 2 || t_used < 2;
    last_.c_start = bits_.bit_count();
    last_.c_peek = std::max(1u, static_cast<unsigned>(*std::max_element(c_len, c_len + kNC)));
    last_.match = c >= 256;
    if (c_len[c]) bits_.put(c_code[c], c_len[c]);
    if (last_.match) {
        unsigned d = dist_[end - 1];
        unsigned p = position_symbol(d);
        last_.p_start = bits_.bit_count();
        last_.p_peek = std::max(1u, static_cast<unsigned>(*std::max_element(p_len, p_len + np_)));
        if (p_len[p]) bits_.put(p_code[p], p_len[p]);
        if (p >= 2) bits_.put(d & ((1u << (p - 1)) - 1), p - 1);
    }
    return true;
}

bool BlockCoder::end_suits_decoders() const
{
    const uint64_t stream_end = (bits_.bit_count() + 7) / 8 * 8;
    if (last_.single_t) return false;
    if (stream_end - last_.c_start < last_.c_peek) return false;
    return !last_.match || stream_end - last_.p_start >= last_.p_peek;
}

void BlockCoder::finish()
{
    if (count_ == 0) return;   // empty input: empty stream
    // Decoders differ in how far they look ahead at the end of the data,
    // and the stream may not simply be padded: 7-Zip reports an error when
    // a whole byte follows the last code. unar looks as many bits ahead as
    // the longest code of the table it decodes with, and fails when they
    // are not there; lhasa and jlha drop the last symbol when not even one
    // bit follows a code of a single-symbol table. So the last block is
    // written again with a tree padded by a zero length, or split in two,
    // until the zero bits up to the byte end give every decoder its look.
    const BitWriter::Mark start = bits_.mark();
    const unsigned paddings[] = {kPadNone, kPadT, kPadP, kPadC, kPadT | kPadP, kPadT | kPadC, kPadP | kPadC,
                                 kPadT | kPadP | kPadC};
    bool done = false;
    for (size_t split = count_; split >= 1 && count_ - split <= 16 && !done; --split) {
        for (unsigned pad : paddings) {
            bits_.rewind(start);
            if (!write_range(0, split, pad)) continue;
            if (split < count_) write_range(split, count_, kPadNone);
            if (end_suits_decoders()) {
                done = true;
                break;
            }
        }
    }
    if (!done) {
        bits_.rewind(start);
        write_range(0, count_, kPadNone);
    }
    count_ = 0;
    cut_ = limit_;
    bits_.flush();
}

} // namespace lha
