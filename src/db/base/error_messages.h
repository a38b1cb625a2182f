// The message texts of the engine error codes, kept apart from the code
// table so that a translated set could replace them.
#pragma once

#include <cstdint>

namespace cairn {

// The printf-like text of a code ("%s" placeholders only), or nullptr when
// the code has no message.
const char* ErrorMessageText(std::uint16_t code);

}  // namespace cairn
