// The rules a record must satisfy before it is written, and the values the
// table assigns to it: the constraint check (required, minimum, maximum),
// the unique check of one index key, auto-increment values, record ids and
// the record hash.
//
// Counters: the table keeps the last record id and the last auto-increment
// value it issued (data file header). The next value is last + 1, wrapping
// from 2,147,483,647 to 1. A value the table assigns becomes the new last
// value; a value the caller supplies only raises the last value (it never
// lowers it). Keeping the assigned value as the new last one matters after
// a wrap: otherwise the counter would stay at the largest value and every
// later record would be given 1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/engine/record_fields.h"
#include "db/storage/index_key.h"

namespace cairn {

// Checks every field with a required flag, a minimum or a maximum, in field
// order; the first failure raises CAIRN_REQDERR (required and NULL),
// CAIRN_MINVALERR or CAIRN_MAXVALERR naming the field, the table and the
// database. Values compare as stored, so NULL compares as zero or the empty
// string. Strings compare with the table's collation (case-sensitive);
// dates, times, timestamps and numbers numerically (large integer bounds
// are read as 64-bit numbers); booleans in key order (FALSE before TRUE);
// BLOB, bytes and var-bytes fields are never rejected. A bound text that
// does not convert raises CAIRN_INVALIDVCHKSTRUCT. Bound texts accept
// "CURRENT_DATE", "CURRENT_TIME" and "CURRENT_TIMESTAMP" like defaults.
void CheckConstraints(const TRecordFormat& format, const std::uint8_t* record);

// The name unique-key errors give an index: its own, "Primary" for the
// unnamed primary index.
std::string IndexNameForError(int indexNumber, const std::string& name);

// Raises CAIRN_KEYVIOL naming the index, the table and the database when
// `keyExists` reports the record's key (built with `layout`) as present.
using TKeyLookup = std::function<bool(const std::vector<std::uint8_t>& key)>;
void CheckUniqueKey(const TRecordFormat& format, const TIndexKeyLayout& layout, int indexNumber,
                    const std::string& indexName, const std::uint8_t* record,
                    const TKeyLookup& keyExists);

// last + 1, wrapping from the largest signed 32-bit value to 1.
std::int32_t NextCounterValue(std::int32_t last);

// Gives every NULL auto-increment field of the record the next value of
// `lastValue`, which follows each value given; non-NULL fields keep their
// value. Returns the table's new last auto-increment value: the values
// given, and at least every value the record already held.
std::int32_t AssignAutoIncrement(const TRecordFormat& format, std::uint8_t* record,
                                 std::int32_t lastValue);

// Stores last + 1 (wrapping) as the record id of a new record and returns it.
std::int32_t AssignRecordId(std::uint8_t* record, std::int32_t lastRecordId);
// The table's last record id after posting a record with `recordId`.
std::int32_t RaiseLastRecordId(std::int32_t lastRecordId, std::int32_t recordId);

// Computes the record hash (BLOB fields left out) and stores it at offset 9.
void StampRecordHash(const TRecordFormat& format, std::uint8_t* record);
TDigest RecordHashOf(const TRecordFormat& format, const std::uint8_t* record);
// The hash stored in a record buffer.
TDigest StoredRecordHash(const std::uint8_t* record);
std::int32_t StoredRecordId(const std::uint8_t* record);
void StoreRecordId(std::uint8_t* record, std::int32_t id);

}  // namespace cairn
