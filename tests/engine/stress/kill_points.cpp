// The kill-point test of crash safety: a child process posts one change of
// a table (an append, an edit, a delete, now and then a delete of every
// row, with memos over several BLOB blocks and index pages small enough to
// split) and is killed just before
// its nth write system call, for n = 1, 2, ... until the change completes.
// After each kill the table must open, hold every earlier change exactly
// once and the interrupted one whole or not at all, pass VERIFY TABLE and
// the independent readers of the file formats, and take the next change.
//
//   kill_points DIRECTORY CHANGES [SEED_ROWS]
//   kill_points post DIRECTORY K N      (one child: change K, killed at N)
//
// After each kill a copy of the files without the journal (a change torn
// in the middle, as a table without the journal would be left) is given
// to REPAIR TABLE, which must bring it back to a table that VERIFY TABLE
// finds clean, with every row of the state before the change (the torn
// change's own row may be there or not).
//
// Recovery is reached three ways in turn: by a fresh open of the table, by
// a reader of a session that had the table open all along, and by the next
// child's change. Exit status 0 when every kill point leaves a sound table.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../storage/data_file_reader.h"
#include "../../storage/index_reader.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/table_repair.h"
#include "db/engine/table_verify.h"
#include "db/storage/change_journal.h"
#include "db/storage/write_faults.h"

using namespace cairn;

namespace {

constexpr const char* kTable = "Kill";
enum : std::uint16_t { fId = 1, fValue, fCall, fNotes };

struct TRow {
  int Value = 0;
  std::string Call;
  std::string Notes;  // empty: none
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<int, TRow>;

std::string CallFor(int k) {
  // Long, spread keys fill the 1 KiB pages of the Call index quickly.
  char text[32];
  std::snprintf(text, sizeof text, "c%03d-%018d", (k * 61) % 997, k);
  return text;
}

std::string NotesFor(int k, std::size_t length) {
  std::string text = "notes of change " + std::to_string(k) + ":";
  while (text.size() < length) text += char('a' + (text.size() + std::size_t(k)) % 26);
  text.resize(length);
  return text;
}

enum class TKind { Append, Edit, Delete, DeleteAll };

struct TChange {
  TKind Kind = TKind::Append;
  int Position = 0;  // of the target in key order (edit, delete)
  int Id = 0;
  TRow Row;
};

// Change k of the script, against the model it applies to.
TChange ChangeFor(int k, const TModel& model) {
  TChange c;
  // Every 48th change after the first 48 deletes every row in one change.
  if (k > 48 && k % 48 == 17 && !model.empty()) {
    c.Kind = TKind::DeleteAll;
    return c;
  }
  int kind = k % 8;
  if (model.empty() && (kind == 4 || kind == 5 || kind == 6)) kind = 0;
  if (kind == 4 || kind == 5) {
    c.Kind = TKind::Edit;
    c.Position = (k * 7) % int(model.size());
    auto it = std::next(model.begin(), c.Position);
    c.Id = it->first;
    c.Row.Value = (k * 53) % 101;
    c.Row.Call = CallFor(k + 5000);
    if (kind == 4)
      c.Row.Notes = NotesFor(k, 300);
    else
      c.Row.Notes = it->second.Notes.empty() ? NotesFor(k, 50) : "";
  } else if (kind == 6) {
    c.Kind = TKind::Delete;
    c.Position = (k * 5) % int(model.size());
    c.Id = std::next(model.begin(), c.Position)->first;
  } else {
    c.Id = 1000 + k;
    c.Row.Value = (k * 37) % 101;
    c.Row.Call = CallFor(k);
    if (kind == 7) c.Row.Notes = NotesFor(k, 700);
    if (kind == 1) c.Row.Notes = NotesFor(k, 100);
  }
  return c;
}

TModel Apply(TModel model, const TChange& c) {
  if (c.Kind == TKind::DeleteAll)
    model.clear();
  else if (c.Kind == TKind::Delete)
    model.erase(c.Id);
  else
    model[c.Id] = c.Row;
  return model;
}

void CreateTable(const std::string& path) {
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Kill", path);
  TTableCreateRequest request;
  request.Name = kTable;
  request.Fields = {MakeFieldDescriptor(fId, "Id", ftInteger),
                    MakeFieldDescriptor(fValue, "Value", ftInteger),
                    MakeFieldDescriptor(fCall, "Call", ftString, 24),
                    MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
  request.PrimaryIndex.Fields = {fId};
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByValue", false, false, false, 0, false, {fValue}, {}});
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByCall", false, true, false, 0, false, {fCall}, {}});
  request.IndexPageSize = 1024;
  request.BlobBlockSize = 128;
  request.ReplaceExisting = true;
  directory->CreateTable(request);
  session.CloseDatabase(directory);
}

std::int32_t IntOf(TDataCursor& c, const std::vector<std::uint8_t>& b, std::uint16_t field) {
  std::int32_t v = 0;
  c.GetField(field, b.data(), &v);
  return v;
}

void SetInt(TDataCursor& c, std::vector<std::uint8_t>& b, std::uint16_t field, std::int32_t v) {
  c.SetField(field, b.data(), &v, sizeof v);
}

void SetRow(TDataCursor& c, std::vector<std::uint8_t>& b, const TRow& row) {
  SetInt(c, b, fValue, row.Value);
  c.SetField(fCall, b.data(), row.Call.data(), row.Call.size());
  c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
  c.TruncateBlob(fNotes, b.data(), 0);
  if (!row.Notes.empty()) c.WriteBlob(fNotes, b.data(), 0, row.Notes.size(), row.Notes.data());
}

TRow RowOf(TDataCursor& c, std::vector<std::uint8_t>& b) {
  TRow row;
  row.Value = IntOf(c, b, fValue);
  char call[25] = {};
  c.GetField(fCall, b.data(), call);
  row.Call = call;
  if (!c.GetField(fNotes, b.data())) {
    row.Notes.assign(c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadOnly), '\0');
    c.ReadBlob(fNotes, b.data(), 0, row.Notes.size(), row.Notes.data());
    c.CloseBlob(fNotes, b.data(), true);
  }
  return row;
}

// The child: change k, with the process killed before its nth write (0:
// never).
int Post(const std::string& path, int k, std::int64_t n) {
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Kill", path);
  {
    TDataCursor c(directory);
    c.SetTableName(kTable);
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    // The change is chosen from the table as it is: the same rule as the
    // parent's model.
    TModel model;
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) model[IntOf(c, b, fId)] = RowOf(c, b);
    const TChange change = ChangeFor(k, model);
    if (change.Kind == TKind::Edit || change.Kind == TKind::Delete) {
      c.SetRecordNumber(change.Position + 1);
      if (c.GetCurrent(b.data()) != CAIRN_NONE || IntOf(c, b, fId) != change.Id) return 3;
    }
    ArmWriteFault(n);
    if (change.Kind == TKind::Append) {
      c.InitRecord(b.data());
      SetInt(c, b, fId, change.Id);
      SetRow(c, b, change.Row);
      c.PostInsert(b.data(), {.Reposition = true});
    } else if (change.Kind == TKind::Edit) {
      if (c.BeginEdit(b.data()) != CAIRN_NONE) return 4;
      SetRow(c, b, change.Row);
      c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
    } else if (change.Kind == TKind::Delete) {
      c.Delete(b.data(), true);
    } else if (c.DeleteAllRecords() != std::optional<std::int64_t>(std::int64_t(model.size()))) {
      ArmWriteFault(0);
      return 5;
    }
    ArmWriteFault(0);
  }
  session.CloseDatabase(directory);
  return 0;
}

// ---- The parent's checks ----

struct TChecker {
  std::string Path;
  int Failures = 0;
  void Fail(const std::string& what) {
    if (++Failures <= 30) std::cerr << what << '\n';
  }
};

// The rows as the engine reads them through the primary index, and each
// secondary index checked to list every row once in its order.
TModel ReadModel(TDataCursor& c, TChecker& check, const std::string& when) {
  std::vector<std::uint8_t> b(c.RecordSize());
  TModel model;
  c.SetIndex(0);
  c.First();
  while (c.Next(b.data()) == CAIRN_NONE) {
    int id = IntOf(c, b, fId);
    if (model.count(id) > 0) check.Fail(when + ": row " + std::to_string(id) + " twice");
    model[id] = RowOf(c, b);
  }
  for (int index : {1, 2}) {
    c.SetIndex(index);
    std::set<int> ids;
    std::string lastCall;
    int lastValue = -1;
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) {
      ids.insert(IntOf(c, b, fId));
      TRow row = RowOf(c, b);
      if (index == 1 && row.Value < lastValue) check.Fail(when + ": ByValue out of order");
      if (index == 2 && row.Call < lastCall) check.Fail(when + ": ByCall out of order");
      lastValue = row.Value;
      lastCall = row.Call;
    }
    std::set<int> want;
    for (const auto& [id, row] : model) want.insert(id);
    if (ids != want) check.Fail(when + ": index " + std::to_string(index) + " disagrees");
  }
  c.SetIndex(0);
  return model;
}

void CheckFiles(TChecker& check, std::size_t rows, const std::string& when) {
  try {
    cairn::testing::TReadTable data = cairn::testing::ReadDataFile(check.Path + "/Kill.dat");
    std::set<std::int32_t> live;
    for (const auto& r : data.Slots) {
      if (r.State != 0) continue;
      live.insert(std::int32_t(r.Slot));
      if (r.Hash != r.ComputedHash) check.Fail(when + ": a record's stored hash is wrong");
    }
    if (live.size() != rows || data.Header.ActiveRecords != std::int32_t(rows))
      check.Fail(when + ": the data file's record count is wrong");
    if (data.FreeChain.size() + live.size() != data.Slots.size())
      check.Fail(when + ": the free chain does not hold every deleted slot");
    if (data.TrailingBytes) check.Fail(when + ": bytes after the last slot");
    std::ifstream in(check.Path + "/Kill.idx", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    indexreader::File file(bytes, std::uint32_t(data.Header.IndexPageSize));
    std::vector<indexreader::TreeContents> trees;
    for (int slot = 0; slot <= 2; ++slot) {
      const indexreader::Descriptor d = file.Slot(slot);
      indexreader::KeyOrder order{{5}, {0}};
      if (slot > 0) order = {{d.KeyLength - (d.Unique ? 0 : 4)}, {0}};
      indexreader::TreeContents tree = indexreader::CheckTree(file, slot, order);
      std::set<std::int32_t> refs;
      for (const auto& entry : tree.Entries) refs.insert(entry.second);
      if (tree.Entries.size() != live.size() || refs != live)
        check.Fail(when + ": index " + std::to_string(slot) + " does not hold every record once");
      trees.push_back(std::move(tree));
    }
    indexreader::CheckPageAccounting(file, trees);
  } catch (const std::exception& e) {
    check.Fail(when + ": file check: " + e.what());
  }
}

// Opens the table afresh (recovering a journal on the way) and tells which
// of the two states it holds: 0 before, 1 after, -1 neither.
int CheckTable(TChecker& check, const TModel& before, const TModel& after,
               const std::string& when) {
  int which = -1;
  try {
    TDataEngine engine;
    engine.Start();
    TDataSession& session = *engine.CreateSession();
    TDataDirectory* directory = session.OpenDatabase("Kill", check.Path);
    {
      TDataCursor c(directory);
      c.SetTableName(kTable);
      c.Open();
      TModel seen = ReadModel(c, check, when);
      which = seen == before ? 0 : seen == after ? 1 : -1;
      if (which < 0) check.Fail(when + ": the table holds neither the state before nor after");
      TVerifyReport report = VerifyTable(c);
      if (!report.Clean()) check.Fail(when + ": VERIFY TABLE: " + report.Text());
    }
    session.CloseDatabase(directory);
  } catch (const std::exception& e) {
    check.Fail(when + ": " + e.what());
    return -1;
  }
  if (TChangeJournal::Pending(check.Path + "/Kill.jnl"))
    check.Fail(when + ": the journal is left unfinished");
  CheckFiles(check, which == 1 ? after.size() : before.size(), when);
  return which;
}

// The files as the kill left them, without the journal, repaired.
void CheckRepair(TChecker& check, const TModel& before, const TModel& after,
                 const std::string& when) {
  namespace fs = std::filesystem;
  const fs::path torn = fs::path(check.Path) / "torn";
  fs::remove_all(torn);
  fs::create_directories(torn);
  for (const char* name : {"Kill.dat", "Kill.idx", "Kill.blb"})
    fs::copy_file(fs::path(check.Path) / name, torn / name);
  try {
    TDataEngine engine;
    engine.Start();
    TDataSession& session = *engine.CreateSession();
    TDataDirectory* directory = session.OpenDatabase("Torn", torn.string());
    TRepairReport repair = RepairTable(*directory, kTable);
    TVerifyReport report = VerifyTable(*directory, kTable);
    if (!report.Clean()) check.Fail(when + ": not clean after REPAIR TABLE: " + report.Text());
    {
      TDataCursor c(directory);
      c.SetTableName(kTable);
      c.Open();
      std::vector<std::uint8_t> b(c.RecordSize());
      std::set<int> ids;
      c.First();
      while (c.Next(b.data()) == CAIRN_NONE) ids.insert(IntOf(c, b, fId));
      for (const auto& [id, row] : before)
        if (ids.count(id) == 0 && after.count(id) > 0)
          check.Fail(when + ": REPAIR TABLE lost row " + std::to_string(id) + "\n" + repair.Text());
      for (int id : ids)
        if (before.count(id) == 0 && after.count(id) == 0)
          check.Fail(when + ": REPAIR TABLE kept an unknown row " + std::to_string(id));
    }
    session.CloseDatabase(directory);
  } catch (const std::exception& e) {
    check.Fail(when + ": REPAIR TABLE: " + e.what());
  }
  fs::remove_all(torn);
}

int RunChild(const std::string& self, const std::string& path, int k, std::int64_t n) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string ks = std::to_string(k), ns = std::to_string(n);
    ::execl(self.c_str(), self.c_str(), "post", path.c_str(), ks.c_str(), ns.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : 100;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int Drive(const std::string& self, const std::string& path, int changes, int seedRows) {
  CreateTable(path);
  TChecker check{path};
  TModel model;
  int k = 0;
  for (; k < seedRows; ++k) {
    model = Apply(model, ChangeFor(k, model));
    if (RunChild(self, path, k, 0) != 0) {
      std::cerr << "seeding change " << k << " failed\n";
      return 2;
    }
  }
  // A session that keeps the table open throughout: its reads must see
  // the table recovered, never half written.
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Kill", path);
  auto keeper = std::make_unique<TDataCursor>(directory);
  keeper->SetTableName(kTable);
  keeper->Open();

  int kills = 0, afterStates = 0;
  for (int end = k + changes; k < end; ++k) {
    const TModel before = model;
    const TModel after = Apply(model, ChangeFor(k, model));
    for (std::int64_t n = 1;; ++n) {
      const std::string when =
          "change " + std::to_string(k) + " killed at write " + std::to_string(n);
      const int rc = RunChild(self, path, k, n);
      if (rc > 0) {
        check.Fail("change " + std::to_string(k) + ": the child failed with " + std::to_string(rc));
        return 1;
      }
      if (rc == 0) {  // not killed: the change is complete
        if (CheckTable(check, after, after, "change " + std::to_string(k)) < 0) return 1;
        model = after;
        break;
      }
      ++kills;
      CheckRepair(check, before, after, when);
      int which;
      if (n % 3 == 2) {
        // The open session reads first: the reader recovers.
        try {
          keeper->Refresh();
          TModel seen = ReadModel(*keeper, check, when + " (open session)");
          if (seen != before && seen != after)
            check.Fail(when + ": the open session sees neither state");
        } catch (const std::exception& e) {
          check.Fail(when + ": open session: " + e.what());
        }
        which = CheckTable(check, before, after, when);
      } else if (n % 3 == 0) {
        // The next change recovers: only a look at the journal here.
        which = TChangeJournal::Pending(path + "/Kill.jnl")
                    ? 0
                    : CheckTable(check, before, after, when);
        if (which == 0) continue;
      } else {
        which = CheckTable(check, before, after, when);
      }
      if (which < 0) return 1;
      if (which == 1) {  // the change was whole when the process died
        ++afterStates;
        model = after;
        break;
      }
    }
  }
  keeper.reset();
  session.CloseDatabase(directory);
  std::cout << changes << " changes, " << kills << " kills (" << afterStates
            << " after the change was whole), " << model.size() << " rows, " << check.Failures
            << " failures\n";
  return check.Failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "post")
      return Post(argv[2], std::atoi(argv[3]), std::atoll(argv[4]));
    if (argc < 3) {
      std::cerr << "usage: kill_points DIRECTORY CHANGES [SEED_ROWS]\n";
      return 64;
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 2;
    self[length] = '\0';
    return Drive(self, argv[1], std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 40);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }
}
