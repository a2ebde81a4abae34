// The check of a description query's answer that the tests of generated
// services share: it parses back, with one interface of the given
// descriptor and number of methods.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Parser.h"

namespace vornix {

inline ::testing::AssertionResult describesInterface(const std::string& text,
                                                     const std::string& descriptor,
                                                     size_t methods) {
  idl::Document document;
  std::vector<idl::Diagnostic> errors;
  if (!idl::Parser::parse(text, &document, &errors)) {
    return ::testing::AssertionFailure() << "the description does not parse:\n" << text;
  }
  if (document.interfaces.size() != 1) {
    return ::testing::AssertionFailure()
           << document.interfaces.size() << " interfaces described, not 1";
  }
  const auto& interface = document.interfaces[0];
  if (interface.descriptor != descriptor || interface.methods.size() != methods) {
    return ::testing::AssertionFailure()
           << "described " << interface.descriptor << " with " << interface.methods.size()
           << " methods, not " << descriptor << " with " << methods;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vornix
