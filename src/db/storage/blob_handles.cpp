/*
 * Keeps the BLOB values a cursor has open as whole, unpacked strings in memory and writes changed
 * ones back as block chains. OpenBlob loads a value and puts a negative handle id where the record
 * held the first block; the read, write and size calls then find the value through that id.
 * PostBlobs writes the changed values and swaps the ids in the record for real references, while
 * the freeing calls put back the reference last written. An id means something only to the handle
 * set that issued it, so it must be replaced before the record is stored.
 */
#include "db/storage/blob_handles.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "db/storage/blob_chain.h"

namespace cairn {

namespace {

constexpr std::size_t kRecordSlotOffset = 1;
// Offsets and sizes must fit a signed 32-bit number, so a value holds at most 2147483647 bytes.
constexpr std::size_t kMaxValueSize = std::numeric_limits<std::int32_t>::max();

// The reference starts right after the one-byte NULL flag: with the flag at offset 20 it starts at
// 21.
std::uint8_t* Reference(std::uint8_t* record, const TBlobField& field) {
  return record + field.NullFlagOffset + 1;
}
const std::uint8_t* Reference(const std::uint8_t* record, const TBlobField& field) {
  return record + field.NullFlagOffset + 1;
}

// Puts a value's reference into a record: first block, revision and the
// NULL flag (set when there is a value).
void PutReference(std::uint8_t* record, const TBlobField& field, std::int32_t firstBlock,
                  std::int32_t revision) {
  std::uint8_t* ref = Reference(record, field);
  PutI32(ref + kBlobRefFirstBlock, firstBlock);
  PutI32(ref + kBlobRefRevision, revision);
  record[field.NullFlagOffset] = firstBlock != 0 ? 1 : 0;
}

// Only the first change since the load or the last post saves a copy. Callers run this before they
// touch Value, or the old contents would be lost.
void SaveOriginal(TBlobBuffer& handle) {
  if (!handle.Original) handle.Original = handle.Value;
}

}  // namespace

TBlobHandles::TBlobHandles(TBlobBlockStore& store, std::function<std::int32_t()> nextBlobRevision,
                           TBlobCompression compression)
    : store_(store),
      nextBlobRevision_(std::move(nextBlobRevision)),
      compression_(std::move(compression)) {}

TBlobBuffer* TBlobHandles::Find(std::int32_t id) const {
  for (const auto& h : handles_)
    if (h->Id == id) return h.get();
  return nullptr;
}

// Finds the handle through the id in the record. A number of 0 or above is a block number, so the
// value is not open; the field number must match as well, so an id found in another field's place
// is refused. Handles live on the heap, so the reference survives growth of handles_ but ends with
// RemoveHandle.
TBlobBuffer& TBlobHandles::Require(const TBlobField& field, const std::uint8_t* record) const {
  std::int32_t id = GetI32(Reference(record, field));
  TBlobBuffer* handle = id < 0 ? Find(id) : nullptr;
  if (!handle || handle->Field.FieldNo != field.FieldNo)
    RaiseEngineError(CAIRN_INVALIDBLOBHANDLE, store_.ErrorContext());
  return *handle;
}

const TBlobBuffer& TBlobHandles::Handle(const TBlobField& field, const std::uint8_t* record) const {
  return Require(field, record);
}

// Returns -1, -2, -3 and so on. After 2147483647 the count starts again at 1, and ids still held
// by open handles are skipped.
std::int32_t TBlobHandles::NewId() {
  do {
    lastId_ = lastId_ == std::numeric_limits<std::int32_t>::max() ? 1 : lastId_ + 1;
  } while (Find(-lastId_));
  return -lastId_;
}

void TBlobHandles::RemoveHandle(TBlobBuffer* handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [handle](const auto& h) { return h.get() == handle; });
  if (it != handles_.end()) handles_.erase(it);
}

std::size_t TBlobHandles::OpenBlob(const TBlobField& field, std::uint8_t* record,
                                   TBlobOpenMode mode, bool implicit) {
  std::uint8_t* ref = Reference(record, field);
  const std::int32_t first = GetI32(ref + kBlobRefFirstBlock);
  if (first < 0) {
    TBlobBuffer* handle = Find(first);
    if (!handle || handle->Field.FieldNo != field.FieldNo)
      RaiseEngineError(CAIRN_INVALIDBLOBOFFSET, store_.ErrorContext());
    // An implicit handle already carries one open, which the caller takes over, so the count
    // stays. Otherwise the count rises, and a value opened twice needs two FreeBlob calls.
    if (mode == TBlobOpenMode::ReadWrite && handle->Implicit) {
      handle->Implicit = false;
    } else {
      ++handle->OpenCount;
    }
    // A read/write open of a value that is open read-only makes it
    // writable, so that the caller's writes are not silently dropped.
    if (mode == TBlobOpenMode::ReadWrite) handle->Mode = TBlobOpenMode::ReadWrite;
    return handle->Value.size();
  }
  // Only a new handle counts against the limit; a value already open has returned above.
  if (handles_.size() >= kMaxOpenBlobs)
    RaiseEngineError(CAIRN_OPENBLOBLIMIT, store_.ErrorContext());

  // The record and handles_ change only after the chain is read and unpacked, so an error before
  // that leaves both as they were.
  auto handle = std::make_unique<TBlobBuffer>();
  handle->Revision = GetI32(ref + kBlobRefRevision);
  handle->SlotNumber = GetI32(record + kRecordSlotOffset);
  handle->Field = field;
  handle->FirstBlock = first;
  handle->OpenCount = 1;
  handle->Mode = mode;
  handle->Implicit = implicit;
  if (first > 0) {
    handle->Value = ReadBlobChain(store_, first, handle->Revision);
    if (field.CompressionLevel != 0 && !handle->Value.empty())
      handle->Value = compression_.Uncompress(handle->Value);
  }
  handle->Id = NewId();
  const std::size_t size = handle->Value.size();
  PutI32(ref + kBlobRefFirstBlock, handle->Id);
  record[field.NullFlagOffset] = size != 0 ? 1 : 0;
  handles_.push_back(std::move(handle));
  return size;
}

std::size_t TBlobHandles::GetBlob(const TBlobField& field, const std::uint8_t* record,
                                  std::size_t offset, std::size_t count, void* destination) const {
  const TBlobBuffer& handle = Require(field, record);
  const std::size_t size = handle.Value.size();
  if (offset >= size) return 0;
  // Cuts the count at the end of the value: with 10 bytes, offset 8 and count 5, two bytes are
  // copied.
  const std::size_t n = std::min(count, size - offset);
  std::memcpy(destination, handle.Value.data() + offset, n);
  return n;
}

void TBlobHandles::PutBlob(const TBlobField& field, std::uint8_t* record, std::size_t offset,
                           std::size_t count, const void* source) {
  TBlobBuffer& handle = Require(field, record);
  if (handle.Mode != TBlobOpenMode::ReadWrite) return;
  // Written as a subtraction so that offset + count cannot overflow. It runs before SaveOriginal,
  // so a refused write leaves the handle unmodified.
  if (offset > kMaxValueSize || count > kMaxValueSize - offset)
    RaiseEngineError(CAIRN_INVALIDBLOBLEN, store_.ErrorContext());
  SaveOriginal(handle);
  handle.Modified = true;
  // A value of 4 bytes written at offset 6 with count 3 grows to 9, and bytes 4 and 5 are zero.
  // Growth also happens for a count of 0 past the end.
  if (offset + count > handle.Value.size()) handle.Value.resize(offset + count);
  if (count > 0) std::memcpy(handle.Value.data() + offset, source, count);
  record[field.NullFlagOffset] = handle.Value.empty() ? 0 : 1;
}

void TBlobHandles::TruncateBlob(const TBlobField& field, std::uint8_t* record,
                                std::size_t newSize) {
  TBlobBuffer& handle = Require(field, record);
  if (handle.Mode != TBlobOpenMode::ReadWrite) return;
  if (newSize > kMaxValueSize) RaiseEngineError(CAIRN_INVALIDBLOBLEN, store_.ErrorContext());
  SaveOriginal(handle);
  handle.Modified = true;
  // Grows as well as shrinks; added bytes are zero. The stored chain stays untouched until
  // WriteModified.
  handle.Value.resize(newSize);
  record[field.NullFlagOffset] = newSize != 0 ? 1 : 0;
}

std::size_t TBlobHandles::GetBlobSize(const TBlobField& field, const std::uint8_t* record) const {
  return Require(field, record).Value.size();
}

void TBlobHandles::FreeBlob(const TBlobField& field, std::uint8_t* record) {
  TBlobBuffer& handle = Require(field, record);
  if (--handle.OpenCount > 0) return;
  // FirstBlock and Revision change only in WriteModified, so changes not posted by now are
  // dropped. The reference must be put back before the handle is destroyed.
  PutReference(record, field, handle.FirstBlock, handle.Revision);
  RemoveHandle(&handle);
}

void TBlobHandles::DiscardBlob(const TBlobField& field, std::uint8_t* record) {
  TBlobBuffer& handle = Require(field, record);
  PutReference(record, field, handle.FirstBlock, handle.Revision);
  RemoveHandle(&handle);
}

void TBlobHandles::FreeRecordBlobs(std::uint8_t* record) {
  // Runs from the back so that erasing an entry does not shift those still to be visited. Handles
  // whose id is not in this record stay open.
  for (std::size_t i = handles_.size(); i-- > 0;) {
    TBlobBuffer& handle = *handles_[i];
    if (GetI32(Reference(record, handle.Field)) != handle.Id) continue;
    PutReference(record, handle.Field, handle.FirstBlock, handle.Revision);
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TBlobHandles::WriteModified() {
  std::vector<TBlobBuffer*> modified;
  for (const auto& h : handles_)
    if (h->Modified) modified.push_back(h.get());
  if (modified.empty()) return;
  for (TBlobBuffer* h : modified)
    if (h->SlotNumber != modified.front()->SlotNumber)
      RaiseEngineError(CAIRN_MEMOCORRUPT, store_.ErrorContext());

  // Write every value first and change the handles only when all writes
  // went through.
  struct TWritten {
    std::int32_t Revision;
    std::int32_t FirstBlock;
  };
  std::vector<TWritten> written;
  written.reserve(modified.size());
  // Each changed value takes one revision, even an empty one without a chain. FirstBlock starts at
  // 0 and keeps that for values that end up empty.
  for (std::size_t i = 0; i < modified.size(); ++i) written.push_back({nextBlobRevision_(), 0});
  for (std::size_t i = 0; i < modified.size(); ++i) {
    TBlobBuffer& h = *modified[i];
    std::string compressed;
    // A view of either Value or the packed copy, so `compressed` must live until the chain is
    // written.
    std::string_view stored = h.Value;
    if (h.Field.CompressionLevel != 0 && !h.Value.empty()) {
      compressed = compression_.Compress(h.Value, h.Field.CompressionLevel);
      stored = compressed;
    }
    if (stored.empty()) {
      if (h.FirstBlock != 0) FreeBlobChain(store_, h.FirstBlock, h.Revision, written[i].Revision);
    } else {
      written[i].FirstBlock =
          WriteBlobChain(store_, h.FirstBlock, h.Revision, written[i].Revision, stored);
    }
  }
  for (std::size_t i = 0; i < modified.size(); ++i) {
    TBlobBuffer& h = *modified[i];
    h.Revision = written[i].Revision;
    h.FirstBlock = written[i].FirstBlock;
    h.Modified = false;
    h.Original.reset();
  }
}

void TBlobHandles::PostBlobs(std::uint8_t* record) {
  WriteModified();
  // The given buffer loses its ids here, so later calls that need a handle must use a record
  // buffer that still holds them.
  for (const auto& h : handles_)
    if (GetI32(Reference(record, h->Field)) == h->Id)
      PutReference(record, h->Field, h->FirstBlock, h->Revision);
}

void TBlobHandles::DeleteBlobs(const std::vector<TBlobField>& fields, std::uint8_t* record) {
  // What each value was before it was emptied, so that a failure can put
  // the handles back as the caller had them.
  struct TBefore {
    std::string Value;
    std::optional<std::string> Original;
    bool Modified;
  };
  std::vector<TBefore> before;
  before.reserve(fields.size());
  try {
    for (const TBlobField& field : fields) {
      // Opened read/write because TruncateBlob ignores read-only handles. If the value was open
      // already, its existing handle is used.
      OpenBlob(field, record, TBlobOpenMode::ReadWrite, true);
      TBlobBuffer& handle = Require(field, record);
      before.push_back({handle.Value, handle.Original, handle.Modified});
      TruncateBlob(field, record, 0);
    }
    WriteModified();
  } catch (...) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      TBlobBuffer& handle = Require(fields[i], record);
      handle.Value = std::move(before[i].Value);
      handle.Original = std::move(before[i].Original);
      handle.Modified = before[i].Modified;
      FreeBlob(fields[i], record);
    }
    throw;
  }
  // WriteModified has set FirstBlock to 0, so the last close writes an empty reference and clears
  // the NULL flag.
  for (const TBlobField& field : fields) FreeBlob(field, record);
}

}  // namespace cairn
