// Helpers for the writer tests: scratch folders, files, test data and
// running the peer tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lha/decode/decoder.h"

namespace lha_test {

using Bytes = std::vector<uint8_t>;

// A fresh empty folder for one test, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
Bytes to_bytes(const std::string& s);

// Deterministic test data.
Bytes random_bytes(size_t n, uint32_t seed);
// Text-like data: words from a small vocabulary, so it has many matches.
Bytes wordy_text(size_t n, uint32_t seed);
Bytes corpus_file(const std::string& name);

// The methods the writer packs (the method table's rows with an encoder),
// in table order.
std::vector<lha::Method> encoded_methods();

// Runs a shell command; returns its exit status and fills output with
// stdout and stderr.
int run(const std::string& command, std::string* output = nullptr);
bool have_tool(const std::string& name);
std::string quote(const std::string& s);

} // namespace lha_test
