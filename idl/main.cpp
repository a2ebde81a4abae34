// vornix-idl: compiles interface files into C++ and asks running services
// for their interfaces (docs/INTERFACES.md). Built with
// VORNIX_IDL_GENERATE_ONLY it is vornix-idl-generate, which knows only
// generate and needs no platform, so that the build can compile the
// platform's own interfaces with it.
#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

constexpr char kUsage[] =
    "Usage: vornix-idl generate FILE.vxi OUTDIR\n"
    "       vornix-idl describe SERVICE\n"
    "       vornix-idl --help | --version\n"
    "  generate  write OUTDIR/FILE.h and OUTDIR/FILE.cpp: the client and service code\n"
    "  describe  print the interface definition that the running SERVICE answers with\n";

// A verb, how many arguments it takes and what runs it.
struct Verb {
  const char* name;
  int arguments;
  int (*run)(char** arguments);
};

constexpr Verb kVerbs[] = {
    {"generate", 2, [](char** a) { return vornix::idl::generateCommand(a[0], a[1]); }},
#ifndef VORNIX_IDL_GENERATE_ONLY
    {"describe", 1, [](char** a) { return vornix::idl::describeCommand(a[0]); }},
#endif
};

int usageError(const char* what, const char* word) {
  std::fprintf(stderr, "vornix-idl: %s%s (try --help)\n", what, word);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command given", "");
  const char* word = argv[1];
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(word, "--version") == 0) {
    std::printf("vornix-idl %s\n", VORNIX_VERSION);
    return 0;
  }
  for (const Verb& verb : kVerbs) {
    if (std::strcmp(word, verb.name) != 0) continue;
    if (argc - 2 != verb.arguments) return usageError("wrong number of arguments for ", word);
    return verb.run(argv + 2);
  }
  return usageError("unknown command ", word);
}
