// The row hash index of the grouping loop against a map model: random
// records whose keys are two byte ranges (bytes outside them must not
// matter), enough of them to grow the table several times, and the row
// found for a key always the first row that had it.
#include "db/sql/row_hash_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace cairn {
namespace {

constexpr std::size_t kRecord = 16;

std::string KeyOf(const std::uint8_t* r) {
  return std::string(reinterpret_cast<const char*>(r) + 2, 3) +
         std::string(reinterpret_cast<const char*>(r) + 9, 5);
}

TEST(RowHashIndex, MatchesMapModelAcrossGrowth) {
  TRowHashIndex index;
  index.Reset({{2, 3}, {9, 5}});
  std::mt19937 rng(11);
  std::vector<std::uint8_t> rows;
  std::map<std::string, std::uint32_t> model;
  std::uint8_t record[kRecord];
  for (int i = 0; i < 20000; ++i) {
    for (std::uint8_t& b : record) b = static_cast<std::uint8_t>(rng());
    // Few distinct values in the key bytes: many repeats, and keys that
    // differ in one range only.
    record[2] = static_cast<std::uint8_t>(rng() % 7);
    record[3] = record[4] = 0;
    record[9] = static_cast<std::uint8_t>(rng() % 1500 % 256);
    record[10] = static_cast<std::uint8_t>(rng() % 5);
    record[11] = record[12] = record[13] = 0;
    const auto candidate = static_cast<std::uint32_t>(rows.size() / kRecord);
    const auto [row, added] = index.FindOrAdd(record, rows.data(), kRecord, candidate);
    const auto [it, modelAdded] = model.try_emplace(KeyOf(record), candidate);
    ASSERT_EQ(added, modelAdded) << i;
    ASSERT_EQ(row, it->second) << i;
    if (added) rows.insert(rows.end(), record, record + kRecord);
  }
  EXPECT_EQ(index.Size(), model.size());
  EXPECT_GT(model.size(), 2048u);  // the table grew past its first sizes
  // After Clear every key is new again.
  index.Clear();
  EXPECT_TRUE(index.FindOrAdd(rows.data(), rows.data(), kRecord, 0).second);
  EXPECT_FALSE(index.FindOrAdd(rows.data(), rows.data(), kRecord, 7).second);
}

TEST(RowHashIndex, NoRangesIsOneKey) {
  TRowHashIndex index;
  index.Reset({});
  std::uint8_t a[kRecord] = {1}, b[kRecord] = {2};
  EXPECT_EQ(index.FindOrAdd(a, a, kRecord, 0), std::make_pair(0u, true));
  EXPECT_EQ(index.FindOrAdd(b, a, kRecord, 1), std::make_pair(0u, false));
}

}  // namespace
}  // namespace cairn
