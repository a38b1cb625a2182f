/*
 * Decides whether a record buffer may be written and fills in the values the engine assigns to it.
 * The checks return nothing on success and raise through RaiseEngineError on the first failure,
 * with the table's context filled in. The counter functions keep no state: they work from the last
 * value passed in and hand back the new one, which the caller has to store. StampRecordHash
 * computes from the record's contents, so it belongs after the values have been assigned.
 */
#include "db/engine/record_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "db/base/coding.h"
#include "db/base/collation.h"
#include "db/storage/data_record.h"
#include "db/types/bcd.h"

namespace cairn {

namespace {

// A stored value as a number: integers (and dates, times, booleans, BCD
// units) exactly, floats and timestamps as doubles.
struct TNumber {
  bool Real = false;
  std::int64_t Int = 0;
  double Dbl = 0;
};

// The field type alone decides whether Real is set, so two numbers read for the same field are of
// the same kind. Types not listed leave the number at 0 and therefore compare as equal.
TNumber NumberOf(const TFieldDescriptor& f, const std::uint8_t* data) {
  TNumber n;
  switch (f.Type) {
    case ftSmallInt:
      n.Int = GetLE<std::int16_t>(data);
      break;
    case ftWord:
    case ftBoolean:
      n.Int = GetLE<std::uint16_t>(data);
      break;
    case ftDate:
    case ftTime:
    case ftInteger:
      n.Int = GetLE<std::int32_t>(data);
      break;
    case ftLargeInt:
      n.Int = GetLE<std::int64_t>(data);
      break;
    case ftBCD:
      if (!BcdFromRecord(data, n.Int)) n.Int = 0;  // an all-zero (NULL) record reads as 0
      break;
    case ftFloat:
    case ftTimeStamp:
      n.Real = true;
      n.Dbl = GetLE<double>(data);
      break;
    default:
      break;
  }
  return n;
}

// Only a.Real is tested; both numbers must come from the same field, as they do in
// CompareWithBound.
int Compare(const TNumber& a, const TNumber& b) {
  if (a.Real) return a.Dbl < b.Dbl ? -1 : a.Dbl > b.Dbl ? 1 : 0;
  return a.Int < b.Int ? -1 : a.Int > b.Int ? 1 : 0;
}

// -1, 0 or 1 comparing the field's stored value with a bound text.
int CompareWithBound(const TRecordFormat& format, const TFieldDescriptor& f,
                     const std::uint8_t* record, const std::string& bound) {
  const std::uint8_t* data = FieldData(record, f);
  if (f.Type == ftString) {
    // The scan stops at PhysicalSize, so a value with no zero byte inside its field does not run
    // on into the next one.
    std::string value(reinterpret_cast<const char*>(data),
                      strnlen(reinterpret_cast<const char*>(data), f.PhysicalSize));
    int c = CompareText(format.Locale, value, bound, false);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // The bound is converted to the field's stored form anew for each check, so both sides are
  // decoded by the same NumberOf code.
  std::vector<std::uint8_t> boundData = FieldTextToData(format, f, bound);
  return Compare(NumberOf(f, data), NumberOf(f, boundData.data()));
}

bool NeverRejected(const TFieldDescriptor& f) {
  return f.Type == ftBlob || f.Type == ftBytes || f.Type == ftVarBytes;
}

}  // namespace

void CheckConstraints(const TRecordFormat& format, const std::uint8_t* record) {
  for (const TFieldDescriptor& f : format.Fields) {
    if (!f.IsStored()) continue;
    auto fail = [&](TErrorCode code) {
      TErrorContext c = format.Context();
      c.Field = f.Name;
      RaiseEngineError(code, c);
    };
    // This comes before the type exemption below, so a NULL BLOB in a required field still fails;
    // the exemption covers only the bounds.
    if (f.Required && !FieldHasValue(record, f)) fail(CAIRN_REQDERR);
    if (NeverRejected(f)) continue;
    if (!f.MinValue.empty() && CompareWithBound(format, f, record, f.MinValue) < 0)
      fail(CAIRN_MINVALERR);
    if (!f.MaxValue.empty() && CompareWithBound(format, f, record, f.MaxValue) > 0)
      fail(CAIRN_MAXVALERR);
  }
}

std::string IndexNameForError(int indexNumber, const std::string& name) {
  // Both conditions matter: index 0 with a name of its own keeps it, and another index without a
  // name yields an empty string.
  if (indexNumber == 0 && name.empty()) return "Primary";
  return name;
}

void CheckUniqueKey(const TRecordFormat& format, const TIndexKeyLayout& layout, int indexNumber,
                    const std::string& indexName, const std::uint8_t* record,
                    const TKeyLookup& keyExists) {
  // The lookup is given the key but not the record it belongs to. If the record's own key is
  // already in the index, it counts as a violation unless the callback allows for that.
  if (!keyExists(layout.BuildKey(record))) return;
  TErrorContext c = format.Context();
  c.Index = IndexNameForError(indexNumber, indexName);
  RaiseEngineError(CAIRN_KEYVIOL, c);
}

// The largest value is tested before adding because signed overflow is undefined in C++.
std::int32_t NextCounterValue(std::int32_t last) {
  return last == std::numeric_limits<std::int32_t>::max() ? 1 : last + 1;
}

// Works in two passes over the fields and changes the record in place. With lastValue 10, one NULL
// field and one field holding 20, the first pass raises the counter to 20, the NULL field gets 21
// and 21 is returned.
std::int32_t AssignAutoIncrement(const TRecordFormat& format, std::uint8_t* record,
                                 std::int32_t lastValue) {
  std::int32_t last = lastValue;
  // Values the record brings raise the counter first, so that an assigned
  // value never repeats one of them.
  for (const TFieldDescriptor& f : format.Fields)
    if (IsAutoIncrementField(f) && f.IsStored() && FieldHasValue(record, f))
      last = std::max(last, GetLE<std::int32_t>(FieldData(record, f)));
  for (const TFieldDescriptor& f : format.Fields) {
    if (!IsAutoIncrementField(f) || !f.IsStored() || FieldHasValue(record, f)) continue;
    last = NextCounterValue(last);
    std::uint8_t bytes[4];
    PutLE<std::int32_t>(bytes, last);
    StoreFieldValue(record, f, bytes, sizeof bytes);
  }
  return last;
}

std::int32_t AssignRecordId(std::uint8_t* record, std::int32_t lastRecordId) {
  std::int32_t id = NextCounterValue(lastRecordId);
  StoreRecordId(record, id);
  return id;
}

// With a last id of 10, a record id of 7 leaves 10 and a record id of 15 gives 15.
std::int32_t RaiseLastRecordId(std::int32_t lastRecordId, std::int32_t recordId) {
  return std::max(lastRecordId, recordId);
}

TDigest RecordHashOf(const TRecordFormat& format, const std::uint8_t* record) {
  return ComputeRecordHash(record, format.RecordSize, format.Fields);
}

// A later change to the hashed contents leaves the stored hash out of date, so this is the last
// step before writing.
void StampRecordHash(const TRecordFormat& format, std::uint8_t* record) {
  TDigest hash = RecordHashOf(format, record);
  std::memcpy(record + kRecordHashOffset, hash.data(), hash.size());
}

TDigest StoredRecordHash(const std::uint8_t* record) {
  TDigest hash;
  std::memcpy(hash.data(), record + kRecordHashOffset, hash.size());
  return hash;
}

std::int32_t StoredRecordId(const std::uint8_t* record) {
  return GetLE<std::int32_t>(record + kRecordIdOffset);
}

void StoreRecordId(std::uint8_t* record, std::int32_t id) {
  PutLE<std::int32_t>(record + kRecordIdOffset, id);
}

}  // namespace cairn
