/*
 * Writes the service manager's requests from the platform's own types by handing their raw bytes
 * and UTF-8 names to the writers of the generated IServiceManager.
 */
#include "ServiceManagerProtocol.h"

#include <string>

#include "Utf.h"

namespace vornix::servicemanager {

const String16& descriptor() {
  // The token is built once, on the first call, and the same String16 is returned from then on.
  static const String16 value(IServiceManager::kDescriptor);
  return value;
}

status_t writeAddRequest(Parcel* data, const String16& name, const sp<IBinder>& service,
                         const PeerSecret& secret) {
  std::string utf8;
  if (!utf16ToUtf8Exact(name.view(), &utf8)) return BAD_VALUE;
  return IServiceManager::writeAddRequest(data, utf8, service, secret.bytes);
}

status_t writeConnectRequest(Parcel* data, const Peer& peer) {
  return IServiceManager::writeConnectRequest(data, peer.id);
}

status_t writeAttachRequest(Parcel* data, const PeerSecret& secret) {
  return IServiceManager::writeAttachRequest(data, secret.bytes);
}

status_t writeAcceptRequest(Parcel* data) { return IServiceManager::writeAcceptRequest(data); }

}  // namespace vornix::servicemanager
