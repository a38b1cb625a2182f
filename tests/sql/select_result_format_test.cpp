// The result table of a grouped SELECT read back with the storage tests'
// independent readers of the formats: every record in its slot with a
// correct hash, the primary index a well-formed tree over exactly those
// records in ORDER BY order, and every page of the index file accounted for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../storage/data_file_reader.h"
#include "../storage/index_reader.h"
#include "select_fixture.h"

namespace cairn::testing {
namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SelectTest, GroupedResultTableIsAValidTable) {
  const std::vector<TColumnDef> columns = {
      {"Call", ftString, 10}, {"Band", ftString, 8}, {"Day", ftDate}};
  std::vector<std::vector<TSqlValue>> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back({i % 97 == 0 ? Null() : Str("C" + std::to_string((i * 7919) % 700)),
                    Str(i % 3 == 0 ? "432 MHz" : "144 MHz"), Date(2020, 1, unsigned(1 + i % 28))});
  CreateTable("qsos", columns, rows);
  const std::string out = dir_.File("out");
  std::filesystem::create_directories(out);
  TQueryStatement& s = Prepare("SELECT Call, Band, MAX(Day) AS Day, COUNT(*) AS N INTO \"" + out +
                               "/groups\" FROM qsos GROUP BY Call, Band ORDER BY Call, Band DESC");
  s.Execute();
  const std::int32_t groups = s.RowCount;
  statements_.clear();
  ASSERT_GT(groups, 1000);

  const TReadTable data = ReadDataFile(out + "/groups.dat");
  EXPECT_FALSE(data.TrailingBytes);
  ASSERT_EQ(data.Slots.size(), std::size_t(groups));
  for (const auto& r : data.Slots) {
    EXPECT_EQ(r.Hash, r.ComputedHash) << r.Slot;
    EXPECT_TRUE(r.NullDataZero) << r.Slot;
    EXPECT_TRUE(r.PaddingZero) << r.Slot;
  }

  const indexreader::File index(FileBytes(out + "/groups.idx"), 16384);
  indexreader::KeyOrder order;
  order.Widths = {11, 9};
  order.Descending = {0, 1};
  const indexreader::TreeContents tree = indexreader::CheckTree(index, 0, order);
  indexreader::CheckPageAccounting(index, {tree});
  ASSERT_EQ(tree.Entries.size(), std::size_t(groups));
  // The rows were written in index order: the i-th key is in slot i.
  for (std::size_t i = 0; i < tree.Entries.size(); ++i)
    EXPECT_EQ(tree.Entries[i].second, std::int32_t(i + 1)) << i;
}

}  // namespace
}  // namespace cairn::testing
