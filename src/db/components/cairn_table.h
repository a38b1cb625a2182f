// TCairnTable: a dataset on one table of its database, by name.
//
// Open: attachment mark 0 (attaches the database), "Missing table name"
// without TableName, a cursor on the database's directory with TableName,
// Exclusive and ReadOnly (a cursor that comes back read-only makes
// ReadOnly true), then the order: IndexName, or the index whose leading
// fields are IndexFieldNames, else the table's primary index. A failure
// while opening closes the cursor again, clears the mark and leaves the
// table closed.
//
// TableName given while closed: '\' becomes '/'; a name that looks like a
// path (':' or a separator in it) sets DatabaseName to its directory part
// and TableName to its file name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_db_dataset.h"

namespace cairn {

class TDataCursor;

struct TIndexDef {
  std::string Name;    // empty for the primary index
  std::string Fields;  // key field names separated by ';'
  bool Primary = false;
  bool Unique = false;
  bool CaseInsensitive = false;
  bool Descending = false;  // the index's descending option
};

class TCairnTable : public TCairnDBDataSet {
 public:
  explicit TCairnTable(TCairnComponent* owner = nullptr);
  ~TCairnTable() override;

  std::string EngineVersion() const;
  void SetEngineVersion(std::string_view) {}  // read-only

  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // The table's definitions: from the open cursor, or, while closed,
  // through a cursor opened for the purpose (attachment marks 4 and 5).
  // Both need TableName ("Missing table name").
  void UpdateFieldDefs();
  void UpdateIndexDefs();
  const std::vector<TIndexDef>& IndexDefs() const { return indexDefs_; }

  // Changing the order of an open table keeps the current row.
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(std::string_view name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(std::string_view names);

 protected:
  void OpenCursor() override;
  void CloseCursor() noexcept override;
  std::string TableNameForFields() const override { return tableName_; }

 private:
  // The index number for IndexName / IndexFieldNames (0 with neither).
  int ChosenIndex() const;
  void ChangeOrder();
  // Runs read(cursor) on the open cursor or on one opened under the mark.
  template <typename F>
  void WithDefinitionCursor(TAttachMark mark, F&& read);

  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  std::string indexName_;
  std::string indexFieldNames_;
  std::unique_ptr<TDataCursor> ownCursor_;
  std::vector<TIndexDef> indexDefs_;
};

}  // namespace cairn
