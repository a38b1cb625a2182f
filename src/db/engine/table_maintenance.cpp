// Whole-table changes through a table cursor (table_maintenance.h), and the
// cursor's own part of them: the checks before and the return to browsing
// after.
#include "db/engine/table_maintenance.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "db/base/collation.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record_changes.h"
#include "db/engine/table_backup.h"
#include "db/engine/table_record_store.h"
#include "db/storage/data_record.h"
#include "db/storage/engine_file.h"
#include "db/storage/index_tree.h"

namespace cairn {

namespace {

// Index names match as the index file compares them: trimmed, and without
// regard to case in Windows-1252.
bool SameIndexName(const std::string& a, const std::string& b) {
  return UpperCase(kAnsiStandardLocale, NormalizeIndexName(a)) ==
         UpperCase(kAnsiStandardLocale, NormalizeIndexName(b));
}

// Walks the live records of the data file in slot order.
template <typename F>
void ForEachLiveRecord(TDataFile& data, F&& body) {
  // Slot 0 both starts the walk and marks its end, so live slots are numbered from 1.
  for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0; slot = data.NextActiveSlot(slot)) {
    std::vector<std::uint8_t> record;
    {
      // The record is copied and the pin let go before `body` runs, so the callback can load other
      // buffers without this one being held.
      TPinnedBuffer pinned = data.Record(slot);
      record.assign(pinned->Data(), pinned->Data() + data.RecordSize());
    }
    body(slot, record);
  }
}

// Builds the primary index's tree from every live record and makes the
// record count what was found.
void RebuildPrimaryTree(TDataTable& table) {
  TDataFile& data = table.Data();
  TIndexFile& index = table.Index();
  TFieldCatalog catalog(data.Fields());
  TIndexKeyLayout layout(index.IndexDescriptor(kPrimarySlot), catalog, data.LocaleId());
  TIndexTree tree(index, kPrimarySlot, layout);
  // The old pages go first, so the tree is filled from nothing and no earlier key can remain
  // beside the new ones.
  tree.FreeAllPages();
  std::int32_t count = 0;
  ForEachLiveRecord(data, [&](std::uint32_t slot, const std::vector<std::uint8_t>& record) {
    tree.InsertKey(layout.BuildKey(record.data()).data(), std::int32_t(slot));
    ++count;
  });
  data.SetRecordCount(count);
}

// The checks AddSecondaryIndex makes, made before anything is changed.
TIndexDescriptor CheckNewIndex(TDataTable& table, const TIndexDefinition& definition,
                               const TFieldCatalog& catalog) {
  TIndexFile& index = table.Index();
  TErrorContext context = table.ErrorContext();
  const std::string name = NormalizeIndexName(definition.Name);
  context.Index = name;
  std::size_t count = 0;
  while (count < definition.Fields.size() && definition.Fields[count] != 0) ++count;
  // The count above stops at the first zero: fields 3, 5, 0, 7 make two key fields. The number of
  // secondary indexes is tested with >= because the new one still has to fit.
  if (index.SecondaryCount() >= kMaxSecondaryIndexes || count > std::size_t(kMaxKeyFields))
    RaiseEngineError(CAIRN_INDEXLIMIT, context);
  if (name.empty()) RaiseEngineError(CAIRN_INDEXNAMEREQUIRED, context);
  if (!ValidIndexName(name)) RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  // Starts at 1, so the primary index's name is not compared.
  for (int i = 1; i <= index.SecondaryCount(); ++i)
    if (SameIndexName(index.IndexDescriptor(i).Name, name))
      RaiseEngineError(CAIRN_INDEXEXISTS, context);
  // The copy carries the normalised name into the descriptor, which is also where planIndex and
  // buildIndex take the name for their reports.
  TIndexDefinition named = definition;
  named.Name = name;
  return PrepareIndexDescriptor(named, catalog, index.PageSize(), table.Name());
}

}  // namespace

// ---- The cursor's part ----

TDataTable& TDataCursor::wholeTableChecks(bool commitTransaction) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  // Emptying and adding an index pass true and so commit an open transaction first; DeleteIndex
  // passes false.
  if (commitTransaction && database_ != nullptr && database_->InTransaction())
    database_->Commit(true, true);
  TErrorContext context = errorContext();
  context.Index.clear();
  // Both the cursor and the table object must be exclusive. The index name was cleared because the
  // error concerns the whole table.
  if (!exclusive_ || !table_->Exclusive()) RaiseEngineError(CAIRN_NEEDEXCLACCESS, context);
  return editing_.WritableTable(true);
}

// Back to a browsing cursor on the beginning crack of `index`.
void TDataCursor::afterWholeTableChange(int index) {
  // The edit state, range and position may refer to records or keys that are gone, so they are
  // reset before selectIndex and First run.
  editing_.Forget();
  rangeActive_ = false;
  lowKey_.clear();
  highKey_.clear();
  rangeStart_ = 1;
  pos_ = TPosition{};
  selectIndex(index);
  First();
}

void TDataCursor::EmptyTable() {
  TTableMaintenance(*this).EmptyTable();
}

std::optional<std::int64_t> TDataCursor::DeleteAllRecords(
    const std::function<bool(std::int64_t)>& beforeCut) {
  return TTableMaintenance(*this).DeleteAllRecords(beforeCut);
}

void TDataCursor::AddIndex(const TIndexDefinition& definition) {
  TTableMaintenance(*this).AddIndex(definition);
}

void TDataCursor::DeleteIndex(const std::string& name) {
  TTableMaintenance(*this).DeleteIndex(name);
}

// ---- Rebuilding a recreated index ----

void TTableMaintenance::RebuildRecreatedIndex(TDataTable& table) {
  TTableWriteLock write(table);
  RebuildPrimaryTree(table);
  // Written before the write lock is released, so the new tree and record count go out under it.
  table.Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
  write.Release();
}

// ---- Emptying ----

void TTableMaintenance::EmptyTable() {
  TDataTable& table = cursor_.wholeTableChecks(true);
  table.EmptyFiles();
  table.Flush({.ForceDataHeader = true,
               .ForceIndexHeader = true,
               .ForceBlobHeader = table.Blob() != nullptr});
  cursor_.afterWholeTableChange(cursor_.index_);
}

std::optional<std::int64_t> TTableMaintenance::DeleteAllRecords(
    const std::function<bool(std::int64_t)>& beforeCut) {
  if (!cursor_.table_)
    RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  TDataTable& table = cursor_.editing_.WritableTable(true);
  // An empty result means nothing was cut and the cursor was not moved. A result of 0 is
  // different: the table had no records or the callback refused, and the cursor is repositioned.
  if (table.InTransaction() || table.TableLocked()) return std::nullopt;
  std::int64_t count = 0;
  {
    // The write lock first: once the table lock is held no write lock is
    // taken, and readers must not see the files half cut.
    TTableWriteLock write(table);
    // Filled only after TryLockTable has succeeded, so it stands for a lock that was really
    // obtained; an exclusive table needs none.
    std::optional<TTableLockHold> hold;
    if (!table.Exclusive()) {
      if (!table.TryLockTable()) return std::nullopt;
      hold.emplace(table);
    }
    count = table.Data().RecordCount();
    // Asked inside the locks, so the count the callback sees is the one the cut acts on. A refusal
    // sets the count to 0, which skips the cut and becomes the result.
    if (beforeCut && !beforeCut(count)) count = 0;
    if (count > 0) table.DeleteAllRecords();
    if (hold) hold->Release();
    write.Release();
  }
  cursor_.afterWholeTableChange(cursor_.index_);
  return count;
}

// ---- Adding an index ----

void TTableMaintenance::AddIndex(const TIndexDefinition& definition) {
  TDataTable& table = cursor_.wholeTableChecks(true);
  // Success, abort and failure all return the cursor to the index it was on, not to the new one.
  const int previous = cursor_.index_;
  TFieldCatalog catalog(table.Data().Fields());
  const TIndexPlan plan = planIndex(table, definition, catalog);
  // Planning only reads the table, so a refusal by the callback ends here without an error and
  // with no backup to undo. A transaction that was open has already been committed by then.
  if (plan.Aborted) {
    cursor_.afterWholeTableChange(previous);
    return;
  }
  // The backups are read from the files, so pending changes must be written first or a restore
  // would bring back older contents.
  table.Flush({.ForceDataHeader = true,
               .ForceIndexHeader = true,
               .ForceBlobHeader = table.Blob() != nullptr});
  std::optional<TTableBackup> backup;
  backup.emplace(table);
  try {
    backUpFiles(table, plan, *backup);
    // Duplicates must be gone before the build, because buildIndex raises CAIRN_KEYVIOL when a
    // unique key comes up twice.
    dropRecords(table, plan);
    buildIndex(table, definition, catalog, plan);
    table.Flush({.ForceDataHeader = true,
                 .ForceIndexHeader = true,
                 .ForceBlobHeader = table.Blob() != nullptr});
  } catch (...) {
    try {
      backup->Restore();
    } catch (...) {
      // The first failure is the one reported; the backups stay in place
      // for a repair when they could not be put back.
    }
    backup.reset();
    cursor_.editing_.Attach();
    // Failing to reposition must not replace the exception being reported.
    try {
      cursor_.afterWholeTableChange(previous);
    } catch (...) {
    }
    throw;
  }
  // The copies are given up only after the flush has succeeded; until then any failure can still
  // go back to them.
  backup.reset();
  cursor_.afterWholeTableChange(previous);
}

TTableMaintenance::TIndexPlan TTableMaintenance::planIndex(TDataTable& table,
                                                           const TIndexDefinition& definition,
                                                           const TFieldCatalog& catalog) {
  TIndexPlan plan;
  plan.Prepared = CheckNewIndex(table, definition, catalog);
  const TIndexDescriptor& prepared = plan.Prepared;
  const std::int32_t locale = table.Data().LocaleId();
  const std::string indexName = prepared.Name;
  bool continueOn = true, stopAsking = false;
  // Asks the callback unless told to stop asking; false ends the walk.
  auto ask = [&](TDataLossCause cause, const std::string& context, bool always) {
    // Both flags last for the whole walk: once the callback sets stopAsking, its latest continueOn
    // answers for later losses, except those marked `always`. Without a callback continueOn stays
    // true, so duplicates are dropped and unreadable records left out without a question.
    if ((!stopAsking || always) && cursor_.OnDataLost)
      cursor_.OnDataLost(cause, context, continueOn, stopAsking);
    return continueOn;
  };
  const TIndexKeyLayout layout(prepared, catalog, locale);
  auto less = [&layout](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return layout.CompareKeys(a.data(), b.data()) < 0;
  };
  // Ordered by the layout's own comparison, so two keys are duplicates when CompareKeys calls them
  // equal, even if their bytes differ.
  std::set<std::vector<std::uint8_t>, decltype(less)> seen(less);
  TDataFile& data = table.Data();
  for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0 && !plan.Aborted;
       slot = data.NextActiveSlot(slot)) {
    try {
      std::vector<std::uint8_t> key;
      {
        TPinnedBuffer record = data.Record(slot);
        key = layout.BuildKey(record->Data());
      }
      // For a non-unique index the walk still builds every key, to find the records whose key
      // cannot be built.
      if (!prepared.Unique) continue;
      // The first record in slot order keeps its key: if slots 2, 5 and 9 share one, 5 and 9 are
      // offered for dropping.
      if (seen.insert(std::move(key)).second) continue;
      if (ask(dlKeyViolation, indexName, false))
        plan.Drop.push_back(slot);
      else
        plan.Aborted = true;
    } catch (const ECairnEngineError&) {
      // Records left out stay in the table and are merely missing from the new index, unlike those
      // in Drop, which are deleted.
      plan.LeftOut.insert(slot);
      if (!ask(dlUnknown, std::string(), false)) plan.Aborted = true;
    } catch (const std::exception&) {
      plan.LeftOut.insert(slot);
      if (!ask(dlUnknown, std::string(), true)) plan.Aborted = true;
    }
  }
  return plan;
}

void TTableMaintenance::backUpFiles(TDataTable& table, const TIndexPlan& plan,
                                    TTableBackup& backup) {
  const TEngineSettings& settings = table.Directory().Engine().Settings();
  backup.Add(table.Index(), settings.TableIndexBackupExtension);
  // With nothing to drop, only the index file is rewritten, so the data and BLOB files need no
  // copy.
  if (!plan.Drop.empty()) {
    backup.Add(table.Data(), settings.TableDataBackupExtension);
    if (table.Blob() != nullptr) backup.Add(*table.Blob(), settings.TableBlobBackupExtension);
  }
}

void TTableMaintenance::dropRecords(TDataTable& table, const TIndexPlan& plan) {
  for (std::uint32_t slot : plan.Drop) {
    // Deleting also takes the record's keys out of the existing indexes. It runs before the new
    // index is defined, so no key is looked for there. Passing no hash skips the changed-record
    // check, as for an exclusive cursor.
    TTableRecordStore store(table, cursor_.editing_.Format(), cursor_.editing_.Blobs(), 0, {});
    DeleteRecord(store, std::int32_t(slot), std::nullopt);
  }
}

void TTableMaintenance::buildIndex(TDataTable& table, const TIndexDefinition& definition,
                                   const TFieldCatalog& catalog, const TIndexPlan& plan) {
  const std::int32_t locale = table.Data().LocaleId();
  TIndexFile& index = table.Index();
  index.AddSecondaryIndex(definition, catalog);
  // The new index is the last one: with two secondary indexes already there, it is number 3.
  const int slotNumber = index.SecondaryCount();
  const TIndexKeyLayout layout(index.IndexDescriptor(slotNumber), catalog, locale);
  TIndexTree tree(index, slotNumber, layout);
  TDataFile& data = table.Data();
  const std::uint32_t last = data.LastBufferNumber();
  const int step = std::max(1, table.Session().ProgressPercentStep());
  int reported = -1;
  for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0; slot = data.NextActiveSlot(slot)) {
    if (plan.LeftOut.count(slot) == 0) {
      std::vector<std::uint8_t> key;
      {
        TPinnedBuffer record = data.Record(slot);
        key = layout.BuildKey(record->Data());
      }
      TIndexPath path;
      // Checks uniqueness again while building. Raising here makes AddIndex put the backups back.
      if (layout.Unique() && tree.FindKey(key.data(), path)) {
        TErrorContext context = table.ErrorContext();
        context.Index = plan.Prepared.Name;
        RaiseEngineError(CAIRN_KEYVIOL, context);
      }
      tree.InsertKey(key.data(), std::int32_t(slot));
    }
    // Progress follows the slot number, not the records done, so gaps count as well: slot 50 with
    // a last buffer of 200 gives 25.
    const int percent = int(std::lround(double(slot) / double(last) * 100.0));
    // The initial -1 counts as 0, so the first report waits for a full step. With a step of 10, a
    // report at 12 is followed by one at 22 or later.
    if (cursor_.OnIndexProgress && percent - std::max(reported, 0) >= step) {
      cursor_.OnIndexProgress(percent);
      reported = percent;
    }
  }
  // Makes the callback end on 100 even when the last advance was shorter than a step or the table
  // has no live records.
  if (cursor_.OnIndexProgress && reported != 100) cursor_.OnIndexProgress(100);
}

// ---- Removing an index ----

void TTableMaintenance::DeleteIndex(const std::string& name) {
  TDataTable& table = cursor_.wholeTableChecks(false);
  TIndexFile& index = table.Index();
  int slot = -1;
  // Starts at 0, so the primary index can be removed by name too.
  for (int i = 0; i <= index.SecondaryCount() && slot < 0; ++i)
    if (SameIndexName(index.IndexDescriptor(i).Name, name)) slot = i;
  if (slot < 0) {
    TErrorContext context = cursor_.errorContext();
    context.Index = name;
    RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  }
  // The cursor leaves the index before it goes.
  cursor_.rangeActive_ = false;
  cursor_.selectIndex(kNaturalOrder);
  // Worked out before the slot is deleted because it is needed again afterwards: a defined primary
  // index has its pages freed and its tree rebuilt, while a default one goes through neither.
  const bool definedPrimary = slot == kPrimarySlot && !index.IsDefaultPrimary();
  if (slot != kPrimarySlot || definedPrimary) {
    TFieldCatalog catalog(table.Data().Fields());
    TIndexKeyLayout layout(index.IndexDescriptor(slot), catalog, table.Data().LocaleId());
    // The pages are freed while the descriptor is still in place, since the key layout is built
    // from it.
    TIndexTree(index, slot, layout).FreeAllPages();
  }
  index.DeleteIndexSlot(slot, true);
  // Must follow DeleteIndexSlot: the rebuild takes its key layout from whatever descriptor the
  // primary slot now holds.
  if (definedPrimary) RebuildPrimaryTree(table);
  table.Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
  cursor_.afterWholeTableChange(0);
}

}  // namespace cairn
