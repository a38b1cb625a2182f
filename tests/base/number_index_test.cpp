#include "db/base/number_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace cairn {
namespace {

// An object that counts its destructions, so that a test sees each one
// freed exactly once.
struct TItem {
  TItem(std::uint32_t number, int tag, int* destroyed)
      : Number(number), Tag(tag), Destroyed(destroyed) {}
  ~TItem() { ++*Destroyed; }
  std::uint32_t Number;
  int Tag;
  int* Destroyed;
};

// The slot the table probes first for `number` at that capacity.
std::size_t HomeOf(std::uint32_t number, std::size_t capacity) {
  return (number * 0x9E3779B9u) >> (32 - std::countr_zero(capacity));
}

// `count` numbers from `from` on whose first probe at that capacity is `home`.
std::vector<std::uint32_t> NumbersAt(std::size_t home, std::size_t capacity, int count,
                                     std::uint32_t from = 1) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t n = from; static_cast<int>(numbers.size()) < count; ++n)
    if (HomeOf(n, capacity) == home) numbers.push_back(n);
  return numbers;
}

void ExpectSameAs(const TNumberIndex<TItem>& index,
                  const std::unordered_map<std::uint32_t, int>& model) {
  ASSERT_EQ(index.Size(), model.size());
  for (const auto& [number, tag] : model) {
    const TItem* item = index.Find(number);
    ASSERT_NE(item, nullptr) << number;
    EXPECT_EQ(item->Number, number);
    EXPECT_EQ(item->Tag, tag);
  }
  std::map<std::uint32_t, int> seen;
  index.ForEach([&](std::uint32_t number, const TItem& item) {
    EXPECT_EQ(item.Number, number);
    EXPECT_TRUE(seen.emplace(number, item.Tag).second) << "visited twice: " << number;
  });
  EXPECT_EQ(seen.size(), model.size());
  // Capacity stays a power of two with a quarter of it free.
  EXPECT_TRUE(std::has_single_bit(index.Capacity()));
  EXPECT_LE(index.Size() * 4, index.Capacity() * 3);
}

// Random inserts, finds and removes against std::unordered_map, over key
// ranges from crowded (every probe runs through clusters, removes shift
// entries back, numbers come back after removal) to sparse, with the table
// growing from its smallest size and shrinking back to empty.
TEST(NumberIndex, MatchesUnorderedMapUnderRandomChurn) {
  struct TCase {
    std::uint32_t Range;
    int Operations;
    int InsertPercent;  // of the insert/remove choices
    int CheckEvery;     // operations between whole comparisons
  };
  const TCase cases[] = {{24, 4000, 55, 7},
                         {300, 12000, 60, 101},
                         {5000, 12000, 70, 1009},
                         {0xFFFFFFFFu, 6000, 80, 1009}};
  for (const TCase& c : cases) {
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(testing::Message() << "range " << c.Range << " seed " << seed);
      int destroyed = 0;
      int made = 0;
      {
        TNumberIndex<TItem> index;
        std::unordered_map<std::uint32_t, int> model;
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> numberOf(0, c.Range - 1);
        std::vector<std::uint32_t> known;  // numbers used so far, to remove and find
        for (int op = 0; op < c.Operations; ++op) {
          const int choice = static_cast<int>(random() % 100);
          const std::uint32_t number = !known.empty() && random() % 2 == 0
                                           ? known[random() % known.size()]
                                           : numberOf(random);
          if (choice < 15) {
            const TItem* item = index.Find(number);
            const auto it = model.find(number);
            ASSERT_EQ(item != nullptr, it != model.end()) << number;
            if (item != nullptr) {
              EXPECT_EQ(item->Tag, it->second);
            }
          } else if (choice < 15 + c.InsertPercent * 85 / 100) {
            auto item = std::make_unique<TItem>(number, op, &destroyed);
            ++made;
            const bool inserted = index.Insert(number, std::move(item));
            ASSERT_EQ(inserted, model.emplace(number, op).second) << number;
            if (inserted) {
              EXPECT_EQ(item, nullptr);
              known.push_back(number);
            } else {
              ASSERT_NE(item, nullptr);  // left with the caller, who frees it
              EXPECT_NE(index.Find(number)->Tag, op);
            }
          } else {
            std::unique_ptr<TItem> removed = index.Remove(number);
            const auto it = model.find(number);
            ASSERT_EQ(removed != nullptr, it != model.end()) << number;
            if (removed != nullptr) {
              EXPECT_EQ(removed->Number, number);
              EXPECT_EQ(removed->Tag, it->second);
              model.erase(it);
              EXPECT_EQ(index.Find(number), nullptr);
            }
          }
          if (op % c.CheckEvery == 0) ExpectSameAs(index, model);
        }
        ExpectSameAs(index, model);
        // Emptied one by one, in random order: every remove shifts the rest.
        std::vector<std::uint32_t> rest;
        for (const auto& entry : model) rest.push_back(entry.first);
        std::shuffle(rest.begin(), rest.end(), random);
        for (std::uint32_t number : rest) {
          ASSERT_NE(index.Remove(number), nullptr) << number;
          model.erase(number);
          if (model.size() % 101 == 0 || model.size() < 20) ExpectSameAs(index, model);
        }
        EXPECT_TRUE(index.Empty());
        EXPECT_EQ(destroyed, made);
      }
      EXPECT_EQ(destroyed, made);
    }
  }
}

// Removes inside a cluster that wraps past the end of the array: the entries
// behind the hole move back only when the hole is on their probe path, so
// those whose home lies after the hole stay where they are and all are
// still found.
TEST(NumberIndex, RemoveInsideAWrappingClusterKeepsEveryOtherEntryFound) {
  const std::size_t capacity = 16;  // the smallest table: 12 entries fit
  const std::vector<std::uint32_t> atLast = NumbersAt(capacity - 1, capacity, 4);
  const std::vector<std::uint32_t> atFirst = NumbersAt(0, capacity, 3);
  const std::vector<std::uint32_t> atSecond = NumbersAt(1, capacity, 2);
  // Slots: 15 15 | 0 0 0 ... the cluster wraps: 15,0,1,2,3,4,5,6,7,8.
  std::vector<std::uint32_t> order;
  for (std::uint32_t n : atLast) order.push_back(n);
  for (std::uint32_t n : atFirst) order.push_back(n);
  for (std::uint32_t n : atSecond) order.push_back(n);

  for (std::size_t removedAt = 0; removedAt < order.size(); ++removedAt) {
    SCOPED_TRACE(testing::Message() << "removing entry " << removedAt);
    int destroyed = 0;
    TNumberIndex<TItem> index;
    std::unordered_map<std::uint32_t, int> model;
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_TRUE(index.Insert(order[i], std::make_unique<TItem>(order[i], int(i), &destroyed)));
      model.emplace(order[i], int(i));
    }
    ASSERT_EQ(index.Capacity(), capacity);
    std::unique_ptr<TItem> removed = index.Remove(order[removedAt]);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->Tag, int(removedAt));
    model.erase(order[removedAt]);
    ExpectSameAs(index, model);
    // The removed number is gone for good and can come back.
    EXPECT_EQ(index.Remove(order[removedAt]), nullptr);
    EXPECT_TRUE(index.Insert(order[removedAt], std::move(removed)));
    model.emplace(order[removedAt], int(removedAt));
    ExpectSameAs(index, model);
  }
}

TEST(NumberIndex, GrowsKeepingEveryEntryAndDrainHandsAllOut) {
  int destroyed = 0;
  TNumberIndex<TItem> index;
  std::unordered_map<std::uint32_t, int> model;
  const std::size_t first = index.Capacity();
  for (std::uint32_t n = 1; n <= 5000; ++n) {
    ASSERT_TRUE(index.Insert(n, std::make_unique<TItem>(n, int(n) * 3, &destroyed)));
    model.emplace(n, int(n) * 3);
    if (n % 500 == 0) ExpectSameAs(index, model);
  }
  EXPECT_GT(index.Capacity(), first);
  const std::size_t grown = index.Capacity();

  std::map<std::uint32_t, int> drained;
  index.Drain([&](std::unique_ptr<TItem> item) {
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(drained.emplace(item->Number, item->Tag).second);
  });
  EXPECT_EQ(drained.size(), 5000u);
  EXPECT_EQ(destroyed, 5000);  // the sink let each go
  EXPECT_TRUE(index.Empty());
  EXPECT_EQ(index.Find(17), nullptr);
  EXPECT_EQ(index.Capacity(), grown);
  // Usable again after the drain, number 0 included.
  ASSERT_TRUE(index.Insert(0, std::make_unique<TItem>(0, 9, &destroyed)));
  ASSERT_NE(index.Find(0), nullptr);
  EXPECT_EQ(index.Find(0)->Tag, 9);
  EXPECT_EQ(index.Find(1), nullptr);
}

}  // namespace
}  // namespace cairn
