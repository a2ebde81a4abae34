// A raw client of a platform endpoint, for the tests that send what a
// library client never would: hostile bytes, half frames, floods of calls
// whose replies are never read. It is built on the platform's own socket
// and frame code, so that only the bytes a test chooses are unusual. Every
// receive has a deadline. One owner per client; not thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"
#include "Peer.h"
#include "Processes.h"
#include "UniqueFd.h"

namespace vornix::test {

// What came back on a raw connection within a bound.
enum class Answer {
  kReply,      // one whole reply frame
  kRefused,    // a reply of TOO_MANY_CONNECTIONS: the peer turns the connection away
  kClosed,     // the stream ended, or was reset
  kNothing,    // time ran out first
  kMalformed,  // bytes that are no reply frame
};

class WireClient {
 public:
  // Connects at once; connected() tells whether that worked.
  explicit WireClient(const std::string& endpoint);
  // A client of a socket already connected, as the manager brokers them.
  explicit WireClient(UniqueFd socket);
  bool connected() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // Sends every byte; false when the peer has gone or shut the connection.
  bool send(const std::vector<uint8_t>& bytes);
  // The next frame within `bound`, decoded into `frame` when given.
  Answer receive(milliseconds bound, Frame* frame = nullptr);
  // Sends `request`, then receives. A connection the peer has closed shows
  // as kClosed, even when the request could not be sent.
  Answer call(const std::vector<uint8_t>& request, milliseconds bound, Frame* reply = nullptr);

 private:
  UniqueFd fd_;
};

// A stand-in for the service manager (or any peer) at `endpoint` that
// answers each request with the bytes its script gives, so that a test can
// make a peer fail as a real one does not: error statuses, listings without
// end, a reply cut short. It serves one connection at a time in a forked
// child that ends with its owner; requests are read with a bound, and a
// peer idle for kChildBound exits. One owner; not thread-safe.
class ScriptedPeer {
 public:
  // The bytes to send for `request` (a part of a frame, or none, leaves the
  // client waiting); nullopt hangs up.
  using Script = std::function<std::optional<std::vector<uint8_t>>(const Frame& request)>;

  // Listens at `endpoint` before it returns; ready() tells whether it does.
  ScriptedPeer(const std::string& endpoint, Script script);
  bool ready() const { return ready_; }

 private:
  Child child_;
  bool ready_ = false;
};

// One reply frame, as a script answers.
std::vector<uint8_t> replyFrame(status_t status, const Parcel& reply = Parcel());

// Up to `count` raw clients of `endpoint`, connected one after the other;
// fewer when a connection failed (errno tells why).
std::vector<WireClient> connectClients(const std::string& endpoint, size_t count);

// The end of a connection to `peer`'s process that the manager at
// `socketPath` makes on request, as a library client asks for it; the
// manager's refusal otherwise (DEAD_OBJECT for a peer nobody speaks for).
status_t brokeredSocket(const std::string& socketPath, const Peer& peer, UniqueFd* socket);
// Up to `count` raw clients of `peer`; fewer once the manager refused one
// for a reason other than holding too many waiting already, or kept
// refusing for a second.
std::vector<WireClient> connectBrokered(const std::string& socketPath, const Peer& peer,
                                        size_t count);

// A lookup request for the service manager, as a raw client sends it.
std::vector<uint8_t> lookupFrame(const std::string& name);

// The pid of the process listening at `endpoint`, from the kernel; -1 when
// none is.
pid_t listenerPid(const std::string& endpoint);

// Whether the manager at `socketPath` has `name` registered, by one raw
// lookup; nullopt when no answer came within `bound`.
std::optional<bool> isRegistered(const std::string& socketPath, const std::string& name,
                                 milliseconds bound = kRunTimeout);
// Waits until `name` is registered (wanted) or gone (not wanted), true then,
// false once `bound` passes. A registration is waited for with the manager's
// wait-for call; a name going, by looking again.
bool waitForName(const std::string& socketPath, const std::string& name, bool wanted,
                 milliseconds bound = kStartTimeout);

}  // namespace vornix::test
