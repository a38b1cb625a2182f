// Changes with DurableWrites on: every change is synced and leaves no
// journal, and the table is whole afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../storage/temp_dir.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/table_verify.h"
#include "db/storage/change_journal.h"

namespace cairn::testing {
namespace {

// Posts thirty rows with memos of growing length through one cursor, looks for a pending journal
// after each insert, deletes one row, and then has table verification count the records and memos
// that remain.
TEST(DurableWrites, ChangesAreWholeAndLeaveNoJournal) {
  TTempDir dir;
  TDataEngine engine;
  TEngineSettings settings = engine.Settings();
  settings.DurableWrites = true;
  engine.SetSettings(settings);
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Durable", dir.Path());
  TTableCreateRequest request;
  request.Name = "D";
  request.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                    MakeFieldDescriptor(2, "Notes", ftBlob, 0, fstMemo)};
  request.PrimaryIndex.Fields = {1};
  request.BlobBlockSize = 64;
  directory->CreateTable(request);
  {
    TDataCursor c(directory);
    c.SetTableName("D");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    for (std::int32_t id = 1; id <= 30; ++id) {
      c.InitRecord(b.data());
      c.SetField(1, b.data(), &id, sizeof id);
      // Lengths run from 20 to 600 bytes against 64-byte BLOB blocks: id 1 stays below one block,
      // while id 30 needs at least ten.
      const std::string notes(std::size_t(id) * 20, 'n');
      c.OpenBlob(2, b.data(), TBlobOpenMode::ReadWrite);
      c.WriteBlob(2, b.data(), 0, notes.size(), notes.data());
      c.PostInsert(b.data(), {.Reposition = true});
      // Checked inside the loop, so a journal left by one insert can't be hidden by a later one.
      EXPECT_FALSE(TChangeJournal::Pending(dir.File("D.jnl")));
    }
    c.SetRecordNumber(5);
    ASSERT_EQ(c.GetCurrent(b.data()), CAIRN_NONE);
    c.Delete(b.data(), true);
    EXPECT_EQ(c.RecordCount(), 29);
  }
  // The cursor's scope has ended, so this test holds no cursor on the table while it is verified.
  TVerifyReport report = VerifyTable(*directory, "D");
  EXPECT_TRUE(report.Clean()) << report.Text();
  EXPECT_EQ(report.ActiveRecords, 29);
  // Every row got a non-empty memo, so the delete must lower this count along with the records: 30
  // - 1 = 29.
  EXPECT_EQ(report.BlobValues, 29);
  session.CloseDatabase(directory);
}

}  // namespace
}  // namespace cairn::testing
