#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vornix {

// Base of every object that is shared through strong references (sp<T>).
// The object is destroyed when its last strong reference is dropped.
// Counting is atomic, so references may be copied and dropped on any thread;
// the object itself promises nothing more about thread-safety.
class RefBase {
 public:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

  void incStrong() const;
  // Destroys the object when the count reaches zero.
  void decStrong() const;
  // Adds a reference only while the object still has one: false once its
  // count has reached zero (it is being destroyed). For registries that hold
  // plain pointers to objects that remove themselves when they go.
  bool tryIncStrong() const;
  // The current number of strong references; for tests and diagnostics only,
  // since it may change at once on another thread.
  int32_t getStrongCount() const;

 protected:
  RefBase() = default;
  virtual ~RefBase();

 private:
  mutable std::atomic<int32_t> strong_{0};
};

// A strong, counted reference to a RefBase-derived object; may be null.
// Copying adds a reference, destruction and reassignment release one.
template <typename T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}           // NOLINT: null converts implicitly
  sp(T* object) : ptr_(object) {  // NOLINT: raw pointers adopt like a copy
    if (ptr_) ptr_->incStrong();
  }
  sp(const sp& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->incStrong();
  }
  sp(sp&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  sp(const sp<U>& other) : ptr_(other.get()) {  // NOLINT: upcasts convert implicitly
    if (ptr_) ptr_->incStrong();
  }
  ~sp() {
    if (ptr_) ptr_->decStrong();
  }

  sp& operator=(sp other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  // The one place that allocates reference-counted objects.
  template <typename... Args>
  static sp make(Args&&... args) {
    return sp(new T(std::forward<Args>(args)...));
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void clear() { sp().swap(*this); }
  void swap(sp& other) noexcept { std::swap(ptr_, other.ptr_); }

  friend bool operator==(const sp& a, std::nullptr_t) { return a.ptr_ == nullptr; }
  friend bool operator==(const sp& a, const sp& b) { return a.ptr_ == b.ptr_; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace vornix
