// The buffering both platforms' OutputFile share; not part of the API.
#pragma once

#include <cstddef>
#include <memory>

#include "common/fileio.h"

namespace common {

// Callers write small pieces (headers, decoder output); those cost a memcpy,
// and the file system sees megabyte writes. A platform file supplies
// write_through() to its open temporary.
class BufferedOutputFile : public OutputFile {
public:
    bool write(const void* data, size_t n) final;

protected:
    static constexpr size_t kOutputBuffer = 1 << 20;

    virtual bool is_open() const = 0;
    virtual bool write_through(const char* p, size_t n) = 0;

    // Writes out what is buffered; false (and failed) when that fails.
    bool flush();
    bool fail()
    {
        failed_ = true;
        return false;
    }

    bool committed_ = false;
    bool failed_ = false;

private:
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
    size_t used_ = 0;
};

} // namespace common
