// Linked into every end-to-end test program, whose main is gtest's own:
// before it runs, a run asked for under memcheck ends at once with ctest's
// skip status, saying why, when memcheck cannot run here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Memcheck.h"

namespace {

[[maybe_unused]] const bool kMemcheckPossible = [] {
  namespace memcheck = vornix::test::memcheck;
  if (memcheck::requested()) {
    if (const std::string why = memcheck::unavailable(); !why.empty()) {
      std::printf("memcheck: skipped: %s\n", why.c_str());
      std::exit(memcheck::kSkipped);
    }
  }
  return true;
}();

}  // namespace
