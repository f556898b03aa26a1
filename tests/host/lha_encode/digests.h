// What the encoder writes for a fixed set of inputs, as text: one line per
// input, method and parsing mode with the stream's size and CRC-32. The
// host's build and the build with the 32-bit words (lib/lha/word.h) must
// write the same bytes, so the narrow tests compare their lists.
#pragma once

#include <string>

namespace lha_test {

std::string pack_digests();

} // namespace lha_test
