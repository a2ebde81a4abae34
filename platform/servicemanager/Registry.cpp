/*
 * Maps each service name to the reference registered under it, the uid that owns the name, and the
 * connection the name came over. byConnection_ lists names by connection, so closing a connection
 * drops all of its names at once. add checks the name and the reference, accepts only root or the
 * daemon's uid, and lets only the same owner replace a name. namesAfter pages through the names in
 * sorted order within a byte budget.
 */
#include "Registry.h"

#include "ServiceManagerProtocol.h"

namespace vornix {

bool Registry::validName(std::string_view name) {
  if (name.empty() || name.size() > servicemanager::kMaxNameBytes) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // U+0000 to U+001F and U+007F; U+0080 to U+009F are C2 80 to C2 9F.
    if (byte < 0x20 || byte == 0x7F) return false;
    // When a 0xC2 lead byte is followed by 0x80 to 0x9F, the pair encodes a C1 control. The i + 1
    // check keeps a final 0xC2 from reading past the end.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

bool Registry::validDescriptor(const String16& descriptor) {
  for (char16_t unit : descriptor.view()) {
    // Rejects C0 controls, DEL and C1 controls in the descriptor, the same ranges validName
    // rejects.
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return false;
  }
  return true;
}

status_t Registry::add(const std::string& name, const FlatBinder& binder, const Peer& proven,
                       uid_t caller, uint64_t connection) {
  if (caller != 0 && caller != daemonUid_) return PERMISSION_DENIED;
  // The reference must name the peer that this connection proved, so a caller can only register
  // its own process.
  if (!validName(name) || binder.kind != FlatBinder::Kind::kReference || binder.peer != proven ||
      !validDescriptor(binder.descriptor)) {
    return BAD_VALUE;
  }
  auto found = entries_.find(name);
  if (found != entries_.end()) {
    if (found->second.owner != caller) return PERMISSION_DENIED;
    // Replacing a name moves it from the old connection's set to the new one, so closing the old
    // connection no longer removes it.
    unlink(name, found->second.connection);
    found->second = Entry{binder, caller, connection};
  } else {
    // The cap applies only to new names; replacing an existing name never fails on it.
    if (entries_.size() >= maxNames_) return TOO_LARGE;
    entries_.emplace(name, Entry{binder, caller, connection});
  }
  byConnection_[connection].insert(name);
  return OK;
}

status_t Registry::remove(const std::string& name, uid_t caller) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return NAME_NOT_FOUND;
  if (found->second.owner != caller) return PERMISSION_DENIED;
  unlink(name, found->second.connection);
  entries_.erase(found);
  return OK;
}

const Registry::Entry* Registry::find(const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> Registry::namesAfter(const std::string* after, size_t maxBytes, bool* more,
                                              std::vector<const Entry*>* entries) const {
  std::vector<std::string> names;
  // upper_bound resumes strictly after the last name of the previous page, so no name is repeated.
  auto it = after ? entries_.upper_bound(*after) : entries_.begin();
  size_t bytes = 0;
  for (; it != entries_.end(); ++it) {
    // What the name costs in a reply: length word, UTF-16 units, terminator.
    size_t cost = 8 + 2 * it->first.size();
    // A reference: kind, identity, peer, descriptor, and its offset in the
    // frame's table of objects.
    if (entries) cost += 48 + 2 * it->second.binder.descriptor.size();
    // Always give at least one name, so that a page makes progress.
    if (!names.empty() && bytes + cost > maxBytes) break;
    // For example, the name "audio" costs 8 + 2*5 = 18 bytes. When entries are asked for and its
    // descriptor has 10 units, it costs 18 + 48 + 20 = 86.
    bytes += cost;
    names.push_back(it->first);
    if (entries) entries->push_back(&it->second);
  }
  *more = it != entries_.end();
  return names;
}

void Registry::dropConnection(uint64_t connection) {
  auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  // Erasing by name is enough here: add and remove keep each name in exactly the set of the
  // connection that holds it.
  for (const std::string& name : found->second) entries_.erase(name);
  byConnection_.erase(found);
}

void Registry::unlink(const std::string& name, uint64_t connection) {
  auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  found->second.erase(name);
  if (found->second.empty()) byConnection_.erase(found);
}

}  // namespace vornix
