#pragma once

#include "Echo.h"
#include "Math.h"
#include "vornix/LocalBinder.h"

namespace vornix::demo {

// Echo.vxi: replies with the request's bytes unchanged, whatever the code
// (but the description query, which the generated base answers), so that a
// caller sees exactly what it sent.
class EchoService : public IEchoService {
 protected:
  status_t onUnknownTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                const Caller& caller) override;
};

// The same echo under any descriptor, possibly empty: it promises no
// interface, so it gives no description and answers that code like any
// other.
class AnyEchoService : public LocalBinder {
 public:
  explicit AnyEchoService(String16 descriptor) : LocalBinder(std::move(descriptor)) {}

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

// Math.vxi: code 1 adds two 32-bit integers (wrapping), code 2 upper-cases
// the ASCII letters of a string. The generated base refuses a request
// without the interface token, or whose arguments do not read, with
// BAD_VALUE, and other codes with UNKNOWN_TRANSACTION.
class MathService : public IMathService {
 public:
  status_t add(int32_t a, int32_t b, int32_t* sum, const Caller& caller) override;
  status_t upperCase(const std::string& text, std::string* upper, const Caller& caller) override;
};

}  // namespace vornix::demo
