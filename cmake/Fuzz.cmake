# The fuzz build: libFuzzer targets over the code that reads bytes from other
# processes or words from the command line. It is a configuration of its own
# (clang, -DVORNIX_FUZZ=ON) because the everyday build uses g++ and must not
# carry coverage instrumentation. scripts/fuzz.sh sets it up and runs it.
option(VORNIX_FUZZ "Build the libFuzzer targets and their ctest runs (label fuzz); needs clang" OFF)
set(VORNIX_FUZZ_SECONDS 25 CACHE STRING "How long each fuzz target runs under ctest, in seconds")

if(VORNIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORNIX_FUZZ=ON needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(VORNIX_SANITIZE)
    message(FATAL_ERROR "VORNIX_FUZZ=ON already sanitizes; leave VORNIX_SANITIZE off")
  endif()
  # Everything is instrumented, not only the harnesses: the coverage that
  # steers the fuzzer and the checks that catch faults must reach the
  # platform and tool code under test. Every UB report aborts, so that
  # libFuzzer keeps the input that caused it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  enable_testing()
  add_subdirectory(fuzz)
endif()
