#include "db/storage/index_file.h"

#include <algorithm>
#include <cstring>

#include "db/base/collation.h"
#include "db/base/errors.h"
#include "db/storage/index_page_checks.h"

namespace cairn {

namespace {

const char* const kPrimaryName = "Primary";
const char* const kTextIndexName = "Sys Text";
constexpr std::uint16_t kTextKeyLength = 68;

// Index names match ignoring case (the ANSI case mapping).
bool EqualNoCase(const std::string& a, const std::string& b) {
  // Nothing is trimmed here, so names must be normalized before they are compared.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(kAnsiStandardLocale, a[i]) != UpperChar(kAnsiStandardLocale, b[i])) return false;
  return true;
}

// Since this never returns, callers may use a pointer right after a check that raises when it is
// null.
[[noreturn]] void RaiseIndex(TErrorCode code, const std::string& table, const std::string& index,
                             const std::string& detail = {}) {
  RaiseEngineError(code, TErrorContext{.Table = table, .Index = index, .Detail = detail});
}

}  // namespace

std::string NormalizeIndexName(const std::string& name) {
  std::size_t b = name.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = name.find_last_not_of(' ');
  std::string t = name.substr(b, e - b + 1);
  // The cut comes after trimming, so leading blanks do not use up the permitted length.
  if (t.size() > std::size_t(kMaxIndexNameLength)) t.resize(kMaxIndexNameLength);
  return t;
}

bool ValidIndexName(const std::string& name) {
  if (name.empty()) return false;
  // Plain char may be signed, which would make the upper half negative; the cast is what lets the
  // range 128-254 match. Only the first character is checked.
  unsigned char c = static_cast<unsigned char>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Builds the descriptor in a local value, so a definition that fails any check changes nothing.
TIndexDescriptor PrepareIndexDescriptor(const TIndexDefinition& def, const TFieldCatalog& fields,
                                        std::uint32_t pageSize, const std::string& table) {
  // The primary index has no name of its own, so errors show it as "Primary".
  const std::string& shown = def.Name.empty() ? std::string(kPrimaryName) : def.Name;
  // Key fields up to the first 0; nothing but zeros may follow it.
  std::size_t count = 0;
  while (count < def.Fields.size() && def.Fields[count] != 0) ++count;
  for (std::size_t i = count; i < def.Fields.size(); ++i)
    if (def.Fields[i] != 0) RaiseIndex(CAIRN_INVALIDIDXDESC, table, shown);
  if (count > std::size_t(kMaxKeyFields)) RaiseIndex(CAIRN_INDEXLIMIT, table, shown);

  TIndexDescriptor d;
  d.Name = def.Name;
  d.Unique = def.Unique ? 1 : 0;
  d.CaseInsensitive = def.CaseInsensitive ? 1 : 0;
  d.DescendingOption = def.Descending ? 1 : 0;
  // A code above kCompressFull is not an error; it is stored as no compression.
  d.Compression = def.Compression <= kCompressFull ? def.Compression : std::uint8_t(kCompressNone);
  d.NoCounts = def.NoCounts ? 1 : 0;
  d.FieldCount = std::uint8_t(count);
  int length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TKeyFieldInfo* f = fields.Find(def.Fields[i]);
    if (!f) RaiseIndex(CAIRN_INVALIDIDXDESC, table, shown, std::to_string(def.Fields[i]));
    if (f->Type == ftBlob) RaiseIndex(CAIRN_SEARCHCOLREQD, table, shown);
    // Each key field takes one byte more than its key size, so key sizes 4 and 8 make a key of 5 +
    // 9 = 14 bytes.
    length += f->KeySize() + 1;
    d.Fields[i] = def.Fields[i];
    // A direction given for the field wins; fields beyond the end of that list take the index-wide
    // direction.
    d.Descending[i] = i < def.DescendingFields.size() ? std::uint8_t(def.DescendingFields[i] != 0)
                                                      : std::uint8_t(def.Descending);
  }
  // Three keys must fit into the page area after the header. A length below 1 means that no key
  // field was given. The record id suffix is added after this test and does not count towards the
  // limit.
  if (length < 1 || length > kMaxKeyLength || length > int((pageSize - kPageHeaderSize) / 3))
    RaiseIndex(CAIRN_INVALIDKEY, table, shown);
  // Keys of a non-unique index can repeat, so room for the record id is added to tell them apart.
  if (!d.Unique) length += kRecordIdSuffix;
  d.KeyLength = std::uint16_t(length);
  return d;
}

std::vector<TIndexDescriptor> PrepareIndexDescriptors(
    const TIndexDefinition& primary, const std::vector<TIndexDefinition>& secondaries,
    const TFieldCatalog& fields, std::uint32_t pageSize, const std::string& table) {
  std::vector<TIndexDescriptor> out;
  TIndexDefinition p = primary;
  // Whatever the definition says, the primary index is nameless and unique.
  p.Name.clear();
  p.Unique = true;
  bool noFields = p.Fields.empty() || p.Fields[0] == 0;
  out.push_back(noFields ? TIndexDescriptor::DefaultPrimary()
                         : PrepareIndexDescriptor(p, fields, pageSize, table));
  // `out` already holds the primary index, so this admits up to kMaxSecondaryIndexes others.
  if (out.size() + secondaries.size() > std::size_t(1 + kMaxSecondaryIndexes))
    RaiseIndex(CAIRN_INDEXLIMIT, table, {});
  for (const TIndexDefinition& s : secondaries) {
    TIndexDefinition def = s;
    def.Name = NormalizeIndexName(s.Name);
    if (!ValidIndexName(def.Name)) RaiseIndex(CAIRN_INVALIDINDEXNAME, table, def.Name);
    // The search starts at 1 to pass over the nameless primary index. It sees the secondaries
    // accepted so far, so of two equal names in the input the second one fails.
    for (std::size_t i = 1; i < out.size(); ++i)
      if (EqualNoCase(out[i].Name, def.Name)) RaiseIndex(CAIRN_INDEXEXISTS, table, def.Name);
    out.push_back(PrepareIndexDescriptor(def, fields, pageSize, table));
  }
  return out;
}

TIndexDescriptor FixedTextSlotDescriptor() {
  TIndexDescriptor d;
  d.Name = kTextIndexName;
  d.KeyLength = kTextKeyLength;
  d.Compression = kCompressFull;
  d.NoCounts = 1;
  // Not unique: a word occurs in many records, and its keys end in the
  // 4-byte record id, compared last as bytes, exactly the suffix that makes
  // the keys of a non-unique index distinct. Only with the flag clear does
  // trailing-byte compression keep those 4 bytes whole.
  d.Unique = 0;
  return d;
}

TIndexDescriptor PrepareTextIndexDescriptor(const TIndexDefinition& def,
                                            const TFieldCatalog& fields, const std::string& table) {
  // Starts from the fixed slot layout: only the case flag and the field list come from the
  // definition, and the key length does not depend on the fields.
  TIndexDescriptor d = FixedTextSlotDescriptor();
  d.CaseInsensitive = def.CaseInsensitive ? 1 : 0;
  std::size_t count = 0;
  while (count < def.Fields.size() && def.Fields[count] != 0) ++count;
  for (std::size_t i = count; i < def.Fields.size(); ++i)
    if (def.Fields[i] != 0) RaiseIndex(CAIRN_INVALIDIDXDESC, table, d.Name);
  if (count > std::size_t(kMaxKeyFields)) RaiseIndex(CAIRN_INDEXLIMIT, table, d.Name);
  for (std::size_t i = 0; i < count; ++i) {
    const TKeyFieldInfo* f = fields.Find(def.Fields[i]);
    // Negative numbers are the RecordID and RecordHash pseudo-fields, which hold no text to index.
    if (!f || f->Number < 0)
      RaiseIndex(CAIRN_INVALIDIDXDESC, table, d.Name, std::to_string(def.Fields[i]));
    bool text = f->Type == ftString || (f->Type == ftBlob && f->SubType == fstMemo);
    if (!text) RaiseIndex(CAIRN_SEARCHCOLREQD, table, d.Name);
    d.Fields[i] = def.Fields[i];
  }
  d.FieldCount = std::uint8_t(count);
  return d;
}

TIndexFile::TIndexFile(TFileRegistry& registry, std::string fileName, bool inMemory,
                       TBufferOwner* owner, TCacheLimits limits, TEngineLimits engineLimits)
    : TBufferedFile(registry, std::move(fileName), inMemory, owner, limits),
      engineLimits_(engineLimits) {}

TIndexFile::~TIndexFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; closing a registered file does not fail.
  }
}

void TIndexFile::SetErrorNames(std::string table, std::string database) {
  table_ = std::move(table);
  database_ = std::move(database);
}

// The base class's context is kept, and its table and database names are replaced only where names
// have been set.
TErrorContext TIndexFile::ErrorContext() const {
  TErrorContext context = TBufferedFile::ErrorContext();
  if (!table_.empty()) context.Table = table_;
  if (!database_.empty()) context.Database = database_;
  return context;
}

void TIndexFile::raise(TErrorCode code, const std::string& index, const std::string& detail) const {
  TErrorContext context = ErrorContext();
  context.Index = index;
  context.Detail = detail;
  RaiseEngineError(code, context);
}

void TIndexFile::RaiseCorrupt() {
  raise(CAIRN_INDEXCORRUPT);
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
  return std::make_unique<TPage>(this);
}

// The file's current end may not lie beyond the engine's largest file.
void TIndexFile::CheckRoom() {
  // The cast makes the product 64 bits wide. With last page 3 and 4096-byte pages, the end is
  // kFirstPageOffset + 12288.
  std::int64_t end = kFirstPageOffset + std::int64_t(LastBufferNumber()) * pageSize_;
  if (end > engineLimits_.MaxFileSize) raise(CAIRN_TABLEFULL);
}

// NextPage is one past the last page: 1 in a file without pages, 2 after the first append.
void TIndexFile::CountNewBuffer() {
  PutI32(&header_[kIndexHdrNextPage], NextPage() + 1);
  markHeaderDirty();
}

// Without a cipher the header stays as it is. With one, exactly kIndexHeaderSize bytes are
// enciphered, and DecipherHeader must cover the same range.
void TIndexFile::EncipherHeader(std::uint8_t* header) {
  if (cipher_) cipher_->EncryptBuffer(header, kIndexHeaderSize);
}

void TIndexFile::DecipherHeader(std::uint8_t* header) {
  if (cipher_) cipher_->DecryptBuffer(header, kIndexHeaderSize);
}

// The header-dirty byte is written as the mark stood when the write began.
void TIndexFile::BeforeHeaderWrite() {
  header_[kIndexHdrDirty] = HeaderDirty() ? 1 : 0;
}

// Sets both the byte in the header and the base class's own mark. Code that changes header bytes
// must call this afterwards, or the change may not reach the file.
void TIndexFile::markHeaderDirty() {
  header_[kIndexHdrDirty] = 1;
  MarkHeaderDirty();
}

// Page numbers start at 1, so a root of 0 stands for an empty tree.
std::int32_t TIndexFile::RootPage(int slot) const {
  return GetI32(&header_[kIndexHdrRoots + kIndexHdrRootSize * slot]);
}
std::int32_t TIndexFile::SecondRoot(int slot) const {
  return GetI32(&header_[kIndexHdrSecondRoots + kIndexHdrRootSize * slot]);
}
std::int32_t TIndexFile::NextPage() const {
  return GetI32(&header_[kIndexHdrNextPage]);
}
std::int32_t TIndexFile::FirstFreePage() const {
  return GetI32(&header_[kIndexHdrFirstFree]);
}

void TIndexFile::SetRootPage(int slot, std::int32_t page) {
  PutI32(&header_[kIndexHdrRoots + kIndexHdrRootSize * slot], page);
  markHeaderDirty();
}

void TIndexFile::SetSecondRoot(int slot, std::int32_t page) {
  PutI32(&header_[kIndexHdrSecondRoots + kIndexHdrRootSize * slot], page);
  markHeaderDirty();
}

void TIndexFile::SetSecondaryCount(int count) {
  header_[kIndexHdrSecondaryCount] = std::uint8_t(count);
  markHeaderDirty();
}

// The zeroed header already means no roots, no free pages and no secondary indexes, so only the
// version, the signature and the next page number need setting. The text slot gets its fixed
// descriptor even when no text index is defined.
void TIndexFile::CreateIndexFile(std::uint32_t pageSize, const TDigest& signature) {
  pageSize_ = pageSize;
  Create();
  header_.fill(0);
  header_[kIndexHdrVersion] = kIndexFormatVersion;
  std::memcpy(&header_[kIndexHdrSignature], signature.data(), signature.size());
  PutI32(&header_[kIndexHdrNextPage], 1);
  markHeaderDirty();
  descriptors_ = {};
  descriptors_[kTextSlot] = FixedTextSlotDescriptor();
  WriteHeader(true);
  WriteIndexDescriptors();
  ResetStatistics();
}

void TIndexFile::OpenIndexFile(std::uint32_t pageSize, const TDigest& engineSignature) {
  pageSize_ = pageSize;
  Open();
  try {
    ReadHeader();
    const int version = header_[kIndexHdrVersion];
    // Versions up to 5 are reported as old; any other mismatch is reported as a bad signature.
    if (version != kIndexFormatVersion) raise(version <= 5 ? CAIRN_OLDVERSION : CAIRN_BADSIGNATURE);
    TDigest stored;
    std::memcpy(stored.data(), &header_[kIndexHdrSignature], stored.size());
    if (stored != engineSignature && stored != Md5Digest("CAIRN_SIG")) raise(CAIRN_BADSIGNATURE);
    // Must come before the descriptors are read, because the secondary count decides which slots
    // are decoded.
    checkHeader();
    ReadIndexDescriptors();
    ResetStatistics();
  } catch (...) {
    // Closing here keeps a refused file from staying open after the error.
    Close();
    throw;
  }
}

// A header whose numbers cannot describe a file is refused before any page
// is read through it.
void TIndexFile::checkHeader() {
  // With NextPage 4, pages 1 to 3 exist, so the first free page may be 0 (none) to 3.
  if (SecondaryCount() > kMaxSecondaryIndexes || NextPage() < 1 || FirstFreePage() < 0 ||
      FirstFreePage() >= NextPage())
    raise(CAIRN_HEADERCORRUPT);
  // Pages are written before the header that counts them, so the file
  // holds every page the header counts.
  if (std::int64_t(kFirstPageOffset) + std::int64_t(NextPage() - 1) * pageSize_ > FileSize())
    raise(CAIRN_HEADERCORRUPT, {}, "page count beyond the end of the file");
}

void TIndexFile::EmptyHeader() {
  PutI32(&header_[kIndexHdrFirstFree], 0);
  PutI32(&header_[kIndexHdrNextPage], 1);
  for (int i = 0; i < kIndexSlotCount; ++i) {
    PutI32(&header_[kIndexHdrRoots + kIndexHdrRootSize * i], 0);
    PutI32(&header_[kIndexHdrSecondRoots + kIndexHdrRootSize * i], 0);
  }
  markHeaderDirty();
}

void TIndexFile::ReadIndexDescriptors() {
  std::vector<std::uint8_t> block(kIndexDescriptorsSize);
  {
    TEngineFileSection section(*this);
    SeekTo(kIndexDescriptorsOffset);
    ReadBlock(block.data(), std::int64_t(block.size()));
  }
  // The cipher runs over the whole block, so it has to be read and deciphered in full before any
  // one slot is decoded.
  if (cipher_) cipher_->DecryptBuffer(block.data(), block.size());
  for (int i = 0; i < kIndexSlotCount; ++i) {
    // Resetting first keeps an unused slot from holding a descriptor from an earlier read.
    descriptors_[i] = TIndexDescriptor{};
    // Slots beyond the secondary count, except the full-text slot, are unused.
    if (i == 0 || i == kTextSlot || i <= SecondaryCount())
      descriptors_[i].Decode(block.data() + i * kIndexDescriptorSize);
  }
  descriptorsDirty_ = false;
}

void TIndexFile::WriteIndexDescriptors() {
  // All slots are written, the unused ones as empty descriptors, so a change to one slot rewrites
  // the whole block.
  std::vector<std::uint8_t> block(kIndexDescriptorsSize);
  for (int i = 0; i < kIndexSlotCount; ++i)
    descriptors_[i].Encode(block.data() + i * kIndexDescriptorSize);
  if (cipher_) cipher_->EncryptBuffer(block.data(), block.size());
  {
    TEngineFileSection section(*this);
    SeekTo(kIndexDescriptorsOffset);
    WriteBlock(block.data(), std::int64_t(block.size()));
  }
  Owner().SetWrittenSinceOpen();
  // The block goes straight to the file and not through the page buffers, so an owner that forces
  // flushing has to be served here.
  if (Owner().ForceBufferFlush()) Flush();
  descriptorsDirty_ = false;
}

void TIndexFile::FlushAll(bool forceHeader) {
  // Pages go first and the header last. checkHeader refuses a file that is shorter than its
  // header's page count, so the count must not reach the disk ahead of the pages.
  FlushBuffers();
  if (descriptorsDirty_) WriteIndexDescriptors();
  WriteHeader(forceHeader);
}

TPageFormat TIndexFile::Format(int slot) const {
  // A slot out of range yields a format that carries just the page size, instead of indexing past
  // the descriptors.
  if (slot < 0 || slot >= kIndexSlotCount) return TPageFormat{pageSize_, 0, false, false, 0};
  return TPageFormat::Of(descriptors_[slot], pageSize_);
}

// Slot 0 may be (re)defined only while it is empty or the default record id
// index; its tree starts empty.
void TIndexFile::DefinePrimaryIndex(const TIndexDefinition& definition,
                                    const TFieldCatalog& fields) {
  if (!descriptors_[0].Empty() && !descriptors_[0].IsDefaultPrimary())
    raise(CAIRN_PRIMARYKEYREDEFINE, kPrimaryName);
  // Works on a copy, since the caller's definition may carry a name or lack the unique flag.
  TIndexDefinition def = definition;
  def.Name.clear();
  def.Unique = true;
  bool noFields = def.Fields.empty() || def.Fields[0] == 0;
  descriptors_[0] = noFields ? TIndexDescriptor::DefaultPrimary()
                             : PrepareIndexDescriptor(def, fields, pageSize_, table_);
  // Entries built for the former key cannot serve the new one, so the tree starts again without a
  // root.
  SetRootPage(0, 0);
  WriteIndexDescriptors();
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition,
                                   const TFieldCatalog& fields) {
  std::string name = NormalizeIndexName(definition.Name);
  std::size_t count = 0;
  while (count < definition.Fields.size() && definition.Fields[count] != 0) ++count;
  // Trailing zeros in the field list are not counted, so a fixed-size list padded with zeros
  // passes.
  if (SecondaryCount() >= kMaxSecondaryIndexes || count > std::size_t(kMaxKeyFields))
    raise(CAIRN_INDEXLIMIT, name);
  if (name.empty()) raise(CAIRN_INDEXNAMEREQUIRED);
  if (!ValidIndexName(name)) raise(CAIRN_INVALIDINDEXNAME, name);
  for (int i = 1; i <= SecondaryCount(); ++i)
    if (EqualNoCase(NormalizeIndexName(descriptors_[i].Name), name)) raise(CAIRN_INDEXEXISTS, name);
  TIndexDefinition def = definition;
  def.Name = name;
  // This can still raise, so it runs before the slot, the roots or the count are touched.
  TIndexDescriptor d = PrepareIndexDescriptor(def, fields, pageSize_, table_);
  int slot = SecondaryCount() + 1;
  descriptors_[slot] = d;
  SetRootPage(slot, 0);
  SetSecondRoot(slot, 0);
  // Secondaries fill slots 1 to the count without gaps, so the new slot number is also the new
  // count.
  SetSecondaryCount(slot);
  WriteIndexDescriptors();
}

void TIndexFile::DefineTextIndex(const TIndexDefinition& definition, const TFieldCatalog& fields) {
  descriptors_[kTextSlot] = PrepareTextIndexDescriptor(definition, fields, table_);
  // Only the tree is reset; the second root, which leads to the parameter pages, is kept.
  SetRootPage(kTextSlot, 0);
  WriteIndexDescriptors();
}

// With `remove` false a secondary or text index keeps its definition and only loses its tree. The
// primary slot goes back to the default index whatever `remove` says, and a default primary is
// left alone, root included. Only roots are cleared here; the tree's pages are not put on the free
// list.
void TIndexFile::DeleteIndexSlot(int slot, bool remove) {
  if (slot == kPrimarySlot) {
    if (!IsDefaultPrimary()) {
      SetRootPage(0, 0);
      descriptors_[0] = TIndexDescriptor::DefaultPrimary();
      WriteIndexDescriptors();
    }
    return;
  }
  if (slot == kTextSlot) {
    SetRootPage(slot, 0);
    if (remove) {
      SetSecondRoot(slot, 0);
      descriptors_[slot] = FixedTextSlotDescriptor();
      WriteIndexDescriptors();
    }
    return;
  }
  if (slot < 1 || slot > SecondaryCount()) raise(CAIRN_INVALIDINDEXNAME);
  if (!remove) {
    SetRootPage(slot, 0);
    return;
  }
  const int last = SecondaryCount();
  // Closes the gap so that slots stay contiguous: removing slot 2 of 4 moves 3 to 2 and 4 to 3,
  // clears slot 4 and sets the count to 3. Descriptor and both roots must move together. Slot
  // numbers kept from before the call no longer fit the later indexes.
  for (int i = slot; i < last; ++i) {
    descriptors_[i] = descriptors_[i + 1];
    SetRootPage(i, RootPage(i + 1));
    SetSecondRoot(i, SecondRoot(i + 1));
  }
  descriptors_[last] = TIndexDescriptor{};
  SetRootPage(last, 0);
  SetSecondRoot(last, 0);
  SetSecondaryCount(last - 1);
  WriteIndexDescriptors();
}

// Renames an index and replaces its key field list and per-field order
// (table alteration renumbers fields). The new fields must resolve as at
// creation; the key length is recomputed, and the caller rebuilds the tree
// when it changed.
void TIndexFile::SetIndexDescription(int slot, const std::string& name,
                                     const std::vector<std::uint8_t>& descending,
                                     const std::vector<std::int16_t>& fieldList,
                                     const TFieldCatalog& catalog) {
  if (slot < 0 || slot >= kIndexSlotCount || descriptors_[slot].Empty() ||
      (slot != kPrimarySlot && slot != kTextSlot && slot > SecondaryCount()))
    raise(CAIRN_INVALIDIDXDESC, name);
  TIndexDescriptor& old = descriptors_[slot];
  if (slot == kTextSlot) {
    TIndexDefinition def;
    // Read before the assignment below, because `old` refers to the very slot that it overwrites.
    def.CaseInsensitive = old.CaseInsensitive;
    def.Fields = fieldList;
    descriptors_[slot] = PrepareTextIndexDescriptor(def, catalog, table_);
    WriteIndexDescriptors();
    return;
  }
  TIndexDefinition def;
  if (slot != kPrimarySlot) {
    def.Name = NormalizeIndexName(name);
    if (def.Name.empty()) raise(CAIRN_INDEXNAMEREQUIRED);
    if (!ValidIndexName(def.Name)) raise(CAIRN_INVALIDINDEXNAME, def.Name);
    // Skipping its own slot lets an index keep its name or change just the letter case.
    for (int i = 1; i <= SecondaryCount(); ++i)
      if (i != slot && EqualNoCase(NormalizeIndexName(descriptors_[i].Name), def.Name))
        raise(CAIRN_INDEXEXISTS, def.Name);
  }
  // These options are carried over from the stored descriptor; only the name, fields and
  // directions can change here.
  def.Unique = old.Unique;
  def.CaseInsensitive = old.CaseInsensitive;
  def.Descending = old.DescendingOption;
  def.Compression = old.Compression;
  def.NoCounts = old.NoCounts;
  def.Fields = fieldList;
  def.DescendingFields = descending;
  TIndexDescriptor d = PrepareIndexDescriptor(def, catalog, pageSize_, table_);
  // Reached only when every check has passed, so a refused change leaves the old description in
  // place.
  descriptors_[slot] = d;
  WriteIndexDescriptors();
}

// Each pin checks the page against the slot's format, so a damaged page or one belonging to a
// different index layout raises an error before its content is used.
TPageHandle TIndexFile::PinPage(std::int32_t number, int slot) {
  TPageHandle page = pinAnyPage(number, slot);
  if (const char* problem = PageFormatProblem(*page, Format(slot)))
    raise(CAIRN_INDEXCORRUPT, IndexDescriptor(slot).Name,
          "page " + std::to_string(number) + ": " + problem);
  return page;
}

// A page whatever index it was last read for (free pages are reused by any).
TPageHandle TIndexFile::pinAnyPage(std::int32_t number, int slot) {
  // The upper bound matters beyond catching damage: asking Buffer for page NextPage would append a
  // new page.
  if (number < 1 || number >= NextPage())
    raise(CAIRN_INDEXCORRUPT, {}, "page " + std::to_string(number) + " outside the file");
  return TPageHandle(Buffer(std::uint32_t(number), slot));
}

TPageHandle TIndexFile::AllocatePage(int slot) {
  if (FirstFreePage() != 0) {
    TPageHandle page = pinAnyPage(FirstFreePage(), slot);
    // The link to the next free page must be read before Clear resets the page.
    std::int32_t next = page->Next();
    // The link may be 0 for the end of the chain, but must not leave the file or point back to the
    // page itself.
    if (next < 0 || next >= NextPage() || next == page->PageNumber())
      raise(CAIRN_INDEXCORRUPT, {}, "free-page chain");
    PutI32(&header_[kIndexHdrFirstFree], next);
    markHeaderDirty();
    page->Clear(Format(slot));
    page->SetDirty();
    return page;
  }
  // Asking for the page after the last appends it (and counts it).
  TPageHandle page(Buffer(std::uint32_t(NextPage()), slot));
  page->SetDirty();
  return page;
}

// Puts the page at the head of the free chain: if the head is 7 and page 4 is freed, 4 links to 7
// and becomes the head, so the next AllocatePage returns 4. The caller's handle is released and
// must not be used afterwards.
void TIndexFile::FreePage(TPageHandle& page) {
  page->RemoveAll();
  page->SetPrev(0);
  page->SetNext(FirstFreePage());
  PutI32(&header_[kIndexHdrFirstFree], page->PageNumber());
  markHeaderDirty();
  page.Release();
}

// The parameters are one byte stream over the data areas of a chain of
// type-4 pages; no value straddles two pages.
void TIndexFile::WriteTextParameters(const TTextParameters& parameters) {
  const std::uint32_t area = pageSize_ - kPageHeaderSize;
  TPageHandle page;
  std::uint32_t at = 0;
  auto startPage = [&](std::int32_t number) {
    page = PinPage(number, kTextSlot);
    page->SetType(kPageTextParameters);
    // Zeroing the whole area removes what an earlier, longer stream left on the page.
    page->TextData().assign(area, 0);
    page->SetDirty();
    at = 0;
  };
  auto newPage = [&]() {
    TPageHandle fresh = AllocatePage(kTextSlot);
    fresh->SetType(kPageTextParameters);
    fresh->TextData().assign(area, 0);
    return fresh;
  };
  // The first page is allocated only once; later calls overwrite the chain from its start.
  if (SecondRoot(kTextSlot) == 0) {
    TPageHandle first = newPage();
    SetSecondRoot(kTextSlot, first->PageNumber());
  }
  startPage(SecondRoot(kTextSlot));
  auto put = [&](const void* data, std::uint32_t n) {
    if (n > area) raise(CAIRN_INTERNALLIMIT, kTextIndexName, "text index parameter too long");
    // A value that does not fit moves whole to the next page: with 2 bytes left, a 4-byte number
    // starts the next page and the 2 bytes stay zero. The reader skips them by the same test, so
    // the two must stay alike.
    if (at + n > area) {
      std::int32_t next = page->Next();
      // Pages already in the chain are reused before new ones are added. After a shorter stream
      // the rest of the chain stays linked, and the reader stops by the stored counts.
      if (next == 0) {
        TPageHandle fresh = newPage();
        page->SetNext(fresh->PageNumber());
        fresh->SetPrev(page->PageNumber());
        next = fresh->PageNumber();
      }
      startPage(next);
    }
    std::memcpy(page->TextData().data() + at, data, n);
    at += n;
  };
  auto putInt = [&](std::int32_t v) {
    std::uint8_t b[4];
    PutI32(b, v);
    put(b, 4);
  };
  // The stream is the word count, each word as length and bytes, then two 32-byte character sets,
  // each preceded by 32. The words "a" and "the" take 4 + 5 + 7 bytes and the sets 72, so 88 in
  // all.
  putInt(std::int32_t(parameters.StopWords.size()));
  for (const std::string& w : parameters.StopWords) {
    putInt(std::int32_t(w.size()));
    if (!w.empty()) put(w.data(), std::uint32_t(w.size()));
  }
  putInt(32);
  put(parameters.SpaceChars.data(), 32);
  putInt(32);
  put(parameters.IncludeChars.data(), 32);
}

std::optional<TTextParameters> TIndexFile::ReadTextParameters() {
  // No chain means that parameters were never written or have been removed, which is not an error.
  if (SecondRoot(kTextSlot) == 0) return std::nullopt;
  const std::uint32_t area = pageSize_ - kPageHeaderSize;
  TPageHandle page = PinPage(SecondRoot(kTextSlot), kTextSlot);
  std::uint32_t at = 0;
  int pages = 1;
  auto corrupt = [&]() { raise(CAIRN_INDEXCORRUPT, kTextIndexName, "text index parameters"); };
  auto get = [&](void* out, std::uint32_t n) {
    if (page->Type() != kPageTextParameters || n > area) corrupt();
    if (at + n > area) {
      // Counting the pages ends the walk if damaged links form a loop, since a sound chain cannot
      // have more pages than the file.
      if (page->Next() == 0 || ++pages > NextPage()) corrupt();
      page = PinPage(page->Next(), kTextSlot);
      if (page->Type() != kPageTextParameters) corrupt();
      at = 0;
    }
    std::memcpy(out, page->TextData().data() + at, n);
    at += n;
  };
  auto getInt = [&]() {
    std::uint8_t b[4];
    get(b, 4);
    return GetI32(b);
  };
  TTextParameters p;
  std::int32_t words = getInt();
  // Each word takes at least its 4 length bytes, so a count above the number of bytes in all pages
  // cannot be right.
  if (words < 0 || std::int64_t(words) > std::int64_t(NextPage()) * area) corrupt();
  for (std::int32_t i = 0; i < words; ++i) {
    std::int32_t n = getInt();
    // Checked before the string is allocated, so a damaged length cannot ask for more than one
    // page area.
    if (n < 0 || std::uint32_t(n) > area) corrupt();
    std::string w(std::size_t(n), '\0');
    if (n > 0) get(w.data(), std::uint32_t(n));
    p.StopWords.push_back(std::move(w));
  }
  // The stored lengths of both sets must be exactly 32, which also shows that the reader is still
  // in step with the stream.
  if (getInt() != 32) corrupt();
  get(p.SpaceChars.data(), 32);
  if (getInt() != 32) corrupt();
  get(p.IncludeChars.data(), 32);
  return p;
}

}  // namespace cairn
