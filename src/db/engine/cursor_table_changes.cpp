// Whole-table changes through a table cursor: emptying the table, adding
// and removing indexes, and rebuilding the primary index of an index file
// that had to be made again when the table was opened. All but the rebuild
// need a cursor opened Exclusive, so no other cursor, session or process
// has the table open meanwhile.
//
// Adding an index runs in three phases so that the table is consistent
// whatever happens:
//  1. Plan, changing nothing: the definition is checked (name, limits, key
//     fields and key length), then every live record is walked in slot
//     order. For a unique index each key is looked up among the keys seen
//     so far; a duplicate is a key violation, given to the data-lost
//     callback, which decides whether the record is dropped (continue) or
//     the whole operation stops (abort). An abort here leaves the table
//     exactly as it was.
//  2. Drop: the table is flushed and its index file (and, when records are
//     to be dropped, its data and BLOB files) copied to backup files; each
//     record to drop is deleted through the ordinary delete path (keys of
//     every existing index, BLOBs, record count, free slot).
//  3. Build: the definition is added and its tree built from the live
//     records left.
// A failure in phase 2 or 3 (an I/O error, say) puts the backed-up files
// back, so the table is as it was before the operation; the backups are
// removed in every case.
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
  for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0; slot = data.NextActiveSlot(slot)) {
    std::vector<std::uint8_t> record;
    {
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
  if (index.SecondaryCount() >= kMaxSecondaryIndexes || count > std::size_t(kMaxKeyFields))
    RaiseEngineError(CAIRN_INDEXLIMIT, context);
  if (name.empty()) RaiseEngineError(CAIRN_INDEXNAMEREQUIRED, context);
  if (!ValidIndexName(name)) RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  for (int i = 1; i <= index.SecondaryCount(); ++i)
    if (SameIndexName(index.IndexDescriptor(i).Name, name))
      RaiseEngineError(CAIRN_INDEXEXISTS, context);
  TIndexDefinition named = definition;
  named.Name = name;
  return PrepareIndexDescriptor(named, catalog, index.PageSize(), table.Name());
}

// The backup copies of a table's files during AddIndex. Restore puts them
// back over the table's files (closed meanwhile); the destructor removes
// what is left.
class TTableBackup {
 public:
  explicit TTableBackup(TDataTable& table) : table_(table) {}
  ~TTableBackup() {
    if (keep_) return;
    for (const TCopy& c : copies_)
      (void)table_.Directory().Registry().Delete(c.Backup, table_.Directory().InMemory());
  }
  TTableBackup(const TTableBackup&) = delete;
  TTableBackup& operator=(const TTableBackup&) = delete;

  // Copies one of the table's open files (the table holds it exclusively,
  // so the copy reads through the table's own open).
  void Add(TEngineFile& file, const std::string& backupExtension) {
    TDataDirectory& directory = table_.Directory();
    TCopy c{file.GetFileName(), directory.TableFileName(table_.Name(), backupExtension)};
    (void)directory.Registry().Delete(c.Backup, directory.InMemory());
    TEngineFile out(directory.Registry(), c.Backup, directory.InMemory());
    out.Create();
    try {
      TEngineFileSection section(file);
      const std::int64_t total = file.FileSize();
      std::vector<std::uint8_t> piece(std::size_t(1) << 16);
      file.SeekTo(0);
      for (std::int64_t done = 0; done < total;) {
        const std::int64_t n = std::min<std::int64_t>(std::int64_t(piece.size()), total - done);
        file.ReadBlock(piece.data(), n);
        out.WriteBlock(piece.data(), n);
        done += n;
      }
      out.Close();
    } catch (...) {
      out.Close();
      (void)directory.Registry().Delete(c.Backup, directory.InMemory());
      throw;
    }
    copies_.push_back(c);
  }

  // Drops the table's unwritten buffers, closes its files, puts the copies
  // back and opens the files again.
  void Restore() {
    keep_ = true;  // until every copy is back
    TDataDirectory& directory = table_.Directory();
    table_.Discard(true, true, true);
    table_.CloseFiles(false);
    for (const TCopy& c : copies_) {
      if (directory.Registry().Delete(c.Original, directory.InMemory()) != 0 ||
          directory.Registry().Rename(c.Backup, c.Original, directory.InMemory()) != 0) {
        TErrorContext context = table_.ErrorContext();
        context.Detail = "the backup " + c.Backup + " could not be put back";
        RaiseEngineError(CAIRN_OSEACCES, context);
      }
    }
    copies_.clear();
    keep_ = false;
    table_.OpenFiles(true, false);
  }

 private:
  struct TCopy {
    std::string Original, Backup;
  };
  TDataTable& table_;
  std::vector<TCopy> copies_;
  bool keep_ = false;
};

}  // namespace

// Under the write lock: the default primary index's tree is built again
// from every live record, and the record count is what was found.
void TDataCursor::rebuildRecreatedIndex(TDataTable& table) {
  TTableWriteLock write(table);
  RebuildPrimaryTree(table);
  table.Flush(false, true, true, false, false);
  write.Release();
}

TDataTable& TDataCursor::wholeTableChecks(bool commitTransaction) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (commitTransaction && database_ != nullptr && database_->InTransaction())
    database_->Commit(true, true);
  TErrorContext context = errorContext();
  context.Index.clear();
  if (!exclusive_ || !table_->Exclusive()) RaiseEngineError(CAIRN_NEEDEXCLACCESS, context);
  return writableTable(true);
}

// Back to a browsing cursor on the beginning crack of `index`.
void TDataCursor::afterWholeTableChange(int index) {
  old_.clear();
  if (blobs_) blobs_->FreeAll();
  rangeActive_ = false;
  lowKey_.clear();
  highKey_.clear();
  rangeStart_ = 1;
  pos_ = TPosition{};
  selectIndex(index);
  First();
}

void TDataCursor::EmptyTable() {
  TDataTable& table = wholeTableChecks(true);
  // Truncating the index file drops the full-text parameter pages; they
  // are written back afterwards.
  std::optional<TTextParameters> text = table.Index().ReadTextParameters();
  table.EmptyFiles();
  if (text) table.Index().WriteTextParameters(*text);
  table.Flush(false, true, true, table.Blob() != nullptr, false);
  afterWholeTableChange(index_);
}

void TDataCursor::AddIndex(const TIndexDefinition& definition) {
  TDataTable& table = wholeTableChecks(true);
  const int previous = index_;
  TFieldCatalog catalog(table.Data().Fields());
  const TIndexDescriptor prepared = CheckNewIndex(table, definition, catalog);
  const std::int32_t locale = table.Data().LocaleId();
  const std::string indexName = prepared.Name;

  // ---- 1. Plan ----
  bool continueOn = true, stopAsking = false, aborted = false;
  // Asks the callback unless told to stop asking; false ends the walk.
  auto ask = [&](TDataLossCause cause, const std::string& context, bool always) {
    if ((!stopAsking || always) && OnDataLost) OnDataLost(cause, context, continueOn, stopAsking);
    return continueOn;
  };
  std::vector<std::uint32_t> drop;  // records that lose their place
  std::set<std::uint32_t> leftOut;  // records whose key could not be built
  {
    const TIndexKeyLayout layout(prepared, catalog, locale);
    auto less = [&layout](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
      return layout.CompareKeys(a.data(), b.data()) < 0;
    };
    std::set<std::vector<std::uint8_t>, decltype(less)> seen(less);
    TDataFile& data = table.Data();
    for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0 && !aborted;
         slot = data.NextActiveSlot(slot)) {
      try {
        std::vector<std::uint8_t> key;
        {
          TPinnedBuffer record = data.Record(slot);
          key = layout.BuildKey(record->Data());
        }
        if (!prepared.Unique) continue;
        if (seen.insert(std::move(key)).second) continue;
        if (ask(dlKeyViolation, indexName, false))
          drop.push_back(slot);
        else
          aborted = true;
      } catch (const ECairnEngineError&) {
        leftOut.insert(slot);
        if (!ask(dlUnknown, std::string(), false)) aborted = true;
      } catch (const std::exception&) {
        leftOut.insert(slot);
        if (!ask(dlUnknown, std::string(), true)) aborted = true;
      }
    }
  }
  if (aborted) {
    afterWholeTableChange(previous);
    return;
  }

  // ---- 2. Drop, 3. Build ----
  const TEngineSettings& settings = table.Directory().Engine().Settings();
  table.Flush(false, true, true, table.Blob() != nullptr, false);
  std::optional<TTableBackup> backup;
  backup.emplace(table);
  try {
    backup->Add(table.Index(), settings.TableIndexBackupExtension);
    if (!drop.empty()) {
      backup->Add(table.Data(), settings.TableDataBackupExtension);
      if (table.Blob() != nullptr) backup->Add(*table.Blob(), settings.TableBlobBackupExtension);
    }
    for (std::uint32_t slot : drop) {
      TTableRecordStore store(table, format_, blobs_.get(), 0, {});
      DeleteRecord(store, std::int32_t(slot), std::nullopt);
    }
    TIndexFile& index = table.Index();
    index.AddSecondaryIndex(definition, catalog);
    const int slotNumber = index.SecondaryCount();
    const TIndexKeyLayout layout(index.IndexDescriptor(slotNumber), catalog, locale);
    TIndexTree tree(index, slotNumber, layout);
    TDataFile& data = table.Data();
    const std::uint32_t last = data.LastBufferNumber();
    const int step = std::max(1, table.Session().ProgressPercentStep());
    int reported = -1;
    for (std::uint32_t slot = data.NextActiveSlot(0); slot != 0; slot = data.NextActiveSlot(slot)) {
      if (leftOut.count(slot) == 0) {
        std::vector<std::uint8_t> key;
        {
          TPinnedBuffer record = data.Record(slot);
          key = layout.BuildKey(record->Data());
        }
        TIndexPath path;
        if (layout.Unique() && tree.FindKey(key.data(), path)) {
          TErrorContext context = table.ErrorContext();
          context.Index = indexName;
          RaiseEngineError(CAIRN_KEYVIOL, context);
        }
        tree.InsertKey(key.data(), std::int32_t(slot));
      }
      const int percent = int(std::lround(double(slot) / double(last) * 100.0));
      if (OnIndexProgress && percent - std::max(reported, 0) >= step) {
        OnIndexProgress(percent);
        reported = percent;
      }
    }
    if (OnIndexProgress && reported != 100) OnIndexProgress(100);
    table.Flush(false, true, true, table.Blob() != nullptr, false);
  } catch (...) {
    try {
      backup->Restore();
    } catch (...) {
      // The first failure is the one reported; the backups stay in place
      // for a repair when they could not be put back.
    }
    backup.reset();
    attachChanges();
    try {
      afterWholeTableChange(previous);
    } catch (...) {
    }
    throw;
  }
  backup.reset();
  afterWholeTableChange(previous);
}

void TDataCursor::DeleteIndex(const std::string& name) {
  TDataTable& table = wholeTableChecks(false);
  TIndexFile& index = table.Index();
  int slot = -1;
  for (int i = 0; i <= index.SecondaryCount() && slot < 0; ++i)
    if (SameIndexName(index.IndexDescriptor(i).Name, name)) slot = i;
  if (slot < 0) {
    TErrorContext context = errorContext();
    context.Index = name;
    RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  }
  // The cursor leaves the index before it goes.
  rangeActive_ = false;
  selectIndex(kNaturalOrder);
  const bool definedPrimary = slot == kPrimarySlot && !index.IsDefaultPrimary();
  if (slot != kPrimarySlot || definedPrimary) {
    TFieldCatalog catalog(table.Data().Fields());
    TIndexKeyLayout layout(index.IndexDescriptor(slot), catalog, table.Data().LocaleId());
    TIndexTree(index, slot, layout).FreeAllPages();
  }
  index.DeleteIndexSlot(slot, true);
  if (definedPrimary) RebuildPrimaryTree(table);
  table.Flush(false, true, true, false, false);
  afterWholeTableChange(0);
}

}  // namespace cairn
