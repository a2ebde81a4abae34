#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ObjectId.h"
#include "Transaction.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// The frames that carry transactions and replies over a connection, and
// their byte encoding (docs/WIRE.md). Pure code: bytes in, frames or a clear
// verdict out, no I/O.

inline constexpr size_t kFrameHeaderSize = 12;
// No frame's payload may be larger than this; a header announcing more is
// rejected before its payload is read.
inline constexpr size_t kMaxFramePayload = 1024 * 1024;

enum class FrameKind : uint32_t {
  kTransaction = 1,  // a call on an object of the receiving process
  kReply = 2,        // the answer to the last transaction on the connection
};

struct Frame {
  FrameKind kind = FrameKind::kTransaction;
  ObjectId target;       // transaction: the target object's identity
  uint32_t code = 0;     // transaction: the transaction code
  uint32_t flags = 0;    // transaction: call flags
  status_t status = OK;  // reply: the call's status
  Parcel parcel;         // request or reply contents, objects checked

  // The call a transaction frame carries.
  Transaction transaction() const { return Transaction{target, code, flags, parcel}; }
};

// Append one encoded frame to `out`. TOO_LARGE when the payload would exceed
// kMaxFramePayload, or the parcel's own write error when a write into it
// failed (`out` is then unchanged). A parcel's file descriptors are not part
// of the bytes: the connection passes them along with the frame's first
// byte, and the frame's descriptor objects say how many belong to it.
status_t appendTransaction(const Transaction& call, std::vector<uint8_t>* out);
status_t appendReply(status_t status, const Parcel& reply, std::vector<uint8_t>* out);

enum class DecodeResult {
  kComplete,   // one frame decoded; `consumed` bytes belong to it
  kNeedMore,   // the bytes are a valid prefix of a frame
  kTooLarge,   // the header announces a payload above kMaxFramePayload
  kMalformed,  // not a frame: bad magic, kind, sizes or objects
};

// Decodes the frame at the start of `bytes`. Only kComplete sets `frame` and
// `consumed`; the frame's parcel then still waits for the descriptors its
// objects name (ParcelObjects::adoptDescriptors). kTooLarge and kMalformed are known from the
// header alone where possible, so a bad peer is detected before it sends its payload.
DecodeResult decodeFrame(const uint8_t* bytes, size_t size, Frame* frame, size_t* consumed);

// The payload size a header announces, or an error verdict: lets a blocking
// reader know how much to read after the header. `header` holds
// kFrameHeaderSize bytes. kComplete (with `payload` set) for a good header,
// else kTooLarge or kMalformed, judged as decodeFrame judges them.
DecodeResult payloadSize(const uint8_t* header, size_t* payload);

}  // namespace vornix
