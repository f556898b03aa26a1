// The ZIP archives of the interop corpus as its manifest lists them, in the
// manifest's order.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace testsup {

struct CorpusMember {
    std::string name;     // UTF-8
    std::string type;     // "file", "dir", "symlink"...
    std::string expect;   // "ok", "unsupported-method", "error-crc"...
    std::string sha256;   // "-" when the manifest gives none
    std::string encryption;   // "", "zipcrypto", "aes", "strong"
    int method = 0;
};

struct CorpusArchive {
    std::string file;     // relative to the interop folder, '/' separated
    std::vector<CorpusMember> members;
    std::string password;     // the archive's password, when it has one
};

// Throws std::runtime_error when the manifest cannot be read or parsed.
std::vector<CorpusArchive> zip_corpus(const std::string& manifest_path);

// What our extractor reports for the member. Deflate64 is read here,
// although the manifest counts it out of scope; a name that cannot be made
// safe is refused even where the data is fine.
// With the archive's password, ZipCrypto and AES members decode.
common::Result expected_result(const CorpusMember& m, bool safe_name, bool with_password = false);

} // namespace testsup
