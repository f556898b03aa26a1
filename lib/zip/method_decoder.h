// The shape every ZIP method decoder has: the member's stored bytes (after
// decryption) from a byte source, the decoded bytes into a byte sink, one
// status for how it ended. member.cpp chains them: source, decryption,
// decoder, CRC-32, sink.
#pragma once

#include <cstdint>

#include "common/bytestream.h"

namespace zip {

enum class DecodeStatus {
    ok,
    corrupt,       // the stream breaks its format
    unsupported,   // a valid variant the decoder does not read
    truncated,     // the input ended, or the source failed, before the stream did
    too_long,      // the output would pass the limit
    write_error,   // the sink refused bytes
    no_memory,
};

// Decodes one stream. Stops with too_long as soon as the output would pass
// limit bytes; produced receives the count handed to out.
using MethodDecoder = DecodeStatus (*)(common::ByteSource& in, common::ByteSink& out, uint64_t limit,
                                       uint64_t& produced);

} // namespace zip
