/*
 * Keeps one process-wide pair of text hooks, which start as byte comparison and Windows-1252
 * upper-casing; both defaults ignore the locale.
 */
#include "db/storage/index_text_rules.h"

#include <algorithm>
#include <cstring>

namespace cairn {

namespace {

int ByteCompare(std::int32_t, const std::uint8_t* a, std::size_t aLength, const std::uint8_t* b,
                std::size_t bLength) {
  int c = std::memcmp(a, b, std::min(aLength, bLength));
  // With an equal common prefix the shorter value sorts first: "AB" before "ABC".
  if (c == 0) c = aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void AnsiUpper(std::int32_t, std::uint8_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = AnsiUpperCase(text[i]);
}

TIndexTextRules& Rules() {
  static TIndexTextRules rules{ByteCompare, AnsiUpper};
  return rules;
}

}  // namespace

std::uint8_t AnsiUpperCase(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return std::uint8_t(c - 32);
  switch (c) {
    case 0x9A:  // s caron
    case 0x9C:  // oe
    case 0x9E:  // z caron
      return std::uint8_t(c - 0x10);
    case 0xFF:  // y diaeresis
      // Needs its own case because subtracting 0x20 would give 0xDF, the sharp s.
      return 0x9F;
    default:
      break;
  }
  // 0xE9 becomes 0xC9; 0xF7 is the division sign and has no upper case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return std::uint8_t(c - 0x20);
  return c;
}

const TIndexTextRules& IndexTextRules() {
  return Rules();
}

void SetIndexTextRules(const TIndexTextRules& rules) {
  // Each hook falls back separately, so one may be replaced alone.
  Rules().Compare = rules.Compare ? rules.Compare : ByteCompare;
  Rules().UpperCase = rules.UpperCase ? rules.UpperCase : AnsiUpper;
}

}  // namespace cairn
