// Collation and case mapping of table text.
//
// Every string comparison and case mapping of a table goes through these
// functions, keyed by the table's locale id (kept in the data file header):
//
// - Locale 0, "ANSI Standard", compares unsigned bytes and maps case with the
//   fixed Windows-1252 ("ANSI") mapping. It never calls into ICU.
// - Any other id is a Windows locale id (LCID). It is turned into an ICU
//   locale and compared with an ICU collator at primary strength (accents
//   and other non-spacing marks ignored), with a case level added when the
//   comparison is case-sensitive. Punctuation is not ignored (string sort).
//   Case mapping uses the locale's own rules, one character at a time, so a
//   text keeps its length (a character whose mapping does not fit in one
//   Windows-1252 byte is left as it is).
//
// Table text is 8-bit Windows-1252 and ends at its first zero byte or at the
// end of the view, whichever comes first.
//
// Collators are created on first use and kept for the life of the process,
// one pair (case-sensitive, case-insensitive) per locale id; the cache is
// guarded by a mutex and a collator is only read after it was set up, so any
// thread may compare at any time.
//
// An id that does not map onto an ICU locale raises CAIRN_CANNOTLOADLDDRV.
// Tables check CollationSupported before they are opened or created, so the
// comparison functions normally never see such an id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/base/locale_id.h"

namespace cairn {

// Three-way comparison: -1, 0 or 1.
//
// Locale 0: when caseInsensitive, both texts are compared as if upper-cased
// with the ANSI mapping. Bytes are compared unsigned up to and including the
// first text's terminating zero, or over at most `length` bytes when length
// is not 0; a text that ends early reads as zero bytes, so a shorter text
// sorts before a longer one that begins with it.
//
// Other locales: the collator's comparison of the texts cut to `length`
// characters (or whole when length is 0).
int CompareText(TLocaleId locale, std::string_view a, std::string_view b, bool caseInsensitive,
                std::size_t length = 0);

// Case mapping of a whole text, one byte per character; the result has the
// same length as the input (bytes after a zero byte are mapped too).
std::string UpperCase(TLocaleId locale, std::string_view text);
std::string LowerCase(TLocaleId locale, std::string_view text);

// Single characters, for callers that map in place.
char UpperChar(TLocaleId locale, char c);
char LowerChar(TLocaleId locale, char c);

// Upper-cases a wide (UTF-16) text in place, one code unit at a time with
// the locale's rules (locale 0: the locale-independent Unicode mapping), up
// to its first zero unit or `count` units. A unit whose upper case is not one
// unit (as the German sharp s) is left as it is, so the text keeps its length.
void UpperWideText(TLocaleId locale, char16_t* text, std::size_t count);

// The 256 byte values in ascending order of the locale's case-sensitive
// single-character comparison; characters that compare equal keep their byte
// order. Entry 0 is the locale's lowest character (used to pad partial
// string keys). For locale 0 the table is the identity.
using TCharOrderTable = std::array<std::uint8_t, 256>;
const TCharOrderTable& CharacterOrderTable(TLocaleId locale);

// True for 0 and for every id ICU can map onto a locale with a collator.
bool CollationSupported(TLocaleId locale);

// The Windows-1252 byte for a UTF-16 code unit, or -1 when it has none; and
// the UTF-16 code unit of a Windows-1252 byte. Bytes 0x81, 0x8D, 0x8F, 0x90
// and 0x9D, unassigned in Windows-1252, stand for the C1 controls of the same
// value, as Windows itself converts them.
char16_t Windows1252ToUtf16(std::uint8_t c);
int Utf16ToWindows1252(char16_t u);

}  // namespace cairn
