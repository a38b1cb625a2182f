/*
 * Forwards the cursor's table calls to one table object, or through it to its directory and the
 * engine's settings. The only state is the reference to that table, which must outlive the
 * adapter, and nothing is cached here. Reading a BLOB value takes more steps: the reference in the
 * record buffer leads to a block chain, whose bytes are uncompressed if the field asks for it.
 */
#include "db/engine/data_table_access.h"

#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_table.h"
#include "db/storage/blob_chain.h"
#include "db/storage/blob_format.h"

namespace cairn {

TDataFile& TDataTableAccess::Data() {
  return table_.Data();
}
TIndexFile& TDataTableAccess::Index() {
  return table_.Index();
}

std::int32_t TDataTableAccess::BlobChangeCount() const {
  // A table without a BLOB file reports 0, so callers need no test of their own.
  return table_.Blob() ? table_.Blob()->ChangeCount() : 0;
}

std::string TDataTableAccess::ReadBlobValue(const TFieldDescriptor& field,
                                            const std::uint8_t* record) {
  TBlobFile* blob = table_.Blob();
  // The byte at field.Offset is the NULL flag: zero means NULL, and the reference behind it is not
  // looked at.
  if (blob == nullptr || field.Type != ftBlob || record[field.Offset] == 0) return {};
  const std::uint8_t* reference = record + field.DataOffset();
  const std::int32_t first = GetI32(reference + kBlobRefFirstBlock);
  // A negative reference is a cursor's open value, never a stored one.
  if (first <= 0) return {};
  std::string value = ReadBlobChain(*blob, first, GetI32(reference + kBlobRefRevision));
  // The chain holds the bytes as stored, so compression is undone only after the whole chain is
  // read.
  if (field.Compression != 0 && !value.empty())
    value = table_.Directory().Engine().Uncompress(value);
  return value;
}

TBlobBlockStore* TDataTableAccess::BlobBlocks() {
  return table_.Blob();
}

std::uint8_t TDataTableAccess::FilterIndexThreshold() const {
  return table_.Directory().Engine().Settings().TableFilterIndexThreshhold;
}

std::uint8_t TDataTableAccess::FilterScanThreshold() const {
  return table_.Directory().Engine().Settings().TableFilterScanThreshhold;
}

bool TDataTableAccess::BeginRead() {
  return table_.BeginRead();
}
void TDataTableAccess::EndRead() {
  table_.EndRead();
}
bool TDataTableAccess::RefreshIfChanged() {
  return table_.RefreshIfChanged();
}

// A table held whole (opened exclusively or locked as a whole) cannot be
// changed by anyone else.
bool TDataTableAccess::Exclusive() const {
  return table_.Exclusive() || table_.TableLocked();
}
bool TDataTableAccess::ReadOnly() const {
  return table_.ReadOnly();
}
bool TDataTableAccess::StrictChangeDetection() const {
  return table_.StrictChangeDetection();
}
std::string TDataTableAccess::TableName() const {
  return table_.Name();
}
std::string TDataTableAccess::DatabaseName() const {
  return table_.Directory().DatabaseName();
}

}  // namespace cairn
