#include "ServiceManagerProtocol.h"

#include <unistd.h>

namespace vornix::servicemanager {

const String16& descriptor() {
  static const String16 value(kDescriptor);
  return value;
}

status_t writeAddRequest(Parcel* data, const String16& name, const sp<IBinder>& service,
                         const PeerSecret& secret) {
  data->writeInterfaceToken(descriptor());
  data->writeString16(name);
  data->writeStrongBinder(service);
  return writeBytes(data, secret.bytes);
}

status_t writeConnectRequest(Parcel* data, const Peer& peer) {
  data->writeInterfaceToken(descriptor());
  return writeBytes(data, peer.id);
}

status_t writeAttachRequest(Parcel* data, const PeerSecret& secret) {
  data->writeInterfaceToken(descriptor());
  return writeBytes(data, secret.bytes);
}

status_t writeAcceptRequest(Parcel* data) { return data->writeInterfaceToken(descriptor()); }

status_t writeOffers(Parcel* reply, const std::vector<Offer>& offers) {
  reply->writeInt32(static_cast<int32_t>(offers.size()));
  for (const Offer& offer : offers) {
    reply->writeFileDescriptor(offer.socket.get());
    reply->writeInt32(static_cast<int32_t>(offer.uid));
    reply->writeInt32(static_cast<int32_t>(offer.pid));
  }
  return reply->writeError();
}

status_t readOffers(const Parcel& reply, std::vector<Offer>* offers) {
  int32_t count = 0;
  if (reply.readInt32(&count) != OK || count < 1 || static_cast<size_t>(count) > kMaxOffers) {
    return BAD_VALUE;
  }
  offers->clear();
  for (int32_t i = 0; i < count; ++i) {
    int fd = -1;
    int32_t uid = 0, pid = 0;
    if (reply.readFileDescriptor(&fd) != OK || reply.readInt32(&uid) != OK ||
        reply.readInt32(&pid) != OK || pid < 0) {
      return BAD_VALUE;
    }
    // The parcel keeps its own descriptor; the offer holds a duplicate for
    // as long as the connection it stands for lives.
    UniqueFd socket(duplicateAboveStandard(fd));
    if (!socket) return NO_MEMORY;
    offers->push_back(Offer{std::move(socket), static_cast<uid_t>(uid), static_cast<pid_t>(pid)});
  }
  return OK;
}

}  // namespace vornix::servicemanager
