// The SQL layer's door to collation: string comparison and case mapping of
// expression values under a locale id.
//
// Locale 0 ("ANSI Standard") compares unsigned bytes, the texts read as if
// they ended in zero bytes, and maps case with the Windows-1252 mapping.
// Other locale ids are compared by the engine's collation (ICU).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/base/collation.h"

namespace cairn {

using TSqlLocaleId = TLocaleId;

// -1, 0 or 1. With `length` > 0 only the first `length` characters count.
int SqlCompareText(TSqlLocaleId locale, std::string_view a, std::string_view b,
                   bool caseInsensitive, std::size_t length = 0);
std::string SqlUpperCase(TSqlLocaleId locale, std::string_view text);
std::string SqlLowerCase(TSqlLocaleId locale, std::string_view text);

// True when the two single characters are equal under the locale
// (case-sensitive; other locales ignore non-spacing marks).
bool SqlSameChar(TSqlLocaleId locale, char a, char b);

}  // namespace cairn
