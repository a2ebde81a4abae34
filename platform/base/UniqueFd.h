#pragma once

namespace vornix {

// Owns one file descriptor and closes it when dropped. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Takes a descriptor that was just made or received, moved above the
// standard ones (0, 1 and 2) when it landed on one of them: a program that
// runs with standard output closed must not have its output written into a
// socket of the platform. Close-on-exec either way. Empty when `fd` is -1
// or the move failed (errno tells why).
UniqueFd aboveStandard(int fd);

// A close-on-exec duplicate of `fd`, above the standard descriptors; -1
// when it cannot be made (errno tells why).
int duplicateAboveStandard(int fd);

}  // namespace vornix
