/*
 * Checks the engine's list of locales and its lookups by id and by name, then the format settings
 * made for a locale id. The lookup tests share one engine and only query it. The settings tests
 * need no engine, but two of them install other settings for a while and check or arrange that the
 * earlier ones return. Id 0 is the fixed ANSI Standard entry in both halves.
 */
#include "db/engine/locales.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <set>

#include "db/engine/data_engine.h"
#include "db/engine/format_settings.h"

namespace cairn {
namespace {

// One engine serves all tests of the suite: it is made before the first and deleted after the
// last, so a test that changed it would affect those that follow.
class LocalesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_ = new TDataEngine(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static TDataEngine* engine_;
};
TDataEngine* LocalesTest::engine_ = nullptr;

TEST_F(LocalesTest, AnsiStandardFirstThenSortedByName) {
  const auto& list = engine_->Locales();
  ASSERT_GT(list.size(), 50u);
  EXPECT_EQ(list[0].Id, 0u);
  EXPECT_EQ(list[0].Name, "ANSI Standard");
  EXPECT_EQ(list[0].Abbreviation, "ANSI");
  std::set<TLocaleId> ids;
  for (const TLocaleRecord& r : list) EXPECT_TRUE(ids.insert(r.Id).second) << r.Name;
  // Sorted: English (United Kingdom) before English (United States),
  // French (France) after both.
  auto position = [&](TLocaleId id) {
    // Returns the list size for an absent id, so the last check below is a test of presence for
    // 0x0407.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].Id == id) return i;
    return list.size();
  };
  EXPECT_LT(position(0x0809), position(0x0409));
  EXPECT_LT(position(0x0409), position(0x040C));
  EXPECT_LT(position(0x0407), list.size());
}

TEST_F(LocalesTest, KnownLocales) {
  const TLocaleRecord& german = engine_->LocaleById(0x0407);
  EXPECT_EQ(german.Name, "German (Germany)");
  EXPECT_EQ(german.Abbreviation, "DED");
  EXPECT_EQ(engine_->LocaleById(0x0409).Name, "English (United States)");
  EXPECT_EQ(engine_->LocaleById(0x0409).Abbreviation, "ENU");
  const TLocaleRecord& phoneBook = engine_->LocaleById(0x10407);
  EXPECT_EQ(phoneBook.Name, "German (German Phone Book)");
  EXPECT_EQ(phoneBook.Abbreviation, "DEP");
}

TEST_F(LocalesTest, Lookups) {
  EXPECT_EQ(engine_->LocaleByName("ansi standard"), 0u);
  EXPECT_EQ(engine_->LocaleByName("german (germany)"), 0x0407u);
  EXPECT_EQ(engine_->LocaleByName("German (German Phone Book)"), 0x10407u);
  // An unknown name gives 0, the same id that ANSI Standard has, so the result alone does not tell
  // the two apart.
  EXPECT_EQ(engine_->LocaleByName("Klingon"), 0u);
  // Letters beyond ASCII fold too.
  ASSERT_EQ(engine_->LocaleById(0x0414).Name, "Norwegian Bokm\xC3\xA5l (Norway)");
  EXPECT_EQ(engine_->LocaleByName("NORWEGIAN BOKM\xC3\x85L (NORWAY)"), 0x0414u);
  EXPECT_TRUE(SameLocaleName("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(SameLocaleName("\xC4", "\xE4"));  // not UTF-8: ASCII letters only
  // An unknown id also falls back to ANSI Standard; LocaleSupported is what separates it from a
  // real entry.
  EXPECT_EQ(engine_->LocaleById(0x7ABCDEF).Name, "ANSI Standard");
  EXPECT_TRUE(engine_->LocaleSupported(0));
  EXPECT_TRUE(engine_->LocaleSupported(0x0407));
  EXPECT_TRUE(engine_->LocaleSupported(0x10407));
  EXPECT_FALSE(engine_->LocaleSupported(0x7ABCDEF));
}

TEST(FormatSettings, AnsiStandardIsFixed) {
  TFormatSettings user = SaveFormatSettings();
  TFormatSettings other = FormatSettingsForLocale(0x0407);
  // German settings are in force while those for id 0 are built, so a value taken from the current
  // settings, such as a comma as decimal separator, would show up below.
  RestoreFormatSettings(other);
  TFormatSettings s = FormatSettingsForLocale(0);
  RestoreFormatSettings(user);
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.DateSeparator, "-");
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.ThousandSeparator, ",");
  EXPECT_EQ(s.DecimalSeparator, ".");
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongDayNames[0], "Sunday");
  EXPECT_EQ(s.ShortDayNames[6], "Sat");
}

TEST(FormatSettings, LocalesReadTheirOwnData) {
  TFormatSettings us = FormatSettingsForLocale(0x0409);
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.DateSeparator, "/");
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.DecimalSeparator, ".");
  EXPECT_EQ(us.LongMonthNames[0], "January");

  TFormatSettings de = FormatSettingsForLocale(0x0407);
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.DateSeparator, ".");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(de.DecimalSeparator, ",");
  EXPECT_EQ(de.ThousandSeparator, ".");
  EXPECT_EQ(de.CurrencyString, "\xE2\x82\xAC");  // the euro sign
  EXPECT_EQ(de.CurrencyFormat, 3);
  EXPECT_EQ(de.NegCurrFormat, 8);
  EXPECT_EQ(de.LongMonthNames[0], "Januar");
  EXPECT_EQ(de.LongDayNames[1], "Montag");
  // The phone-book order formats like German (Germany).
  EXPECT_EQ(FormatSettingsForLocale(0x10407), de);
}

// The fallback differs from that of the locale list: an unknown id does not get the ANSI Standard
// settings, whose short date is yyyy-mm-dd and whose currency string is empty.
TEST(FormatSettings, UnknownLocaleGetsTheDefaults) {
  TFormatSettings s = FormatSettingsForLocale(0x7ABC);
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.DateSeparator, "/");
  EXPECT_EQ(s.LongMonthNames[1], "February");
}

TEST(FormatSettings, ScopeRestoresOnEveryPath) {
  TFormatSettings before = SaveFormatSettings();
  TFormatSettings ansi = FormatSettingsForLocale(0);
  try {
    TFormatSettingsScope scope(ansi);
    // Without this check the final comparison would also pass for a scope that installed nothing.
    EXPECT_EQ(SaveFormatSettings(), ansi);
    // Unwinding destroys scope before the handler runs, and its destructor has to bring the old
    // settings back.
    throw std::runtime_error("conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(SaveFormatSettings(), before);
}

}  // namespace
}  // namespace cairn
