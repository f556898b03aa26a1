// bzip2 (ZIP method 12): one or more concatenated bzip2 streams, each a
// "BZh1".."BZh9" header, Burrows-Wheeler blocks with their CRCs and an end
// marker with the combined CRC. Our own decoder, so the library needs no
// libbz2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zip/deflate64.h"

namespace zip {

enum class Bunzip2Status { ok, corrupt, randomised, truncated, too_long, read_error, write_error, no_memory };

// Decodes the streams until the input ends. Stops with too_long as soon as
// the output would pass limit bytes. produced receives the output count.
// Randomised blocks (written only by very old encoders) are refused.
Bunzip2Status bunzip2(const PullBytes& pull, const PushBytes& push, uint64_t limit,
                      uint64_t& produced);

} // namespace zip
