#include "db/engine/record_changes.h"

#include <algorithm>
#include <cstring>

#include "db/base/coding.h"
#include "db/engine/record_rules.h"
#include "db/storage/data_record.h"

namespace cairn {

namespace {

// Holds the table write lock for one change. Release() ends it and lets a
// failure to unlock pass on; on a failure path the destructor ends it and
// lets the original error pass on instead.
class TWriteScope {
 public:
  explicit TWriteScope(TRecordStore& store) : store_(store) { store_.BeginWrite(); }
  ~TWriteScope() {
    if (!held_) return;
    try {
      store_.EndWrite();
    } catch (...) {
    }
  }
  void Release() {
    held_ = false;
    store_.EndWrite();
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TRecordStore& store_;
  bool held_ = true;
};

// Holds one record lock, with the same release rules as TWriteScope.
class TRecordLockScope {
 public:
  TRecordLockScope(TRecordStore& store, std::int32_t slot) : store_(store), slot_(slot) {
    store_.LockRecord(slot_);
  }
  ~TRecordLockScope() {
    if (!held_) return;
    try {
      store_.UnlockRecord(slot_);
    } catch (...) {
    }
  }
  void Release() {
    held_ = false;
    store_.UnlockRecord(slot_);
  }
  TRecordLockScope(const TRecordLockScope&) = delete;
  TRecordLockScope& operator=(const TRecordLockScope&) = delete;

 private:
  TRecordStore& store_;
  std::int32_t slot_;
  bool held_ = true;
};

[[noreturn]] void RaiseChanged(const TRecordFormat& format) {
  RaiseEngineError(CAIRN_KEYORRECDELETED, format.Context());
}

void CheckUnique(TRecordStore& store, int index, const std::uint8_t* record) {
  CheckUniqueKey(store.Format(), store.IndexLayout(index), index, store.IndexName(index), record,
                 [&](const std::vector<std::uint8_t>& key) { return store.KeyExists(index, key); });
}

// The table's last auto-increment value raised to the record's values.
std::int32_t RaisedAutoIncrement(const TRecordFormat& format, const std::uint8_t* record,
                                 std::int32_t last) {
  for (const TFieldDescriptor& f : format.Fields)
    if (IsAutoIncrementField(f) && f.IsStored() && FieldHasValue(record, f))
      last = std::max(last, GetLE<std::int32_t>(FieldData(record, f)));
  return last;
}

}  // namespace

std::int32_t PostInsertRecord(TRecordStore& store, const std::uint8_t* buffer,
                              const TInsertOptions& options, std::uint8_t* stored) {
  const TRecordFormat& format = store.Format();
  TWriteScope write(store);
  std::int32_t slot = store.NextFreeSlot();
  TRecordLockScope lock(store, slot);

  std::vector<std::uint8_t> work(buffer, buffer + format.RecordSize);
  std::int32_t lastAutoInc = store.LastAutoIncrement();
  if (!options.KeepAutoIncrement && format.HasAutoIncrement())
    lastAutoInc = AssignAutoIncrement(format, work.data(), lastAutoInc);
  else
    lastAutoInc = RaisedAutoIncrement(format, work.data(), lastAutoInc);
  if (format.HasConstraints()) CheckConstraints(format, work.data());
  std::int32_t lastId = store.LastRecordId();
  if (options.PreserveRecordId)
    lastId = RaiseLastRecordId(lastId, StoredRecordId(work.data()));
  else
    lastId = AssignRecordId(work.data(), lastId);
  if (options.ComputeHash) StampRecordHash(format, work.data());

  if (!options.SkipUniqueChecks)
    for (int i = 0; i < store.IndexCount(); ++i)
      if (store.IndexLayout(i).Unique()) CheckUnique(store, i, work.data());

  store.TakeSlot(slot);
  if (format.HasBlobs()) store.PostBlobs(slot, work.data());
  store.WriteRecord(slot, work.data());
  store.AddRecordCount(1);
  store.SetLastAutoIncrement(lastAutoInc);
  store.SetLastRecordId(lastId);
  for (int i = 0; i < store.IndexCount(); ++i)
    store.InsertKey(i, store.IndexLayout(i).BuildKey(work.data()), slot);
  store.Commit();
  lock.Release();
  write.Release();
  if (stored != nullptr) std::memcpy(stored, work.data(), work.size());
  return slot;
}

void PostUpdateRecord(TRecordStore& store, std::int32_t slot, const std::uint8_t* buffer,
                      const TUpdateOptions& options, std::uint8_t* stored) {
  const TRecordFormat& format = store.Format();
  TWriteScope write(store);
  std::vector<std::uint8_t> current(format.RecordSize);
  store.ReadRecord(slot, current.data());
  std::optional<TRecordLockScope> lock;
  if (options.EditHash) {
    if (*options.EditHash != StoredRecordHash(current.data())) RaiseChanged(format);
    lock.emplace(store, slot);
  }

  std::vector<std::uint8_t> work(buffer, buffer + format.RecordSize);
  if (format.HasConstraints()) CheckConstraints(format, work.data());
  if (!options.PreserveRecordId) StoreRecordId(work.data(), StoredRecordId(current.data()));
  StampRecordHash(format, work.data());

  // Keys per index: old and new; only the ones that change are touched.
  struct TKeyChange {
    std::vector<std::uint8_t> Old, New;
  };
  std::vector<TKeyChange> keys(store.IndexCount());
  for (int i = 0; i < store.IndexCount(); ++i) {
    const TIndexKeyLayout& layout = store.IndexLayout(i);
    keys[i].Old = layout.BuildKey(current.data());
    keys[i].New = layout.BuildKey(work.data());
  }
  // A record never collides with its own key. Under a locale where two
  // different texts compare equal, the new key can differ in its bytes from
  // the old one and still find the record's own entry; any other record's
  // entry equal to the new key would equal the old one too, which a unique
  // index cannot hold, so only keys that compare different are checked.
  if (!options.SkipUniqueChecks)
    for (int i = 0; i < store.IndexCount(); ++i) {
      const TIndexKeyLayout& layout = store.IndexLayout(i);
      if (layout.Unique() && layout.CompareKeys(keys[i].Old.data(), keys[i].New.data()) != 0)
        CheckUnique(store, i, work.data());
    }

  if (format.HasBlobs()) store.PostBlobs(slot, work.data());
  store.WriteRecord(slot, work.data());
  store.SetLastRecordId(RaiseLastRecordId(store.LastRecordId(), StoredRecordId(work.data())));
  for (int i = 0; i < store.IndexCount(); ++i) {
    if (keys[i].Old == keys[i].New) continue;
    store.DeleteKey(i, keys[i].Old);
    store.InsertKey(i, keys[i].New, slot);
  }
  store.Commit();
  if (lock) lock->Release();
  write.Release();
  if (stored != nullptr) std::memcpy(stored, work.data(), work.size());
}

void DeleteRecord(TRecordStore& store, std::int32_t slot,
                  const std::optional<TDigest>& callerHash) {
  const TRecordFormat& format = store.Format();
  TWriteScope write(store);
  std::vector<std::uint8_t> current(format.RecordSize);
  store.ReadRecord(slot, current.data());
  if (callerHash && *callerHash != StoredRecordHash(current.data())) RaiseChanged(format);
  TRecordLockScope lock(store, slot);

  for (int i = 0; i < store.IndexCount(); ++i)
    store.DeleteKey(i, store.IndexLayout(i).BuildKey(current.data()));
  store.AddRecordCount(-1);
  if (format.HasBlobs()) store.FreeBlobs(current.data());
  store.FreeSlot(slot);
  store.Commit();
  lock.Release();
  write.Release();
}

}  // namespace cairn
