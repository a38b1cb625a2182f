/*
 * Builds the list of locales that a table can be given, and compares locale names. The list starts
 * from ICU's locales, reduces them to distinct Windows ids, describes each id by an English name
 * and a short code, and sorts the result by name. Text is UTF-8 in the records but UTF-16 for ICU,
 * so names are converted before they are sorted or compared. A locale that ICU cannot describe is
 * left out and the rest of the list is still built.
 */
#include "db/engine/locales.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <set>

#include "db/engine/path_text.h"

namespace cairn {
namespace {

constexpr std::size_t kMaxLocaleText = 255;

// The UTF-16 name is kept beside the record so that the sort does not convert it again for each
// comparison.
struct TSortEntry {
  TLocaleRecord Record;
  std::u16string SortName;
};

std::string Utf16ToUtf8(const UChar* text, int32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text, length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string result(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), needed, nullptr, text, length, &status);
  if (U_FAILURE(status)) return {};
  return result;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(result.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return {};
  return result;
}

std::string EnglishDisplayName(const char* locale) {
  UChar buffer[512];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getDisplayName(locale, "en", buffer, 512, &status);
  // The warning means that the name filled the whole buffer with no room for the terminating zero;
  // it is treated like a failure.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return {};
  std::string name = Utf16ToUtf8(buffer, length);
  if (name.size() > kMaxLocaleText) name.resize(kMaxLocaleText);
  return name;
}

// Two letters of the language and one of the country: "en" and "US" give "ENU", "de" and "DE" give
// "DED".
std::string Abbreviation(const char* language, const char* country) {
  std::string result = UpperAscii(std::string(language).substr(0, 2));
  result += UpperAscii(std::string(country).substr(0, 1));
  return result;
}

struct TCollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// Unlike Utf8ToUtf16, this tells invalid text from empty text, which SameLocaleName needs to
// choose its way of comparing.
bool ValidUtf16(const std::string& text, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), needed, nullptr, text.data(), static_cast<int32_t>(text.size()),
                &status);
  return U_SUCCESS(status);
}

}  // namespace

bool SameLocaleName(std::string_view a, std::string_view b) {
  std::u16string wa, wb;
  // If either name is not valid UTF-8, both are compared by SameText instead. Otherwise full case
  // folding is used, under which "ß" equals "ss".
  if (!ValidUtf16(std::string(a), wa) || !ValidUtf16(std::string(b), wb)) return SameText(a, b);
  UErrorCode status = U_ZERO_ERROR;
  int32_t order = u_strCaseCompare(wa.data(), static_cast<int32_t>(wa.size()), wb.data(),
                                   static_cast<int32_t>(wb.size()), U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

std::vector<TLocaleRecord> BuildLocaleList() {
  std::vector<TSortEntry> entries;
  auto add = [&](TLocaleRecord record) {
    TSortEntry entry{std::move(record), {}};
    // The name is read from the entry because the record has already been moved there.
    entry.SortName = Utf8ToUtf16(entry.Record.Name);
    entries.push_back(std::move(entry));
  };

  // Every Windows id that some ICU locale of a language and a country
  // maps to. Several ICU locales fall back to one id ("en_AS" has no id of
  // its own and gets that of "en_US"), so each id is described by the
  // locale that ICU gives back for it.
  std::set<TLocaleId> ids;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* locale = uloc_getAvailable(i);
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getCountry(locale, country, sizeof country, &status);
    if (U_FAILURE(status) || country[0] == '\0') continue;
    const TLocaleId id = uloc_getLCID(locale);
    // Id 0 means that ICU has no Windows id for the locale. The set removes repeats and hands the
    // ids on in ascending order.
    if (id != 0) ids.insert(id);
  }

  for (TLocaleId id : ids) {
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    char language[ULOC_LANG_CAPACITY] = {};
    char country[ULOC_COUNTRY_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(id, locale, sizeof locale, &status);
    if (U_FAILURE(status) || locale[0] == '\0') continue;
    uloc_getLanguage(locale, language, sizeof language, &status);
    uloc_getCountry(locale, country, sizeof country, &status);
    // One test covers both calls above, because ICU passes over a call whose status has already
    // failed. Both parts are needed for the abbreviation.
    if (U_FAILURE(status) || language[0] == '\0' || country[0] == '\0') continue;
    std::string name = EnglishDisplayName(locale);
    if (name.empty()) continue;
    add(TLocaleRecord{id, std::move(name), Abbreviation(language, country)});
    // The phone book order shares the language and country of German (Germany), so it gets a
    // record of its own with a fixed name and code, and only if that locale is present.
    if (id == kGermanGermanyLocale)
      add(TLocaleRecord{kGermanPhoneBookLocale, "German (German Phone Book)", "DEP"});
  }

  // Display names sort in English order, letter case significant.
  UErrorCode status = U_ZERO_ERROR;
  // Without a collator the names are sorted by their UTF-8 bytes, so the list is still complete.
  // Both sorts are stable: names that compare equal stay in the order of their ids.
  std::unique_ptr<UCollator, TCollatorCloser> collator(ucol_open("en", &status));
  if (U_SUCCESS(status)) {
    std::stable_sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
      return ucol_strcoll(collator.get(), a.SortName.data(),
                          static_cast<int32_t>(a.SortName.size()), b.SortName.data(),
                          static_cast<int32_t>(b.SortName.size())) == UCOL_LESS;
    });
  } else {
    std::stable_sort(entries.begin(), entries.end(), [](const TSortEntry& a, const TSortEntry& b) {
      return a.Record.Name < b.Record.Name;
    });
  }

  std::vector<TLocaleRecord> list;
  list.reserve(entries.size() + 1);
  // Added after the sort, so that it stays first whatever the other names are.
  list.push_back(TLocaleRecord{kAnsiStandardLocale, "ANSI Standard", "ANSI"});
  for (TSortEntry& entry : entries) list.push_back(std::move(entry.Record));
  return list;
}

}  // namespace cairn
