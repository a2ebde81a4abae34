#include "DemoServices.h"

#include <cstdint>
#include <string>

#include "vornix/Parcel.h"

namespace vornix::demo {

status_t EchoService::onTransact(uint32_t, const Parcel& data, Parcel* reply, const Caller&) {
  *reply = data;
  reply->setDataPosition(0);
  return OK;
}

MathService::MathService() : LocalBinder(String16("vornix.demo.IMath")) {}

status_t MathService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                 const Caller& caller) {
  if (code != kAdd && code != kUpperCase) return LocalBinder::onTransact(code, data, reply, caller);
  if (!data.enforceInterface(descriptor())) return BAD_VALUE;
  if (code == kAdd) {
    int32_t a = 0, b = 0;
    if (data.readInt32(&a) != OK || data.readInt32(&b) != OK) return BAD_VALUE;
    // Wraps like the 32-bit arithmetic of the callers rather than overflowing.
    return reply->writeInt32(
        static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)));
  }
  String16 text;
  if (data.readString16(&text) != OK) return BAD_VALUE;
  std::u16string upper(text.view());
  for (char16_t& unit : upper) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return reply->writeString16(String16(std::move(upper)));
}

}  // namespace vornix::demo
