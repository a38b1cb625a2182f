// Multi-process stress of record changes: P processes each make M random
// changes to one shared table through cursors and the engine's locks, and
// log every change they committed; the parent then checks the table
// against the logs and with the independent file readers.
//
//   edit_stress DIRECTORY PROCESSES OPERATIONS [SEED]
//
// The table "Stress": Proc, Seq (the primary key), Version, Value, Call and
// Notes (memo), with the secondary indexes "ByValue" (not unique) and
// "ByCall" (case-insensitive, not unique). Each process appends rows
// tagged with its number and a sequence number, edits random rows (its own
// and other processes'), and deletes random rows. Even-numbered processes
// use the pessimistic lock protocol, odd ones the optimistic one; every
// third process uses strict change detection. An edit
// raises the row's Version by one, so the edits of one row form a chain:
// two committed edits with the same Version would be a lost update.
// Every fourth process makes its changes in transactions of 2 to 12
// operations and logs them only once committed (a failed operation rolls
// the whole transaction back, whose rows must then be absent).
// CAIRN_KEYORRECDELETED (the row changed since it was read),
// CAIRN_RECLOCKFAILED (someone holds the row) and the table lock errors
// (a transaction holds the table past a worker's few retries) are the
// legitimate outcomes of contention; such an operation is skipped. Half the edits and deletes
// go to the first few rows in key order, and some edits pause between
// BeginEdit and the post, so that processes meet on the same rows.
//
// Checks afterwards: every row appended and not deleted is present exactly
// once with the values of its last committed edit (memo included); every
// deleted row is gone, and its delete removed the last version; versions
// per row are unique; the record count, every index's entries (one per
// live record, in order) and the data file's hashes, counts and free chain
// agree, read by the independent readers. Exit status 0 when all hold.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../storage/data_file_reader.h"
#include "../../storage/index_reader.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"

using namespace cairn;

namespace {

constexpr const char* kTable = "Stress";
enum : std::uint16_t { fProc = 1, fSeq, fVersion, fValue, fCall, fNotes };

void CreateTable(const std::string& path) {
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Stress", path);
  TTableCreateRequest request;
  request.Name = kTable;
  request.Fields = {MakeFieldDescriptor(fProc, "Proc", ftInteger),
                    MakeFieldDescriptor(fSeq, "Seq", ftInteger),
                    MakeFieldDescriptor(fVersion, "Version", ftInteger),
                    MakeFieldDescriptor(fValue, "Value", ftInteger),
                    MakeFieldDescriptor(fCall, "Call", ftString, 16),
                    MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
  request.PrimaryIndex.Fields = {fProc, fSeq};
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByValue", false, false, false, 0, false, {fValue}, {}});
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByCall", false, true, false, 0, false, {fCall}, {}});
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

std::string CallFor(int value) {
  return "c" + std::to_string(value % 97) + "x" + std::to_string(value);
}

std::string NotesFor(int proc, int seq, int version) {
  return "notes of " + std::to_string(proc) + "/" + std::to_string(seq) + " version " +
         std::to_string(version) + std::string(std::size_t(version % 5) * 150, '.');
}

void WriteNotes(TDataCursor& c, std::vector<std::uint8_t>& b, const std::string& text) {
  c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
  c.TruncateBlob(fNotes, b.data(), 0);
  c.WriteBlob(fNotes, b.data(), 0, text.size(), text.data());
}

std::string ReadNotes(TDataCursor& c, std::vector<std::uint8_t>& b) {
  std::string text(c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadOnly), '\0');
  c.ReadBlob(fNotes, b.data(), 0, text.size(), text.data());
  c.CloseBlob(fNotes, b.data(), true);
  return text;
}

bool Legitimate(TErrorCode code) {
  return code == CAIRN_KEYORRECDELETED || code == CAIRN_RECLOCKFAILED || code == CAIRN_WRITELOCK ||
         code == CAIRN_READLOCK || code == CAIRN_TRANSLOCK;
}

// One worker process. Log lines: "A proc seq version value", "U proc seq
// version value", "D proc seq version".
int Work(const std::string& path, int proc, int operations, unsigned seed) {
  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  session.SetLockProtocol(proc % 2 == 0 ? lpPessimistic : lpOptimistic);
  session.SetStrictChangeDetection(proc % 3 == 2);
  session.SetLockRetryCount(3);
  session.SetLockWaitTime(5);
  TDataDirectory* directory = session.OpenDatabase("Stress", path);
  std::ofstream log(path + "/log." + std::to_string(proc));
  std::mt19937 random(seed * 7919u + unsigned(proc));
  int nextSeq = 0, skipped = 0;
  const bool batched = proc % 4 == 3;
  std::ostringstream pending;  // the open transaction's changes
  int inBatch = 0, batchSize = 0;
  std::ostream& out = batched ? static_cast<std::ostream&>(pending) : log;
  auto commitBatch = [&] {
    directory->Commit();
    log << pending.str();
    pending.str("");
    inBatch = 0;
  };
  {
    TDataCursor c(directory);
    c.SetTableName(kTable);
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    for (int op = 0; op < operations; ++op) {
      const int kind = int(random() % 10);
      const int value = int(random() % 100000);
      try {
        if (batched && !directory->InTransaction()) {
          directory->StartTransaction({kTable});
          batchSize = 2 + int(random() % 11);
        }
        if (batched) ++inBatch;
        if (kind < 5 || c.RecordCount() == 0) {
          c.InitRecord(b.data());
          const int seq = ++nextSeq;
          SetInt(c, b, fProc, proc);
          SetInt(c, b, fSeq, seq);
          SetInt(c, b, fVersion, 0);
          SetInt(c, b, fValue, value);
          const std::string call = CallFor(value);
          c.SetField(fCall, b.data(), call.data(), call.size());
          if (value % 3 == 0) WriteNotes(c, b, NotesFor(proc, seq, 0));
          c.PostInsert(b.data(), {.Reposition = true});
          out << "A " << proc << ' ' << seq << " 0 " << value << '\n';
          if (batched && inBatch >= batchSize) commitBatch();
          continue;
        }
        // A random row, read afresh.
        c.Refresh();
        const std::int64_t count = c.RecordCount();
        if (count == 0) continue;
        // Half the time one of the first few rows, so that processes meet.
        const std::int64_t range = random() % 2 == 0 ? std::min<std::int64_t>(count, 8) : count;
        c.SetRecordNumber(1 + std::int64_t(random() % std::uint64_t(range)));
        if (c.GetCurrent(b.data()) != CAIRN_NONE) continue;
        const int rowProc = IntOf(c, b, fProc), rowSeq = IntOf(c, b, fSeq);
        if (kind < 8) {
          if (c.BeginEdit(b.data()) != CAIRN_NONE) continue;
          const int version = IntOf(c, b, fVersion) + 1;
          SetInt(c, b, fVersion, version);
          SetInt(c, b, fValue, value);
          const std::string call = CallFor(value);
          c.SetField(fCall, b.data(), call.data(), call.size());
          try {
            WriteNotes(c, b, NotesFor(rowProc, rowSeq, version));
            if (random() % 4 == 0) ::usleep(300);  // the user thinks
            c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
          } catch (...) {
            c.DiscardBlobChanges(b.data());
            c.CancelEdit();
            throw;
          }
          out << "U " << rowProc << ' ' << rowSeq << ' ' << version << ' ' << value << '\n';
        } else {
          const int version = IntOf(c, b, fVersion);
          c.Delete(b.data(), true);
          out << "D " << rowProc << ' ' << rowSeq << ' ' << version << '\n';
        }
        if (batched && inBatch >= batchSize) commitBatch();
      } catch (const std::exception& e) {
        if (!Legitimate(ErrorCodeOf(e))) {
          std::cerr << "process " << proc << ": " << e.what() << '\n';
          return 2;
        }
        ++skipped;
        if (batched && directory->InTransaction()) {
          // The whole transaction goes: its changes are not logged.
          directory->Rollback();
          skipped += inBatch - 1;
          pending.str("");
          inBatch = 0;
        }
      }
    }
    if (batched && directory->InTransaction()) commitBatch();
  }
  session.CloseDatabase(directory);
  log.close();
  std::cout << "process " << proc << ": " << skipped << " of " << operations
            << " changes skipped for contention\n";
  return log ? 0 : 3;
}

struct TRow {
  bool Appended = false;
  bool Deleted = false;
  int DeletedVersion = -1;
  std::map<int, int> Values;  // version -> value
  int Duplicates = 0;         // versions committed twice
};

int Check(const std::string& path, int processes) {
  std::map<std::pair<int, int>, TRow> rows;
  for (int p = 0; p < processes; ++p) {
    std::ifstream log(path + "/log." + std::to_string(p));
    std::string kind;
    int proc, seq, version;
    while (log >> kind >> proc >> seq >> version) {
      TRow& row = rows[{proc, seq}];
      if (kind == "D") {
        if (row.Deleted) ++row.Duplicates;
        row.Deleted = true;
        row.DeletedVersion = version;
        continue;
      }
      int value;
      log >> value;
      if (kind == "A") row.Appended = true;
      if (!row.Values.emplace(version, value).second) ++row.Duplicates;
    }
  }
  int failures = 0;
  auto fail = [&](const std::string& what) {
    if (++failures <= 20) std::cerr << what << '\n';
  };

  TDataEngine engine;
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  TDataDirectory* directory = session.OpenDatabase("Stress", path);
  std::size_t expectedLive = 0;
  {
    TDataCursor c(directory);
    c.SetTableName(kTable);
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    std::map<std::pair<int, int>, int> seen;
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) {
      const std::pair<int, int> key{IntOf(c, b, fProc), IntOf(c, b, fSeq)};
      if (seen[key]++ > 0) fail("row present twice");
      auto it = rows.find(key);
      if (it == rows.end()) {
        fail("a row nobody committed");
        continue;
      }
      const TRow& row = it->second;
      const int version = IntOf(c, b, fVersion);
      if (row.Deleted) fail("a deleted row is present");
      if (row.Values.empty() || row.Values.rbegin()->first != version)
        fail("a row does not hold its last committed version");
      else if (row.Values.rbegin()->second != IntOf(c, b, fValue))
        fail("a row does not hold its last committed value");
      char call[17] = {};
      c.GetField(fCall, b.data(), call);
      if (call != CallFor(IntOf(c, b, fValue))) fail("a row's Call does not match its Value");
      const bool hasNotes = !c.GetField(fNotes, b.data());
      const bool wantNotes = version > 0 || IntOf(c, b, fValue) % 3 == 0;
      if (hasNotes != wantNotes)
        fail("a row's memo is missing or left over");
      else if (hasNotes && ReadNotes(c, b) != NotesFor(key.first, key.second, version))
        fail("a row's memo is not its last committed one");
    }
    for (const auto& [key, row] : rows) {
      if (row.Duplicates > 0) fail("a version of a row was committed twice (lost update)");
      if (!row.Appended) fail("a row was edited or deleted but never appended");
      if (row.Deleted && row.DeletedVersion != row.Values.rbegin()->first)
        fail("a delete removed a version that was not the last");
      if (!row.Deleted) {
        ++expectedLive;
        if (seen.count(key) == 0) fail("a committed row is missing");
      }
    }
    if (std::size_t(c.RecordCount()) != expectedLive) fail("the record count is wrong");
    // Every index in order, with every live record.
    for (int index : {1, 2}) {
      c.SetIndex(index);
      std::int64_t n = 0;
      std::int32_t last = INT32_MIN;
      std::string lastCall;
      c.First();
      while (c.Next(b.data()) == CAIRN_NONE) {
        ++n;
        if (index == 1) {
          if (IntOf(c, b, fValue) < last) fail("ByValue out of order");
          last = IntOf(c, b, fValue);
        }
      }
      if (std::size_t(n) != expectedLive) fail("an index does not list every record once");
    }
  }
  session.CloseDatabase(directory);

  // The files as the independent readers see them.
  try {
    cairn::testing::TReadTable data = cairn::testing::ReadDataFile(path + "/Stress.dat");
    std::set<std::int32_t> live;
    for (const auto& r : data.Slots) {
      if (r.State != 0) continue;
      live.insert(std::int32_t(r.Slot));
      if (r.Hash != r.ComputedHash) fail("a record's stored hash is wrong");
    }
    if (live.size() != expectedLive || data.Header.ActiveRecords != std::int32_t(expectedLive))
      fail("the data file's record count is wrong");
    if (data.FreeChain.size() + live.size() != data.Slots.size())
      fail("the free chain does not hold every deleted slot");
    std::ifstream in(path + "/Stress.idx", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    indexreader::File file(bytes, std::uint32_t(data.Header.IndexPageSize));
    std::vector<indexreader::TreeContents> trees;
    for (int slot = 0; slot <= 2; ++slot) {
      // Proc and Seq are 5 key bytes each; the secondary indexes have one
      // field, followed by the record id of a non-unique index.
      const indexreader::Descriptor d = file.Slot(slot);
      indexreader::KeyOrder order{{5, 5}, {0, 0}};
      if (slot > 0) order = {{d.KeyLength - (d.Unique ? 0 : 4)}, {0}};
      indexreader::TreeContents tree = indexreader::CheckTree(file, slot, order);
      std::set<std::int32_t> refs;
      for (const auto& entry : tree.Entries) refs.insert(entry.second);
      if (tree.Entries.size() != live.size() || refs != live)
        fail("index " + std::to_string(slot) + " does not hold one entry per live record");
      trees.push_back(std::move(tree));
    }
    indexreader::CheckPageAccounting(file, trees);
  } catch (const std::exception& e) {
    fail(std::string("file check: ") + e.what());
  }
  std::cout << rows.size() << " rows appended, " << expectedLive << " left, " << failures
            << " failures\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: edit_stress DIRECTORY PROCESSES OPERATIONS [SEED]\n";
    return 64;
  }
  const std::string path = argv[1];
  const int processes = std::atoi(argv[2]);
  const int operations = std::atoi(argv[3]);
  const unsigned seed = argc > 4 ? unsigned(std::strtoul(argv[4], nullptr, 10)) : 1u;
  if (processes < 1 || operations < 0) {
    std::cerr << "PROCESSES must be at least 1 and OPERATIONS not negative\n";
    return 64;
  }
  try {
    CreateTable(path);
  } catch (const std::exception& e) {
    std::cerr << "creating the table: " << e.what() << '\n';
    return 2;
  }
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int rc = 99;
      try {
        rc = Work(path, p, operations, seed);
      } catch (const std::exception& e) {
        std::cerr << "process " << p << ": " << e.what() << '\n';
      }
      std::cout.flush();
      std::cerr.flush();
      ::_exit(rc);
    }
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    children.push_back(pid);
  }
  int worst = 0;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    if (rc != 0) {
      std::cerr << "a worker ended with " << rc << '\n';
      worst = 2;
    }
  }
  if (worst != 0) return worst;
  return Check(path, processes);
}
