// The main of every end-to-end test program: gtest's, except that a run
// asked for under memcheck ends at once with ctest's skip status, saying
// why, when memcheck cannot run here.
#include <gtest/gtest.h>

#include <cstdio>

#include "Memcheck.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  namespace memcheck = vornix::test::memcheck;
  if (memcheck::requested()) {
    if (const std::string why = memcheck::unavailable(); !why.empty()) {
      std::printf("memcheck: skipped: %s\n", why.c_str());
      return memcheck::kSkipped;
    }
  }
  return RUN_ALL_TESTS();
}
