/*
 * Implements the three demo services: both echo services hand back a copy of the request rewound
 * to its start, and the math methods fill their out-parameters and always return OK.
 */
#include "DemoServices.h"

#include <cstdint>
#include <string>

#include "vornix/Parcel.h"

namespace vornix::demo {
namespace {

status_t echo(const Parcel& data, Parcel* reply) {
  *reply = data;
  // The copy keeps the request's read position, so without the rewind the caller would start
  // reading the reply at that position rather than at its first byte.
  reply->setDataPosition(0);
  return OK;
}

}  // namespace

status_t EchoService::onUnknownTransaction(uint32_t, const Parcel& data, Parcel* reply,
                                           const Caller&) {
  return echo(data, reply);
}

status_t AnyEchoService::onTransact(uint32_t, const Parcel& data, Parcel* reply, const Caller&) {
  return echo(data, reply);
}

status_t MathService::add(int32_t a, int32_t b, int32_t* sum, const Caller&) {
  // Wraps like the 32-bit arithmetic of the callers rather than overflowing.
  *sum = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  return OK;
}

status_t MathService::upperCase(const std::string& text, std::string* upper, const Caller&) {
  *upper = text;
  for (char& c : *upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return OK;
}

}  // namespace vornix::demo
