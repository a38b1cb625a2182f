/*
 * Passes string comparison and case mapping of SQL values on to the engine's collation functions,
 * and adds a character test with shortcuts.
 */
#include "db/types/text_compare.h"

namespace cairn {

int SqlCompareText(TSqlLocaleId locale, std::string_view a, std::string_view b,
                   bool caseInsensitive, std::size_t length) {
  return CompareText(locale, a, b, caseInsensitive, length);
}

std::string SqlUpperCase(TSqlLocaleId locale, std::string_view text) {
  return UpperCase(locale, text);
}

std::string SqlLowerCase(TSqlLocaleId locale, std::string_view text) {
  return LowerCase(locale, text);
}

bool SqlSameChar(TSqlLocaleId locale, char a, char b) {
  if (a == b) return true;
  // Under this locale different bytes are different characters, so no collation call is needed.
  if (locale == kAnsiStandardLocale) return false;
  return CompareText(locale, std::string_view(&a, 1), std::string_view(&b, 1), false) == 0;
}

}  // namespace cairn
