#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Interface.h"

namespace vornix::idl {

struct Token {
  enum class Kind { kIdentifier, kNumber, kString, kPunctuation, kEnd };
  Kind kind = Kind::kEnd;
  // The identifier, the string's contents, the punctuation (`->` or one
  // character), or the number as written.
  std::string text;
  uint32_t number = 0;
  Position at;
};

// Splits the text of an interface file into tokens (docs/INTERFACES.md):
// identifiers, numbers up to 2^32 - 1 in decimal or 0x hex, strings of
// printable ASCII between double quotes, punctuation, and `//` comments,
// which may hold any well-formed UTF-8. The token list always ends with one
// kEnd token.
//
// Pure; errors go to `errors` (at most kMaxErrors), each at the byte where
// it was found, and lexing goes on after them so that one run names them
// all. Thread-compatible.
class Lexer {
 public:
  static constexpr size_t kMaxFileBytes = 1024 * 1024;
  static constexpr size_t kMaxIdentifier = 64;
  static constexpr size_t kMaxErrors = 20;

  // False when `errors` gained any.
  static bool tokenize(std::string_view text, std::vector<Token>* tokens,
                       std::vector<Diagnostic>* errors);
};

}  // namespace vornix::idl
