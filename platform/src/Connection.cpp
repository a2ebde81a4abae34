/*
 * Sends one transaction frame over the socket and reads back exactly one reply frame, under a
 * mutex so calls on one connection never interleave. Once sending or receiving fails or a reply is
 * malformed, the connection is marked dead, and later calls return DEAD_OBJECT without touching
 * the socket.
 */
#include "Connection.h"

#include "Frame.h"
#include "Socket.h"

namespace vornix {

status_t Connection::transact(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                              Parcel* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dead_) return DEAD_OBJECT;
  status_t status = exchange(object, code, flags, data, reply);
  // After such a failure the stream's position is unknown. A DEAD_OBJECT or FAILED_TRANSACTION
  // status carried in a well-formed reply marks it dead as well.
  if (status == DEAD_OBJECT || status == FAILED_TRANSACTION) dead_ = true;
  return status;
}

bool Connection::usable() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An idle connection is probed for a broken socket before it is reported usable.
  if (!dead_ && idleConnectionBroken(socket_.get())) dead_ = true;
  return !dead_;
}

status_t Connection::exchange(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                              Parcel* reply) {
  buffer_.clear();
  if (status_t framed = appendTransaction(object, code, flags, data, &buffer_); framed != OK) {
    return framed;
  }
  if (sendAll(socket_.get(), buffer_.data(), buffer_.size()) != OK) return DEAD_OBJECT;

  // The header is read first to learn the payload size, then exactly that much, so only one frame
  // is consumed.
  buffer_.resize(kFrameHeaderSize);
  if (receiveAll(socket_.get(), buffer_.data(), kFrameHeaderSize) != OK) return DEAD_OBJECT;
  size_t payload = 0;
  // A header that does not decode is FAILED_TRANSACTION rather than DEAD_OBJECT.
  if (payloadSize(buffer_.data(), &payload) != DecodeResult::kComplete) return FAILED_TRANSACTION;
  buffer_.resize(kFrameHeaderSize + payload);
  if (receiveAll(socket_.get(), buffer_.data() + kFrameHeaderSize, payload) != OK) {
    return DEAD_OBJECT;
  }
  Frame frame;
  size_t consumed = 0;
  if (decodeFrame(buffer_.data(), buffer_.size(), &frame, &consumed) != DecodeResult::kComplete ||
      frame.kind != FrameKind::kReply) {
    return FAILED_TRANSACTION;
  }
  // The reply is filled even when the remote status is not OK.
  if (reply) *reply = std::move(frame.parcel);
  return frame.status;
}

}  // namespace vornix
