// The data file of a table: a 512-byte header, the field descriptors (768
// bytes each) from offset 512, then the record slots. Slot n (from 1) starts
// at 512 + 768 * field count + (n - 1) * record size. The header is always
// stored plain; descriptors and records of an encrypted table are
// enciphered with the table password (each record, and the descriptors as
// one block, on their own).
//
// Header layout (little-endian):
//   0 int32 change counter    4 reserved      8 uint8 version (6)
//   9 16 signature digest     25 int32 first deleted slot
//   29 int32 next slot        33 int32 last RecordID
//   37 int32 last auto-increment value        41 int32 active records
//   45 uint16 record size     47 uint16 field count   49 uint16 BLOB fields
//   51 int32 BLOB block size  55 int32 last BLOB revision
//   59 int32 index page size  63 float64 last write (days since 1899-12-30
//   minus 693594)             71 text[100] description
//   172 uint8 encrypted       173 16 password check   189 int32 locale
//   193 uint16 user major     195 uint16 user minor   197 uint8 dirty mark
//
// Deleted slots form a chain through their offset-1 link, most recently
// freed first; AllocateSlot reuses its head before the file grows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/base/crypto.h"
#include "db/storage/buffered_file.h"
#include "db/storage/data_password.h"
#include "db/storage/data_record.h"
#include "db/storage/engine_limits.h"
#include "db/storage/field_types.h"

namespace cairn {

// What a data file takes from the engine.
struct TDataFileSettings {
  TEngineLimits Limits;
  TCacheLimits Cache{32768, 8192};  // MaxTableDataBufferSize / Count
  TDigest Signature = Md5Digest("CAIRN_SIG");
  TValueTextCheck ValueCheck = StandardValueTextCheck;
  // Whether a locale id is supported; unset: every id is.
  std::function<bool(std::int32_t)> LocaleSupported;
};

// The header values and fields of a new data file.
struct TDataFileDefinition {
  std::int32_t LocaleId = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::int32_t LastAutoIncrement = 0;  // -1 means 0
  std::int32_t BlobBlockSize = 512;
  std::int32_t IndexPageSize = 4096;
  std::string Description;
  bool Encrypted = false;
  std::vector<TFieldDescriptor> Fields;  // prepared (PrepareFieldDefinitions)
};

// Header fields (table above).
constexpr std::size_t kDataHdrChangeCount = 0;
constexpr std::size_t kDataHdrVersion = 8;
constexpr std::size_t kDataHdrSignature = 9;
constexpr std::size_t kDataHdrSignatureSize = 16;
constexpr std::size_t kDataHdrFirstDeleted = 25;
constexpr std::size_t kDataHdrNextSlot = 29;
constexpr std::size_t kDataHdrLastRecordId = 33;
constexpr std::size_t kDataHdrLastAutoInc = 37;
constexpr std::size_t kDataHdrRecordCount = 41;
constexpr std::size_t kDataHdrRecordSize = 45;
constexpr std::size_t kDataHdrFieldCount = 47;
constexpr std::size_t kDataHdrBlobFields = 49;
constexpr std::size_t kDataHdrBlobBlockSize = 51;
constexpr std::size_t kDataHdrBlobRevision = 55;
constexpr std::size_t kDataHdrIndexPageSize = 59;
constexpr std::size_t kDataHdrLastWrite = 63;
constexpr std::size_t kDataHdrDescription = 71;  // text[100]: length byte, 100 characters
constexpr std::size_t kDataHdrDescriptionLength = 100;
constexpr std::size_t kDataHdrEncrypted = 172;
constexpr std::size_t kDataHdrPasswordCheck = 173;
constexpr std::size_t kDataHdrPasswordCheckSize = 16;
constexpr std::size_t kDataHdrLocale = 189;
constexpr std::size_t kDataHdrUserMajor = 193;
constexpr std::size_t kDataHdrUserMinor = 195;
constexpr std::size_t kDataHdrDirty = 197;
static_assert(kDataHdrSignature + kDataHdrSignatureSize == kDataHdrFirstDeleted);
static_assert(kDataHdrDescription + 1 + kDataHdrDescriptionLength == kDataHdrEncrypted);
static_assert(kDataHdrPasswordCheck + kDataHdrPasswordCheckSize == kDataHdrLocale);

class TDataFile : public TBufferedFile {
 public:
  static constexpr std::uint8_t kVersion = 6;
  static constexpr double kDateDelta = 693594.0;

  // `tableName` names the table in errors (the file name when empty);
  // `passwords` are tried when an encrypted table is opened.
  TDataFile(TFileRegistry& registry, std::string fileName, bool inMemory, TBufferOwner* owner,
            TDataFileSettings settings, std::string tableName = {},
            TPasswordSource* passwords = nullptr);
  ~TDataFile() override;

  // Opens the file and checks version, signature, field count and password;
  // reads the descriptors. On failure the file is closed again.
  void Open() override;
  void Close() override;
  // Creates the file with the definition's header values and fields; an
  // encrypted table needs its password (none: CAIRN_NOTSUFFTABLERIGHTS).
  void CreateTable(const TDataFileDefinition& definition,
                   std::shared_ptr<const TDataPassword> password = nullptr);

  TErrorContext ErrorContext() const override;

  // --- Buffered-file values.
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;
  void CheckRoom() override;
  void CountNewBuffer() override;
  std::uint32_t ReadAheadLimit() const override;
  std::uint32_t BufferSize() const override { return RecordSize(); }
  std::uint32_t Granularity() const override { return 64; }
  std::int64_t FirstBufferOffset() const override {
    return 512 + 768LL * static_cast<std::int64_t>(FieldCount());
  }
  std::uint32_t LastBufferNumber() const override;
  std::uint32_t SpareCapacity() const override { return 64; }
  std::uint32_t RecentScanDepth() const override { return 4; }
  std::uint32_t GrowthStep() const override { return 64; }
  std::uint32_t ReadAheadCount(TBufferReader* cursor, TBufferDirection direction) override;
  // Truncate resets the change count, the last RecordID and the last
  // auto-increment value too; EmptyHeader keeps them, as deleting every
  // record one by one would (the next header write moves the change count
  // on for the change check of other processes).
  void Truncate() override;
  void EmptyHeader() override;
  // The consistency checks a cursor runs when it opens the table first.
  void VerifyHeader();

  // --- Header values. Setters mark the header dirty when the value changes.
  std::uint8_t VersionCode() const { return header_[8]; }
  TDigest SignatureDigest() const;
  std::int32_t FirstDeletedSlot() const;
  void SetFirstDeletedSlot(std::int32_t slot);
  std::int32_t NextSlot() const;
  void SetNextSlot(std::int32_t slot);
  std::int32_t LastRecordID() const;
  void SetLastRecordID(std::int32_t id);
  // Last + 1, stored; wraps from 2,147,483,647 to 1.
  std::int32_t NextRecordID();
  // A posted RecordID raises the last one to the larger of the two.
  void NoteRecordID(std::int32_t id);
  std::int32_t LastAutoIncrement() const;
  void SetLastAutoIncrement(std::int32_t value);
  std::int32_t NextAutoIncrement();
  void NoteAutoIncrement(std::int32_t value);
  std::int32_t RecordCount() const;
  void SetRecordCount(std::int32_t count);
  std::uint16_t RecordSize() const;
  std::uint16_t FieldCount() const;
  std::uint16_t BlobFieldCount() const;
  std::int32_t BlobBlockSize() const;
  void SetBlobBlockSize(std::int32_t size);
  std::int32_t LastBlobRevision() const;
  std::int32_t NextBlobRevision();
  std::int32_t IndexPageSize() const;
  void SetIndexPageSize(std::int32_t size);
  std::int32_t LocaleId() const;
  void SetLocaleId(std::int32_t locale);
  std::uint16_t UserMajorVersion() const;
  void SetUserMajorVersion(std::uint16_t version);
  std::uint16_t UserMinorVersion() const;
  void SetUserMinorVersion(std::uint16_t version);
  std::string Description() const;
  void SetDescription(const std::string& text);
  bool Encrypted() const { return header_[172] != 0; }
  void SetEncrypted(bool encrypted);
  const std::uint8_t* PasswordCheck() const { return header_.data() + 173; }
  void SetPasswordCheck(const TDigest& check);
  // Local date-time of the last header write, days since 1899-12-30.
  double LastUpdated() const;

  // --- Field descriptors.
  // 1 ... FieldCount; -1 RecordID, -2 RecordHash. Other numbers: null.
  const TFieldDescriptor* FieldDescriptor(int number) const;
  const TFieldDescriptor* FieldDescriptorByName(const std::string& name) const;
  const std::vector<TFieldDescriptor>& Fields() const { return fields_; }
  // Moves on whenever the field list is replaced or dropped, so that what
  // is derived from it can tell it is stale.
  std::uint64_t FieldsVersion() const { return fieldsVersion_; }
  // Replaces number, name, subtype, description, required flag, minimum,
  // maximum and default of field `position` (from 1).
  void SetFieldAttributes(int position, const TFieldDescriptor& descriptor);
  void DefineFields(const std::vector<TFieldDescriptor>& fields);
  void ReadDescriptors();
  void WriteDescriptors();
  bool DescriptorsDirty() const { return descriptorsDirty_; }

  // --- Records.
  struct TAllocatedSlot {
    std::uint32_t Slot = 0;
    TPinnedBuffer Buffer;
    TRecord* Record() const { return Buffer.As<TRecord>(); }
  };
  // The head of the free chain, else a new slot after the last; the buffer
  // comes back cleared (slot number at offset 1) and marked dirty.
  TAllocatedSlot AllocateSlot();
  // Marks the record deleted and makes it the head of the free chain.
  void FreeSlot(TRecord& record);
  // The record of a slot (pinned).
  TPinnedBuffer Record(std::uint32_t slot);
  // The next active slot after `after` in physical order, reading ahead
  // forward; 0 when there is none, or when `cursor` found the table changed
  // by another process (the cursor then re-positions).
  std::uint32_t NextActiveSlot(std::uint32_t after, TBufferReader* cursor = nullptr);
  TDigest ComputeHash(const TRecord& record) const;
  void UpdateHash(TRecord& record) const { record.SetRecordHash(ComputeHash(record)); }

  // --- Encryption.
  const TBufferCipher* Cipher() const {
    return Encrypted() && password_ ? &password_->Cipher() : nullptr;
  }
  std::shared_ptr<const TDataPassword> Password() const { return password_; }
  const TDataFileSettings& Settings() const { return settings_; }

 protected:
  void BeforeHeaderWrite() override;

 private:
  void SetInt32(std::size_t offset, std::int32_t value);
  std::int32_t Int32(std::size_t offset) const;
  void FindPassword();

  TDataFileSettings settings_;
  std::string tableName_;
  TPasswordSource* passwords_;
  std::shared_ptr<const TDataPassword> password_;
  std::vector<TFieldDescriptor> fields_;
  std::uint64_t fieldsVersion_ = 0;
  bool descriptorsDirty_ = false;
};

}  // namespace cairn
