// The buffering both platforms' OutputFile share; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/fileio.h"

namespace common {

// Callers write small pieces (headers, encoder output); those cost a memcpy,
// and the file system sees writes of a whole buffer. A piece of a buffer or
// more goes straight to the file, so a decoder handing out large chunks never
// touches the buffer's pages. Every write to the file names its offset, so
// seek() is only a new offset; a seek inside the buffered bytes moves within
// the buffer. A platform file supplies positioned writes and setting the
// length of its open temporary.
class BufferedOutputFile : public OutputFile {
public:
    bool write(const void* data, size_t n) final;
    bool seek(uint64_t offset) final;

protected:
    // 64 KiB: packing and extracting run no faster with 256 KiB or 1 MiB
    // (measured), and every page counts in a command that stays within a
    // few megabytes.
    static constexpr size_t kOutputBuffer = size_t(64) << 10;

    virtual bool is_open() const = 0;
    virtual bool write_through(uint64_t offset, const char* p, size_t n) = 0;
    virtual bool set_length(uint64_t length) = 0;

    // Writes out what is buffered; false (and failed) when that fails.
    bool flush();
    // flush(), then ends the file at the write position when a seek left
    // older bytes after it. For commit().
    bool finish();
    bool fail()
    {
        failed_ = true;
        return false;
    }

    bool committed_ = false;
    bool failed_ = false;

private:
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    uint64_t base_ = 0;     // file offset of buffer_[0]
    size_t used_ = 0;       // bytes of buffer_ to write at base_
    size_t cursor_ = 0;     // write position in buffer_ (<= used_)
    uint64_t written_ = 0;  // length of the file as written through so far
};

// The faults of set_disk_faults_for_testing, for the platform files: how
// many of n bytes written at offset get through before the disk "fills"
// (n when no limit is set), and the free space to report instead of the
// real one.
size_t bytes_before_test_limit(uint64_t offset, size_t n);
std::optional<uint64_t> test_free_space();

// Counts one call to the system for file_calls_for_testing().
enum class FileCall { open, lookup, folder, by_name, by_handle, volume };
void count_call(FileCall kind);

} // namespace common
