// The interface compiler's front end under any file: lexing, parsing and
// the checks must end with a document or errors, never a crash or a hang,
// and a document they accept must render to a canonical text that reads
// back to itself and must generate code.
//
// Input: the text of an interface file.
#include <string>
#include <string_view>
#include <vector>

#include "CppGenerator.h"
#include "FuzzSupport.h"
#include "Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::idl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Document document;
  std::vector<Diagnostic> errors;
  const bool parsed = Parser::parse(text, &document, &errors);
  FUZZ_CHECK(parsed == errors.empty());
  for (const Diagnostic& error : errors) {
    FUZZ_CHECK(error.at.line >= 1 && error.at.column >= 1 && !error.message.empty());
  }
  if (!parsed) return 0;
  const std::string canonical = renderDocument(document);
  Document again;
  FUZZ_CHECK(Parser::parse(canonical, &again, &errors));
  FUZZ_CHECK(renderDocument(again) == canonical);
  const GeneratedFiles files = generateCpp(document, "Fuzzed", "fuzzed.vxi");
  FUZZ_CHECK(files.source.find(canonical.substr(0, 8)) != std::string::npos);
  return 0;
}
