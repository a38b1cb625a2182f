#include "db/storage/index_format.h"

#include <algorithm>

namespace cairn {

std::string GetText(const std::uint8_t* p, std::size_t capacity) {
  std::size_t n = std::min<std::size_t>(p[0], capacity);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

void PutText(std::uint8_t* p, std::size_t capacity, const std::string& text) {
  std::size_t n = std::min(text.size(), capacity);
  std::memset(p, 0, capacity + 1);
  p[0] = std::uint8_t(n);
  std::memcpy(p + 1, text.data(), n);
}

void TIndexDescriptor::Decode(const std::uint8_t* p) {
  Name = GetText(p, kMaxIndexNameLength);
  KeyLength = GetU16(p + 61);
  DescendingOption = p[126];
  CaseInsensitive = p[127];
  Unique = p[128];
  Compression = p[129];
  FieldCount = std::uint8_t(std::min<int>(p[130], kMaxKeyFields));
  for (int i = 0; i < kMaxKeyFields; ++i) {
    Descending[i] = p[131 + i];
    Fields[i] = GetI16(p + 259 + 2 * i);
  }
  NoCounts = p[515];
}

void TIndexDescriptor::Encode(std::uint8_t* p) const {
  std::memset(p, 0, kIndexDescriptorSize);
  PutText(p, kMaxIndexNameLength, Name);
  PutU16(p + 61, KeyLength);
  p[126] = DescendingOption;
  p[127] = CaseInsensitive;
  p[128] = Unique;
  p[129] = Compression;
  p[130] = FieldCount;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    p[131 + i] = Descending[i];
    PutI16(p + 259 + 2 * i, Fields[i]);
  }
  p[515] = NoCounts;
}

bool TIndexDescriptor::IsDefaultPrimary() const {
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
