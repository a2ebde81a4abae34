#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "vornix/IBinder.h"
#include "vornix/String16.h"

namespace vornix {

class IpcContext;
class ObjectTable;

// Who sent the transaction being answered. The uid and pid come from the
// credentials of the caller's socket, never from the message.
struct Caller {
  uid_t uid = 0;
  pid_t pid = 0;
  // Identifies the caller's connection for as long as it is open; 0 for a
  // call made from inside this process.
  uint64_t connection = 0;
};

// Base class of the objects a process offers to others.
//
// The descriptor, fixed at construction and possibly empty, is what the
// object reports to DESCRIPTOR_QUERY_CODE; the runtime answers that code for
// every object without calling onTransact. Every other code goes to
// onTransact, whose return value is the transaction's status.
//
// Objects are called on the thread that runs their process's ServiceRuntime
// (or, for calls from inside the process, on the caller's thread), one
// transaction at a time.
//
// An object becomes reachable from other processes when it is first
// exported: registered by a runtime, or written into a parcel. The IPC
// context of the runtime that registers it exports it; one written into a
// parcel before that is exported by the process's default context.
class LocalBinder : public IBinder {
 public:
  explicit LocalBinder(String16 descriptor) : descriptor_(std::move(descriptor)) {}

  const String16& descriptor() const { return descriptor_; }

  // Answers a transaction: the descriptor query, else onTransact.
  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, const Caller& caller);

  // A call from inside this process: the caller is this process itself.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override;
  // Exports the object (see above) and describes the reference to it.
  status_t flatten(FlatBinder* flat) override;

 protected:
  // The default answers UNKNOWN_TRANSACTION.
  virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                              const Caller& caller);

 private:
  friend class ObjectTable;  // records and forgets the exporting context

  const String16 descriptor_;
  // The context whose object table holds this object, null before the first
  // export. Not a counted reference: the table holds the object, and the
  // context clears this when it goes.
  std::atomic<IpcContext*> exporter_{nullptr};
};

}  // namespace vornix
