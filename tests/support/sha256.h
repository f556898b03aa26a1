// SHA-256 as lower-case hex, to compare extracted members with the manifest
// of the interop corpus: all at once, or fed in pieces for large members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsup {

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

std::string sha256_hex(std::string_view bytes);

} // namespace testsup
