#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "Transaction.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// What all connections of one uid hold together, so that the clients of one
// uid are bounded as a group: opening more connections buys no more memory.
struct UidShare {
  size_t connections = 0;
  // Received bytes not yet answered (incomplete frames, mostly).
  size_t input = 0;
  // Reply bytes the uid's clients have not taken yet.
  size_t output = 0;
  // File descriptors its clients sent that no answered call holds any more,
  // and ones in replies not yet sent.
  size_t descriptors = 0;
  // Set when a connection stopped reading because of the share, so that the
  // loop lets them read again once the share has room.
  bool starved = false;
};

// The serving end of one client connection inside a runtime's loop. The
// socket is non-blocking: bytes are taken as they come, whole frames are
// answered in order, and replies the client is slow to take wait in an
// output buffer. File descriptors travel with the first byte of their
// frame, both ways. A client that sends something that is not a frame, a
// frame over the size limit, descriptors no frame names, or that goes away
// is closed; nothing it sends can affect another uid's connections.
//
// A transaction may be answered later (its dispatch returns REPLY_LATER):
// then the connection answers nothing more until finish() brings that
// answer, so that a connection's calls are answered in the order they came.
// A one-way call gets no reply, but waits its turn the same way.
//
// Memory follows what was received, never what a header announces, and is
// bounded per connection and per uid. A connection reads a small first piece
// of each frame; once the header says how large the frame is, it reads the
// rest only when its uid's share can hold the whole frame, so that frames
// that start can finish and no uid holds more than its share however many
// connections it opens. Reading also stops while the connection or its uid
// holds too much unread output (the kernel's socket buffers then hold the
// rest), and buffers that grew for a large frame are released once it is
// answered or sent. Descriptors are bounded the same way: a connection reads
// only while its uid's share has room for the most one read can bring.
//
// Used on the loop thread only.
class HostConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // Answers one transaction: the status and the reply parcel to send back.
  using Dispatch =
      std::function<status_t(const Transaction& call, Parcel* reply, const Caller& caller)>;

  // Above this many unsent reply bytes a connection answers and reads no
  // more, so a client that sends without reading cannot make the host
  // buffer without bound.
  static constexpr size_t kOutputHighWater = 1024 * 1024;
  // What all connections of one uid may hold together.
  static constexpr size_t kInputPerUid = 8 * 1024 * 1024;
  // How much of a frame is read before its size is known: ordinary calls fit.
  static constexpr size_t kFirstRead = 4096;
  static constexpr size_t kOutputPerUid = 16 * 1024 * 1024;
  // File descriptors all connections of one uid may hold together.
  static constexpr size_t kDescriptorsPerUid = 1024;

  // `share` (the caller's uid's) outlives the connection; the connection
  // counts itself and its bytes in it.
  HostConnection(UniqueFd socket, const Caller& caller, UidShare* share);
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Handle readiness; false when the connection must be closed.
  bool onReadable(const Dispatch& dispatch);
  bool onWritable(const Dispatch& dispatch);
  // The answer of the transaction left pending, then the frames behind it;
  // false when the connection must be closed.
  bool finish(status_t status, Parcel reply, const Dispatch& dispatch);
  // Claims room in the uid's share for the frame being received, when it
  // has come to fit (the loop asks again when the share has room).
  void claim();
  bool awaitingAnswer() const { return pending_; }

  // What the loop should wait for next.
  bool wantsRead() const { return canAnswer() && readBudget() > 0; }
  // Whether reading waits for the connection's uid rather than for itself.
  bool heldByShare() const { return pendingOutput() < kOutputHighWater && !wantsRead(); }
  bool wantsWrite() const { return pendingOutput() > 0; }
  // Since when the connection has held bytes of a frame it has not answered;
  // none while its input is empty.
  std::optional<Clock::time_point> pendingSince() const { return pendingSince_; }

  int fd() const { return socket_.get(); }
  const Caller& caller() const { return caller_; }

  // The readiness events the loop has asked for on this connection, so that
  // it changes them only when they differ.
  uint32_t watched = 0;

 private:
  bool canAnswer() const {
    return pendingOutput() < kOutputHighWater && share_->output < kOutputPerUid;
  }
  bool answerFrames(const Dispatch& dispatch);
  // Appends the reply frame, taking the reply's descriptors along.
  void answer(status_t status, Parcel& reply);
  bool flushOutput();
  size_t descriptorsHeld() const { return received_.size() + passingCount_; }
  size_t pendingOutput() const { return output_.size() - outputSent_; }
  // The whole size of the frame being received, once its header is in;
  // 0 before, or when the input starts no frame.
  size_t announced() const;
  // How many bytes the next read may take.
  size_t readBudget() const;
  // What the connection counts in its share: its input, or the whole frame
  // it has claimed.
  size_t held() const { return claim_ > input_.size() ? claim_ : input_.size(); }
  // Brings the share's counts in line with the buffers after they changed.
  void account();

  UniqueFd socket_;
  Caller caller_;
  UidShare* share_;
  std::vector<uint8_t> input_;
  // The size of the incomplete frame at the front of input_ that the share
  // holds room for; 0 when none is claimed.
  size_t claim_ = 0;
  // Descriptors received that no frame has claimed yet: those of the frame
  // being received.
  std::deque<UniqueFd> received_;
  std::vector<uint8_t> output_;
  size_t outputSent_ = 0;
  // Descriptors to pass with the byte of output_ at `offset`, in order.
  struct Passing {
    size_t offset;
    std::vector<UniqueFd> fds;
  };
  std::deque<Passing> passing_;
  size_t passingCount_ = 0;
  // What this connection last added to its share.
  size_t inputCounted_ = 0;
  size_t outputCounted_ = 0;
  size_t descriptorsCounted_ = 0;
  std::optional<Clock::time_point> pendingSince_;
  // A transaction was dispatched and its answer has not come back yet.
  bool pending_ = false;
  bool pendingOneWay_ = false;
};

}  // namespace vornix
