#pragma once

#include "vornix/LocalBinder.h"

namespace vornix::demo {

// Replies with the request's bytes unchanged, whatever the code, so that a
// caller sees exactly what it sent.
class EchoService : public LocalBinder {
 public:
  explicit EchoService(String16 descriptor) : LocalBinder(std::move(descriptor)) {}

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

// Code 1: two 32-bit integers in, their sum out (wrapping). Code 2: a string
// in, the string upper-cased (ASCII letters) out. Other codes are unknown; a
// request without this service's interface token is refused with BAD_VALUE.
class MathService : public LocalBinder {
 public:
  static constexpr uint32_t kAdd = 1;
  static constexpr uint32_t kUpperCase = 2;

  MathService();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

}  // namespace vornix::demo
