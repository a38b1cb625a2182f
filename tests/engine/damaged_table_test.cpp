// Damaged tables are refused with the engine's corruption codes, never read
// outside a page or walked without end: two tables with one damaged byte in
// the index file (a leaf's previous-page link naming a leaf of another
// index, and one closing a cycle), and a table of damage laid by hand into
// an intact table's files, each with the code it must give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../storage/directory_test_support.h"
#include "../storage/index_reader.h"
#include "db/engine/data_cursor.h"
#include "db/storage/index_file.h"

namespace cairn::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPageSize = 1024;
constexpr std::size_t kFirstPage = 25088;
// More steps than any walk of the tables here can take.
constexpr int kStepLimit = 100'000;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Patch(const std::string& path, std::size_t offset, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

Bytes Le32(std::int32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

std::size_t PageAt(std::int32_t page) {
  return kFirstPage + std::size_t(page - 1) * kPageSize;
}

// Opens the table in a fresh engine and walks one index both ways: First
// then Next to the end, Last then Prior to the start. Returns the first
// engine error (raised or returned), 0 when everything read cleanly, -1
// when a walk did not end within the step limit.
int WalkTable(const std::string& dir, const std::string& table, const std::string& indexName) {
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir);
  int result = 0;
  try {
    TDataCursor c(directory);
    c.SetTableName(table);
    c.Open();
    if (!indexName.empty()) {
      const TIndexFile& file = c.Table()->Index();
      int slot = -1;
      for (int i = 1; i <= file.SecondaryCount(); ++i)
        if (file.IndexDescriptor(i).Name == indexName) slot = i;
      if (slot < 0) throw std::runtime_error("no index " + indexName);
      c.SetIndex(slot);
    }
    std::vector<std::uint8_t> b(c.RecordSize(), 0);
    const std::vector<std::pair<std::function<void()>, std::function<TErrorCode()>>> walks = {
        {[&] { c.First(); }, [&] { return c.Next(b.data()); }},
        {[&] { c.Last(); }, [&] { return c.Prior(b.data()); }},
    };
    for (const auto& [start, step] : walks) {
      start();
      int steps = 0;
      TErrorCode code = CAIRN_NONE;
      while ((code = step()) == CAIRN_NONE && ++steps < kStepLimit) {
      }
      if (steps >= kStepLimit) {
        result = -1;
        break;
      }
      if (code != CAIRN_BOF && code != CAIRN_EOF) {
        result = code;
        break;
      }
    }
    c.Close();
  } catch (const std::exception& e) {
    result = ErrorCodeOf(e);
    if (result == 0) result = -2;
  }
  session.CloseDatabase(directory);
  return result;
}

class DamagedIndexFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedIndexFixture, WalkingByCallGivesIndexCorrupt) {
  TTempDir dir;
  const std::filesystem::path from =
      std::filesystem::path(CAIRN_TEST_DATA_DIR) / "damaged-index" / GetParam();
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    const std::filesystem::path to = std::filesystem::path(dir.Path()) / e.path().filename();
    std::filesystem::copy_file(e.path(), to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  EXPECT_EQ(WalkTable(dir.Path(), "Crash", "ByCall"), CAIRN_INDEXCORRUPT);
  // The primary index is intact and still reads.
  EXPECT_EQ(WalkTable(dir.Path(), "Crash", ""), CAIRN_NONE);
}

INSTANTIATE_TEST_SUITE_P(Tables, DamagedIndexFixture,
                         ::testing::Values("prev-link-to-other-index", "prev-link-cycle"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// An intact table: "Log" with Id (the primary key), Call and the index
// ByCall, 1 KiB index pages and 300 records, so that both indexes have
// several leaves under a root branch.
class DamagedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
    TTableCreateRequest r = SmallTableRequest("Log");
    r.IndexPageSize = int(kPageSize);
    r.PrimaryIndex.Fields = {1};
    directory->CreateTable(r);
    {
      TDataCursor c(directory);
      c.SetTableName("Log");
      c.Open();
      for (std::int32_t id = 1; id <= 300; ++id) {
        std::vector<std::uint8_t> b(c.RecordSize(), 0);
        c.InitRecord(b.data());
        c.SetField(1, b.data(), &id, sizeof id);
        const std::string call = "C" + std::to_string(1000 + (id * 7) % 300);
        c.SetField(2, b.data(), call.data(), call.size());
        c.PostInsert(b.data(), {});
      }
    }
    session.CloseDatabase(directory);
    ASSERT_EQ(WalkTable(dir_.Path(), "Log", "ByCall"), CAIRN_NONE);
    ASSERT_EQ(WalkTable(dir_.Path(), "Log", ""), CAIRN_NONE);
  }

  std::string Idx() const { return dir_.File("Log.idx"); }
  std::string Dat() const { return dir_.File("Log.dat"); }

  // The leaves of an index slot in key order, read with the independent
  // reader.
  std::vector<std::int32_t> Leaves(int slot) const {
    indexreader::File file(ReadFile(Idx()), kPageSize);
    indexreader::Descriptor d = file.Slot(slot);
    std::int32_t page = file.Root(slot);
    indexreader::Page p = file.ReadPage(page, d);
    while (p.Type == 0 || p.Type == 1) {
      page = p.Entries.at(0).Ref;
      p = file.ReadPage(page, d);
    }
    std::vector<std::int32_t> leaves;
    for (; page != 0; page = file.ReadPage(page, d).Next) leaves.push_back(page);
    return leaves;
  }

  TTempDir dir_;
};

TEST_F(DamagedTable, EachDamageGivesItsCode) {
  const std::vector<std::int32_t> byCall = Leaves(1);
  const std::vector<std::int32_t> primary = Leaves(0);
  ASSERT_GE(byCall.size(), 4u);
  ASSERT_GE(primary.size(), 2u);
  const std::int32_t root = indexreader::File(ReadFile(Idx()), kPageSize).Root(1);
  const std::int64_t indexSize = std::int64_t(ReadFile(Idx()).size());

  struct TDamage {
    const char* What;
    std::string File;
    std::size_t Offset;
    Bytes Bytes_;
    int Code;
    std::size_t SecondOffset = 0;  // a second patch of the same file, when given
    Bytes SecondBytes = {};
  };
  const std::string idx = Idx(), dat = Dat();
  const std::size_t secondLeaf = PageAt(byCall[1]), thirdLeaf = PageAt(byCall[2]);
  const std::vector<TDamage> damages = {
      {"31 secondary indexes", idx, 33, {31}, CAIRN_HEADERCORRUPT},
      {"page count beyond the file", idx, 29,
       Le32(std::int32_t((indexSize - std::int64_t(kFirstPage)) / kPageSize + 2)),
       CAIRN_HEADERCORRUPT},
      {"root page outside the file", idx, 34 + 4, Le32(100'000), CAIRN_HEADERCORRUPT},
      {"free chain head outside the file", idx, 25, Le32(100'000), CAIRN_HEADERCORRUPT},
      {"unknown page type", idx, secondLeaf, {9}, CAIRN_INDEXCORRUPT},
      {"leaf marked as a root", idx, secondLeaf, {3}, CAIRN_INDEXCORRUPT},
      {"root marked as a leaf", idx, PageAt(root), {2}, CAIRN_INDEXCORRUPT},
      {"entry count beyond the page", idx, secondLeaf + 1, {0xFF, 0xFF}, CAIRN_INDEXCORRUPT},
      {"empty leaf", idx, secondLeaf + 1, {0, 0}, CAIRN_INDEXCORRUPT},
      {"next link to itself", idx, secondLeaf + 7, Le32(byCall[1]), CAIRN_INDEXCORRUPT},
      {"previous link to itself", idx, thirdLeaf + 3, Le32(byCall[2]), CAIRN_INDEXCORRUPT},
      {"next link skipping a leaf", idx, secondLeaf + 7, Le32(byCall[3]), CAIRN_INDEXCORRUPT},
      {"previous link into the primary index", idx, thirdLeaf + 3, Le32(primary[1]),
       CAIRN_INDEXCORRUPT},
      {"next link outside the file", idx, secondLeaf + 7, Le32(100'000), CAIRN_INDEXCORRUPT},
      {"child link outside the file", idx, PageAt(root) + 13 + 17, Le32(100'000),
       CAIRN_INDEXCORRUPT},
      // Consistent both ways, and still a cycle: the last leaf's next link
      // names the first, whose previous link names the last.
      {"leaf links closed into a ring", idx, PageAt(byCall.back()) + 7, Le32(byCall.front()),
       CAIRN_INDEXCORRUPT, PageAt(byCall.front()) + 3, Le32(byCall.back())},
      {"record count of 16,777,216", dat, 41, Le32(16'777'216), CAIRN_HEADERCORRUPT},
      {"negative record count", dat, 41, Le32(-1), CAIRN_HEADERCORRUPT},
      {"slot count beyond the file", dat, 29, Le32(100'000), CAIRN_HEADERCORRUPT},
      {"free chain head outside the file", dat, 25, Le32(100'000), CAIRN_HEADERCORRUPT},
      {"index page size of 0", dat, 59, Le32(0), CAIRN_HEADERCORRUPT},
      {"index page size below the smallest", dat, 59, Le32(512), CAIRN_HEADERCORRUPT},
      {"index page size beyond the largest", dat, 59, Le32(1 << 20), CAIRN_HEADERCORRUPT},
      {"index page size not a multiple of 8", dat, 59, Le32(1025), CAIRN_HEADERCORRUPT},
  };
  const Bytes intactIdx = ReadFile(idx), intactDat = ReadFile(dat);
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.What);
    Patch(d.File, d.Offset, d.Bytes_);
    if (!d.SecondBytes.empty()) Patch(d.File, d.SecondOffset, d.SecondBytes);
    const int byCallCode = WalkTable(dir_.Path(), "Log", "ByCall");
    const int primaryCode = WalkTable(dir_.Path(), "Log", "");
    // Damage to one index shows when that index is walked; damage to the
    // headers when the table is opened at all.
    EXPECT_EQ(byCallCode, d.Code);
    if (d.Code == CAIRN_HEADERCORRUPT) {
      EXPECT_EQ(primaryCode, d.Code);
    }
    Patch(idx, 0, intactIdx);
    Patch(dat, 0, intactDat);
  }
}

// A lock file whose length field claims far more than the file holds is not
// read as a list (no huge allocation): the database still opens and its
// tables read, without locks and so read-only.
TEST_F(DamagedTable, LockFileLengthBeyondItsSize) {
  const std::string lock = dir_.File("cairn.lck");
  ASSERT_TRUE(std::filesystem::exists(lock));
  Patch(lock, 0, Le32(12345));  // a new change counter: the list is read again
  Patch(lock, 4, Le32(0x7FFFFFFF));
  EXPECT_EQ(WalkTable(dir_.Path(), "Log", "ByCall"), CAIRN_NONE);
}

}  // namespace
}  // namespace cairn::testing
