// Lookups sent at once on one connection to the service manager, their
// answers read as they come: what answering many pipelined calls costs the
// manager, and what connections doing it over and over cost everyone else.
// Reading the answers costs this program little beside the manager's work,
// so that what it measures is the manager's.
//
//   vornix-bench-pipelining once SOCKET COUNT
//     Sends COUNT lookups at once, reads every answer; prints the seconds.
//   vornix-bench-pipelining repeat SOCKET COUNT SECONDS
//     Does that over and over for SECONDS; prints how many rounds it made.
//
// Exits 1, saying why, when the manager cannot be reached, closes the
// connection, answers with something that is not a reply, or is silent for
// 10 s; 2 on a bad command line.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Frame.h"
#include "ObjectId.h"
#include "ServiceManager.h"
#include "Socket.h"
#include "UniqueFd.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace {

using Clock = std::chrono::steady_clock;
using vornix::status_t;

constexpr char kName[] = "vornix-bench-pipelining";
// No round waits longer than this for the manager's next bytes.
constexpr std::chrono::milliseconds kSilence{10000};
// The names looked up, in turn: as many as the listing's first services.
constexpr size_t kNames = 100;

// COUNT lookup frames of svc0 to svc99 in turn, encoded once.
bool encodeLookups(size_t count, std::vector<uint8_t>* frames) {
  std::vector<std::vector<uint8_t>> each(kNames);
  for (size_t i = 0; i < kNames; ++i) {
    vornix::Parcel request;
    const std::string name = "svc" + std::to_string(i);
    if (vornix::servicemanager::IServiceManager::writeLookupRequest(&request, name) != vornix::OK ||
        vornix::appendTransaction(
            vornix::Transaction{vornix::ObjectId{},
                                vornix::servicemanager::IServiceManager::kLookup, 0, request},
            &each[i]) != vornix::OK) {
      return false;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    frames->insert(frames->end(), each[i % kNames].begin(), each[i % kNames].end());
  }
  return true;
}

// One round on a connection of its own: sends `frames` (COUNT lookups) from
// a thread while this one counts the replies a header at a time.
bool round(const std::string& socket, const std::vector<uint8_t>& frames, size_t count) {
  vornix::UniqueFd connection;
  if (status_t status = vornix::connectEndpoint(socket, &connection); status != vornix::OK) {
    std::fprintf(stderr, "%s: cannot connect to %s: %s\n", kName, socket.c_str(),
                 vornix::statusToString(status));
    return false;
  }
  if (vornix::setSocketTimeout(connection.get(), kSilence) != vornix::OK) return false;
  status_t sent = vornix::OK;
  std::thread sender(
      [&] { sent = vornix::sendAll(connection.get(), frames.data(), frames.size()); });
  std::vector<uint8_t> buffer(1 << 20);
  size_t held = 0;
  size_t answered = 0;
  const char* failure = nullptr;
  while (answered < count && failure == nullptr) {
    size_t got = 0;
    if (vornix::receiveSome(connection.get(), buffer.data() + held, buffer.size() - held, &got,
                            nullptr) != vornix::OK) {
      failure = "the manager closed the connection or fell silent";
      break;
    }
    held += got;
    size_t at = 0;
    while (held - at >= vornix::kFrameHeaderSize) {
      size_t payload = 0;
      if (vornix::payloadSize(buffer.data() + at, &payload) != vornix::DecodeResult::kComplete ||
          buffer[at + 4] != static_cast<uint8_t>(vornix::FrameKind::kReply)) {
        failure = "the manager sent something that is not a reply";
        break;
      }
      if (held - at < vornix::kFrameHeaderSize + payload) break;
      at += vornix::kFrameHeaderSize + payload;
      ++answered;
    }
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at),
              buffer.begin() + static_cast<std::ptrdiff_t>(held), buffer.begin());
    held -= at;
  }
  // Unblocks a sender the manager stopped reading.
  ::shutdown(connection.get(), SHUT_RDWR);
  sender.join();
  if (failure == nullptr && sent != vornix::OK) failure = "the lookups could not all be sent";
  if (failure != nullptr) {
    std::fprintf(stderr, "%s: %s after %zu of %zu answers\n", kName, failure, answered, count);
    return false;
  }
  return true;
}

bool number(const char* text, size_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || parsed == 0 || parsed > 10'000'000) return false;
  *value = static_cast<size_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  size_t count = 0;
  size_t seconds = 0;
  const bool once = mode == "once" && argc == 4 && number(argv[3], &count);
  const bool repeat =
      mode == "repeat" && argc == 5 && number(argv[3], &count) && number(argv[4], &seconds);
  if (!once && !repeat) {
    std::fprintf(stderr,
                 "Usage: %s once SOCKET COUNT\n"
                 "       %s repeat SOCKET COUNT SECONDS\n",
                 kName, kName);
    return 2;
  }
  std::vector<uint8_t> frames;
  if (!encodeLookups(count, &frames)) {
    std::fprintf(stderr, "%s: cannot encode %zu lookups\n", kName, count);
    return 1;
  }
  const Clock::time_point start = Clock::now();
  if (once) {
    if (!round(argv[2], frames, count)) return 1;
    std::printf("%.4f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
  }
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  unsigned long rounds = 0;
  while (Clock::now() < end) {
    if (!round(argv[2], frames, count)) return 1;
    ++rounds;
  }
  std::printf("%lu\n", rounds);
  return 0;
}
