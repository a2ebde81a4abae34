// Diagnostic: writes one diagnostic line to standard error, "vornix: "
// followed by the given pieces and a newline, in one write so that lines of
// concurrent writers do not interleave.
#pragma once

#include <initializer_list>
#include <string_view>

namespace vornix::tool {

void printDiagnostic(std::initializer_list<std::string_view> pieces);

}  // namespace vornix::tool
