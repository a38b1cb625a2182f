// Conversion settings: how dates, times and numbers are written as text.
//
// Text is converted to and from dates, times and numbers with one
// process-wide set of settings. Code that must convert independently of the
// user's settings (table upgrade, import and export) brackets its work with
// a TFormatSettingsScope on the settings of the table's locale, which saves
// the process-wide settings, applies the given ones and restores the saved
// ones when it ends, failures included.
//
// Format notation: d/dd day, ddd/dddd day name; m or M runs (1-4) month,
// month name from three; yy/yyyy year; h/hh hour; mm after an hour minutes;
// ss seconds; "AMPM" the AM/PM string. '/' in a date format stands for the
// date separator and ':' in a time format for the time separator; text in
// single quotes is written as it stands. Texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "db/engine/locales.h"

namespace cairn {

struct TFormatSettings {
  std::string CurrencyString;
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  std::uint8_t CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 5 "-1$", 8 "-1 $", 9 "-$ 1" and the other system codes.
  std::uint8_t NegCurrFormat = 0;
  std::string ThousandSeparator;
  std::string DecimalSeparator;
  std::uint8_t CurrencyDecimals = 2;
  std::string DateSeparator;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeSeparator;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TFormatSettings&) const = default;
};

// The settings of a locale. Locale 0 gives fixed settings ("yyyy-mm-dd",
// "hh:mm", English names); other ids read ICU's data for the locale, each
// item missing there taking the usual default ("M/d/yyyy", "$", ...). Years
// are always written with four digits.
TFormatSettings FormatSettingsForLocale(TLocaleId id);

// A copy of the process-wide settings. They start as the settings of the
// process's default locale.
TFormatSettings SaveFormatSettings();

// Replaces the process-wide settings.
void RestoreFormatSettings(const TFormatSettings& settings);

// Applies the given settings for the life of the scope. Scopes of several
// threads would see each other's settings: the process-wide settings are
// one set, as the conversion routines expect.
class TFormatSettingsScope {
 public:
  explicit TFormatSettingsScope(const TFormatSettings& settings);
  ~TFormatSettingsScope();
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace cairn
