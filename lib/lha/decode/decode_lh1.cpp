// -lh1-: LZ77 over a 4 KiB window, symbols in an adaptive Huffman code and
// positions in a fixed prefix code.
//
// The adaptive code must follow the encoder's tree updates exactly. The tree
// is a list of nodes kept in non-decreasing weight order with the root last;
// an internal node's children are two adjacent nodes. After each symbol the
// weights on the path from its leaf to the root grow by one, and a node that
// would break the order first trades places with the last node of lower
// weight.
#include <cstring>

#include "lha/decode/decode_window.h"
#include "lha/method.h"

namespace lha {

namespace {

constexpr unsigned kSymbols = 314;             // 256 literals, lengths 3..60
constexpr unsigned kNodes = 2 * kSymbols - 1;  // 627
constexpr unsigned kRoot = kNodes - 1;
constexpr uint32_t kRebuildWeight = 0x8000;

// The upper 6 bits of a position: code lengths 3 (for 0), 4 (1..3),
// 5 (4..11), 6 (12..23), 7 (24..47) and 8 (48..63), codes assigned in
// order. Indexed by the next 8 bits: value << 4 | length.
struct PositionTable {
    uint16_t entry[256];
    constexpr PositionTable() : entry()
    {
        unsigned value = 0, code = 0;
        const unsigned runs[][2] = {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}};
        for (const auto& run : runs) {
            for (unsigned k = 0; k < run[1]; ++k, ++value, ++code) {
                unsigned span = 1u << (8 - run[0]);
                for (unsigned i = 0; i < span; ++i) entry[(code << (8 - run[0])) + i] = static_cast<uint16_t>(value << 4 | run[0]);
            }
            code <<= 1;
        }
    }
};
constexpr PositionTable kPositions;

class Lh1Decoder final : public WindowDecoder {
public:
    Lh1Decoder(ByteSource& in, uint64_t original_size, size_t history)
        : WindowDecoder(in, original_size, history, 0x20)
    {
        for (unsigned s = 0; s < kSymbols; ++s) {
            weight_[s] = 1;
            child_[s] = static_cast<uint16_t>(kNodes + s);
            leaf_[s] = static_cast<uint16_t>(s);
        }
        for (unsigned i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
            weight_[j] = weight_[i] + weight_[i + 1];
            child_[j] = static_cast<uint16_t>(i);
            parent_[i] = parent_[i + 1] = static_cast<uint16_t>(j);
        }
        weight_[kNodes] = 0xFFFF;   // stops the search for a swap partner
        parent_[kRoot] = 0;
    }

private:
    bool decode(size_t stop) override;
    void update(unsigned symbol);
    void rebuild();

    // Node i: weight_[i]; child_[i] >= kNodes marks a leaf for symbol
    // child_[i] - kNodes, else the children are child_[i] and child_[i] + 1.
    uint32_t weight_[kNodes + 1];
    uint16_t child_[kNodes];
    uint16_t parent_[kNodes];
    uint16_t leaf_[kSymbols];   // node holding each symbol
};

// Halves every leaf weight (rounding up), then builds the internal nodes
// again from the lightest pair up, each inserted after all nodes of no
// greater weight.
void Lh1Decoder::rebuild()
{
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
        if (child_[i] >= kNodes) {
            weight_[j] = (weight_[i] + 1) / 2;
            child_[j] = child_[i];
            ++j;
        }
    }
    for (unsigned i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
        uint32_t w = weight_[i] + weight_[i + 1];
        unsigned at = n;
        while (at > 0 && w < weight_[at - 1]) --at;
        std::memmove(&weight_[at + 1], &weight_[at], (n - at) * sizeof weight_[0]);
        std::memmove(&child_[at + 1], &child_[at], (n - at) * sizeof child_[0]);
        weight_[at] = w;
        child_[at] = static_cast<uint16_t>(i);
    }
    for (unsigned i = 0; i < kNodes; ++i) {
        unsigned c = child_[i];
        if (c >= kNodes) {
            leaf_[c - kNodes] = static_cast<uint16_t>(i);
        } else {
            parent_[c] = parent_[c + 1] = static_cast<uint16_t>(i);
        }
    }
}

void Lh1Decoder::update(unsigned symbol)
{
    if (weight_[kRoot] == kRebuildWeight) rebuild();
    unsigned node = leaf_[symbol];
    for (;;) {
        uint32_t w = ++weight_[node];
        if (w > weight_[node + 1]) {
            unsigned swap = node + 1;
            while (w > weight_[swap + 1]) ++swap;
            weight_[node] = weight_[swap];
            weight_[swap] = w;

            unsigned a = child_[node];
            unsigned b = child_[swap];
            if (a >= kNodes) {
                leaf_[a - kNodes] = static_cast<uint16_t>(swap);
            } else {
                parent_[a] = parent_[a + 1] = static_cast<uint16_t>(swap);
            }
            if (b >= kNodes) {
                leaf_[b - kNodes] = static_cast<uint16_t>(node);
            } else {
                parent_[b] = parent_[b + 1] = static_cast<uint16_t>(node);
            }
            child_[swap] = static_cast<uint16_t>(a);
            child_[node] = static_cast<uint16_t>(b);
            node = swap;
        }
        if (node == kRoot) break;
        node = parent_[node];
    }
}

bool Lh1Decoder::decode(size_t stop)
{
    uint8_t* window = window_.get();
    size_t pos = pos_;
    while (pos < stop) {
        // The tree cannot be deeper than it has leaves; every step takes a
        // bit, so refill often enough.
        unsigned node = child_[kRoot];
        for (unsigned depth = 0; node < kNodes; ++depth) {
            if (depth >= kSymbols) return false;
            if (bits_.available() == 0) bits_.refill();
            node = child_[node + bits_.take(1)];
        }
        unsigned symbol = node - kNodes;
        update(symbol);
        bits_.refill();
        if (bits_.failed()) return false;
        if (symbol < 256) {
            window[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned e = kPositions.entry[bits_.peek(8)];
        bits_.consume(e & 15);
        size_t distance = (e >> 4) << 6 | bits_.take(6);
        pos = copy_match(window, pos, distance + 1, symbol - 256 + kMinMatch);
    }
    pos_ = pos;
    return true;
}

} // namespace

std::unique_ptr<Decoder> make_lh1_decoder(ByteSource& in, uint64_t original_size, unsigned window_bits)
{
    return std::make_unique<Lh1Decoder>(in, original_size, size_t(1) << window_bits);
}

} // namespace lha
