#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ObjectId.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// The serving end of one client connection inside a runtime's loop. The
// socket is non-blocking: bytes are taken as they come, whole frames are
// answered in order, and replies the client is slow to take wait in an
// output buffer. A client that sends something that is not a frame, a frame
// over the size limit, or that goes away is closed; nothing it sends can
// affect another connection.
//
// Used on the loop thread only.
class HostConnection {
 public:
  // Answers one transaction: the status and the reply parcel to send back.
  using Dispatch = std::function<status_t(const ObjectId& target, uint32_t code, uint32_t flags,
                                          Parcel& data, Parcel* reply, const Caller& caller)>;

  HostConnection(UniqueFd socket, const Caller& caller);

  // Handle readiness; false when the connection must be closed.
  bool onReadable(const Dispatch& dispatch);
  bool onWritable(const Dispatch& dispatch);

  // What the loop should wait for next.
  bool wantsRead() const { return pendingOutput() < kOutputHighWater; }
  bool wantsWrite() const { return pendingOutput() > 0; }

  int fd() const { return socket_.get(); }
  const Caller& caller() const { return caller_; }

  // The readiness events the loop has asked for on this connection, so that
  // it changes them only when they differ.
  uint32_t watched = 0;

 private:
  // Above this many unsent reply bytes the connection stops reading, so a
  // client that sends without reading cannot make the host buffer without
  // bound.
  static constexpr size_t kOutputHighWater = 1024 * 1024;

  bool answerFrames(const Dispatch& dispatch);
  bool flushOutput();
  size_t pendingOutput() const { return output_.size() - outputSent_; }

  UniqueFd socket_;
  Caller caller_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  size_t outputSent_ = 0;
};

}  // namespace vornix
