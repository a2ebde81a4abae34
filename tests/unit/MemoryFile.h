// An in-memory file for the unit tests that catch what a stream writes: its
// descriptor to write to, and everything written so far. Closed with it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "UniqueFd.h"

namespace vornix {

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("unit-test-output", 0)) { EXPECT_TRUE(fd_); }
  int fd() const { return fd_.get(); }
  std::string text() const {
    std::string text;
    char block[4096];
    ssize_t got = 0;
    off_t at = 0;
    while ((got = pread(fd_.get(), block, sizeof block, at)) > 0) {
      text.append(block, static_cast<size_t>(got));
      at += got;
    }
    return text;
  }

 private:
  UniqueFd fd_;
};

}  // namespace vornix
