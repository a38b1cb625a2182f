// Small helpers shared by the BLOB tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/base/errors.h"

namespace cairn::testing_blob {

// Runs `fn` and checks that it raises the engine error `code`.
inline void ExpectEngineError(TErrorCode code, const std::function<void()>& fn) {
  try {
    fn();
    ADD_FAILURE() << "expected engine error " << code << ", nothing was raised";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), code) << e.what();
  }
}

// Bytes that do not compress well and show where each one came from.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace cairn::testing_blob
