// File descriptors in parcels, between real processes: a client hands the
// demo host's line service a descriptor, and the line arrives there or the
// call says why not. The host keeps none of the descriptors it was handed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Clients.h"
#include "Probes.h"
#include "Sandbox.h"
#include "Socket.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

// The two ends the descriptor passed comes from, and what reads its line.
struct Ends {
  UniqueFd read;
  UniqueFd write;
};

Ends pipeEnds() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A pipe of one page, filled.
Ends fullPipe() {
  Ends ends = pipeEnds();
  EXPECT_EQ(::fcntl(ends.write.get(), F_SETPIPE_SZ, 4096), 4096);
  ::fcntl(ends.write.get(), F_SETFL, O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (::write(ends.write.get(), chunk.data(), chunk.size()) > 0) {}
  return ends;
}

Ends socketEnds() {
  Ends ends;
  EXPECT_EQ(socketPair(&ends.read, &ends.write), OK);
  return ends;
}

// What arrives at `fd` within a second, without waiting for more.
std::string arrived(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 1000) != 1) return "";
  char bytes[8192];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : "";
}

struct Case {
  const char* name;
  std::function<Ends()> ends;
  bool withDescriptor;
  std::string text;
  status_t status;
  std::string line;  // what the reading end receives
};

TEST(DescriptorPassing, TheLineServiceWritesIntoTheDescriptorItIsHanded) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({"--line", "line"}, {"line"})) << platform.error();
  const pid_t host = platform.hosts().back().pid();
  const long fdsBefore = settledFds(host);
  {
    const sp<IBinder> line =
        inProcessManager(platform.socketPath())->lookupService(String16("line"));
    ASSERT_TRUE(line);

    const Case cases[] = {
        {"a pipe", pipeEnds, true, "h\u00e9llo", OK, "h\u00e9llo\n"},
        {"a socket", socketEnds, true, "over a socket", OK, "over a socket\n"},
        {"an empty line", pipeEnds, true, "", OK, "\n"},
        {"a pipe that is full", fullPipe, true, "late", TIMED_OUT, std::string(4096, 'x')},
        {"no descriptor", pipeEnds, false, "lost", BAD_VALUE, ""},
        {"a line longer than a write takes whole", pipeEnds, true, std::string(5000, 'l'),
         BAD_VALUE, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ends ends = c.ends();
      Parcel data, reply;
      data.writeInterfaceToken(String16("vornix.demo.ILine"));
      if (c.withDescriptor) {
        ASSERT_EQ(data.writeFileDescriptor(ends.write.get()), OK);
      }
      data.writeString16(String16(c.text.c_str()));
      EXPECT_EQ(line->sendTransaction(1, data, &reply, 0), c.status);
      // Ours is the only writing end left once the host has let go of its own.
      ends.write.reset();
      EXPECT_EQ(arrived(ends.read.get()), c.line);
    }
  }  // the client's connection to the host closes with its context
  EXPECT_EQ(settledFds(host), fdsBefore) << "the host kept descriptors it was handed";
}

}  // namespace
}  // namespace vornix::test
