#include "HostConnection.h"

#include <cerrno>
#include <sys/socket.h>

#include "Frame.h"

namespace vornix {

HostConnection::HostConnection(UniqueFd socket, const Caller& caller)
    : socket_(std::move(socket)), caller_(caller) {}

bool HostConnection::onReadable(const Dispatch& dispatch) {
  uint8_t chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::recv(socket_.get(), chunk, sizeof(chunk), 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    input_.insert(input_.end(), chunk, chunk + got);
    // Answer as we go, so a large burst is not buffered whole.
    if (!answerFrames(dispatch)) return false;
    if (!wantsRead()) break;
    // A short read emptied the socket. The loop's readiness is level-triggered
    // and reports anything that comes later, so asking again now would only
    // cost a read that finds nothing.
    if (static_cast<size_t>(got) < sizeof(chunk)) break;
  }
  return flushOutput();
}

bool HostConnection::onWritable(const Dispatch& dispatch) {
  if (!flushOutput()) return false;
  // Frames left waiting while output was backed up can be answered now.
  return answerFrames(dispatch) && flushOutput();
}

bool HostConnection::answerFrames(const Dispatch& dispatch) {
  size_t offset = 0;
  while (wantsRead()) {
    Frame frame;
    size_t consumed = 0;
    DecodeResult result =
        decodeFrame(input_.data() + offset, input_.size() - offset, &frame, &consumed);
    if (result == DecodeResult::kNeedMore) break;
    if (result != DecodeResult::kComplete || frame.kind != FrameKind::kTransaction) return false;
    offset += consumed;
    Parcel reply;
    status_t status =
        dispatch(frame.target, frame.code, frame.flags, frame.parcel, &reply, caller_);
    // A reply that cannot be sent whole is answered by why, never in part.
    if (status_t failed = appendReply(status, reply, &output_); failed != OK) {
      appendReply(failed, Parcel(), &output_);
    }
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool HostConnection::flushOutput() {
  while (pendingOutput() > 0) {
    ssize_t sent = ::send(socket_.get(), output_.data() + outputSent_, pendingOutput(),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    outputSent_ += static_cast<size_t>(sent);
  }
  output_.clear();
  outputSent_ = 0;
  return true;
}

}  // namespace vornix
