// The generate verb, which needs no platform: the build runs it to make the
// platform's own interface code (vornix-idl-generate).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "CppGenerator.h"
#include "Lexer.h"
#include "Parser.h"

namespace vornix::idl {
namespace {

// Reads at most one byte more than a file may hold, so a huge file costs
// no more than that.
bool readFile(const char* path, std::string* text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    complain(std::string(path) + ": " + std::strerror(errno));
    return false;
  }
  // Sizing the buffer to kMaxFileBytes + 1 lets an oversized file still be caught: Lexer::tokenize
  // rejects any text longer than kMaxFileBytes, and reading one byte past the limit is enough to
  // trip that check (limit 1048576, buffer 1048577).
  text->resize(Lexer::kMaxFileBytes + 1);
  const size_t got = std::fread(text->data(), 1, text->size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    complain(std::string(path) + ": read error");
    return false;
  }
  // Shrinks to the bytes actually read. A short read at end of file is not an error; only ferror
  // is.
  text->resize(got);
  return true;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    complain(path.string() + ": " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is checked as well, since buffered bytes may fail to reach the file only when it is
  // flushed on close.
  if (std::fclose(file) != 0 || !written) {
    complain(path.string() + ": write error");
    return false;
  }
  return true;
}

}  // namespace

void complain(const std::string& line) { std::fprintf(stderr, "vornix-idl: %s\n", line.c_str()); }

// Reads, parses and generates, then writes stem.h and stem.cpp into outputDirectory, creating that
// directory if needed. Returns 0 on success and 1 after any reported failure.
int generateCommand(const char* file, const char* outputDirectory) {
  std::string text;
  if (!readFile(file, &text)) return 1;
  Document document;
  std::vector<Diagnostic> errors;
  if (!Parser::parse(text, &document, &errors)) {
    // Parse errors print as file:line:column: message, one line per diagnostic.
    for (const Diagnostic& error : errors) {
      std::fprintf(stderr, "%s:%u:%u: %s\n", file, error.at.line, error.at.column,
                   error.message.c_str());
    }
    return 1;
  }
  const std::filesystem::path input(file);
  // The stem drops the directory and the last extension: a/b/Foo.x gives Foo.
  const std::string stem = input.stem().string();
  const GeneratedFiles files = generateCpp(document, stem, input.filename().string());
  const std::filesystem::path directory(outputDirectory);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    complain(directory.string() + ": " + error.message());
    return 1;
  }
  // The && stops at the first failed write, so the source is not written when the header fails.
  return writeFile(directory / (stem + ".h"), files.header) &&
                 writeFile(directory / (stem + ".cpp"), files.source)
             ? 0
             : 1;
}

}  // namespace vornix::idl
