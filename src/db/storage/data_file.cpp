#include "db/storage/data_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "db/base/coding.h"
#include "db/storage/index_format.h"

namespace cairn {
namespace {

constexpr std::int32_t kMaxId = 2'147'483'647;

// Advances a header counter within 1 to 2,147,483,647: 41 gives 42, while the maximum or a
// negative stored value gives 1. Testing before adding avoids signed overflow.
std::int32_t Following(std::int32_t value) {
  return value >= kMaxId || value < 0 ? 1 : value + 1;
}

// Local date-time as days since 1899-12-30.
double NowAsDays() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  double ms = static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count());
  // tm_gmtoff is in seconds east of UTC, so adding it turns UTC into local time. At an offset of
  // 3600, noon UTC on 1970-01-01 becomes 46,800,000 ms, which is about day 25569.54.
  ms += static_cast<double>(local.tm_gmtoff) * 1000.0;
  return ms / 86'400'000.0 + 25569.0;  // 1970-01-01 is day 25569
}

// Builds the key by which field names are compared, so that names differing only in case or in
// spaces and tabs at the ends count as the same. A blank name gives an empty key.
std::string UpperTrimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  std::string key = s.substr(b, e - b + 1);
  MapCharCase(key, 2);
  return key;
}

}  // namespace

TDataFile::TDataFile(TFileRegistry& registry, std::string fileName, bool inMemory,
                     TBufferOwner* owner, TDataFileSettings settings, std::string tableName,
                     TPasswordSource* passwords)
    : TBufferedFile(registry, std::move(fileName), inMemory, owner, settings.Cache),
      settings_(std::move(settings)),
      tableName_(std::move(tableName)),
      passwords_(passwords) {}

// Close is called here because a virtual call from the base destructor would no longer reach this
// class's version.
TDataFile::~TDataFile() {
  Close();
}

TErrorContext TDataFile::ErrorContext() const {
  TErrorContext context = TEngineFile::ErrorContext();
  if (!tableName_.empty()) context.Table = tableName_;
  return context;
}

void TDataFile::Close() {
  TBufferedFile::Close();
  fields_.clear();
  ++fieldsVersion_;
  fields_.shrink_to_fit();
}

// --- Open and create.

void TDataFile::Open() {
  TEngineFile::Open();
  try {
    header_.fill(0);
    fields_.clear();
    ++fieldsVersion_;
    password_.reset();
    ReadHeader();
    if (VersionCode() != kVersion)
      Raise(VersionCode() <= 5 ? CAIRN_OLDVERSION : CAIRN_BADSIGNATURE);
    TDigest signature = SignatureDigest();
    if (signature != settings_.Signature && signature != Md5Digest("CAIRN_SIG"))
      Raise(CAIRN_BADSIGNATURE);
    if (FieldCount() > kMaxFields) Raise(CAIRN_HEADERCORRUPT);
    // The index file is read in pages of the size this header gives; one
    // a create could not have written would have the pages read and written
    // at nonsense sizes (0 among them).
    const std::int32_t pageSize = IndexPageSize();
    if (pageSize < std::int32_t(kMinIndexPageSize) || pageSize > std::int32_t(kMaxIndexPageSize) ||
        pageSize % 8 != 0)
      Raise(CAIRN_HEADERCORRUPT);
    if (Encrypted()) FindPassword();
    ReadDescriptors();
    ResetStatistics();
  } catch (...) {
    Close();
    throw;
  }
}

void TDataFile::FindPassword() {
  password_ = FindTablePassword(passwords_, PasswordCheck());
  if (!password_) Raise(CAIRN_NOTSUFFTABLERIGHTS);
}

void TDataFile::CreateTable(const TDataFileDefinition& definition,
                            std::shared_ptr<const TDataPassword> password) {
  if (definition.Encrypted && !password) Raise(CAIRN_NOTSUFFTABLERIGHTS);
  TEngineFile::Create();
  try {
    header_.fill(0);
    fields_.clear();
    ++fieldsVersion_;
    password_ = definition.Encrypted ? std::move(password) : nullptr;
    header_[kDataHdrVersion] = kVersion;
    std::memcpy(header_.data() + kDataHdrSignature, settings_.Signature.data(),
                kDataHdrSignatureSize);
    SetInt32(kDataHdrNextSlot, 1);
    MarkHeaderDirty();
    SetLocaleId(definition.LocaleId);
    SetUserMajorVersion(definition.UserMajorVersion);
    SetUserMinorVersion(definition.UserMinorVersion);
    SetLastAutoIncrement(definition.LastAutoIncrement == -1 ? 0 : definition.LastAutoIncrement);
    SetBlobBlockSize(definition.BlobBlockSize);
    SetIndexPageSize(definition.IndexPageSize);
    SetDescription(definition.Description);
    SetEncrypted(definition.Encrypted);
    if (definition.Encrypted) SetPasswordCheck(password_->Check());
    DefineFields(definition.Fields);
    WriteHeader(true);
    WriteDescriptors();
    ResetStatistics();
  } catch (...) {
    Close();
    throw;
  }
}

// --- Buffered-file values.

std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
  return std::make_unique<TRecord>(this);
}

void TDataFile::RaiseCorrupt() {
  Raise(CAIRN_FILECORRUPT);
}

// Counts deleted slots too, since the limits apply to the last slot number and not to the active
// records. With 2 fields, 100 slots and 64-byte records the compared size is 2048 + 6400 = 8448.
// The 64-bit type of `last` keeps the product from overflowing.
void TDataFile::CheckRoom() {
  std::int64_t last = LastBufferNumber();
  if (last >= settings_.Limits.MaxRecords ||
      FirstBufferOffset() + last * static_cast<std::int64_t>(RecordSize()) >
          settings_.Limits.MaxFileSize)
    Raise(CAIRN_TABLEFULL);
}

void TDataFile::CountNewBuffer() {
  SetNextSlot(NextSlot() + 1);
}

// The lower bound matters for a capacity of 1 or 0, where halving gives 0.
std::uint32_t TDataFile::ReadAheadLimit() const {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(IndexCapacity() / 2));
}

// Follows from the header's next slot, not from the file size, so CountNewBuffer extends the range
// by raising that value. A next slot of 1 or less gives 0, which keeps a negative value from
// becoming a huge unsigned number.
std::uint32_t TDataFile::LastBufferNumber() const {
  std::int32_t next = NextSlot();
  return next > 1 ? static_cast<std::uint32_t>(next - 1) : 0;
}

// The cursor's wish is capped by the current limit but never falls below one record: a wish of 50
// under a limit of 20 gives 20, and a wish of 0 gives 1.
std::uint32_t TDataFile::ReadAheadCount(TBufferReader* cursor, TBufferDirection direction) {
  if (cursor == nullptr) return 1;
  return std::max<std::uint32_t>(
      1, std::min(cursor->ReadAheadCount(direction), CurrentReadAheadLimit()));
}

void TDataFile::Truncate() {
  TBufferedFile::Truncate();
  SetInt32(kDataHdrChangeCount, 0);
  SetInt32(kDataHdrLastRecordId, 0);
  SetInt32(kDataHdrLastAutoInc, 0);
  MarkHeaderDirty();
}

void TDataFile::EmptyHeader() {
  SetInt32(kDataHdrFirstDeleted, 0);
  SetInt32(kDataHdrNextSlot, 1);
  SetInt32(kDataHdrRecordCount, 0);
  MarkHeaderDirty();
}

// Writes into header_ directly, without marking it dirty again, as this runs on the way to the
// header write. The time is stored less kDateDelta, which LastUpdated adds back: day 45000 is
// stored as -648594.
void TDataFile::BeforeHeaderWrite() {
  PutLE<double>(header_.data() + kDataHdrLastWrite, NowAsDays() - kDateDelta);
  header_[kDataHdrDirty] = headerDirty_ ? 1 : 0;
}

void TDataFile::VerifyHeader() {
  std::int32_t locale = LocaleId();
  if (locale != 0 && settings_.LocaleSupported && !settings_.LocaleSupported(locale))
    Raise(CAIRN_CANNOTLOADLDDRV);
  std::set<std::string> names;
  std::set<std::uint16_t> numbers;
  // Where the next stored field has to begin. Each stored field takes its physical size and one
  // more byte, so gaps and overlaps both show up as a wrong offset.
  std::uint32_t offset = kRecordHeaderSize;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDescriptor& f = fields_[i];
    // The order of the tests matters: an empty name is rejected before its first character is
    // examined. insert().second is false for a duplicate, which makes names unique regardless of
    // case and surrounding blanks.
    bool ok = f.Number == i + 1 && !f.Name.empty() && f.Name.size() <= kMaxFieldNameLength &&
              IsFieldNameStart(f.Name[0]) && names.insert(UpperTrimmed(f.Name)).second &&
              numbers.insert(f.Number).second && IsKnownFieldType(f.Type);
    if (ok) {
      if (HasDeclaredSize(f.Type))
        ok = f.Size <= MaxDeclaredSize(f.Type, f.SubType);
      else
        ok = f.Size == 0;
    }
    ok = ok && settings_.ValueCheck(f, f.MinValue) && settings_.ValueCheck(f, f.MaxValue) &&
         settings_.ValueCheck(f, f.DefaultValue);
    ok = ok && (f.Type == ftBCD || f.Scale == 0);
    if (f.IsStored()) {
      ok = ok && f.Offset == offset;
      offset += f.PhysicalSize + 1u;
    }
    if (!ok) {
      TErrorContext context = ErrorContext();
      RaiseEngineError(CAIRN_HEADERCORRUPT, context);
    }
  }
  // The expected size is rounded up to a multiple of 8: fields ending at 45 need a record size of
  // (45 + 7) / 8 * 8 = 48.
  if (RecordSize() != (offset + 7) / 8 * 8) Raise(CAIRN_HEADERCORRUPT);
  std::int64_t bytes = FileSize() - FirstBufferOffset();
  // The record area must consist of whole slots. The test for a zero record size has to stay ahead
  // of the remainder, which would otherwise divide by zero.
  if (bytes < 0 || RecordSize() == 0 || bytes % RecordSize() != 0) Raise(CAIRN_HEADERCORRUPT);
  std::int64_t slots = bytes / RecordSize();
  // Ties the header to the real file length: 10 slots on disk require a next slot of 11, so a file
  // cut short or extended without its header is refused.
  if (slots + 1 != NextSlot()) Raise(CAIRN_HEADERCORRUPT);
  // Zero stands for an empty free chain; any other head must be an existing slot.
  if (FirstDeletedSlot() < 0 || FirstDeletedSlot() > slots) Raise(CAIRN_HEADERCORRUPT);
  // More active records than slots cannot be.
  if (RecordCount() < 0 || RecordCount() > slots) Raise(CAIRN_HEADERCORRUPT);
}

// --- Header values.

std::int32_t TDataFile::Int32(std::size_t offset) const {
  // Several values lie at odd offsets, such as 25 and 29, so they go through GetLE and PutLE and
  // not through a cast pointer.
  return GetLE<std::int32_t>(header_.data() + offset);
}

// An unchanged value returns early and leaves the dirty state as it was, so setting the same value
// again causes no extra header write.
void TDataFile::SetInt32(std::size_t offset, std::int32_t value) {
  if (Int32(offset) == value) return;
  PutLE<std::int32_t>(header_.data() + offset, value);
  MarkHeaderDirty();
}

TDigest TDataFile::SignatureDigest() const {
  TDigest digest;
  std::memcpy(digest.data(), header_.data() + kDataHdrSignature, kDataHdrSignatureSize);
  return digest;
}

std::int32_t TDataFile::FirstDeletedSlot() const {
  return Int32(kDataHdrFirstDeleted);
}
void TDataFile::SetFirstDeletedSlot(std::int32_t slot) {
  SetInt32(kDataHdrFirstDeleted, slot);
}
std::int32_t TDataFile::NextSlot() const {
  return Int32(kDataHdrNextSlot);
}
void TDataFile::SetNextSlot(std::int32_t slot) {
  SetInt32(kDataHdrNextSlot, slot);
}
std::int32_t TDataFile::LastRecordID() const {
  return Int32(kDataHdrLastRecordId);
}
void TDataFile::SetLastRecordID(std::int32_t id) {
  SetInt32(kDataHdrLastRecordId, id);
}

// The new id is in header_ before it is returned, so the next call continues from it; this method
// itself writes nothing to disk.
std::int32_t TDataFile::NextRecordID() {
  std::int32_t id = Following(LastRecordID());
  SetLastRecordID(id);
  return id;
}

void TDataFile::NoteRecordID(std::int32_t id) {
  if (id > LastRecordID()) SetLastRecordID(id);
}

std::int32_t TDataFile::LastAutoIncrement() const {
  return Int32(kDataHdrLastAutoInc);
}
void TDataFile::SetLastAutoIncrement(std::int32_t value) {
  SetInt32(kDataHdrLastAutoInc, value);
}

std::int32_t TDataFile::NextAutoIncrement() {
  std::int32_t value = Following(LastAutoIncrement());
  SetLastAutoIncrement(value);
  return value;
}

// Only ever raises the stored value: with a last value of 10, noting 7 changes nothing, while
// noting 15 makes the next generated value 16.
void TDataFile::NoteAutoIncrement(std::int32_t value) {
  if (value > LastAutoIncrement()) SetLastAutoIncrement(value);
}

std::int32_t TDataFile::RecordCount() const {
  return Int32(kDataHdrRecordCount);
}
void TDataFile::SetRecordCount(std::int32_t count) {
  SetInt32(kDataHdrRecordCount, count);
}
std::uint16_t TDataFile::RecordSize() const {
  return GetLE<std::uint16_t>(header_.data() + kDataHdrRecordSize);
}
std::uint16_t TDataFile::FieldCount() const {
  return GetLE<std::uint16_t>(header_.data() + kDataHdrFieldCount);
}
std::uint16_t TDataFile::BlobFieldCount() const {
  return GetLE<std::uint16_t>(header_.data() + kDataHdrBlobFields);
}
std::int32_t TDataFile::BlobBlockSize() const {
  return Int32(kDataHdrBlobBlockSize);
}
void TDataFile::SetBlobBlockSize(std::int32_t size) {
  SetInt32(kDataHdrBlobBlockSize, size);
}
std::int32_t TDataFile::LastBlobRevision() const {
  return Int32(kDataHdrBlobRevision);
}

std::int32_t TDataFile::NextBlobRevision() {
  std::int32_t revision = Following(LastBlobRevision());
  SetInt32(kDataHdrBlobRevision, revision);
  return revision;
}

std::int32_t TDataFile::IndexPageSize() const {
  return Int32(kDataHdrIndexPageSize);
}
void TDataFile::SetIndexPageSize(std::int32_t size) {
  SetInt32(kDataHdrIndexPageSize, size);
}
std::int32_t TDataFile::LocaleId() const {
  return Int32(kDataHdrLocale);
}
void TDataFile::SetLocaleId(std::int32_t locale) {
  SetInt32(kDataHdrLocale, locale);
}

std::uint16_t TDataFile::UserMajorVersion() const {
  return GetLE<std::uint16_t>(header_.data() + kDataHdrUserMajor);
}
void TDataFile::SetUserMajorVersion(std::uint16_t version) {
  if (UserMajorVersion() == version) return;
  PutLE<std::uint16_t>(header_.data() + kDataHdrUserMajor, version);
  MarkHeaderDirty();
}
std::uint16_t TDataFile::UserMinorVersion() const {
  return GetLE<std::uint16_t>(header_.data() + kDataHdrUserMinor);
}
void TDataFile::SetUserMinorVersion(std::uint16_t version) {
  if (UserMinorVersion() == version) return;
  PutLE<std::uint16_t>(header_.data() + kDataHdrUserMinor, version);
  MarkHeaderDirty();
}

std::string TDataFile::Description() const {
  // The length byte can hold up to 255, so it is capped to keep the read inside the 100-byte text,
  // even with a damaged header.
  std::size_t n = std::min<std::size_t>(header_[kDataHdrDescription], kDataHdrDescriptionLength);
  return std::string(reinterpret_cast<const char*>(header_.data() + kDataHdrDescription + 1), n);
}

// The limit counts bytes, and the comparison uses the cut text, so setting the same overlong text
// twice does not dirty the header again. The area is zeroed first so that no tail of a longer old
// text remains.
void TDataFile::SetDescription(const std::string& text) {
  std::string cut = text.substr(0, kDataHdrDescriptionLength);
  if (Description() == cut) return;
  std::memset(header_.data() + kDataHdrDescription, 0, 1 + kDataHdrDescriptionLength);
  header_[kDataHdrDescription] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(header_.data() + kDataHdrDescription + 1, cut.data(), cut.size());
  MarkHeaderDirty();
}

// Changes only the flag that Cipher() tests; it neither sets password_ nor rewrites descriptors or
// records already stored.
void TDataFile::SetEncrypted(bool encrypted) {
  if (Encrypted() == encrypted) return;
  header_[kDataHdrEncrypted] = encrypted ? 1 : 0;
  MarkHeaderDirty();
}

// These are the bytes that FindPassword matches the offered passwords against at the next open.
void TDataFile::SetPasswordCheck(const TDigest& check) {
  if (std::memcmp(header_.data() + kDataHdrPasswordCheck, check.data(),
                  kDataHdrPasswordCheckSize) == 0)
    return;
  std::memcpy(header_.data() + kDataHdrPasswordCheck, check.data(), kDataHdrPasswordCheckSize);
  MarkHeaderDirty();
}

double TDataFile::LastUpdated() const {
  return GetLE<double>(header_.data() + kDataHdrLastWrite) + kDateDelta;
}

// --- Descriptors.

const TFieldDescriptor* TDataFile::FieldDescriptor(int number) const {
  // The two built-in fields have negative numbers and are answered before the range check. A
  // pointer to any other field stays valid only until Close, DefineFields or ReadDescriptors
  // replaces the contents of fields_.
  if (number == kRecordIdFieldNumber) return &RecordIdDescriptor();
  if (number == kRecordHashFieldNumber) return &RecordHashDescriptor();
  if (number < 1 || static_cast<std::size_t>(number) > fields_.size()) return nullptr;
  return &fields_[number - 1];
}

// The built-in names are tested first, so they win over a table field with the same name.
const TFieldDescriptor* TDataFile::FieldDescriptorByName(const std::string& name) const {
  std::string key = UpperTrimmed(name);
  if (key == "RECORDID") return &RecordIdDescriptor();
  if (key == "RECORDHASH") return &RecordHashDescriptor();
  for (const TFieldDescriptor& f : fields_)
    if (UpperTrimmed(f.Name) == key) return &f;
  return nullptr;
}

// Type, Size, Offset and PhysicalSize are not copied, so the place of each value in existing
// records stays as it was. The change is in memory only until WriteDescriptors runs.
void TDataFile::SetFieldAttributes(int position, const TFieldDescriptor& descriptor) {
  if (position < 1 || static_cast<std::size_t>(position) > fields_.size())
    Raise(CAIRN_INVALIDFLDTYPE);
  TFieldDescriptor& f = fields_[position - 1];
  f.Number = descriptor.Number;
  f.Name = descriptor.Name;
  f.SubType = descriptor.SubType;
  f.Description = descriptor.Description;
  f.Required = descriptor.Required;
  f.MinValue = descriptor.MinValue;
  f.MaxValue = descriptor.MaxValue;
  f.DefaultValue = descriptor.DefaultValue;
  descriptorsDirty_ = true;
}

void TDataFile::DefineFields(const std::vector<TFieldDescriptor>& fields) {
  if (fields.size() > kMaxFields) Raise(CAIRN_FLDLIMIT);
  std::uint32_t blobs = 0;
  for (const TFieldDescriptor& f : fields)
    if (f.Type == ftBlob && ++blobs > kMaxBlobFields) Raise(CAIRN_BLOBLIMIT);
  std::uint32_t size = RecordSizeFor(fields);
  if (size > kMaxRecordSize) Raise(CAIRN_RECTOOBIG);
  fields_ = fields;
  ++fieldsVersion_;
  PutLE<std::uint16_t>(header_.data() + kDataHdrRecordSize, static_cast<std::uint16_t>(size));
  PutLE<std::uint16_t>(header_.data() + kDataHdrFieldCount,
                       static_cast<std::uint16_t>(fields.size()));
  PutLE<std::uint16_t>(header_.data() + kDataHdrBlobFields, static_cast<std::uint16_t>(blobs));
  MarkHeaderDirty();
  descriptorsDirty_ = true;
}

void TDataFile::ReadDescriptors() {
  std::size_t count = FieldCount();
  std::vector<std::uint8_t> block(count * kFieldDescriptorSize);
  if (!block.empty()) {
    TEngineFileSection section(*this);
    SeekTo(kHeaderSize);
    ReadBlock(block.data(), static_cast<std::int64_t>(block.size()));
  }
  if (const TBufferCipher* cipher = Cipher()) cipher->DecryptBuffer(block.data(), block.size());
  std::vector<TFieldDescriptor> fields;
  fields.reserve(count);
  std::uint32_t size = RecordSize();
  if (size < kRecordHeaderSize || size > kMaxRecordSize) Raise(CAIRN_HEADERCORRUPT);
  for (std::size_t i = 0; i < count; ++i) {
    fields.push_back(TFieldDescriptor::Decode(block.data() + i * kFieldDescriptorSize));
    const TFieldDescriptor& f = fields.back();
    // Every stored field must lie inside the record: records are read
    // through these offsets.
    if (f.IsStored() && (f.Offset < kRecordHeaderSize ||
                         static_cast<std::uint32_t>(f.Offset) + f.PhysicalSize + 1u > size))
      Raise(CAIRN_HEADERCORRUPT);
  }
  fields_ = std::move(fields);
  ++fieldsVersion_;
  descriptorsDirty_ = false;
}

// The encoded copy is what gets enciphered, as one block, so fields_ itself stays readable.
void TDataFile::WriteDescriptors() {
  std::vector<std::uint8_t> block(fields_.size() * kFieldDescriptorSize);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i].Encode(block.data() + i * kFieldDescriptorSize);
  if (const TBufferCipher* cipher = Cipher()) cipher->EncryptBuffer(block.data(), block.size());
  if (!block.empty()) {
    TEngineFileSection section(*this);
    SeekTo(kHeaderSize);
    WriteBlock(block.data(), static_cast<std::int64_t>(block.size()));
  }
  // Cleared only after the write, so that an exception from it leaves the descriptors marked as
  // unsaved.
  descriptorsDirty_ = false;
  Owner().SetWrittenSinceOpen();
  if (Owner().ForceBufferFlush()) Flush();
}

// --- Records.

TPinnedBuffer TDataFile::Record(std::uint32_t slot) {
  // A number outside 1 to the last slot is reported as corruption; without this test Buffer would
  // be asked for a slot the file does not have.
  if (slot == 0 || slot > LastBufferNumber()) RaiseCorrupt();
  return Buffer(slot);
}

TDataFile::TAllocatedSlot TDataFile::AllocateSlot() {
  TAllocatedSlot result;
  std::int32_t head = FirstDeletedSlot();
  if (head > 0) {
    if (static_cast<std::uint32_t>(head) > LastBufferNumber()) RaiseCorrupt();
    result.Buffer = Buffer(static_cast<std::uint32_t>(head));
    TRecord* record = result.Buffer.As<TRecord>();
    // A chain that leads to an active record is corrupt: reusing the slot
    // would overwrite that record.
    if (record->State() != 1) RaiseCorrupt();
    // The link has to be read before Clear below overwrites it. It becomes the new head, and a
    // link of 0 leaves the chain empty.
    SetFirstDeletedSlot(record->NextDeleted());
    result.Slot = static_cast<std::uint32_t>(head);
  } else {
    result.Slot = LastBufferNumber() + 1;
    result.Buffer = Buffer(result.Slot);
  }
  TRecord* record = result.Buffer.As<TRecord>();
  record->Clear(0);
  record->MarkDirty();
  return result;
}

// Freeing slot 3 and then slot 7 makes the chain 7, 3, 0, so the next AllocateSlot returns 7 and
// leaves 3 as the head. The active record count is not adjusted here.
void TDataFile::FreeSlot(TRecord& record) {
  record.SetState(1);
  std::int32_t head = FirstDeletedSlot();
  record.SetNextDeleted(head > 0 ? head : 0);
  SetFirstDeletedSlot(static_cast<std::int32_t>(record.Number()));
}

std::uint32_t TDataFile::NextActiveSlot(std::uint32_t after, TBufferReader* cursor) {
  // The last slot is read once, so slots appended during the scan are not visited. Passing 0 for
  // `after` starts at slot 1.
  std::uint32_t last = LastBufferNumber();
  for (std::uint32_t n = after + 1; n <= last; ++n) {
    // Declared inside the loop so that each slot's pin ends before the next slot is fetched, and a
    // long run of deleted slots does not pile up pinned buffers.
    TPinnedBuffer buffer;
    if (!GetBuffer(cursor, 0, TBufferDirection::Forward, true, n, buffer)) return 0;
    if (buffer.As<TRecord>()->State() == 0) return n;
  }
  return 0;
}

// Hashes through the current fields_, so these must describe the layout in which the record is
// stored.
TDigest TDataFile::ComputeHash(const TRecord& record) const {
  return ComputeRecordHash(record.Data(), record.Size(), fields_);
}

}  // namespace cairn
