// bzip2 (ZIP method 12): one or more concatenated bzip2 streams, each a
// "BZh1".."BZh9" header, Burrows-Wheeler blocks with their CRCs and an end
// marker with the combined CRC. Our own decoder, so the library needs no
// libbz2.
#pragma once

#include "zip/method_decoder.h"

namespace zip {

// A MethodDecoder: the streams until the input ends. Randomised blocks
// (written only by very old encoders) are refused as unsupported.
DecodeStatus bunzip2(common::ByteSource& in, common::ByteSink& out, uint64_t limit, uint64_t& produced);

} // namespace zip
