#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Deadline.h"
#include "EarlyAsking.h"
#include "Socket.h"
#include "Transaction.h"
#include "UniqueFd.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// The client end of one connection to another process: the service
// manager's socket, or one end of a pair the manager made to a peer. Carries
// one transaction at a time: the request frame goes out with the request's
// file descriptors, then the call blocks until the reply frame and its
// descriptors are in, or its deadline passes. Once the peer has
// gone, has broken the protocol or has kept a call past its deadline, the
// connection is dead and every later transaction fails with DEAD_OBJECT at
// once.
//
// Thread-safe: concurrent transactions are serialised, and a call that
// waits for its turn gives up at its deadline too.
class Connection {
 public:
  // The buffer a connection keeps for replies: a reply that fits is read
  // with one read and needs no other buffer; most do.
  static constexpr size_t kReplyBufferSize = 16 * 1024;

  explicit Connection(UniqueFd socket) : socket_(std::move(socket)) {}

  // Returns the object's status from the reply, or DEAD_OBJECT when the
  // peer has gone, TOO_MANY_CONNECTIONS when it refused the connection, FAILED_TRANSACTION when it
  // answered something that is not a well-formed reply, TIMED_OUT when no reply had come by
  // `deadline`, TOO_LARGE when the request cannot be framed, or the error a failed write left in
  // `data` (nothing is sent then, and the connection stays). `unsent`, when given, tells on
  // DEAD_OBJECT whether not one byte of the request reached the peer (it had gone before the call),
  // so that the call may safely be made again elsewhere. An object may answer
  // any status, TIMED_OUT and DEAD_OBJECT too: that leaves the connection
  // alive, which tells the two apart.
  status_t transact(const Transaction& call, Parcel* reply, Deadline deadline,
                    bool* unsent = nullptr);

  // False once a transaction found the peer gone, or an idle check found the
  // connection closed. The check costs a system call.
  bool usable();
  // False once a transaction found the peer gone; no system call.
  bool alive();
  int fd() const { return socket_.get(); }
  // Gives the socket up, for an owner that goes on with it by other means
  // once a first exchange is done; the connection is dead from then on.
  UniqueFd takeSocket();

 private:
  // The connection's own failure, or OK with the object's status in
  // `answered` (OK for a one-way call).
  status_t exchange(const Transaction& call, Parcel* reply, Deadline deadline, bool* unsent,
                    status_t* answered);
  // Receives into `buffer`, which holds `*have` bytes and has `room`, until
  // it holds at least `need`: TIMED_OUT at `deadline`, DEAD_OBJECT when the
  // peer has gone.
  status_t receiveAtLeast(uint8_t* buffer, size_t* have, size_t need, size_t room,
                          Deadline deadline);
  // Bounds the socket's next waits by what is left of `deadline`.
  status_t armTimeout(Deadline deadline);
  // True when the peer, closing, left the refusal of a connection at its
  // limit to be read.
  bool refused();

  // Guards the state below; never held while the socket is used, so that a
  // call waiting for its turn can give up at its deadline.
  std::mutex mutex_;
  // Signalled when a transaction gives the socket up, if anyone waits.
  std::condition_variable turn_;
  size_t waiting_ = 0;
  // A transaction owns the socket and the buffers below.
  bool busy_ = false;
  UniqueFd socket_;
  bool dead_ = false;
  // The socket timeout now set, 0 for none: set again only when the deadline
  // left differs from it by more than a little, so that a call costs no
  // system call for it.
  std::chrono::milliseconds timeout_{0};
  // Reused across calls so that a call does not allocate for its frames.
  std::vector<uint8_t> request_;
  // Room for `size` bytes of reply, keeping the first `kept`.
  uint8_t* replyRoom(size_t size, size_t kept);

  // Reused across calls and never zeroed, since every byte read from it was
  // received into it first; a buffer that grew for one unusually large
  // reply is released after it.
  std::unique_ptr<uint8_t[]> reply_;
  size_t replyCapacity_ = 0;
  // The descriptors that came with the reply being received.
  std::vector<UniqueFd> received_;
  // Whether waiting for a reply starts by asking for it without sleeping,
  // as this connection's peer has answered so far.
  EarlyAsking asking_ = EarlyAsking::forClient();
};

}  // namespace vornix
