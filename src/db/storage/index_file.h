// TIndexFile: a table's index file — its header, the 32 index descriptors,
// page allocation with the free-page chain, the definition of indexes and
// the full-text parameter pages. The trees themselves are TIndexTree
// (index_tree.h), which works through this class.
//
// Invariants: every page number 1 ... NextPage - 1 is either on the free
// chain (linked through the pages' next links from FirstFreePage) or part of
// exactly one tree or of the full-text parameter chain. Slots 1 ...
// SecondaryCount hold the secondary indexes; later secondary slots are zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/errors.h"
#include "db/storage/index_format.h"
#include "db/storage/index_key.h"
#include "db/storage/index_page_io.h"

namespace cairn {

// An index as callers define it; PrepareIndexDescriptor turns it into the
// stored descriptor.
struct TIndexDefinition {
  std::string Name;
  bool Unique = false;
  bool CaseInsensitive = false;
  bool Descending = false;  // the option as given; DescendingFields decide
  std::uint8_t Compression = kCompressNone;
  bool NoCounts = false;
  std::vector<std::int16_t> Fields;            // key fields in order; a 0 ends the list
  std::vector<std::uint8_t> DescendingFields;  // per key field; missing entries take Descending
};

// The full-text index's parameters.
struct TTextParameters {
  std::vector<std::string> StopWords;
  std::array<std::uint8_t, 32> SpaceChars{};  // bit c % 8 of byte c / 8
  std::array<std::uint8_t, 32> IncludeChars{};
  bool operator==(const TTextParameters&) const = default;
};

class TIndexFile {
 public:
  TIndexFile(TIndexPageIo& io, std::string tableName = {});

  // Creating, opening and emptying. The page size comes from the data file.
  void Create(std::uint32_t pageSize, const TDigest& signature);
  // Checks version and signature (the engine's current one or the default
  // "CAIRN_SIG") and the secondary count, then reads the descriptors.
  void Open(std::uint32_t pageSize, const TDigest& engineSignature);
  void Truncate();
  // Writes dirty pages, then the descriptors when changed, then the header
  // when dirty (always when forced).
  void Flush(bool forceHeader = false);
  void WriteHeader(bool force);
  void ReadIndexDescriptors();
  void WriteIndexDescriptors();
  // Encrypted tables: header, descriptors and pages are enciphered.
  void SetCipher(const TBlowfishCbc* cipher);

  const std::string& TableName() const { return tableName_; }
  std::uint32_t PageSize() const { return pageSize_; }
  const TIndexHeader& Header() const { return header_; }
  std::int32_t RootPage(int slot) const { return header_.Roots[slot]; }
  void SetRootPage(int slot, std::int32_t page);
  std::int32_t SecondRoot(int slot) const { return header_.SecondRoots[slot]; }
  void SetSecondRoot(int slot, std::int32_t page);
  int SecondaryCount() const { return header_.SecondaryCount; }
  void SetSecondaryCount(int count);
  std::int32_t NextPage() const { return header_.NextPage; }
  std::int32_t FirstFreePage() const { return header_.FirstFreePage; }

  const TIndexDescriptor& IndexDescriptor(int slot) const { return descriptors_[slot]; }
  bool IsDefaultPrimary() const { return descriptors_[0].IsDefaultPrimary(); }
  // The page attributes of a slot; -1 or -128 give zero attributes.
  TPageFormat Format(int slot) const;

  // Defining indexes (see index_file.cpp for the checks and their codes).
  void DefinePrimaryIndex(const TIndexDefinition& definition, const TFieldCatalog& fields);
  void AddSecondaryIndex(const TIndexDefinition& definition, const TFieldCatalog& fields);
  void DefineTextIndex(const TIndexDefinition& definition, const TFieldCatalog& fields);
  void DeleteIndexSlot(int slot, bool remove);
  void SetIndexDescription(int slot, const std::string& name,
                           const std::vector<std::uint8_t>& descending,
                           const std::vector<std::int16_t>& fields, const TFieldCatalog& catalog);

  // Pages. AllocatePage reuses the head of the free chain or appends; the
  // page comes back cleared for the slot's index and pinned.
  TPageHandle PinPage(std::int32_t number, int slot);
  TPageHandle AllocatePage(int slot);
  void FreePage(TPageHandle& page);

  // Full-text parameter pages (slot 31's second root). Read gives nothing
  // when none were written.
  void WriteTextParameters(const TTextParameters& parameters);
  std::optional<TTextParameters> ReadTextParameters();

  TIndexPageIo& Io() { return io_; }

 private:
  void markHeaderDirty() { header_.HeaderDirty = 1; }
  [[noreturn]] void raise(TErrorCode code, const std::string& index = {},
                          const std::string& detail = {}) const;

  TIndexPageIo& io_;
  std::string tableName_;
  std::uint32_t pageSize_ = 0;
  TIndexHeader header_;
  std::array<TIndexDescriptor, kIndexSlotCount> descriptors_;
  bool descriptorsDirty_ = false;
};

// Builds the stored descriptor of a definition: reads the key fields up to
// the first 0 (a field after a 0 is CAIRN_INVALIDIDXDESC), checks that each
// is a field of the table (CAIRN_INVALIDIDXDESC with the number as text) and
// no BLOB (CAIRN_SEARCHCOLREQD), and computes the key length (1 ... 4106 and
// at most (page size - 13) / 3, else CAIRN_INVALIDKEY; +4 when not unique).
// More than 128 key fields is CAIRN_INDEXLIMIT. The name is taken as given.
TIndexDescriptor PrepareIndexDescriptor(const TIndexDefinition& definition,
                                        const TFieldCatalog& fields, std::uint32_t pageSize,
                                        const std::string& tableName);

// Prepares the definitions of a new table: the primary index first (name
// cleared, unique; without key fields the default record id index), then
// each secondary (name trimmed and cut to 60 characters, checked for a
// valid first character and uniqueness). Errors name the index ("Primary"
// for the primary index) and the table.
std::vector<TIndexDescriptor> PrepareIndexDescriptors(
    const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries,
    const TFieldCatalog& fields, std::uint32_t pageSize, const std::string& tableName);

// The full-text index descriptor: name "Sys Text", key length 68, full
// compression, no counts; its fields must be String or memo BLOB fields.
TIndexDescriptor PrepareTextIndexDescriptor(const TIndexDefinition& definition,
                                            const TFieldCatalog& fields,
                                            const std::string& tableName);

// Trims blanks and cuts to 60 characters.
std::string NormalizeIndexName(const std::string& name);
// A letter, "_" or a character 128 ... 254 first.
bool ValidIndexName(const std::string& name);

}  // namespace cairn
