#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "UniqueFd.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// The client end of one connection to a process's endpoint. Carries one
// transaction at a time: the request frame goes out, then the call blocks
// until the reply frame is in. Once the peer has gone, or has broken the
// protocol, the connection is dead and every later transaction fails with
// DEAD_OBJECT at once.
//
// Thread-safe: concurrent transactions are serialised.
class Connection {
 public:
  explicit Connection(UniqueFd socket) : socket_(std::move(socket)) {}

  // Returns the object's status from the reply, or DEAD_OBJECT when the
  // peer has gone, FAILED_TRANSACTION when it answered something that is not
  // a well-formed reply, TOO_LARGE when the request cannot be framed.
  // `unsent`, when given, tells on DEAD_OBJECT whether not one byte of the
  // request reached the peer (it had gone before the call), so that the call
  // may safely be made again elsewhere.
  status_t transact(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                    Parcel* reply, bool* unsent = nullptr);

  // False once a transaction found the peer gone, or an idle check found the
  // connection closed. The check costs a system call.
  bool usable();
  // False once a transaction found the peer gone; no system call.
  bool alive();
  int fd() const { return socket_.get(); }

 private:
  status_t exchange(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                    Parcel* reply, bool* unsent);

  std::mutex mutex_;
  UniqueFd socket_;
  bool dead_ = false;
  // Reused across calls so that a call does not allocate for its frames.
  std::vector<uint8_t> request_;
  // Reused across calls, its bytes overwritten rather than cleared; a buffer
  // that grew for one unusually large reply is released after it.
  std::vector<uint8_t> reply_;
};

}  // namespace vornix
