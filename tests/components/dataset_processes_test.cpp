// Several processes change one table through table datasets at once: each
// appends its own rows, edits some of them and deletes others, while the
// others do the same in the same data and index pages. Afterwards every
// surviving row must be there exactly once, with its last posted values, in
// key order, and the counts must agree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"

namespace cairn {
namespace {

constexpr int kProcesses = 3;
constexpr int kRows = 40;

std::string CallOf(int process, int row) {
  char text[16];
  std::snprintf(text, sizeof text, "P%d-%03d", process, row);
  return text;
}

// What a row of a process holds at the end: deleted rows are gone, edited
// rows carry ten times their number.
bool Survives(int row) {
  return row % 3 != 0;
}
std::int64_t FinalValue(int row) {
  return row % 2 == 0 ? row * 10 : row;
}

// A session, database and table of its own, as a separate program would have.
struct TClient {
  TCairnComponent Form;
  TCairnSession Session{&Form};
  TCairnDatabase Database{&Form};
  TCairnTable Table{&Form};
  explicit TClient(const std::string& directory) {
    Session.SetSessionName("S");
    Database.SetDatabaseName("DB");
    Database.SetSessionName("S");
    Database.SetDirectory(directory);
    Table.SetDatabaseName("DB");
    Table.SetSessionName("S");
    Table.SetTableName("calls");
  }
};

void Work(const std::string& directory, int process) {
  TClient client(directory);
  TCairnTable& t = client.Table;
  t.Open();
  for (int row = 0; row < kRows; ++row) t.AppendRow({CallOf(process, row), std::int64_t(row)});
  for (int row = 0; row < kRows; ++row) {
    if (!t.Locate("Call", {CallOf(process, row)}))
      throw std::runtime_error("own row not found: " + CallOf(process, row));
    if (!Survives(row)) {
      t.DeleteRow();
    } else if (FinalValue(row) != row) {
      t.EditRow();
      t.Field("N").SetAsInteger(FinalValue(row));
      t.PostRow();
    }
  }
  t.Close();
}

TEST(DataSetProcesses, RowsChangedFromSeveralProcessesAtOnceAreAllThere) {
  CairnEngine().SetActive(false);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("cairn_dataset_processes_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string directory = dir.string() + "/";
  {
    TClient creator(directory);
    creator.Database.Open();
    TTableCreateRequest r;
    r.Name = "calls";
    TFieldDescriptor call;
    call.Number = 1;
    call.Name = "Call";
    call.Type = ftString;
    call.Size = 14;
    TFieldDescriptor n;
    n.Number = 2;
    n.Name = "N";
    n.Type = ftInteger;
    r.Fields = {call, n};
    r.PrimaryIndex.Fields = {1};
    creator.Database.DataDirectory()->CreateTable(r);
  }
  // Nothing of the engine may be open across the fork: a child would share
  // the parent's open files and so its locks.
  CairnEngine().SetActive(false);

  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int rc = 0;
      try {
        Work(directory, p);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
        rc = 1;
      }
      std::fflush(stderr);
      ::_exit(rc);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed";
  }

  std::map<std::string, std::int64_t> expected;
  for (int p = 0; p < kProcesses; ++p)
    for (int row = 0; row < kRows; ++row)
      if (Survives(row)) expected[CallOf(p, row)] = FinalValue(row);

  {
    TClient reader(directory);
    TCairnTable& t = reader.Table;
    t.Open();
    std::map<std::string, std::int64_t> found;
    std::string previous;
    for (t.First(); !t.AtEnd(); t.Next()) {
      const std::string call = t.Field("Call").AsString();
      EXPECT_LT(previous, call) << "rows out of key order or twice";
      previous = call;
      EXPECT_TRUE(found.emplace(call, t.Field("N").AsInteger()).second) << call << " twice";
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(t.RowCount(), std::int64_t(expected.size()));
    EXPECT_EQ(t.Cursor()->PhysicalRecordCount(), std::int64_t(expected.size()));
    t.Close();
  }
  CairnEngine().SetActive(false);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cairn
