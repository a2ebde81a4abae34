#pragma once

#include <chrono>
#include <cstddef>

#include "vornix/LocalBinder.h"

namespace vornix::demo {

// Code 1: a file descriptor and a string in; writes the string, as UTF-8,
// and a newline into the descriptor, and replies with nothing. The line may
// take at most kMaxLineBytes (so that one write takes it whole); a
// descriptor that takes nothing within kWriteWait is answered TIMED_OUT, so
// that a caller handing a full pipe stalls no other call. BAD_VALUE without
// this service's interface token, a descriptor or the string.
//
// Thread-safe.
class LineService : public LocalBinder {
 public:
  static constexpr uint32_t kWriteLine = 1;
  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr std::chrono::milliseconds kWriteWait{1000};

  LineService();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

}  // namespace vornix::demo
