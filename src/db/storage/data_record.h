// Record buffers of the data file and the rules for putting field values
// into a record.
//
// Record header: offset 0 state (0 active, 1 deleted); 1 int32 the slot's
// own number when active, the next deleted slot when deleted (0 ends the
// free chain); 5 int32 RecordID; 9 16 bytes RecordHash. Each stored field
// follows as a NULL-flag byte (1 = has a value) and its data; the data of a
// NULL field is all zero.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/base/crypto.h"
#include "db/storage/buffer.h"
#include "db/storage/field_types.h"

namespace cairn {

class TDataFile;

class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile* file);

  // Writes the slot number at offset 1 of an active record.
  void SetNumber(std::uint32_t number) override;
  // Copy bytes 25 ... end only.
  void SetData(const void* source) override;
  void GetData(void* target) const override;
  // Zeroes the record and writes the slot number at offset 1.
  void Clear(int arg) override;
  // Deciphers the image of an encrypted table; an active record gets its
  // slot number at offset 1.
  void LoadImage(const std::uint8_t* image) override;
  // Writes the image, enciphered for an encrypted table.
  void StoreImage(std::uint8_t* image) override;

  std::uint8_t State() const { return Data()[0]; }
  void SetState(std::uint8_t state);
  std::int32_t NextDeleted() const;
  void SetNextDeleted(std::int32_t slot);
  std::int32_t RecordID() const;
  void SetRecordID(std::int32_t id);
  TDigest RecordHash() const;
  void SetRecordHash(const TDigest& hash);

 private:
  TDataFile* dataFile_;
};

// Whether the field has a value (pseudo-fields always have one).
bool FieldHasValue(const std::uint8_t* record, const TFieldDescriptor& field);
// The field's data bytes inside the record.
const std::uint8_t* FieldData(const std::uint8_t* record, const TFieldDescriptor& field);

// Puts a value into a record buffer by the field's storage rule. A null
// `value` stores NULL (flag 0, data zeroed). Strings: `length` characters
// (bytes; two per character for wide strings) of which at most physical
// size - 1 bytes are kept, trailing spaces removed unless the subtype is
// fixed, the field's character case applied; an empty result is NULL.
// Booleans other than 0 and 1 become 1. Other types copy the physical size
// (`length` shorter: the rest is zero). BLOB fields: use StoreBlobReference.
// `caseMapper` applies the character case in the table's locale; unset, the
// locale-0 (Windows-1252) mapping is used.
using TCaseMapper = std::function<void(std::string& text, std::uint8_t charCase)>;
void StoreFieldValue(std::uint8_t* record, const TFieldDescriptor& field, const void* value,
                     std::size_t length, const TCaseMapper& caseMapper = {});
// A BLOB reference: only the first-block number is stored (the revision word
// belongs to the BLOB layer). Positive: has a value; 0: NULL; negative (an
// open BLOB handle in a cursor's buffer): the flag the caller gives.
void StoreBlobReference(std::uint8_t* record, const TFieldDescriptor& field,
                        std::int32_t firstBlock, bool handleHasValue);

// MD5 of record bytes 25 ... size - 1 with the NULL flag and 8 data bytes of
// every BLOB field taken as zero.
TDigest ComputeRecordHash(const std::uint8_t* record, std::uint32_t size,
                          const std::vector<TFieldDescriptor>& fields);

// The 34-byte BCD record written from a currency value (ten-thousandths):
// precision 32, sign in bit 7 and the scale in bits 0-5 of the second byte,
// then 32 packed digits, most significant first, right-aligned.
void CurrencyToBcd(std::int64_t tenThousandths, std::uint8_t scale, std::uint8_t* out);
std::int64_t BcdToCurrency(const std::uint8_t* in);

}  // namespace cairn
