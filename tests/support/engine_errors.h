// What a test asks of a failing call: the engine error code it raises, or
// the message of the database error it raises.
//
// Only database errors are caught; any other exception leaves the helper,
// so that the test fails on it instead of reading it as an error code.
#pragma once

#include <functional>
#include <string>

#include "db/base/errors.h"

namespace cairn::test {

// The code of the engine error that `action` raises; CAIRN_NONE when it
// raises none. `raised`, when given, receives the exception.
inline TErrorCode CodeOf(const std::function<void()>& action, ECairnEngineError* raised = nullptr) {
  try {
    action();
  } catch (const ECairnEngineError& e) {
    if (raised != nullptr) *raised = e;
    return e.Code();
  }
  return CAIRN_NONE;
}

// The message of the database error that `action` raises (for an engine
// error "Cairn Engine Error # <code> <text>"); "no error" when it raises
// none.
inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace cairn::test
