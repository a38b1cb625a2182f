// Record changes through a cursor: appends, edits and deletes of a small
// log table (Id primary key, Call with a case-insensitive secondary index),
// on a shared table (write lock and a flush with forced headers per change)
// and on an exclusive one (headers only touched; buffers written later).
// SQLite's insert of the same rows, one transaction per row and all in one
// transaction, is the yardstick; it runs in WAL mode with synchronous off,
// which like our engine hands each change to the operating system without
// syncing it (and without creating and deleting a journal file per row).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"

using namespace cairn;

namespace {

class TBenchTable {
 public:
  explicit TBenchTable(bool exclusive) {
    path_ = std::filesystem::temp_directory_path() /
            ("cairn-record-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    engine_.Start();
    session_ = engine_.CreateSession();
    directory_ = session_->OpenDatabase("Bench", path_.string());
    TTableCreateRequest request;
    request.Name = "Log";
    TFieldDescriptor id;
    id.Number = 1;
    id.Name = "Id";
    id.Type = ftInteger;
    TFieldDescriptor call;
    call.Number = 2;
    call.Name = "Call";
    call.Type = ftString;
    call.Size = 12;
    request.Fields = {id, call};
    request.PrimaryIndex.Fields = {1};
    request.SecondaryIndexes.push_back(
        TIndexDefinition{"ByCall", false, true, false, 0, false, {2}, {}});
    directory_->CreateTable(request);
    cursor_ = std::make_unique<TDataCursor>(directory_);
    cursor_->SetTableName("Log");
    cursor_->SetExclusive(exclusive);
    cursor_->Open();
    buffer_.resize(cursor_->RecordSize());
  }
  ~TBenchTable() {
    cursor_.reset();
    session_->CloseDatabase(directory_);
    engine_.Stop();
    std::filesystem::remove_all(path_);
  }
  void Append(std::int32_t id) {
    cursor_->InitRecord(buffer_.data());
    const std::string call = "CALL" + std::to_string(id % 9973);
    cursor_->SetField(1, buffer_.data(), &id, sizeof id);
    cursor_->SetField(2, buffer_.data(), call.data(), call.size());
    cursor_->PostInsert(buffer_.data(), {.Reposition = true});
  }
  TDataCursor& Cursor() { return *cursor_; }
  std::vector<std::uint8_t>& Buffer() { return buffer_; }

 private:
  std::filesystem::path path_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<std::uint8_t> buffer_;
};

void BM_Append(benchmark::State& state) {
  TBenchTable table(state.range(0) != 0);
  std::int32_t id = 0;
  // Ids count up from 1 in a table that starts empty, so no key comes twice.
  for (auto _ : state) table.Append(++id);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->ArgNames({"exclusive"});

void BM_EditPost(benchmark::State& state) {
  TBenchTable table(state.range(0) != 0);
  for (std::int32_t id = 1; id <= 1000; ++id) table.Append(id);
  TDataCursor& c = table.Cursor();
  std::vector<std::uint8_t>& b = table.Buffer();
  std::int32_t n = 0;
  for (auto _ : state) {
    c.SetRecordNumber(1 + (n++ % 1000));
    c.GetCurrent(b.data());
    c.BeginEdit(b.data());
    const std::string call = "EDIT" + std::to_string(n);
    c.SetField(2, b.data(), call.data(), call.size());
    c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditPost)->Arg(0)->Arg(1)->ArgNames({"exclusive"});

void BM_AppendThenDelete(benchmark::State& state) {
  TBenchTable table(state.range(0) != 0);
  std::int32_t id = 0;
  for (auto _ : state) {
    table.Append(++id);
    // The buffer still holds the record just appended, so that row is the one deleted and the
    // table does not grow from pass to pass. One item in the result therefore stands for an append
    // and a delete together.
    table.Cursor().Delete(table.Buffer().data(), true);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendThenDelete)->Arg(0)->Arg(1)->ArgNames({"exclusive"});

void BM_SqliteInsert(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("cairn-record-bench-" + std::to_string(::getpid()) + ".sqlite"))
                               .string();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE Log (Id INTEGER PRIMARY KEY, Call TEXT COLLATE NOCASE)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "CREATE INDEX ByCall ON Log (Call)", nullptr, nullptr, nullptr);
  const bool oneTransaction = state.range(0) != 0;
  if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Log VALUES (?, ?)", -1, &insert, nullptr);
  std::int32_t id = 0;
  for (auto _ : state) {
    ++id;
    const std::string call = "CALL" + std::to_string(id % 9973);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, call.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteInsert)->Arg(0)->Arg(1)->ArgNames({"one_transaction"});

}  // namespace

BENCHMARK_MAIN();
