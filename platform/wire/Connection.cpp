#include "Connection.h"

#include <sys/socket.h>

#include <cstring>

#include "Frame.h"
#include "ParcelObjects.h"
#include "Socket.h"
#include "vornix/IBinder.h"

namespace vornix {

namespace {

// How far a call may overrun its deadline because the socket timeout was
// left as it was.
constexpr std::chrono::milliseconds kTimeoutSlack{20};

}  // namespace

status_t Connection::transact(const Transaction& call, Parcel* reply, Deadline deadline,
                              bool* unsent) {
  if (unsent) *unsent = false;
  {
    // A plain lock and a flag rather than a timed mutex: the uncontended
    // call, nearly every one, then reads no clock and runs none of the
    // C library's timed-lock code, which a short-lived client would
    // otherwise map for nothing.
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_) {
      ++waiting_;
      const bool turn = turn_.wait_until(lock, deadline.at(), [this] { return !busy_; });
      --waiting_;
      if (!turn) return TIMED_OUT;
    }
    if (dead_) {
      if (unsent) *unsent = true;
      return DEAD_OBJECT;
    }
    busy_ = true;
  }
  // The object's own status is only an answer: whatever it says, the
  // connection carried it and stays.
  status_t answered = OK;
  const status_t status = exchange(call, reply, deadline, unsent, &answered);
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = false;
  const bool died = status == DEAD_OBJECT || status == FAILED_TRANSACTION || status == TIMED_OUT ||
                    status == TOO_MANY_CONNECTIONS;
  if (died) dead_ = true;
  const bool wake = waiting_ != 0;
  lock.unlock();
  // Every waiter of a dead connection fails at once; otherwise one goes on.
  if (wake && died) {
    turn_.notify_all();
  } else if (wake) {
    turn_.notify_one();
  }
  return status == OK ? answered : status;
}

bool Connection::usable() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection in use is not idle: its transaction finds out for itself.
  if (!dead_ && !busy_ && idleConnectionBroken(socket_.get())) dead_ = true;
  return !dead_;
}

UniqueFd Connection::takeSocket() {
  std::lock_guard<std::mutex> lock(mutex_);
  dead_ = true;
  return std::move(socket_);
}

bool Connection::alive() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !dead_;
}

status_t Connection::armTimeout(Deadline deadline) {
  const std::chrono::milliseconds left = deadline.remaining();
  if (left.count() == 0) return TIMED_OUT;
  if (timeout_.count() != 0 && left <= timeout_ + kTimeoutSlack &&
      left + kTimeoutSlack >= timeout_) {
    return OK;
  }
  if (status_t status = setSocketTimeout(socket_.get(), left); status != OK) return status;
  timeout_ = left;
  return OK;
}

uint8_t* Connection::replyRoom(size_t size, size_t kept) {
  if (replyCapacity_ < size) {
    std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (kept != 0) std::memcpy(bigger.get(), reply_.get(), kept);
    reply_ = std::move(bigger);
    replyCapacity_ = size;
  }
  return reply_.get();
}

bool Connection::refused() {
  uint8_t bytes[kFrameHeaderSize + 16];
  const ssize_t got = ::recv(socket_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
  if (got <= 0) return false;
  Frame frame;
  size_t consumed = 0;
  return decodeFrame(bytes, static_cast<size_t>(got), &frame, &consumed) ==
             DecodeResult::kComplete &&
         frame.kind == FrameKind::kReply && frame.status == TOO_MANY_CONNECTIONS;
}

status_t Connection::receiveAtLeast(uint8_t* buffer, size_t* have, size_t need, size_t room,
                                    Deadline deadline) {
  while (*have < need) {
    // The reply's first read may ask early, and takes whatever has come, up
    // to `room`: most replies come whole in it. What is missing after that
    // is waited for whole, so that a peer trickling its bytes wakes us for
    // none of them; each wait is bounded by what is left of the deadline.
    const bool first = *have == 0;
    size_t got = 0;
    if (status_t armed = armTimeout(deadline); armed != OK) return armed;
    if (status_t status =
            receiveSome(socket_.get(), buffer + *have, first ? room - *have : need - *have, &got,
                        &received_, first ? &asking_ : nullptr, !first);
        status != OK) {
      return status == TIMED_OUT ? TIMED_OUT : DEAD_OBJECT;
    }
    *have += got;
  }
  return OK;
}

status_t Connection::exchange(const Transaction& call, Parcel* reply, Deadline deadline,
                              bool* unsent, status_t* answered) {
  request_.clear();
  received_.clear();
  if (status_t framed = appendTransaction(call, &request_); framed != OK) return framed;
  if (status_t armed = armTimeout(deadline); armed != OK) return armed;
  size_t sent = 0;
  if (status_t status = sendAll(socket_.get(), request_.data(), request_.size(), &sent,
                                call.data.fileDescriptors());
      status != OK) {
    if (status == TIMED_OUT) return TIMED_OUT;
    // A peer that refused the connection said why before it closed it.
    if (refused()) return TOO_MANY_CONNECTIONS;
    if (unsent) *unsent = sent == 0;
    return DEAD_OBJECT;
  }
  // A one-way call has no reply to wait for.
  if (call.oneway()) return OK;

  // Take whatever has arrived, then only what the header says is missing:
  // one read for a reply that fits in the buffer.
  uint8_t* buffer = replyRoom(kReplyBufferSize, 0);
  size_t have = 0;
  if (status_t status = receiveAtLeast(buffer, &have, kFrameHeaderSize, replyCapacity_, deadline);
      status != OK) {
    return status;
  }
  size_t payload = 0;
  if (payloadSize(buffer, &payload) != DecodeResult::kComplete) return FAILED_TRANSACTION;
  const size_t total = kFrameHeaderSize + payload;
  // One request, one reply: bytes beyond it were never asked for.
  if (have > total) return FAILED_TRANSACTION;
  buffer = replyRoom(total, have);
  if (status_t status = receiveAtLeast(buffer, &have, total, total, deadline); status != OK) {
    return status;
  }
  Frame frame;
  size_t consumed = 0;
  const DecodeResult decoded = decodeFrame(buffer, total, &frame, &consumed);
  // An unusually large reply's buffer is not kept for the life of the
  // connection: the parcel now holds its own copy.
  if (replyCapacity_ > kReplyBufferSize) {
    reply_.reset();
    replyCapacity_ = 0;
  }
  // Every descriptor that came belongs to this reply, and the reply names
  // each one.
  if (decoded != DecodeResult::kComplete || frame.kind != FrameKind::kReply ||
      ParcelObjects::adoptDescriptors(frame.parcel, std::move(received_)) != OK) {
    received_.clear();
    return FAILED_TRANSACTION;
  }
  received_.clear();
  if (reply) *reply = std::move(frame.parcel);
  *answered = frame.status;
  return OK;
}

}  // namespace vornix
