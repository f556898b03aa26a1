// Helpers for the ZIP tests: the shared file, shell and SHA-256 helpers,
// deflate and CRC through zlib, and a small archive builder for crafted
// (hostile) archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sha256.h"

namespace ziptest {

namespace fs = std::filesystem;

using testsup::read_file;
using testsup::sha256_hex;
using testsup::TempDir;
using testsup::write_file;
#ifndef _WIN32
using testsup::sh_quote;
using testsup::shell;
#endif

std::string raw_deflate(const std::string& data);
uint32_t crc32_of(const std::string& data);

// Builds a ZIP archive entry by entry, with every field open to lies.
struct Member {
    std::string name{};
    std::string data{};              // stored as is, or deflated when method 8
    uint16_t method = 0;
    uint16_t flags = 0;
    uint8_t host = 3;
    uint32_t external = 0100644u << 16;
    std::string central_extra{};
    std::string local_extra{};
    std::string local_name{};        // empty = same as name
    std::string after_data{};        // e.g. a data descriptor
    bool zero_local_sizes = false;   // CRC and sizes only in the directory (flag bit 3)
    // Overrides of what the headers declare (the data stays as it is).
    int64_t declared_size = -1;
    int64_t declared_csize = -1;
    int64_t declared_crc = -1;
    int64_t declared_offset = -1;
};

class Builder {
public:
    void add(Member m) { members_.push_back(std::move(m)); }
    // prefix: bytes put before the archive; the offsets stay relative to
    // the ZIP data, as a self-extractor has them.
    std::string build(const std::string& prefix = {}) const;
    // Offsets of each local header from the start of the ZIP data, after build().
    mutable std::vector<uint32_t> offsets;

private:
    std::vector<Member> members_;
};

std::string le16(uint16_t v);
std::string le32(uint32_t v);
std::string le64(uint64_t v);

} // namespace ziptest
