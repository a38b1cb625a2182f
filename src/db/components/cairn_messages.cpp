/*
 * Puts a name in place of the first "%s" of a message, leaves a message without one unchanged, and
 * throws the text as EDatabaseError.
 */
#include "db/components/cairn_messages.h"

#include "db/base/errors.h"

namespace cairn {

std::string FormatMessage(const char* message, std::string_view name) {
  std::string text(message);
  std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

void RaiseDatabaseError(const char* message) {
  throw EDatabaseError(message);
}

void RaiseDatabaseError(const char* message, std::string_view name) {
  throw EDatabaseError(FormatMessage(message, name));
}

}  // namespace cairn
