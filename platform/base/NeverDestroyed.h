#pragma once

#include <utility>

namespace vornix {

// Holds a T that is constructed but never destroyed: for process-wide
// objects that must stay usable by atexit handlers and by destructors of
// other statics, whatever order those run in.
template <typename T>
union NeverDestroyed {
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) : value(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}
  T value;
};

}  // namespace vornix
