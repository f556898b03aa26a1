// Write buffering and the write position of OutputFile.
#include "common/output_buffer.h"

#include <algorithm>
#include <cstring>

namespace common {

bool BufferedOutputFile::write(const void* data, size_t n)
{
    if (!is_open() || failed_) return false;
    auto p = static_cast<const char*>(data);
    if (n < kOutputBuffer && n <= kOutputBuffer - cursor_) {
        std::memcpy(buffer_.get() + cursor_, p, n);
        cursor_ += n;
        used_ = std::max(used_, cursor_);
        return true;
    }
    if (!flush()) return false;
    if (n >= kOutputBuffer) {
        if (!write_through(base_, p, n)) return fail();
        base_ += n;
        written_ = std::max(written_, base_);
        return true;
    }
    std::memcpy(buffer_.get(), p, n);
    used_ = cursor_ = n;
    return true;
}

bool BufferedOutputFile::seek(uint64_t offset)
{
    if (!is_open() || failed_) return false;
    if (offset >= base_ && offset - base_ <= used_) {
        cursor_ = static_cast<size_t>(offset - base_);
        return true;
    }
    if (offset > std::max(written_, base_ + used_)) return fail();
    if (!flush()) return false;
    base_ = offset;
    return true;
}

bool BufferedOutputFile::flush()
{
    if (used_ == 0) return true;
    bool ok = write_through(base_, buffer_.get(), used_);
    written_ = std::max(written_, base_ + used_);
    base_ += cursor_;
    used_ = cursor_ = 0;
    return ok || fail();
}

bool BufferedOutputFile::finish()
{
    if (!flush()) return false;
    if (base_ < written_ && !set_length(base_)) return fail();
    return true;
}

} // namespace common
