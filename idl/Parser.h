#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "Interface.h"

namespace vornix::idl {

// Reads the text of an interface file (docs/INTERFACES.md) into a Document
// and checks every rule of the language on it, so that a document it
// returns always generates code that compiles.
//
// Pure and bounded: any text, however large, deep or malformed, gives a
// document or errors, never a crash; recursion stops at kMaxTypeDepth
// nested types. Syntax errors stop the reading at the first one; the rules
// of a document that reads whole are all checked and every breach is
// reported. Errors come with the line and column where they were found.
// Thread-compatible.
class Parser {
 public:
  static constexpr size_t kMaxTypeDepth = 16;

  // False (and `document` unspecified) when `errors` gained any.
  static bool parse(std::string_view text, Document* document, std::vector<Diagnostic>* errors);
};

}  // namespace vornix::idl
