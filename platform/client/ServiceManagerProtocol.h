#pragma once

#include <cstddef>
#include <cstdint>

namespace vornix {

// The transactions the service manager's object (id 0 at its endpoint)
// answers, shared by the client proxy and the daemon. Every request starts
// with the interface token of IServiceManager::descriptor().
namespace servicemanager {

inline constexpr char kDescriptor[] = "vornix.os.IServiceManager";

// name (string) -> binder (a null object when none)
inline constexpr uint32_t kLookup = 1;
// after (optional string: the last name of the previous page, null to start)
//   -> count (int32), total (int32: the names the manager holds, so that the
//   caller can make room for all of them at once), count names (strings),
//   more (int32: 1 when names follow)
inline constexpr uint32_t kList = 2;
// name (string), service (binder) -> status only
inline constexpr uint32_t kAdd = 3;
// name (string) -> status only
inline constexpr uint32_t kRemove = 4;
// name (string), timeout (int32 milliseconds) -> binder: the service as soon
// as the name is registered, or a null object once the timeout has passed
inline constexpr uint32_t kWaitFor = 5;
// The longest wait the manager grants one call; a caller that wants longer
// asks again.
inline constexpr int32_t kMaxWaitMs = 3600 * 1000;

// A list reply stops adding names once they take this many bytes. A caller
// holds one page besides the names it took from the pages before; a page
// this small, frame and all, fits the reply buffer a client connection keeps
// anyway (Connection::kReplyBufferSize, 16 KiB), so a listing needs no
// buffer beyond the names. That is still some 700 short names a round trip.
inline constexpr size_t kListPageBytes = 16 * 1024 - 256;

inline constexpr size_t kMaxNameBytes = 255;
// The most names the manager holds; a listing that passes it is broken.
inline constexpr size_t kMaxNames = 65536;

}  // namespace servicemanager
}  // namespace vornix
