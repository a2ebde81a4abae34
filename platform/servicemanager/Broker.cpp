/*
 * Each peer has the set of connections that speak for it, a queue of connections waiting to
 * accept, and a first-in first-out queue of offered client sockets with counts per uid, while
 * waitingInAll_ adds up the waiting offers of each limited uid over all peers. The daemon calls
 * attach when a connection proves a peer, then admit followed by offer for each client request,
 * accept and take when the peer's process collects offers, and dropConnection on close. offer
 * relies on admit having returned OK for the same peer, because peers_.at throws for an unknown
 * one.
 */
#include "Broker.h"

#include <algorithm>

namespace vornix {

status_t Broker::attach(uint64_t connection, const Peer& peer) {
  const auto [at, added] = speaksFor_.emplace(connection, peer);
  // Attaching again to the same peer is accepted with no change.
  if (!added) return at->second == peer ? OK : BAD_VALUE;
  peers_[peer].speakers.insert(connection);
  return OK;
}

status_t Broker::admit(const Peer& peer, uid_t uid) const {
  const auto found = peers_.find(peer);
  if (found == peers_.end()) return DEAD_OBJECT;
  const PeerState& state = found->second;
  if (state.waiting.size() >= kWaitingPerPeer) return TOO_MANY_CONNECTIONS;
  if (limited(uid)) {
    const auto byUid = state.waitingByUid.find(uid);
    if (byUid != state.waitingByUid.end() && byUid->second >= kWaitingPerUid) {
      return TOO_MANY_CONNECTIONS;
    }
    const auto inAll = waitingInAll_.find(uid);
    if (inAll != waitingInAll_.end() && inAll->second >= kWaitingPerUidInAll) {
      return TOO_MANY_CONNECTIONS;
    }
  }
  return OK;
}

void Broker::count(uid_t uid, bool added) {
  if (!limited(uid)) return;
  if (added) {
    ++waitingInAll_[uid];
  } else if (const auto inAll = waitingInAll_.find(uid); --inAll->second == 0) {
    waitingInAll_.erase(inAll);
  }
}

uint64_t Broker::offer(const Peer& peer, Offer offer) {
  PeerState& state = peers_.at(peer);
  ++state.waitingByUid[offer.uid];
  count(offer.uid, true);
  state.waiting.push_back(std::move(offer));
  // The accepting connection stays at the front of the queue; only a take that returns offers
  // removes it.
  return state.accepting.empty() ? 0 : state.accepting.front();
}

bool Broker::accept(uint64_t connection) {
  const auto speaks = speaksFor_.find(connection);
  if (speaks == speaksFor_.end()) return false;
  std::deque<uint64_t>& accepting = peers_.at(speaks->second).accepting;
  if (std::find(accepting.begin(), accepting.end(), connection) == accepting.end()) {
    accepting.push_back(connection);
  }
  return true;
}

std::vector<Broker::Offer> Broker::take(uint64_t connection) {
  std::vector<Offer> taken;
  const auto speaks = speaksFor_.find(connection);
  if (speaks == speaksFor_.end()) return taken;
  PeerState& state = peers_.at(speaks->second);
  while (!state.waiting.empty() && taken.size() < servicemanager::kMaxOffers) {
    Offer& offer = state.waiting.front();
    if (const auto byUid = state.waitingByUid.find(offer.uid); --byUid->second == 0) {
      state.waitingByUid.erase(byUid);
    }
    count(offer.uid, false);
    taken.push_back(std::move(offer));
    state.waiting.pop_front();
  }
  // A connection that took nothing stays in the accepting queue, so a later offer still names it.
  if (!taken.empty()) std::erase(state.accepting, connection);
  return taken;
}

void Broker::dropConnection(uint64_t connection) {
  const auto speaks = speaksFor_.find(connection);
  if (speaks == speaksFor_.end()) return;
  const auto state = peers_.find(speaks->second);
  speaksFor_.erase(speaks);
  state->second.speakers.erase(connection);
  std::erase(state->second.accepting, connection);
  if (!state->second.speakers.empty()) return;
  // The peer's own queue and per-uid counts go away with its entry; only the totals shared across
  // peers need reducing.
  for (const Offer& offer : state->second.waiting) count(offer.uid, false);
  peers_.erase(state);
}

size_t Broker::waiting(const Peer& peer) const {
  const auto found = peers_.find(peer);
  return found == peers_.end() ? 0 : found->second.waiting.size();
}

}  // namespace vornix
