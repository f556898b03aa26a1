// Decoding one member's data: local header check, stored, deflate,
// deflate64 and bzip2 methods, the declared size as a hard limit, and the CRC-32.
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

// A member larger than this that declares more than its method can ever
// expand to (max_ratio) is refused as a bomb (Result::limit_exceeded). Real
// data, however repetitive, never passes that bound, so a genuine archive of
// zeros still extracts; the declared size also caps what is written.
constexpr uint64_t kRatioCheckedSize = 64ull << 20;

// The largest size / compressed-size ratio a valid stream of the method can
// reach: deflate spends at least 2 bits (length code 285 and a distance code,
// each 1 bit long) on 258 bytes; deflate64 at least 18 bits (16 extra length
// bits) on 65538 bytes; bzip2 at least 173 bits on a block of 46,620,004
// bytes (see member.cpp); stored data never grows.
uint64_t max_ratio(uint16_t method);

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
