// LIKE pattern matching: "%" matches any run of characters (also none), "_"
// exactly one character, a character after the escape character matches
// itself, and every other character must equal the value's character under
// the locale (case-sensitive).
#pragma once

#include <string_view>

#include "db/types/text_compare.h"

namespace cairn {

constexpr int kNoEscape = -1;

// `escape` is the escape character as an unsigned byte, or kNoEscape.
bool LikeMatch(std::string_view value, std::string_view pattern, int escape, TSqlLocaleId locale);

}  // namespace cairn
