// An archive held in memory, read through the same interface as a file
// (fuzz targets and tests of both libraries use it).
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/fileio.h"

namespace common {

class MemoryFile : public InputFile {
public:
    explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}

    int64_t read(void* buffer, size_t n) override
    {
        int64_t got = read_at(position_, buffer, n);
        if (got > 0) position_ += static_cast<uint64_t>(got);
        return got;
    }

    int64_t read_at(uint64_t offset, void* buffer, size_t n) override
    {
        if (offset >= bytes_.size()) return 0;
        size_t count = std::min<uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, count);
        return static_cast<int64_t>(count);
    }

    bool seek(uint64_t offset) override
    {
        position_ = offset;
        return true;
    }

    uint64_t size() const override { return bytes_.size(); }

private:
    std::string_view bytes_;
    uint64_t position_ = 0;
};

} // namespace common
