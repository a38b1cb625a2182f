// REPAIR TABLE: the cursor's part, on the exclusively opened table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "db/base/coding.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_table.h"
#include "db/engine/field_values.h"
#include "db/engine/index_header_mend.h"
#include "db/engine/table_repair.h"
#include "db/storage/blob_chain.h"
#include "db/storage/blob_format.h"
#include "db/storage/change_journal.h"
#include "db/storage/data_record.h"
#include "db/storage/engine_limits.h"
#include "db/storage/index_format.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"
#include "db/types/value_convert.h"

namespace cairn {

namespace {

// The fields of a record as "Name=value, ...", so that a record the repair
// drops can be entered again. Memo values are read with `memo` and shown
// as SQL strings with line breaks as \n and \r (other BLOBs are left out;
// a memo that cannot be read shows as NULL).
std::string RecordText(const std::vector<TFieldDescriptor>& fields, const std::uint8_t* record,
                       const std::function<std::string(const TFieldDescriptor&)>& memo = {}) {
  std::string text;
  for (const TFieldDescriptor& f : fields) {
    if (!f.IsStored() || (f.Type == ftBlob && (f.SubType != fstMemo || !memo))) continue;
    if (!text.empty()) text += ", ";
    std::string value = "NULL";
    if (f.Type == ftBlob) {
      if (FieldHasValue(record, f)) {
        try {
          // Quoted as an SQL string, on one line.
          value = "'";
          for (char ch : memo(f)) {
            if (ch == '\'')
              value += "''";
            else if (ch == '\n')
              value += "\\n";
            else if (ch == '\r')
              value += "\\r";
            else
              value += ch;
          }
          value += "'";
        } catch (const ECairnEngineError&) {
        }
      }
    } else {
      const TSqlValue v = RecordFieldValue(f, record);
      if (!v.Null) value = ValueToText(v);
    }
    text += f.Name + "=" + value;
  }
  return text;
}

// Pins a block of the exclusively held BLOB file.
TPinnedBlock PinBlock(TBlobFile& blob, std::int32_t number) {
  TBlock* block = blob.GetBlock(number);
  if (block == nullptr) block = blob.GetBlock(number);
  if (block == nullptr) RaiseEngineError(CAIRN_MEMOCORRUPT, blob.ErrorContext());
  return TPinnedBlock(&blob, block);
}

}  // namespace

TRepairReport TDataCursor::RepairTable(const TRepairOptions& options) {
  TDataTable& table = wholeTableChecks(true);
  TDataFile& data = table.Data();
  TIndexFile& index = table.Index();
  TRepairReport report;
  auto log = [&](const std::string& event) {
    if (options.Log) options.Log(event);
  };
  auto progress = [&](int percent) {
    if (options.Progress) options.Progress(percent);
  };
  // Slot 31 always holds the fixed full-text definition; it is an index
  // only when it names key fields.
  if (index.IndexDescriptor(kTextSlot).FieldCount != 0) {
    TErrorContext context = table.ErrorContext();
    context.Detail = "REPAIR TABLE does not rebuild a full-text index";
    RaiseEngineError(CAIRN_INVALIDIDXDESC, context);
  }
  // Index definitions to build instead are checked whole before anything
  // changes.
  TFieldCatalog catalog(data.Fields());
  if (options.Indexes)
    (void)PrepareIndexDescriptors(options.Indexes->Primary, options.Indexes->Secondary, catalog,
                                  index.PageSize(), table.Name());
  log("repairing table " + table.Name());
  progress(0);
  // The full-text parameters live on index pages the rebuild cuts away:
  // they are written again, the defaults when they cannot be read.
  TTextParameters text = TextParametersOf({});
  try {
    if (std::optional<TTextParameters> own = index.ReadTextParameters()) {
      text = *own;
    } else {
      report.Actions.push_back("missing full-text parameters set to the defaults");
    }
  } catch (const ECairnEngineError& e) {
    report.Actions.push_back(std::string("full-text parameters set to the defaults (") + e.what() +
                             ")");
    log("full-text parameters unreadable");
  }

  // ---- 1. Slots; BLOB values that cannot be read, or that share a block
  // with an earlier slot's value, become NULL ----
  std::vector<const TFieldDescriptor*> blobs;
  for (const TFieldDescriptor& f : data.Fields())
    if (f.Type == ftBlob && f.IsStored()) blobs.push_back(&f);
  TBlobFile* blob = table.Blob();
  std::map<std::int32_t, std::uint32_t> usedBlocks;  // block -> slot of its value
  std::vector<std::uint32_t> active, deleted;
  std::map<std::int32_t, std::uint32_t> recordIds;  // RecordID -> slot
  std::vector<std::uint32_t> renumbered;            // slots whose RecordID another has
  const std::uint32_t slots = data.LastBufferNumber();
  for (std::uint32_t slot = 1; slot <= slots; ++slot) {
    TPinnedBuffer pinned = data.Record(slot);
    TRecord* record = pinned.As<TRecord>();
    if (record->State() != 0) {
      deleted.push_back(slot);
      continue;
    }
    active.push_back(slot);
    if (const std::int32_t id = record->RecordID(); id <= 0 || !recordIds.emplace(id, slot).second)
      renumbered.push_back(slot);
    for (const TFieldDescriptor* f : blobs) {
      if (!FieldHasValue(record->Data(), *f)) continue;
      std::string fault;
      try {
        (void)table_->ReadBlobValue(*f, record->Data());
        const std::uint8_t* reference = record->Data() + f->DataOffset();
        const std::int32_t first = GetI32(reference + kBlobRefFirstBlock);
        std::vector<std::int32_t> chain;
        if (blob != nullptr && first > 0)
          chain = CollectBlobChain(*blob, first, GetI32(reference + kBlobRefRevision));
        for (std::int32_t b : chain) {
          auto at = usedBlocks.find(b);
          if (at != usedBlocks.end()) {
            fault = "block " + std::to_string(b) + " belongs to slot " +
                    std::to_string(at->second) + "'s value";
            break;
          }
        }
        if (fault.empty())
          for (std::int32_t b : chain) usedBlocks.emplace(b, slot);
      } catch (const ECairnEngineError& e) {
        fault = e.what();
      }
      if (fault.empty()) continue;
      StoreBlobReference(record->Data(), *f, 0, false);
      record->SetRecordHash(ComputeRecordHash(record->Data(), data.RecordSize(), data.Fields()));
      record->MarkDirty();
      report.Dropped.push_back({slot, "BLOB field " + f->Name + " (" + fault + ")",
                                RecordText(data.Fields(), record->Data())});
      log("slot " + std::to_string(slot) + ": BLOB field " + f->Name + " set to NULL");
    }
    if (slots > 0 && slot % 1024 == 0) progress(int(40 * std::int64_t(slot) / slots));
  }

  // ---- 1a. RecordIDs: the tie-break of every non-unique key, so each
  // record needs its own; a shared or invalid one is replaced by a new one
  // above every RecordID in use ----
  std::int32_t lastId = data.LastRecordID();
  if (!recordIds.empty() && recordIds.rbegin()->first > lastId) {
    report.Actions.push_back("last RecordID " + std::to_string(lastId) + " set to " +
                             std::to_string(recordIds.rbegin()->first));
    lastId = recordIds.rbegin()->first;
  }
  for (std::uint32_t slot : renumbered) {
    TPinnedBuffer pinned = data.Record(slot);
    TRecord* record = pinned.As<TRecord>();
    const std::int32_t old = record->RecordID();
    std::int32_t id = lastId;
    do id = id >= std::numeric_limits<std::int32_t>::max() || id < 0 ? 1 : id + 1;
    while (recordIds.count(id) > 0);
    recordIds.emplace(id, slot);
    lastId = id;
    record->SetRecordID(id);
    record->MarkDirty();
    report.Actions.push_back("slot " + std::to_string(slot) + ": RecordID " + std::to_string(old) +
                             " set to " + std::to_string(id));
    log("slot " + std::to_string(slot) + ": RecordID " + std::to_string(old) + " replaced");
  }
  data.SetLastRecordID(lastId);

  progress(40);

  // ---- 1b. The index definitions asked for instead of the table's own ----
  if (options.Indexes) {
    index.Truncate();
    for (int i = index.SecondaryCount(); i >= 1; --i) index.DeleteIndexSlot(i, true);
    index.DeleteIndexSlot(kPrimarySlot, true);
    index.DefinePrimaryIndex(options.Indexes->Primary, catalog);
    for (const TIndexDefinition& d : options.Indexes->Secondary)
      index.AddSecondaryIndex(d, catalog);
    report.Actions.push_back("index definitions replaced (" +
                             std::to_string(options.Indexes->Secondary.size()) +
                             " secondary indexes)");
    log("index definitions replaced");
  }

  // ---- 2. Records a unique index refuses: the later slot goes ----
  std::vector<TIndexKeyLayout> layouts;
  for (int i = 0; i <= index.SecondaryCount(); ++i)
    layouts.emplace_back(index.IndexDescriptor(i), catalog, data.LocaleId());
  std::set<std::uint32_t> refused;
  for (int i = 0; i <= index.SecondaryCount(); ++i) {
    if (!index.IndexDescriptor(i).Unique) continue;
    const std::string name =
        i == 0 ? "the primary index" : "index " + index.IndexDescriptor(i).Name;
    std::map<std::string, std::uint32_t> keys;  // key bytes -> first slot
    for (std::uint32_t slot : active) {
      if (refused.count(slot) > 0) continue;
      std::vector<std::uint8_t> key = layouts[i].BuildKey(data.Record(slot)->Data());
      auto [at, fresh] = keys.emplace(std::string(key.begin(), key.end()), slot);
      if (fresh) continue;
      refused.insert(slot);
      report.Dropped.push_back(
          {slot,
           "record refused by " + name + " (its key is slot " + std::to_string(at->second) + "'s)",
           RecordText(data.Fields(), data.Record(slot)->Data(), [&](const TFieldDescriptor& f) {
             return table_->ReadBlobValue(f, data.Record(slot)->Data());
           })});
      log("slot " + std::to_string(slot) + ": refused by " + name + ", deleted");
    }
  }

  // ---- 3. The data header: record count and the chain of deleted slots ----
  std::int32_t head = 0;
  std::vector<std::uint32_t> free = deleted;
  free.insert(free.end(), refused.begin(), refused.end());
  std::sort(free.begin(), free.end());
  for (auto it = free.rbegin(); it != free.rend(); ++it) {
    TPinnedBuffer pinned = data.Record(*it);
    TRecord* record = pinned.As<TRecord>();
    if (record->State() == 0) record->SetState(1);
    record->SetNextDeleted(head);
    record->MarkDirty();
    head = std::int32_t(*it);
  }
  data.SetFirstDeletedSlot(head);
  const std::int32_t kept = std::int32_t(active.size() - refused.size());
  if (data.RecordCount() != kept)
    report.Actions.push_back("record count " + std::to_string(data.RecordCount()) + " set to " +
                             std::to_string(kept));
  data.SetRecordCount(kept);
  report.Records = kept;
  report.Actions.push_back("chain of deleted slots made again (" + std::to_string(free.size()) +
                           " slots)");
  // ---- 3b. The chain of free BLOB blocks: every block no kept value
  // uses, in ascending order ----
  if (blob != nullptr) {
    std::erase_if(usedBlocks, [&](const auto& used) { return refused.count(used.second) > 0; });
    std::int32_t freeHead = 0;
    std::int64_t count = 0;
    for (std::int32_t b = blob->LastBlockNumber(); b >= 1; --b) {
      if (usedBlocks.count(b) > 0) continue;
      TPinnedBlock block = PinBlock(*blob, b);
      block->SetNextBlock(freeHead);
      block->SetPreviousBlock(0);
      freeHead = b;
      ++count;
    }
    blob->SetFirstFreeBlock(freeHead);
    report.Actions.push_back("chain of free BLOB blocks made again (" + std::to_string(count) +
                             " blocks)");
    log("chain of free BLOB blocks made again");
  }
  progress(50);

  // ---- 4. Every index tree from the records ----
  index.Truncate();
  index.WriteTextParameters(text);
  for (int i = 0; i <= index.SecondaryCount(); ++i) {
    TIndexTree tree(index, i, layouts[i]);
    for (std::uint32_t slot : active) {
      if (refused.count(slot) > 0) continue;
      std::vector<std::uint8_t> key = layouts[i].BuildKey(data.Record(slot)->Data());
      tree.InsertKey(key.data(), std::int32_t(slot));
      ++report.IndexEntries;
    }
    report.Actions.push_back(
        (i == 0 ? std::string("primary index") : "index " + index.IndexDescriptor(i).Name) +
        " built again");
    log("index " + std::to_string(i) + " built again");
    progress(50 + 45 * (i + 1) / (index.SecondaryCount() + 1));
  }
  table.Flush({.Trim = true,
               .ForceDataHeader = true,
               .ForceIndexHeader = true,
               .ForceBlobHeader = table.Blob() != nullptr});
  afterWholeTableChange(0);
  progress(100);
  log("repaired table " + table.Name());
  return report;
}

namespace {

// The index header of a plain table, mended on the raw file before the
// table opens (MendIndexHeaderPages); an encrypted table's header is
// enciphered and is mended through the table's own files instead
// (TDataTable::MendIndexHeaderForRepair). The caller holds the table with
// the exclusive share byte.
void MendIndexHeader(const std::string& path, std::int64_t pageSize,
                     std::vector<std::string>& actions) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  std::uint8_t header[kIndexHeaderSize];
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::pread(fd, header, sizeof header, 0) != sizeof header) return;
  if (!MendIndexHeaderPages(header, st.st_size, pageSize, actions)) return;
  PutLE<std::int32_t>(header, GetLE<std::int32_t>(header) + 1);
  if (::pwrite(fd, header, sizeof header, 0) != sizeof header)
    RaiseEngineError(CAIRN_WRITEERR, TErrorContext{.Detail = path});
}

// A data header the open would refuse for its counts is mended before the
// table opens: a slot count that disagrees with the file's size takes the
// whole slots in the file (a partly written slot at the end is cut off); a
// record count or a head of the deleted slots' chain beyond them is set
// within them (the repair counts and chains them again). The file is held
// with the exclusive share byte meanwhile, and a plain table's index header
// at `index` is mended under it as well. Of an encrypted table nothing is
// changed before `requirePassword` has accepted its password check. What
// was done goes to `actions`.
void MendDataHeader(const std::string& path, const std::string& index,
                    const std::function<void(const std::uint8_t*)>& requirePassword,
                    std::vector<std::string>& actions) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kExclusiveLockByte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) RaiseEngineError(CAIRN_NEEDEXCLACCESS);
  std::uint8_t header[512];
  struct stat st;
  if (::fstat(fd, &st) != 0 || ::pread(fd, header, sizeof header, 0) != sizeof header) return;
  if (header[kDataHdrEncrypted] != 0)
    requirePassword(header + kDataHdrPasswordCheck);
  else
    MendIndexHeader(index, GetLE<std::int32_t>(header + 59), actions);
  const std::int64_t recordSize = GetLE<std::uint16_t>(header + 45);
  const std::int64_t first = 512 + 768LL * GetLE<std::uint16_t>(header + 47);
  if (recordSize == 0 || st.st_size < first) return;
  const std::int64_t whole = (st.st_size - first) / recordSize;
  if (whole >= INT32_MAX) return;
  const bool ragged = (st.st_size - first) % recordSize != 0;
  bool changed = false;
  if (GetLE<std::int32_t>(header + 29) != whole + 1 || ragged) {
    if (ragged && ::ftruncate(fd, static_cast<off_t>(first + whole * recordSize)) != 0) return;
    PutLE<std::int32_t>(header + 29, std::int32_t(whole + 1));
    actions.push_back("slot count of the data header corrected");
    changed = true;
  }
  const std::int32_t records = GetLE<std::int32_t>(header + 41);
  if (records < 0 || records > whole) {
    PutLE<std::int32_t>(header + 41, std::int32_t(whole));
    actions.push_back("record count " + std::to_string(records) +
                      " of the data header set within the slots");
    changed = true;
  }
  const std::int32_t deleted = GetLE<std::int32_t>(header + 25);
  if (deleted < 0 || deleted > whole) {
    PutLE<std::int32_t>(header + 25, 0);
    actions.push_back("chain of deleted slots, which started outside the file, dropped");
    changed = true;
  }
  if (!changed) return;
  PutLE<std::int32_t>(header, GetLE<std::int32_t>(header) + 1);
  if (::pwrite(fd, header, sizeof header, 0) != sizeof header)
    RaiseEngineError(CAIRN_WRITEERR, TErrorContext{.Detail = path});
}

}  // namespace

std::string TRepairReport::Text() const {
  std::ostringstream out;
  out << Records << " records kept, " << IndexEntries << " index entries\n";
  for (const std::string& a : Actions) out << a << '\n';
  for (const TRepairDrop& d : Dropped) {
    out << "slot " << d.Slot << ": " << d.What;
    if (!d.Record.empty()) out << ": " << d.Record;
    out << '\n';
  }
  return out.str();
}

TRepairReport RepairTable(TDataDirectory& directory, const std::string& table,
                          const TRepairOptions& options) {
  std::vector<std::string> headerActions;
  if (!directory.InMemory()) {
    const TEngineSettings& settings = directory.Engine().Settings();
    const std::string& extension = settings.TableDataExtension;
    const std::string path =
        TFileRegistry::FileNameFor(directory.TableFileName(table, extension), false);
    const std::string index = TFileRegistry::FileNameFor(
        directory.TableFileName(table, settings.TableIndexExtension), false);
    // An unfinished change is undone by the open first; the headers are
    // then the ones before it.
    const std::string journal = path.substr(0, path.size() - extension.size()) + kJournalExtension;
    auto requirePassword = [&](const std::uint8_t* check) {
      TDataTable(directory, directory.TableName(table)).RequireRepairPassword(check);
    };
    if (!TChangeJournal::Pending(journal))
      MendDataHeader(path, index, requirePassword, headerActions);
    if (options.Log)
      for (const std::string& a : headerActions) options.Log(a);
  }
  // The enciphered index header of an encrypted table is mended through
  // the table's files, with its password: a repair without the password
  // fails as the open does, having changed nothing.
  std::vector<std::string> indexActions;
  if (!directory.InMemory() && directory.FindTable(directory.TableName(table)) == nullptr) {
    TDataTable mending(directory, directory.TableName(table));
    mending.MendIndexHeaderForRepair(indexActions);
    if (options.Log)
      for (const std::string& a : indexActions) options.Log(a);
  }
  // What the open would refuse in the BLOB file is mended first. A table
  // that cannot be held for it is left to the open, which says why.
  std::vector<std::string> blobActions;
  bool blobRecreated = false;
  if (!directory.InMemory() && directory.FindTable(directory.TableName(table)) == nullptr) {
    try {
      TDataTable mending(directory, directory.TableName(table));
      blobRecreated = mending.MendBlobFileForRepair(blobActions);
    } catch (const ECairnEngineError& e) {
      if (options.Log) options.Log(std::string("BLOB file not mended: ") + e.what());
    }
    if (options.Log)
      for (const std::string& a : blobActions) options.Log(a);
  }
  // Opened as a scan: the cursor then stands in natural order and reads
  // no index page, so a torn tree (the very thing being repaired) cannot
  // refuse the open. The trees are built again from the records.
  TDataCursor cursor(&directory);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  cursor.Open(true);
  TRepairReport report = cursor.RepairTable(options);
  report.SlotCountCorrected =
      std::find(headerActions.begin(), headerActions.end(),
                "slot count of the data header corrected") != headerActions.end();
  report.BlobFileRecreated = blobRecreated;
  // Every memo of a table whose BLOB file was missing is lost for that
  // reason, not for the read error it met.
  if (blobRecreated)
    for (TRepairDrop& d : report.Dropped)
      if (d.What.rfind("BLOB field ", 0) == 0)
        d.What = d.What.substr(0, d.What.find(" (")) + " (the BLOB file was missing)";
  report.Actions.insert(report.Actions.begin(), blobActions.begin(), blobActions.end());
  report.Actions.insert(report.Actions.begin(), indexActions.begin(), indexActions.end());
  report.Actions.insert(report.Actions.begin(), headerActions.begin(), headerActions.end());
  return report;
}

}  // namespace cairn
