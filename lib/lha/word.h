// The codec's word is the one of common/word.h, which the bzip2 decoder's
// bit reader works in too; here it takes the codec's names.
#pragma once

#include "common/word.h"

namespace lha {

using common::kNarrowWords;
using common::kWordBits;
using common::load_big_endian;
using common::Word;

} // namespace lha
