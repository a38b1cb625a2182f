// An independent reader of the table data file format, written from the
// format description alone. It shares no decoding code with the engine: it
// parses the raw bytes of a file and uses Nettle directly for MD5 and
// Blowfish. Tests compare what the engine writes with what this reader sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cairn::testing {

struct TReadHeader {
  std::int32_t ChangeCounter = 0;
  std::array<std::uint8_t, 4> Reserved4{};
  std::uint8_t Version = 0;
  std::array<std::uint8_t, 16> Signature{};
  std::int32_t FirstDeleted = 0;
  std::int32_t NextSlot = 0;
  std::int32_t LastRecordId = 0;
  std::int32_t LastAutoIncrement = 0;
  std::int32_t ActiveRecords = 0;
  std::uint16_t RecordSize = 0;
  std::uint16_t FieldCount = 0;
  std::uint16_t BlobFields = 0;
  std::int32_t BlobBlockSize = 0;
  std::int32_t LastBlobRevision = 0;
  std::int32_t IndexPageSize = 0;
  double LastWrite = 0;
  std::string Description;
  std::uint8_t Encrypted = 0;
  std::array<std::uint8_t, 16> PasswordCheck{};
  std::int32_t Locale = 0;
  std::uint16_t UserMajor = 0;
  std::uint16_t UserMinor = 0;
  bool ReservedTailZero = false;  // bytes 198-511
};

struct TReadField {
  std::uint16_t Number = 0;
  std::string Name;
  std::string Description;
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t DeclaredSize = 0;
  std::uint8_t Scale = 0;
  std::uint16_t DataSize = 0;
  std::uint8_t ScaleCopy = 0;
  std::uint16_t NullFlagOffset = 0;
  std::uint8_t Required = 0;
  std::uint8_t CharCase = 0;
  std::string Min, Max, Default;
  std::uint8_t Compression = 0;
  std::uint8_t NotStored = 0;
  bool ReservedZero = false;  // bytes 481-767
};

struct TReadRecord {
  std::uint32_t Slot = 0;
  std::uint8_t State = 0;
  std::int32_t Link = 0;
  std::int32_t RecordId = 0;
  std::array<std::uint8_t, 16> Hash{};
  std::array<std::uint8_t, 16> ComputedHash{};                   // MD5 with BLOB fields zeroed
  std::vector<std::optional<std::vector<std::uint8_t>>> Values;  // per field; nullopt = NULL
  bool NullDataZero = true;  // every NULL field's data bytes are zero
  bool PaddingZero = true;
};

struct TReadTable {
  TReadHeader Header;
  std::vector<TReadField> Fields;
  std::vector<TReadRecord> Slots;       // every slot, in order
  std::vector<std::int32_t> FreeChain;  // from the head
  bool TrailingBytes = false;           // the file does not end after the last slot
};

// Reads a whole data file; `password` deciphers an encrypted one.
TReadTable ReadDataFile(const std::string& path, const std::string& password = {});

// MD5 of a text, and a 16-byte value enciphered with Blowfish-CBC keyed by
// the MD5 of a password (zero IV).
std::array<std::uint8_t, 16> ReaderMd5(const std::string& text);
std::array<std::uint8_t, 16> ReaderEncipher(const std::string& password,
                                            std::array<std::uint8_t, 16> block);

}  // namespace cairn::testing
