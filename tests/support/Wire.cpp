#include "Wire.h"

#include "Clients.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "vornix/IServiceManager.h"
#include "vornix/String16.h"

namespace vornix::test {
namespace {

// Bounds every blocking receive on `fd` to what is left until `deadline`;
// false when nothing is left.
bool boundReceives(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

Answer received(status_t status) {
  if (status == OK) return Answer::kReply;
  return status == TIMED_OUT ? Answer::kNothing : Answer::kClosed;
}

}  // namespace

WireClient::WireClient(const std::string& endpoint) { connectEndpoint(endpoint, &fd_); }

bool WireClient::send(const std::vector<uint8_t>& bytes) {
  return fd_ && sendAll(fd_.get(), bytes.data(), bytes.size()) == OK;
}

Answer WireClient::receive(milliseconds bound, Frame* frame) {
  if (!fd_) return Answer::kClosed;
  const Clock::time_point deadline = Clock::now() + bound;
  std::vector<uint8_t> bytes(kFrameHeaderSize);
  if (!boundReceives(fd_.get(), deadline)) return Answer::kNothing;
  if (const Answer header = received(receiveAll(fd_.get(), bytes.data(), kFrameHeaderSize));
      header != Answer::kReply) {
    return header;
  }
  size_t payload = 0;
  if (payloadSize(bytes.data(), &payload) != DecodeResult::kComplete) return Answer::kMalformed;
  bytes.resize(kFrameHeaderSize + payload);
  if (!boundReceives(fd_.get(), deadline)) return Answer::kNothing;
  if (const Answer rest = received(receiveAll(fd_.get(), bytes.data() + kFrameHeaderSize, payload));
      rest != Answer::kReply) {
    return rest;
  }
  Frame decoded;
  size_t consumed = 0;
  if (decodeFrame(bytes.data(), bytes.size(), &decoded, &consumed) != DecodeResult::kComplete ||
      decoded.kind != FrameKind::kReply) {
    return Answer::kMalformed;
  }
  const bool refused = decoded.status == TOO_MANY_CONNECTIONS;
  if (frame) *frame = std::move(decoded);
  return refused ? Answer::kRefused : Answer::kReply;
}

Answer WireClient::call(const std::vector<uint8_t>& request, milliseconds bound, Frame* reply) {
  send(request);
  return receive(bound, reply);
}

std::vector<WireClient> connectClients(const std::string& endpoint, size_t count) {
  std::vector<WireClient> clients;
  clients.reserve(count);
  while (clients.size() < count && clients.emplace_back(endpoint).connected()) {}
  if (!clients.empty() && !clients.back().connected()) clients.pop_back();
  return clients;
}

std::vector<uint8_t> lookupFrame(const std::string& name) {
  Parcel data;
  data.writeInterfaceToken(IServiceManager::descriptor());
  data.writeString16(String16(name.data(), name.size()));
  std::vector<uint8_t> frame;
  appendTransaction(ObjectId{}, servicemanager::kLookup, 0, data, &frame);
  return frame;
}

pid_t listenerPid(const std::string& endpoint) {
  UniqueFd fd;
  uid_t uid = 0;
  pid_t pid = -1;
  if (connectEndpoint(endpoint, &fd) != OK || peerCredentials(fd.get(), &uid, &pid) != OK) {
    return -1;
  }
  return pid;
}

std::optional<bool> isRegistered(const std::string& socketPath, const std::string& name,
                                 milliseconds bound) {
  WireClient client(socketPath);
  Frame reply;
  if (client.call(lookupFrame(name), bound, &reply) != Answer::kReply || reply.status != OK) {
    return std::nullopt;
  }
  FlatBinder binder;
  if (ParcelObjects::read(reply.parcel, &binder) != OK) return std::nullopt;
  return binder.kind == FlatBinder::Kind::kReference;
}

bool waitForName(const std::string& socketPath, const std::string& name, bool wanted,
                 milliseconds bound) {
  if (!wanted) return eventually([&] { return isRegistered(socketPath, name) == false; }, bound);
  // The manager tells when the name arrives; only a manager that is not
  // there yet makes this look again.
  const Deadline deadline = Deadline::after(bound);
  sp<IBinder> service;
  eventually(
      [&] {
        sp<IServiceManager> manager = inProcessManager(socketPath);
        if (!manager) return false;
        manager->waitForService(String16(name.c_str()), deadline.remaining(), &service);
        return true;
      },
      bound);
  return static_cast<bool>(service);
}

}  // namespace vornix::test
