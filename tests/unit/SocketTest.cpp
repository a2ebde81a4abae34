#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Socket.h"
#include "UniqueFd.h"

namespace vornix {
namespace {

// Listening at a path: the socket file is 0666 whatever the umask, which
// the process keeps as it was; a live socket there is never replaced; the
// folder holds the socket and nothing else afterwards.
TEST(SocketTest, ListeningAtAPathLeavesTheUmaskAndOthersSocketsAlone) {
  char folder[] = "/tmp/vornix-socket-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/sm.sock";
  const mode_t before = ::umask(077);
  UniqueFd first;
  ASSERT_EQ(listenEndpoint(path, &first), OK);
  EXPECT_EQ(::umask(before), 077u) << "the umask changed";
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  UniqueFd client;
  EXPECT_EQ(connectEndpoint(path, &client), OK);

  UniqueFd second;
  EXPECT_EQ(listenEndpoint(path, &second), ALREADY_EXISTS) << "a live socket was replaced";
  first.reset();
  client.reset();
  EXPECT_EQ(listenEndpoint(path, &second), OK) << "a stale socket is taken over";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "something was left beside the socket";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vornix
