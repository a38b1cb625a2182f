// TDataTableAccess: the table object of a session (TDataTable) as the
// cursor sees it (TCursorTable): its files, its read lock, its change
// counters and the session's detection setting.
#pragma once

#include "db/engine/cursor_table.h"

namespace cairn {

class TDataTable;

class TDataTableAccess : public TCursorTable {
 public:
  explicit TDataTableAccess(TDataTable& table) : table_(table) {}
  TDataTable& Table() const { return table_; }

  TDataFile& Data() override;
  TIndexFile& Index() override;
  std::int32_t BlobChangeCount() const override;
  std::string ReadBlobValue(const TFieldDescriptor& field, const std::uint8_t* record) override;
  TBlobBlockStore* BlobBlocks() override;
  bool BeginRead() override;
  void EndRead() override;
  bool RefreshIfChanged() override;
  bool Exclusive() const override;
  bool ReadOnly() const override;
  bool StrictChangeDetection() const override;
  std::uint8_t FilterIndexThreshold() const override;
  std::uint8_t FilterScanThreshold() const override;
  std::string TableName() const override;
  std::string DatabaseName() const override;

 private:
  TDataTable& table_;
};

}  // namespace cairn
