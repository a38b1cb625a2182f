// BLOB handles: the values of BLOB fields a cursor has open.
//
// A cursor reads a BLOB value whole into a handle (TBlobBuffer) when it
// opens the field, works on it in memory and writes it back as a chain when
// the record is posted. While a value is open, the field's reference in the
// cursor's record buffer holds the handle's id instead of the first block:
// a negative number, which no block number ever is. Freeing the handle puts
// the first block and revision of the value as last written back.
//
// A cursor holds at most 128 open handles. The handle set belongs to one
// cursor and is used by one thread at a time, like the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/compression.h"
#include "db/storage/blob_block_store.h"

namespace cairn {

enum class TBlobOpenMode : std::uint8_t { ReadOnly = 0, ReadWrite = 2 };

// What the BLOB layer needs to know of a BLOB field.
struct TBlobField {
  std::int32_t FieldNo = 0;           // 1-based field number
  std::size_t NullFlagOffset = 0;     // the reference follows the NULL flag
  std::uint8_t CompressionLevel = 0;  // 0 = stored as given, 1-9 = zlib
};

// One open value.
struct TBlobBuffer {
  std::int32_t Id = 0;  // negative; what the record holds while open
  bool Modified = false;
  std::int32_t Revision = 0;
  std::int32_t SlotNumber = 0;  // record slot the value belongs to
  TBlobField Field;
  std::int32_t FirstBlock = 0;
  std::string Value;
  // The value as loaded, saved when it is first changed (the full-text index
  // needs the old words). Empty while the value is unchanged.
  std::optional<std::string> Original;
  int OpenCount = 0;
  TBlobOpenMode Mode = TBlobOpenMode::ReadOnly;
  bool Implicit = false;

  const std::string& OriginalValue() const { return Original ? *Original : Value; }
};

// How values of compressed fields are packed: zlib unless the engine has
// compression hooks installed (the table passes the engine's own).
struct TBlobCompression {
  std::function<std::string(std::string_view, int)> Compress = ZlibCompress;
  std::function<std::string(std::string_view)> Uncompress = ZlibUncompress;
};

class TBlobHandles {
 public:
  static constexpr std::size_t kMaxOpenBlobs = 128;

  // `nextBlobRevision` issues the table's next BLOB revision number (kept in
  // the data file header).
  TBlobHandles(TBlobBlockStore& store, std::function<std::int32_t()> nextBlobRevision,
               TBlobCompression compression = {});
  TBlobHandles(const TBlobHandles&) = delete;
  TBlobHandles& operator=(const TBlobHandles&) = delete;

  // Opens the field's value in `record` (a full record buffer: the slot
  // number is at offset 1) and returns its size. A value already open in
  // this record is counted once more; a read/write open of a handle the
  // engine opened implicitly takes it over instead. Raises
  // CAIRN_INVALIDBLOBOFFSET for a handle id this cursor does not know,
  // CAIRN_OPENBLOBLIMIT for the 129th handle, and the chain errors of
  // ReadBlobChain; CAIRN_UNCOMPRESS for a compressed value that does not
  // inflate.
  std::size_t OpenBlob(const TBlobField& field, std::uint8_t* record, TBlobOpenMode mode,
                       bool implicit);

  // Copies up to `count` bytes from `offset`; returns the number copied
  // (0 at or past the end).
  std::size_t GetBlob(const TBlobField& field, const std::uint8_t* record, std::size_t offset,
                      std::size_t count, void* destination) const;
  // Writes bytes at `offset`, growing the value as needed (a gap reads as
  // zeros). Does nothing on a handle opened read-only.
  void PutBlob(const TBlobField& field, std::uint8_t* record, std::size_t offset, std::size_t count,
               const void* source);
  // Sets the size (read/write handles only).
  void TruncateBlob(const TBlobField& field, std::uint8_t* record, std::size_t newSize);
  std::size_t GetBlobSize(const TBlobField& field, const std::uint8_t* record) const;
  // Closes one open; the last close frees the handle and puts the value's
  // first block and revision back into `record`.
  void FreeBlob(const TBlobField& field, std::uint8_t* record);
  // The handle open for the field in `record`; CAIRN_INVALIDBLOBHANDLE if none.
  const TBlobBuffer& Handle(const TBlobField& field, const std::uint8_t* record) const;

  // Posting a record: every changed value gets the next revision and is
  // written (an empty value frees its chain and gets first block 0); then
  // every handle id in `record` (the record about to be written) is
  // replaced by its value's first block and revision. The handles stay
  // open. Changed values of different records raise CAIRN_MEMOCORRUPT.
  void PostBlobs(std::uint8_t* record);

  // Deleting a record: every value of `fields` in `record` is opened,
  // emptied and posted, which frees its chain, and closed again.
  void DeleteBlobs(const std::vector<TBlobField>& fields, std::uint8_t* record);

  // Frees the field's handle whatever its open count, dropping unposted
  // changes, and puts the value's reference back into `record`.
  void DiscardBlob(const TBlobField& field, std::uint8_t* record);
  // Frees every handle open in `record` whatever its open count, dropping
  // unposted changes, and puts the references back (cancelling an edit).
  void FreeRecordBlobs(std::uint8_t* record);
  // Frees every handle (the cursor closes); records are not touched.
  void FreeAll() { handles_.clear(); }

  std::size_t OpenHandleCount() const { return handles_.size(); }

 private:
  TBlobBuffer* Find(std::int32_t id) const;
  TBlobBuffer& Require(const TBlobField& field, const std::uint8_t* record) const;
  std::int32_t NewId();
  void WriteModified();
  void RemoveHandle(TBlobBuffer* handle);

  TBlobBlockStore& store_;
  std::function<std::int32_t()> nextBlobRevision_;
  TBlobCompression compression_;
  std::vector<std::unique_ptr<TBlobBuffer>> handles_;
  std::int32_t lastId_ = 0;  // ids count 1, 2, ... and are stored negated
};

}  // namespace cairn
