#include "db/engine/data_table.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <optional>

#include "db/base/crypto.h"
#include "db/base/crypto_context.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn {

// The session's passwords as the data file asks for them.
class TSessionPasswords : public TPasswordSource {
 public:
  explicit TSessionPasswords(TDataSession& session) : session_(session) {}
  std::vector<std::shared_ptr<const TDataPassword>> Passwords() const override {
    // Builds new password objects from the session's active texts at each call, so a password
    // added by the callback is in the next list.
    std::vector<std::shared_ptr<const TDataPassword>> list;
    for (const auto& p : session_.ActivePasswords())
      list.push_back(std::make_shared<TDataPassword>(p->Text()));
    return list;
  }
  bool RequestPassword() override { return session_.AskPassword(); }

 private:
  TDataSession& session_;
};

TDataTable::TDataTable(TDataDirectory& directory, std::string name)
    : directory_(directory), name_(std::move(name)) {}

TDataTable::~TDataTable() {
  try {
    CloseFiles(true);
  } catch (...) {
    // A destructor cannot report; the files close with their objects.
  }
}

TDataSession& TDataTable::Session() const {
  return directory_.Session();
}

bool TDataTable::ForceBufferFlush() const {
  return directory_.Session().ForceBufferFlush();
}

bool TDataTable::StrictChangeDetection() const {
  return directory_.Session().StrictChangeDetection();
}

bool TDataTable::HasBlobFields() const {
  return data_ && data_->BlobFieldCount() > 0;
}

TErrorContext TDataTable::ErrorContext() const {
  return directory_.ErrorContext(name_);
}

void TDataTable::Raise(TErrorCode code) const {
  RaiseEngineError(code, ErrorContext());
}

TLockRetry TDataTable::SessionRetry() const {
  return {Session().LockRetryCount(), Session().LockWaitTime()};
}

// Record locks an append inside a transaction takes at once (see LockRecord).
constexpr std::int64_t kRecordLocksAhead = 64;

static TLockRegions RegionsOf(TDataDirectory& directory) {
  // Computed anew from the engine's limits at each use. A byte must be unlocked with the same
  // limits it was locked with, which holds because the limits are fixed while the engine is
  // started.
  TEngineLimits limits = directory.Engine().Limits();
  return TLockRegions(limits.LockBase, limits.MaxRecords);
}

// ---- Files ----

void TDataTable::MakeFiles() {
  // The journal was given raw pointers to the files replaced below, so it has to go first.
  journal_.reset();
  TDataEngine& engine = directory_.Engine();
  const TEngineSettings& s = engine.Settings();
  TDataFileSettings settings;
  settings.Limits = engine.Limits();
  settings.Cache = {s.MaxTableDataBufferSize, s.MaxTableDataBufferCount};
  settings.Signature = engine.SignatureDigest();
  settings.LocaleSupported = [&engine](std::int32_t id) {
    return engine.LocaleSupported(static_cast<TLocaleId>(id));
  };
  // Made before the data file, which receives a raw pointer to it.
  passwords_ = std::make_unique<TSessionPasswords>(Session());
  // The index and BLOB files take the spelling of the data file on disk, so
  // that a file made again is found under the table's own name.
  std::string dataName = TFileRegistry::FileNameFor(
      directory_.TableFileName(name_, s.TableDataExtension), directory_.InMemory());
  // Dropping the extension leaves the stem shared by the sibling files: "orders.dat" less the 4
  // characters of ".dat" is "orders", which then gives "orders.idx" and "orders.blb".
  stem_ = dataName.substr(0, dataName.size() - s.TableDataExtension.size());
  data_ = std::make_unique<TDataFile>(directory_.Registry(), dataName, directory_.InMemory(), this,
                                      settings, name_, passwords_.get());
  index_ = std::make_unique<TIndexFile>(
      directory_.Registry(), stem_ + s.TableIndexExtension, directory_.InMemory(), this,
      TCacheLimits{s.MaxTableIndexBufferSize, s.MaxTableIndexBufferCount}, engine.Limits());
  index_->SetErrorNames(name_, directory_.ErrorContext().Database);
  // The BLOB file waits for OpenFiles, because only the opened data file tells whether there are
  // BLOB fields and how large a block is.
  blob_.reset();
}

void TDataTable::ApplyCipher() {
  indexCipher_.reset();
  blobCipher_.reset();
  // For an unencrypted table both ciphers stay null, and OpenFiles hands that null on to the BLOB
  // file. The data file must already be open, since its password supplies the key for the other
  // two.
  if (!data_->Encrypted() || !data_->Password()) return;
  const TDigest& key = data_->Password()->Digest();
  indexCipher_ = directory_.Engine().CryptoInit(key);
  index_->SetCipher(indexCipher_.get());
  blobCipher_ = std::make_unique<TBlowfishCbc>(key);
}

void TDataTable::RequireRepairPassword(const std::uint8_t* check) {
  if (filesOpen_) return;
  MakeFiles();
  if (!FindTablePassword(passwords_.get(), check)) Raise(CAIRN_NOTSUFFTABLERIGHTS);
}

void TDataTable::OpenIndexFile() {
  const TDigest& signature = directory_.Engine().SignatureDigest();
  auto pageSize = static_cast<std::uint32_t>(data_->IndexPageSize());
  index_->Exclusive = exclusive_;
  index_->ReadOnly = data_->ReadOnly;
  if (!index_->Exists()) {
    // A lost index file is made again, empty but for the default primary
    // index, whose tree is rebuilt from the records; other index
    // definitions went with the file and are left to a repair.
    index_->CreateIndexFile(pageSize, signature);
    // A failure in here deletes the new file. Left behind half built, it would pass the Exists
    // test at the next open and be taken for a complete index.
    try {
      TFieldCatalog catalog = TFieldCatalog(data_->Fields());
      index_->DefinePrimaryIndex(TIndexDefinition{}, catalog);
      TIndexKeyLayout layout(index_->IndexDescriptor(kPrimarySlot), catalog, data_->LocaleId());
      TIndexTree tree(*index_, kPrimarySlot, layout);
      // Slot 0 is both the starting value and the end mark, so records count from 1.
      for (std::uint32_t slot = data_->NextActiveSlot(0); slot != 0;
           slot = data_->NextActiveSlot(slot)) {
        TPinnedBuffer record = data_->Record(slot);
        std::vector<std::uint8_t> key = layout.BuildKey(record->Data());
        // The key is a separate vector, so the record's pin can be given up before the tree starts
        // working.
        record.Release();
        tree.InsertKey(key.data(), static_cast<std::int32_t>(slot));
      }
      index_->FlushAll(true);
      data_->DiscardBuffers();
    } catch (...) {
      index_->Close();
      (void)directory_.Registry().Delete(index_->GetFileName(), directory_.InMemory());
      throw;
    }
    // The file is closed and opened again below, so a rebuilt index goes through the same opening
    // step as one that was found. The two flags are set again for that second opening.
    index_->Close();
    indexRecreated_ = true;
    index_->Exclusive = exclusive_;
    index_->ReadOnly = data_->ReadOnly;
  }
  index_->OpenIndexFile(pageSize, signature);
}

void TDataTable::OpenFiles(bool exclusive, bool readOnly) {
  if (filesOpen_) return;
  exclusive_ = exclusive;
  indexRecreated_ = false;
  written_ = false;
  MakeFiles();
  RecoverBeforeOpen(exclusive);
  data_->Exclusive = exclusive;
  data_->ReadOnly = readOnly;
  data_->Open();
  try {
    ApplyCipher();
    OpenIndexFile();
    if (HasBlobFields()) {
      const TEngineSettings& s = directory_.Engine().Settings();
      blob_ = std::make_unique<TBlobFile>(
          directory_.Registry(), stem_ + s.TableBlobExtension, directory_.InMemory(), this,
          TCacheLimits{s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount},
          directory_.Engine().Limits().MaxFileSize,
          static_cast<std::size_t>(data_->BlobBlockSize()), name_,
          directory_.ErrorContext().Database);
      blob_->SetCipher(blobCipher_.get());
      blob_->Exclusive = exclusive;
      blob_->ReadOnly = data_->ReadOnly;
      blob_->OpenBlobFile(directory_.Engine().SignatureDigest());
    }
    readOnly_ = data_->ReadOnly || index_->ReadOnly || (blob_ && blob_->ReadOnly);
    readOnlyAttribute_ = data_->ReadOnlyAttribute() || index_->ReadOnlyAttribute() ||
                         (blob_ && blob_->ReadOnlyAttribute());
    if (readOnlyAttribute_) readOnly_ = true;
    // Without a lock file that takes locks, nothing keeps two writers
    // apart: a shared table is then only read, and a change is refused
    // (CAIRN_OSEACCES saying why). An exclusive open needs no lock file.
    openWithoutLocks_ = !exclusive && directory_.LockingDisabled();
    if (openWithoutLocks_) readOnly_ = true;
    slot_ = nullptr;
    if (!exclusive && !readOnlyAttribute_) slot_ = directory_.Locks().SlotFor(name_);
    if (!directory_.InMemory() && !readOnly_) {
      journal_ = std::make_unique<TChangeJournal>(JournalPath(), JournalFilePaths(),
                                                  directory_.Engine().Settings().DurableWrites);
      journal_->SetFile(0, data_.get());
      journal_->SetFile(1, index_.get());
      journal_->SetFile(2, blob_.get());
      // A shared table journals every change, so its caches keep the old
      // images; an exclusive one journals only when it writes back, seldom,
      // and reads them back then rather than copying every page it reads.
      data_->KeepDiskImages(!exclusive);
      index_->KeepDiskImages(!exclusive);
      if (blob_) blob_->KeepDiskImages(!exclusive);
      // Every change of the data and index files raises their header
      // counters, which each change check compares: their sizes are known
      // between checks that find them unchanged.
      data_->TrackSize(true);
      index_->TrackSize(true);
    }
  } catch (...) {
    journal_.reset();
    if (blob_) blob_->Close();
    index_->Close();
    data_->Close();
    blob_.reset();
    throw;
  }
  filesOpen_ = true;
}

void TDataTable::ReleaseAllLocks() {
  // Unlock results are ignored and the bookkeeping is cleared regardless, since this runs on the
  // way to closing. It must come before the data file closes, as the record, table and semaphore
  // locks are byte locks on that file.
  TLockRegions regions = RegionsOf(directory_);
  for (std::uint32_t n : lockedRecords_) (void)data_->UnlockBytes(1, regions.Record(n).Start);
  for (std::uint32_t n : pendingRecords_) (void)data_->UnlockBytes(1, regions.Record(n).Start);
  lockedRecords_.clear();
  pendingRecords_.clear();
  if (tableLocked_) {
    TLockRange r = regions.TableLock();
    (void)data_->UnlockBytes(r.Length, r.Start);
  }
  tableLocked_ = false;
  tableUnlockPending_ = false;
  for (int k : semaphores_) (void)data_->UnlockBytes(1, regions.Semaphore(k).Start);
  semaphores_.clear();
  if (slot_) {
    (void)slot_->ReadUnlock();
    (void)slot_->WriteUnlock(false);
  }
}

void TDataTable::CloseFiles(bool discardDeleteOnClose) {
  if (!filesOpen_) return;
  if (inTransaction_) {
    try {
      RollbackPart();
    } catch (...) {
      // The close completes in any case.
    }
  }
  std::exception_ptr failure;
  if (exclusive_ && !readOnly_) {
    try {
      if (DeleteOnClose && discardDeleteOnClose)
        Discard({.Trim = true});
      else
        Flush({.Trim = true});
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ReleaseAllLocks();
  slot_ = nullptr;
  // An unfinished change stays in its journal for the next writer.
  journal_.reset();
  if (blob_) blob_->Close();
  index_->Close();
  data_->Close();
  blob_.reset();
  filesOpen_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::EmptyFiles(const TEmptyOptions& options) {
  // Truncating the index file drops the full-text parameter pages; they
  // are written back afterwards.
  std::optional<TTextParameters> text = index_->ReadTextParameters();
  // The buffered file's own truncation leaves the data file's counters be.
  if (options.KeepCounters)
    data_->TBufferedFile::Truncate();
  else
    data_->Truncate();
  index_->Truncate();
  if (blob_) blob_->Truncate();
  Discard({.Trim = true});
  if (text) index_->WriteTextParameters(*text);
}

void TDataTable::DeleteAllRecords() {
  if (!journal_) {
    EmptyFiles({.KeepCounters = true});
    Flush({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = blob_ != nullptr});
    return;
  }
  WriteJournalled([&] {
    // The headers of empty files and the full-text parameters on the first
    // index pages, written as an ordinary change...
    std::optional<TTextParameters> text = index_->ReadTextParameters();
    std::array<TBufferedFile*, kJournalFileCount> files{data_.get(), index_.get(), blob_.get()};
    for (TBufferedFile* f : files) {
      if (f == nullptr) continue;
      f->DiscardBuffers();
      f->EmptyHeader();
    }
    Discard({.Trim = true});
    if (text) index_->WriteTextParameters(*text);
    PrepareJournal(true, true, blob_ != nullptr);
    data_->WriteHeader(true);
    index_->FlushAll(true);
    if (blob_) blob_->WriteHeader(true);
    // ...then committed to the cuts after what the headers count, which
    // need no saved images.
    std::array<std::int64_t, kJournalFileCount> lengths;
    for (std::size_t i = 0; i < files.size(); ++i)
      lengths[i] = files[i] != nullptr ? files[i]->UsedLength() : -1;
    journal_->CommitCuts(lengths);
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i] != nullptr) files[i]->CutTo(lengths[i]);
  });
  journal_->Finish();
}

const std::vector<TIndexKeyLayout>& TDataTable::KeyLayouts() {
  const int count = index_->SecondaryCount() + 1;
  bool current = layoutsBuilt_ && layoutFieldsVersion_ == data_->FieldsVersion() &&
                 layoutLocale_ == data_->LocaleId() &&
                 layoutDescriptors_.size() == std::size_t(count);
  for (int i = 0; current && i < count; ++i)
    current = layoutDescriptors_[std::size_t(i)] == index_->IndexDescriptor(i);
  if (current) return layouts_;
  layoutsBuilt_ = false;
  layouts_.clear();
  layoutDescriptors_.clear();
  const TFieldCatalog catalog(data_->Fields());
  for (int i = 0; i < count; ++i) {
    layoutDescriptors_.push_back(index_->IndexDescriptor(i));
    layouts_.emplace_back(layoutDescriptors_.back(), catalog, data_->LocaleId());
  }
  layoutFieldsVersion_ = data_->FieldsVersion();
  layoutLocale_ = data_->LocaleId();
  layoutsBuilt_ = true;
  return layouts_;
}

void TDataTable::VerifyHeaders() {
  // Inside a transaction the headers count records and blocks whose
  // buffers stay in the cache until the commit: the files on disk lag
  // behind them by design, and were checked when the table was opened.
  if (inTransaction_) return;
  data_->VerifyHeader();
  // The index file's header is checked whenever it is opened; a recreated
  // one is new.
  if (blob_) blob_->VerifyHeader();
}

// ---- Change detection and the lock-file locks ----

bool TDataTable::RefreshIfChanged() {
  if (!filesOpen_) return false;
  bool blobs = HasBlobFields() && blob_;
  // The index header is tested first. When it has changed, the data file's header is reread and
  // its buffers dropped without a test of its own; when only the data or BLOB header has changed,
  // the index buffers stay. The result tells whether anything was dropped.
  if (index_->HeaderChanged()) {
    index_->DiscardBuffers();
    data_->ReadHeader();
    data_->DiscardBuffers();
    if (blobs && blob_->HeaderChanged()) blob_->DiscardBuffers();
    return true;
  }
  if (data_->HeaderChanged()) {
    data_->DiscardBuffers();
    if (blobs && blob_->HeaderChanged()) blob_->DiscardBuffers();
    return true;
  }
  if (blobs && blob_->HeaderChanged()) {
    blob_->DiscardBuffers();
    return true;
  }
  return false;
}

bool TDataTable::BeginRead() {
  if (!Locked()) return false;
  // Any lock-file lock already held is enough, and it is not counted: a nested BeginRead returns
  // false, and the first EndRead releases the lock.
  if (slot_->Flags() != 0) return false;
  if (!slot_->ReadLock()) Raise(CAIRN_READLOCK);
  if (!directory_.InMemory() &&
      (journal_ ? journal_->PendingHere() : TChangeJournal::Pending(JournalPath()))) {
    // A writer died in the middle of a change: undo it under the write
    // lock before anything is read.
    if (!slot_->ReadUnlock()) Raise(CAIRN_READUNLOCK);
    // The read lock is given up before the write lock is taken, so another process may recover the
    // table in between. RecoverJournal tests for a pending journal again and then does nothing.
    if (!slot_->WriteLock(true)) Raise(CAIRN_WRITELOCK);
    try {
      RecoverJournal(true);
    } catch (...) {
      (void)slot_->WriteUnlock(true);
      throw;
    }
    if (!slot_->WriteUnlock(true)) Raise(CAIRN_WRITEUNLOCK);
    if (!slot_->ReadLock()) Raise(CAIRN_READLOCK);
  }
  try {
    // The comparison has to happen under the read lock, so that no writer changes the headers
    // meanwhile. If it throws, the lock is released here, because the caller sees only the
    // exception.
    return RefreshIfChanged();
  } catch (...) {
    (void)slot_->ReadUnlock();
    throw;
  }
}

void TDataTable::EndRead() {
  if (!Locked() || !slot_->ReadLocked()) return;
  if (!slot_->ReadUnlock()) Raise(CAIRN_READUNLOCK);
}

bool TDataTable::BeginWrite() {
  if (!Locked() || slot_->WriteLocked()) return false;
  // The reader's own byte lies inside the access region: it gives way to
  // the write lock.
  if (slot_->ReadLocked() && !slot_->ReadUnlock()) Raise(CAIRN_READUNLOCK);
  if (inTransaction_) {
    // The transaction byte keeps every other writer out until the commit,
    // and the changes stay in the cache until then: the files other
    // processes read do not move, so the access region is locked only once,
    // for the first change, to undo a journal a dead writer left before the
    // transaction began.
    if (journalCheckedInTransaction_) return false;
    if (!slot_->WriteLock(false)) Raise(CAIRN_WRITELOCK);
    try {
      RecoverJournal(true);
    } catch (...) {
      (void)slot_->WriteUnlock(false);
      throw;
    }
    journalCheckedInTransaction_ = true;
    return false;
  }
  if (!slot_->WriteLock(true)) Raise(CAIRN_WRITELOCK);
  try {
    RecoverJournal(true);
    return RefreshIfChanged();
  } catch (...) {
    (void)slot_->WriteUnlock(true);
    throw;
  }
}

void TDataTable::EndWrite() {
  if (!Locked() || !slot_->WriteLocked()) return;
  if (!inTransaction_ && JournalActive()) {
    // The change stopped half written (an error on the way): it is undone
    // before another process may look.
    try {
      RollBackJournal();
    } catch (...) {
      (void)slot_->WriteUnlock(true);
      throw;
    }
  }
  if (!slot_->WriteUnlock(!inTransaction_)) Raise(CAIRN_WRITEUNLOCK);
}

bool TDataTable::TakeCommitLock() {
  // True also means that there was nothing to take: no transaction, no slot, or an unrestricted
  // one. A lock taken here is released by CommitPart, RollbackPart or ReleaseCommitLock.
  if (!inTransaction_ || slot_ == nullptr || !restrictedTransaction_) return true;
  return slot_->WriteLock(false);
}

void TDataTable::ReleaseCommitLock() {
  if (slot_ != nullptr && restrictedTransaction_) (void)slot_->WriteUnlock(false);
}

// ---- Record, table and semaphore locks ----

bool TDataTable::LockRecord(std::uint32_t slot) {
  if (tableLocked_) return false;
  if (pendingRecords_.erase(slot) > 0) {
    lockedRecords_.insert(slot);
    return false;
  }
  if (slot == 0 || lockedRecords_.count(slot) > 0) Raise(CAIRN_RECLOCKFAILED);
  const bool strict = StrictChangeDetection();
  bool changed = strict ? false : BeginRead();
  const TLockRegions regions = RegionsOf(directory_);
  TLockRange byte = regions.Record(slot);
  // An append inside a transaction locks the next slots with it: until the
  // commit nobody else can append (the transaction byte keeps other writers
  // out) or see a slot beyond the end of the file, and at the commit they
  // are released with the others. One request instead of one an append.
  std::uint32_t ahead = 1;
  if (inTransaction_ && slot == data_->LastBufferNumber() + 1) {
    const std::int64_t room = directory_.Engine().Limits().MaxRecords - std::int64_t(slot) + 1;
    ahead = std::uint32_t(std::clamp<std::int64_t>(room, 1, kRecordLocksAhead));
  }
  TLockRetry retry = SessionRetry();
  for (std::uint32_t failed = 0;;) {
    if (ahead > 1 && data_->LockByteRun(ahead, 1, regions.Record(slot + ahead - 1).Start)) {
      lockedRecords_.insert(slot);
      for (std::uint32_t k = 1; k < ahead; ++k) pendingRecords_.insert(slot + k);
      return changed;
    }
    if (data_->LockBytes(byte.Length, byte.Start)) {
      lockedRecords_.insert(slot);
      return changed;
    }
    if (!strict) EndRead();
    if (++failed > retry.RetryCount) Raise(CAIRN_RECLOCKFAILED);
    SleepMilliseconds(retry.WaitMs);
    if (!strict) changed = BeginRead() || changed;
  }
}

void TDataTable::UnlockRecord(std::uint32_t slot) {
  if (tableLocked_) return;
  if (lockedRecords_.count(slot) == 0) Raise(CAIRN_UNLOCKFAILED);
  lockedRecords_.erase(slot);
  // The byte stays locked until the transaction part commits or ends; otherwise another session
  // could lock the record while its change is still unwritten.
  if (inTransaction_) {
    pendingRecords_.insert(slot);
    return;
  }
  if (!data_->UnlockBytes(1, RegionsOf(directory_).Record(slot).Start)) Raise(CAIRN_UNLOCKFAILED);
}

void TDataTable::UnlockAll(bool pendingOnly) {
  TLockRegions regions = RegionsOf(directory_);
  bool ok = true;
  // Records appended in a transaction come in runs of adjacent slots, whose
  // lock bytes lie next to each other (slot n at L - n): each run is
  // released at once. No record of this table object lies inside a run.
  for (auto it = pendingRecords_.begin(); it != pendingRecords_.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    for (++it; it != pendingRecords_.end() && *it == last + 1; ++it) last = *it;
    const std::int64_t count = std::int64_t(last) - first + 1;
    ok = (count == 1 ? data_->UnlockBytes(1, regions.Record(first).Start)
                     : data_->UnlockByteRun(count, 1, regions.Record(last).Start)) &&
         ok;
  }
  pendingRecords_.clear();
  if (!pendingOnly) {
    for (std::uint32_t n : lockedRecords_)
      ok = data_->UnlockBytes(1, regions.Record(n).Start) && ok;
    lockedRecords_.clear();
  }
  if (!ok) Raise(CAIRN_UNLOCKFAILED);
}

void TDataTable::LockTable() {
  if (tableLocked_ && tableUnlockPending_) {
    // Unlocked inside the transaction and locked again: the lock was
    // never given up.
    tableUnlockPending_ = false;
    return;
  }
  // The session's own record locks also stand in the way: they have to be released, and not merely
  // deferred, before the table can be locked.
  if (tableLocked_ || !lockedRecords_.empty() || !pendingRecords_.empty()) Raise(CAIRN_LOCKED);
  TLockRange region = RegionsOf(directory_).TableLock();
  if (!RetryLock(SessionRetry(), [&] { return data_->LockBytes(region.Length, region.Start); }))
    Raise(CAIRN_LOCKED);
  tableLocked_ = true;
  // Without a lock-file lock the buffers may be out of date, so they are checked now. If the check
  // fails, the table lock is taken back, leaving the state as before the call.
  if (slot_ != nullptr && slot_->Flags() == 0) {
    try {
      RefreshIfChanged();
    } catch (...) {
      (void)data_->UnlockBytes(region.Length, region.Start);
      tableLocked_ = false;
      throw;
    }
  }
}

bool TDataTable::TryLockTable() {
  if (tableLocked_ || !lockedRecords_.empty() || !pendingRecords_.empty()) return false;
  TLockRange region = RegionsOf(directory_).TableLock();
  if (!data_->LockBytes(region.Length, region.Start)) return false;
  tableLocked_ = true;
  return true;
}

void TDataTable::UnlockTable() {
  if (!tableLocked_) Raise(CAIRN_UNLOCKFAILED);
  if (inTransaction_) {
    // tableLocked_ stays true until ReleaseDeferredLocks, so LockRecord goes on treating the
    // records as covered.
    tableUnlockPending_ = true;
    return;
  }
  TLockRange region = RegionsOf(directory_).TableLock();
  tableLocked_ = false;
  tableUnlockPending_ = false;
  if (!data_->UnlockBytes(region.Length, region.Start)) Raise(CAIRN_UNLOCKFAILED);
}

bool TDataTable::LockSemaphore(int k) {
  if (k < 1 || k > kMaxSemaphores) return false;
  // Semaphores are not counted: locking one twice succeeds, and a single unlock frees it. Unlike
  // record locks, a failure is returned as false and not raised.
  if (semaphores_.count(k) > 0) return true;
  TLockRange byte = RegionsOf(directory_).Semaphore(k);
  if (!RetryLock(SessionRetry(), [&] { return data_->LockBytes(byte.Length, byte.Start); }))
    return false;
  semaphores_.insert(k);
  return true;
}

bool TDataTable::UnlockSemaphore(int k) {
  if (semaphores_.erase(k) == 0) return false;
  return data_->UnlockBytes(1, RegionsOf(directory_).Semaphore(k).Start);
}

// ---- Flushing ----

void TDataTable::Flush(const TFlushOptions& options) {
  if (!filesOpen_ || readOnly_) return;
  if (inTransaction_) {
    if (options.ForceDataHeader) data_->TouchHeader();
    if (options.ForceIndexHeader) index_->TouchHeader();
    if (options.ForceBlobHeader && blob_) blob_->TouchHeader();
    return;
  }
  WriteFiles(options);
}

void TDataTable::WriteFiles(const TFlushOptions& options) {
  if (!journal_) {
    WriteFilesInPlace(options);
    return;
  }
  WriteJournalled([&] {
    PrepareJournal(options.ForceDataHeader, options.ForceIndexHeader, options.ForceBlobHeader);
    WriteFilesInPlace(options);
  });
  // A shared table's change ends here, under its write lock; an exclusive
  // table's writes form one change until nothing is left unwritten.
  if (journal_->Active() && (slot_ != nullptr || !AnythingDirty())) journal_->Finish();
}

void TDataTable::WriteJournalled(const std::function<void()>& write) {
  try {
    write();
  } catch (...) {
    if (journal_->Active()) {
      try {
        RollBackJournal();
      } catch (...) {
        // The journal stays for the next writer; the first error counts.
      }
    }
    throw;
  }
}

void TDataTable::WriteFilesInPlace(const TFlushOptions& options) {
  const bool trim = options.Trim;
  const bool forceDataHeader = options.ForceDataHeader;
  const bool forceIndexHeader = options.ForceIndexHeader;
  const bool forceBlobHeader = options.ForceBlobHeader;
  const bool toDisk = options.ForceDiskFlush || ForceBufferFlush();
  {
    bool wrote = data_->FlushBuffers();
    if (data_->DescriptorsDirty()) {
      data_->WriteDescriptors();
      wrote = true;
    }
    if (forceDataHeader || data_->HeaderDirty()) {
      data_->WriteHeader(forceDataHeader);
      wrote = true;
    }
    if (wrote && toDisk) data_->Flush();
    if (trim) data_->TrimBuffers();
  }
  {
    bool wrote = forceIndexHeader || index_->HeaderDirty();
    wrote = index_->FlushBuffers() || wrote;
    index_->FlushAll(forceIndexHeader);
    if (wrote && toDisk) index_->Flush();
    if (trim) index_->TrimBuffers();
  }
  if (blob_) {
    bool wrote = blob_->FlushBuffers();
    if (forceBlobHeader || blob_->HeaderDirty()) {
      blob_->WriteHeader(forceBlobHeader);
      wrote = true;
    }
    if (wrote && toDisk) blob_->Flush();
    if (trim) blob_->TrimBuffers();
  }
}

// ---- Change journal ----

std::array<std::string, kJournalFileCount> TDataTable::JournalFilePaths() const {
  const TEngineSettings& s = directory_.Engine().Settings();
  return {stem_ + s.TableDataExtension, stem_ + s.TableIndexExtension,
          stem_ + s.TableBlobExtension};
}

bool TDataTable::RecoverJournal(bool removeIncomplete) {
  // An active journal belongs to this table's own running change, not to a dead writer; recovering
  // it would undo writes still in progress.
  if (directory_.InMemory() || JournalActive()) return false;
  if (!(journal_ ? journal_->PendingHere() : TChangeJournal::Pending(JournalPath()))) return false;
  TJournalRecovery r =
      TChangeJournal::Recover(JournalPath(), JournalFilePaths(),
                              directory_.Engine().Settings().DurableWrites, removeIncomplete);
  // The system error is raised as CAIRN_WRITEERR, with the affected file's name as the detail.
  // False therefore means that nothing was restored, not that restoring failed.
  if (r.OsError != 0) {
    TErrorContext context = ErrorContext();
    context.Detail = r.FileName;
    RaiseEngineError(CAIRN_WRITEERR, context, r.OsError);
  }
  return r.State == TJournalRecoveryState::Restored;
}

void TDataTable::RecoverBeforeOpen(bool exclusive) {
  if (directory_.InMemory() || !TChangeJournal::Pending(JournalPath())) return;
  // A live writer holds the journal's own lock, which Recover respects; a
  // shared opener takes the write lock as well, so that no reader sees the
  // files while they are put back.
  TDataTableLocks* slot = exclusive ? nullptr : directory_.Locks().SlotFor(name_);
  if (slot == nullptr) {
    // Without the write lock an incomplete journal is left alone, as it might be one that a live
    // writer is just making. The calls that pass true hold the write lock.
    RecoverJournal(false);
    return;
  }
  if (!slot->WriteLock(true)) Raise(CAIRN_WRITELOCK);
  try {
    RecoverJournal(true);
  } catch (...) {
    (void)slot->WriteUnlock(true);
    throw;
  }
  if (!slot->WriteUnlock(true)) Raise(CAIRN_WRITEUNLOCK);
}

void TDataTable::RollBackJournal() {
  TJournalRecovery r = journal_->RollBack();
  Discard({.Trim = true, .RereadHeaders = true, .RereadIndexDefinitions = true});
  if (r.OsError != 0) {
    TErrorContext context = ErrorContext();
    context.Detail = r.FileName;
    RaiseEngineError(CAIRN_WRITEERR, context, r.OsError);
  }
}

void TDataTable::PrepareJournal(bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader) {
  std::vector<TJournalRange> ranges;
  std::vector<TBufferedFile::TDirtyImage> dirty;
  // The cached old images are trusted where the change check keeps them
  // current: the data and index headers always, the BLOB header when the
  // table has BLOB fields; any other range is read back from the file.
  auto add = [&](int number, TBufferedFile& file, bool header, bool headerKnown) {
    dirty.clear();
    file.StageWriteBack();
    file.DirtyImages(dirty);
    if (header || file.HeaderDirty())
      ranges.push_back({number, 0, static_cast<std::int64_t>(TBufferedFile::kHeaderSize),
                        headerKnown ? file.DiskHeader() : nullptr});
    for (const auto& d : dirty) ranges.push_back({number, d.Offset, d.Length, d.Old});
  };
  add(0, *data_, forceDataHeader, true);
  add(1, *index_, forceIndexHeader, true);
  if (blob_) add(2, *blob_, forceBlobHeader, HasBlobFields());
  if (!ranges.empty()) journal_->Prepare(ranges);
}

bool TDataTable::AnythingDirty() const {
  // Decides when an exclusive table's change is complete: as long as something is still unwritten,
  // WriteFiles keeps the journal active.
  if (data_->HasDirtyBuffers() || data_->HeaderDirty() || data_->DescriptorsDirty()) return true;
  if (index_->HasDirtyBuffers() || index_->HeaderDirty()) return true;
  return blob_ && (blob_->HasDirtyBuffers() || blob_->HeaderDirty());
}

void TDataTable::Discard(const TDiscardOptions& options) {
  if (!filesOpen_) return;
  const bool trim = options.Trim;
  const bool rereadHeaders = options.RereadHeaders;
  const bool rereadIndexDefinitions = options.RereadIndexDefinitions;
  data_->DiscardBuffers();
  if (trim) data_->TrimBuffers();
  if (rereadHeaders) data_->ReadHeader();
  index_->DiscardBuffers();
  if (trim) index_->TrimBuffers();
  if (rereadHeaders) index_->ReadHeader();
  if (rereadIndexDefinitions) index_->ReadIndexDescriptors();
  if (blob_) {
    blob_->DiscardBuffers();
    if (trim) blob_->TrimBuffers();
    if (rereadHeaders) blob_->ReadHeader();
  }
}

// ---- Transaction part ----

void TDataTable::BeginTransactionPart(bool restricted) {
  if (!filesOpen_ || readOnly_ || inTransaction_) return;
  if (exclusive_) Flush({});
  bool tookByte = false;
  if (slot_ != nullptr) {
    if (restricted) {
      if (!slot_->TransLock()) Raise(CAIRN_TRANSLOCK);
      tookByte = true;
    } else {
      slot_->MarkTransHeld(true);
    }
    try {
      RefreshIfChanged();
    } catch (...) {
      if (tookByte)
        (void)slot_->TransUnlock();
      else
        slot_->MarkTransHeld(false);
      throw;
    }
  }
  inTransaction_ = true;
  restrictedTransaction_ = restricted;
  journalCheckedInTransaction_ = false;
}

void TDataTable::ReleaseDeferredLocks() {
  std::exception_ptr failure;
  // Both kinds of deferred lock are tried even if the first fails, and the first error is the one
  // reported. Records still locked by the user are not touched.
  try {
    UnlockAll(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (tableUnlockPending_) {
    tableUnlockPending_ = false;
    tableLocked_ = false;
    TLockRange region = RegionsOf(directory_).TableLock();
    if (!data_->UnlockBytes(region.Length, region.Start) && !failure) Raise(CAIRN_UNLOCKFAILED);
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitPart(bool forceDiskFlush, bool ending) {
  if (!inTransaction_) return;
  if (!ending) {
    // A commit inside the transaction: the changes so far are written, so
    // the record locks whose release was deferred until now go too.
    WriteFiles({.ForceDiskFlush = forceDiskFlush});
    UnlockAll(true);
    return;
  }
  inTransaction_ = false;
  std::exception_ptr failure;
  try {
    // In a restricted transaction the directory has taken this table's
    // write lock, so no reader sees the changes half written.
    WriteFiles({.Trim = true, .ForceDiskFlush = forceDiskFlush});
  } catch (...) {
    failure = std::current_exception();
  }
  if (slot_ != nullptr) {
    if (restrictedTransaction_) {
      bool ok = slot_->WriteUnlock(false);
      ok = slot_->TransUnlock() && ok;
      if (!ok && !failure) {
        try {
          Raise(CAIRN_TRANSUNLOCK);
        } catch (...) {
          failure = std::current_exception();
        }
      }
    } else {
      slot_->MarkTransHeld(false);
    }
  }
  try {
    ReleaseDeferredLocks();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::RollbackPart() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  std::exception_ptr failure;
  try {
    Discard({.Trim = true, .RereadHeaders = true});
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    ReleaseDeferredLocks();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (slot_ != nullptr) {
    if (restrictedTransaction_) {
      (void)slot_->WriteUnlock(false);
      if (!slot_->TransUnlock() && !failure) {
        try {
          Raise(CAIRN_TRANSUNLOCK);
        } catch (...) {
          failure = std::current_exception();
        }
      }
    } else {
      slot_->MarkTransHeld(false);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace cairn
