#include "vornix/TextOutput.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <utility>

#include "NeverDestroyed.h"
#include "vornix/String8.h"

namespace vornix {

namespace {

// Large enough that a long listing costs a write per few hundred lines, small
// enough that its pages stay a small part of a short-lived client.
constexpr size_t kStandardOutputBuffer = 16 * 1024;

// Flushes standard output at exit, as a static object whose destructor
// runs where an atexit() handler registered at the same moment would. The
// stream itself is never destroyed, so that destructors that run later can
// still use it. Not atexit() itself: that is linked into the program, at
// the end of its code beside what is never run, and calling it maps that
// code too; a destructor is registered through the C library.
struct FlushAtExit {
  ~FlushAtExit();
};

TextOutput& standardOutput() {
  static NeverDestroyed<TextOutput> out(1, kStandardOutputBuffer, nullptr);
  static const FlushAtExit flush;
  return out.value;
}

FlushAtExit::~FlushAtExit() { standardOutput().flush(); }

TextOutput& standardError() {
  static NeverDestroyed<TextOutput> err(2, size_t{0}, &standardOutput());
  return err.value;
}

}  // namespace

TextOutput& aout = standardOutput();
TextOutput& aerr = standardError();

TextOutput::TextOutput(int fd, size_t bufferSize, TextOutput* tiedTo)
    : fd_(fd), capacity_(bufferSize), tiedTo_(tiedTo) {
  buffer_.reserve(bufferSize);
}

TextOutput::~TextOutput() { flush(); }

bool TextOutput::writeText(const char* text, size_t length) {
  if (failed_) return false;
  if (length == 0) return true;
  if (length <= capacity_ - buffer_.size()) {
    buffer_.insert(buffer_.end(), text, text + length);
    return true;
  }
  if (!flush()) return false;
  if (length <= capacity_) {
    buffer_.insert(buffer_.end(), text, text + length);
    return true;
  }
  // Copying a block larger than the buffer would only add a second write.
  return drain(text, length);
}

bool TextOutput::flush() {
  if (failed_) return false;
  if (buffer_.empty()) return true;
  // Take the bytes out first: if streams are tied in a cycle, the tied
  // stream's flush comes back here and finds nothing left to do.
  std::vector<char> pending;
  pending.swap(buffer_);
  const bool ok = drain(pending.data(), pending.size());
  pending.clear();
  if (buffer_.empty()) buffer_.swap(pending);  // keep the reserved capacity
  return ok;
}

bool TextOutput::drain(const char* bytes, size_t length) {
  if (tiedTo_ != nullptr) tiedTo_->flush();
  while (length > 0) {
    const ssize_t written = ::write(fd_, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A closed pipe or a bad descriptor will not recover; dropping the
      // rest keeps a writer from failing on every line.
      failed_ = true;
      error_ = written < 0 ? errno : EIO;
      buffer_.clear();
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

TextOutput& operator<<(TextOutput& out, const char* text) {
  if (text != nullptr) out.writeText(text, std::strlen(text));
  return out;
}

namespace {

// Formats into a caller's array so that printing a number never allocates.
void writeDecimal(TextOutput& out, bool negative, unsigned int magnitude) {
  char digits[16];
  char* const end = digits + sizeof digits;
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--begin = '-';
  out.writeText(begin, static_cast<size_t>(end - begin));
}

}  // namespace

TextOutput& operator<<(TextOutput& out, unsigned int value) {
  writeDecimal(out, false, value);
  return out;
}

TextOutput& operator<<(TextOutput& out, int value) {
  // Negate in unsigned arithmetic so INT_MIN does not overflow.
  const auto bits = static_cast<unsigned int>(value);
  writeDecimal(out, value < 0, value < 0 ? 0u - bits : bits);
  return out;
}

TextOutput& operator<<(TextOutput& out, const String8& text) {
  out.writeText(text.c_str(), text.size());
  return out;
}

}  // namespace vornix
