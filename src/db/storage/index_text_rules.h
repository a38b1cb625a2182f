// The text rules keys depend on: comparing two string key values in a
// table's locale, and upper-casing a value for a case-insensitive index.
//
// Locale 0 ("ANSI Standard") compares bytes and upper-cases with the ANSI
// (Windows-1252) mapping; key comparison handles it without calling out.
// Other locales go through the hooks below, which the engine points at its
// collation when it starts; until then they fall back to the locale-0 rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cairn {

struct TIndexTextRules {
  // Three-way comparison (-1, 0, 1) of a[0..aLength) and b[0..bLength) in the
  // locale's string-sort order, ignoring non-spacing marks, case-sensitive.
  int (*Compare)(std::int32_t locale, const std::uint8_t* a, std::size_t aLength,
                 const std::uint8_t* b, std::size_t bLength) = nullptr;
  // Upper-cases text[0..length) in place; the text keeps its length.
  void (*UpperCase)(std::int32_t locale, std::uint8_t* text, std::size_t length) = nullptr;
};

// The rules in force; never has null hooks.
const TIndexTextRules& IndexTextRules();
// Installs new rules (null hooks select the defaults). Not thread-safe: call
// it while no table is open, e.g. when the engine starts.
void SetIndexTextRules(const TIndexTextRules& rules);

// The ANSI (Windows-1252) upper-case mapping of one character.
std::uint8_t AnsiUpperCase(std::uint8_t c);

}  // namespace cairn
