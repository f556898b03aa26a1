// SHA-256 of a byte string, as lower-case hex (to compare with the manifest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lhatest {

class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t n);
    std::string hex();   // finishes the digest

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

} // namespace lhatest
