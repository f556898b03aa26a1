// Write buffering and the write position of OutputFile.
#include "common/output_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace common {

namespace {

// UINT64_MAX: not set. Atomic because extractors write on several threads.
constexpr uint64_t kUnset = UINT64_MAX;
std::atomic<uint64_t> g_write_limit{kUnset};
std::atomic<uint64_t> g_free_bytes{kUnset};

// One counter per FileCall; relaxed, as a test reads them only between jobs.
std::atomic<uint64_t> g_calls[6];

} // namespace

void count_call(FileCall kind)
{
    g_calls[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

FileCalls file_calls_for_testing()
{
    auto get = [](FileCall k) { return g_calls[static_cast<int>(k)].load(std::memory_order_relaxed); };
    FileCalls c;
    c.opens = get(FileCall::open);
    c.lookups = get(FileCall::lookup);
    c.folders = get(FileCall::folder);
    c.by_name = get(FileCall::by_name);
    c.by_handle = get(FileCall::by_handle);
    c.volumes = get(FileCall::volume);
    return c;
}

void reset_file_calls_for_testing()
{
    for (auto& c : g_calls) c.store(0, std::memory_order_relaxed);
}

void set_disk_faults_for_testing(const DiskFaults& faults)
{
    // A field left empty puts its limit back to unset, so each call replaces both settings.
    g_write_limit = faults.write_limit.value_or(kUnset);
    g_free_bytes = faults.free_bytes.value_or(kUnset);
}

size_t bytes_before_test_limit(uint64_t offset, size_t n)
{
    uint64_t limit = g_write_limit.load(std::memory_order_relaxed);
    if (limit == kUnset || offset + n <= limit) return n;
    // With a limit of 100, a write of 30 bytes at offset 80 gets 20, and one at offset 100 gets 0,
    // which the writer reports as a full disk.
    return offset >= limit ? 0 : static_cast<size_t>(limit - offset);
}

std::optional<uint64_t> test_free_space()
{
    uint64_t free = g_free_bytes.load(std::memory_order_relaxed);
    if (free == kUnset) return std::nullopt;
    return free;
}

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
    // Flushing also moves base_ to the write position, so the new data lands there even after a
    // seek back.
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
    // Equality is allowed: it is the append position just after the buffered bytes.
    if (offset >= base_ && offset - base_ <= used_) {
        cursor_ = static_cast<size_t>(offset - base_);
        return true;
    }
    // Seeking beyond the furthest byte written would leave a gap, so it is refused.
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
    // Advances by cursor_, not used_: with 100 bytes buffered at 0 and the cursor at 40, all 100
    // are written but the next write starts at 40.
    base_ += cursor_;
    used_ = cursor_ = 0;
    return ok || fail();
}

bool BufferedOutputFile::finish()
{
    if (!flush()) return false;
    // The file ends at the write position; bytes written beyond it before a seek back are cut off.
    if (base_ < written_ && !set_length(base_)) return fail();
    return true;
}

} // namespace common
