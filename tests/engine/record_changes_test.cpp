/*
 * Tests inserting, updating and deleting a record, with its index keys, counters and BLOBs,
 * against a table kept in memory. The record functions reach the table through the store
 * interface, so FakeStore can check the calls as they arrive: a record write needs the write hold
 * and the record's lock, and write holds must not nest. Each test drives such a store, then
 * compares the log of calls, the key maps or the counters with what the change should leave. Where
 * a failed change must leave no trace, a copy of the state taken beforehand has to match.
 */
#include "db/engine/record_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "db/base/coding.h"
#include "db/engine/record_rules.h"
#include "db/storage/data_record.h"
#include "db/storage/index_file.h"
#include "support/engine_errors.h"
#include "support/key_bytes.h"

namespace cairn {

using test::CodeOf;
namespace {

// An in-memory table behind the store interface: slots with a free chain,
// header counters, one key map per index, and a log of the lock, write and
// commit calls in the order they were made.
class FakeStore : public TRecordStore {
 public:
  struct Index {
    std::string Name;
    TIndexKeyLayout Layout;
    test::TKeyMap<std::int32_t> Keys;
  };

  // Sets up three indexes that the tests address by number: 0 is the primary on Call, 1 the unique
  // ByLocator on WWL, 2 the non-unique ByYear on Year. Call is marked as required here.
  FakeStore() {
    std::vector<TFieldDescriptor> fields = {MakeFieldDescriptor(1, "Id", ftInteger, 0, fstAutoInc),
                                            MakeFieldDescriptor(2, "Call", ftString, 12),
                                            MakeFieldDescriptor(3, "WWL", ftString, 6),
                                            MakeFieldDescriptor(4, "Year", ftSmallInt),
                                            MakeFieldDescriptor(5, "Note", ftBlob, 0, fstMemo)};
    fields[1].Required = true;
    TErrorContext c;
    c.Table = "vhfmstr";
    PrepareFieldDefinitions(fields, c);
    format_ = MakeRecordFormat("vhfmstr", "C:\\Morvast", fields);
    TFieldCatalog catalog(format_.Fields);
    TIndexDefinition primary;
    primary.Fields = {2};
    std::vector<TIndexDefinition> s(2);
    s[0].Name = "ByLocator";
    s[0].Unique = true;
    s[0].Fields = {3};
    s[1].Name = "ByYear";
    s[1].Fields = {4};
    for (const TIndexDescriptor& d : PrepareIndexDescriptors(primary, s, catalog, 1024, "vhfmstr"))
      indexes_.push_back({d.Name, TIndexKeyLayout(d, catalog, 0), {}});
  }

  const TRecordFormat& Format() const override { return format_; }
  void BeginWrite() override {
    EXPECT_FALSE(writeHeld_);
    writeHeld_ = true;
    Log.push_back("write+");
  }
  void EndWrite() override {
    EXPECT_TRUE(writeHeld_);
    writeHeld_ = false;
    Log.push_back("write-");
  }
  void LockRecord(std::int32_t slot) override {
    EXPECT_TRUE(writeHeld_);
    // Raised before the slot enters locked_, so a refused lock leaves nothing to unlock while the
    // write hold is still on.
    if (FailLocks) RaiseEngineError(CAIRN_RECLOCKFAILED, format_.Context());
    EXPECT_TRUE(locked_.insert(slot).second);
    Log.push_back("lock " + std::to_string(slot));
  }
  void UnlockRecord(std::int32_t slot) override {
    EXPECT_EQ(locked_.erase(slot), 1u);
    Log.push_back("unlock " + std::to_string(slot));
  }
  // Only looks; TakeSlot does the taking. Freed slots are handed out last in, first out, and go
  // before new ones: with slots 1 and 2 used and 1 freed, the answer is 1, not 3.
  std::int32_t NextFreeSlot() override { return free_.empty() ? nextSlot_ : free_.back(); }
  void TakeSlot(std::int32_t slot) override {
    EXPECT_TRUE(writeHeld_);
    EXPECT_EQ(slot, NextFreeSlot());
    if (!free_.empty())
      free_.pop_back();
    else
      ++nextSlot_;
  }
  void FreeSlot(std::int32_t slot) override {
    Slots.erase(slot);
    free_.push_back(slot);
  }
  void ReadRecord(std::int32_t slot, std::uint8_t* record) override {
    auto it = Slots.find(slot);
    if (it == Slots.end()) RaiseEngineError(CAIRN_FILECORRUPT, format_.Context());
    std::copy(it->second.begin(), it->second.end(), record);
  }
  void WriteRecord(std::int32_t slot, const std::uint8_t* record) override {
    EXPECT_TRUE(writeHeld_);
    EXPECT_TRUE(locked_.count(slot));
    Slots[slot].assign(record, record + format_.RecordSize);
  }
  std::int32_t LastRecordId() override { return LastId; }
  void SetLastRecordId(std::int32_t id) override { LastId = id; }
  std::int32_t LastAutoIncrement() override { return LastAutoInc; }
  void SetLastAutoIncrement(std::int32_t value) override { LastAutoInc = value; }
  void AddRecordCount(int delta) override { Count += delta; }
  int IndexCount() const override { return int(indexes_.size()); }
  const TIndexKeyLayout& IndexLayout(int index) const override { return indexes_[index].Layout; }
  std::string IndexName(int index) const override { return indexes_[index].Name; }
  bool KeyExists(int index, const std::vector<std::uint8_t>& key) override {
    return indexes_[index].Keys.count(key) > 0;
  }
  // emplace does not replace an entry, so keys must differ even in the non-unique index; two
  // records with equal years therefore need keys that BuildKey makes distinct.
  void InsertKey(int index, const std::vector<std::uint8_t>& key, std::int32_t slot) override {
    EXPECT_TRUE(indexes_[index].Keys.emplace(key, slot).second) << "duplicate entry";
    ++KeyInserts;
  }
  // A missing entry is an error and not a no-op, which is how a record that disagrees with its
  // index is noticed.
  void DeleteKey(int index, const std::vector<std::uint8_t>& key) override {
    if (indexes_[index].Keys.erase(key) == 0)
      RaiseEngineError(CAIRN_INDEXCORRUPT, format_.Context());
    ++KeyDeletes;
  }
  void PostBlobs(std::int32_t slot, std::uint8_t* record) override {
    const TFieldDescriptor& note = format_.Fields[4];
    std::int32_t handle = GetLE<std::int32_t>(FieldData(record, note));
    // A negative handle is an open buffer not yet stored. It is swapped for a made-up reference
    // that depends on the slot, 1001 for slot 1; zero and positive handles stay as they are.
    if (handle < 0) StoreBlobReference(record, note, 1000 + slot, true);
  }
  // Notes the handle and frees nothing. The list is not part of State(), so a test has to look at
  // it separately.
  void FreeBlobs(const std::uint8_t* record) override {
    FreedBlobs.push_back(GetLE<std::int32_t>(FieldData(record, format_.Fields[4])));
  }
  void Commit() override {
    EXPECT_TRUE(writeHeld_);
    Log.push_back("commit");
  }

  std::vector<std::uint8_t> Record(const std::string& call, const std::string& wwl,
                                   std::int16_t year) const {
    std::vector<std::uint8_t> r(format_.RecordSize, 0);
    SetField(format_, r.data(), 2, call.data(), call.size());
    SetField(format_, r.data(), 3, wwl.data(), wwl.size());
    SetField(format_, r.data(), 4, &year, 2);
    return r;
  }
  // Looks up the key built from the given bytes, not from the stored record. Slots start at 1,
  // which leaves 0 to mean no entry.
  std::int32_t SlotOfKey(int index, const std::vector<std::uint8_t>& record) const {
    auto it = indexes_[index].Keys.find(indexes_[index].Layout.BuildKey(record.data()));
    return it == indexes_[index].Keys.end() ? 0 : it->second;
  }
  std::size_t KeyCount(int index) const { return indexes_[index].Keys.size(); }
  bool Idle() const { return !writeHeld_ && locked_.empty(); }
  // Everything a failed change must leave as it was.
  auto State() const {
    // Copies, so later changes do not reach them. Log, FreedBlobs and the key call counts are left
    // out: they record calls made, which a change that is rolled back may well have issued.
    std::vector<test::TKeyMap<std::int32_t>> keys;
    for (const Index& i : indexes_) keys.push_back(i.Keys);
    return std::make_tuple(Slots, keys, LastId, LastAutoInc, Count, free_, nextSlot_);
  }

  std::map<std::int32_t, std::vector<std::uint8_t>> Slots;
  std::vector<std::string> Log;
  std::vector<std::int32_t> FreedBlobs;
  std::int32_t LastId = 0, LastAutoInc = 0;
  int Count = 0, KeyInserts = 0, KeyDeletes = 0;
  bool FailLocks = false;

 private:
  TRecordFormat format_;
  std::vector<Index> indexes_;
  std::vector<std::int32_t> free_;
  std::int32_t nextSlot_ = 1;
  std::set<std::int32_t> locked_;
  bool writeHeld_ = false;
};

std::int32_t IdField(const FakeStore& s, std::int32_t slot) {
  return GetLE<std::int32_t>(FieldData(s.Slots.at(slot).data(), s.Format().Fields[0]));
}

TEST(RecordChanges, InsertWritesRecordKeysCountersInLockOrder) {
  FakeStore s;
  s.LastAutoInc = 99;
  std::vector<std::uint8_t> r = s.Record("PA3ABC", "JO22", -2024);
  std::int32_t note = -1;  // an open BLOB buffer
  SetField(s.Format(), r.data(), 5, &note, 4);
  std::vector<std::uint8_t> stored(s.Format().RecordSize);
  EXPECT_EQ(PostInsertRecord(s, r.data(), {}, stored.data()), 1);
  // The order matters: giving up the record lock or the write hold before the commit would let
  // others in while the change is incomplete.
  EXPECT_EQ(s.Log, (std::vector<std::string>{"write+", "lock 1", "commit", "unlock 1", "write-"}));
  EXPECT_TRUE(s.Idle());
  EXPECT_EQ(stored, s.Slots.at(1));
  EXPECT_EQ(StoredRecordId(stored.data()), 1);
  EXPECT_EQ(IdField(s, 1), 100);
  // The hash must match one computed afresh from the stored record, so it has to be taken after
  // the last change to the bytes it covers.
  EXPECT_EQ(StoredRecordHash(stored.data()), RecordHashOf(s.Format(), stored.data()));
  EXPECT_EQ(GetLE<std::int32_t>(FieldData(stored.data(), s.Format().Fields[4])), 1001);
  EXPECT_EQ(s.LastId, 1);
  EXPECT_EQ(s.LastAutoInc, 100);
  EXPECT_EQ(s.Count, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.SlotOfKey(i, stored), 1) << "index " << i;

  // A given auto-increment value is kept; the next one continues after it.
  std::vector<std::uint8_t> given = s.Record("DL1XYZ", "JO33", -2023);
  std::int32_t id = 500;
  SetField(s.Format(), given.data(), 1, &id, 4);
  EXPECT_EQ(PostInsertRecord(s, given.data(), {}), 2);
  EXPECT_EQ(IdField(s, 2), 500);
  EXPECT_EQ(StoredRecordId(s.Slots.at(2).data()), 2);
  // The given 500 moved the counter, so this record gets 501, while record ids count on by
  // themselves: 1, 2, 3.
  EXPECT_EQ(PostInsertRecord(s, s.Record("G4ABC", "IO91", -2022).data(), {}), 3);
  EXPECT_EQ(IdField(s, 3), 501);
}

TEST(RecordChanges, DuplicateKeyLeavesTableUnchangedAndRetrySucceeds) {
  FakeStore s;
  PostInsertRecord(s, s.Record("PA3ABC", "JO22", -2024).data(), {});
  auto before = s.State();
  ECairnEngineError error(TEngineErrorRecord{});
  EXPECT_EQ(CodeOf([&] { PostInsertRecord(s, s.Record("PA3ABC", "JO33", -1).data(), {}); }, &error),
            CAIRN_KEYVIOL);
  EXPECT_EQ(error.ContextIndex(), "Primary");
  // Here Call is new and only the locator clashes, so the primary index has no objection; its map
  // must still hold no DL1XYZ entry afterwards.
  EXPECT_EQ(CodeOf([&] { PostInsertRecord(s, s.Record("DL1XYZ", "JO22", -1).data(), {}); }, &error),
            CAIRN_KEYVIOL);
  EXPECT_EQ(error.ContextIndex(), "ByLocator");
  EXPECT_TRUE(s.State() == before);
  EXPECT_TRUE(s.Idle());
  // The non-unique index accepts equal years.
  EXPECT_EQ(PostInsertRecord(s, s.Record("DL1XYZ", "JO33", -2024).data(), {}), 2);
  EXPECT_EQ(s.KeyCount(2), 2u);
  EXPECT_EQ(s.LastId, 2);
}

TEST(RecordChanges, FailedChecksAndLocksReleaseEverything) {
  FakeStore s;
  // With 7 in the counter, an insert that took 8 before failing would show in the comparison.
  s.LastAutoInc = 7;
  auto before = s.State();
  EXPECT_EQ(CodeOf([&] { PostInsertRecord(s, s.Record("   ", "JO22", -1).data(), {}); }),
            CAIRN_REQDERR);
  EXPECT_TRUE(s.State() == before);
  EXPECT_TRUE(s.Idle());
  s.FailLocks = true;
  // The write hold is already on when the lock is refused, so the insert must give it back on the
  // error path.
  EXPECT_EQ(CodeOf([&] { PostInsertRecord(s, s.Record("PA3ABC", "JO22", -1).data(), {}); }),
            CAIRN_RECLOCKFAILED);
  EXPECT_TRUE(s.State() == before);
  EXPECT_TRUE(s.Idle());
}

TEST(RecordChanges, UpdateReplacesOnlyChangedKeysAndKeepsRecordId) {
  FakeStore s;
  PostInsertRecord(s, s.Record("PA3ABC", "JO22", -2024).data(), {});
  PostInsertRecord(s, s.Record("DL1XYZ", "JO33", -2023).data(), {});
  std::vector<std::uint8_t> edit = s.Slots.at(1);
  TDigest readHash = StoredRecordHash(edit.data());
  SetField(s.Format(), edit.data(), 4, "\x00\x00", 2);  // Year 0: only ByYear changes
  StoreRecordId(edit.data(), 999);
  int inserts = s.KeyInserts, deletes = s.KeyDeletes;
  s.Log.clear();
  TUpdateOptions options;
  options.EditHash = readHash;
  PostUpdateRecord(s, 1, edit.data(), options);
  EXPECT_EQ(s.Log, (std::vector<std::string>{"write+", "lock 1", "commit", "unlock 1", "write-"}));
  // One delete and one insert in ByYear; the unchanged Call and locator keys are not touched.
  EXPECT_EQ(s.KeyInserts - inserts, 1);
  EXPECT_EQ(s.KeyDeletes - deletes, 1);
  EXPECT_EQ(StoredRecordId(s.Slots.at(1).data()), 1);
  EXPECT_NE(StoredRecordHash(s.Slots.at(1).data()), readHash);
  EXPECT_EQ(s.SlotOfKey(2, s.Slots.at(1)), 1);
  EXPECT_EQ(s.Count, 2);

  // The caller's hash is stale now: the record was changed meanwhile.
  auto before = s.State();
  // Record 1 still exists, but its hash no longer equals readHash, and the mismatch is reported
  // with this code.
  EXPECT_EQ(CodeOf([&] { PostUpdateRecord(s, 1, edit.data(), options); }), CAIRN_KEYORRECDELETED);
  // Moving onto another record's locator violates ByLocator.
  std::vector<std::uint8_t> clash = s.Slots.at(1);
  SetField(s.Format(), clash.data(), 3, "JO33", 4);
  ECairnEngineError error(TEngineErrorRecord{});
  // The default options do not carry readHash, so the update gets as far as the key check.
  EXPECT_EQ(CodeOf([&] { PostUpdateRecord(s, 1, clash.data(), {}); }, &error), CAIRN_KEYVIOL);
  EXPECT_EQ(error.ContextIndex(), "ByLocator");
  // A required field blanked.
  std::vector<std::uint8_t> blank = s.Slots.at(1);
  SetField(s.Format(), blank.data(), 2, nullptr, 0);
  EXPECT_EQ(CodeOf([&] { PostUpdateRecord(s, 1, blank.data(), {}); }), CAIRN_REQDERR);
  EXPECT_TRUE(s.State() == before);
  EXPECT_TRUE(s.Idle());
}

TEST(RecordChanges, DeleteRemovesKeysFreesBlobsAndSlotIsReused) {
  FakeStore s;
  std::vector<std::uint8_t> r = s.Record("PA3ABC", "JO22", -2024);
  std::int32_t note = -1;
  SetField(s.Format(), r.data(), 5, &note, 4);
  PostInsertRecord(s, r.data(), {});
  PostInsertRecord(s, s.Record("DL1XYZ", "JO33", -2023).data(), {});
  std::vector<std::uint8_t> first = s.Slots.at(1);

  auto before = s.State();
  TDigest stale{};
  EXPECT_EQ(CodeOf([&] { DeleteRecord(s, 1, stale); }), CAIRN_KEYORRECDELETED);
  EXPECT_TRUE(s.State() == before);
  EXPECT_TRUE(s.Idle());

  s.Log.clear();
  DeleteRecord(s, 1, StoredRecordHash(first.data()));
  EXPECT_EQ(s.Log, (std::vector<std::string>{"write+", "lock 1", "commit", "unlock 1", "write-"}));
  EXPECT_EQ(s.Count, 1);
  // Exactly one entry also shows that the refused delete above freed nothing, which the State()
  // comparison cannot tell.
  EXPECT_EQ(s.FreedBlobs, std::vector<std::int32_t>{1001});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.SlotOfKey(i, first), 0);
  EXPECT_EQ(s.KeyCount(0), 1u);
  // The freed slot is taken by the next insert; the record id keeps counting.
  EXPECT_EQ(PostInsertRecord(s, s.Record("PA3ABC", "JO22", -2024).data(), {}), 1);
  // Ids 1 and 2 were given out, so the record gets 3 although it sits in slot 1.
  EXPECT_EQ(StoredRecordId(s.Slots.at(1).data()), 3);
  // Exclusive delete (no hash) of a record whose index entry went missing.
  s.Slots.at(2)[s.Format().Fields[2].DataOffset()] = 'X';  // key no longer matches its entry
  EXPECT_EQ(CodeOf([&] { DeleteRecord(s, 2, std::nullopt); }), CAIRN_INDEXCORRUPT);
  EXPECT_TRUE(s.Idle());
}

}  // namespace
}  // namespace cairn
