#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "Line.h"

namespace vornix::demo {

// Code 1: a file descriptor and a string in; writes the string, as UTF-8,
// and a newline into the descriptor, and replies with nothing. The line may
// take at most kMaxLineBytes (so that one write takes it whole); a
// descriptor that takes nothing within kWriteWait is answered TIMED_OUT, so
// that a caller handing a full pipe stalls no other call. BAD_VALUE without
// this service's interface token, a descriptor or the string (a string that
// is not well-formed UTF-16 does not read). Built from Line.vxi.
//
// Thread-safe.
class LineService : public ILineService {
 public:
  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr std::chrono::milliseconds kWriteWait{1000};

  status_t writeLine(int target, const std::string& text, const Caller& caller) override;
};

}  // namespace vornix::demo
