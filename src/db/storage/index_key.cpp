/*
 * Turns records into byte-string index keys and orders two such keys. A layout is resolved once
 * from an index descriptor and a field catalog into an ordered list of parts, and BuildKey and
 * CompareKeys then walk that same list, each part taking one flag byte plus its key size. The
 * constructor's length check lets BuildKey write without bounds tests of its own. Values are read
 * from the record as little-endian and rewritten so that memcmp can order them, and plainBytes_
 * decides whether a single memcmp is enough.
 */
#include "db/storage/index_key.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "db/base/collation.h"
#include "db/base/errors.h"

namespace cairn {

namespace {

// The pseudo-fields have no NULL flag in the record, so the last member is the offset of the data
// itself.
const TKeyFieldInfo kRecordIdInfo{kRecordIdField, ftInteger, 0, 4, kRecordIdOffset};
const TKeyFieldInfo kRecordHashInfo{kRecordHashField, ftBytes, 0, 16, kRecordHashOffset};

// Writes the low bytes of v and drops the higher ones, which EncodeKeyInt relies on for
// sign-extended negatives.
void PutBigEndian(std::uint64_t v, int bytes, std::uint8_t* out) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = std::uint8_t(v);
    v >>= 8;
  }
}

// Shifts the assembled bytes to the top and back so that the sign spreads: FE FF with bytes = 2
// gives 0xFFFE, a shift of 48 and the result -2. bytes must be 1 to 8, as 0 would shift by 64.
std::int64_t GetLittleSigned(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  int shift = 64 - 8 * bytes;
  return std::int64_t(v << shift) >> shift;  // sign-extend
}

// memcmp promises only a sign, so results are reduced to -1, 0 or 1, which CompareKeys can negate
// without overflow.
int Sign(int c) {
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A string that fills its field has no terminating zero, in which case the result is n.
std::size_t BoundedLength(const std::uint8_t* p, std::size_t n) {
  const void* z = std::memchr(p, 0, n);
  return z ? std::size_t(static_cast<const std::uint8_t*>(z) - p) : n;
}

// The characters of a wide string's key bytes (little-endian UTF-16 units)
// upper-cased in place.
void UpperWideKey(TLocaleId locale, std::uint8_t* bytes, std::size_t size) {
  std::vector<char16_t> units(size / 2);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = char16_t(GetU16(bytes + 2 * i));
  UpperWideText(locale, units.data(), units.size());
  for (std::size_t i = 0; i < units.size(); ++i) PutU16(bytes + 2 * i, std::uint16_t(units[i]));
}

}  // namespace

TFieldCatalog::TFieldCatalog(const std::vector<TFieldDescriptor>& fields) {
  for (const TFieldDescriptor& f : fields)
    if (f.IsStored())
      fields_.push_back({std::int16_t(f.Number), f.Type, f.SubType, f.PhysicalSize, f.Offset});
}

// Apart from the pseudo-fields, the result points into fields_, so a later Add can invalidate it.
// Null means the number is unknown, which the layout constructor turns into an error.
const TKeyFieldInfo* TFieldCatalog::Find(std::int16_t number) const {
  if (number == kRecordIdField) return &kRecordIdInfo;
  if (number == kRecordHashField) return &kRecordHashInfo;
  for (const TKeyFieldInfo& f : fields_)
    if (f.Number == number) return &f;
  return nullptr;
}

// With 4 bytes, -1 becomes 7F FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01.
void EncodeKeyInt(std::int64_t value, int bytes, std::uint8_t* out) {
  std::uint64_t v = std::uint64_t(value) ^ (std::uint64_t(1) << (8 * bytes - 1));
  PutBigEndian(v, bytes, out);
}

// Inverting every bit of a negative also reverses the order of magnitudes, so -2.0 sorts below
// -1.0. Zero of either sign takes the first branch and gets the same key.
void EncodeKeyDouble(double value, std::uint8_t* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  if (value >= 0)
    bits |= std::uint64_t(1) << 63;
  else
    bits = ~bits;
  PutBigEndian(bits, 8, out);
}

// Works on the magnitude and applies the sign last. Digits 12345 with scale 2 (123.45) are
// multiplied up to 1234500; with scale 5 (0.12345) the divisor is 10 and (12345 + 5) / 10 gives
// 1235.
std::int64_t BcdToTenThousandths(const std::uint8_t* bcd) {
  // Digits, two per byte, high nibble first; precision digits in all.
  int precision = std::min<int>(bcd[0], 64);
  bool negative = (bcd[1] & 0x80) != 0;
  int scale = bcd[1] & 0x3F;
  // Clamping at each step keeps the next multiplication by ten within 128 bits.
  const __int128 cap = __int128(1) << 100;  // far above any int64 result
  __int128 value = 0;
  for (int i = 0; i < precision; ++i) {
    std::uint8_t byte = bcd[2 + i / 2];
    int digit = (i % 2 == 0) ? byte >> 4 : byte & 15;
    value = std::min(value * 10 + std::min(digit, 9), cap);
  }
  // Bring the value to four decimal places, rounding half away from zero.
  for (int s = scale; s < 4; ++s) value = std::min(value * 10, cap);
  if (scale > 4) {
    __int128 divisor = 1;
    for (int s = 4; s < scale; ++s) divisor = std::min(divisor * 10, cap);
    value = (value + divisor / 2) / divisor;
  }
  const __int128 max = std::numeric_limits<std::int64_t>::max();
  if (value > max) value = max;
  // The magnitude is at most the int64 maximum here, so the negation cannot overflow.
  return negative ? -std::int64_t(value) : std::int64_t(value);
}

TIndexKeyLayout::TIndexKeyLayout(const TIndexDescriptor& d, const TFieldCatalog& fields,
                                 std::int32_t locale, bool textIndex)
    : unique_(d.Unique != 0),
      caseInsensitive_(d.CaseInsensitive != 0),
      textIndex_(textIndex),
      locale_(locale) {
  if (textIndex) {
    // Full-text keys: 3 bytes, 61 bytes of word text, 4 bytes.
    keyLength_ = d.KeyLength;
    // parts_ stays empty for a text index; CompareKeys finds the sections of its keys by fixed
    // offsets.
    plainBytes_ = locale == 0;
    return;
  }
  int length = 0;
  for (int i = 0; i < d.FieldCount; ++i) {
    const TKeyFieldInfo* f = fields.Find(d.Fields[i]);
    if (!f || f->Type == ftBlob)
      RaiseEngineError(CAIRN_INVALIDIDXDESC,
                       TErrorContext{.Index = d.Name, .Detail = std::to_string(d.Fields[i])});
    TPart part{f->Type,
               f->SubType,
               std::uint16_t(f->KeySize()),
               f->PhysicalSize,
               f->NullOffset,
               f->Number < 0,
               d.Descending[i] != 0,
               locale != 0 && f->Type == ftString && f->SubType != fstWide};
    if (part.Descending || part.LocaleText) plainBytes_ = false;
    parts_.push_back(part);
    length += part.KeySize + 1;
  }
  // A non-unique index on one integer field comes to 1 + 4 + 4 = 9 bytes.
  if (!unique_) length += kRecordIdSuffix;
  if (length != d.KeyLength || length == 0)
    RaiseEngineError(CAIRN_INVALIDIDXDESC, TErrorContext{.Index = d.Name, .Detail = "key length"});
  keyLength_ = std::uint16_t(length);
}

void TIndexKeyLayout::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  std::uint8_t* out = key;
  for (const TPart& p : parts_) {
    const std::uint8_t* data = record + p.NullOffset + (p.Pseudo ? 0 : 1);
    bool hasValue = p.Pseudo || record[p.NullOffset] != 0;
    *out++ = hasValue ? 1 : 0;
    // NULLs of a field all encode alike, and their flag 0 sorts them before every value, or after
    // every value when the part is descending.
    if (!hasValue) {
      std::memset(out, 0, p.KeySize);
      out += p.KeySize;
      continue;
    }
    switch (p.Type) {
      case ftString:
        if (p.SubType == fstWide) {
          std::memcpy(out, data, p.KeySize);
          if (caseInsensitive_) UpperWideKey(TLocaleId(locale_), out, p.KeySize);
        } else {
          // Clearing everything from the first zero on keeps leftover record bytes behind the
          // terminator from making equal strings differ.
          std::size_t n = BoundedLength(data, p.KeySize);
          std::memcpy(out, data, n);
          std::memset(out + n, 0, p.KeySize - n);
          if (caseInsensitive_)
            for (std::size_t i = 0; i < n; ++i)
              out[i] = std::uint8_t(UpperChar(TLocaleId(locale_), char(out[i])));
        }
        break;
      case ftDate:
      case ftInteger:
      case ftTime:
        EncodeKeyInt(GetLittleSigned(data, 4), 4, out);
        break;
      case ftSmallInt:
        EncodeKeyInt(GetLittleSigned(data, 2), 2, out);
        break;
      case ftBoolean:
      case ftWord:
        // These are unsigned, so no sign bit is inverted.
        PutBigEndian(GetU16(data), 2, out);
        break;
      case ftLargeInt:
        EncodeKeyInt(GetLittleSigned(data, 8), 8, out);
        break;
      case ftBCD:
        // Values that differ only beyond the fourth decimal place can get the same field bytes.
        EncodeKeyInt(BcdToTenThousandths(data), 8, out);
        break;
      case ftFloat:
      case ftTimeStamp: {
        double v;
        std::memcpy(&v, data, 8);
        EncodeKeyDouble(v, out);
        break;
      }
      default:  // Bytes, VarBytes, record hash
        std::memcpy(out, data, p.KeySize);
        break;
    }
    out += p.KeySize;
  }
  if (!unique_) EncodeKeyInt(GetLittleSigned(record + kRecordIdOffset, 4), 4, out);
}

std::vector<std::uint8_t> TIndexKeyLayout::BuildKey(const std::uint8_t* record) const {
  std::vector<std::uint8_t> key(keyLength_);
  BuildKey(record, key.data());
  return key;
}

// Both texts end at their first zero, so the padding takes no part in the collation.
int TIndexKeyLayout::compareText(const std::uint8_t* a, const std::uint8_t* b,
                                 std::size_t n) const {
  std::string_view x(reinterpret_cast<const char*>(a), BoundedLength(a, n));
  std::string_view y(reinterpret_cast<const char*>(b), BoundedLength(b, n));
  return Sign(CompareText(TLocaleId(locale_), x, y, false));
}

// In a 9-byte key of one integer, length 5 covers the flag and value but not the record id, so
// every entry holding that value compares equal.
int TIndexKeyLayout::CompareKeys(const std::uint8_t* a, const std::uint8_t* b,
                                 std::size_t length) const {
  if (plainBytes_) return Sign(std::memcmp(a, b, length));
  std::size_t at = 0;
  if (textIndex_) {
    // Three bytes, the word in the locale's order, the last four bytes.
    std::size_t n = std::min<std::size_t>(3, length);
    if (int c = Sign(std::memcmp(a, b, n))) return c;
    if (length <= 3) return 0;
    n = std::min<std::size_t>(61, length - 3);
    if (int c = compareText(a + 3, b + 3, n)) return c;
    if (length <= 64) return 0;
    return Sign(std::memcmp(a + 64, b + 64, length - 64));
  }
  for (const TPart& p : parts_) {
    if (at >= length) return 0;
    std::size_t n = std::min<std::size_t>(p.KeySize + 1u, length - at);
    int c;
    if (p.LocaleText) {
      // The flag is compared apart from the text, because a NULL and an empty string have the same
      // all-zero text bytes.
      c = Sign(int(a[at]) - int(b[at]));
      if (c == 0 && n > 1) c = compareText(a + at + 1, b + at + 1, n - 1);
    } else {
      c = Sign(std::memcmp(a + at, b + at, n));
    }
    if (c != 0) return p.Descending ? -c : c;
    at += n;
  }
  // The record id suffix stays in ascending order even after descending fields.
  if (at < length) return Sign(std::memcmp(a + at, b + at, length - at));
  return 0;
}

}  // namespace cairn
