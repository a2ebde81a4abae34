#pragma once

#include <string>
#include <vector>

#include "Interface.h"

namespace vornix::idl {

// The rules of the language that a document that reads whole must still
// follow (docs/INTERFACES.md, "Rules"): names, types that resolve, codes,
// sizes and descriptors. Resolves each named type to its record or
// interface on the way. Appends one error per breach; true when none.
// Pure.
bool checkDocument(Document* document, std::vector<Diagnostic>* errors);

// True when `name` is a keyword of C++, or a name the generated code
// keeps for itself, so that it cannot be a name of the file.
bool isReservedWord(const std::string& name);

}  // namespace vornix::idl
