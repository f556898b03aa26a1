// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65538) and distance
// codes 30 and 31 (up to 65536). zlib does not read it, so it has its own
// decoder here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zip {

enum class Inflate64Status { ok, corrupt, truncated, too_long, read_error, write_error };

// Pulls compressed bytes: up to n into buffer; 0 at the end, -1 on error.
using PullBytes = std::function<int64_t(uint8_t* buffer, size_t n)>;
// Takes decoded bytes; false stops decoding with write_error.
using PushBytes = std::function<bool(const uint8_t* data, size_t n)>;

// Decodes one stream up to its final block. Stops with too_long as soon as
// the output would pass limit bytes. produced receives the output count.
Inflate64Status inflate64(const PullBytes& pull, const PushBytes& push, uint64_t limit,
                          uint64_t& produced);

} // namespace zip
