#pragma once

#include <cstddef>
#include <cstdint>

#include <vector>

#include "ByteOrder.h"
#include "Peer.h"
#include "UniqueFd.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix {

// The transactions the service manager's object (the zero identity of the
// manager's peer) answers, shared by the client proxy, the IPC contexts
// that ask it for connections, the runtimes that offer objects and the
// daemon. Every request starts with the interface token of
// IServiceManager::descriptor().
namespace servicemanager {

inline constexpr char kDescriptor[] = "vornix.os.IServiceManager";

// name (string) -> binder (a null object when none)
inline constexpr uint32_t kLookup = 1;
// after (optional string: the last name of the previous page, null to start)
//   -> count (int32), total (int32: the names the manager holds, so that the
//   caller can make room for all of them at once), count names (strings),
//   more (int32: 1 when names follow)
inline constexpr uint32_t kList = 2;
// name (string), service (binder), secret (the PeerSecret of the service's
// peer) -> status only. The secret shows that the registrant is the process
// the reference names.
inline constexpr uint32_t kAdd = 3;
// name (string) -> status only
inline constexpr uint32_t kRemove = 4;
// name (string), timeout (int32 milliseconds) -> binder: the service as soon
// as the name is registered, or a null object once the timeout has passed
inline constexpr uint32_t kWaitFor = 5;
// peer -> a file descriptor: the caller's end of a new connection to that
// peer, whose process receives the other end through kAccept.
// DEAD_OBJECT when no process speaks for the peer; TOO_MANY_CONNECTIONS
// when the peer has that many connections waiting to be taken, from the
// caller's uid or in all.
inline constexpr uint32_t kConnect = 6;
// secret -> status only: the connection speaks for the peer the secret
// proves, as long as it stays open.
inline constexpr uint32_t kAttach = 7;
// (nothing) -> count (int32, 1 to kMaxOffers), then count times: a file
// descriptor (the process's end of a connection a client asked for), the
// client's uid (int32) and pid (int32, 0 when the manager's pid namespace
// cannot see it), as the manager's credentials of the client show them.
// Answered once clients want to connect, on a connection that speaks for a
// peer (BAD_VALUE on any other).
inline constexpr uint32_t kAccept = 8;

// after (as kList) -> count (int32), total (int32), count times a name
// (string) and its service (binder), more (int32): a page of the listing with
// every name's reference, so that the lookups which follow a listing need
// no round trip each. A manager that does not know it answers
// UNKNOWN_TRANSACTION, and the caller lists with kList.
inline constexpr uint32_t kListServices = 9;

// name (string) -> binder (as kLookup), then int32 1 and a file descriptor
// (the caller's end of a new connection to the service's peer, as kConnect
// gives it) when the name is registered and its peer can be connected to
// now, else int32 0: a first call to a service then costs no round trip for
// its connection. A manager that does not know it answers
// UNKNOWN_TRANSACTION, and the caller looks up with kLookup.
inline constexpr uint32_t kLookupAndConnect = 10;

// The longest wait the manager grants one call; a caller that wants longer
// asks again.
inline constexpr int32_t kMaxWaitMs = 3600 * 1000;

// A list reply stops adding names once they take this many bytes. A caller
// holds one page besides the names it took from the pages before; a page
// this small, frame and all, fits the reply buffer a client connection keeps
// anyway (Connection::kReplyBufferSize, 16 KiB), so a listing needs no
// buffer beyond the names. That is still some 700 short names a round trip.
inline constexpr size_t kListPageBytes = 16 * 1024 - 256;

inline constexpr size_t kMaxNameBytes = 255;
// The most names the manager holds; a listing that passes it is broken.
inline constexpr size_t kMaxNames = 65536;
// The most connections one accept answer hands over.
inline constexpr size_t kMaxOffers = 16;

// Peers and secrets travel as their bytes, four at a time in 32-bit words.
template <size_t N>
status_t writeBytes(Parcel* parcel, const std::array<uint8_t, N>& bytes) {
  static_assert(N % 4 == 0);
  for (size_t i = 0; i < N; i += 4) {
    if (status_t status = parcel->writeUint32(loadLe32(bytes.data() + i)); status != OK) {
      return status;
    }
  }
  return OK;
}

template <size_t N>
status_t readBytes(const Parcel& parcel, std::array<uint8_t, N>* bytes) {
  static_assert(N % 4 == 0);
  for (size_t i = 0; i < N; i += 4) {
    uint32_t word = 0;
    if (status_t status = parcel.readUint32(&word); status != OK) return status;
    storeLe32(bytes->data() + i, word);
  }
  return OK;
}

// The manager's interface token.
const String16& descriptor();

// The requests that more than one client of the manager makes, written in
// one place: the proxy and a runtime's link register, a context and the
// tests connect, a runtime's link attaches and accepts.
status_t writeAddRequest(Parcel* data, const String16& name, const sp<IBinder>& service,
                         const PeerSecret& secret);
status_t writeConnectRequest(Parcel* data, const Peer& peer);
status_t writeAttachRequest(Parcel* data, const PeerSecret& secret);
status_t writeAcceptRequest(Parcel* data);

// A connection the manager made for a client, as an accept answer carries
// it to the peer's process.
struct Offer {
  UniqueFd socket;
  uid_t uid = 0;
  pid_t pid = 0;
};
// The answer to kAccept. writeOffers writes a duplicate of each socket.
status_t writeOffers(Parcel* reply, const std::vector<Offer>& offers);
// BAD_VALUE for an answer that is no list of 1 to kMaxOffers offers with
// their descriptors.
status_t readOffers(const Parcel& reply, std::vector<Offer>* offers);

}  // namespace servicemanager
}  // namespace vornix
