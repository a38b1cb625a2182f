/*
 * Tests how field values get into and out of the bytes of a record. A format is built from field
 * descriptors, a record is a byte buffer of RecordSize, and SetField and GetField turn caller
 * bytes into stored bytes and back, with GetField returning true for null. Two functions that work
 * on whole records are tested after them: one fills a new record with default values, the other
 * copies a record for appending. Several buffers start with a fill byte, so that a byte left
 * unwritten is noticed.
 */
#include "db/engine/record_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/base/coding.h"
#include "db/storage/data_record.h"
#include "db/types/date_time.h"

namespace cairn {
namespace {

// Fields pass through PrepareFieldDefinitions before the format is laid out; tests that need a
// setting put in later change format.Fields directly, behind that step.
TRecordFormat Prepared(std::vector<TFieldDescriptor> fields, const char* table = "vhfmstr") {
  TErrorContext c;
  c.Table = table;
  PrepareFieldDefinitions(fields, c);
  return MakeRecordFormat(table, "/data", std::move(fields));
}

// One field of every type.
TRecordFormat AllTypes() {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Str", ftString, 10),
                                     MakeFieldDescriptor(2, "Day", ftDate),
                                     MakeFieldDescriptor(3, "Memo", ftBlob, 0, fstMemo),
                                     MakeFieldDescriptor(4, "Flag", ftBoolean),
                                     MakeFieldDescriptor(5, "Small", ftSmallInt),
                                     MakeFieldDescriptor(6, "Int", ftInteger),
                                     MakeFieldDescriptor(7, "Real", ftFloat),
                                     MakeFieldDescriptor(8, "Money", ftBCD),
                                     MakeFieldDescriptor(9, "Raw", ftBytes, 6),
                                     MakeFieldDescriptor(10, "Clock", ftTime),
                                     MakeFieldDescriptor(11, "Stamp", ftTimeStamp),
                                     MakeFieldDescriptor(12, "Word", ftWord),
                                     MakeFieldDescriptor(13, "VarRaw", ftVarBytes, 5),
                                     MakeFieldDescriptor(14, "Large", ftLargeInt),
                                     MakeFieldDescriptor(15, "Fixed", ftString, 6, fstFixed)};
  f[7].Scale = 2;
  return Prepared(f);
}

template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
  std::vector<std::uint8_t> b(sizeof(T));
  PutLE<T>(b.data(), value);
  return b;
}

std::vector<std::uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// One round trip: In goes to SetField, Stored is what GetField has to give back, and Null is its
// return value.
struct StoreCase {
  std::uint16_t Field;
  std::vector<std::uint8_t> In;
  std::vector<std::uint8_t> Stored;  // data bytes read back (PhysicalSize, or 4 for BLOBs)
  bool Null;
};

TEST(RecordFields, EveryTypeStoresAndReadsBackByteExact) {
  TRecordFormat format = AllTypes();
  std::uint8_t bcd[34];
  CurrencyToBcd(123456, 2, bcd);  // 12.3456 at scale 2
  std::vector<std::uint8_t> bcdIn(bcd, bcd + 34);
  // Makes the zero-filled form of a stored value. For strings the size is the field length plus a
  // closing zero: 11 for length 10, 7 for length 6.
  auto padded = [](std::string s, std::size_t n) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.resize(n, 0);
    return v;
  };
  // The odd cases: a plain string loses trailing blanks, is null if nothing is left, and is cut to
  // 10 characters; the fixed one keeps its blanks. BLOB reference 0 is null, but a false boolean
  // is a value. Boolean 0xFFFF is stored as 1, and two bytes given to a 6-byte field are filled up
  // with zeros.
  const std::vector<StoreCase> cases = {
      {1, Text("ab  "), padded("ab", 11), false},
      {1, Text("   "), padded("", 11), true},
      {1, Text("0123456789XYZ"), padded("0123456789", 11), false},
      {15, Text("ab  "), padded("ab  ", 7), false},
      {2, Bytes<std::int32_t>(738000), Bytes<std::int32_t>(738000), false},
      {3, Bytes<std::int32_t>(17), Bytes<std::int32_t>(17), false},
      {3, Bytes<std::int32_t>(0), Bytes<std::int32_t>(0), true},
      {4, Bytes<std::uint16_t>(0xFFFF), Bytes<std::uint16_t>(1), false},
      {4, Bytes<std::uint16_t>(0), Bytes<std::uint16_t>(0), false},
      {5, Bytes<std::int16_t>(-7), Bytes<std::int16_t>(-7), false},
      {6, Bytes<std::int32_t>(-123456), Bytes<std::int32_t>(-123456), false},
      {7, Bytes<double>(-2.5), Bytes<double>(-2.5), false},
      {8, bcdIn, bcdIn, false},
      {9, Text("\x01\x02\x03\x04\x05\x06"), Text("\x01\x02\x03\x04\x05\x06"), false},
      {9, Text("\x01\x02"), padded("\x01\x02", 6), false},
      {10, Bytes<std::int32_t>(3600000), Bytes<std::int32_t>(3600000), false},
      {11, Bytes<double>(6.3e13), Bytes<double>(6.3e13), false},
      {12, Bytes<std::uint16_t>(65535), Bytes<std::uint16_t>(65535), false},
      {13, Text("abcde"), Text("abcde"), false},
      {14, Bytes<std::int64_t>(-(1LL << 40)), Bytes<std::int64_t>(-(1LL << 40)), false},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.Field);
    // The fill byte makes BlankRecord do real work: a byte it missed stays 0xEE and fails the loop
    // below.
    std::vector<std::uint8_t> record(format.RecordSize, 0xEE);
    BlankRecord(format, record.data());
    SetField(format, record.data(), c.Field, c.In.data(), c.In.size());
    std::vector<std::uint8_t> out(FieldValueSize(format, c.Field), 0xEE);
    EXPECT_EQ(GetField(format, record.data(), c.Field, out.data()), c.Null);
    EXPECT_EQ(out, c.Stored);
    // Nothing outside the field changed.
    const TFieldDescriptor* f = format.Field(c.Field);
    for (std::size_t i = 0; i < record.size(); ++i) {
      // A field takes PhysicalSize + 1 bytes from Offset on, hence > and not >=: with Offset 40
      // and PhysicalSize 4, bytes 40 to 44 may change.
      if (i < f->Offset || i > f->Offset + f->PhysicalSize) {
        ASSERT_EQ(record[i], 0) << i;
      }
    }
  }
}

TEST(RecordFields, NullClearsValueBytesAndCharCaseApplies) {
  TRecordFormat format = AllTypes();
  format.Fields[0].CharCase = 2;
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  SetField(format, record.data(), 1, "pa3abc", 6);
  char text[11] = {};
  EXPECT_FALSE(GetField(format, record.data(), 1, text));
  EXPECT_STREQ(text, "PA3ABC");
  SetField(format, record.data(), 1, nullptr, 0);
  EXPECT_TRUE(GetField(format, record.data(), 1, text));
  // The record began as zeros, so null must clear the old text as well as the mark that there was
  // a value.
  EXPECT_EQ(std::vector<std::uint8_t>(record.size(), 0), record);
}

TEST(RecordFields, PseudoFieldsReadButAreNeverWritten) {
  TRecordFormat format = AllTypes();
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  // The record id takes bytes 5 to 8 and the hash bytes 9 to 24; both are put in directly, as
  // SetField does not write them.
  PutLE<std::int32_t>(record.data() + 5, 42);
  for (int i = 0; i < 16; ++i) record[9 + i] = std::uint8_t(i + 1);
  std::int32_t id = 0;
  EXPECT_FALSE(GetField(format, record.data(), kRecordIdPseudoField, &id));
  EXPECT_EQ(id, 42);
  std::uint8_t hash[16];
  EXPECT_FALSE(GetField(format, record.data(), kRecordHashPseudoField, hash));
  // The bytes count up from 1, so 16 in the last place shows that the hash was copied to its end,
  // unshifted.
  EXPECT_EQ(hash[15], 16);
  std::int32_t other = 7;
  // The write is ignored without an error, unlike a write to an unknown field number.
  SetField(format, record.data(), kRecordIdPseudoField, &other, 4);
  EXPECT_EQ(GetLE<std::int32_t>(record.data() + 5), 42);
}

TEST(RecordFields, UnknownFieldNumberIsAnError) {
  TRecordFormat format = AllTypes();
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  std::int32_t v = 1;
  EXPECT_THROW(SetField(format, record.data(), 99, &v, 4), ECairnEngineError);
  EXPECT_THROW(GetField(format, record.data(), 0), ECairnEngineError);
}

TEST(RecordFields, NegativeBlobHandleTakesValueFromItsBuffer) {
  TRecordFormat format = AllTypes();
  std::vector<std::uint8_t> record(format.RecordSize, 0);
  std::int32_t handle = -3;
  // The callback says whether the buffer behind a negative handle has a value. This one says no
  // for -3 only, so the null result also shows that the handle reached it unchanged.
  SetField(format, record.data(), 3, &handle, 4, [](std::int32_t h) { return h != -3; });
  EXPECT_TRUE(GetField(format, record.data(), 3));
  // Now the buffer has a value, and the negative handle itself goes into the record in place of a
  // stored reference.
  SetField(format, record.data(), 3, &handle, 4, [](std::int32_t) { return true; });
  std::int32_t read = 0;
  EXPECT_FALSE(GetField(format, record.data(), 3, &read));
  EXPECT_EQ(read, -3);
}

TEST(RecordFields, InitRecordStoresDefaults) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Call", ftString, 12),
                                     MakeFieldDescriptor(2, "Heard", ftDate),
                                     MakeFieldDescriptor(3, "At", ftTime),
                                     MakeFieldDescriptor(4, "Stamp", ftTimeStamp),
                                     MakeFieldDescriptor(5, "Today", ftTimeStamp),
                                     MakeFieldDescriptor(6, "Clock", ftTimeStamp),
                                     MakeFieldDescriptor(7, "Ok", ftBoolean),
                                     MakeFieldDescriptor(8, "Year", ftSmallInt),
                                     MakeFieldDescriptor(9, "Rate", ftFloat),
                                     MakeFieldDescriptor(10, "Fee", ftBCD),
                                     MakeFieldDescriptor(11, "Id", ftString, 38, fstGuid),
                                     MakeFieldDescriptor(12, "Fixed", ftDate),
                                     MakeFieldDescriptor(13, "None", ftInteger)};
  f[0].DefaultValue = "DL0XX";
  // The CURRENT_ words are matched without regard to case: lower here, mixed for the GUID.
  f[1].DefaultValue = "current_date";
  f[2].DefaultValue = "CURRENT_TIME";
  f[3].DefaultValue = "CURRENT_TIMESTAMP";
  f[4].DefaultValue = "CURRENT_DATE";
  f[6].DefaultValue = "True";
  f[7].DefaultValue = "-2024";
  f[8].DefaultValue = "144.3";
  f[9].Scale = 2;
  f[9].DefaultValue = "12.5";
  f[10].DefaultValue = "Current_Guid";
  f[11].DefaultValue = "2010-05-03";
  TRecordFormat format = Prepared(f);
  // Table creation's text check does not take this form yet; set it after.
  format.Fields[5].DefaultValue = "CURRENT_TIME";

  // The day is read before and after, as midnight may pass during InitRecord; either one is
  // accepted.
  std::int32_t dayBefore = CurrentDate();
  std::vector<std::uint8_t> record(format.RecordSize, 0xAB);
  InitRecord(format, record.data());
  std::int32_t dayAfter = CurrentDate();
  std::uint8_t* r = record.data();

  EXPECT_STREQ(reinterpret_cast<const char*>(FieldData(r, format.Fields[0])), "DL0XX");
  std::int32_t day = GetLE<std::int32_t>(FieldData(r, format.Fields[1]));
  EXPECT_TRUE(day == dayBefore || day == dayAfter);
  EXPECT_TRUE(FieldHasValue(r, format.Fields[2]));
  std::int32_t ms = GetLE<std::int32_t>(FieldData(r, format.Fields[2]));
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 86400000);
  double stamp = GetLE<double>(FieldData(r, format.Fields[3]));
  EXPECT_TRUE(TimeStampDay(stamp) == dayBefore || TimeStampDay(stamp) == dayAfter);
  double today = GetLE<double>(FieldData(r, format.Fields[4]));
  // CURRENT_DATE in a time stamp has time 0, and CURRENT_TIME below has day 0, so that value is
  // just milliseconds of the day, under 86400000.
  EXPECT_EQ(TimeStampTime(today), 0);
  EXPECT_TRUE(TimeStampDay(today) == dayBefore || TimeStampDay(today) == dayAfter);
  double clock = GetLE<double>(FieldData(r, format.Fields[5]));
  EXPECT_EQ(TimeStampDay(clock), 0);
  EXPECT_LT(clock, 86400000.0);
  EXPECT_EQ(GetLE<std::uint16_t>(FieldData(r, format.Fields[6])), 1);
  EXPECT_EQ(GetLE<std::int16_t>(FieldData(r, format.Fields[7])), -2024);
  EXPECT_EQ(GetLE<double>(FieldData(r, format.Fields[8])), 144.3);
  // Currency values count ten-thousandths, so 12.5 reads as 125000; the next line finds the scale
  // of 2 in the low six bits of byte 1.
  EXPECT_EQ(BcdToCurrency(FieldData(r, format.Fields[9])), 125000);
  EXPECT_EQ(FieldData(r, format.Fields[9])[1] & 0x3F, 2);
  std::string guid(reinterpret_cast<const char*>(FieldData(r, format.Fields[10])));
  // Must stop the test on failure, since front() and back() need a string that is not empty. 38 is
  // the usual 36 characters plus two braces.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  EXPECT_EQ(GetLE<std::int32_t>(FieldData(r, format.Fields[11])), *DayNumberOf(2010, 5, 3));
  EXPECT_FALSE(FieldHasValue(r, format.Fields[12]));
  // The header and padding were blanked.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(record[i], 0);
  EXPECT_EQ(record.back(), 0);
}

TEST(RecordFields, DefaultThatDoesNotConvertNamesFieldAndTable) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Heard", ftDate)};
  TRecordFormat format = Prepared(f);
  format.Fields[0].DefaultValue = "yesterday";
  std::vector<std::uint8_t> record(format.RecordSize);
  try {
    InitRecord(format, record.data());
    FAIL() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_INVALIDVCHKSTRUCT);
    EXPECT_EQ(e.ContextField(), "Heard");
    EXPECT_EQ(e.ContextTable(), "vhfmstr");
    EXPECT_EQ(e.ContextDetail(), "'yesterday' is not a valid date");
  }
}

TEST(RecordFields, CopyForAppendSkipsAutoIncrementAndCopiesBlobs) {
  std::vector<TFieldDescriptor> f = {MakeFieldDescriptor(1, "Id", ftInteger, 0, fstAutoInc),
                                     MakeFieldDescriptor(2, "Call", ftString, 8),
                                     MakeFieldDescriptor(3, "Note", ftBlob, 0, fstMemo),
                                     MakeFieldDescriptor(4, "Empty", ftInteger)};
  TRecordFormat format = Prepared(f);
  std::vector<std::uint8_t> current(format.RecordSize, 0);
  std::int32_t id = 5, blob = 40;
  SetField(format, current.data(), 1, &id, 4);
  SetField(format, current.data(), 2, "ON4XYZ", 6);
  SetField(format, current.data(), 3, &blob, 4);
  // Record id and hash are given values so that the zero check of the first 25 bytes proves they
  // are not carried over.
  PutLE<std::int32_t>(current.data() + 5, 77);  // record id
  current[9] = 0x55;                            // hash

  std::vector<std::uint8_t> target(format.RecordSize, 0xCC);
  std::vector<std::int32_t> copied;
  CopyRecordForAppend(format, current.data(), target.data(),
                      [&](const TFieldDescriptor& field, std::int32_t h) {
                        EXPECT_EQ(field.Name, "Note");
                        copied.push_back(h);
                        // The new handle replaces 40 in the target; being negative, it names an
                        // open buffer.
                        return -1;
                      });
  EXPECT_EQ(copied, std::vector<std::int32_t>{40});
  // Id stays null, so a later insert gives it the next auto-increment value.
  EXPECT_TRUE(GetField(format, target.data(), 1));
  char call[9] = {};
  EXPECT_FALSE(GetField(format, target.data(), 2, call));
  EXPECT_STREQ(call, "ON4XYZ");
  std::int32_t handle = 0;
  EXPECT_FALSE(GetField(format, target.data(), 3, &handle));
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(GetField(format, target.data(), 4));
  for (int i = 0; i < 25; ++i) EXPECT_EQ(target[i], 0) << i;

  // Without a callback a BLOB with a value cannot be copied, and that is an error instead of two
  // records sharing reference 40.
  EXPECT_THROW(CopyRecordForAppend(format, current.data(), target.data()), std::invalid_argument);
}

}  // namespace
}  // namespace cairn
