/*
 * Implements the shared expectations: expectOutcome checks each field separately so one report
 * shows all that differs, and printed renders a parcel through TextOutput into an anonymous memory
 * file, then reads it back.
 */
#include "Expect.h"

#include <sys/mman.h>
#include <unistd.h>

#include "UniqueFd.h"
#include "vornix/TextOutput.h"

namespace vornix::test {

void expectOutcome(const Outcome& actual, const Expected& expected) {
  EXPECT_FALSE(actual.timedOut) << "the run did not end in time";
  EXPECT_EQ(actual.signal, 0);
  EXPECT_EQ(actual.out, expected.out) << "standard output";
  EXPECT_EQ(actual.err, expected.err) << "standard error";
  EXPECT_EQ(actual.exitStatus, expected.exitStatus) << "exit status";
}

std::string printed(const Parcel& parcel) {
  const UniqueFd fd(::memfd_create("parcel-print", 0));
  if (!fd) return "test kit: memfd_create failed";
  {
    TextOutput out(fd.get(), 4096, nullptr);
    parcel.print(out, 0);
    out.flush();
  }
  std::string text;
  char block[4096];
  ssize_t got = 0;
  off_t at = 0;
  // pread at an advancing offset reads from the start whatever the write position is; the loop
  // stops at end of file (0) or an error (-1), keeping what it read.
  while ((got = ::pread(fd.get(), block, sizeof block, at)) > 0) {
    text.append(block, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

std::string resultLine(const Parcel& reply) { return "Result: " + printed(reply) + "\n"; }

std::unique_ptr<Platform> demoPlatform() {
  auto platform = std::make_unique<Platform>();
  platform->startServices({}, {"echo", "math", "blank"});
  return platform;
}

const char* const kUsage = "Usage: vornix [-h|-?]\n"
                           "       vornix list\n"
                           "       vornix check SERVICE\n"
                           "       vornix call SERVICE CODE [i32 INT | s16 STR] ...\n"
                           "Options:\n"
                           "   i32: Write the integer INT into the send parcel.\n"
                           "   s16: Write the UTF-16 string STR into the send parcel.\n";

}  // namespace vornix::test
