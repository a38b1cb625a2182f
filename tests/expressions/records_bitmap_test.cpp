// Record bitmaps: sizes across word boundaries, bits beyond the size, the
// set operations, and the searches for the k-th set bit against a model.
#include "db/expressions/records_bitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace cairn {
namespace {

// Slots are numbered from 1. 33 slots fill one 32-bit word and a single bit of the next, so
// operations on whole words also touch 31 bits that belong to no slot.
TEST(RecordsBitmap, ThirtyThreeSlotsCountAndNot) {
  TRecordsBitmap b(33);
  b.SetAll();
  EXPECT_EQ(b.Count(), 33u);
  EXPECT_TRUE(b.Test(33));
  EXPECT_FALSE(b.Test(34));
  EXPECT_FALSE(b.Test(0));
  // Inverting whole words would set those 31 spare bits. They have to be cleared again, or Count
  // would report them and a later SetSize would turn them into set slots.
  b.Not();
  EXPECT_EQ(b.Count(), 0u);
  b.Include(34);  // outside: nothing
  b.Include(0);
  EXPECT_EQ(b.Count(), 0u);
  b.Not();
  b.SetSize(64);  // the new slots are clear, not the old tail's garbage
  EXPECT_EQ(b.Count(), 33u);
  EXPECT_FALSE(b.Test(34));
  b.SetSize(10);
  EXPECT_EQ(b.Count(), 10u);
  b.SetSize(40);
  EXPECT_EQ(b.Count(), 10u);  // shrinking cleared what lay beyond
  TRecordsBitmap empty;
  EXPECT_EQ(empty.Count(), 0u);
  EXPECT_FALSE(empty.FindNext(0));
  EXPECT_FALSE(empty.FindPrior(1));
}

TEST(RecordsBitmap, AndOrAcrossSizes) {
  TRecordsBitmap a(70), b(40);
  // a holds seven slots and b four, with 5, 39 and 40 in common. That gives 3 for And, and 7 + 4 -
  // 3 = 8 for Or into the wider bitmap.
  for (std::uint32_t s : {1u, 5u, 33u, 39u, 40u, 64u, 70u}) a.Include(s);
  for (std::uint32_t s : {5u, 6u, 39u, 40u}) b.Include(s);
  TRecordsBitmap both = a;
  both.And(b);  // b counts as clear beyond its 40 slots
  EXPECT_EQ(both.Count(), 3u);
  EXPECT_TRUE(both.Test(5) && both.Test(39) && both.Test(40));
  TRecordsBitmap either = a;
  either.Or(b);
  EXPECT_EQ(either.Count(), 8u);
  TRecordsBitmap small = b;
  // Of the slots of a, only 1 and 33 are new and within 40; 64 and 70 are dropped, which makes
  // six.
  small.Or(a);  // stays 40 slots wide
  EXPECT_EQ(small.Size(), 40u);
  EXPECT_EQ(small.Count(), 6u);
}

// FindNext, FindPrior, Nth and RunAfter against a set of slots.
TEST(RecordsBitmap, SearchesMatchAModel) {
  // The fixed seed repeats the same cases on each run, so a failure can be reproduced. The sizes
  // lie on and beside multiples of 32, where a search moves into the next word or ends in a partly
  // used one.
  std::mt19937 random(99);
  for (std::uint32_t size : {1u, 31u, 32u, 33u, 95u, 96u, 97u, 700u}) {
    for (int density : {0, 3, 50, 97, 100}) {
      TRecordsBitmap b(size);
      std::set<std::uint32_t> model;
      for (std::uint32_t s = 1; s <= size; ++s)
        if (int(random() % 100) < density) b.Include(s), model.insert(s);
      ASSERT_EQ(b.Count(), model.size());
      std::vector<std::uint32_t> list(model.begin(), model.end());
      for (int probe = 0; probe < 60; ++probe) {
        // Ranges from 0 to size + 1, so searches also start just outside the bitmap at both ends.
        const std::uint32_t pos = std::uint32_t(random() % (size + 2));
        const std::uint32_t k = 1 + std::uint32_t(random() % 4);
        // FindNext looks strictly after pos, hence upper_bound. With slots 2, 5 and 9, pos 2 and k
        // 2, after points at 5 and the answer is 9.
        auto after = std::upper_bound(list.begin(), list.end(), pos);
        auto next = b.FindNext(pos, k);
        if (std::uint32_t(list.end() - after) >= k) {
          ASSERT_EQ(next, std::optional<std::uint32_t>(*(after + (k - 1))))
              << size << " " << pos << " " << k;
        } else {
          ASSERT_FALSE(next) << size << " " << pos << " " << k;
        }
        // FindPrior looks strictly before pos, hence lower_bound. With the same slots, pos 9 and k
        // 2, before points at 9 and the answer is 2.
        auto before = std::lower_bound(list.begin(), list.end(), pos);
        auto prior = b.FindPrior(pos, k);
        if (std::uint32_t(before - list.begin()) >= k) {
          ASSERT_EQ(prior, std::optional<std::uint32_t>(*(before - k)))
              << size << " " << pos << " " << k;
        } else {
          ASSERT_FALSE(prior) << size << " " << pos << " " << k;
        }
        // Runs within a word and across words, forward and backward.
        for (std::uint32_t limit : {5u, 63u, 200u}) {
          // RunAfter counts the unbroken set slots next to pos, leaving out pos itself and
          // stopping at limit.
          std::uint32_t run = 0;
          while (run < limit && model.count(pos + run + 1)) ++run;
          ASSERT_EQ(b.RunAfter(pos, limit, true), run) << size << " " << pos << " " << limit;
          // The loop tests pos > back + 1 first, so the unsigned pos - back - 1 can neither reach
          // slot 0 nor wrap around.
          std::uint32_t back = 0;
          while (back < limit && pos > back + 1 && model.count(pos - back - 1)) ++back;
          ASSERT_EQ(b.RunAfter(pos, limit, false), back) << size << " " << pos << " " << limit;
        }
      }
      if (!list.empty()) {
        // Nth counts from 1, so asking for the total count gives the last set slot.
        ASSERT_EQ(b.Nth(std::uint32_t(list.size())), list.back());
      }
    }
  }
}

// ---- The pool ----

TEST(RecordsBitmapStack, AcquireClearsTheBitsAndKeepsTheSize) {
  TRecordsBitmapStack& pool = TRecordsBitmapStack::Instance();
  // Drain what other tests left.
  std::vector<std::unique_ptr<TRecordsBitmap>> held;
  while (pool.FreeCount() > 0) held.push_back(pool.Acquire());
  // With the pool drained this has to be a new bitmap, which is why its size is 0. The drained
  // ones stay in held, since giving them back would spoil the counts below.
  auto b = pool.Acquire();
  EXPECT_EQ(b->Size(), 0u);
  b->SetSize(1000);
  b->SetAll();
  // Storage grows in steps of 128 words of four bytes. 1000 slots need 32 words, which one step
  // covers.
  EXPECT_GE(b->Capacity() * sizeof(std::uint32_t), 512u);  // 512-byte steps
  EXPECT_EQ(b->Capacity() % 128, 0u);
  // Taken before the move, which leaves b empty.
  TRecordsBitmap* raw = b.get();
  pool.Release(std::move(b));
  EXPECT_EQ(pool.FreeCount(), 1u);
  auto again = pool.Acquire();
  EXPECT_EQ(again.get(), raw);  // the last pooled one
  // A pooled bitmap keeps its last size and loses only its bits, so a caller must set the size it
  // needs and not expect 0.
  EXPECT_EQ(again->Size(), 1000u);
  EXPECT_EQ(again->Count(), 0u);
  EXPECT_EQ(pool.FreeCount(), 0u);
  pool.Release(std::move(again));
}

TEST(RecordsBitmapStack, KeepsAtMostSixtyFour) {
  TRecordsBitmapStack& pool = TRecordsBitmapStack::Instance();
  std::vector<std::unique_ptr<TRecordsBitmap>> held;
  for (int i = 0; i < 70; ++i) held.push_back(pool.Acquire());
  const std::size_t before = pool.FreeCount();
  // The pool holds at most 64, so taking 70 empties it whatever it held before. Of the 70 given
  // back, six find no room.
  EXPECT_EQ(before, 0u);
  for (auto& b : held) pool.Release(std::move(b));
  EXPECT_EQ(pool.FreeCount(), TRecordsBitmapStack::kCapacity);
  EXPECT_EQ(TRecordsBitmapStack::kCapacity, 64u);
}

TEST(RecordsBitmapStack, PooledBitmapsGoBackOnEveryPath) {
  TRecordsBitmapStack& pool = TRecordsBitmapStack::Instance();
  std::vector<std::unique_ptr<TRecordsBitmap>> held;
  while (pool.FreeCount() > 0) held.push_back(pool.Acquire());
  TRecordsBitmap source(40);
  source.Include(3);
  source.Include(40);
  try {
    // TPooledBitmap takes a bitmap from the pool, copies the source into it and gives it back in
    // its destructor. The exception leaves the block through that destructor, so the drained pool
    // holds exactly one bitmap afterwards.
    TPooledBitmap copy(source);
    EXPECT_EQ(copy->Size(), 40u);
    EXPECT_EQ(copy->Count(), 2u);
    EXPECT_TRUE(copy->Test(40));
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.FreeCount(), 1u);
}

TEST(RecordsBitmapStack, ConcurrentUse) {
  TRecordsBitmapStack& pool = TRecordsBitmapStack::Instance();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        TPooledBitmap a;
        TPooledBitmap b;
        // A set bit here would mean a bitmap came back uncleared or is shared with another thread.
        if (a->Count() != 0 || b->Count() != 0) ++wrong;
        a->SetSize(std::uint32_t(64 + t));
        // Slots run from 1 to 64, within even the smallest size, used by thread 0. Include would
        // ignore a slot outside, and the count below would then be 0.
        a->Include(std::uint32_t(1 + (i % 64)));
        b->Assign(*a);
        // Both bitmaps are held at once, so equal addresses would mean the pool handed out the
        // same one twice.
        if (b->Count() != 1 || &*a == &*b) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(pool.FreeCount(), TRecordsBitmapStack::kCapacity);
}

}  // namespace
}  // namespace cairn
