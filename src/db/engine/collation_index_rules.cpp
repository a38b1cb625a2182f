/*
 * Supplies the comparison and upper-casing that index keys use for strings, choosing by table
 * locale between plain byte order and the collation, and registers both as hooks.
 */
#include "db/engine/collation_index_rules.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "db/engine/collation.h"

namespace cairn {

namespace {

std::string_view View(const std::uint8_t* text, std::size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

int Compare(std::int32_t locale, const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b,
            std::size_t bLength) {
  if (locale == 0) {
    // memcmp compares unsigned bytes, so codes from 128 up sort after ASCII; its result is reduced
    // to -1, 0 or 1.
    int c = std::memcmp(a, b, std::min(aLength, bLength));
    if (c == 0) return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
    return c < 0 ? -1 : 1;
  }
  return CompareText(static_cast<TLocaleId>(locale), View(a, aLength), View(b, bLength), false);
}

void Upper(std::int32_t locale, std::uint8_t* text, std::size_t length) {
  const std::string upper = UpperCase(static_cast<TLocaleId>(locale), View(text, length));
  // The key is rewritten in place, so the mapped text must be at least length bytes long.
  std::memcpy(text, upper.data(), length);
}

}  // namespace

TIndexTextRules CollationIndexTextRules() {
  return TIndexTextRules{Compare, Upper};
}

void InstallCollationIndexTextRules() {
  SetIndexTextRules(CollationIndexTextRules());
}

}  // namespace cairn
