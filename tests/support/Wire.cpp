/*
 * Drives a platform endpoint frame by frame. receiveFrame reads a header, takes the payload size
 * from it and reads the rest, with each receive bounded by a socket timeout set from one deadline.
 * WireClient sends and receives whole frames on one socket and maps each outcome to an Answer, and
 * ScriptedPeer forks a child that answers requests through a script. The remaining helpers build
 * request frames, open direct or manager-brokered connections, and check or wait for the manager's
 * registrations.
 */
#include "Wire.h"

#include "Clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include "Connection.h"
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
  // The time left is computed again before each receive, so the header and payload reads share one
  // deadline instead of getting a full bound each.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  // Split into whole seconds and microseconds: 2,500,000 µs left gives {2, 500000}.
  const timeval timeout{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

Answer received(status_t status) {
  if (status == OK) return Answer::kReply;
  // TIMED_OUT is taken as the receive timeout running out; every other failure counts as a closed
  // connection.
  return status == TIMED_OUT ? Answer::kNothing : Answer::kClosed;
}

// The next whole frame on `fd` by `deadline`, of either kind; kReply for
// any frame that decodes.
Answer receiveFrame(int fd, Clock::time_point deadline, Frame* frame) {
  std::vector<uint8_t> bytes(kFrameHeaderSize);
  if (!boundReceives(fd, deadline)) return Answer::kNothing;
  if (const Answer header = received(receiveAll(fd, bytes.data(), kFrameHeaderSize));
      header != Answer::kReply) {
    return header;
  }
  size_t payload = 0;
  // A header whose payload size does not decode ends the read as kMalformed before any payload
  // byte is read.
  if (payloadSize(bytes.data(), &payload) != DecodeResult::kComplete) return Answer::kMalformed;
  bytes.resize(kFrameHeaderSize + payload);
  // Set the bound again, since the header read used up part of the time.
  if (!boundReceives(fd, deadline)) return Answer::kNothing;
  if (const Answer rest = received(receiveAll(fd, bytes.data() + kFrameHeaderSize, payload));
      rest != Answer::kReply) {
    return rest;
  }
  size_t consumed = 0;
  // The whole buffer, header included, goes through the platform decoder, which fills in the
  // frame's kind, status and parcel.
  return decodeFrame(bytes.data(), bytes.size(), frame, &consumed) == DecodeResult::kComplete
             ? Answer::kReply
             : Answer::kMalformed;
}

// The scripted peer's child: each connection in turn, each request
// answered as `script` says, until a connection ends or goes idle.
int serveScript(int listener, const ScriptedPeer::Script& script) {
  for (;;) {
    pollfd incoming{listener, POLLIN, 0};
    // No connection within kChildBound, or a poll error, ends the child with 0.
    if (::poll(&incoming, 1, static_cast<int>(kChildBound.count())) != 1) return 0;
    const UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept just waits for the next connection.
    if (!connection) continue;
    Frame request;
    // Each request gets a fresh deadline, so a connection ends only when it goes idle, closes,
    // sends a malformed frame, the script hangs up, or a send fails.
    while (receiveFrame(connection.get(), Clock::now() + kChildBound, &request) == Answer::kReply) {
      const std::optional<std::vector<uint8_t>> answer = script(request);
      if (!answer) break;
      if (sendAll(connection.get(), answer->data(), answer->size()) != OK) break;
    }
  }
}

}  // namespace

// A failed connect leaves fd_ empty; connected() reports that, send returns false and receive
// returns kClosed.
WireClient::WireClient(const std::string& endpoint) { connectEndpoint(endpoint, &fd_); }

WireClient::WireClient(UniqueFd socket) : fd_(std::move(socket)) {}

bool WireClient::send(const std::vector<uint8_t>& bytes) {
  return fd_ && sendAll(fd_.get(), bytes.data(), bytes.size()) == OK;
}

Answer WireClient::receive(milliseconds bound, Frame* frame) {
  if (!fd_) return Answer::kClosed;
  Frame decoded;
  if (const Answer answer = receiveFrame(fd_.get(), Clock::now() + bound, &decoded);
      answer != Answer::kReply) {
    return answer;
  }
  // A frame that decodes but is not a reply, such as a transaction, is no answer for this client.
  if (decoded.kind != FrameKind::kReply) return Answer::kMalformed;
  const bool refused = decoded.status == TOO_MANY_CONNECTIONS;
  // The refusal is read before decoded is moved out.
  if (frame) *frame = std::move(decoded);
  return refused ? Answer::kRefused : Answer::kReply;
}

Answer WireClient::call(const std::vector<uint8_t>& request, milliseconds bound, Frame* reply) {
  // The send result is ignored: a peer that has closed then shows up in the receive as kClosed.
  send(request);
  return receive(bound, reply);
}

ScriptedPeer::ScriptedPeer(const std::string& endpoint, Script script) {
  UniqueFd listener;
  // The listener is opened before the fork, so the endpoint takes connections once the constructor
  // returns; && skips the fork when listening fails.
  ready_ = listenEndpoint(endpoint, &listener) == OK &&
           child_.fork([&] { return serveScript(listener.get(), script); });
}

std::vector<uint8_t> replyFrame(status_t status, const Parcel& reply) {
  std::vector<uint8_t> frame;
  appendReply(status, reply, &frame);
  return frame;
}

std::vector<WireClient> connectClients(const std::string& endpoint, size_t count) {
  std::vector<WireClient> clients;
  clients.reserve(count);
  // Stops at the first client whose connect failed, which is then popped, so only connected
  // clients are returned.
  while (clients.size() < count && clients.emplace_back(endpoint).connected()) {}
  if (!clients.empty() && !clients.back().connected()) clients.pop_back();
  return clients;
}

std::vector<uint8_t> lookupFrame(const std::string& name) {
  Parcel data;
  data.writeInterfaceToken(IServiceManager::descriptor());
  data.writeString16(String16(name.data(), name.size()));
  std::vector<uint8_t> frame;
  // The same empty ObjectId that brokeredSocket uses to address the manager.
  appendTransaction({ObjectId{}, servicemanager::kLookup, 0, data}, &frame);
  return frame;
}

status_t brokeredSocket(const std::string& socketPath, const Peer& peer, UniqueFd* socket) {
  UniqueFd managerSocket;
  // One deadline covers both the connect and the transaction.
  const Deadline deadline = Deadline::after(kRunTimeout);
  if (status_t status = connectEndpoint(socketPath, &managerSocket, deadline); status != OK) {
    return status;
  }
  Connection manager(std::move(managerSocket));
  Parcel data, reply;
  servicemanager::writeConnectRequest(&data, peer);
  if (status_t status =
          manager.transact({ObjectId{}, servicemanager::kConnect, 0, data}, &reply, deadline);
      status != OK) {
    return status;
  }
  std::vector<UniqueFd> ends = ParcelObjects::releaseDescriptors(reply);
  // The reply must carry exactly one descriptor, the client end; any other count is
  // FAILED_TRANSACTION.
  if (ends.size() != 1) return FAILED_TRANSACTION;
  *socket = std::move(ends.front());
  return OK;
}

std::vector<WireClient> connectBrokered(const std::string& socketPath, const Peer& peer,
                                        size_t count) {
  std::vector<WireClient> clients;
  clients.reserve(count);
  // The manager lets only so many connections of one uid wait for the
  // peer's process to take them: a refusal is waited out a while.
  for (int refusals = 0; clients.size() < count && refusals < 100;) {
    UniqueFd socket;
    const status_t status = brokeredSocket(socketPath, peer, &socket);
    if (status == OK) {
      clients.emplace_back(std::move(socket));
      // Success resets the count, so the cap is 100 refusals in a row: about a second of 10 ms
      // sleeps.
      refusals = 0;
    } else if (status == TOO_MANY_CONNECTIONS) {
      ++refusals;
      std::this_thread::sleep_for(milliseconds{10});
    } else {
      // Any other failure, such as DEAD_OBJECT, ends the loop with the clients made so far.
      break;
    }
  }
  return clients;
}

pid_t listenerPid(const std::string& endpoint) {
  UniqueFd fd;
  uid_t uid = 0;
  pid_t pid = -1;
  // peerCredentials reads the listener's pid from a connected socket, so a connection is needed
  // even though nothing is sent on it.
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
  // A binder reference in the reply means the name is registered; any other binder kind means it
  // is not.
  return binder.kind == FlatBinder::Kind::kReference;
}

bool waitForName(const std::string& socketPath, const std::string& name, bool wanted,
                 milliseconds bound) {
  // For removal, plain lookups are repeated until one answers false; nullopt (no answer) keeps the
  // wait going.
  if (!wanted) return eventually([&] { return isRegistered(socketPath, name) == false; }, bound);
  // The manager tells when the name arrives; only a manager that is not
  // there yet makes this look again.
  const Deadline deadline = Deadline::after(bound);
  sp<IBinder> service;
  eventually(
      [&] {
        // A manager that cannot be reached yet returns false so eventually tries again; once it is
        // reached, one waitForService with what is left of the deadline decides.
        sp<IServiceManager> manager = inProcessManager(socketPath);
        if (!manager) return false;
        manager->waitForService(String16(name.c_str()), deadline.remaining(), &service);
        return true;
      },
      bound);
  // The result is whether waitForService filled in service.
  return static_cast<bool>(service);
}

}  // namespace vornix::test
