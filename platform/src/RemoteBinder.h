#pragma once

#include <cstdint>
#include <string>

#include "vornix/IBinder.h"

namespace vornix {

// A reference to an object in another process: the endpoint that process
// listens on and the object's id there. Holds no connection of its own;
// transactions go through the process's ConnectionPool, which connects on
// first use. Thread-safe.
class RemoteBinder : public IBinder {
 public:
  RemoteBinder(std::string endpoint, uint32_t object)
      : endpoint_(std::move(endpoint)), object_(object) {}

  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override;

  const std::string& endpoint() const { return endpoint_; }
  uint32_t object() const { return object_; }

 private:
  const std::string endpoint_;
  const uint32_t object_;
};

}  // namespace vornix
