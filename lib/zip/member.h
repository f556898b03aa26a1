// Decoding one member's data: local header check, stored and deflate
// methods, the declared size as a hard limit, and the CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fileio.h"
#include "common/result.h"
#include "zip/directory.h"

namespace zip {

// Where decoded bytes go.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const uint8_t* data, size_t n) = 0;
};

// A member larger than this that declares more than kMaxRatio times its
// compressed size is refused as a bomb (Result::limit_exceeded).
constexpr uint64_t kRatioCheckedSize = 64ull << 20;
constexpr uint64_t kMaxRatio = 1000;

// Why a member cannot be decoded at all (encryption, method, ratio), checked
// from the directory alone: Result::ok when it can be tried.
common::Result check_member(const Entry& entry, std::string& why);

// Decodes the member into sink. Writes at most entry.size bytes, and fails
// (data_error) when the data yields more or fewer, or the CRC-32 differs.
// Self-contained: only positioned reads of file, so members may be decoded
// in parallel from one InputFile. The Sink's write failing gives write_error.
common::Result decode_member(common::InputFile& file, const Entry& entry, Sink& sink,
                             std::string& why);

} // namespace zip
