// Keys: the bytes built for every field type, and the order CompareKeys
// gives — NULLs, descending fields, case-insensitive texts, partial
// lengths, the record id suffix and locale comparison through the hooks.
#include "db/storage/index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "db/base/errors.h"
#include "index_test_support.h"

namespace cairn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using indextest::TwoFieldTable;

// A table with one field of the given type at record offset 25.
struct OneField {
  TFieldCatalog Catalog;
  TKeyFieldInfo Info;
  // The flag byte sits at offset 25 and the value at 26, so offsets 0 to 24 stay free for the
  // record header, which holds the record id at 5. The field is number 1, the number Layout() puts
  // in the descriptor.
  OneField(std::uint8_t type, std::uint16_t physical, std::uint8_t subtype = 0)
      : Info{1, type, subtype, physical, 25} {
    Catalog.Add(Info);
  }
  // Builds a one-field descriptor over Catalog. The layout is made anew on each call, so one
  // OneField can serve unique, case-insensitive, descending and locale variants.
  TIndexKeyLayout Layout(bool unique = true, bool caseInsensitive = false, bool desc = false,
                         std::int32_t locale = 0) const {
    TIndexDescriptor d;
    d.Unique = unique;
    d.CaseInsensitive = caseInsensitive;
    d.FieldCount = 1;
    d.Fields[0] = 1;
    d.Descending[0] = desc;
    // The length must match the fields exactly, or the layout constructor throws: one flag byte,
    // the key bytes of the field, and four more for the record id in a non-unique index. An
    // Integer gives 5 when unique and 9 when not.
    d.KeyLength = std::uint16_t(Info.KeySize() + 1 + (unique ? 0 : 4));
    return TIndexKeyLayout(d, Catalog, locale);
  }
  // Builds a record image around the raw field bytes and returns its key. With the default unique
  // layout the record id stays out of the key, so a case compares just the flag and the value
  // bytes.
  Bytes Key(const Bytes& data, std::int32_t recordId = 0, bool unique = true) const {
    Bytes record(25 + 1 + Info.PhysicalSize, 0);
    PutI32(&record[5], recordId);
    record[25] = 1;
    // Copies no more than the field holds. Data shorter than the field leaves the rest of the
    // record zero, as a padded value would be.
    std::memcpy(&record[26], data.data(), std::min<std::size_t>(data.size(), Info.PhysicalSize));
    return Layout(unique).BuildKey(record.data());
  }
};

// Lowest byte first, the order in which the record stores integers. Bits above n bytes are
// dropped, so Le(0xFFFE, 2) is the SmallInt -2. n must not exceed 8, or the shift would pass the
// width of v.
Bytes Le(std::uint64_t v, int n) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = std::uint8_t(v >> (8 * i));
  return b;
}

Bytes Double(double v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// One row of the table: Data is the value as it lies in the record, Physical its width there, and
// Key the full expected result.
struct KeyCase {
  const char* Name;
  std::uint8_t Type;
  std::uint16_t Physical;
  Bytes Data;
  Bytes Key;  // with the NULL flag
};

// Lets GoogleTest print a failing parameter by its name rather than as a dump of the struct's
// bytes.
std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
  return os << c.Name;
}

// Signed integers turn to highest byte first with the top bit flipped, so plain byte order is
// numeric order: -1 gives 7F FF FF FF, below 5 with 80 00 00 05. Word keeps its top bit. A float
// of 1.0 (3F F0 ...) has only the sign bit flipped, while -1.0 (BF F0 ...) has all bits inverted,
// so that larger magnitudes sort lower. A string is cleared after its first zero, which drops 'x'
// and 'y'; a Bytes field keeps its zeros.
const KeyCase kKeyCases[] = {
    {"IntegerFive", ftInteger, 4, Le(5, 4), {1, 0x80, 0, 0, 5}},
    {"IntegerMinusOne", ftInteger, 4, Le(0xFFFFFFFF, 4), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
    {"Date", ftDate, 4, Le(738000, 4), {1, 0x80, 0x0B, 0x42, 0xD0}},
    {"Time", ftTime, 4, Le(1000, 4), {1, 0x80, 0, 0x03, 0xE8}},
    {"SmallIntMinusTwo", ftSmallInt, 2, Le(0xFFFE, 2), {1, 0x7F, 0xFE}},
    {"WordHasNoSignBit", ftWord, 2, Le(0x8001, 2), {1, 0x80, 0x01}},
    {"BooleanTrue", ftBoolean, 2, Le(1, 2), {1, 0, 1}},
    {"LargeInt", ftLargeInt, 8, Le(0x0102030405060708, 8), {1, 0x81, 2, 3, 4, 5, 6, 7, 8}},
    {"FloatOne", ftFloat, 8, Double(1.0), {1, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"FloatMinusOne",
     ftFloat,
     8,
     Double(-1.0),
     {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"TimeStampZero", ftTimeStamp, 8, Double(0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"StringZeroPadded", ftString, 6, {'a', 'B', 0, 'x', 'y', 0}, {1, 'a', 'B', 0, 0, 0, 0}},
    {"Bytes", ftBytes, 3, {0, 0xFF, 7}, {1, 0, 0xFF, 7}},
};

class IndexKeyBytes : public ::testing::TestWithParam<KeyCase> {};

TEST_P(IndexKeyBytes, FieldValueGivesTheKeyBytes) {
  const KeyCase& c = GetParam();
  OneField field(c.Type, c.Physical);
  EXPECT_EQ(field.Key(c.Data), c.Key);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, IndexKeyBytes, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// BCD record: precision, sign and scale, then packed digits.
Bytes Bcd(int precision, bool negative, int scale, const std::string& digits) {
  Bytes b(34, 0);
  b[0] = std::uint8_t(precision);
  // The sign is the top bit and the scale shares the byte below it, so scale 2 with a minus gives
  // 0x82.
  b[1] = std::uint8_t((negative ? 0x80 : 0) | scale);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[i] - '0';
    // Two digits go in a byte, the first in the high half: "1250" becomes 0x12, 0x50. The 32 bytes
    // after the header have room for 64 digits.
    b[2 + i / 2] |= std::uint8_t(i % 2 == 0 ? d << 4 : d);
  }
  return b;
}

// The result counts units of 1/10000, so 12.50 is 125000. Further decimals are rounded, with a
// half going up: 1.2345678 is 12345.678 and gives 12346, 1.2345500 is exactly 12345.5 and also
// gives 12346, and 1.2345438 gives 12345.
TEST(IndexKey, BcdBecomesTenThousandthsRounded) {
  EXPECT_EQ(BcdToTenThousandths(Bcd(4, false, 2, "1250").data()), 125000);
  EXPECT_EQ(BcdToTenThousandths(Bcd(4, true, 2, "1250").data()), -125000);
  EXPECT_EQ(BcdToTenThousandths(Bcd(8, false, 7, "12345678").data()), 12346);
  EXPECT_EQ(BcdToTenThousandths(Bcd(8, false, 7, "12345500").data()), 12346);
  EXPECT_EQ(BcdToTenThousandths(Bcd(8, false, 7, "12345438").data()), 12345);
  EXPECT_EQ(BcdToTenThousandths(Bcd(1, false, 0, "7").data()), 70000);
  OneField field(ftBCD, 34);
  Bytes key = field.Key(Bcd(4, true, 2, "1250"));
  ASSERT_EQ(key.size(), 9u);  // a BCD field keys 8 bytes
  Bytes expected(9);
  expected[0] = 1;
  EncodeKeyInt(-125000, 8, &expected[1]);
  EXPECT_EQ(key, expected);
}

TEST(IndexKey, NullFieldIsAZeroFlagAndZeroBytes) {
  OneField field(ftInteger, 4);
  // 25 header bytes, the flag and 4 value bytes. The flag at 25 stays zero, which marks the field
  // as NULL.
  Bytes record(30, 0);
  record[26] = 9;  // a NULL field's bytes do not enter the key
  EXPECT_EQ(field.Layout().BuildKey(record.data()), Bytes(5, 0));
}

// The record id and the hash can be key fields though the catalog is empty and the record sets no
// flag for them. Each still gets a flag byte of 1 in the key.
TEST(IndexKey, RecordIdAndHashFields) {
  TFieldCatalog catalog;
  TIndexDescriptor d;
  d.Unique = 1;
  d.FieldCount = 2;
  d.Fields[0] = kRecordIdField;
  d.Fields[1] = kRecordHashField;
  // Flag plus 4 bytes for the id, then flag plus 16 for the hash.
  d.KeyLength = 5 + 17;
  TIndexKeyLayout layout(d, catalog, 0);
  Bytes record(32, 0);
  PutI32(&record[5], 258);
  // The hash fills offsets 9 to 24, right after the id. The id 258 is 0x0102, hence 80 00 01 02 in
  // the key.
  for (int i = 0; i < 16; ++i) record[9 + i] = std::uint8_t(i + 1);
  Bytes expected = {1, 0x80, 0, 1, 2, 1};
  for (int i = 0; i < 16; ++i) expected.push_back(std::uint8_t(i + 1));
  EXPECT_EQ(layout.BuildKey(record.data()), expected);
}

TEST(IndexKey, CatalogTakesTheStoredFieldsOfTheDataFile) {
  std::vector<TFieldDescriptor> fields(3);
  fields[0].Number = 1;
  fields[0].Type = ftString;
  fields[0].PhysicalSize = 15;
  fields[0].Offset = 25;
  fields[1].Number = 2;
  fields[1].Type = ftDate;
  fields[1].PhysicalSize = 4;
  // 25 plus one flag byte and 15 text bytes. The offset names the flag, not the value, which is
  // why Find(2) reports 41 as NullOffset.
  fields[1].Offset = 41;
  fields[2].Number = 3;
  fields[2].Type = ftInteger;
  fields[2].PhysicalSize = 4;
  fields[2].NotStored = true;
  TFieldCatalog catalog(fields);
  ASSERT_NE(catalog.Find(2), nullptr);
  EXPECT_EQ(catalog.Find(2)->NullOffset, 41);
  EXPECT_EQ(catalog.Find(1)->KeySize(), 15);
  EXPECT_EQ(catalog.Find(3), nullptr);  // no place in the record, no key
  EXPECT_EQ(catalog.Find(-1)->NullOffset, kRecordIdOffset);
}

TEST(IndexKey, LayoutRejectsUnknownFieldsAndWrongKeyLengths) {
  OneField field(ftInteger, 4);
  TIndexDescriptor d;
  d.Unique = 1;
  d.FieldCount = 1;
  d.Fields[0] = 7;
  d.KeyLength = 5;
  EXPECT_THROW(TIndexKeyLayout(d, field.Catalog, 0), ECairnEngineError);
  // The field is now a known one, so only the length can cause the second throw. 9 would fit the
  // non-unique form of this index.
  d.Fields[0] = 1;
  d.KeyLength = 9;  // 5 expected for a unique index
  EXPECT_THROW(TIndexKeyLayout(d, field.Catalog, 0), ECairnEngineError);
}

// Sorts keys with CompareKeys and returns the record ids in that order.
std::vector<int> Order(const TIndexKeyLayout& layout, std::vector<std::pair<Bytes, int>> keys) {
  // std::sort is not stable, so keys that compare equal could come out in either order. Callers
  // pass keys that differ under the layout.
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return layout.CompareKeys(a.first.data(), b.first.data()) < 0;
  });
  std::vector<int> ids;
  for (auto& k : keys) ids.push_back(k.second);
  return ids;
}

// The two keys for 5 differ only in the four-byte record id suffix, which puts id 1 before id 3.
// Without it their order would be undefined here.
TEST(IndexKey, NonUniqueIntegerKeysOrderEqualValuesByRecordId) {
  OneField field(ftInteger, 4);
  TIndexKeyLayout layout = field.Layout(false);
  EXPECT_EQ(layout.KeyLength(), 9);
  auto key = [&](std::int32_t v, std::int32_t id) {
    Bytes record(30, 0);
    PutI32(&record[5], id);
    record[25] = 1;
    PutI32(&record[26], v);
    return layout.BuildKey(record.data());
  };
  EXPECT_EQ(Order(layout, {{key(5, 1), 1}, {key(-1, 2), 2}, {key(5, 3), 3}}),
            (std::vector<int>{2, 1, 3}));
}

TEST(IndexKey, DescendingIntegerOrdersDownwardsWithNullLast) {
  OneField field(ftInteger, 4);
  TIndexKeyLayout layout = field.Layout(true, false, true);
  // An empty optional leaves the flag zero. NULL ranks below every value, so reversing the field
  // moves it to the end.
  auto key = [&](std::optional<std::int32_t> v) {
    Bytes record(30, 0);
    if (v) {
      record[25] = 1;
      PutI32(&record[26], *v);
    }
    return layout.BuildKey(record.data());
  };
  EXPECT_EQ(Order(layout, {{key(1), 1}, {key(std::nullopt), 0}, {key(3), 3}, {key(2), 2}}),
            (std::vector<int>{3, 2, 1, 0}));
}

TEST(IndexKey, Locale0CaseInsensitiveOrdersAThenBAndCaseSensitiveBThenA) {
  TwoFieldTable table(10);
  for (bool ci : {true, false}) {
    TIndexDefinition def;
    def.Fields = {2};
    def.Unique = true;
    def.CaseInsensitive = ci;
    TIndexDescriptor d = PrepareIndexDescriptor(def, table.Catalog, 1024, "T");
    // 'B' is 0x42 and 'a' is 0x61, so raw bytes put B first. The case-insensitive layout stores
    // 'a' as 'A' (0x41), which then precedes B.
    TIndexKeyLayout layout(d, table.Catalog, 0);
    auto key = [&](const std::string& s) {
      return layout.BuildKey(table.Record(std::nullopt, s, 1).data());
    };
    // The character codes serve as ids, so the resulting order reads as letters.
    std::vector<int> order = Order(layout, {{key("a"), 'a'}, {key("B"), 'B'}});
    EXPECT_EQ(order, ci ? (std::vector<int>{'a', 'B'}) : (std::vector<int>{'B', 'a'}));
  }
}

// The upper case can't be had by subtracting 0x20: y-diaeresis 0xFF goes to 0x9F, while 0xDF is
// sharp s, which stays as it is.
TEST(IndexKey, CaseInsensitiveKeysUseTheAnsiUpperCase) {
  OneField field(ftString, 6);
  Bytes record(32, 0);
  record[25] = 1;
  const Bytes text = {'a', 0xE9, 0xFF, 0x9A, 0xDF, 0};  // a e-acute y-diaeresis s-caron sharp-s
  std::memcpy(&record[26], text.data(), 6);
  EXPECT_EQ(field.Layout(true, true).BuildKey(record.data()),
            (Bytes{1, 'A', 0xC9, 0x9F, 0x8A, 0xDF, 0}));
}

// The empty string stands for NULL and has flag 0, so it is decided at the first byte, ahead of
// even the one-character text 0x01 with flag 1.
TEST(IndexKey, NullTextSortsBeforeEveryText) {
  TwoFieldTable table(10);
  TIndexDefinition def;
  def.Fields = {2};
  TIndexDescriptor d = PrepareIndexDescriptor(def, table.Catalog, 1024, "T");
  TIndexKeyLayout layout(d, table.Catalog, 0);
  auto key = [&](const std::string& s, int id) {
    return layout.BuildKey(table.Record(std::nullopt, s, id).data());
  };
  EXPECT_EQ(Order(layout, {{key("A", 1), 1}, {key("", 2), 2}, {key(std::string(1, '\x01'), 3), 3}}),
            (std::vector<int>{2, 3, 1}));
}

TEST(IndexKey, ShorterLengthComparesTheLeadingFields) {
  TwoFieldTable table(10);
  TIndexDefinition def;
  def.Fields = {1, 2};
  def.Unique = true;
  TIndexDescriptor d = PrepareIndexDescriptor(def, table.Catalog, 1024, "T");
  TIndexKeyLayout layout(d, table.Catalog, 0);
  // The record ids differ, but the index is unique, so they don't enter the keys and the
  // comparison rests on the texts.
  Bytes a = layout.BuildKey(table.Record(4, "DL1", 1).data());
  Bytes b = layout.BuildKey(table.Record(4, "DL1A", 2).data());
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data()), -1);
  EXPECT_EQ(layout.CompareKeys(b.data(), a.data()), 1);
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data(), 5), 0);      // the Integer field only
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data(), 5 + 4), 0);  // and "DL1"
  // One byte further, the zero padding after "DL1" meets the 'A' of "DL1A" and is lower.
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data(), 5 + 5), -1);
}

// Other locales compare string fields with the locale's collation; other
// fields and the record id suffix keep byte order.
TEST(IndexKey, OtherLocalesCompareTextsByTheirCollation) {
  TwoFieldTable table(10);
  TIndexDefinition def;
  def.Fields = {1, 2};
  def.Unique = true;
  TIndexDescriptor d = PrepareIndexDescriptor(def, table.Catalog, 1024, "T");
  const std::int32_t kGerman = 1031;
  for (std::int32_t locale : {0, kGerman}) {
    SCOPED_TRACE(locale);
    TIndexKeyLayout layout(d, table.Catalog, locale);
    auto key = [&](int a, const std::string& s) {
      return layout.BuildKey(table.Record(a, s, 1).data());
    };
    // 'z' comes first under both locales because its Integer is 0; the text is compared only
    // between keys with equal Integers. B and a then change places with the locale.
    std::vector<int> order =
        Order(layout, {{key(1, "a"), 'a'}, {key(1, "B"), 'B'}, {key(0, "z"), 'z'}});
    EXPECT_EQ(order,
              locale == 0 ? (std::vector<int>{'z', 'B', 'a'}) : (std::vector<int>{'z', 'a', 'B'}));
    // Non-spacing marks are ignored in the locale's order.
    Bytes plain = key(1, "e"), accented = key(1, "\xE9");
    // Equality is expected exactly when a locale is set: locale 0 sees the bytes 0x65 and 0xE9 as
    // different.
    EXPECT_EQ(layout.CompareKeys(plain.data(), accented.data()) == 0, locale != 0);
    // A NULL text still sorts first: its flag byte is compared as a byte.
    Bytes null = key(1, ""), text = key(1, "A");
    EXPECT_EQ(layout.CompareKeys(null.data(), text.data()), -1);
  }
}

// Upper-casing happens while the key is built, so the stored bytes themselves are 0xC4 and 'X'.
// The unused third byte stays zero.
TEST(IndexKey, CaseInsensitiveKeysUseTheLocalesUpperCase) {
  OneField field(ftString, 3);
  TIndexDescriptor d;
  d.Unique = 1;
  d.CaseInsensitive = 1;
  d.FieldCount = 1;
  d.Fields[0] = 1;
  d.KeyLength = 4;
  TIndexKeyLayout layout(d, field.Catalog, 1031);
  Bytes record(30, 0);
  record[25] = 1;
  record[26] = 0xE4;  // a-umlaut
  record[27] = 'x';
  EXPECT_EQ(layout.BuildKey(record.data()), (Bytes{1, 0xC4, 'X', 0}));
}

TEST(IndexKey, FullTextKeysCompareBytesTextBytes) {
  TIndexDescriptor d;
  // No fields are declared; the last constructor argument selects the fixed split of 3 leading
  // bytes, the word from offset 3, and 4 closing bytes at 64 to 67. There is no flag byte.
  d.KeyLength = 68;
  TIndexKeyLayout german(d, TFieldCatalog{}, 1031, true), plain(d, TFieldCatalog{}, 0, true);
  Bytes a(68, 0), b(68, 0);
  a[3] = 'a';
  b[3] = 'B';
  EXPECT_EQ(german.CompareKeys(a.data(), b.data()), -1);  // the word by the collation
  EXPECT_EQ(plain.CompareKeys(a.data(), b.data()), 1);
  b[3] = 'a';
  // The words are now equal, so the closing bytes decide.
  a[67] = 1;
  EXPECT_EQ(german.CompareKeys(a.data(), b.data()), 1);  // last four bytes ascending
  a[0] = 0;
  // a still has the larger tail from the step above, so the result shows that the leading bytes
  // outrank it.
  b[0] = 1;
  EXPECT_EQ(german.CompareKeys(a.data(), b.data()), -1);  // first three bytes ascending
}

}  // namespace
}  // namespace cairn
