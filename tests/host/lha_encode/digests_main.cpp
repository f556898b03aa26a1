// Prints the digest list of this build (see digests.h).
#include <cstdio>

#include "digests.h"

int main()
{
    std::fputs(lha_test::pack_digests().c_str(), stdout);
    return 0;
}
