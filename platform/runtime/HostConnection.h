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
// Work comes in turns, so that the loop can serve its other connections
// between them: after beginTurn(), onReadable() and onWritable() together
// answer at most kFramesPerTurn frames and read at most kBytesPerTurn bytes.
// hasWork() then says whether the connection could go on at once (frames
// wait whole in its input, or the budget stopped a read) rather than only
// once its socket or its uid's share changes.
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
  // What one turn may do: enough that a burst costs few turns, little enough
  // that a connection waiting behind others waits for a few frames each.
  static constexpr size_t kFramesPerTurn = 32;
  static constexpr size_t kBytesPerTurn = 256 * 1024;

  // `share` (the caller's uid's) outlives the connection; the connection
  // counts itself and its bytes in it.
  HostConnection(UniqueFd socket, const Caller& caller, UidShare* share);
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Gives the connection a new turn's budget.
  void beginTurn();
  // Handle readiness within the turn's budget (frames already in the input
  // first); false when the connection must be closed.
  bool onReadable(const Dispatch& dispatch);
  bool onWritable(const Dispatch& dispatch);
  // Sends the answer of the transaction left pending; the frames behind it
  // wait for the connection's next turn (hasWork() says so). False when the
  // connection must be closed.
  bool finish(status_t status, Parcel reply);
  // Whether the client has closed or failed with nothing left unread.
  bool peerGone() const;
  // Whether another turn would get on now, without new readiness.
  bool hasWork() const {
    return !pending_ && canAnswer() && (frontComplete() || (turnCut_ && readBudget() > 0));
  }
  // Claims room in the uid's share for the frame being received, when it
  // has come to fit (the loop asks again when the share has room).
  void claim();
  bool awaitingAnswer() const { return pending_; }

  // What the loop should wait for next.
  bool wantsRead() const { return canAnswer() && readBudget() > 0; }
  // Whether reading waits for the connection's uid rather than for itself.
  bool heldByShare() const { return pendingOutput() < kOutputHighWater && !wantsRead(); }
  bool wantsWrite() const { return pendingOutput() > 0; }
  // Since when the frame at the front of the input has been incomplete:
  // none while the input is empty or starts with a whole frame, which waits
  // for its turn or for a call of this connection, not for its client.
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
  bool frontComplete() const {
    const size_t frame = announced();
    return frame != 0 && frame <= input_.size();
  }
  // Starts or stops the frame clock as the front of the input is or is not
  // an incomplete frame.
  void timeFront();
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
  // This turn's work so far, and whether its budget stopped it.
  size_t turnFrames_ = 0;
  size_t turnBytes_ = 0;
  bool turnCut_ = false;
};

}  // namespace vornix
