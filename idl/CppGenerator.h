#pragma once

#include <string>

#include "Interface.h"

namespace vornix::idl {

struct GeneratedFiles {
  std::string header;
  std::string source;
};

// Writes the C++ of a checked document (docs/INTERFACES.md, "Generated
// code"): per record a struct with its parcel functions, per interface a
// struct of constants, a client class and a service base class. `stem`
// names the files (stem.h, stem.cpp), `origin` the interface file in the
// comment that heads them. The code compiles without warnings under the
// project's flags for any document that Parser accepted.
//
// Pure; thread-compatible.
GeneratedFiles generateCpp(const Document& document, const std::string& stem,
                           const std::string& origin);

}  // namespace vornix::idl
