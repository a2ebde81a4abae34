#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Connection.h"
#include "vornix/Status.h"

namespace vornix {

// An IPC context's client connections: at most one per endpoint, opened on
// first use and kept for the life of the context. A connection found dead
// (its peer gone) is replaced by a fresh one on the next use, so a peer that
// comes back on the same endpoint is reached again.
//
// Thread-safe.
class ConnectionPool {
 public:
  // A usable connection to `endpoint`, connecting when there is none or
  // when the one there was found closed (which costs a system call).
  status_t connection(const std::string& endpoint, std::shared_ptr<Connection>* out);
  // One transaction with the object `object` at `endpoint`. Skips the idle
  // check of connection(): a connection whose peer went away while it was
  // idle takes none of the request, and the call is then made once more on
  // a fresh connection.
  status_t transact(const std::string& endpoint, uint32_t object, uint32_t code, uint32_t flags,
                    const Parcel& data, Parcel* reply);
  // The connection kept for `endpoint` as it is, with no check and no
  // connecting: null when there is none or it is known dead. Lets a caller
  // hold the very connection its last transaction went over.
  std::shared_ptr<Connection> kept(const std::string& endpoint);
  // Forgets the connection to `endpoint`; the next use connects anew.
  void drop(const std::string& endpoint);

 private:
  // The connection to `endpoint`, kept or new (*created); a kept one must
  // pass the idle check when `checkIdle`, else only be alive.
  status_t obtain(const std::string& endpoint, bool checkIdle, std::shared_ptr<Connection>* out,
                  bool* created);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> connections_;
};

}  // namespace vornix
