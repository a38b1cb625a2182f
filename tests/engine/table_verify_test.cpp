// VERIFY TABLE on an intact table and on a table of damaged ones, each
// damage giving its engine code.
#include "db/engine/table_verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../storage/temp_dir.h"
#include "db/base/coding.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/table_repair.h"
#include "db/storage/blob_format.h"
#include "db/storage/data_file.h"
#include "db/storage/index_format.h"

namespace cairn::testing {
namespace {

// Numbers run on from 1, so fCall is 2 and fNotes 3; the request in SetUp and the cursor calls
// must use the same ones.
enum : std::uint16_t { fId = 1, fCall, fNotes };

// A file that can't be opened gives an empty vector, not an error, so a wrong path shows up only
// in what the caller does with the bytes.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file: truncation keeps the tail of a longer earlier version from surviving.
// The stream closes on return, so the bytes are written out before the engine opens the file.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class TableVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Start();
    session_ = engine_.CreateSession();
    directory_ = session_->OpenDatabase("Verify", dir_.Path());
    TTableCreateRequest request;
    request.Name = "T";
    request.Fields = {MakeFieldDescriptor(fId, "Id", ftInteger),
                      MakeFieldDescriptor(fCall, "Call", ftString, 20),
                      MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
    request.PrimaryIndex.Fields = {fId};
    request.SecondaryIndexes.push_back(
        TIndexDefinition{"ByCall", false, false, false, 0, false, {fCall}, {}});
    request.IndexPageSize = 1024;
    request.BlobBlockSize = 128;
    directory_->CreateTable(request);
    TDataCursor c(directory_);
    c.SetTableName("T");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    for (std::int32_t id = 1; id <= 200; ++id) {
      c.InitRecord(b.data());
      c.SetField(fId, b.data(), &id, sizeof id);
      const std::string call = "call" + std::to_string((id * 37) % 211);
      c.SetField(fCall, b.data(), call.data(), call.size());
      if (id % 4 == 0) {
        const std::string notes(300 + std::size_t(id), char('a' + id % 26));
        c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
        c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
      }
      c.PostInsert(b.data(), {.Reposition = true});
    }
    // Some deleted slots, so that the chain of deleted slots has members.
    for (int k = 0; k < 10; ++k) {
      c.SetRecordNumber(1 + k * 7);
      ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
      std::int32_t id = 0;
      c.GetField(fId, b.data(), &id);
      if (id % 4 == 0) --memos_;
      c.Delete(b.data(), true);
    }
    // The longest memo (Id 200, five blocks) cut to one block: free blocks.
    c.Last();
    ASSERT_EQ(c.Prior(b.data()), CAIRN_NONE);
    ASSERT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
    c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
    c.TruncateBlob(fNotes, b.data(), 10);
    c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  }
  void TearDown() override {
    if (directory_ != nullptr) session_->CloseDatabase(directory_);
  }

  TTempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  int memos_ = 50;  // ids divisible by 4, less the deleted ones
};

TEST_F(TableVerify, IntactTableIsClean) {
  std::vector<int> progress;
  std::vector<std::string> events;
  TVerifyOptions options;
  options.Progress = [&](int p) { progress.push_back(p); };
  options.Log = [&](const std::string& e) { events.push_back(e); };
  TVerifyReport report = VerifyTable(*directory_, "T", options);
  EXPECT_TRUE(report.Clean()) << report.Text();
  // Deleted slots still count as slots: 200 slots, 190 of them active.
  EXPECT_EQ(report.Slots, 200);
  EXPECT_EQ(report.ActiveRecords, 190);
  // 190 rows, each once in the primary index and once in ByCall.
  EXPECT_EQ(report.IndexEntries, 380);
  EXPECT_EQ(report.BlobValues, memos_);
  // Must stop the test here, since front() and back() on an empty vector are undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(events.empty());
}

struct TDamage {
  const char* Name;
  const char* File;
  std::function<void(std::vector<std::uint8_t>&)> Apply;
  // CAIRN_NONE accepts any problem whose part is BLOB.
  TErrorCode Code;
  std::int64_t RecordsAfterRepair;  // -1: the last slot's record may be gone
};

// A leaf page of the ByCall index (slot 1) with a previous page.
std::size_t LeafWithPrev(const std::vector<std::uint8_t>& idx, std::uint32_t pageSize) {
  // Takes the first match in file order. The loop condition keeps a partial page at the end from
  // being read.
  for (std::size_t at = kFirstPageOffset; at + pageSize <= idx.size(); at += pageSize)
    if (idx[at] == kPageLeaf && (idx[at + 3] | idx[at + 4]) != 0) return at;
  return 0;
}

TEST_F(TableVerify, EachDamageGivesItsCodeAndIsRepaired) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  const std::vector<TDamage> damages = {
      {"record count in the data header", "T.dat", [](auto& b) { b[41] += 1; }, CAIRN_HEADERCORRUPT,
       190},
      {"the chain of deleted slots cut", "T.dat", [](auto& b) { std::memset(&b[25], 0, 4); },
       CAIRN_HEADERCORRUPT, 190},
      // Counts the open refuses, mended before the repair opens the table.
      {"a record count beyond the slots", "T.dat",
       [](auto& b) { PutLE<std::int32_t>(&b[41], 16777216); }, CAIRN_HEADERCORRUPT, 190},
      {"the chain of deleted slots starting outside the file", "T.dat",
       [](auto& b) { PutLE<std::int32_t>(&b[25], 100000); }, CAIRN_HEADERCORRUPT, 190},
      {"a leaf's previous-page link", "T.idx",
       [](auto& b) {
         std::size_t at = LeafWithPrev(b, 1024);
         ASSERT_NE(at, 0u);
         b[at + 3] ^= 0x01;
       },
       CAIRN_INDEXCORRUPT, 190},
      // Index header numbers the open refuses, mended before it as well.
      {"the free index pages' chain starting outside the file", "T.idx",
       [](auto& b) { PutLE<std::int32_t>(&b[kIndexHdrFirstFree], 100000); }, CAIRN_HEADERCORRUPT,
       190},
      {"a root of the ByCall index outside the file", "T.idx",
       [](auto& b) { PutLE<std::int32_t>(&b[kIndexHdrRoots + kIndexHdrRootSize], 100000); },
       CAIRN_HEADERCORRUPT, 190},
      {"the index header counting pages the file does not hold", "T.idx",
       [](auto& b) {
         PutLE<std::int32_t>(&b[kIndexHdrNextPage],
                             GetLE<std::int32_t>(&b[kIndexHdrNextPage]) + 50);
       },
       CAIRN_HEADERCORRUPT, 190},
      {"the index file cut inside its pages", "T.idx", [](auto& b) { b.resize(b.size() - 3000); },
       CAIRN_HEADERCORRUPT, 190},
      {"the data file cut inside the last slot", "T.dat", [](auto& b) { b.resize(b.size() - 40); },
       CAIRN_HEADERCORRUPT, -1},
      // The RecordID breaks ties between equal keys of ByCall, so a shared
      // one leaves two identical keys in its tree.
      {"two records sharing a RecordID", "T.dat",
       [](auto& b) {
         const std::size_t size = GetLE<std::uint16_t>(&b[kDataHdrRecordSize]);
         const std::size_t first = b.size() - 200 * size;
         std::memcpy(&b[first + 9 * size + 5], &b[first + 2 * size + 5], 4);  // slot 10 := slot 3
       },
       CAIRN_FILECORRUPT, 190},
      {"a BLOB block overwritten", "T.blb",
       [](auto& b) {
         ASSERT_GT(b.size(), 2048u);
         std::memset(&b[1024], 0x5A, 512);
       },
       // The BLOB layer decides the code (a block whose revision is
       // foreign reads as changed by another user): any BLOB problem.
       CAIRN_NONE, 190},
      {"the free BLOB chain starting at a block of a value", "T.blb",
       [](auto& b) { PutLE<std::int32_t>(&b[25], 1); }, CAIRN_MEMOCORRUPT, 190},
      {"the free BLOB chain lost", "T.blb", [](auto& b) { PutLE<std::int32_t>(&b[25], 0); },
       CAIRN_MEMOCORRUPT, 190},
      {"the free BLOB chain starting outside the file", "T.blb",
       [](auto& b) { PutLE<std::int32_t>(&b[25], 100000); }, CAIRN_HEADERCORRUPT, 190},
      {"the BLOB header counting blocks the file does not hold", "T.blb",
       [](auto& b) { PutLE<std::int32_t>(&b[29], GetLE<std::int32_t>(&b[29]) + 40); },
       CAIRN_MEMOCORRUPT, 190},
      {"a free BLOB block linked back to the head", "T.blb",
       [](auto& b) {
         const std::int32_t head = GetLE<std::int32_t>(&b[25]);
         ASSERT_GT(head, 0);
         const std::int32_t next = GetLE<std::int32_t>(&b[512 + (head - 1) * 128 + 4]);
         ASSERT_GT(next, 0) << "the fixture frees more than one block";
         PutLE<std::int32_t>(&b[512 + (next - 1) * 128 + 4], head);
       },
       CAIRN_MEMOCORRUPT, 190},
  };
  const std::vector<std::uint8_t> datBytes = ReadBytes(dir_.File("T.dat"));
  const std::vector<std::uint8_t> idxBytes = ReadBytes(dir_.File("T.idx"));
  const std::vector<std::uint8_t> blbBytes = ReadBytes(dir_.File("T.blb"));
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.Name);
    WriteBytes(dir_.File("T.dat"), datBytes);
    WriteBytes(dir_.File("T.idx"), idxBytes);
    WriteBytes(dir_.File("T.blb"), blbBytes);
    std::vector<std::uint8_t> bytes = ReadBytes(dir_.File(d.File));
    d.Apply(bytes);
    WriteBytes(dir_.File(d.File), bytes);
    TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
    TVerifyReport report = VerifyTable(*directory, "T");
    EXPECT_FALSE(report.Clean());
    bool found = false;
    for (const TVerifyProblem& p : report.Problems)
      found = found || p.Code == d.Code || (d.Code == CAIRN_NONE && p.Part == "BLOB");
    EXPECT_TRUE(found) << report.Text();

    std::vector<std::string> events;
    TRepairOptions options;
    options.Log = [&](const std::string& e) { events.push_back(e); };
    TRepairReport repair = RepairTable(*directory, "T", options);
    EXPECT_FALSE(events.empty());
    TVerifyReport after = VerifyTable(*directory, "T");
    session_->CloseDatabase(directory);
    EXPECT_TRUE(after.Clean()) << after.Text();
    if (d.RecordsAfterRepair >= 0)
      EXPECT_EQ(repair.Records, d.RecordsAfterRepair) << repair.Text();
    else
      EXPECT_GE(repair.Records, 189) << repair.Text();
    EXPECT_EQ(after.ActiveRecords, repair.Records);
  }
}

// An index file as a process killed in the middle of a page split leaves
// it without its journal: the primary index's root already names a page
// whose image never reached the file (zeros, which read as a root page on
// the path). Opening the table in key order fails there; REPAIR must not
// walk the old tree at all, only build it again from the records.
TEST_F(TableVerify, RepairRebuildsATreeTornInASplit) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::vector<std::uint8_t> idx = ReadBytes(dir_.File("T.idx"));
  const std::uint32_t pageSize = 1024;
  auto pageAt = [&](std::int32_t number) {
    return kFirstPageOffset + std::size_t(number - 1) * pageSize;
  };
  const std::int32_t root = GetLE<std::int32_t>(&idx[kIndexHdrRoots]);
  ASSERT_GT(root, 0);
  ASSERT_EQ(idx[pageAt(root) + kPageHdrType], kPageRootBranch) << "the fixture's primary splits";
  const int keyLength = GetLE<std::uint16_t>(&idx[kIndexDescriptorsOffset + kDescKeyLength]);
  const std::int32_t child = GetLE<std::int32_t>(&idx[pageAt(root) + kPageHeaderSize + keyLength]);
  ASSERT_GT(child, 0);
  ASSERT_LE(pageAt(child) + pageSize, idx.size());
  std::memset(&idx[pageAt(child)], 0, pageSize);
  WriteBytes(dir_.File("T.idx"), idx);

  directory_ = session_->OpenDatabase("Verify", dir_.Path());
  {
    TDataCursor c(directory_);
    c.SetTableName("T");
    try {
      c.Open();
      FAIL() << "the torn tree opened";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_INDEXCORRUPT) << e.what();
    }
  }
  EXPECT_FALSE(VerifyTable(*directory_, "T").Clean());
  TRepairReport repair = RepairTable(*directory_, "T");
  EXPECT_EQ(repair.Records, 190) << repair.Text();
  TVerifyReport after = VerifyTable(*directory_, "T");
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(after.ActiveRecords, 190);
  EXPECT_EQ(after.IndexEntries, 380);
  // Every kept row is reached again through the primary index, in order.
  TDataCursor c(directory_);
  c.SetTableName("T");
  c.Open();
  std::vector<std::uint8_t> b(c.RecordSize());
  std::int32_t previous = 0, rows = 0;
  c.First();
  while (c.Next(b.data()) == CAIRN_NONE) {
    std::int32_t id = 0;
    c.GetField(fId, b.data(), &id);
    EXPECT_GT(id, previous);
    previous = id;
    ++rows;
  }
  EXPECT_EQ(rows, 190);
}

// Two records with one primary key: the later slot is refused, deleted and
// listed, never dropped unreported.
TEST_F(TableVerify, RepairListsRecordsAUniqueKeyRefuses) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::vector<std::uint8_t> bytes = ReadBytes(dir_.File("T.dat"));
  const std::size_t recordSize = bytes[45] | (bytes[46] << 8);
  // 2816, where slot 1 begins; slot n begins n - 1 record sizes further on.
  const std::size_t first = 512 + 768 * 3;
  // Id is the first field: its NULL flag and four bytes follow the record
  // header. Slot 3 takes slot 2's Id (both are live: slot 1 was deleted).
  std::vector<std::uint8_t> probe = bytes;
  std::size_t idOffset = 0;
  // Finds the Id by its values instead of a fixed offset. The search starts at 25, so 0 can mean
  // not found, and the bound keeps the four bytes inside the record.
  for (std::size_t off = 25; off + 4 < recordSize; ++off) {
    // slot 2 holds Id 2 and slot 3 Id 3
    std::int32_t a, b;
    std::memcpy(&a, &probe[first + recordSize + off], 4);
    std::memcpy(&b, &probe[first + 2 * recordSize + off], 4);
    if (a == 2 && b == 3) {
      idOffset = off;
      break;
    }
  }
  ASSERT_NE(idOffset, 0u);
  // Slot 3 now also holds Id 2; slot 2 keeps its own.
  std::memcpy(&bytes[first + 2 * recordSize + idOffset], &bytes[first + recordSize + idOffset], 4);
  WriteBytes(dir_.File("T.dat"), bytes);
  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  EXPECT_FALSE(VerifyTable(*directory, "T").Clean());
  TRepairReport repair = RepairTable(*directory, "T");
  TVerifyReport after = VerifyTable(*directory, "T");
  session_->CloseDatabase(directory);
  EXPECT_TRUE(after.Clean()) << after.Text();
  // 190 live rows less the one refused.
  EXPECT_EQ(repair.Records, 189);
  ASSERT_EQ(repair.Dropped.size(), 1u) << repair.Text();
  EXPECT_EQ(repair.Dropped[0].Slot, 3u);
  EXPECT_NE(repair.Dropped[0].What.find("primary index"), std::string::npos);
}

// Two records naming one chain: VERIFY reports the shared blocks; REPAIR
// keeps the earlier slot's value, sets the later one's to NULL and lists it.
TEST_F(TableVerify, ABlobChainOfTwoRecords) {
  std::size_t flag = 0, recordSize = 0, first = 0;
  {
    TDataCursor c(directory_);
    c.SetTableName("T");
    c.Open();
    const TDataFile& data = c.Table()->Data();
    for (const TFieldDescriptor& f : data.Fields())
      if (f.Number == fNotes) flag = f.Offset;
    recordSize = data.RecordSize();
    first = std::size_t(data.FirstBufferOffset());
  }
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::vector<std::uint8_t> bytes = ReadBytes(dir_.File("T.dat"));
  std::vector<std::size_t> withMemo;  // slot offsets of live records with a memo
  for (std::size_t at = first; at + recordSize <= bytes.size() && withMemo.size() < 2;
       at += recordSize)
    if (bytes[at] == 0 && bytes[at + flag] != 0) withMemo.push_back(at);
  ASSERT_EQ(withMemo.size(), 2u);
  std::memcpy(&bytes[withMemo[1] + flag + 1], &bytes[withMemo[0] + flag + 1], kBlobRefSize);
  WriteBytes(dir_.File("T.dat"), bytes);
  const std::uint32_t later = std::uint32_t((withMemo[1] - first) / recordSize + 1);

  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  TVerifyReport report = VerifyTable(*directory, "T");
  bool shared = false;
  for (const TVerifyProblem& p : report.Problems)
    shared = shared || (p.Code == CAIRN_MEMOCORRUPT && p.Slot == later &&
                        p.Text.find("as well") != std::string::npos);
  EXPECT_TRUE(shared) << report.Text();
  TRepairReport repair = RepairTable(*directory, "T");
  ASSERT_EQ(repair.Dropped.size(), 1u) << repair.Text();
  EXPECT_EQ(repair.Dropped[0].Slot, later);
  TVerifyReport after = VerifyTable(*directory, "T");
  session_->CloseDatabase(directory);
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(after.BlobValues, memos_ - 1);
}

// The BLOB file lost: the table does not open; the repair makes the file
// again, sets every memo to NULL and lists each, and the table takes new
// memos afterwards.
TEST_F(TableVerify, RepairMakesAMissingBlobFileAgain) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  ASSERT_EQ(std::remove(dir_.File("T.blb").c_str()), 0);
  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  {
    TDataCursor c(directory);
    c.SetTableName("T");
    EXPECT_THROW(c.Open(), ECairnEngineError);
  }
  EXPECT_FALSE(VerifyTable(*directory, "T").Clean());
  TRepairReport repair = RepairTable(*directory, "T");
  EXPECT_TRUE(repair.BlobFileRecreated);
  EXPECT_EQ(repair.Records, 190);
  EXPECT_EQ(std::int64_t(repair.Dropped.size()), memos_) << repair.Text();
  for (const TRepairDrop& d : repair.Dropped) {
    EXPECT_EQ(d.What, "BLOB field Notes (the BLOB file was missing)");
    EXPECT_NE(d.Record.find("Id="), std::string::npos) << d.Record;
  }
  TVerifyReport after = VerifyTable(*directory, "T");
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(after.BlobValues, 0);

  TDataCursor c(directory);
  c.SetTableName("T");
  c.Open();
  std::vector<std::uint8_t> b(c.RecordSize());
  std::int32_t id = 1000;
  c.InitRecord(b.data());
  c.SetField(fId, b.data(), &id, sizeof id);
  const std::string notes(700, 'n');
  c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
  c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
  c.PostInsert(b.data(), {.Reposition = true});
  c.Close();
  TVerifyReport written = VerifyTable(*directory, "T");
  session_->CloseDatabase(directory);
  EXPECT_TRUE(written.Clean()) << written.Text();
  EXPECT_EQ(written.BlobValues, 1);
}

// The same for an encrypted table: the BLOB file made again is enciphered
// like the rest, so that the memos written afterwards read back in a new
// session.
TEST_F(TableVerify, RepairMakesAMissingBlobFileOfAnEncryptedTableAgain) {
  session_->AddPassword("Secret");
  TTableCreateRequest request;
  request.Name = "E";
  request.Fields = {MakeFieldDescriptor(fId, "Id", ftInteger),
                    MakeFieldDescriptor(fCall, "Call", ftString, 20),
                    MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
  request.PrimaryIndex.Fields = {fId};
  request.BlobBlockSize = 128;
  request.Encrypted = true;
  request.Password = "Secret";
  directory_->CreateTable(request);
  auto append = [&](TDataDirectory* directory, std::int32_t id) {
    TDataCursor c(directory);
    c.SetTableName("E");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    c.InitRecord(b.data());
    c.SetField(fId, b.data(), &id, sizeof id);
    const std::string notes(300, char('a' + id));
    c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
    c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
    c.PostInsert(b.data(), {.Reposition = true});
  };
  for (std::int32_t id = 1; id <= 3; ++id) append(directory_, id);
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  ASSERT_EQ(std::remove(dir_.File("E.blb").c_str()), 0);

  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  TRepairReport repair = RepairTable(*directory, "E");
  EXPECT_TRUE(repair.BlobFileRecreated);
  EXPECT_EQ(repair.Dropped.size(), 3u) << repair.Text();
  append(directory, 4);
  session_->CloseDatabase(directory);

  TDataSession* other = engine_.CreateSession();
  other->AddPassword("Secret");
  directory = other->OpenDatabase("Other", dir_.Path());
  TVerifyReport after = VerifyTable(*directory, "E");
  other->CloseDatabase(directory);
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(after.ActiveRecords, 4);
  EXPECT_EQ(after.BlobValues, 1);
}

// Freed blocks are found again by a repair that makes the free chain anew:
// the next values use them before the file grows.
TEST_F(TableVerify, RepairedFreeChainIsReused) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::vector<std::uint8_t> blb = ReadBytes(dir_.File("T.blb"));
  ASSERT_NE(GetLE<std::int32_t>(&blb[25]), 0);
  PutLE<std::int32_t>(&blb[25], 0);
  WriteBytes(dir_.File("T.blb"), blb);
  const std::size_t size = blb.size();
  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  (void)RepairTable(*directory, "T");
  {
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    std::int32_t id = 1000;
    c.InitRecord(b.data());
    c.SetField(fId, b.data(), &id, sizeof id);
    const std::string notes(200, 'n');  // two blocks of 128 bytes
    c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
    c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
    c.PostInsert(b.data(), {.Reposition = true});
  }
  TVerifyReport after = VerifyTable(*directory, "T");
  session_->CloseDatabase(directory);
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(ReadBytes(dir_.File("T.blb")).size(), size);
}

// The index file lost: the table opens on the record id alone. A repair
// that is given the table's own definitions builds them again and lists,
// with its values, each record a unique key refuses.
// The full-text parameters (stop words, space and include characters) live
// on index pages, which a repair builds again: they stay as they were, with
// the table's own index definitions or with definitions given instead.
// An index definition whose key compression is none the page code knows
// would have REPAIR build pages that read back otherwise than written: the
// open refuses it, and VERIFY and REPAIR with it, changing nothing.
TEST_F(TableVerify, AnUnknownKeyCompressionIsRefused) {
  session_->CloseDatabase(directory_);
  directory_ = nullptr;
  std::vector<std::uint8_t> idx = ReadBytes(dir_.File("T.idx"));
  idx[kIndexDescriptorsOffset + kIndexDescriptorSize * 1 + kDescCompression] = 0x80;
  WriteBytes(dir_.File("T.idx"), idx);
  const std::vector<std::uint8_t> dat = ReadBytes(dir_.File("T.dat"));
  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  try {
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    ADD_FAILURE() << "the table opened";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_HEADERCORRUPT);
    EXPECT_EQ(e.ContextIndex(), "ByCall");
    EXPECT_EQ(e.ContextDetail(), "key compression");
  }
  EXPECT_THROW(RepairTable(*directory, "T"), ECairnEngineError);
  EXPECT_EQ(ReadBytes(dir_.File("T.idx")), idx);
  EXPECT_EQ(ReadBytes(dir_.File("T.dat")), dat);
  session_->CloseDatabase(directory);
}

TEST_F(TableVerify, RepairKeepsTheFullTextParameters) {
  auto parameters = [&] {
    TDataCursor c(directory_);
    c.SetTableName("T");
    c.Open();
    return c.Table()->Index().ReadTextParameters();
  };
  const std::optional<TTextParameters> before = parameters();
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(before->StopWords.empty());
  TRepairOptions replaced;
  replaced.Indexes = TRepairIndexes{};
  replaced.Indexes->Primary.Fields = {fId};
  for (const TRepairOptions& options : {TRepairOptions{}, replaced}) {
    SCOPED_TRACE(options.Indexes ? "definitions given" : "own definitions");
    RepairTable(*directory_, "T", options);
    EXPECT_EQ(parameters(), before);
    TVerifyReport after = VerifyTable(*directory_, "T");
    EXPECT_TRUE(after.Clean()) << after.Text();
  }
}

TEST_F(TableVerify, RepairReplacesIndexDefinitions) {
  {
    // A second record with Id 5, accepted while the key was gone.
    session_->CloseDatabase(directory_);
    directory_ = nullptr;
    ASSERT_EQ(std::remove(dir_.File("T.idx").c_str()), 0);
    TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    std::int32_t id = 5;
    c.InitRecord(b.data());
    c.SetField(fId, b.data(), &id, sizeof id);
    c.SetField(fCall, b.data(), "twin", 4);
    c.PostInsert(b.data(), {.Reposition = true});
    c.Close();
    session_->CloseDatabase(directory);
  }
  TDataDirectory* directory = session_->OpenDatabase("Verify", dir_.Path());
  TRepairOptions options;
  options.Indexes = TRepairIndexes{};
  options.Indexes->Primary.Fields = {fId};
  options.Indexes->Secondary.push_back(
      TIndexDefinition{"ByCall", false, false, false, 0, false, {fCall}, {}});
  TRepairReport repair = RepairTable(*directory, "T", options);
  EXPECT_EQ(repair.Records, 190);
  ASSERT_EQ(repair.Dropped.size(), 1u) << repair.Text();
  EXPECT_NE(repair.Dropped[0].What.find("primary index"), std::string::npos);
  // The later slot of the two goes; the new record may have taken a
  // deleted slot before the old one.
  EXPECT_EQ(repair.Dropped[0].Record.rfind("Id=5, Call=", 0), 0u) << repair.Dropped[0].Record;
  TVerifyReport after = VerifyTable(*directory, "T");
  EXPECT_TRUE(after.Clean()) << after.Text();
  EXPECT_EQ(after.IndexEntries, 380);
  {
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    EXPECT_FALSE(c.Table()->Index().IsDefaultPrimary());
    EXPECT_EQ(c.Table()->Index().SecondaryCount(), 1);
  }
  session_->CloseDatabase(directory);

  // Definitions that cannot be built change nothing, not even the memos a
  // repair would set to NULL.
  std::vector<std::uint8_t> blb = ReadBytes(dir_.File("T.blb"));
  std::memset(&blb[1024], 0x5A, 512);
  WriteBytes(dir_.File("T.blb"), blb);
  directory = session_->OpenDatabase("Verify", dir_.Path());
  const std::string damaged = VerifyTable(*directory, "T").Text();
  TRepairOptions twice = options;
  twice.Indexes->Secondary.push_back(twice.Indexes->Secondary[0]);
  EXPECT_THROW(RepairTable(*directory, "T", twice), ECairnEngineError);
  EXPECT_EQ(VerifyTable(*directory, "T").Text(), damaged);
  EXPECT_FALSE(RepairTable(*directory, "T", options).Dropped.empty());
  EXPECT_TRUE(VerifyTable(*directory, "T").Clean());
  session_->CloseDatabase(directory);
}

}  // namespace
}  // namespace cairn::testing
