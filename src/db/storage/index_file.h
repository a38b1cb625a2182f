// TIndexFile: a table's index file — the buffered file (engine file with a
// cache of TPage buffers) holding the header, the 32 index descriptors and
// the pages of the trees; page allocation with the free-page chain, the
// definition of indexes and the full-text parameter pages. The trees
// themselves are TIndexTree (index_tree.h), which works through this class.
//
// Invariants: every page number 1 ... NextPage - 1 is either on the free
// chain (linked through the pages' next links from FirstFreePage) or part of
// exactly one tree or of the full-text parameter chain. Slots 1 ...
// SecondaryCount hold the secondary indexes; later secondary slots are zero.
// The header lives in the cache's 512 header bytes (plain in memory,
// enciphered on disk for encrypted tables).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/storage/buffered_file.h"
#include "db/storage/engine_limits.h"
#include "db/storage/index_format.h"
#include "db/storage/index_key.h"
#include "db/storage/index_page.h"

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

// A page of the index file pinned for the lifetime of the handle.
class TPageHandle {
 public:
  TPageHandle() = default;
  explicit TPageHandle(TPinnedBuffer pinned) : pinned_(std::move(pinned)) {}
  void Release() { pinned_.Release(); }
  TPage* get() const { return pinned_.As<TPage>(); }
  TPage* operator->() const { return get(); }
  TPage& operator*() const { return *get(); }
  explicit operator bool() const { return bool(pinned_); }

 private:
  TPinnedBuffer pinned_;
};

// Index cache sizes: the engine's MaxTableIndexBufferSize and
// MaxTableIndexBufferCount.
inline constexpr TCacheLimits kDefaultIndexCacheLimits{65536, 8192};

class TIndexFile : public TBufferedFile {
 public:
  TIndexFile(TFileRegistry& registry, std::string fileName, bool inMemory,
             TBufferOwner* owner = nullptr, TCacheLimits limits = kDefaultIndexCacheLimits,
             TEngineLimits engineLimits = TEngineLimits{});
  ~TIndexFile() override;

  // Names errors carry; by default the file name stands for the table.
  void SetErrorNames(std::string table, std::string database = {});
  TErrorContext ErrorContext() const override;
  // Encrypted tables: header, descriptors and pages are enciphered.
  void SetCipher(TCryptoContext* cipher) { cipher_ = cipher; }
  TCryptoContext* Cipher() const { return cipher_; }

  // Creating and opening. The page size comes from the data file.
  // CreateIndexFile: a new file with a zero header (version 6, the given
  // signature, next page 1), zero descriptors but for slot 31's fixed
  // definition. OpenIndexFile checks the
  // version, the signature (the engine's or the default "CAIRN_SIG") and the
  // secondary count, reads the descriptors and resets the statistics; the
  // file is closed again when a check fails.
  void CreateIndexFile(std::uint32_t pageSize, const TDigest& signature);
  void OpenIndexFile(std::uint32_t pageSize, const TDigest& engineSignature);
  // Cuts the pages; next page 1, no free chain, every root 0. Definitions stay.
  void EmptyHeader() override;
  // Writes dirty pages, then the descriptors when changed, then the header
  // when dirty (always when forced).
  void FlushAll(bool forceHeader = false);
  void ReadIndexDescriptors();
  void WriteIndexDescriptors();

  std::uint32_t PageSize() const { return pageSize_; }
  std::int32_t RootPage(int slot) const;
  void SetRootPage(int slot, std::int32_t page);
  std::int32_t SecondRoot(int slot) const;
  void SetSecondRoot(int slot, std::int32_t page);
  int SecondaryCount() const { return header_[33]; }
  void SetSecondaryCount(int count);
  std::int32_t NextPage() const;
  std::int32_t FirstFreePage() const;
  int Version() const { return header_[8]; }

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

  // Buffered-file slots.
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;
  void CheckRoom() override;
  void CountNewBuffer() override;
  std::uint32_t ReadAheadLimit() const override { return 1; }
  std::uint32_t BufferSize() const override { return pageSize_; }
  std::uint32_t Granularity() const override { return 4096; }
  std::int64_t FirstBufferOffset() const override { return kFirstPageOffset; }
  std::uint32_t LastBufferNumber() const override { return std::uint32_t(NextPage() - 1); }
  std::uint32_t SpareCapacity() const override { return 4; }
  std::uint32_t RecentScanDepth() const override { return 2; }
  std::uint32_t GrowthStep() const override { return 4; }

 protected:
  void EncipherHeader(std::uint8_t* header) override;
  void DecipherHeader(std::uint8_t* header) override;
  void BeforeHeaderWrite() override;

 private:
  TPageHandle pinAnyPage(std::int32_t number, int slot);
  void markHeaderDirty();
  void checkHeader();
  [[noreturn]] void raise(TErrorCode code, const std::string& index = {},
                          const std::string& detail = {}) const;

  std::uint32_t pageSize_ = 0;
  TEngineLimits engineLimits_;
  TCryptoContext* cipher_ = nullptr;
  std::string table_, database_;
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

// Slot 31 as every index file carries it: name "Sys Text", key length 68,
// full compression, branch entries without counts, no key fields. A table
// without a full-text index keeps it like this.
TIndexDescriptor FixedTextSlotDescriptor();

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
