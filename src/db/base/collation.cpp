/*
 * Compares and case-maps 8-bit table text. Calls for locale 0 use plain byte loops over two case
 * tables built on first use; for other ids LocaleOrRaise fetches a cache entry holding two
 * collators, two case tables and a character order, built together the first time the id is seen.
 * Text meant for a collator is first cut and widened to UTF-16, while 8-bit case mapping is one
 * table lookup per byte. Cache entries and tables are not changed after they are built, so only
 * the cache lookup takes a lock.
 */
#include "db/base/collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "db/base/errors.h"

namespace cairn {

namespace {

// Windows-1252 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

using TCaseTable = std::array<std::uint8_t, 256>;

// A byte's mapping through an ICU case function for `localeName`, or the
// byte itself when the mapping is not one Windows-1252 character.
template <typename CaseFn>
TCaseTable BuildCaseTable(const char* localeName, CaseFn fn) {
  TCaseTable table;
  for (int b = 0; b < 256; ++b) {
    UChar src = Windows1252ToUtf16(static_cast<std::uint8_t>(b));
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(dst, 8, &src, 1, localeName, &status);
    // A result counts only if it is one unit that has a byte in the code page. 0xDF upper-cases to
    // the two units "SS", so n is 2 and the byte stays; 0xB5 gives the single unit U+039C, which
    // has no byte, so it stays too.
    int mapped = (U_SUCCESS(status) && n == 1) ? Utf16ToWindows1252(dst[0]) : -1;
    table[b] = static_cast<std::uint8_t>(mapped >= 0 ? mapped : b);
  }
  return table;
}

TCaseTable BuildUpper(const char* localeName) {
  return BuildCaseTable(localeName, u_strToUpper);
}
TCaseTable BuildLower(const char* localeName) {
  return BuildCaseTable(localeName, u_strToLower);
}

// Locale 0 maps case with the locale-independent Unicode rules restricted to
// Windows-1252, which is the ANSI mapping: a-z, the accented letters
// 0xE0-0xFE except 0xF7, and the pairs 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E,
// 0xFF/0x9F. 0xDF and 0xB5 have no upper-case form in the code page.
const TCaseTable& AnsiUpperTable() {
  // A local static is initialised once even when several threads arrive together, so this table
  // needs no mutex.
  static const TCaseTable table = BuildUpper("");
  return table;
}
const TCaseTable& AnsiLowerTable() {
  static const TCaseTable table = BuildLower("");
  return table;
}

struct TCollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

// Everything kept for one locale id other than 0. Immutable once built.
struct TLocaleCollation {
  // Kept because UpperWideText maps units that the byte tables do not cover and needs the name for
  // ICU.
  std::string IcuName;
  TCollatorPtr CaseSensitive;
  TCollatorPtr CaseInsensitive;
  TCaseTable Upper;
  TCaseTable Lower;
  // Sorted with CaseSensitive, so it depends on that collator being open first.
  TCharOrderTable Order;
};

TCollatorPtr OpenCollator(const char* name, bool caseSensitive) {
  UErrorCode status = U_ZERO_ERROR;
  TCollatorPtr c(ucol_open(name, &status));
  // ICU's fallback to a parent or default locale is reported as a warning, which is not a failure
  // here, so such a collator is accepted.
  if (U_FAILURE(status) || !c) return nullptr;
  // Accents and other non-spacing marks never decide; case does only when
  // asked. Punctuation and symbols take part in the order (string sort).
  ucol_setStrength(c.get(), UCOL_PRIMARY);
  // The case level is separate from the accent level, so turning it on at primary strength tells
  // 'a' from 'A' without making accents count.
  ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, caseSensitive ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(c.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // ICU functions do nothing once status holds an error, so one check covers both attribute calls.
  // The smart pointer closes the collator on this early return.
  if (U_FAILURE(status)) return nullptr;
  return c;
}

int Sign(UCollationResult r) {
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::unique_ptr<TLocaleCollation> BuildLocale(TLocaleId id) {
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(id, name, sizeof name, &status);
  // The not-terminated warning passes U_FAILURE, yet the name would then lack its closing zero and
  // be read past the array as a C string, so it is tested by itself.
  if (U_FAILURE(status) || n <= 0 || status == U_STRING_NOT_TERMINATED_WARNING) return nullptr;
  auto loc = std::make_unique<TLocaleCollation>();
  loc->IcuName = name;
  loc->CaseSensitive = OpenCollator(name, true);
  loc->CaseInsensitive = OpenCollator(name, false);
  if (!loc->CaseSensitive || !loc->CaseInsensitive) return nullptr;
  loc->Upper = BuildUpper(name);
  loc->Lower = BuildLower(name);
  std::iota(loc->Order.begin(), loc->Order.end(), 0);
  UCollator* coll = loc->CaseSensitive.get();
  // The order starts as 0 to 255 and the sort is stable, so characters the collator finds equal
  // stay in byte order: where 'e' (0x65) and 0xE9 differ only by accent, 0x65 comes first.
  std::stable_sort(loc->Order.begin(), loc->Order.end(), [coll](std::uint8_t x, std::uint8_t y) {
    UChar ux = Windows1252ToUtf16(x);
    UChar uy = Windows1252ToUtf16(y);
    return ucol_strcoll(coll, &ux, 1, &uy, 1) == UCOL_LESS;
  });
  return loc;
}

// The process-wide cache. Entries are never removed, so a pointer handed out
// stays valid; an id that failed to build is remembered as null.
class TCollationCache {
 public:
  const TLocaleCollation* Find(TLocaleId id) {
    // Held while a locale is built, so two threads asking for a new id build it once; lookups of
    // other ids wait meanwhile.
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(id);
    // A null result is stored as well, so an id that fails is not built again. Entries sit behind
    // unique_ptr, so growth of the map does not move them.
    if (it == entries_.end()) it = entries_.emplace(id, BuildLocale(id)).first;
    return it->second.get();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<TLocaleId, std::unique_ptr<TLocaleCollation>> entries_;
};

TCollationCache& Cache() {
  static TCollationCache cache;
  return cache;
}

const TLocaleCollation& LocaleOrRaise(TLocaleId id) {
  const TLocaleCollation* loc = Cache().Find(id);
  if (!loc) {
    TErrorContext context;
    context.Detail = "locale id " + std::to_string(id);
    // Control must not come back from this call, as the next statement dereferences loc.
    RaiseEngineError(CAIRN_CANNOTLOADLDDRV, context);
  }
  return *loc;
}

// The text up to its first zero byte, cut to `length` when that is not 0.
std::string_view EffectiveText(std::string_view s, std::size_t length) {
  // The zero byte is looked for before the length is applied: "ab", a zero byte and "cd" with
  // length 3 gives "ab", with length 1 gives "a".
  std::size_t end = s.find('\0');
  if (end != std::string_view::npos) s = s.substr(0, end);
  if (length != 0 && s.size() > length) s = s.substr(0, length);
  return s;
}

// UTF-16 form of a Windows-1252 text; short texts stay on the stack.
class TUtf16Text {
 public:
  explicit TUtf16Text(std::string_view s) {
    UChar* out = local_;
    if (s.size() > kLocal) {
      heap_.resize(s.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < s.size(); ++i)
      out[i] = Windows1252ToUtf16(static_cast<std::uint8_t>(s[i]));
    data_ = out;
    size_ = static_cast<int32_t>(s.size());
  }
  // data_ may point into the object's own local_ array, so a member-wise copy would point into the
  // source object.
  TUtf16Text(const TUtf16Text&) = delete;
  TUtf16Text& operator=(const TUtf16Text&) = delete;
  const UChar* Data() const { return data_; }
  int32_t Size() const { return size_; }

 private:
  static constexpr std::size_t kLocal = 256;
  UChar local_[kLocal];
  std::vector<UChar> heap_;
  const UChar* data_ = nullptr;
  int32_t size_ = 0;
};

int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive, std::size_t length) {
  const TCaseTable& upper = AnsiUpperTable();
  // With length 0 the loop has no practical bound; it ends at the first difference or when both
  // sides read as zero.
  const std::size_t limit = length != 0 ? length : std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < limit; ++i) {
    std::uint8_t ca = i < a.size() ? static_cast<std::uint8_t>(a[i]) : 0;
    std::uint8_t cb = i < b.size() ? static_cast<std::uint8_t>(b[i]) : 0;
    if (caseInsensitive) {
      ca = upper[ca];
      cb = upper[cb];
    }
    // The difference is tested before the zero, so a shorter text sorts first: "ab" against "abc"
    // compares 0 with 'c' at index 2 and returns -1.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

std::string MapText(const TCaseTable& table, std::string_view text) {
  std::string out(text);
  // The cast to unsigned comes first because char may be signed, and a byte such as 0xE9 would
  // then give a negative index.
  for (char& c : out) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
  return out;
}

}  // namespace

char16_t Windows1252ToUtf16(std::uint8_t c) {
  if (c >= 0x80 && c < 0xA0) return kHighControls[c - 0x80];
  return c;
}

int Utf16ToWindows1252(char16_t u) {
  // U+0080 to U+009F are left out because those byte values mostly stand for other characters.
  // U+20AC is found at index 0 and gives 0x80, while U+0080 is not in the table and gives -1.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == u) return 0x80 + i;
  return -1;
}

int CompareText(TLocaleId locale, std::string_view a, std::string_view b, bool caseInsensitive,
                std::size_t length) {
  if (locale == kAnsiStandardLocale) return CompareAnsi(a, b, caseInsensitive, length);
  const TLocaleCollation& loc = LocaleOrRaise(locale);
  // Cutting happens before widening, and one byte becomes one unit, so `length` counts the same
  // characters in both forms.
  TUtf16Text ua(EffectiveText(a, length));
  TUtf16Text ub(EffectiveText(b, length));
  const UCollator* coll = caseInsensitive ? loc.CaseInsensitive.get() : loc.CaseSensitive.get();
  return Sign(ucol_strcoll(coll, ua.Data(), ua.Size(), ub.Data(), ub.Size()));
}

std::string UpperCase(TLocaleId locale, std::string_view text) {
  if (locale == kAnsiStandardLocale) return MapText(AnsiUpperTable(), text);
  return MapText(LocaleOrRaise(locale).Upper, text);
}

std::string LowerCase(TLocaleId locale, std::string_view text) {
  if (locale == kAnsiStandardLocale) return MapText(AnsiLowerTable(), text);
  return MapText(LocaleOrRaise(locale).Lower, text);
}

char UpperChar(TLocaleId locale, char c) {
  const TCaseTable& t =
      locale == kAnsiStandardLocale ? AnsiUpperTable() : LocaleOrRaise(locale).Upper;
  return static_cast<char>(t[static_cast<std::uint8_t>(c)]);
}

void UpperWideText(TLocaleId locale, char16_t* text, std::size_t count) {
  // The pointer stays usable after the lookup because cache entries are never removed.
  const char* name = locale == kAnsiStandardLocale ? "" : LocaleOrRaise(locale).IcuName.c_str();
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t c = text[i];
    if (c == 0) break;
    if (c < 0x80) {  // the common case needs no call into ICU
      if (c >= 'a' && c <= 'z') text[i] = char16_t(c - 'a' + 'A');
      continue;
    }
    UChar src = c;
    UChar dst[4];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(dst, 4, &src, 1, name, &status);
    // A failed call or a result of several units leaves the unit alone; a result too long for dst
    // is reported as a failure too.
    if (U_SUCCESS(status) && n == 1) text[i] = dst[0];
  }
}

char LowerChar(TLocaleId locale, char c) {
  const TCaseTable& t =
      locale == kAnsiStandardLocale ? AnsiLowerTable() : LocaleOrRaise(locale).Lower;
  return static_cast<char>(t[static_cast<std::uint8_t>(c)]);
}

const TCharOrderTable& CharacterOrderTable(TLocaleId locale) {
  if (locale == kAnsiStandardLocale) {
    static const TCharOrderTable identity = [] {
      TCharOrderTable t;
      std::iota(t.begin(), t.end(), 0);
      return t;
    }();
    return identity;
  }
  return LocaleOrRaise(locale).Order;
}

bool CollationSupported(TLocaleId locale) {
  // Uses Find, not LocaleOrRaise, so an unknown id answers false without raising. A supported id
  // is built and cached by this check.
  return locale == kAnsiStandardLocale || Cache().Find(locale) != nullptr;
}

}  // namespace cairn
