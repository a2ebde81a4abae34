// The argument-to-parcel path of "vornix call" over any command line. The
// input is split at zero bytes into argv words (a zero byte is the one thing
// a word cannot hold). Besides not crashing, the request built must be one a
// receiver accepts, the diagnostic contract must hold, and numbers must be
// read as the C library reads those that fit.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CallArguments.h"
#include "Frame.h"
#include "FuzzSupport.h"
#include "Intent.h"
#include "Numbers.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix::fuzz {
namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Differential: where the value fits in 32 bits (at most 9 digits), strtol
// reads the same number; beyond that parseInt32 wraps, which is checked
// against a reduction done nine digits at a time.
void checkNumber(const char* word) {
  const int32_t value = tool::parseInt32(word);
  const char* p = word;
  while (isCSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  const size_t count = static_cast<size_t>(p - digits);
  if (count <= 9) {
    errno = 0;
    const long expected = std::strtol(word, nullptr, 10);
    // strtol takes "0x" and the like only in other bases; base 10 is plain.
    FUZZ_CHECK(errno == 0 && expected == value);
    return;
  }
  uint64_t modulo = 0;  // the digits' value modulo 2^32
  for (size_t i = 0; i < count; i += 9) {
    uint64_t piece = 0;
    uint64_t scale = 1;
    for (size_t j = i; j < count && j < i + 9; ++j) {
      piece = piece * 10 + static_cast<uint64_t>(digits[j] - '0');
      scale *= 10;
    }
    modulo = (modulo * scale + piece) & 0xffffffffu;
  }
  const uint32_t bits =
      static_cast<uint32_t>(negative ? (0x100000000u - modulo) & 0xffffffffu : modulo);
  FUZZ_CHECK(static_cast<uint32_t>(value) == bits);
}

// A string argument survives the parcel: what s16 writes reads back.
void checkStringRoundTrip(const char* word) {
  const String16 text(word);
  Parcel parcel;
  FUZZ_CHECK(parcel.writeString16(text) == OK);
  String16 back;
  FUZZ_CHECK(parcel.readString16(&back) == OK && back == text && parcel.dataAvail() == 0);
}

// What the tool builds is what the service receives: the same bytes must
// pass the receiving side's checks, directly and inside a frame.
void checkReceivable(const Parcel& request) {
  FUZZ_CHECK(request.dataSize() % 4 == 0 && request.dataSize() <= Parcel::kMaxDataSize);
  Parcel received;
  FUZZ_CHECK(received.setData(request.data(), request.dataSize(), request.objects()) == OK);
  std::vector<uint8_t> wire;
  FUZZ_CHECK(appendTransaction({ObjectId{}, 1, 0, request}, &wire) == OK);
  Frame frame;
  size_t consumed = 0;
  FUZZ_CHECK(decodeFrame(wire.data(), wire.size(), &frame, &consumed) == DecodeResult::kComplete);
  FUZZ_CHECK(consumed == wire.size() && frame.parcel.objects() == request.objects());
}

std::vector<uint8_t> contents(const Parcel& parcel) {
  return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

bool isKeyword(const char* word) {
  return std::strcmp(word, "i32") == 0 || std::strcmp(word, "s16") == 0 ||
         std::strcmp(word, "null") == 0 || std::strcmp(word, "intent") == 0;
}

}  // namespace
}  // namespace vornix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  using namespace vornix::fuzz;
  // Words as the shell would hand them over: each its own zero-terminated
  // array, so that reading past a word's end is caught.
  std::vector<std::string> words;
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() > 512) return 0;
  std::vector<std::vector<char>> storage;
  std::vector<char*> argv;
  for (const std::string& word : words) {
    storage.emplace_back(word.begin(), word.end());
    storage.back().push_back('\0');
  }
  for (std::vector<char>& word : storage) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  int cursor = 0;
  Parcel request;
  const std::optional<String8> diagnostic =
      tool::writeCallArguments(argc, argv.data(), cursor, request);

  // argv is the caller's: intent parsing splits copies, never the words.
  for (size_t i = 0; i < words.size(); ++i) FUZZ_CHECK(words[i] == argv[i]);
  FUZZ_CHECK(cursor >= 0 && cursor <= argc);
  checkReceivable(request);

  if (!diagnostic) {
    FUZZ_CHECK(cursor == argc);
  } else {
    const std::string message(diagnostic->view());
    // The words before the bad one alone succeed and write the same bytes:
    // what was written before a bad argument stays, and nothing else.
    int end = cursor;
    if (cursor == argc) {
      // A value is missing: the bad word is the last keyword.
      FUZZ_CHECK(argc > 0);
      const std::string last = words.back();
      FUZZ_CHECK((last == "i32" && message == "no integer supplied for 'i32'") ||
                 (last == "s16" && message == "no string supplied for 's16'"));
      end = argc - 1;
    } else {
      const std::string& bad = words[static_cast<size_t>(cursor)];
      FUZZ_CHECK(message == "unknown option " + bad);
      FUZZ_CHECK(!isKeyword(bad.c_str()));
    }
    int prefixCursor = 0;
    Parcel prefix;
    FUZZ_CHECK(!tool::writeCallArguments(end, argv.data(), prefixCursor, prefix));
    FUZZ_CHECK(prefixCursor == end && contents(prefix) == contents(request));
    FUZZ_CHECK(prefix.objects() == request.objects());
  }

  // Intent fields from every starting word: the cursor moves forward only,
  // and the record is always receivable.
  for (int start = 0; start < argc && start < 16; ++start) {
    int at = start;
    const tool::Intent intent = tool::parseIntent(argc, argv.data(), at);
    FUZZ_CHECK(at >= start && at <= argc);
    Parcel record;
    FUZZ_CHECK(tool::writeIntent(record, intent) == OK);
    checkReceivable(record);
  }

  for (char* word : argv) {
    if (word == nullptr) break;
    checkNumber(word);
    checkStringRoundTrip(word);
  }
  return 0;
}
