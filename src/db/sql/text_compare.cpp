/*
 * Compares and case-maps Windows-1252 text one byte at a time. Case-insensitive comparison folds
 * both sides through the same upper-case mapping that the upper-casing function applies. The
 * locale argument changes nothing, and no state is kept between calls.
 */
#include "db/sql/text_compare.h"

namespace cairn {
namespace {

// Windows-1252 case mapping of one byte.
unsigned char AnsiUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xF7 is the division sign, which has no case; subtracting 32 would turn it into the
  // multiplication sign 0xD7. 0xFF stays out of the range because its capital is 0x9F.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

unsigned char AnsiLower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8E:
      return 0x9E;
    case 0x9F:
      return 0xFF;
    default:
      return c;
  }
}

// The shorter text reads as if padded with zeros, so a prefix sorts first: "ab" against "abc"
// meets 0 against 'c' at index 2 and gives -1. With length 2 the loop ends before that and gives
// 0.
int CompareBytes(std::string_view a, std::string_view b, bool caseInsensitive, std::size_t length) {
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // Up to and including the terminating zero of the shorter text.
  n += 1;
  if (length > 0 && length < n) n = length;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (caseInsensitive) {
      x = AnsiUpper(x);
      y = AnsiUpper(y);
    }
    if (x != y) return x < y ? -1 : 1;
    // Both texts end here, so bytes after an embedded zero do not count.
    if (x == 0) return 0;
  }
  return 0;
}

}  // namespace

// Until the engine's collation serves other locales here, every locale
// compares as locale 0.
int SqlCompareText(TSqlLocaleId /*locale*/, std::string_view a, std::string_view b,
                   bool caseInsensitive, std::size_t length) {
  return CompareBytes(a, b, caseInsensitive, length);
}

std::string SqlUpperCase(TSqlLocaleId /*locale*/, std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(AnsiUpper(static_cast<unsigned char>(c)));
  return s;
}

std::string SqlLowerCase(TSqlLocaleId /*locale*/, std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(AnsiLower(static_cast<unsigned char>(c)));
  return s;
}

bool SqlSameChar(TSqlLocaleId /*locale*/, char a, char b) {
  return a == b;
}

}  // namespace cairn
