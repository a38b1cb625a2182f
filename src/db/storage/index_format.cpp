/*
 * Converts index descriptors between their 768-byte image and TIndexDescriptor, passing names
 * through GetText and PutText. Decode and Encode must use the same offsets, or stored definitions
 * change meaning. DefaultPrimary builds exactly what IsDefaultPrimary accepts, so the two change
 * together.
 */
#include "db/storage/index_format.h"

#include <algorithm>

namespace cairn {

std::string GetText(const std::uint8_t* p, std::size_t capacity) {
  // A stored length above capacity is cut, so a length byte of 200 in a text[60] reads 60
  // characters and stays inside the field.
  std::size_t n = std::min<std::size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

void PutText(std::uint8_t* p, std::size_t capacity, const std::string& text) {
  std::size_t n = std::min(text.size(), capacity);
  // Clears the length byte and all characters, so a shorter text leaves no tail of a longer one.
  std::memset(p, 0, capacity + 1);
  p[0] = std::uint8_t(n);
  std::memcpy(p + 1, text.data(), n);
}

void TIndexDescriptor::Decode(const std::uint8_t* p) {
  Name = GetText(p + kDescName, kMaxIndexNameLength);
  KeyLength = GetU16(p + kDescKeyLength);
  DescendingOption = p[kDescDescendingOption];
  CaseInsensitive = p[kDescCaseInsensitive];
  Unique = p[kDescUnique];
  Compression = p[kDescCompression];
  // The byte can hold 255 but the arrays have 128 entries; the cut keeps loops over FieldCount in
  // bounds.
  FieldCount = std::uint8_t(std::min<int>(p[kDescFieldCount], kMaxKeyFields));
  for (int i = 0; i < kMaxKeyFields; ++i) {
    Descending[i] = p[kDescDescending + i];
    Fields[i] = GetI16(p + kDescFields + 2 * i);
  }
  NoCounts = p[kDescNoCounts];
}

void TIndexDescriptor::Encode(std::uint8_t* p) const {
  // Zeroes the reserved ranges, which no later line writes.
  std::memset(p, 0, kIndexDescriptorSize);
  PutText(p + kDescName, kMaxIndexNameLength, Name);
  PutU16(p + kDescKeyLength, KeyLength);
  p[kDescDescendingOption] = DescendingOption;
  p[kDescCaseInsensitive] = CaseInsensitive;
  p[kDescUnique] = Unique;
  p[kDescCompression] = Compression;
  p[kDescFieldCount] = FieldCount;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    p[kDescDescending + i] = Descending[i];
    PutI16(p + kDescFields + 2 * i, Fields[i]);
  }
  p[kDescNoCounts] = NoCounts;
}

bool TIndexDescriptor::IsDefaultPrimary() const {
  // DescendingOption and NoCounts are not compared, so they may differ.
  return Name.empty() && Unique == 1 && FieldCount == 1 && Fields[0] == kRecordIdField &&
         KeyLength == 5 && Compression == kCompressNone && Descending[0] == 0 &&
         CaseInsensitive == 0;
}

TIndexDescriptor TIndexDescriptor::DefaultPrimary() {
  TIndexDescriptor d;
  d.Unique = 1;
  d.FieldCount = 1;
  d.Fields[0] = kRecordIdField;
  d.KeyLength = 5;
  return d;
}

}  // namespace cairn
