// Index keys: building a key from a record and comparing two keys.
//
// A key is, per key field, a NULL-flag byte (1 = has a value, 0 = NULL)
// followed by the field's key bytes (all zero for NULL), laid out so that
// unsigned byte order is value order: integers big-endian with the sign bit
// inverted, doubles with the sign bit set (>= 0) or all bits inverted (< 0),
// BCD as a 64-bit count of ten-thousandths, strings zero-padded (upper-cased
// for a case-insensitive index). The key of a non-unique index ends with the
// record id, so that every key in a tree is distinct and equal values follow
// record id order.
//
// Comparison is plain byte order for tables of locale 0, field by field with
// descending fields reversed; in other locales string fields are compared by
// the locale's collation (string sort, non-spacing marks ignored; the keys
// of a case-insensitive index are upper-cased already).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/storage/field_types.h"
#include "db/storage/index_format.h"

namespace cairn {

constexpr std::uint32_t kRecordIdOffset = 5;
constexpr std::uint32_t kRecordHashOffset = 9;

// What key building needs to know about one field of the table.
struct TKeyFieldInfo {
  std::int16_t Number = 0;        // field number; -1 RecordID, -2 RecordHash
  std::uint8_t Type = ftInteger;  // TFieldType
  std::uint8_t SubType = 0;
  std::uint16_t PhysicalSize = 0;  // data bytes in the record, without the NULL flag
  std::uint16_t NullOffset = 0;    // record offset of the NULL flag; data follows

  // Bytes of the field's value in a key (the NULL flag not counted).
  int KeySize() const { return Type == ftBCD ? 8 : PhysicalSize; }
};

// The fields of a table, found by field number; -1 and -2 give the record id
// and record hash pseudo-fields.
class TFieldCatalog {
 public:
  TFieldCatalog() = default;
  explicit TFieldCatalog(std::vector<TKeyFieldInfo> fields) : fields_(std::move(fields)) {}
  // The stored fields of a table's descriptors.
  explicit TFieldCatalog(const std::vector<TFieldDescriptor>& fields);
  void Add(const TKeyFieldInfo& field) { fields_.push_back(field); }
  const TKeyFieldInfo* Find(std::int16_t number) const;

 private:
  std::vector<TKeyFieldInfo> fields_;
};

// The key layout of one index of one table.
class TIndexKeyLayout {
 public:
  TIndexKeyLayout() = default;
  // Resolves the descriptor's key fields. Raises CAIRN_INVALIDIDXDESC when a
  // field is unknown or the descriptor's key length does not match them.
  TIndexKeyLayout(const TIndexDescriptor& descriptor, const TFieldCatalog& fields,
                  std::int32_t locale, bool textIndex = false);

  std::uint16_t KeyLength() const { return keyLength_; }
  bool Unique() const { return unique_; }

  // Builds the key of a record (the record layout of the data file) into
  // key[0 .. KeyLength()).
  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const;
  std::vector<std::uint8_t> BuildKey(const std::uint8_t* record) const;

  // -1, 0 or 1 comparing an entry key with a search key over their first
  // `length` bytes (a shorter length compares the leading fields).
  int CompareKeys(const std::uint8_t* entry, const std::uint8_t* search, std::size_t length) const;
  int CompareKeys(const std::uint8_t* entry, const std::uint8_t* search) const {
    return CompareKeys(entry, search, keyLength_);
  }

 private:
  struct TPart {
    std::uint8_t Type;
    std::uint8_t SubType;
    std::uint16_t KeySize;
    std::uint16_t PhysicalSize;
    std::uint16_t NullOffset;  // record offset of the NULL flag
    bool Pseudo;               // record id or hash: never NULL, data at NullOffset
    bool Descending;
    bool LocaleText;  // compared with the locale's collation
  };
  int compareText(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const;

  std::vector<TPart> parts_;
  std::uint16_t keyLength_ = 0;
  bool unique_ = true;
  bool caseInsensitive_ = false;
  bool plainBytes_ = true;  // the whole key compares as unsigned bytes
  bool textIndex_ = false;
  std::int32_t locale_ = 0;
};

// Key bytes of one value, exposed for searches that build keys from values.
void EncodeKeyInt(std::int64_t value, int bytes, std::uint8_t* out);  // sign bit inverted
void EncodeKeyDouble(double value, std::uint8_t* out);
// The value of a BCD record in ten-thousandths, rounded; saturates.
std::int64_t BcdToTenThousandths(const std::uint8_t* bcd);

}  // namespace cairn
