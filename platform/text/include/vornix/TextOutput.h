#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornix {

class String8;
class String16;

// A text stream bound to a file descriptor. Writes are collected in a buffer
// and handed to the descriptor in large blocks: when the buffer fills, when
// flush() is called, and when the process exits. A stream may be tied to
// another; before the stream hands anything to its descriptor it flushes the
// stream it is tied to, so that lines of both appear in the order written.
// Not thread-safe: the two standard streams are for the process's main flow.
class TextOutput {
 public:
  // `bufferSize` 0 makes every write go to the descriptor at once.
  TextOutput(int fd, size_t bufferSize, TextOutput* tiedTo);
  ~TextOutput();
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Writes `length` bytes. Returns false once the descriptor has failed (for
  // example a closed pipe or a full disk); later writes are then dropped.
  bool writeText(const char* text, size_t length);
  // Hands everything pending to the descriptor; false once it has failed.
  bool flush();
  // The errno of the write that failed, 0 while none has.
  int error() const { return error_; }

 private:
  bool drain(const char* bytes, size_t length);

  int fd_;
  // Pending bytes, at most `capacity_` of them.
  std::vector<char> buffer_;
  size_t capacity_;
  TextOutput* tiedTo_;
  bool failed_ = false;
  int error_ = 0;
};

// Standard output (buffered) and standard error (unbuffered, tied to aout so
// that a merged stream keeps the order in which the lines were written). Both
// are delivered by the time the process exits normally.
extern TextOutput& aout;
extern TextOutput& aerr;

TextOutput& operator<<(TextOutput& out, const char* text);
TextOutput& operator<<(TextOutput& out, unsigned int value);
TextOutput& operator<<(TextOutput& out, int value);
TextOutput& operator<<(TextOutput& out, const String8& text);

}  // namespace vornix
