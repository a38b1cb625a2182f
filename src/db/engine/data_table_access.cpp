#include "db/engine/data_table_access.h"

#include "db/storage/data_directory.h"
#include "db/storage/data_table.h"

namespace cairn {

TDataFile& TDataTableAccess::Data() {
  return table_.Data();
}
TIndexFile& TDataTableAccess::Index() {
  return table_.Index();
}

std::int32_t TDataTableAccess::BlobChangeCount() const {
  return table_.Blob() ? table_.Blob()->ChangeCount() : 0;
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
