/*
 * Builds the text conversion settings of a locale and keeps the one set that the whole process
 * shares. A locale's settings begin as a full set of defaults, and each item that ICU supplies
 * then replaces its default, so a failed ICU call costs only the items it would have filled. Date
 * and time patterns are rewritten from ICU's notation into the engine's own on the way. The shared
 * set is created on first use and is copied in or out under one lock; a scope object saves it,
 * replaces it and puts it back.
 */
#include "db/engine/format_settings.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <memory>

namespace cairn {
namespace {

const std::array<std::string, 12> kEnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
const std::array<std::string, 12> kEnglishShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 7> kEnglishLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
const std::array<std::string, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};

void SetEnglishNames(TFormatSettings& s) {
  s.LongMonthNames = kEnglishLongMonths;
  s.ShortMonthNames = kEnglishShortMonths;
  s.LongDayNames = kEnglishLongDays;
  s.ShortDayNames = kEnglishShortDays;
}

// Nothing here comes from ICU or from the process's locale, so text written with these settings
// reads back the same on every machine.
TFormatSettings AnsiStandardSettings() {
  TFormatSettings s;
  s.CurrencyString = "";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ",";
  s.DecimalSeparator = ".";
  s.CurrencyDecimals = 2;
  s.DateSeparator = "-";
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeSeparator = ":";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  SetEnglishNames(s);
  return s;
}

// The settings used for every item a locale does not supply.
TFormatSettings DefaultSettings() {
  TFormatSettings s;
  s.CurrencyString = "$";
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 0;
  s.ThousandSeparator = ",";
  s.DecimalSeparator = ".";
  s.CurrencyDecimals = 2;
  s.DateSeparator = "/";
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, MMMM dd, yyyy";
  s.TimeSeparator = ":";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "h:mm AMPM";
  s.LongTimeFormat = "h:mm:ss AMPM";
  SetEnglishNames(s);
  return s;
}

// The first call only measures: with no buffer ICU reports an overflow and the length needed, so
// that one error is expected. The status must be cleared before the second call, because ICU
// functions do nothing when they are handed a failed status. Text that cannot be converted gives
// an empty string.
std::string ToUtf8(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string result(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()),
              &status);
  return U_FAILURE(status) ? std::string() : result;
}

struct TDateFormatCloser {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
struct TNumberFormatCloser {
  void operator()(UNumberFormat* f) const { unum_close(f); }
};
using TDateFormat = std::unique_ptr<UDateFormat, TDateFormatCloser>;
using TNumberFormat = std::unique_ptr<UNumberFormat, TNumberFormatCloser>;

// The time style comes before the date style, as in udat_open; swapping them would turn date
// formats into time formats without a compile error. A failed open gives nullptr, which Pattern
// and Symbol accept.
TDateFormat OpenDateFormat(const char* locale, UDateFormatStyle time, UDateFormatStyle date) {
  UErrorCode status = U_ZERO_ERROR;
  TDateFormat f(udat_open(time, date, locale, nullptr, -1, nullptr, -1, &status));
  if (U_FAILURE(status)) return nullptr;
  return f;
}

// An empty result means that there is no pattern. A pattern that fills the buffer exactly has no
// terminating zero, so the string is built from the returned length.
std::u16string Pattern(UDateFormat* f) {
  if (!f) return {};
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = udat_toPattern(f, false, buffer, 256, &status);
  if (U_FAILURE(status) || length > 256) return {};
  return std::u16string(buffer, static_cast<std::size_t>(length));
}

// A missing format, an ICU error or a text that does not fit gives an empty string, which Keep
// later treats as "use the default".
std::string Symbol(UDateFormat* f, UDateFormatSymbolType type, int32_t index) {
  if (!f) return {};
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = udat_getSymbols(f, type, index, buffer, 128, &status);
  if (U_FAILURE(status) || length > 128) return {};
  return ToUtf8(std::u16string(buffer, static_cast<std::size_t>(length)));
}

std::string NumberSymbol(UNumberFormat* f, UNumberFormatSymbol symbol) {
  if (!f) return {};
  UChar buffer[64];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unum_getSymbol(f, symbol, buffer, 64, &status);
  if (U_FAILURE(status) || length > 64) return {};
  return ToUtf8(std::u16string(buffer, static_cast<std::size_t>(length)));
}

bool IsPatternLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Rewrites an ICU date pattern in the engine's format notation. Fields the
// notation has no letter for (era, quarter, week, zone) are dropped with
// the separator that follows them.
std::string DateFormatFromPattern(const std::u16string& pattern) {
  // For example "EEEE, MMMM d, y" becomes "dddd, MMMM d, yyyy": four E give dddd, the separators
  // are copied, and a single y is widened to yyyy. "M/d/yy" becomes "M/d/yyyy" in the same way.
  std::u16string out;
  // Set while the last field seen was dropped; separators and quoted text are skipped until the
  // next field that is kept. "G y-MM-dd" thus loses the space after G and gives "yyyy-MM-dd".
  bool droppedField = false;
  for (std::size_t i = 0; i < pattern.size();) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      std::size_t end = pattern.find(u'\'', i + 1);
      // A quote that is not closed runs to the end of the pattern; i then passes the end and the
      // loop stops.
      if (end == std::u16string::npos) end = pattern.size();
      if (end == i + 1) {
        out += u"''";  // a doubled quote is a quote
      } else if (!droppedField) {
        out += u'\'';
        out.append(pattern, i + 1, end - i - 1);
        out += u'\'';
      }
      i = end + 1;
      continue;
    }
    if (!IsPatternLetter(c)) {
      if (!droppedField) out += c;
      ++i;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    droppedField = false;
    switch (c) {
      case u'y':
      case u'Y':
      case u'u':
        out += u"yyyy";
        break;
      case u'M':
      case u'L':
        // Longer runs, such as ICU's five-letter narrow month, are cut to the longest form that
        // the notation has.
        out.append(run > 4 ? 4 : run, u'M');
        break;
      case u'd':
        out.append(run > 2 ? 2 : run, u'd');
        break;
      case u'E':
      case u'c':
      case u'e':
        out += run >= 4 ? u"dddd" : u"ddd";
        break;
      default:
        droppedField = true;
        // A dropped field at the end leaves its separator behind.
        while (!out.empty() && !IsPatternLetter(out.back()) && out.back() != u'\'') out.pop_back();
        break;
    }
    i += run;
  }
  // Spaces and commas left at the end would otherwise be written after every date.
  std::u16string trimmed = out;
  while (!trimmed.empty() && (trimmed.back() == u' ' || trimmed.back() == u',')) trimmed.pop_back();
  return ToUtf8(trimmed);
}

// The first separator between two fields of a date pattern.
std::string DateSeparatorFromPattern(const std::u16string& pattern) {
  // Works on the ICU pattern, not the rewritten one. Spaces do not count, and quoted text between
  // fields does: "dd/MM/y" gives "/", "d. M. y" gives ".", and "d 'de' MMMM" gives "de". Quoted
  // text before the first field is passed over. An empty result keeps the default separator.
  bool seenField = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      std::size_t end = pattern.find(u'\'', i + 1);
      if (end == std::u16string::npos) return {};
      if (seenField && end > i + 1) return ToUtf8(pattern.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (IsPatternLetter(c)) {
      seenField = true;
    } else if (seenField && c != u' ') {
      return ToUtf8(std::u16string(1, c));
    }
  }
  return {};
}

// NegCurrFormat code of a currency written with its sign in front.
std::uint8_t NegativeCurrencyFormat(std::uint8_t currencyFormat) {
  // The code must match the position and spacing of the positive format, so a new CurrencyFormat
  // code needs its own case here; the default branch serves code 3.
  switch (currencyFormat) {
    case 0:
      return 1;  // -$1
    case 1:
      return 5;  // -1$
    case 2:
      return 9;  // -$ 1
    default:
      return 8;  // -1 $
  }
}

void ReadCurrencyFormat(UNumberFormat* currency, TFormatSettings& s) {
  if (!currency) return;
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = unum_toPattern(currency, false, buffer, 128, &status);
  if (U_FAILURE(status) || length > 128) return;
  std::u16string pattern(buffer, static_cast<std::size_t>(length));
  // Only the positive half of the pattern is used. The negative form is derived from it below, so
  // a locale whose pattern was read gets a leading minus sign, not parentheses.
  std::size_t semicolon = pattern.find(u';');
  if (semicolon != std::u16string::npos) pattern.resize(semicolon);
  std::size_t sign = pattern.find(u'\u00A4');
  std::size_t digit = pattern.find_first_of(u"#0");
  // Returning before anything is assigned keeps the default formats and decimals together as one
  // consistent set.
  if (sign == std::u16string::npos || digit == std::u16string::npos) return;
  auto isSpace = [](char16_t c) { return c == u' ' || c == u'\u00A0' || c == u'\u202F'; };
  // U+00A4 marks the place of the currency symbol. In "¤#,##0.00" it stands at 0, before the digit
  // at 1, with no space between, so the format is 0 and the negative format 1. In "#,##0.00 ¤" it
  // follows a space after the digits, which gives 3 and 8.
  if (sign < digit) {
    bool spaced = sign + 1 < pattern.size() && isSpace(pattern[sign + 1]);
    s.CurrencyFormat = spaced ? 2 : 0;
  } else {
    bool spaced = sign > 0 && isSpace(pattern[sign - 1]);
    s.CurrencyFormat = spaced ? 3 : 1;
  }
  s.NegCurrFormat = NegativeCurrencyFormat(s.CurrencyFormat);
  int32_t decimals = unum_getAttribute(currency, UNUM_FRACTION_DIGITS);
  // A count outside 0 to 9 is ignored and the default of 2 stays.
  if (decimals >= 0 && decimals <= 9) s.CurrencyDecimals = static_cast<std::uint8_t>(decimals);
}

// Only the hour field and the character after it are taken from ICU; the rest is rebuilt. "h:mm a"
// gives ":" with "h:mm AMPM" and "h:mm:ss AMPM", while "HH.mm" gives "." with "hh:mm" and
// "hh:mm:ss". The formats keep ':' in both cases, because it stands for TimeSeparator. Without an
// hour field all the time defaults stay.
void ReadTimeFormats(UDateFormat* shortTime, TFormatSettings& s) {
  std::u16string pattern = Pattern(shortTime);
  std::size_t hour = pattern.find_first_of(u"hHkK");
  if (hour == std::u16string::npos) return;
  std::size_t run = 1;
  while (hour + run < pattern.size() && pattern[hour + run] == pattern[hour]) ++run;
  const bool leadingZero = run >= 2;
  // In ICU patterns h and K count twelve hours, H and k twenty-four.
  const bool twelveHour = pattern[hour] == u'h' || pattern[hour] == u'K';
  std::size_t afterHour = hour + run;
  if (afterHour < pattern.size() && !IsPatternLetter(pattern[afterHour]) &&
      pattern[afterHour] != u'\'')
    s.TimeSeparator = ToUtf8(std::u16string(1, pattern[afterHour]));
  std::string hourPart = leadingZero ? "hh" : "h";
  std::string suffix = twelveHour ? " AMPM" : "";
  s.ShortTimeFormat = hourPart + ":mm" + suffix;
  s.LongTimeFormat = hourPart + ":mm:ss" + suffix;
}

// Every reader above returns an empty string on failure, so this one test is what keeps the
// defaults in place.
void Keep(std::string& target, std::string value) {
  if (!value.empty()) target = std::move(value);
}

TFormatSettings LocaleSettings(TLocaleId id) {
  TFormatSettings s = DefaultSettings();
  char locale[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLocaleForLCID(id, locale, sizeof locale, &status);
  if (U_FAILURE(status) || locale[0] == '\0') return s;

  // The status is cleared before each open, so that an earlier failure does not stop the later
  // ones.
  status = U_ZERO_ERROR;
  TNumberFormat decimal(unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &status));
  if (U_FAILURE(status)) decimal.reset();
  Keep(s.ThousandSeparator, NumberSymbol(decimal.get(), UNUM_GROUPING_SEPARATOR_SYMBOL));
  Keep(s.DecimalSeparator, NumberSymbol(decimal.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL));

  status = U_ZERO_ERROR;
  TNumberFormat currency(unum_open(UNUM_CURRENCY, nullptr, 0, locale, nullptr, &status));
  if (U_FAILURE(status)) currency.reset();
  Keep(s.CurrencyString, NumberSymbol(currency.get(), UNUM_CURRENCY_SYMBOL));
  ReadCurrencyFormat(currency.get(), s);

  TDateFormat shortDate = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT);
  TDateFormat longDate = OpenDateFormat(locale, UDAT_NONE, UDAT_FULL);
  TDateFormat shortTime = OpenDateFormat(locale, UDAT_SHORT, UDAT_NONE);
  std::u16string shortPattern = Pattern(shortDate.get());
  if (!shortPattern.empty()) {
    // Format and separator come from the same pattern and should be changed together: the
    // separator is what '/' in a format is written as.
    Keep(s.ShortDateFormat, DateFormatFromPattern(shortPattern));
    Keep(s.DateSeparator, DateSeparatorFromPattern(shortPattern));
  }
  std::u16string longPattern = Pattern(longDate.get());
  if (!longPattern.empty()) Keep(s.LongDateFormat, DateFormatFromPattern(longPattern));
  ReadTimeFormats(shortTime.get(), s);
  // ICU keeps the AM text at index 0 and the PM text at index 1.
  Keep(s.TimeAMString, Symbol(shortTime.get(), UDAT_AM_PMS, 0));
  Keep(s.TimePMString, Symbol(shortTime.get(), UDAT_AM_PMS, 1));

  for (int32_t m = 0; m < 12; ++m) {
    Keep(s.LongMonthNames[m], Symbol(shortDate.get(), UDAT_MONTHS, m));
    Keep(s.ShortMonthNames[m], Symbol(shortDate.get(), UDAT_SHORT_MONTHS, m));
  }
  for (int32_t d = 0; d < 7; ++d) {
    // ICU numbers the week days from 1 (Sunday).
    Keep(s.LongDayNames[d], Symbol(shortDate.get(), UDAT_WEEKDAYS, d + 1));
    Keep(s.ShortDayNames[d], Symbol(shortDate.get(), UDAT_SHORT_WEEKDAYS, d + 1));
  }
  return s;
}

// A static inside the function is created on first use, so the lock exists even if another file's
// static initializer asks for the settings.
std::mutex& ProcessSettingsLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference to the shared set itself, so callers must hold ProcessSettingsLock for as
// long as they read or write through it.
TFormatSettings& ProcessSettings() {
  static TFormatSettings settings = FormatSettingsForLocale(uloc_getLCID(uloc_getDefault()));
  return settings;
}

}  // namespace

TFormatSettings FormatSettingsForLocale(TLocaleId id) {
  if (id == kAnsiStandardLocale) return AnsiStandardSettings();
  return LocaleSettings(id);
}

TFormatSettings SaveFormatSettings() {
  std::lock_guard<std::mutex> guard(ProcessSettingsLock());
  return ProcessSettings();
}

void RestoreFormatSettings(const TFormatSettings& settings) {
  std::lock_guard<std::mutex> guard(ProcessSettingsLock());
  ProcessSettings() = settings;
}

// The save runs in the initializer list, before the body replaces the settings. Each step takes
// the lock and releases it again; the mutex is not recursive, so holding it across both would
// deadlock. Nested scopes must end in reverse order, or an inner scope's settings would be put
// back last.
TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& settings)
    : saved_(SaveFormatSettings()) {
  RestoreFormatSettings(settings);
}

TFormatSettingsScope::~TFormatSettingsScope() {
  RestoreFormatSettings(saved_);
}

}  // namespace cairn
