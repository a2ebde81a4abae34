#include "HostConnection.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "Frame.h"

namespace vornix {
namespace {

// A buffer keeps at most this much room once it is empty again: enough for
// the frames of ordinary calls, nothing a large frame left behind.
constexpr size_t kKeptCapacity = 64 * 1024;

void release(std::vector<uint8_t>& buffer) {
  if (buffer.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(buffer);
}

}  // namespace

HostConnection::HostConnection(UniqueFd socket, const Caller& caller, UidShare* share)
    : socket_(std::move(socket)), caller_(caller), share_(share) {
  ++share_->connections;
}

HostConnection::~HostConnection() {
  share_->input -= inputCounted_;
  share_->output -= outputCounted_;
  --share_->connections;
}

void HostConnection::account() {
  share_->input = share_->input - inputCounted_ + held();
  inputCounted_ = held();
  share_->output = share_->output - outputCounted_ + pendingOutput();
  outputCounted_ = pendingOutput();
}

size_t HostConnection::announced() const {
  size_t payload = 0;
  if (input_.size() < kFrameHeaderSize ||
      payloadSize(input_.data(), &payload) != DecodeResult::kComplete) {
    return 0;
  }
  return kFrameHeaderSize + payload;
}

size_t HostConnection::readBudget() const {
  if (claim_ > input_.size()) return claim_ - input_.size();
  // A frame whose size is known but not claimed waits for room in the share.
  if (announced() > input_.size()) return 0;
  return share_->input + kFirstRead <= kInputPerUid ? kFirstRead : 0;
}

void HostConnection::claim() {
  const size_t frame = announced();
  if (frame <= input_.size()) {
    claim_ = 0;
  } else if (claim_ < frame && share_->input - held() + frame <= kInputPerUid) {
    claim_ = frame;
  }
  account();
}

bool HostConnection::onReadable(const Dispatch& dispatch) {
  uint8_t chunk[64 * 1024];
  while (wantsRead()) {
    const size_t wanted = std::min(sizeof(chunk), readBudget());
    ssize_t got = ::recv(socket_.get(), chunk, wanted, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    input_.insert(input_.end(), chunk, chunk + got);
    if (!pendingSince_) pendingSince_ = Clock::now();
    claim();
    // Answer as we go, so a large burst is not buffered whole.
    if (!answerFrames(dispatch)) return false;
    // A short read emptied the socket. The loop's readiness is level-triggered
    // and reports anything that comes later, so asking again now would only
    // cost a read that finds nothing.
    if (static_cast<size_t>(got) < wanted) break;
  }
  return flushOutput();
}

bool HostConnection::onWritable(const Dispatch& dispatch) {
  if (!flushOutput()) return false;
  // Frames left waiting while output was backed up can be answered now.
  return answerFrames(dispatch) && flushOutput();
}

bool HostConnection::finish(status_t status, const Parcel& reply, const Dispatch& dispatch) {
  if (!pending_) return true;
  pending_ = false;
  if (!pendingOneWay_) {
    if (status_t failed = appendReply(status, reply, &output_); failed != OK) {
      appendReply(failed, Parcel(), &output_);
    }
  }
  account();
  return onWritable(dispatch);
}

bool HostConnection::answerFrames(const Dispatch& dispatch) {
  size_t offset = 0;
  while (canAnswer() && !pending_) {
    Frame frame;
    size_t consumed = 0;
    DecodeResult result =
        decodeFrame(input_.data() + offset, input_.size() - offset, &frame, &consumed);
    if (result == DecodeResult::kNeedMore) break;
    if (result != DecodeResult::kComplete || frame.kind != FrameKind::kTransaction) return false;
    offset += consumed;
    Parcel reply;
    const bool oneway = (frame.flags & FLAG_ONEWAY) != 0;
    status_t status =
        dispatch(frame.target, frame.code, frame.flags, frame.parcel, &reply, caller_);
    if (status == REPLY_LATER) {
      pending_ = true;
      pendingOneWay_ = oneway;
      break;
    }
    if (oneway) continue;
    // A reply that cannot be sent whole is answered by why, never in part.
    if (status_t failed = appendReply(status, reply, &output_); failed != OK) {
      appendReply(failed, Parcel(), &output_);
    }
  }
  if (offset != 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
    // What is left began arriving after the frame that was just answered.
    pendingSince_ = input_.empty() ? std::nullopt : std::optional(Clock::now());
  }
  if (input_.empty()) release(input_);
  claim();
  return true;
}

bool HostConnection::flushOutput() {
  while (pendingOutput() > 0) {
    ssize_t sent = ::send(socket_.get(), output_.data() + outputSent_, pendingOutput(),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    outputSent_ += static_cast<size_t>(sent);
  }
  if (pendingOutput() == 0) {
    output_.clear();
    outputSent_ = 0;
    release(output_);
  }
  account();
  return true;
}

}  // namespace vornix
