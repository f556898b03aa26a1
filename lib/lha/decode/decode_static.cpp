// -lh4- to -lh7-: LZ77 with static Huffman codes sent block by block.
//
// Each block: a 16-bit count of C symbols, the pre-tree T (lengths of the
// code for the C-tree lengths), the C-tree (literals 0..255 and match
// lengths 3..256 as 256..509), then the P-tree (position bit counts), then
// the symbols. The bit stream runs on across blocks without alignment.
#include <algorithm>
#include <bit>
#include <cstring>

#include "lha/decode/decode_window.h"
#include "lha/decode/huffman_table.h"
#include "lha/method.h"

namespace lha {

namespace {

constexpr unsigned kCodeCountBits = 9; // CBIT: bits of the count of kNC codes
constexpr unsigned kPreCountBits = 5;  // TBIT: bits of the count of kNT codes

// First-level widths: most literal and length codes fit in 12 bits, and the
// position and pre-trees are small.
constexpr unsigned kCodePrimaryBits = 12;
constexpr unsigned kSmallPrimaryBits = 8;

class StaticHuffmanDecoder final : public WindowDecoder {
public:
    StaticHuffmanDecoder(ByteSource& in, uint64_t original_size, unsigned position_codes, unsigned position_bits)
        : WindowDecoder(in, original_size, size_t(1) << (position_codes - 1), 0x20),
          position_codes_(position_codes),
          position_bits_(position_bits),
          pre_table_(kNT, kSmallPrimaryBits),
          code_table_(kNC, kCodePrimaryBits),
          position_table_(position_codes, kSmallPrimaryBits)
    {
    }

private:
    bool decode(size_t stop) override;
    bool read_block_header();
    bool read_short_lengths(HuffmanTable& table, unsigned symbols, unsigned count_bits, bool with_zero_run);
    bool read_code_lengths();
    static bool run(uint8_t* __restrict window, size_t& pos, size_t stop, BitReader* __restrict bits,
                    HuffmanTable::Lookup<kCodePrimaryBits> codes, HuffmanTable::Lookup<kSmallPrimaryBits> positions,
                    unsigned position_codes, uint32_t& block_left);

    const unsigned position_codes_;   // NP
    const unsigned position_bits_;    // PBIT
    uint32_t block_left_ = 0;         // symbols left in the current block
    HuffmanTable pre_table_;
    HuffmanTable code_table_;
    HuffmanTable position_table_;
    uint8_t lengths_[kNC];
};

// Lengths of the T and P trees: 3 bits each, and 7 continues in unary (one
// more for each 1 bit up to a 0). In T, a 2-bit count of zero lengths
// follows the third length.
bool StaticHuffmanDecoder::read_short_lengths(HuffmanTable& table, unsigned symbols, unsigned count_bits,
                                              bool with_zero_run)
{
    bits_.refill();
    unsigned n = bits_.take(count_bits);
    if (n == 0) {
        unsigned only = bits_.take(count_bits);
        if (only >= symbols) return false;
        table.set_single(only);
        return !bits_.failed();
    }
    if (n > symbols) return false;
    std::memset(lengths_, 0, symbols);
    unsigned i = 0;
    while (i < n) {
        bits_.refill();
        unsigned len = bits_.take(3);
        if (len == 7) {
            while (bits_.take(1)) {
                if (++len > HuffmanTable::kMaxLength) return false;
            }
        }
        lengths_[i++] = static_cast<uint8_t>(len);
        if (with_zero_run && i == 3) i += bits_.take(2);
    }
    if (bits_.failed()) return false;
    return table.build(lengths_, symbols);
}

// C-tree lengths, coded with T: 0 = one zero, 1 = 3..18 zeros (4 bits),
// 2 = 20..531 zeros (9 bits), k >= 3 = length k - 2.
bool StaticHuffmanDecoder::read_code_lengths()
{
    bits_.refill();
    unsigned n = bits_.take(kCodeCountBits);
    if (n == 0) {
        unsigned only = bits_.take(kCodeCountBits);
        if (only >= kNC) return false;
        code_table_.set_single(only);
        return !bits_.failed();
    }
    if (n > kNC) return false;
    std::memset(lengths_, 0, kNC);
    unsigned i = 0;
    while (i < n) {
        bits_.refill();
        unsigned c = pre_table_.decode(bits_);
        if (c >= kNT) return false;
        if (c <= 2) {
            // The pre-code and a 9-bit count can be more than a refill of
            // the 32-bit word holds.
            if constexpr (BitReader::kRefillBits < HuffmanTable::kMaxLength + 9) bits_.refill();
            unsigned zeros = c == 0 ? 1 : c == 1 ? bits_.take(4) + 3 : bits_.take(9) + 20;
            if (zeros > n - i) return false;
            i += zeros;
        } else {
            lengths_[i++] = static_cast<uint8_t>(c - 2);
        }
    }
    if (bits_.failed()) return false;
    return code_table_.build(lengths_, kNC);
}

bool StaticHuffmanDecoder::read_block_header()
{
    bits_.refill();
    block_left_ = bits_.take(16);
    if (block_left_ == 0) return false;
    return read_short_lengths(pre_table_, kNT, kPreCountBits, true) && read_code_lengths() &&
           read_short_lengths(position_table_, position_codes_, position_bits_, false);
}

// Most bits one symbol takes: C code, P code and 15 extra position bits.
constexpr unsigned kMostSymbolBits = 2 * HuffmanTable::kMaxLength + 15;
// A 64-bit word holds a whole symbol after one refill. A 32-bit one holds 24
// bits: the C code, then after a refill the P code, then after another the
// extra bits. Most symbols are literals and take only the first.
constexpr bool kRefillPerPart = BitState::kRefillBits < kMostSymbolBits;
constexpr unsigned kRefillsPerSymbol = kRefillPerPart ? 3 : 1;
constexpr unsigned kMostBitsPerRefill = kRefillPerPart ? HuffmanTable::kMaxLength : kMostSymbolBits;
static_assert(BitState::kRefillBits >= kMostBitsPerRefill);
// What the symbol loop's early lookup of the next C code needs (see run()).
static_assert(kCodePrimaryBits <= kWordBits - kMostBitsPerRefill);
// The P code's first-level entry is looked up before the refill that makes
// its bits count: of the kRefillBits a refill leaves, the C code takes at
// most 16.
static_assert(kSmallPrimaryBits <= BitState::kRefillBits - HuffmanTable::kMaxLength);

// One symbol after a refill: a literal, or a length and its position, with
// the refills the word needs in between (kRefillPerPart). False on a pattern
// that is no code.
using CodeLookup = HuffmanTable::Lookup<kCodePrimaryBits>;
using PositionLookup = HuffmanTable::Lookup<kSmallPrimaryBits>;

// first: the C code's first-level entry, looked up by the caller. out: where
// the symbol's bytes go; moved past them.
template <class Bits>
[[gnu::always_inline]] inline bool decode_symbol(Bits& bits, uint32_t first, uint8_t*& out, CodeLookup codes,
                                                 PositionLookup positions, unsigned position_codes)
{
    unsigned c = codes.finish(first, bits);
    if (c < 256) {
        *out++ = static_cast<uint8_t>(c);
        return true;
    }
    if (c >= kNC) [[unlikely]]
        return false;
    const uint32_t position_first = positions.first(bits);
    if constexpr (kRefillPerPart) bits.refill();
    unsigned p = positions.finish(position_first, bits);
    if (p >= position_codes) [[unlikely]]
        return false;
    if constexpr (kRefillPerPart) bits.refill();
    size_t distance = p <= 1 ? p : (size_t(1) << (p - 1)) | bits.take(p - 1);
    out += copy_match(out, 0, distance + 1, c - 256 + kMinMatch);
    return true;
}

// A symbol writes at most this many bytes.
static_assert(kNC - 256 + kMinMatch - 1 == kMaxMatch);

// The symbol loop while the buffered input surely covers the next refills:
// the bit state lives in registers and the reader's checks for the end of
// the data are not needed. Decodes up to budget symbols or until pos
// reaches stop, and returns how many it decoded; ok turns false on a
// pattern that is no code. state comes refilled and is left refilled.
//
// It calls nothing and is never inlined into its caller, which calls the
// reader and the table builder. A 32-bit Windows build realigns the stack
// in every function that calls (see the top CMakeLists.txt), and the
// realigning function gives up a register to the frame pointer: the loop
// needs that register more than the call costs.
[[gnu::noinline]] uint32_t decode_buffered(BitState& state, uint8_t* __restrict window, size_t& pos_ref, size_t stop,
                                           CodeLookup codes, PositionLookup positions, unsigned position_codes,
                                           uint32_t budget, bool& ok)
{
    // A whole-word refill leaves every bit of s.buf a stream bit, not only
    // the counted ones, and no more than kMostBitsPerRefill of them are
    // taken before the next refill: so the next C code's first-level entry
    // can be looked up before the refill that makes its bits count, and the
    // lookup does not wait for that load.
    BitState s = state;
    uint8_t* out = window + pos_ref;
    uint8_t* const end = window + stop;
    uint32_t left = budget;
    if constexpr (kNarrowWords) {
        // The inner loop runs a number of symbols that surely end before
        // stop (each writes at most kMaxMatch bytes), so that it tests
        // neither stop nor the budget: it keeps the bit state, the output
        // pointer and one counter live, fewer values for the seven
        // registers of a 32-bit target. Near stop that is one symbol at a
        // time, as a test before each would be. (With the 64-bit word the
        // plain loop below is about 3 % faster.)
        while (left != 0 && out < end) {
            const uint32_t sure = static_cast<uint32_t>(std::max<size_t>(static_cast<size_t>(end - out) / kMaxMatch, 1));
            uint32_t n = std::min(left, sure);
            left -= n;
            do {
                const uint32_t first = codes.first(s);
                s.refill();
                if (!decode_symbol(s, first, out, codes, positions, position_codes)) [[unlikely]] {
                    // It counts as decoded; the n - 1 after it were not.
                    left += n - 1;
                    ok = false;
                    break;
                }
            } while (--n != 0);
            if (!ok) break;
        }
    } else {
        while (left != 0 && out < end) {
            const uint32_t first = codes.first(s);
            s.refill();
            --left;
            if (!decode_symbol(s, first, out, codes, positions, position_codes)) [[unlikely]] {
                ok = false;
                break;
            }
        }
    }
    state = s;
    pos_ref = static_cast<size_t>(out - window);
    return budget - left;
}

// The symbols of the current block up to stop: in stretches that the
// buffered input covers (decode_buffered), and one by one through the
// reader in between, where it goes to the source.
bool StaticHuffmanDecoder::run(uint8_t* __restrict window, size_t& pos_ref, size_t stop,
                               BitReader* __restrict bits, CodeLookup codes, PositionLookup positions,
                               unsigned position_codes, uint32_t& block_left_ref)
{
    size_t pos = pos_ref;
    uint32_t block_left = block_left_ref;
    bool ok = true;
    while (ok && pos < stop && block_left != 0) {
        if (size_t room = bits->fast_refills(); room > kRefillsPerSymbol) {
            BitState s = bits->fast();
            s.refill();
            const uint32_t budget =
                static_cast<uint32_t>(std::min<size_t>(block_left, (room - 1) / kRefillsPerSymbol));
            block_left -= decode_buffered(s, window, pos, stop, codes, positions, position_codes, budget, ok);
            bits->resume(s);
        } else {
            bits->refill();
            --block_left;
            uint8_t* out = window + pos;
            ok = !bits->failed() && decode_symbol(*bits, codes.first(*bits), out, codes, positions, position_codes);
            pos = static_cast<size_t>(out - window);
        }
    }
    pos_ref = pos;
    block_left_ref = block_left;
    return ok;
}

bool StaticHuffmanDecoder::decode(size_t stop)
{
    while (pos_ < stop) {
        if (block_left_ == 0 && !read_block_header()) return false;
        if (!run(window_.get(), pos_, stop, &bits_, code_table_.lookup<kCodePrimaryBits>(),
                 position_table_.lookup<kSmallPrimaryBits>(), position_codes_, block_left_))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Decoder> make_static_huffman_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits)
{
    const unsigned position_codes = window_bits + 1;
    return std::make_unique<StaticHuffmanDecoder>(in, original_size, position_codes,
                                                  static_cast<unsigned>(std::bit_width(position_codes)));
}

} // namespace lha
