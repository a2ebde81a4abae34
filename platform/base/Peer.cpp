#include "Peer.h"

#include <algorithm>

#include "Random.h"
#include "Sha256.h"

namespace vornix {

std::string Peer::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kSize);
  for (uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

status_t PeerSecret::random(PeerSecret* secret) {
  PeerSecret fresh;
  if (status_t status = fillRandom(fresh.bytes.data(), kSize); status != OK) return status;
  *secret = fresh;
  return OK;
}

Peer PeerSecret::peer() const {
  const std::array<uint8_t, 32> digest = sha256(bytes.data(), bytes.size());
  Peer named;
  std::copy_n(digest.begin(), Peer::kSize, named.id.begin());
  // A digest that starts with 128 zero bits is as likely as guessing a
  // secret; the manager's name must still not come of it.
  if (named.isManager()) named.id[0] = 1;
  return named;
}

}  // namespace vornix
