#pragma once

#include <cstddef>
#include <cstdint>

#include "Peer.h"
#include "ServiceManager.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix {

// The service manager's transactions are stated in ServiceManager.vxi and
// marshalled by the code generated from it (IServiceManager there). This
// holds what the file cannot state: the limits both sides keep, and the
// requests in the platform's own types, written in one place for the proxy,
// the IPC contexts, the runtimes' links and the tests.
namespace servicemanager {

// The codes by the names the code written by hand uses.
inline constexpr uint32_t kLookup = IServiceManager::kLookup;
inline constexpr uint32_t kList = IServiceManager::kList;
inline constexpr uint32_t kAdd = IServiceManager::kAdd;
inline constexpr uint32_t kRemove = IServiceManager::kRemove;
inline constexpr uint32_t kWaitFor = IServiceManager::kWaitFor;
inline constexpr uint32_t kConnect = IServiceManager::kConnect;
inline constexpr uint32_t kAttach = IServiceManager::kAttach;
inline constexpr uint32_t kAccept = IServiceManager::kAccept;
// A manager that does not know these answers UNKNOWN_TRANSACTION, and the
// caller lists with kList and looks up with kLookup.
inline constexpr uint32_t kListServices = IServiceManager::kListServices;
inline constexpr uint32_t kLookupAndConnect = IServiceManager::kLookupAndConnect;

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

// The manager's interface token.
const String16& descriptor();

// The bytes of a peer or a secret, as a request written by hand carries
// them (bytes<N> in ServiceManager.vxi).
template <size_t N>
status_t writeBytes(Parcel* parcel, const std::array<uint8_t, N>& bytes) {
  return parcel->writeFixedBytes(bytes.data(), bytes.size());
}

// The requests in the platform's types. A name that is not well-formed
// UTF-16 has no UTF-8 form, cannot be registered and is BAD_VALUE.
status_t writeAddRequest(Parcel* data, const String16& name, const sp<IBinder>& service,
                         const PeerSecret& secret);
status_t writeConnectRequest(Parcel* data, const Peer& peer);
status_t writeAttachRequest(Parcel* data, const PeerSecret& secret);
status_t writeAcceptRequest(Parcel* data);

}  // namespace servicemanager
}  // namespace vornix
