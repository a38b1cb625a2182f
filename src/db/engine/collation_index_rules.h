// Points the index keys' text rules at the table-locale collation.
//
// Index keys compare and upper-case string key values through hooks
// (index_text_rules.h) that default to the locale-0 rules. The engine calls
// InstallCollationIndexTextRules when it starts, so that keys of tables with
// another locale follow that locale's collation (accents ignored, case
// significant) and case mapping.
#pragma once

#include "db/storage/index_text_rules.h"

namespace cairn {

// The rules: locale 0 compares bytes (a shorter value that is a prefix of a
// longer one sorts first) and upper-cases with the ANSI mapping; other
// locales use CompareText and UpperCase of collation.h.
TIndexTextRules CollationIndexTextRules();
void InstallCollationIndexTextRules();

}  // namespace cairn
