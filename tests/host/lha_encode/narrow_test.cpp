// The encoder with the 32-bit words against the host's own build: the same
// bytes for every input of the digest list.
#include <gtest/gtest.h>

#include "digests.h"
#include "lha/word.h"
#include "support.h"

namespace {

TEST(NarrowWords, SameStreamsAsTheWideBuild)
{
    static_assert(lha::kWordBits == 32, "built without HIMO_NARROW_WORDS");
    std::string wide;
    ASSERT_EQ(lha_test::run(lha_test::quote(HIMO_WIDE_DIGESTS), &wide), 0) << wide;
    const std::string narrow = lha_test::pack_digests();
    EXPECT_EQ(narrow.find("FAILED"), std::string::npos) << narrow;
    EXPECT_EQ(narrow, wide);
}

} // namespace
