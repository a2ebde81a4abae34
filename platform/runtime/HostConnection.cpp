#include "HostConnection.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "Frame.h"
#include "ParcelObjects.h"
#include "Socket.h"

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
  share_->descriptors -= descriptorsCounted_;
  --share_->connections;
}

void HostConnection::account() {
  share_->input = share_->input - inputCounted_ + held();
  inputCounted_ = held();
  share_->output = share_->output - outputCounted_ + pendingOutput();
  outputCounted_ = pendingOutput();
  share_->descriptors = share_->descriptors - descriptorsCounted_ + descriptorsHeld();
  descriptorsCounted_ = descriptorsHeld();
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
  // One read may bring as many descriptors as one message can pass.
  if (share_->descriptors + Parcel::kMaxFileDescriptors > kDescriptorsPerUid) return 0;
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

void HostConnection::beginTurn() {
  turnFrames_ = 0;
  turnBytes_ = 0;
  turnCut_ = false;
}

void HostConnection::timeFront() {
  if (input_.empty() || frontComplete()) {
    pendingSince_.reset();
  } else if (!pendingSince_) {
    pendingSince_ = Clock::now();
  }
}

bool HostConnection::peerGone() const {
  uint8_t byte = 0;
  const ssize_t got = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool HostConnection::onReadable(const Dispatch& dispatch) {
  // Frames left from an earlier turn came first.
  if (!answerFrames(dispatch)) return false;
  uint8_t chunk[64 * 1024];
  std::vector<UniqueFd> came;
  while (wantsRead() && !turnCut_) {
    const size_t wanted = std::min(sizeof(chunk), readBudget());
    const ssize_t got = receiveWithDescriptors(socket_.get(), chunk, wanted, 0, &came);
    for (UniqueFd& fd : came) received_.push_back(std::move(fd));
    came.clear();
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    input_.insert(input_.end(), chunk, chunk + got);
    turnBytes_ += static_cast<size_t>(got);
    if (turnBytes_ >= kBytesPerTurn) turnCut_ = true;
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

bool HostConnection::finish(status_t status, Parcel reply) {
  if (!pending_) return true;
  pending_ = false;
  if (!pendingOneWay_) answer(status, reply);
  account();
  return flushOutput();
}

void HostConnection::answer(status_t status, Parcel& reply) {
  const size_t offset = output_.size();
  // A reply that cannot be sent whole is answered by why, never in part.
  if (status_t failed = appendReply(status, reply, &output_); failed != OK) {
    appendReply(failed, Parcel(), &output_);
    return;
  }
  std::vector<UniqueFd> fds = ParcelObjects::releaseDescriptors(reply);
  if (fds.empty()) return;
  passingCount_ += fds.size();
  passing_.push_back(Passing{offset, std::move(fds)});
}

bool HostConnection::answerFrames(const Dispatch& dispatch) {
  size_t offset = 0;
  while (canAnswer() && !pending_) {
    if (turnFrames_ >= kFramesPerTurn) {
      turnCut_ = true;
      break;
    }
    Frame frame;
    size_t consumed = 0;
    DecodeResult result =
        decodeFrame(input_.data() + offset, input_.size() - offset, &frame, &consumed);
    if (result == DecodeResult::kNeedMore) break;
    if (result != DecodeResult::kComplete || frame.kind != FrameKind::kTransaction) return false;
    // A frame's descriptors came with its first byte, so they are all here.
    const size_t descriptors = ParcelObjects::descriptorObjects(frame.parcel);
    if (descriptors > received_.size()) return false;
    std::vector<UniqueFd> own;
    own.reserve(descriptors);
    for (size_t i = 0; i < descriptors; ++i) {
      own.push_back(std::move(received_.front()));
      received_.pop_front();
    }
    ParcelObjects::adoptDescriptors(frame.parcel, std::move(own));
    offset += consumed;
    ++turnFrames_;
    Parcel reply;
    const Transaction call = frame.transaction();
    status_t status = dispatch(call, &reply, caller_);
    if (status == REPLY_LATER) {
      pending_ = true;
      pendingOneWay_ = call.oneway();
      break;
    }
    if (!call.oneway()) answer(status, reply);
  }
  if (offset != 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
    // What is left began arriving after the frame just answered: timeFront
    // starts its clock now if it is incomplete.
    pendingSince_.reset();
  }
  timeFront();
  // Descriptors belong to the frame being received, which has started by
  // the time they come; at most one message's worth can be waiting.
  if ((input_.empty() && !received_.empty()) || received_.size() > Parcel::kMaxFileDescriptors) {
    return false;
  }
  if (input_.empty()) release(input_);
  claim();
  return true;
}

bool HostConnection::flushOutput() {
  while (pendingOutput() > 0) {
    // Bytes up to the next descriptors go on their own; those descriptors go
    // with the byte they belong to.
    const bool passingNow = !passing_.empty() && passing_.front().offset == outputSent_;
    size_t end = output_.size();
    const size_t nextBatch = passingNow ? 1 : 0;
    if (passing_.size() > nextBatch) end = passing_[nextBatch].offset;
    const std::vector<UniqueFd>* fds = passingNow ? &passing_.front().fds : nullptr;
    int raw[Parcel::kMaxFileDescriptors];
    const size_t count = fds ? fds->size() : 0;
    for (size_t i = 0; i < count; ++i) raw[i] = (*fds)[i].get();
    const ssize_t sent = sendWithDescriptors(socket_.get(), output_.data() + outputSent_,
                                             end - outputSent_, raw, count, MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (passingNow) {
      passingCount_ -= passing_.front().fds.size();
      passing_.pop_front();
    }
    outputSent_ += static_cast<size_t>(sent);
  }
  if (pendingOutput() == 0) {
    output_.clear();
    outputSent_ = 0;
    release(output_);
  } else if (outputSent_ > kKeptCapacity && outputSent_ >= pendingOutput()) {
    // A client that keeps taking replies, but never all of them, would keep
    // what it took in the buffer for ever: drop that, at a cost in copies
    // no larger than what was sent.
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputSent_));
    for (Passing& batch : passing_) batch.offset -= outputSent_;
    outputSent_ = 0;
  }
  account();
  return true;
}

}  // namespace vornix
