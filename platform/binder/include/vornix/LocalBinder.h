#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "vornix/IBinder.h"
#include "vornix/String16.h"

namespace vornix {

class IpcContext;
class ObjectTable;

// Returned by onTransact of an object that answers later, through
// ServiceRuntime::reply(): the caller keeps waiting, and later calls on its
// connection wait behind it. Only objects hosted by a runtime may; a call
// from inside the process gets INVALID_OPERATION.
inline constexpr status_t REPLY_LATER = 1;

// Who sent the transaction being answered, never taken from the message:
// the uid and pid that the service manager's kernel credentials of the
// caller show, which it hands over with each connection it makes. So the
// uid is counted in the manager's user namespace and the pid in the
// manager's pid namespace, 0 when the manager cannot see the caller's
// process there (a caller in a parent namespace).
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
// Objects are called on the threads of their process's ServiceRuntime (or,
// for calls from inside the process, on the caller's thread). With one
// thread, the default, one transaction at a time; with more, transactions
// of different connections at the same time, so onTransact must then be
// thread-safe. The calls of one connection always come one after another.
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
