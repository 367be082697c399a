// What a test does when the real peer it needs (a program from a Debian or npm package) is not
// installed: on a developer's machine it skips with the reason, and under CI (CI set) it fails,
// since there a skip would let the suite pass without having tried what the peer is there for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace kivo::fakes {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace kivo::fakes

// Ends the test (or its SetUp) with a failure under CI and a skip elsewhere; `why` may be a
// chain of `<<` operands.
#define KIVO_PEER_MISSING(why)    \
  if (::kivo::fakes::UnderCi()) { \
    GTEST_FAIL() << why;          \
  } else                          \
    GTEST_SKIP() << why
