#include "common/output_buffer.h"

#include <cstring>

namespace common {

bool BufferedOutputFile::write(const void* data, size_t n)
{
    if (!is_open() || failed_) return false;
    auto p = static_cast<const char*>(data);
    if (n <= kOutputBuffer - used_) {
        std::memcpy(buffer_.get() + used_, p, n);
        used_ += n;
        return true;
    }
    if (!flush()) return false;
    if (n >= kOutputBuffer) return write_through(p, n) || fail();
    std::memcpy(buffer_.get(), p, n);
    used_ = n;
    return true;
}

bool BufferedOutputFile::flush()
{
    if (used_ == 0) return true;
    bool ok = write_through(buffer_.get(), used_);
    used_ = 0;
    return ok || fail();
}

} // namespace common
