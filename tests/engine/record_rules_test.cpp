/*
 * Exercises the record rules on hand-built record buffers, with no table file opened: field
 * constraints, unique keys, counters and the record hash. Prepared turns field descriptors into a
 * record format, a zeroed buffer of RecordSize bytes stands for a record whose fields are still
 * NULL, and SetField fills in what a case needs before the rule runs. Failures surface as
 * ECairnEngineError, checked through its code and context or through the full message text.
 * KeyedTable adds index descriptors to such a format for the duplicate-key checks, where a set of
 * key bytes plays the part of the index.
 */
#include "db/engine/record_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "db/base/coding.h"
#include "db/storage/data_record.h"
#include "db/storage/index_file.h"
#include "db/types/date_time.h"
#include "support/engine_errors.h"
#include "support/key_bytes.h"

namespace cairn {

using test::MessageOf;
namespace {

// PrepareFieldDefinitions has to run before MakeRecordFormat, which takes over the prepared
// vector. The parameter is a copy, so a caller that wants Required or a bound to go through
// preparation sets it on its own vector before calling.
TRecordFormat Prepared(std::vector<TFieldDescriptor> fields) {
  TErrorContext c;
  c.Table = "vhfmstr";
  PrepareFieldDefinitions(fields, c);
  return MakeRecordFormat("vhfmstr", "C:\\Morvast", std::move(fields));
}

TEST(RecordConstraints, RequiredFieldLeftBlankNamesFieldAndTable) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Call", ftString, 12),
                                     MakeFieldDescriptor(2, "WWL", ftString, 6)};
  f[0].Required = true;
  TRecordFormat format = Prepared(f);
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  SetField(format, record.data(), 1, "    ", 4);  // blanks store NULL
  SetField(format, record.data(), 2, "JO22", 4);
  EXPECT_EQ(MessageOf([&] { CheckConstraints(format, record.data()); }),
            "Cairn Engine Error # 9732 A value must be provided for the field 'Call' in the "
            "table 'vhfmstr'");
  // The same buffer is reused, so the only change is that Call now holds a value; this shows the
  // failure came from the NULL alone.
  SetField(format, record.data(), 1, "PA3ABC", 6);
  EXPECT_NO_THROW(CheckConstraints(format, record.data()));
}

// One row of the bounds table. An empty Min or Max means no bound on that side, and an empty Value
// leaves the field unset, so it stays NULL.
struct BoundCase {
  TFieldDescriptor Field;
  std::string Min, Max;
  std::vector<std::uint8_t> Value;  // null pointer when empty
  TErrorCode Expected;              // 0 passes
};

// The size of T becomes the length handed to SetField, so T has to match the stored form of the
// field type: int16 for ftSmallInt, uint16 for ftBoolean, double for ftTimeStamp.
template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
  std::vector<std::uint8_t> b(sizeof(T));
  PutLE<T>(b.data(), value);
  return b;
}

std::vector<std::uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(RecordConstraints, MinimumAndMaximumByType) {
  std::uint8_t bcd[34];
  // The first argument carries four implied decimals: 995000 / 10000 = 99.50.
  CurrencyToBcd(995000, 2, bcd);  // 99.50
  std::vector<std::uint8_t> bcdValue(bcd, bcd + 34);
  std::int32_t day2010 = *DayNumberOf(2010, 1, 1);
  // Both bounds are inclusive: 99.50 passes a maximum of 99.5, and day2010 passes a minimum of
  // 2010-01-01. Some values sit where a wrong width or sign would show: 40000 is negative as a
  // signed 16-bit number, and 4000000000 does not fit a signed 32-bit one. The CURRENT_DATE row
  // uses today + 2, because today + 1 would become a legal value if midnight passed before the
  // check. "Mike" exceeds "M" because a longer string sorts after its own prefix. The Raw row has
  // its bounds reversed and still passes, so bounds on ftBytes are not applied.
  const std::vector<BoundCase> cases = {
      {MakeFieldDescriptor(1, "Year", ftSmallInt), "-2030", "-1900", Bytes<std::int16_t>(-2024), 0},
      {MakeFieldDescriptor(1, "Year", ftSmallInt), "-2030", "-1900", Bytes<std::int16_t>(-1899),
       CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Year", ftSmallInt), "-2030", "-1900", Bytes<std::int16_t>(-2031),
       CAIRN_MINVALERR},
      // NULL compares as zero.
      {MakeFieldDescriptor(1, "Count", ftInteger), "1", "", {}, CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Count", ftInteger), "-5", "5", {}, 0},
      {MakeFieldDescriptor(1, "Mask", ftWord), "", "32767", Bytes<std::uint16_t>(40000),
       CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Big", ftLargeInt), "", "5000000000",
       Bytes<std::int64_t>(4000000000LL), 0},
      {MakeFieldDescriptor(1, "Big", ftLargeInt), "", "5000000000",
       Bytes<std::int64_t>(6000000000LL), CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Rate", ftFloat), "0.5", "", Bytes<double>(0.25), CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Fee", ftBCD), "", "99.5", bcdValue, 0},
      {MakeFieldDescriptor(1, "Fee", ftBCD), "", "99.49", bcdValue, CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Heard", ftDate), "2010-01-01", "", Bytes<std::int32_t>(day2010), 0},
      {MakeFieldDescriptor(1, "Heard", ftDate), "2010-01-01", "", Bytes<std::int32_t>(day2010 - 1),
       CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Heard", ftDate), "", "CURRENT_DATE",
       Bytes<std::int32_t>(CurrentDate() + 2), CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "At", ftTime), "", "12:00", Bytes<std::int32_t>(12 * 3600000 + 1),
       CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Stamp", ftTimeStamp), "2010-01-01 10:00", "",
       Bytes<double>(MakeTimeStampValue(day2010, 9 * 3600000)), CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Call", ftString, 10), "B", "M", Text("Alpha"), CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Call", ftString, 10), "B", "M", Text("Lima"), 0},
      {MakeFieldDescriptor(1, "Call", ftString, 10), "B", "M", Text("Mike"), CAIRN_MAXVALERR},
      // Case-sensitive: lower case sorts after upper case in byte order.
      {MakeFieldDescriptor(1, "Call", ftString, 10), "B", "M", Text("b"), CAIRN_MAXVALERR},
      {MakeFieldDescriptor(1, "Ok", ftBoolean), "TRUE", "", Bytes<std::uint16_t>(0),
       CAIRN_MINVALERR},
      {MakeFieldDescriptor(1, "Ok", ftBoolean), "FALSE", "true", Bytes<std::uint16_t>(1), 0},
      {MakeFieldDescriptor(1, "Raw", ftBytes, 2), "zz", "aa", Text("mm"), 0},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Field.Name << " [" << c.Min << ", " << c.Max << "]");
    std::vector<TFieldDescriptor> fields = {c.Field};
    TRecordFormat format = Prepared(fields);
    // The bounds go into the finished format, after preparation, so CheckConstraints works from
    // exactly this text.
    format.Fields[0].MinValue = c.Min;
    format.Fields[0].MaxValue = c.Max;
    std::vector<std::uint8_t> record(format.RecordSize, 0);
    if (!c.Value.empty()) SetField(format, record.data(), 1, c.Value.data(), c.Value.size());
    // Zero stands for "nothing thrown", which is what the passing rows expect.
    TErrorCode code = 0;
    std::string field;
    try {
      CheckConstraints(format, record.data());
    } catch (const ECairnEngineError& e) {
      code = e.Code();
      field = e.ContextField();
    }
    EXPECT_EQ(code, c.Expected);
    if (code != 0) {
      EXPECT_EQ(field, c.Field.Name);
    }
  }
}

// Call is required and stays NULL throughout, yet it is reported only once Year is in range,
// because checking stops at the first field that fails. Year goes through 11 (above 10), 0 (below
// 1) and then 5, which lets the check reach Call.
TEST(RecordConstraints, MessagesAndFirstFailingFieldStops) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Year", ftSmallInt),
                                     MakeFieldDescriptor(2, "Call", ftString, 8)};
  f[0].MinValue = "1";
  f[0].MaxValue = "10";
  f[1].Required = true;
  TRecordFormat format = Prepared(f);
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  std::int16_t year = 11;
  SetField(format, record.data(), 1, &year, 2);
  EXPECT_EQ(MessageOf([&] { CheckConstraints(format, record.data()); }),
            "Cairn Engine Error # 9731 The value for the field 'Year' in the table 'vhfmstr' is "
            "above the maximum allowable value");
  year = 0;
  SetField(format, record.data(), 1, &year, 2);
  EXPECT_EQ(MessageOf([&] { CheckConstraints(format, record.data()); }),
            "Cairn Engine Error # 9730 The value for the field 'Year' in the table 'vhfmstr' is "
            "below the minimum allowable value");
  year = 5;
  SetField(format, record.data(), 1, &year, 2);
  EXPECT_EQ(MessageOf([&] { CheckConstraints(format, record.data()); }),
            "Cairn Engine Error # 9732 A value must be provided for the field 'Call' in the "
            "table 'vhfmstr'");
}

// Bound text is converted when the record is checked, and this happens even though Count is NULL
// here. The error carries the field name, so a bad definition can be traced to its column.
TEST(RecordConstraints, BoundThatDoesNotConvertIsReported) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Count", ftInteger)};
  TRecordFormat format = Prepared(f);
  format.Fields[0].MinValue = "ten";
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  try {
    CheckConstraints(format, record.data());
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INVALIDVCHKSTRUCT);
    EXPECT_EQ(e.ContextField(), "Count");
  }
}

// A unique primary index on Call and a named unique secondary on WWL.
struct KeyedTable {
  TRecordFormat Format;
  TFieldCatalog Catalog;
  TIndexDescriptor Primary, Secondary;

  // The catalog copies sizes and offsets out of Format.Fields, so the format must be prepared
  // first; the index descriptors are then worked out from the catalog.
  KeyedTable() {
    Format = Prepared(
        {MakeFieldDescriptor(1, "Call", ftString, 12), MakeFieldDescriptor(2, "WWL", ftString, 6)});
    for (const TFieldDescriptor& f : Format.Fields)
      Catalog.Add({std::int16_t(f.Number), f.Type, f.SubType, f.PhysicalSize, f.Offset});
    TIndexDefinition p;
    p.Fields = {1};
    std::vector<TIndexDefinition> s(1);
    s[0].Name = "ByLocator";
    s[0].Unique = true;
    s[0].Fields = {2};
    // The primary descriptor comes first in the result, followed by the secondary ones.
    auto all = PrepareIndexDescriptors(p, s, Catalog, 1024, "vhfmstr");
    Primary = all[0];
    Secondary = all[1];
  }
  std::vector<std::uint8_t> Record(const std::string& call, const std::string& wwl) const {
    std::vector<std::uint8_t> r(Format.RecordSize, 0);
    SetField(Format, r.data(), 1, call.data(), call.size());
    SetField(Format, r.data(), 2, wwl.data(), wwl.size());
    return r;
  }
};

TEST(RecordUniqueKeys, ViolationNamesPrimaryOrTheIndex) {
  KeyedTable t;
  TIndexKeyLayout primary(t.Primary, t.Catalog, 0), secondary(t.Secondary, t.Catalog, 0);
  // One set holds the keys of both indexes. The secondary key is built with Call "X", which has no
  // effect on it: the index is unique on WWL alone, so a record with another Call and the same WWL
  // still collides.
  test::TKeySet stored = {primary.BuildKey(t.Record("PA3ABC", "JO22").data()),
                          secondary.BuildKey(t.Record("X", "JO22").data())};
  auto lookup = [&](const std::vector<std::uint8_t>& key) { return stored.count(key) > 0; };

  std::vector<std::uint8_t> same = t.Record("PA3ABC", "JO33");
  EXPECT_EQ(
      MessageOf([&] { CheckUniqueKey(t.Format, primary, 0, t.Primary.Name, same.data(), lookup); }),
      "Cairn Engine Error # 9729 Duplicate key found in the index 'Primary' of the table "
      "'vhfmstr'");
  // A new Call with a WWL already stored passes the primary check and fails only the secondary
  // one.
  std::vector<std::uint8_t> other = t.Record("DL1XYZ", "JO22");
  EXPECT_NO_THROW(CheckUniqueKey(t.Format, primary, 0, t.Primary.Name, other.data(), lookup));
  try {
    CheckUniqueKey(t.Format, secondary, 1, t.Secondary.Name, other.data(), lookup);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_KEYVIOL);
    EXPECT_EQ(e.ContextIndex(), "ByLocator");
    EXPECT_EQ(e.ContextDatabase(), "C:\\Morvast");
  }
}

TEST(RecordCounters, AutoIncrementFillsNullAndFollowsGivenValues) {
  TRecordFormat format = Prepared({MakeFieldDescriptor(1, "Id", ftInteger, 0, fstAutoInc),
                                   MakeFieldDescriptor(2, "Call", ftString, 8),
                                   MakeFieldDescriptor(3, "Serial", ftInteger, 0, fstAutoInc)});
  // Field numbers start at 1 while Fields is indexed from 0.
  auto idOf = [&](const std::vector<std::uint8_t>& r, int field) {
    return GetLE<std::int32_t>(FieldData(r.data(), format.Fields[field - 1]));
  };
  std::vector<std::uint8_t> r(format.RecordSize, 0);
  // Both autoincrement fields draw on one counter: starting from 7, Id takes 8 and Serial takes 9,
  // and the last number used is returned for the next record.
  EXPECT_EQ(AssignAutoIncrement(format, r.data(), 7), 9);
  EXPECT_EQ(idOf(r, 1), 8);
  EXPECT_EQ(idOf(r, 3), 9);

  // A given value is kept and the next NULL record continues after it.
  std::vector<std::uint8_t> given(format.RecordSize, 0);
  std::int32_t hundred = 100;
  SetField(format, given.data(), 1, &hundred, 4);
  // The given 100 lifts the counter before Serial is filled, so Serial lands above 100 although
  // the counter came in as 9. The result must be passed on, or the next record would reuse
  // numbers.
  std::int32_t last = AssignAutoIncrement(format, given.data(), 9);
  EXPECT_EQ(idOf(given, 1), 100);
  EXPECT_GT(idOf(given, 3), 100);
  std::vector<std::uint8_t> next(format.RecordSize, 0);
  AssignAutoIncrement(format, next.data(), last);
  EXPECT_GT(idOf(next, 1), 100);
  EXPECT_GT(idOf(next, 1), idOf(given, 3));

  // A given value below the counter does not lower it.
  std::vector<std::uint8_t> low(format.RecordSize, 0);
  std::int32_t three = 3;
  SetField(format, low.data(), 1, &three, 4);
  SetField(format, low.data(), 3, &three, 4);
  // With neither field NULL nothing is assigned, and the counter stays at the larger value, 50
  // rather than 3.
  EXPECT_EQ(AssignAutoIncrement(format, low.data(), 50), 50);
  EXPECT_EQ(idOf(low, 1), 3);

  // Wrap after the largest value, and the counter follows the wrapped value.
  std::vector<std::uint8_t> wrap(format.RecordSize, 0);
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Id takes the largest value and Serial wraps to 1. The result is 1, not the maximum, so a plain
  // "highest value seen" would be wrong here.
  EXPECT_EQ(AssignAutoIncrement(format, wrap.data(), kMax - 1), 1);
  EXPECT_EQ(idOf(wrap, 1), kMax);
  EXPECT_EQ(idOf(wrap, 3), 1);
}

// The id is a 32-bit value at offset 5 of the record, just before the hash at offset 9. After the
// largest id the next one is 1, so zero and negative ids are not handed out. RaiseLastRecordId
// keeps the larger of its two arguments, so a low posted id cannot pull the last id back.
TEST(RecordCounters, RecordIdAssignmentWrapsAndPostedIdsRaiseTheLast) {
  std::vector<std::uint8_t> r(32, 0);
  EXPECT_EQ(AssignRecordId(r.data(), 0), 1);
  EXPECT_EQ(StoredRecordId(r.data()), 1);
  EXPECT_EQ(AssignRecordId(r.data(), 41), 42);
  EXPECT_EQ(GetLE<std::int32_t>(r.data() + 5), 42);
  EXPECT_EQ(AssignRecordId(r.data(), std::numeric_limits<std::int32_t>::max()), 1);
  EXPECT_EQ(RaiseLastRecordId(10, 500), 500);
  EXPECT_EQ(RaiseLastRecordId(500, 10), 500);
}

TEST(RecordHash, IgnoresBlobFieldsAndHeader) {
  TRecordFormat format = Prepared({MakeFieldDescriptor(1, "Call", ftString, 8),
                                   MakeFieldDescriptor(2, "Note", ftBlob, 0, fstMemo),
                                   MakeFieldDescriptor(3, "Year", ftSmallInt)});
  std::vector<std::uint8_t> a(format.RecordSize, 0);
  SetField(format, a.data(), 1, "PA3ABC", 6);
  std::int16_t year = -2024;
  SetField(format, a.data(), 3, &year, 2);
  // Stamping comes after the fields are set, since the hash covers their contents. Recomputing it
  // on the stamped record gives the same digest, so the stored hash is not part of its own input.
  StampRecordHash(format, a.data());
  TDigest before = StoredRecordHash(a.data());
  EXPECT_EQ(before, ComputeRecordHash(a.data(), format.RecordSize, format.Fields));

  std::vector<std::uint8_t> b = a;
  std::int32_t blob = 1234;
  // Note goes from unset to holding a blob number, and the record id changes below; neither may
  // alter the hash.
  SetField(format, b.data(), 2, &blob, 4);
  PutLE<std::int32_t>(b.data() + format.Fields[1].DataOffset() + 4, 99);  // revision word
  StoreRecordId(b.data(), 777);
  EXPECT_EQ(RecordHashOf(format, b.data()), before);

  year = -2023;
  // An ordinary field does count: moving Year by one is enough to change the digest.
  SetField(format, b.data(), 3, &year, 2);
  EXPECT_NE(RecordHashOf(format, b.data()), before);
  // The stored hash lives at offset 9 and was not touched by RecordHashOf.
  EXPECT_EQ(StoredRecordHash(b.data()), before);
}

}  // namespace
}  // namespace cairn
