/*
 * Gives data-file buffers their record layout and converts values on their way into and out of it.
 * A record stays deciphered in memory: LoadImage deciphers after loading, and StoreImage enciphers
 * only the outgoing image. Bytes 1 to 4 change meaning with the state byte, so code that fills
 * them looks at the state first or has just cleared the record. Field values are written over
 * zeroed data, which keeps equal values equal byte for byte when ComputeRecordHash digests them.
 */
#include "db/storage/data_record.h"

#include <algorithm>
#include <cstring>

#include "db/base/coding.h"
#include "db/storage/data_file.h"

namespace cairn {

TRecord::TRecord(TDataFile* file) : TBuffer(file), dataFile_(file) {}

void TRecord::SetNumber(std::uint32_t number) {
  TBuffer::SetNumber(number);
  // In a deleted record these four bytes link the free chain, and writing the slot number there
  // would break it.
  if (Size() >= kRecordHeaderSize && State() == 0)
    PutLE<std::int32_t>(Data() + 1, static_cast<std::int32_t>(number));
}

// The source starts with the byte that belongs at offset 25, not with a header; state, RecordID
// and hash stay as they are.
void TRecord::SetData(const void* source) {
  if (Size() > kRecordHeaderSize)
    std::memcpy(Data() + kRecordHeaderSize, source, Size() - kRecordHeaderSize);
  MarkDirty();
}

void TRecord::GetData(void* target) const {
  if (Size() > kRecordHeaderSize)
    std::memcpy(target, Data() + kRecordHeaderSize, Size() - kRecordHeaderSize);
}

void TRecord::Clear(int arg) {
  TBuffer::Clear(arg);
  if (Size() >= kRecordHeaderSize)
    PutLE<std::int32_t>(Data() + 1, static_cast<std::int32_t>(Number()));
}

void TRecord::LoadImage(const std::uint8_t* image) {
  TBuffer::LoadImage(image);
  // This must come before the state test below, because the state byte is enciphered along with
  // the rest.
  if (const TBufferCipher* cipher = dataFile_->Cipher()) cipher->DecryptBuffer(Data(), Size());
  if (Size() >= kRecordHeaderSize && State() == 0)
    PutLE<std::int32_t>(Data() + 1, static_cast<std::int32_t>(Number()));
}

void TRecord::StoreImage(std::uint8_t* image) {
  TBuffer::StoreImage(image);
  if (const TBufferCipher* cipher = dataFile_->Cipher()) cipher->EncryptBuffer(image, Size());
}

void TRecord::SetState(std::uint8_t state) {
  Data()[0] = state;
  MarkDirty();
}

std::int32_t TRecord::NextDeleted() const {
  return GetLE<std::int32_t>(Data() + 1);
}

void TRecord::SetNextDeleted(std::int32_t slot) {
  PutLE<std::int32_t>(Data() + 1, slot);
  MarkDirty();
}

std::int32_t TRecord::RecordID() const {
  return GetLE<std::int32_t>(Data() + 5);
}

void TRecord::SetRecordID(std::int32_t id) {
  PutLE<std::int32_t>(Data() + 5, id);
  MarkDirty();
}

TDigest TRecord::RecordHash() const {
  TDigest hash;
  std::memcpy(hash.data(), Data() + 9, hash.size());
  return hash;
}

void TRecord::SetRecordHash(const TDigest& hash) {
  std::memcpy(Data() + 9, hash.data(), hash.size());
  MarkDirty();
}

bool FieldHasValue(const std::uint8_t* record, const TFieldDescriptor& field) {
  // These lie in the header and have no NULL-flag byte in front of them.
  if (field.Offset < kRecordHeaderSize) return true;  // RecordID, RecordHash
  return record[field.Offset] != 0;
}

const std::uint8_t* FieldData(const std::uint8_t* record, const TFieldDescriptor& field) {
  return record + field.DataOffset();
}

void StoreFieldValue(std::uint8_t* record, const TFieldDescriptor& field, const void* value,
                     std::size_t length, const TCaseMapper& caseMapper) {
  std::uint8_t* flag = record + field.Offset;
  std::uint8_t* data = record + field.DataOffset();
  // Clearing first leaves no bytes of a longer earlier value, and lets the early returns below end
  // with a proper NULL.
  std::memset(data, 0, field.PhysicalSize);
  *flag = 0;
  if (value == nullptr) return;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  switch (field.Type) {
    case ftString: {
      bool wide = field.SubType == fstWide;
      // One byte of the physical size is held back, and wide text keeps whole characters only:
      // with a physical size of 20, 30 bytes are cut to 19 and then to 18.
      std::size_t keep = std::min<std::size_t>(length, field.PhysicalSize - 1u);
      if (wide) keep -= keep % 2;
      std::string text(reinterpret_cast<const char*>(bytes), keep);
      // A zero character ends the text.
      if (wide) {
        // Steps by whole characters, so that a zero high byte followed by a zero low byte is not
        // taken for the end: 41 00 00 01 is two characters.
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
          if (text[i] == 0 && text[i + 1] == 0) {
            text.resize(i);
            break;
          }
      } else {
        text.resize(std::strlen(text.c_str()));
      }
      if (field.SubType != fstFixed) {
        if (wide) {
          while (text.size() >= 2 && text[text.size() - 2] == ' ' && text.back() == 0)
            text.resize(text.size() - 2);
        } else {
          while (!text.empty() && text.back() == ' ') text.pop_back();
        }
      }
      if (!wide && field.CharCase != 0) {
        if (caseMapper)
          caseMapper(text, field.CharCase);
        else
          MapCharCase(text, field.CharCase);
      }
      // A mapping may change the length: the text still ends inside the field.
      if (text.size() > field.PhysicalSize - 1u) text.resize(field.PhysicalSize - 1u);
      if (text.empty()) return;  // stored as NULL
      std::memcpy(data, text.data(), text.size());
      *flag = 1;
      return;
    }
    case ftBlob:
      // Fewer than four bytes count as block 0, which is NULL; a negative handle is marked as
      // having a value.
      StoreBlobReference(record, field, length >= 4 ? GetLE<std::int32_t>(bytes) : 0, true);
      return;
    case ftBoolean: {
      std::uint16_t v = 0;
      std::memcpy(&v, bytes, std::min<std::size_t>(length, 2));
      PutLE<std::uint16_t>(data, v == 0 ? 0 : 1);
      *flag = 1;
      return;
    }
    default:
      std::memcpy(data, bytes, std::min<std::size_t>(length, field.PhysicalSize));
      *flag = 1;
      return;
  }
}

void StoreBlobReference(std::uint8_t* record, const TFieldDescriptor& field,
                        std::int32_t firstBlock, bool handleHasValue) {
  PutLE<std::int32_t>(record + field.DataOffset(), firstBlock);
  record[field.Offset] = firstBlock > 0 ? 1 : firstBlock == 0 ? 0 : (handleHasValue ? 1 : 0);
}

TDigest ComputeRecordHash(const std::uint8_t* record, std::uint32_t size,
                          const std::vector<TFieldDescriptor>& fields) {
  if (size <= kRecordHeaderSize) return Md5Digest(nullptr, 0);
  std::vector<std::uint8_t> copy(record + kRecordHeaderSize, record + size);
  for (const TFieldDescriptor& f : fields) {
    if (f.Type != ftBlob || !f.IsStored()) continue;
    // The copy starts after the header, so a field at offset 30 is found at 5. Blanking its nine
    // bytes keeps the hash the same when only the BLOB reference changes.
    std::size_t at = f.Offset - kRecordHeaderSize;
    if (at + 9 <= copy.size()) std::memset(copy.data() + at, 0, 9);
  }
  return Md5Digest(copy.data(), copy.size());
}

// For -123450 (-12.345) and scale 2 the divisor is 100 and the magnitude (123450 + 50) / 100 =
// 1235. The second byte becomes 0x82 and the last two bytes 0x12 0x35; even digit positions take
// the high half of a byte.
void CurrencyToBcd(std::int64_t tenThousandths, std::uint8_t scale, std::uint8_t* out) {
  std::memset(out, 0, 34);
  scale = std::min<std::uint8_t>(scale, 32);
  bool negative = tenThousandths < 0;
  // The magnitude as an unsigned value, exact also for the most negative.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(tenThousandths + 1)) + 1
                                         : static_cast<unsigned __int128>(tenThousandths);
  // Scale from four decimals to the field's scale (rounding half away).
  if (scale >= 4) {
    for (int i = 4; i < scale; ++i) magnitude *= 10;
  } else {
    unsigned __int128 divisor = 1;
    for (int i = scale; i < 4; ++i) divisor *= 10;
    magnitude = (magnitude + divisor / 2) / divisor;
  }
  out[0] = 32;
  // The sign is dropped when rounding leaves zero, so there is no negative zero: -49 at scale 2
  // gives (49 + 50) / 100 = 0.
  out[1] = static_cast<std::uint8_t>((negative && magnitude != 0 ? 0x80 : 0) | (scale & 0x3F));
  for (int digit = 31; digit >= 0 && magnitude != 0; --digit) {
    auto d = static_cast<std::uint8_t>(magnitude % 10);
    magnitude /= 10;
    std::uint8_t& byte = out[2 + digit / 2];
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? (byte & 0x0F) | (d << 4) : (byte & 0xF0) | d);
  }
}

std::int64_t BcdToCurrency(const std::uint8_t* in) {
  int precision = std::min<int>(in[0], 64);
  int scale = in[1] & 0x3F;
  bool negative = (in[1] & 0x80) != 0;
  // Digits are right-aligned in the 32-digit field; read all 32.
  (void)precision;
  // Wide enough for 32 decimal digits and the up to four further factors of ten applied below.
  __int128 value = 0;
  for (int digit = 0; digit < 32; ++digit) {
    std::uint8_t byte = in[2 + digit / 2];
    int d = digit % 2 == 0 ? byte >> 4 : byte & 0x0F;
    value = value * 10 + d;
  }
  for (int i = scale; i < 4; ++i) value *= 10;
  // Surplus decimals are cut, not rounded as in CurrencyToBcd: digits 1234567 at scale 6 give
  // 12345.
  for (int i = 4; i < scale; ++i) value /= 10;
  return static_cast<std::int64_t>(negative ? -value : value);
}

}  // namespace cairn
