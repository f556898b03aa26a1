// A binary-tree match finder for the optimal parser. Every position of the
// dictionary is a node; the nodes whose first bytes hash alike form one tree,
// ordered by the strings that start at them, with the newest position at the
// root. Inserting a position walks from the root towards it, which passes
// the strings sharing the longest prefixes with it, newest first: for every
// length the nearest match that reaches it is seen on the way. The walk also
// splits the tree in two under the new root, so insertion and search are one
// step.
//
// The finder reads the match finder's buffer (positions are its indices)
// and keeps no bytes of its own. Its compares may read the 15 bytes after
// the data (see common_length()), which that buffer keeps readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lha/encode/encode_match.h"

namespace lha {

class TreeFinder {
public:
    // dict_bits as for MatchFinder; max_depth bounds the nodes one walk
    // visits (the tree below is dropped when it is reached).
    TreeFinder(unsigned dict_bits, unsigned max_depth);

    // Inserts pos (buffer indices; pos + kMinMatch <= end) and returns the
    // matches at it that are longer than every nearer one, nearest first,
    // with lengths clamped to `avail` (at most max_out; past that the longest
    // replaces the last). Strings are compared up to kMaxMatch bytes or end.
    size_t insert_and_find(const uint8_t* buf, size_t end, size_t pos, unsigned avail, Match* out,
                           size_t max_out);

    // The buffer moved down by `shift` bytes (a multiple of the dictionary
    // size); nodes that fall off are dropped.
    void rebase(size_t shift);

private:
    unsigned hash_bits_;
    size_t window_mask_;
    unsigned max_distance_;
    unsigned max_depth_;
    std::unique_ptr<int32_t[]> head_;
    // Children of the node at position p, at p modulo the dictionary size:
    // smaller strings to the left, greater to the right.
    std::unique_ptr<int32_t[]> left_;
    std::unique_ptr<int32_t[]> right_;
};

} // namespace lha
