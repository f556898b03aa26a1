// Writing one static-Huffman block.
//
// Layout (MSB first): 16-bit code count; pre-tree T (5-bit n, then n
// lengths, with a 2-bit run of zero lengths after the third); C-tree (9-bit
// n, lengths coded with T: 0 = one zero, 1 + 4 bits = 3..18 zeros, 2 + 9
// bits = 20..531 zeros, k >= 3 = length k - 2); P-tree (n in 4 or 5 bits,
// lengths as in T without the zero run); then the symbols. A tree with one
// used symbol is written as n = 0 followed by that symbol, and its code then
// takes no bits.
#include "lha/encode_block.h"

#include <algorithm>
#include <cstring>

#include "lha/encode_huffman.h"

namespace lha {

BlockCoder::BlockCoder(unsigned dict_bits, size_t block_symbols)
    : np_(dict_bits + 1),
      pbit_(dict_bits <= 13 ? 4 : 5),
      limit_(std::clamp<size_t>(block_symbols, 1, kMaxBlockSymbols)),
      sym_(new uint16_t[limit_]),
      dist_(new uint16_t[limit_])
{
    reset_counts();
}

void BlockCoder::reset_counts()
{
    std::fill_n(c_freq_, kNC, 0u);
    std::fill_n(p_freq_, kMaxNP, 0u);
    count_ = 0;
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
    bits_.put(static_cast<uint32_t>(count_), 16);

    uint8_t c_len[kNC];
    uint16_t c_code[kNC];
    size_t c_used = build_code_lengths(c_freq_, kNC, kMaxCodeLength, c_len);

    if (c_used == 1) {
        unsigned only = static_cast<unsigned>(std::find_if(c_freq_, c_freq_ + kNC,
                                                           [](uint32_t f) { return f != 0; }) - c_freq_);
        bits_.put(0, 5);      // T: n = 0
        bits_.put(0, 5);      //    its only symbol (unused)
        bits_.put(0, 9);      // C: n = 0
        bits_.put(only, 9);   //    its only symbol
        std::fill_n(c_len, kNC, 0);
    } else {
        make_canonical_codes(c_len, kNC, c_code);
        unsigned n = kNC;
        while (n > 0 && c_len[n - 1] == 0) --n;

        // The C lengths as T symbols, with their extra bits.
        uint8_t t_sym[kNC];
        uint16_t t_extra[kNC];
        unsigned t_count = 0;
        uint32_t t_freq[kNT] = {};
        auto emit = [&](unsigned s, unsigned extra) {
            t_sym[t_count] = static_cast<uint8_t>(s);
            t_extra[t_count++] = static_cast<uint16_t>(extra);
            ++t_freq[s];
        };
        for (unsigned i = 0; i < n;) {
            if (c_len[i] != 0) {
                emit(c_len[i] + 2u, 0);
                ++i;
                continue;
            }
            unsigned run = 1;
            while (i + run < n && c_len[i + run] == 0) ++run;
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

        uint8_t t_len[kNT];
        uint16_t t_code[kNT];
        size_t t_used = build_code_lengths(t_freq, kNT, kMaxCodeLength, t_len);
        if (t_used == 1) {
            unsigned only = static_cast<unsigned>(std::find_if(t_freq, t_freq + kNT,
                                                               [](uint32_t f) { return f != 0; }) - t_freq);
            bits_.put(0, 5);
            bits_.put(only, 5);
        } else {
            make_canonical_codes(t_len, kNT, t_code);
            unsigned tn = kNT;
            while (tn > 0 && t_len[tn - 1] == 0) --tn;
            write_pt_lengths(t_len, tn, 5, 2);
        }

        bits_.put(n, 9);
        for (unsigned k = 0; k < t_count; ++k) {
            unsigned s = t_sym[k];
            if (t_len[s]) bits_.put(t_code[s], t_len[s]);
            if (s == 1) bits_.put(t_extra[k], 4);
            else if (s == 2) bits_.put(t_extra[k], 9);
        }
    }

    uint8_t p_len[kMaxNP];
    uint16_t p_code[kMaxNP];
    size_t p_used = build_code_lengths(p_freq_, np_, kMaxCodeLength, p_len);
    if (p_used <= 1) {
        unsigned only = static_cast<unsigned>(std::find_if(p_freq_, p_freq_ + np_,
                                                           [](uint32_t f) { return f != 0; }) - p_freq_);
        if (only >= np_) only = 0;
        bits_.put(0, pbit_);
        bits_.put(only, pbit_);
    } else {
        make_canonical_codes(p_len, np_, p_code);
        unsigned pn = np_;
        while (pn > 0 && p_len[pn - 1] == 0) --pn;
        write_pt_lengths(p_len, pn, pbit_, -1);
    }

    for (size_t i = 0; i < count_; ++i) {
        unsigned c = sym_[i];
        if (c_len[c]) bits_.put(c_code[c], c_len[c]);
        if (c >= 256) {
            unsigned d = dist_[i];
            unsigned p = position_symbol(d);
            if (p_len[p]) bits_.put(p_code[p], p_len[p]);
            if (p >= 2) bits_.put(d & ((1u << (p - 1)) - 1), p - 1);
        }
    }
    reset_counts();
}

} // namespace lha
