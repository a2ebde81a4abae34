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

// True when `name` is a keyword of C++ (or of the language), which the
// generated code could not use as a name.
bool isReservedWord(const std::string& name);

}  // namespace vornix::idl
