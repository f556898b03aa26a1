// Output side of the LZ decoders: window sliding and handing out bytes.
#include "lha/decode/decode_window.h"

#include <algorithm>
#include <cstring>

namespace lha {

namespace {
// Fresh output decoded per round before the window slides. Large enough
// that moving the history back is rare, and no smaller than the output
// file's buffer, so that a span handed out goes to the file in one write
// instead of through that buffer. On Linux 256 KiB, which stays in cache
// while the kernel copies it out (1 MiB extracted 3-5 % slower). On Windows
// 1 MiB: there each write is a call that costs far more than the copy
// (under Wine a round trip to the server), and a quarter of the writes made
// the DLL's extraction about 15 % faster.
#ifdef _WIN32
constexpr size_t kOutputChunk = size_t(1) << 20;
#else
constexpr size_t kOutputChunk = size_t(256) << 10;
#endif
}

WindowDecoder::WindowDecoder(ByteSource& in, uint64_t original_size, size_t history, uint8_t initial_fill)
    : bits_(in),
      window_(new uint8_t[history + kOutputChunk + kSlack]),
      pos_(history),
      history_(history),
      capacity_(history + kOutputChunk),
      read_pos_(history),
      undecoded_(original_size)
{
    std::memset(window_.get(), initial_fill, history);
}

bool WindowDecoder::fill()
{
    if (pos_ >= capacity_) {
        std::memmove(window_.get(), window_.get() + pos_ - history_, history_);
        pos_ = read_pos_ = history_;
    }
    size_t start = pos_;
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - pos_, undecoded_));
    if (!decode(start + want)) return false;
    size_t produced = pos_ - start;
    if (produced >= undecoded_) {
        if (bits_.past_end()) return false;
        pos_ = start + static_cast<size_t>(undecoded_);
        undecoded_ = 0;
    } else {
        undecoded_ -= produced;
    }
    return true;
}

int64_t WindowDecoder::read(uint8_t* out, size_t n)
{
    if (failed_) return -1;
    size_t done = 0;
    while (done < n) {
        if (read_pos_ < pos_) {
            size_t k = std::min(n - done, pos_ - read_pos_);
            std::memcpy(out + done, window_.get() + read_pos_, k);
            read_pos_ += k;
            done += k;
            continue;
        }
        if (undecoded_ == 0) break;
        if (!fill()) {
            failed_ = true;
            return -1;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t WindowDecoder::next_span(const uint8_t*& data)
{
    if (failed_) return -1;
    while (read_pos_ == pos_) {
        if (undecoded_ == 0) return 0;
        if (!fill()) {
            failed_ = true;
            return -1;
        }
    }
    data = window_.get() + read_pos_;
    size_t k = pos_ - read_pos_;
    read_pos_ = pos_;
    return static_cast<int64_t>(k);
}

} // namespace lha
