// A database whose lock file cannot be written: locking is off, so shared
// cursors come back read-only and the first change is refused with an error
// that says why; an exclusive cursor, which needs no lock file, still writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../storage/directory_test_support.h"
#include "db/engine/data_cursor.h"

namespace cairn::testing {
namespace {

TEST(CursorWithoutLocks, SharedCursorsAreReadOnlyAndRefuseChanges) {
  TTempDir dir;
  auto engine = QuickEngine();
  TDataSession& session = QuickSession(*engine);
  TDataDirectory* directory = session.OpenDatabase("Test", dir.Path());
  directory->CreateTable(SmallTableRequest("Log"));
  session.CloseDatabase(directory);
  ASSERT_EQ(::chmod(dir.File("cairn.lck").c_str(), 0444), 0);
  directory = session.OpenDatabase("Test", dir.Path());
  ASSERT_TRUE(directory->LockingDisabled());

  auto append = [](TDataCursor& c, std::int32_t id) {
    std::vector<std::uint8_t> b(c.RecordSize(), 0);
    c.InitRecord(b.data());
    c.SetField(1, b.data(), &id, sizeof id);
    c.PostInsert(b.data(), {});
  };
  {
    TDataCursor shared(directory);
    shared.SetTableName("Log");
    shared.Open();
    EXPECT_TRUE(shared.ReadOnly());
    try {
      append(shared, 1);
      ADD_FAILURE() << "a change was written without locks";
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), CAIRN_OSEACCES);
      EXPECT_EQ(e.ContextDetail(), kNoLockFileDetail);
    }
    EXPECT_EQ(shared.RecordCount(), 0);
  }
  {
    TDataCursor exclusive(directory);
    exclusive.SetTableName("Log");
    exclusive.SetExclusive(true);
    exclusive.Open();
    EXPECT_FALSE(exclusive.ReadOnly());
    append(exclusive, 2);
    EXPECT_EQ(exclusive.RecordCount(), 1);
  }
  session.CloseDatabase(directory);
}

}  // namespace
}  // namespace cairn::testing
