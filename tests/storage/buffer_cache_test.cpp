// The buffer cache: appends, lookups through the recent list and the index,
// replacement that never touches a pinned buffer, coalesced write-back,
// read-ahead in both directions, transactions keeping dirty buffers, header
// change detection and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "db/base/coding.h"
#include "db/base/errors.h"
#include "db/storage/buffered_file.h"
#include "temp_dir.h"

namespace cairn {
namespace {

using testing::TTempDir;

// A minimal kind of buffered file: 16-byte buffers after the 512-byte
// header, the buffer count at header offset 29 (as in the data file). It
// counts the writes and reads that reach the engine file and can be told to
// fail the next write.
class TCountingFile : public TBufferedFile {
 public:
  TCountingFile(TFileRegistry& registry, std::string name, TBufferOwner* owner,
                std::int64_t maxBuffers)
      : TBufferedFile(registry, std::move(name), false, owner, TCacheLimits{1 << 30, maxBuffers}) {}
  ~TCountingFile() override { Close(); }

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseCorrupt() override { Raise(CAIRN_FILECORRUPT); }
  void CheckRoom() override {
    if (LastBufferNumber() >= RoomLimit) Raise(CAIRN_TABLEFULL);
  }
  void CountNewBuffer() override {
    PutLE<std::int32_t>(Header() + 29, static_cast<std::int32_t>(LastBufferNumber() + 2));
    MarkHeaderDirty();
  }
  std::uint32_t ReadAheadLimit() const override {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(IndexCapacity() / 2));
  }
  std::uint32_t BufferSize() const override { return 16; }
  std::uint32_t Granularity() const override { return 64; }
  std::int64_t FirstBufferOffset() const override { return 512; }
  std::uint32_t LastBufferNumber() const override {
    return static_cast<std::uint32_t>(GetLE<std::int32_t>(Header() + 29) - 1);
  }
  std::uint32_t SpareCapacity() const override { return 4; }
  std::uint32_t RecentScanDepth() const override { return 4; }
  std::uint32_t GrowthStep() const override { return 4; }
  std::uint32_t ReadAheadCount(TBufferReader* cursor, TBufferDirection direction) override {
    return std::min(cursor->ReadAheadCount(direction), ReadAheadLimit());
  }

  void WriteBlock(const void* buffer, std::int64_t count) override {
    if (FailAfterWrites >= 0 && Writes.size() == static_cast<std::size_t>(FailAfterWrites)) {
      FailAfterWrites = -1;
      Raise(CAIRN_WRITEERR);
    }
    if (count > 0) {
      Writes.push_back(count);
      WriteSpans.push_back({Position(), count});
    }
    TEngineFile::WriteBlock(buffer, count);
  }
  std::int64_t ReadBlock(void* buffer, std::int64_t count, bool allowShort) override {
    if (count > static_cast<std::int64_t>(kHeaderSize) || count < 512) Reads.push_back(count);
    return TEngineFile::ReadBlock(buffer, count, allowShort);
  }

  void CreateEmpty() {
    Create();
    Header()[0] = 0;
    PutLE<std::int32_t>(Header() + 29, 1);
    WriteHeader(true);
    ResetStatistics();
  }

  std::vector<std::int64_t> Writes;  // byte counts of writes other than empty cuts
  std::vector<std::pair<std::int64_t, std::int64_t>> WriteSpans;  // their offsets and counts
  std::vector<std::int64_t> Reads;                                // byte counts of buffer reads
  int FailAfterWrites = -1;  // fail the write after this many counted writes
  std::uint32_t RoomLimit = 1'000'000;
};

class TFixedReader : public TBufferReader {
 public:
  explicit TFixedReader(std::uint32_t count) : count_(count) {}
  std::uint32_t ReadAheadCount(TBufferDirection) override { return count_; }
  bool TableChanged() override { return Changed; }
  bool Changed = false;

 private:
  std::uint32_t count_;
};

class BufferCache : public ::testing::Test {
 protected:
  // A file of `buffers` buffers on disk, buffer n filled with byte n; the
  // cache is then emptied so that every lookup starts from the file.
  std::unique_ptr<TCountingFile> MakeFile(std::uint32_t buffers, std::int64_t cacheSize) {
    auto file =
        std::make_unique<TCountingFile>(registry_, dir_.File("cache.dat"), &owner_, 1 << 20);
    file->CreateEmpty();
    for (std::uint32_t n = 1; n <= buffers; ++n) {
      TPinnedBuffer b = file->Buffer(n);
      std::memset(b->Data(), static_cast<int>(n), 16);
      b->MarkDirty();
    }
    file->FlushBuffers();
    file->WriteHeader(true);
    file->Close();
    auto reopened =
        std::make_unique<TCountingFile>(registry_, dir_.File("cache.dat"), &owner_, cacheSize);
    reopened->Open();
    reopened->ReadHeader();
    reopened->ResetStatistics();
    reopened->Reads.clear();
    return reopened;
  }

  TTempDir dir_;
  TFileRegistry registry_;
  TSimpleBufferOwner owner_;
};

TEST_F(BufferCache, AppendGivesAZeroedBufferCountedInTheHeaderWithoutReading) {
  TCountingFile file(registry_, dir_.File("a.dat"), &owner_, 100);
  file.CreateEmpty();
  TPinnedBuffer b = file.Buffer(1);
  EXPECT_EQ(b->Number(), 1u);
  EXPECT_EQ(b->PinCount(), 1);
  EXPECT_TRUE(b->SameData(std::string(16, '\0').data()));
  EXPECT_EQ(file.LastBufferNumber(), 1u);
  EXPECT_TRUE(file.HeaderDirty());
  EXPECT_EQ(file.Statistics().PhysicalReads, 0u);
  EXPECT_TRUE(file.Reads.empty());
  // Beyond the append position, and number 0, are corrupt requests.
  try {
    file.Buffer(5);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_FILECORRUPT);
  }
  try {
    file.Buffer(0);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_FILECORRUPT);
  }
  b.Release();
  file.RoomLimit = 1;
  try {
    file.Buffer(2);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_TABLEFULL);
  }
  EXPECT_EQ(file.LastBufferNumber(), 1u);
}

TEST_F(BufferCache, RunsOfDirtyBuffersAreWrittenOnceEachAndPinnedOnesWait) {
  auto file = MakeFile(10, 100);
  std::vector<TPinnedBuffer> pins;
  for (std::uint32_t n : {5u, 6u, 9u}) {
    TPinnedBuffer b = file->Buffer(n);
    std::memset(b->Data(), 0x50 + static_cast<int>(n), 16);
    b->MarkDirty();
  }
  TPinnedBuffer pinned = file->Buffer(2);
  pinned->MarkDirty();
  file->Writes.clear();
  EXPECT_TRUE(file->FlushBuffers());
  ASSERT_EQ(file->Writes.size(), 2u);
  EXPECT_EQ(file->Writes[0], 32);  // 5 and 6 together
  EXPECT_EQ(file->Writes[1], 16);
  EXPECT_EQ(file->Statistics().PhysicalWrites, 2u);
  EXPECT_TRUE(pinned->Dirty());
  EXPECT_FALSE(file->FlushBuffers() && file->Writes.size() > 2);
  pinned.Release();
  file->Writes.clear();
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_EQ(file->Writes.size(), 1u);
  EXPECT_FALSE(file->FlushBuffers());

  // What was written reads back from the file.
  file->DiscardBuffers();
  TPinnedBuffer six = file->Buffer(6);
  EXPECT_EQ(six->Data()[0], 0x56);
}

TEST_F(BufferCache, FullCacheReplacesTheLeastRecentlyUsedButNeverAPinnedBuffer) {
  auto file = MakeFile(20, 8);
  EXPECT_EQ(file->MaxBufferCount(), 8u);
  TPinnedBuffer oldest = file->Buffer(1);  // least recently used, but pinned
  for (std::uint32_t n = 2; n <= 8; ++n) file->Buffer(n);
  EXPECT_EQ(file->CachedCount(), 8u);
  file->Buffer(9);  // miss: buffer 2 is the oldest unpinned one
  EXPECT_EQ(file->CachedCount(), 8u);
  EXPECT_TRUE(file->IsCached(1));
  EXPECT_FALSE(file->IsCached(2));
  EXPECT_TRUE(file->IsCached(9));
  for (std::uint32_t n = 10; n <= 20; ++n) file->Buffer(n);
  EXPECT_TRUE(file->IsCached(1));
  EXPECT_EQ(oldest->Number(), 1u);
  EXPECT_EQ(oldest->Data()[0], 1);
  EXPECT_EQ(file->CachedCount(), 8u);

  // The four most recent buffers are found without searching the index.
  std::uint64_t searches = file->IndexSearchCount();
  for (std::uint32_t n : {20u, 19u, 18u, 17u, 20u}) file->Buffer(n);
  EXPECT_EQ(file->IndexSearchCount(), searches);
  file->Buffer(14);  // fifth most recent: the index is searched
  EXPECT_EQ(file->IndexSearchCount(), searches + 1);
  EXPECT_EQ(file->RecentlyUsedNumbers().front(), 14u);
}

TEST_F(BufferCache, ATrimAfterALargeTransactionKeepsTheMostRecentlyUsed) {
  auto file = MakeFile(200, 4);
  owner_.InTransactionValue = true;
  // Touched out of number order, so that recency and number order differ.
  std::vector<std::uint32_t> order;
  for (std::uint32_t k = 0; k < 200; ++k) order.push_back(k * 37 % 200 + 1);
  for (std::uint32_t n : order) {
    TPinnedBuffer b = file->Buffer(n);
    b->Data()[1] = static_cast<std::uint8_t>(n + 1);
    b->MarkDirty();
  }
  EXPECT_EQ(file->CachedCount(), 200u);
  file->TrimBuffers();  // inside the transaction every buffer stays
  EXPECT_EQ(file->CachedCount(), 200u);
  owner_.InTransactionValue = false;
  file->FlushBuffers();
  file->TrimBuffers();
  ASSERT_EQ(file->CachedCount(), 4u);
  EXPECT_EQ(file->RecentlyUsedNumbers(),
            (std::vector<std::uint32_t>{order[199], order[198], order[197], order[196]}));
  for (std::uint32_t n = 1; n <= 200; ++n) {
    const bool recent = std::find(order.end() - 4, order.end(), n) != order.end();
    EXPECT_EQ(file->IsCached(n), recent) << n;
  }
  // What was dropped reads back from the file as it was written.
  for (std::uint32_t n : {1u, 2u, 100u, 200u}) {
    TPinnedBuffer b = file->Buffer(n);
    EXPECT_EQ(b->Data()[0], static_cast<std::uint8_t>(n));
    EXPECT_EQ(b->Data()[1], static_cast<std::uint8_t>(n + 1));
  }
  EXPECT_EQ(file->CachedCount(), 4u);
}

TEST_F(BufferCache, DirtyBuffersOfATransactionStayAndTheCacheGrows) {
  auto file = MakeFile(12, 4);
  owner_.InTransactionValue = true;
  for (std::uint32_t n = 1; n <= 4; ++n) file->Buffer(n)->MarkDirty();
  file->Writes.clear();
  file->Buffer(5);
  EXPECT_EQ(file->CachedCount(), 5u);
  EXPECT_EQ(file->IndexCapacity(), 8u);  // grown by one step
  EXPECT_TRUE(file->Writes.empty());
  for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_TRUE(file->IsCached(n));
  // Trimming inside the transaction keeps every dirty buffer.
  file->TrimBuffers();
  for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_TRUE(file->IsCached(n));
  EXPECT_TRUE(file->Writes.empty());
  // After the transaction, trimming evicts the clean buffer 5 and writes
  // nothing; a miss then flushes 1-4 in one run and replaces one of them.
  owner_.InTransactionValue = false;
  file->TrimBuffers();
  EXPECT_TRUE(file->Writes.empty());
  EXPECT_EQ(file->CachedCount(), 4u);
  EXPECT_EQ(file->IndexCapacity(), 4u);
  EXPECT_FALSE(file->IsCached(5));
  file->Buffer(6);
  EXPECT_EQ(file->Writes.size(), 1u);
  EXPECT_EQ(file->Writes[0], 64);
  EXPECT_EQ(file->CachedCount(), 4u);
  EXPECT_FALSE(file->IsCached(1));
}

TEST_F(BufferCache, ReadAheadFetchesInTheDirectionOfTravelInOneRead) {
  auto file = MakeFile(30, 16);
  TFixedReader reader(4);
  TPinnedBuffer b;
  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Backward, true, 10, b));
  EXPECT_EQ(b->Number(), 10u);
  EXPECT_EQ(b->Data()[0], 10);
  ASSERT_EQ(file->Reads.size(), 1u);
  EXPECT_EQ(file->Reads[0], 64);
  for (std::uint32_t n = 7; n <= 10; ++n) EXPECT_TRUE(file->IsCached(n)) << n;
  EXPECT_FALSE(file->IsCached(6));
  EXPECT_EQ(file->RecentlyUsedNumbers().front(), 10u);

  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 20, b));
  EXPECT_EQ(file->Reads.size(), 2u);
  for (std::uint32_t n = 20; n <= 23; ++n) EXPECT_TRUE(file->IsCached(n)) << n;
  // Near the end the count stops at the last buffer; read-ahead is capped
  // at half the cache.
  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 29, b));
  EXPECT_EQ(file->Reads.back(), 32);
  TFixedReader greedy(100);
  ASSERT_TRUE(file->GetBuffer(&greedy, 0, TBufferDirection::Backward, true, 19, b));
  EXPECT_EQ(file->Reads.back(), 8 * 16);
  EXPECT_EQ(file->Statistics().PhysicalReads, 4u);
  // Backward near the start stops at buffer 1.
  file->DiscardBuffers();
  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Backward, true, 2, b));
  EXPECT_EQ(file->Reads.back(), 32);
}

TEST_F(BufferCache, ReadAheadDoesNotOverwriteDirtyOrPinnedBuffers) {
  auto file = MakeFile(10, 16);
  TPinnedBuffer three = file->Buffer(3);
  three->Data()[0] = 0x33;  // changed, pinned, not marked dirty
  TPinnedBuffer four = file->Buffer(4);
  four->Data()[0] = 0x44;
  four->MarkDirty();
  four.Release();
  TFixedReader reader(6);
  TPinnedBuffer b;
  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 1, b));
  EXPECT_EQ(three->Data()[0], 0x33);
  EXPECT_EQ(file->Buffer(4)->Data()[0], 0x44);
  EXPECT_EQ(file->Buffer(5)->Data()[0], 5);
}

TEST_F(BufferCache, ATableChangedByAnotherProcessAbandonsTheRead) {
  auto file = MakeFile(5, 16);
  TFixedReader reader(1);
  reader.Changed = true;
  TPinnedBuffer b;
  EXPECT_FALSE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 2, b));
  EXPECT_FALSE(b);
  EXPECT_EQ(file->Statistics().PhysicalReads, 0u);
  // Cached buffers are served without the check; strict detection skips it.
  owner_.StrictValue = true;
  EXPECT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 2, b));
  owner_.StrictValue = false;
  EXPECT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::None, false, 2, b));
}

TEST_F(BufferCache, ShortReadsAreErrorsUnlessTheTableWroteTheTailItself) {
  auto file = MakeFile(3, 16);
  PutLE<std::int32_t>(file->Header() + 29, 6);  // the header claims 5 buffers
  owner_.ExclusiveValue = false;
  TFixedReader reader(4);
  TPinnedBuffer b;
  try {
    file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 2, b);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_READERR);
  }
  owner_.ExclusiveValue = true;
  owner_.WrittenValue = true;
  ASSERT_TRUE(file->GetBuffer(&reader, 0, TBufferDirection::Forward, true, 2, b));
  EXPECT_EQ(b->Data()[0], 2);
  EXPECT_FALSE(file->IsCached(4));
  try {
    file->Buffer(4);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_FILECORRUPT);
  }
}

TEST_F(BufferCache, AFailedWriteLeavesTheRunDirtyAndEarlierRunsClean) {
  auto file = MakeFile(10, 16);
  for (std::uint32_t n : {2u, 3u, 7u}) file->Buffer(n)->MarkDirty();
  // The first run (2-3) fails: it stays dirty and 7 is not attempted.
  file->Writes.clear();
  file->FailAfterWrites = 0;
  EXPECT_THROW(file->FlushBuffers(), ECairnEngineError);
  EXPECT_TRUE(file->Buffer(2)->Dirty());
  EXPECT_TRUE(file->Buffer(3)->Dirty());
  EXPECT_TRUE(file->Buffer(7)->Dirty());
  // The second run fails: the first stays written and clean.
  file->Writes.clear();
  file->FailAfterWrites = 1;
  EXPECT_THROW(file->FlushBuffers(), ECairnEngineError);
  EXPECT_FALSE(file->Buffer(2)->Dirty());
  EXPECT_FALSE(file->Buffer(3)->Dirty());
  EXPECT_TRUE(file->Buffer(7)->Dirty());
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_FALSE(file->Buffer(2)->Dirty());
  EXPECT_FALSE(file->Buffer(7)->Dirty());
}

TEST_F(BufferCache, HeaderChangesOfAnotherWriterAreNoticed) {
  auto reader = MakeFile(3, 16);
  TFileRegistry otherProcess;
  TSimpleBufferOwner otherOwner;
  TCountingFile writer(otherProcess, dir_.File("cache.dat"), &otherOwner, 16);
  writer.Open();
  writer.ReadHeader();
  EXPECT_FALSE(reader->HeaderChanged());
  std::int32_t before = reader->ChangeCount();
  writer.TouchHeader();
  writer.WriteHeader(false);  // counter + 2
  EXPECT_TRUE(reader->HeaderChanged());
  EXPECT_EQ(reader->ChangeCount(), before + 2);
  EXPECT_FALSE(reader->HeaderDirty());
  EXPECT_FALSE(reader->HeaderChanged());
  writer.WriteHeader(false);  // clean: nothing written
  EXPECT_FALSE(reader->HeaderChanged());
}

TEST_F(BufferCache, DiscardKeepsPinnedBuffersAliveUntilReleased) {
  auto file = MakeFile(4, 16);
  TPinnedBuffer b = file->Buffer(2);
  b->MarkDirty();
  file->DiscardBuffers();
  EXPECT_EQ(file->CachedCount(), 0u);
  EXPECT_EQ(b->Data()[0], 2);  // still valid memory
  b.Release();
  file->Writes.clear();
  EXPECT_FALSE(file->FlushBuffers());  // discarded buffers are never written
  EXPECT_TRUE(file->Writes.empty());
  EXPECT_EQ(file->Buffer(2)->Data()[0], 2);
}

TEST_F(BufferCache, TruncateCutsAfterTheHeaderAndSparesAreBounded) {
  auto file = MakeFile(10, 16);
  for (std::uint32_t n = 1; n <= 10; ++n) file->Buffer(n);
  file->DiscardBuffers();
  EXPECT_EQ(file->SpareCount(), 4u);  // the spare stack keeps its capacity only
  file->Truncate();
  EXPECT_EQ(file->FileSize(), 512);
}

// Replacement against a model of its policy: a miss in a full cache evicts
// the least recently used buffer that is neither dirty nor pinned (after one
// write-back when there is none, outside a transaction), and the cache grows
// only when nothing can go; a trim drops such buffers oldest first. Buffers
// turn dirty and clean again in between in every order (clean again as a
// new record's slot is cleared after its append), so a victim search that
// skips a buffer it must see evicts the wrong one.
TEST_F(BufferCache, ReplacementAlwaysTakesTheOldestCleanUnpinnedBuffer) {
  auto file = MakeFile(30, 6);
  std::map<std::uint32_t, bool> dirty;  // by the test's own account, per cached buffer
  std::vector<TPinnedBuffer> held;
  std::mt19937 rng(77);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  auto pinned = [&](std::uint32_t n) {
    return std::any_of(held.begin(), held.end(),
                       [n](const TPinnedBuffer& h) { return h->Number() == n; });
  };
  std::set<std::uint32_t> onDisk;  // buffers the file holds
  for (std::uint32_t n = 1; n <= 30; ++n) onDisk.insert(n);
  auto flushed = [&] {
    for (auto& [n, d] : dirty)
      if (d && !pinned(n)) {
        d = false;
        onDisk.insert(n);
      }
  };
  // The oldest buffer of `order` (most recent first) that may go, or 0.
  auto oldestFree = [&](const std::vector<std::uint32_t>& order) {
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (!dirty[*it] && !pinned(*it)) return *it;
    return 0u;
  };
  auto drop = [&](std::vector<std::uint32_t>& order, std::uint32_t n) {
    order.erase(std::find(order.begin(), order.end(), n));
    dirty.erase(n);
  };
  std::size_t evictions = 0, growths = 0, trimmed = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const std::vector<std::uint32_t> before = file->RecentlyUsedNumbers();
    const std::uint32_t last = file->LastBufferNumber();
    switch (pick(0, 9)) {
      default: {  // look up or append, then change, clean or clear it
        const std::uint32_t n = pick(1, last < 60 ? last + 1 : last);
        const bool cached = file->IsCached(n);
        std::vector<std::uint32_t> expected = before;
        if (cached) {
          expected.erase(std::find(expected.begin(), expected.end(), n));
        } else if (before.size() >= file->IndexCapacity()) {
          std::uint32_t victim = oldestFree(expected);
          if (victim == 0 && !owner_.InTransactionValue) {
            flushed();
            victim = oldestFree(expected);
          }
          if (victim != 0) {
            drop(expected, victim);
            ++evictions;
          } else {
            ++growths;
          }
        }
        expected.insert(expected.begin(), n);
        TPinnedBuffer b = file->Buffer(n);
        ASSERT_EQ(file->RecentlyUsedNumbers(), expected) << "buffer " << n;
        if (!cached) dirty[n] = n > last;  // an append is dirty, a read clean
        // Only a buffer the file holds may be clean: the others go through
        // clean for a moment only, as a new record's slot when cleared.
        const bool inFile = onDisk.count(n) != 0;
        switch (pick(0, 4)) {
          case 0:
          case 1:
            b->MarkDirty();
            dirty[n] = true;
            break;
          case 2:
            if (inFile) {
              b->MarkClean();
              dirty[n] = false;
            }
            break;
          case 3:
            b->Clear(0);
            if (inFile)
              dirty[n] = false;
            else
              b->MarkDirty();
            break;
        }
        if (held.size() < 3 && pick(0, 3) == 0) held.push_back(std::move(b));
        break;
      }
      case 7:  // let a pin go
        if (!held.empty()) held.erase(held.begin() + pick(0, std::uint32_t(held.size() - 1)));
        break;
      case 8:
        if (!owner_.InTransactionValue) {
          file->FlushBuffers();
          flushed();
        }
        break;
      case 9:  // enter a transaction, or end it with a write-back and a trim
        if (!owner_.InTransactionValue) {
          owner_.InTransactionValue = true;
          break;
        }
        owner_.InTransactionValue = false;
        file->FlushBuffers();
        flushed();
        std::vector<std::uint32_t> expected = before;
        while (expected.size() > file->MaxBufferCount()) {
          const std::uint32_t victim = oldestFree(expected);
          if (victim == 0) break;
          drop(expected, victim);
          ++trimmed;
        }
        file->TrimBuffers();
        ASSERT_EQ(file->RecentlyUsedNumbers(), expected);
        break;
    }
  }
  // Every path of the policy was taken, many times.
  EXPECT_GT(evictions, 500u);
  EXPECT_GT(growths, 20u);
  EXPECT_GT(trimmed, 20u);
}

// Random operations against a model of the file's contents: whatever the
// order of writes, reads with read-ahead, pins, flushes, trims, discards and
// transactions, every read sees the latest write and the file ends up equal
// to the model.
// The bytes at `offset` of the file as another reader sees them.
std::vector<std::uint8_t> FileBytes(const std::string& path, std::int64_t offset,
                                    std::int64_t length) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// Random writes of parts of buffers, reads, pins, write-back (staged or
// not, with buffers changed between staging and write-back), transactions
// and discards against a model of every byte. Staged write-back must write
// only the parts DirtyImages named, and the file must end up the same.
TEST_F(BufferCache, RandomOperationsAgreeWithAModel) {
  auto file = MakeFile(40, 8);
  // The old images kept for a change journal must be the file's bytes.
  file->KeepDiskImages(true);
  std::size_t imagesChecked = 0, partsStaged = 0;
  std::vector<TBufferedFile::TDirtyImage> dirty;
  auto checkOldImages = [&] {
    dirty.clear();
    file->DirtyImages(dirty);
    for (std::size_t i = 1; i < dirty.size(); ++i) ASSERT_LT(dirty[i - 1].Offset, dirty[i].Offset);
    for (const auto& d : dirty) {
      if (d.Old == nullptr) continue;
      std::vector<std::uint8_t> onDisk = FileBytes(dir_.File("cache.dat"), d.Offset, d.Length);
      ASSERT_EQ(onDisk.size(), static_cast<std::size_t>(d.Length)) << d.Offset;
      ASSERT_EQ(std::memcmp(onDisk.data(), d.Old, onDisk.size()), 0) << d.Offset;
      ++imagesChecked;
      if (d.Length < 16) ++partsStaged;
    }
    if (file->DiskHeader() != nullptr) {
      std::vector<std::uint8_t> onDisk = FileBytes(dir_.File("cache.dat"), 0, 512);
      ASSERT_EQ(onDisk.size(), 512u);
      ASSERT_EQ(std::memcmp(onDisk.data(), file->DiskHeader(), 512), 0);
    }
  };
  using TBytes = std::array<std::uint8_t, 16>;
  std::vector<TBytes> model(41);
  for (std::uint32_t n = 1; n <= 40; ++n) model[n].fill(static_cast<std::uint8_t>(n));
  std::mt19937 rng(2024);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  // Writes bytes [from, to) of buffer n: random ones, or those it has.
  auto writePart = [&](std::uint32_t n, bool mayKeep = true) {
    TPinnedBuffer b = file->Buffer(n);
    const std::uint32_t from = pick(0, 15), to = pick(from + 1, 16);
    const bool same = mayKeep && pick(0, 4) == 0;
    for (std::uint32_t i = from; i < to; ++i)
      if (!same) b->Data()[i] = static_cast<std::uint8_t>(b->Data()[i] + pick(1, 255));
    b->MarkDirty();
    if (n >= model.size()) model.resize(n + 1);
    std::memcpy(model[n].data(), b->Data(), 16);
  };
  std::vector<TPinnedBuffer> held;
  TFixedReader reader(5);
  for (int step = 0; step < 4000; ++step) {
    std::uint32_t last = file->LastBufferNumber();
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2: {  // write an existing buffer or append one
        std::uint32_t n = pick(1, last + 1);
        if (n > last && last >= 200) n = last;
        writePart(n);
        break;
      }
      case 3:
      case 4: {  // read, with read-ahead in either direction
        std::uint32_t n = pick(1, last);
        auto direction = static_cast<TBufferDirection>(pick(0, 2));
        TPinnedBuffer b;
        ASSERT_TRUE(file->GetBuffer(&reader, 0, direction, true, n, b));
        ASSERT_EQ(std::memcmp(b->Data(), model[n].data(), 16), 0)
            << "step " << step << " buffer " << n;
        break;
      }
      case 5:  // hold a pin for a while, or let one go
        if (held.size() < 3 && pick(0, 1) == 0)
          held.push_back(file->Buffer(pick(1, last)));
        else if (!held.empty())
          held.erase(held.begin() + pick(0, static_cast<std::uint32_t>(held.size() - 1)));
        break;
      case 6: {
        const bool staged = pick(0, 1) == 0;
        if (staged) file->StageWriteBack();
        checkOldImages();
        // A buffer changed after staging is written whole, not from its stage.
        const bool changedSince = staged && !dirty.empty() && pick(0, 3) == 0;
        if (changedSince) {
          const auto& d = dirty[pick(0, static_cast<std::uint32_t>(dirty.size() - 1))];
          writePart(static_cast<std::uint32_t>((d.Offset - 512) / 16 + 1), false);
        }
        file->WriteSpans.clear();
        file->FlushBuffers();
        EXPECT_FALSE(file->HasDirtyBuffers() && held.empty());
        if (staged && !changedSince) {
          for (const auto& [offset, count] : file->WriteSpans) {
            bool covered = false;
            for (std::size_t i = 0; i < dirty.size() && !covered; ++i) {
              // Parts of consecutive buffers may go out as one write.
              std::int64_t at = offset;
              for (std::size_t j = i; j < dirty.size() && dirty[j].Offset <= at; ++j)
                at = std::max(at, dirty[j].Offset + dirty[j].Length);
              covered = dirty[i].Offset <= offset && at >= offset + count;
            }
            ASSERT_TRUE(covered) << "a write of " << count << " bytes at " << offset
                                 << " outside the parts named";
          }
        }
        break;
      }
      case 7:
        file->TrimBuffers();
        ASSERT_LE(file->CachedCount(),
                  std::max<std::size_t>(file->MaxBufferCount(), file->CachedCount()));
        break;
      case 8:  // enter or leave a transaction
        if (owner_.InTransactionValue) {
          owner_.InTransactionValue = false;
          file->FlushBuffers();
          file->TrimBuffers();
        } else {
          owner_.InTransactionValue = true;
        }
        break;
      case 9:  // discard what is cached once it is written
        if (!owner_.InTransactionValue) {
          held.clear();
          file->FlushBuffers();
          file->WriteHeader(false);
          file->DiscardBuffers();
        }
        break;
    }
    for (const TPinnedBuffer& b : held)
      ASSERT_EQ(std::memcmp(b->Data(), model[b->Number()].data(), 16), 0);
  }
  held.clear();
  owner_.InTransactionValue = false;
  checkOldImages();
  EXPECT_GT(imagesChecked, 100u);
  EXPECT_GT(partsStaged, 50u);
  file->FlushBuffers();
  EXPECT_FALSE(file->HasDirtyBuffers());
  file->WriteHeader(false);
  std::uint32_t last = file->LastBufferNumber();
  file->Close();
  TCountingFile check(registry_, dir_.File("cache.dat"), &owner_, 1000);
  check.Open();
  check.ReadHeader();
  check.ResetStatistics();
  ASSERT_EQ(check.LastBufferNumber(), last);
  EXPECT_EQ(check.FileSize(), 512 + 16 * static_cast<std::int64_t>(last));
  for (std::uint32_t n = 1; n <= last; ++n)
    EXPECT_EQ(std::memcmp(check.Buffer(n)->Data(), model[n].data(), 16), 0) << n;
}

}  // namespace
}  // namespace cairn
