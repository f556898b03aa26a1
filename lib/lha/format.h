// Constants of LHA's LZ77 codes that the decoders and the encoder share:
// the match lengths of -lh1- and -lh4- to -lh7-, and the code counts of the
// static Huffman methods.
#pragma once

namespace lha {

constexpr unsigned kMinMatch = 3;   // shortest match; code 256 is a match of this length
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kNC = 510;       // literal and length codes: 256 literals, lengths 3-256
constexpr unsigned kNT = 19;        // pre-tree codes
constexpr unsigned kMaxNP = 17;     // position codes of -lh7-, the most of any method

static_assert(kNC == 256 + kMaxMatch - kMinMatch + 1);

} // namespace lha
