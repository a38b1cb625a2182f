// TTableMaintenance: the whole-table changes of a table cursor — emptying
// the table, adding and removing an index — and the rebuild of the primary
// index of an index file that had to be made again when the table was
// opened. All but the rebuild need a cursor opened Exclusive, so no other
// cursor, session or process has the table open meanwhile. Each change
// leaves the cursor browsing on the beginning crack.
//
// Adding an index runs in three phases so that the table is consistent
// whatever happens:
//  1. Plan, changing nothing: the definition is checked (name, limits, key
//     fields and key length), then every live record is walked in slot
//     order. For a unique index each key is looked up among the keys seen
//     so far; a duplicate is a key violation, given to the cursor's
//     data-lost callback, which decides whether the record is dropped
//     (continue) or the whole operation stops (abort). An abort here leaves
//     the table exactly as it was.
//  2. Drop: the table is flushed and its index file (and, when records are
//     to be dropped, its data and BLOB files) copied to backup files; each
//     record to drop is deleted through the ordinary delete path (keys of
//     every existing index, BLOBs, record count, free slot).
//  3. Build: the definition is added and its tree built from the live
//     records left.
// A failure in phase 2 or 3 (an I/O error, say) puts the backed-up files
// back, so the table is as it was before the operation; the backups are
// removed in every case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/storage/index_file.h"

namespace cairn {

class TDataCursor;
class TDataTable;
class TFieldCatalog;
class TTableBackup;

class TTableMaintenance {
 public:
  explicit TTableMaintenance(TDataCursor& cursor) : cursor_(cursor) {}

  void EmptyTable();
  // See TDataCursor::DeleteAllRecords.
  std::optional<std::int64_t> DeleteAllRecords(const std::function<bool(std::int64_t)>& beforeCut);
  void AddIndex(const TIndexDefinition& definition);
  // Finds the index by its name trimmed and without regard to case (""
  // is the primary index).
  void DeleteIndex(const std::string& name);

  // Under the write lock: the default primary index's tree is built again
  // from every live record, and the record count is what was found.
  static void RebuildRecreatedIndex(TDataTable& table);

 private:
  // What the plan of AddIndex found.
  struct TIndexPlan {
    TIndexDescriptor Prepared;
    std::vector<std::uint32_t> Drop;  // records that lose their place
    std::set<std::uint32_t> LeftOut;  // records whose key could not be built
    bool Aborted = false;
  };

  TIndexPlan planIndex(TDataTable& table, const TIndexDefinition& definition,
                       const TFieldCatalog& catalog);
  void backUpFiles(TDataTable& table, const TIndexPlan& plan, TTableBackup& backup);
  void dropRecords(TDataTable& table, const TIndexPlan& plan);
  void buildIndex(TDataTable& table, const TIndexDefinition& definition,
                  const TFieldCatalog& catalog, const TIndexPlan& plan);

  TDataCursor& cursor_;
};

}  // namespace cairn
