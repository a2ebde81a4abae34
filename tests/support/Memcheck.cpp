#include "Memcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Probes.h"

namespace vornix::test::memcheck {
namespace {

// valgrind is several times slower, more so on a busy machine.
constexpr int kSlowdown = 6;

std::string valgrind() { return findInPath("valgrind"); }

}  // namespace

bool requested() {
  const char* value = std::getenv("VORNIX_TEST_MEMCHECK");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::string unavailable() {
  if (kAddressSanitized) return "this build uses AddressSanitizer, which valgrind cannot run";
  if (valgrind().empty()) return "valgrind is not installed";
  return {};
}

Command wrap(const Command& command, const std::string& reportPath) {
  if (!requested()) return command;
  Command wrapped{valgrind(),
                  {"--error-exitcode=" + std::to_string(kErrorExit), "--leak-check=full",
                   "--errors-for-leak-kinds=definite,indirect",
                   "--show-leak-kinds=definite,indirect", "--log-file=" + reportPath},
                  command.environment,
                  "valgrind"};
  // valgrind hands its program the name it was given as argv[0], which
  // diagnostics print: a program with a name of its own is found in PATH
  // under that name.
  const std::filesystem::path path(command.path);
  if (!command.name.empty() && path.filename() == command.name) {
    const char* inherited = std::getenv("PATH");
    wrapped.environment.push_back("PATH=" + path.parent_path().string() + ":" +
                                  (inherited ? inherited : "/usr/bin:/bin"));
    wrapped.args.push_back(command.name);
  } else {
    wrapped.args.push_back(command.path);
  }
  wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
  return wrapped;
}

milliseconds scaled(milliseconds bound) { return requested() ? bound * kSlowdown : bound; }

void expectClean(const std::string& what, bool clean, const std::string& reportPath) {
  if (requested() && !clean) ADD_FAILURE() << what << " under memcheck:\n" << readFile(reportPath);
}

}  // namespace vornix::test::memcheck
