#pragma once

#include <cstdint>

#include "vornix/RefBase.h"
#include "vornix/Status.h"

namespace vornix {

class Parcel;
struct FlatBinder;

// Asks any object for its interface descriptor, sent with an empty request.
// The bytes of the code are '_', 'N', 'T', 'F' from the most significant down.
inline constexpr uint32_t DESCRIPTOR_QUERY_CODE = 0x5F4E5446;

// Asks an object for the definition text of its interface (docs/INTERFACES.md),
// sent with an empty request; the answer is one string. Objects whose code
// is generated from an interface file answer it; others need not.
// The bytes of the code are '_', 'D', 'S', 'C' from the most significant down.
inline constexpr uint32_t DESCRIPTION_QUERY_CODE = 0x5F445343;

// A transaction flag: deliver the request and do not wait; there is no
// reply. One-way calls on one connection are delivered in the order sent.
inline constexpr uint32_t FLAG_ONEWAY = 0x00000001;

// OK for the flags a transaction with `code` may carry, BAD_VALUE otherwise.
status_t checkTransactionFlags(uint32_t code, uint32_t flags);

class IBinder;

// Hears of the death of the process that serves a remote binder: given to
// IBinder::addDeathRecipient. Implementations must be thread-safe; see there
// for where the call comes from.
class DeathRecipient : public RefBase {
 public:
  // Called once, when the process serving `who` has gone. `who` is the
  // binder the recipient was given to, valid for the length of the call.
  virtual void onBinderDied(const sp<IBinder>& who) = 0;

 protected:
  ~DeathRecipient() override = default;
};

// A reference to an object that answers transactions: an object of this
// process (LocalBinder) or of another (a remote reference).
//
// sendTransaction delivers `data` with `code` to the object and waits for its
// answer: the returned status is the object's own result, or DEAD_OBJECT when
// the object or its process has gone, or FAILED_TRANSACTION when the message
// could not be delivered. `reply` is filled with the object's reply parcel
// (left empty on failure to deliver). `flags` is 0, or FLAG_ONEWAY to deliver
// the request without waiting (then OK means sent, and `reply` stays empty);
// any other flag, or FLAG_ONEWAY with either query, is BAD_VALUE.
//
// Remote references may be used from any thread; calls to one process are
// serialised.
class IBinder : public RefBase {
 public:
  virtual status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) = 0;

  // Asks to hear of the death of the process that serves this binder:
  // `recipient` is called once, on the thread of its IPC context that
  // watches for deaths (started with the first recipient), when the
  // process's connection closes or the service manager no longer knows it; at
  // once (on that thread) when it has gone already. INVALID_OPERATION for a
  // binder of this process, which lives as long as its caller;
  // TOO_MANY_CONNECTIONS when the context watches as many processes as its
  // connection pool allows (ConnectionPool::maxConnections()).
  virtual status_t addDeathRecipient(const sp<DeathRecipient>& recipient);
  // Gives the recipient up: OK when it was still waiting, NAME_NOT_FOUND when
  // it was never given or has been told already. After OK it is not called.
  virtual status_t removeDeathRecipient(const sp<DeathRecipient>& recipient);

  // The form in which a parcel carries a reference to this object
  // (docs/WIRE.md). The platform's local and remote binders provide it; any
  // other object cannot be reached from another process and answers
  // BAD_TYPE.
  virtual status_t flatten(FlatBinder* flat);

 protected:
  ~IBinder() override = default;
};

}  // namespace vornix
