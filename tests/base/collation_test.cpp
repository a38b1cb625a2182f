#include "db/base/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "db/base/errors.h"

namespace cairn {
namespace {

constexpr TLocaleId kGerman = 0x0407;
constexpr TLocaleId kEnglishUS = 0x0409;
constexpr TLocaleId kGermanPhoneBook = 0x10407;
constexpr TLocaleId kUnknown = 0x1234;

struct TCompareCase {
  TLocaleId Locale;
  std::string A;
  std::string B;
  bool CaseInsensitive;
  std::size_t Length;
  int Expected;
};

class CompareTextTest : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(CompareTextTest, ComparesAsExpectedBothWays) {
  const TCompareCase& c = GetParam();
  EXPECT_EQ(CompareText(c.Locale, c.A, c.B, c.CaseInsensitive, c.Length), c.Expected)
      << c.A << " vs " << c.B;
  EXPECT_EQ(CompareText(c.Locale, c.B, c.A, c.CaseInsensitive, c.Length), -c.Expected)
      << c.B << " vs " << c.A;
}

INSTANTIATE_TEST_SUITE_P(
    Ansi, CompareTextTest,
    ::testing::Values(
        // Bytes: upper case before lower case.
        TCompareCase{0, "B", "a", false, 0, -1}, TCompareCase{0, "Z", "a", false, 0, -1},
        TCompareCase{0, "a", "A", true, 0, 0}, TCompareCase{0, "a", "B", true, 0, -1},
        TCompareCase{0, "DL1", "DL1A", false, 0, -1}, TCompareCase{0, "DL1", "DL1A", false, 3, 0},
        TCompareCase{0, "DL1", "DL1", false, 0, 0}, TCompareCase{0, "", "A", false, 0, -1},
        // Bytes above 0x7F are unsigned: 0xE9 sorts after 'z'.
        TCompareCase{0, "\xE9", "z", false, 0, 1},
        // ANSI case folding of accented letters: e-acute equals E-acute.
        TCompareCase{0, "\xE9t\xE9", "\xC9T\xC9", true, 0, 0},
        TCompareCase{0, "\xE9t\xE9", "\xC9T\xC9", false, 0, 1},
        // The text ends at its zero byte; what follows does not count.
        TCompareCase{0, std::string("AB\0X", 4), std::string("AB\0Y", 4), false, 0, 0},
        TCompareCase{0, "ABC", "ABD", false, 2, 0}));

INSTANTIATE_TEST_SUITE_P(Icu, CompareTextTest,
                         ::testing::Values(
                             // Letters before case: 'a' and 'B' in dictionary order.
                             TCompareCase{kEnglishUS, "a", "B", false, 0, -1},
                             TCompareCase{kEnglishUS, "apple", "Apple", true, 0, 0},
                             TCompareCase{kEnglishUS, "apple", "Apple", false, 0, -1},
                             // Accents are ignored, with and without case.
                             TCompareCase{kEnglishUS, "r\xE9sum\xE9", "resume", true, 0, 0},
                             TCompareCase{kEnglishUS, "r\xE9sum\xE9", "resume", false, 0, 0},
                             TCompareCase{kEnglishUS, "R\xE9sum\xE9", "resume", false, 0, 1},
                             TCompareCase{kGerman, "M\xFCller", "Muller", true, 0, 0},
                             TCompareCase{kGerman, "M\xFCller", "muller", true, 0, 0},
                             TCompareCase{kGerman, "M\xFCller", "muller", false, 0, 1},
                             TCompareCase{kGerman, "M\xFCller", "Mzller", false, 0, -1},
                             // Phone-book order: u-umlaut sorts as "ue".
                             TCompareCase{kGermanPhoneBook, "M\xFCller", "Mueller", true, 0, 0},
                             TCompareCase{kGermanPhoneBook, "M\xFCller", "Mzller", true, 0, -1},
                             // Punctuation takes part (string sort).
                             TCompareCase{kEnglishUS, "co-op", "coop", false, 0, -1},
                             // Length counts characters.
                             TCompareCase{kEnglishUS, "DL1", "DL1A", false, 0, -1},
                             TCompareCase{kEnglishUS, "DL1", "DL1A", false, 3, 0},
                             // Windows-1252 0x80-0x9F are converted: S-caron is an accented S.
                             TCompareCase{kEnglishUS, "\x8A", "s", true, 0, 0},
                             TCompareCase{kEnglishUS, "\x80", "A", false, 0, -1}));

TEST(CollationTest, AnsiUpperAndLowerFollowWindows1252) {
  // Every letter pair of the code page, including the ones in 0x80-0x9F.
  const std::string lower = "abcxyz\xE0\xE9\xF6\xFE\x9A\x9C\x9E\xFF";
  const std::string upper = "ABCXYZ\xC0\xC9\xD6\xDE\x8A\x8C\x8E\x9F";
  EXPECT_EQ(UpperCase(0, lower), upper);
  EXPECT_EQ(LowerCase(0, upper), lower);
  // No single upper-case form: sharp s, micro sign; division and
  // multiplication signs are not letters.
  const std::string fixed =
      "\xDF\xB5\xF7\xD7"
      "123 -";
  EXPECT_EQ(UpperCase(0, fixed), fixed);
  EXPECT_EQ(LowerCase(0, fixed), fixed);
  EXPECT_EQ(UpperChar(0, 'q'), 'Q');
  EXPECT_EQ(LowerChar(0, '\xC4'), '\xE4');
}

TEST(CollationTest, LocaleCaseMappingKeepsLength) {
  EXPECT_EQ(UpperCase(kGerman,
                      "stra\xDF"
                      "e \xE4\xF6\xFC"),
            "STRA\xDF"
            "E \xC4\xD6\xDC");
  EXPECT_EQ(LowerCase(kGerman, "\xC4\xD6\xDC"), "\xE4\xF6\xFC");
  // Turkish dotted capital I is not in Windows-1252: the i stays.
  EXPECT_EQ(UpperCase(0x041F, "i"), "i");
  EXPECT_EQ(UpperCase(kEnglishUS, "i"), "I");
}

TEST(CollationTest, AnsiOrderTableIsIdentity) {
  const TCharOrderTable& t = CharacterOrderTable(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
}

TEST(CollationTest, LocaleOrderTableIsAPermutationSortedByTheCollator) {
  const TCharOrderTable& t = CharacterOrderTable(kEnglishUS);
  std::vector<int> seen(256, 0);
  for (std::uint8_t b : t) ++seen[b];
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  EXPECT_EQ(t[0], 0);  // the zero byte is ignorable, so it comes first
  for (int i = 1; i < 256; ++i) {
    std::string a(1, static_cast<char>(t[i - 1]));
    std::string b(1, static_cast<char>(t[i]));
    if (t[i - 1] != 0) {
      EXPECT_LE(CompareText(kEnglishUS, a, b, false), 0) << i;
    }
  }
  auto pos = [&t](char c) {
    return std::find(t.begin(), t.end(), static_cast<std::uint8_t>(c)) - t.begin();
  };
  EXPECT_LT(pos('a'), pos('B'));
  EXPECT_LT(pos('a'), pos('A'));  // lower case first within a letter
  EXPECT_LT(pos('9'), pos('a'));
}

TEST(CollationTest, UnknownLocaleIsUnsupportedAndRaises) {
  EXPECT_TRUE(CollationSupported(0));
  EXPECT_TRUE(CollationSupported(kGerman));
  EXPECT_TRUE(CollationSupported(kGermanPhoneBook));
  EXPECT_FALSE(CollationSupported(kUnknown));
  EXPECT_FALSE(CollationSupported(0x12345678));
  for (auto call : std::vector<void (*)()>{
           [] { CompareText(kUnknown, "a", "b", false); }, [] { UpperCase(kUnknown, "a"); },
           [] { LowerCase(kUnknown, "a"); }, [] { CharacterOrderTable(kUnknown); }}) {
    try {
      call();
      ADD_FAILURE() << "no error raised";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_CANNOTLOADLDDRV);
    }
  }
}

TEST(CollationTest, Windows1252RoundTrip) {
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(Utf16ToWindows1252(Windows1252ToUtf16(static_cast<std::uint8_t>(b))), b);
  EXPECT_EQ(Windows1252ToUtf16(0x80), u'\u20AC');
  EXPECT_EQ(Utf16ToWindows1252(u'\u0130'), -1);
}

TEST(CollationTest, ThreadsShareTheCollatorCache) {
  // Several threads meet an uncached locale at once and all compare right.
  constexpr TLocaleId kFrench = 0x040C;
  std::vector<std::thread> threads;
  std::vector<int> results(4, 99);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([i, &results] {
      int r = 0;
      for (int n = 0; n < 200; ++n) r += CompareText(kFrench, "c\xF4te", "COTE", true);
      results[i] = r;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(results, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace cairn
