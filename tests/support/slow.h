// Tests that take minutes (members over 4 GiB) run only when HIMO_SLOW_TESTS
// is set. Their targets carry the ctest label `slow`; without the switch they
// show as skipped, never as passed:
//
//     HIMO_SLOW_TESTS=1 ctest --preset host -L slow
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define HIMO_SLOW_TEST()                                                                 \
    if (!std::getenv("HIMO_SLOW_TESTS"))                                                 \
    GTEST_SKIP() << "slow: run with HIMO_SLOW_TESTS=1 ctest --preset host -L slow"
