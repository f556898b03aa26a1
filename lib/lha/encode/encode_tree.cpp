// Binary-tree match finder. During a walk two open links are kept: where the
// next node smaller than the new string hangs (the right child of the
// largest smaller node so far) and where the next greater one hangs. Each
// visited node goes to one side and the walk continues into its child on the
// new string's side. Both bounds share a known prefix with the new string,
// so comparison of the next node can start after the shorter of the two.
#include "lha/encode/encode_tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lha {

namespace {

constexpr int32_t kNone = -1;

} // namespace

TreeFinder::TreeFinder(unsigned dict_bits, unsigned max_depth)
    : hash_bits_(dict_bits <= 13 ? 15 : 16),
      window_mask_((size_t{1} << dict_bits) - 1),
      max_distance_((1u << dict_bits) - 1),
      max_depth_(std::max(max_depth, 1u)),
      head_(new int32_t[size_t{1} << hash_bits_]),
      left_(new int32_t[size_t{1} << dict_bits]),
      right_(new int32_t[size_t{1} << dict_bits])
{
    std::fill_n(head_.get(), size_t{1} << hash_bits_, kNone);
    std::fill_n(left_.get(), size_t{1} << dict_bits, kNone);
    std::fill_n(right_.get(), size_t{1} << dict_bits, kNone);
}

size_t TreeFinder::insert_and_find(const uint8_t* buf, size_t end, size_t pos, unsigned avail, Match* out,
                                   size_t max_out)
{
    const uint8_t* cur = buf + pos;
    const uint32_t key = uint32_t{cur[0]} << 16 | uint32_t{cur[1]} << 8 | cur[2];
    const uint32_t h = (key * 2654435761u) >> (32 - hash_bits_);
    int32_t cand = head_[h];
    head_[h] = static_cast<int32_t>(pos);

    const unsigned limit = static_cast<unsigned>(std::min<size_t>(end - pos, kMaxMatch));
    avail = std::min(avail, limit);
    const size_t lowest = pos > max_distance_ ? pos - max_distance_ : 0;
    int32_t* smaller = &left_[pos & window_mask_];   // link for the next smaller node
    int32_t* greater = &right_[pos & window_mask_];  // link for the next greater node
    unsigned smaller_len = 0, greater_len = 0;
    unsigned best = kMinMatch - 1;
    size_t count = 0;
    unsigned depth = max_depth_;

    while (cand != kNone && static_cast<size_t>(cand) >= lowest) {
        if (depth-- == 0) break;
        const uint8_t* m = buf + cand;
        const unsigned len = common_length(m, cur, std::min(smaller_len, greater_len), limit);
        const unsigned reach = std::min(len, avail);
        if (reach > best && max_out) {
            best = reach;
            const Match found{reach, static_cast<unsigned>(pos - static_cast<size_t>(cand))};
            if (count == max_out) out[count - 1] = found;
            else out[count++] = found;
        }
        const size_t slot = static_cast<size_t>(cand) & window_mask_;
        if (len == limit) {
            // Equal as far as can be seen: the new node takes this one's
            // place and children.
            *smaller = left_[slot];
            *greater = right_[slot];
            return count;
        }
        if (m[len] < cur[len]) {
            *smaller = cand;
            smaller = &right_[slot];
            cand = *smaller;
            smaller_len = len;
        } else {
            *greater = cand;
            greater = &left_[slot];
            cand = *greater;
            greater_len = len;
        }
    }
    *smaller = kNone;
    *greater = kNone;
    return count;
}

void TreeFinder::rebase(size_t shift)
{
    const int32_t s = static_cast<int32_t>(shift);
    auto move_down = [s](int32_t v) { return v >= s ? v - s : kNone; };
    std::transform(head_.get(), head_.get() + (size_t{1} << hash_bits_), head_.get(), move_down);
    std::transform(left_.get(), left_.get() + window_mask_ + 1, left_.get(), move_down);
    std::transform(right_.get(), right_.get() + window_mask_ + 1, right_.get(), move_down);
}

} // namespace lha
