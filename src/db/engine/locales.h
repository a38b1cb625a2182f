// The locales that tables may name.
//
// A table stores a numeric locale id that selects the order of its text
// keys. Id 0, "ANSI Standard", compares bytes; every other id is a Windows
// locale id (LCID) that the collation code maps to an ICU collator. The list
// is built once from the locales ICU knows and that have a Windows id:
//
//  - the ids are those of ICU's locales of a language and a country or
//    region ("de_DE", not "de"), as a system lists installed locales; each
//    id is listed once, described by the locale ICU maps the id back to;
//  - the display name is the English display name from ICU, in UTF-8
//    ("German (Germany)");
//  - the abbreviation is the two-letter language code followed by the first
//    letter of the country code, in upper case ("DED" for German (Germany),
//    "DEC" for German (Switzerland), "ENU" for English (United States));
//    for languages that only have a three-letter code its first two letters
//    are used. Abbreviations are for display; they need not be unique;
//  - German (Germany), id 0x0407, is followed by the phone-book order, id
//    0x10407, "German (German Phone Book)", "DEP";
//  - the list is sorted by display name, and "ANSI Standard" (id 0, "ANSI")
//    is put in front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/locale_id.h"

namespace cairn {

struct TLocaleRecord {
  TLocaleId Id = 0;
  std::string Name;          // at most 255 characters
  std::string Abbreviation;  // at most 255 characters, normally three letters
};

constexpr TLocaleId kGermanGermanyLocale = 0x0407;
constexpr TLocaleId kGermanPhoneBookLocale = (1u << 16) | kGermanGermanyLocale;

// Equality of locale names ignoring case (Unicode case folding; texts that
// are not UTF-8 compare by ASCII letters).
bool SameLocaleName(std::string_view a, std::string_view b);

// Builds the list described above. Never empty: the first record is
// "ANSI Standard".
std::vector<TLocaleRecord> BuildLocaleList();

}  // namespace cairn
