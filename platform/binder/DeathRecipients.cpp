/*
 * Keeps two maps in step: each peer's waiting list of binder and recipient pairs, in the order
 * added, and each binder's peer. add asks for a watch only when a peer's list was empty. remove
 * and forget erase entries, dropping a binder's peer once none of its entries is left and a peer's
 * list once it is empty. died hands out and erases a peer's whole list along with its binders'
 * peers, so nothing of a dead peer stays.
 */
#include "DeathRecipients.h"

#include <algorithm>

namespace vornix {

DeathRecipients::Added DeathRecipients::add(const Peer& given, const IBinder* binder,
                                            const sp<DeathRecipient>& recipient) {
  // A binder is served by one peer: the one it was first given with.
  const auto known = peerOf_.find(binder);
  // A binder added with peer A and later with peer B goes on A's list both times.
  const Peer peer = known == peerOf_.end() ? given : known->second;
  std::vector<Waiting>& list = waiting_[peer];
  // Read before the push, so only the entry that makes the list non-empty gets kWatchNow.
  const bool first = list.empty();
  for (const Waiting& waiting : list) {
    if (waiting.binder == binder && waiting.recipient == recipient) return Added::kDuplicate;
  }
  list.push_back(Waiting{binder, recipient});
  peerOf_[binder] = peer;
  return first ? Added::kWatchNow : Added::kWatched;
}

bool DeathRecipients::remove(const IBinder* binder, const sp<DeathRecipient>& recipient,
                             Peer* peer) {
  const auto of = peerOf_.find(binder);
  if (of == peerOf_.end()) return false;
  *peer = of->second;
  const auto list = waiting_.find(of->second);
  std::vector<Waiting>& waiting = list->second;
  const auto found = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) {
    return w.binder == binder && w.recipient == recipient;
  });
  if (found == waiting.end()) return false;
  waiting.erase(found);
  const bool binderLeft = std::any_of(waiting.begin(), waiting.end(),
                                      [&](const Waiting& w) { return w.binder == binder; });
  if (!binderLeft) peerOf_.erase(of);
  if (waiting.empty()) waiting_.erase(list);
  return true;
}

bool DeathRecipients::forget(const IBinder* binder, Peer* peer) {
  const auto of = peerOf_.find(binder);
  if (of == peerOf_.end()) return false;
  *peer = of->second;
  const auto list = waiting_.find(of->second);
  std::erase_if(list->second, [&](const Waiting& w) { return w.binder == binder; });
  peerOf_.erase(of);
  if (!list->second.empty()) return false;
  waiting_.erase(list);
  return true;
}

std::vector<DeathRecipients::Notice> DeathRecipients::died(const Peer& peer) {
  std::vector<Notice> notices;
  const auto list = waiting_.find(peer);
  if (list == waiting_.end()) return notices;
  for (const Waiting& waiting : list->second) {
    notices.push_back(Notice{waiting.binder, waiting.recipient});
    peerOf_.erase(waiting.binder);
  }
  waiting_.erase(list);
  return notices;
}

}  // namespace vornix
