// The change journal on plain engine files: what a recovery puts back,
// which journals it leaves alone, and that writes are saved once.
#include "db/storage/change_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "db/storage/engine_file.h"
#include "temp_dir.h"

namespace cairn::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAt(TEngineFile& file, std::int64_t offset, const std::string& bytes) {
  TEngineFileSection section(file);
  file.SeekTo(offset);
  file.WriteBlock(bytes.data(), std::int64_t(bytes.size()));
}

class ChangeJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      paths_[i] = dir_.File("t" + std::to_string(i));
      files_.push_back(std::make_unique<TEngineFile>(registry_, paths_[i]));
      files_[i]->Create();
      WriteAt(*files_[i], 0, std::string(4096, char('a' + i)));
    }
    paths_[2] = dir_.File("t2");  // no such file
  }
  std::string JournalPath() const { return dir_.File("t.jnl"); }

  TTempDir dir_;
  TFileRegistry registry_;
  std::vector<std::unique_ptr<TEngineFile>> files_;
  std::array<std::string, kJournalFileCount> paths_;
};

TEST_F(ChangeJournal, RecoveryPutsBackEveryWriteAndTheOldSizes) {
  const std::string before0 = ReadAll(paths_[0]), before1 = ReadAll(paths_[1]);
  {
    TChangeJournal journal(JournalPath(), paths_, false);
    journal.SetFile(0, files_[0].get());
    journal.SetFile(1, files_[1].get());
    journal.Prepare({{0, 0, 512}, {1, 1024, 1024}});
    EXPECT_TRUE(journal.Active());
    WriteAt(*files_[0], 0, std::string(512, 'X'));      // prepared
    WriteAt(*files_[1], 1024, std::string(1024, 'Y'));  // prepared
    WriteAt(*files_[0], 2000, std::string(100, 'Z'));   // saved on demand
    WriteAt(*files_[0], 4000, std::string(1000, 'W'));  // grows the file
    WriteAt(*files_[0], 0, std::string(10, 'V'));       // saved already
    {
      TEngineFileSection section(*files_[1]);  // a cut
      files_[1]->SeekTo(3000);
      files_[1]->WriteBlock(nullptr, 0);
    }
    // The writer holds the journal: nobody undoes it while it lives.
    EXPECT_EQ(TChangeJournal::Recover(JournalPath(), paths_, false, true).State,
              TJournalRecoveryState::Busy);
    // The writer dies here: its journal stays.
  }
  ASSERT_TRUE(TChangeJournal::Pending(JournalPath()));
  TJournalRecovery r = TChangeJournal::Recover(JournalPath(), paths_, false, true);
  EXPECT_EQ(r.State, TJournalRecoveryState::Restored);
  EXPECT_EQ(r.OsError, 0);
  EXPECT_EQ(ReadAll(paths_[0]), before0);
  EXPECT_EQ(ReadAll(paths_[1]), before1);
  EXPECT_FALSE(TChangeJournal::Pending(JournalPath()));
}

// Many overlapping writes in one change, in random order and sizes: each
// byte is saved at its first write only (a later write must not be taken
// for the old contents), and the recovery gives back the file as it was.
TEST_F(ChangeJournal, OverlappingWritesOfOneChangeAreUndoneExactly) {
  std::mt19937 random(17);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string before0 = ReadAll(paths_[0]);
    {
      TChangeJournal journal(JournalPath(), paths_, false);
      journal.SetFile(0, files_[0].get());
      for (int w = 0; w < 300; ++w) {
        const std::int64_t offset = std::int64_t(random() % 4200);
        const std::size_t length = 1 + random() % (w % 10 == 0 ? 700 : 40);
        WriteAt(*files_[0], offset, std::string(length, char('A' + random() % 26)));
      }
    }
    ASSERT_TRUE(TChangeJournal::Pending(JournalPath()));
    EXPECT_EQ(TChangeJournal::Recover(JournalPath(), paths_, false, true).State,
              TJournalRecoveryState::Restored);
    EXPECT_EQ(ReadAll(paths_[0]), before0);
    // The next round starts from other contents.
    WriteAt(*files_[0], 0, std::string(4096, char('a' + round)));
  }
}

// A change that cuts files: killed before its cuts record the change is
// undone, old sizes and all; killed after it the change is completed, the
// files cut where the record says and their written bytes kept. The cuts
// themselves are not saved.
TEST_F(ChangeJournal, ACommittedCutIsCompletedAndAnUncommittedOneUndone) {
  const std::string before0 = ReadAll(paths_[0]), before1 = ReadAll(paths_[1]);
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    {
      TChangeJournal journal(JournalPath(), paths_, false);
      journal.SetFile(0, files_[0].get());
      journal.SetFile(1, files_[1].get());
      journal.Prepare({{0, 0, 512}});
      WriteAt(*files_[0], 0, std::string(512, 'H'));  // the new header
      if (committed) {
        const std::int64_t journalBefore = std::int64_t(ReadAll(JournalPath()).size());
        journal.CommitCuts({1024, 2048, -1});
        {
          TEngineFileSection section(*files_[0]);  // one cut made, the other not
          files_[0]->SeekTo(1024);
          files_[0]->WriteBlock(nullptr, 0);
        }
        // Only the record was added: the bytes cut away were not saved.
        EXPECT_LT(std::int64_t(ReadAll(JournalPath()).size()), journalBefore + 100);
      }
      // The writer dies here, before or after its cuts record.
    }
    ASSERT_TRUE(TChangeJournal::Pending(JournalPath()));
    TJournalRecovery r = TChangeJournal::Recover(JournalPath(), paths_, false, true);
    EXPECT_EQ(r.State, TJournalRecoveryState::Restored);
    EXPECT_FALSE(TChangeJournal::Pending(JournalPath()));
    if (committed) {
      EXPECT_EQ(ReadAll(paths_[0]), std::string(512, 'H') + before0.substr(512, 512));
      EXPECT_EQ(ReadAll(paths_[1]), before1.substr(0, 2048));
    } else {
      EXPECT_EQ(ReadAll(paths_[0]), before0);
      EXPECT_EQ(ReadAll(paths_[1]), before1);
    }
  }
}

TEST_F(ChangeJournal, AFinishedChangeLeavesAnEmptyJournalAndStays) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "plain");
    TChangeJournal journal(JournalPath(), paths_, durable);
    journal.SetFile(0, files_[0].get());
    journal.Prepare({{0, 0, 512}});
    WriteAt(*files_[0], 0, std::string(512, durable ? 'D' : 'P'));
    journal.Finish();
    EXPECT_FALSE(journal.Active());
    EXPECT_FALSE(TChangeJournal::Pending(JournalPath()));
    EXPECT_EQ(TChangeJournal::Recover(JournalPath(), paths_, false, true).State,
              TJournalRecoveryState::None);
    EXPECT_EQ(ReadAll(paths_[0]).substr(0, 512), std::string(512, durable ? 'D' : 'P'));
  }
}

TEST_F(ChangeJournal, RollBackUndoesTheOwnChange) {
  const std::string before = ReadAll(paths_[0]);
  TChangeJournal journal(JournalPath(), paths_, false);
  journal.SetFile(0, files_[0].get());
  WriteAt(*files_[0], 100, std::string(50, 'R'));  // starts the change on demand
  EXPECT_TRUE(journal.Active());
  EXPECT_EQ(journal.RollBack().State, TJournalRecoveryState::Restored);
  EXPECT_FALSE(journal.Active());
  EXPECT_EQ(ReadAll(paths_[0]), before);
}

TEST_F(ChangeJournal, AnIncompleteHeaderMeansNothingWasWritten) {
  const std::string before = ReadAll(paths_[0]);
  std::ofstream(JournalPath(), std::ios::binary) << "CAIRNJN1\x03";
  // Where a writer may be creating its journal the file is left alone...
  EXPECT_EQ(TChangeJournal::Recover(JournalPath(), paths_, false, false).State,
            TJournalRecoveryState::Ignored);
  EXPECT_TRUE(TChangeJournal::Pending(JournalPath()));
  // ...under the write lock it is dropped, the files untouched.
  EXPECT_EQ(TChangeJournal::Recover(JournalPath(), paths_, false, true).State,
            TJournalRecoveryState::Discarded);
  EXPECT_FALSE(TChangeJournal::Pending(JournalPath()));
  EXPECT_EQ(ReadAll(paths_[0]), before);
}

}  // namespace
}  // namespace cairn::testing
