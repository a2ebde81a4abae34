#include "ManagerLink.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>

#include "Frame.h"
#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

namespace vornix {
namespace {

// An accept answer is a few hundred bytes; a channel that announces more is
// not the manager speaking.
constexpr size_t kMaxChannelFrame = 64 * 1024;

// The sockets of an accept answer, which must hand over 1 to kMaxOffers
// connections with a pid the manager could see or 0. The answer keeps its
// own descriptors; `sockets` gets a duplicate of each, for as long as the
// connection it stands for lives.
bool takeSockets(const std::vector<servicemanager::Offer>& offers, std::vector<UniqueFd>* sockets) {
  if (offers.empty() || offers.size() > servicemanager::kMaxOffers) return false;
  for (const servicemanager::Offer& offer : offers) {
    if (offer.pid < 0) return false;
  }
  for (const servicemanager::Offer& offer : offers) {
    sockets->emplace_back(duplicateAboveStandard(offer.socket));
    if (!sockets->back()) return false;
  }
  return true;
}

}  // namespace

ManagerLink::~ManagerLink() { drop(); }

status_t ManagerLink::start() {
  if (status_t status = context_->offerObjects(); status != OK) return status;
  secret_ = *context_->secret();
  // No manager yet is no failure: the link comes up once there is one.
  if (connect() != OK) registrations_.lost();
  return OK;
}

status_t ManagerLink::connect() {
  const Deadline deadline = context_->connections().deadline();
  UniqueFd socket;
  if (status_t status = connectEndpoint(context_->managerPath(), &socket, deadline); status != OK) {
    return DEAD_OBJECT;
  }
  auto registrar = std::make_unique<Connection>(std::move(socket));
  if (connectEndpoint(context_->managerPath(), &socket, deadline) != OK) return DEAD_OBJECT;
  Connection channel(std::move(socket));
  Parcel attach, reply;
  servicemanager::writeAttachRequest(&attach, secret_);
  if (status_t status = channel.transact(
          Transaction{ObjectId{}, servicemanager::kAttach, 0, attach}, &reply, deadline);
      status != OK) {
    return status;
  }
  channel_ = channel.takeSocket();
  const int flags = ::fcntl(channel_.get(), F_GETFL);
  registrar_ = std::move(registrar);
  if (flags < 0 || ::fcntl(channel_.get(), F_SETFL, flags | O_NONBLOCK) != 0 || !requestOffers() ||
      loop_.watch(channel_.get()) != OK || loop_.watch(registrar_->fd()) != OK) {
    drop();
    return NO_MEMORY;
  }
  for (const auto& [name, service] : registrations_.services()) {
    const status_t status = registerName(name, service);
    // A name another uid took meanwhile stays theirs; keep serving the rest.
    if (status != OK && status != PERMISSION_DENIED) {
      drop();
      return status;
    }
  }
  return OK;
}

void ManagerLink::drop() {
  if (registrar_) loop_.unwatch(registrar_->fd());
  if (channel_) loop_.unwatch(channel_.get());
  registrar_.reset();
  channel_.reset();
  channelInput_.clear();
  channelFds_.clear();
}

void ManagerLink::lose() {
  drop();
  registrations_.lost();
}

status_t ManagerLink::registerName(const String16& name, const sp<LocalBinder>& service) {
  Parcel data, reply;
  if (status_t status = servicemanager::writeAddRequest(&data, name, service, secret_);
      status != OK) {
    return status;
  }
  return registrar_->transact(Transaction{ObjectId{}, servicemanager::kAdd, 0, data}, &reply,
                              context_->connections().deadline());
}

status_t ManagerLink::addService(const String16& name, const sp<LocalBinder>& service) {
  if (!registrar_) {
    if (status_t status = connect(); status != OK) return status;
    registrations_.retried(registrar_.get());
  }
  const status_t status = registerName(name, service);
  if (status == OK) {
    registrations_.registered(name, service, registrar_.get());
  } else if (!registrar_->alive()) {
    lose();
  }
  return status;
}

bool ManagerLink::requestOffers() {
  Parcel data;
  servicemanager::writeAcceptRequest(&data);
  std::vector<uint8_t> frame;
  appendTransaction(Transaction{ObjectId{}, servicemanager::kAccept, 0, data}, &frame);
  // One small request at a time on an otherwise quiet socket: it always
  // fits, or the channel is broken.
  const ssize_t sent =
      sendWithDescriptors(channel_.get(), frame.data(), frame.size(), nullptr, 0, MSG_DONTWAIT);
  return sent == static_cast<ssize_t>(frame.size());
}

bool ManagerLink::takeOffers(const Adopt& adopt) {
  for (;;) {
    uint8_t chunk[4096];
    const ssize_t got =
        receiveWithDescriptors(channel_.get(), chunk, sizeof chunk, 0, &channelFds_);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
    channelInput_.insert(channelInput_.end(), chunk, chunk + got);
    for (;;) {
      Frame frame;
      size_t consumed = 0;
      const DecodeResult decoded =
          decodeFrame(channelInput_.data(), channelInput_.size(), &frame, &consumed);
      if (decoded == DecodeResult::kNeedMore && channelInput_.size() <= kMaxChannelFrame) break;
      if (decoded != DecodeResult::kComplete || frame.kind != FrameKind::kReply ||
          frame.status != OK) {
        return false;
      }
      // The descriptors of an answer came with its first byte.
      const size_t count = ParcelObjects::descriptorObjects(frame.parcel);
      if (count > channelFds_.size()) return false;
      std::vector<UniqueFd> own(
          std::make_move_iterator(channelFds_.begin()),
          std::make_move_iterator(channelFds_.begin() + static_cast<std::ptrdiff_t>(count)));
      channelFds_.erase(channelFds_.begin(),
                        channelFds_.begin() + static_cast<std::ptrdiff_t>(count));
      std::vector<servicemanager::Offer> offers;
      if (ParcelObjects::adoptDescriptors(frame.parcel, std::move(own)) != OK ||
          servicemanager::IServiceManager::readAcceptReply(frame.parcel, &offers) != OK) {
        return false;
      }
      std::vector<UniqueFd> sockets;
      if (!takeSockets(offers, &sockets)) return false;
      channelInput_.erase(channelInput_.begin(),
                          channelInput_.begin() + static_cast<std::ptrdiff_t>(consumed));
      for (size_t i = 0; i < offers.size(); ++i) {
        adopt(std::move(sockets[i]), static_cast<uid_t>(offers[i].uid),
              static_cast<pid_t>(offers[i].pid));
      }
      if (!requestOffers()) return false;
    }
  }
}

bool ManagerLink::ready(int fd, const Adopt& adopt) {
  if (channel_ && fd == channel_.get()) {
    if (!takeOffers(adopt)) lose();
    return true;
  }
  // The registrar is quiet between registrations: anything on it, its end
  // above all, means the manager has let the names go.
  if (registrar_ && fd == registrar_->fd()) {
    lose();
    return true;
  }
  return false;
}

std::optional<Registrations::Clock::time_point> ManagerLink::idle() {
  if (registrations_.due()) {
    registrations_.retried(connect() == OK ? registrar_.get() : nullptr);
  }
  return registrations_.dueAt();
}

}  // namespace vornix
