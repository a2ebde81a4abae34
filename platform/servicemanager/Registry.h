#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "vornix/Status.h"

namespace vornix {

// The service manager's table of names. Plain data and rules, no I/O.
//
// Rules: only root and the uid the registry was made for may register; a
// registrant registers only references of the peer it proved to be (it
// showed that peer's secret), so that no name can lead to another process,
// nor to one that has gone and whose pid was given again; a
// name held by another uid can be neither taken over nor removed; names are
// 1 to 255 bytes of UTF-8 with no control character (U+0000 to U+001F, U+007F to
// U+009F), and a registered reference's descriptor has no such character
// either, so that no name or descriptor can forge a line of a listing. Every registration belongs
// to the connection it came over and goes when that connection closes. A refused request leaves the
// table as it was.
//
// Not thread-safe; the daemon uses it from its one loop thread.
class Registry {
 public:
  struct Entry {
    FlatBinder binder;
    uid_t owner = 0;
    uint64_t connection = 0;
  };

  explicit Registry(uid_t daemonUid, size_t maxNames = servicemanager::kMaxNames)
      : daemonUid_(daemonUid), maxNames_(maxNames) {}

  // OK, PERMISSION_DENIED, BAD_VALUE (invalid name, or a binder that is no
  // reference of the peer `proven`), or TOO_LARGE when the table is full.
  status_t add(const std::string& name, const FlatBinder& binder, const Peer& proven, uid_t caller,
               uint64_t connection);
  // OK, NAME_NOT_FOUND, or PERMISSION_DENIED for another uid's name.
  status_t remove(const std::string& name, uid_t caller);
  const Entry* find(const std::string& name) const;
  // Names sorted by their bytes, strictly after `after` (from the first
  // when null), until their encoded size reaches about `maxBytes`; `more` tells
  // whether names remain.
  // With `entries`, each name's reference counts against `maxBytes` too, and
  // `entries` receives each name's entry, valid until the table changes.
  std::vector<std::string> namesAfter(const std::string* after, size_t maxBytes, bool* more,
                                      std::vector<const Entry*>* entries = nullptr) const;
  // Forgets every registration made over `connection`.
  void dropConnection(uint64_t connection);
  size_t size() const { return entries_.size(); }

  static bool validName(std::string_view name);
  static bool validDescriptor(const String16& descriptor);

 private:
  void unlink(const std::string& name, uint64_t connection);

  const uid_t daemonUid_;
  const size_t maxNames_;
  std::map<std::string, Entry> entries_;
  // Names by the connection that registered them, so that a closing
  // connection is cleaned up without a scan of the whole table.
  std::unordered_map<uint64_t, std::set<std::string>> byConnection_;
};

}  // namespace vornix
