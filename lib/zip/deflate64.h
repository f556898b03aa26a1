// Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65538) and distance
// codes 30 and 31 (up to 65536). zlib does not read it, so it has its own
// decoder here.
#pragma once

#include "zip/method_decoder.h"

namespace zip {

// A MethodDecoder: one stream up to its final block.
DecodeStatus inflate64(common::ByteSource& in, common::ByteSink& out, uint64_t limit, uint64_t& produced);

} // namespace zip
