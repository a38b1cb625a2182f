// Filters answered from indexes beside the same filters evaluated record by
// record and beside SQLite's WHERE on the same indexes.
//
// A QSO-like table of N rows (default 1,000,000): Id (primary key), Call
// (about 10 rows per callsign), Band (10 values), Day (0 ... 9999), Points
// (0 ... 999, no index), WWL; secondary indexes on Call, Band and Day. In
// one run, each case is measured three ways on the natural order and the
// best of three runs is printed:
//   bitmaps          CreateFilter + ActivateFilter + RecordCount: the
//                    condition goes through the index ranges;
//   record by record a callback filter evaluating the same compiled
//                    condition on every record (what the filters did before
//                    they used indexes);
//   sqlite           SELECT COUNT(*) ... WHERE the same condition, with the
//                    same indexes (journal_mode=WAL, synchronous=OFF).
// Locate is Locate(Call, Band) on the natural order: no index has those
// leading fields, so it is a Locate by filtered scan whose Call equality is
// answered by the Call index; record by record it is a callback filter
// and First, in SQLite SELECT Id ... LIMIT 1.
//
// Each side loads and runs in its own child process, so the peak resident
// memory (ru_maxrss) printed is that side's. Run a Release build:
//   build/bench/bench/bitmap_filter_bench [N]
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_sqlite.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/field_values.h"
#include "db/expressions/evaluate.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace {

using namespace cairn;

struct TCase {
  const char* Name;
  const char* Where;
};

// Share of rows in brackets, for N = 1,000,000.
const TCase kCases[] = {
    {"0.01 % (Day = 77)", "Day = 77"},
    {"1 % (Day < 100)", "Day < 100"},
    {"10 % (Band = 3)", "Band = 3"},
    {"50 % (Day >= 5000)", "Day >= 5000"},
    {"OR of two ranges, 1 %", "Day < 50 OR Day >= 9950"},
    {"unindexed, 1 % (Points < 10)", "Points < 10"},
    {"indexed AND unindexed", "Band = 3 AND Points < 100"},
};
constexpr std::size_t kCaseCount = sizeof kCases / sizeof kCases[0];

struct TRow {
  std::int32_t Id, Band, Day, Points;
  std::string Call, Wwl;
};

TRow RowOf(std::int32_t id, int n) {
  TRow r;
  r.Id = id;
  const int calls = std::max(1, n / 10);
  r.Call = "DL" + std::to_string(std::int64_t(id) * 7919 % calls);
  r.Band = id % 10;
  r.Day = std::int32_t(std::int64_t(id) * 7907 % 10000);
  r.Points = std::int32_t(std::int64_t(id) * 13 % 1000);
  r.Wwl = id % 3 ? "JO31" : "JN48";
  return r;
}

double Seconds(const std::function<void()>& body) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// ---- Our engine ----

void CairnSide(const std::string& dir, int n, FILE* out) {
  TDataEngine engine;
  engine.Start();
  TDataSession* session = engine.CreateSession();
  TDataDirectory* directory = session->OpenDatabase("Bench", dir);
  TTableCreateRequest request;
  request.Name = "qsos";
  request.Fields = {
      MakeFieldDescriptor(1, "Id", ftInteger),     MakeFieldDescriptor(2, "Call", ftString, 12),
      MakeFieldDescriptor(3, "Band", ftInteger),   MakeFieldDescriptor(4, "Day", ftInteger),
      MakeFieldDescriptor(5, "Points", ftInteger), MakeFieldDescriptor(6, "WWL", ftString, 6)};
  request.PrimaryIndex.Fields = {1};
  request.PrimaryIndex.Unique = true;
  for (auto [name, field] : {std::pair{"ByCall", 2}, {"ByBand", 3}, {"ByDay", 4}}) {
    TIndexDefinition d;
    d.Name = name;
    d.Fields = {std::int16_t(field)};
    request.SecondaryIndexes.push_back(d);
  }
  directory->CreateTable(request);
  {
    TDataTable* table = directory->OpenTable("qsos", false);
    table->BeginWrite();
    TDataFile& data = table->Data();
    TFieldCatalog catalog(data.Fields());
    std::vector<TIndexKeyLayout> layouts;
    for (int i = 0; i <= table->Index().SecondaryCount(); ++i)
      layouts.emplace_back(table->Index().IndexDescriptor(i), catalog, data.LocaleId());
    for (std::int32_t id = 1; id <= n; ++id) {
      const TRow row = RowOf(id, n);
      TDataFile::TAllocatedSlot slot = data.AllocateSlot();
      TRecord* r = slot.Record();
      r->SetState(0);
      r->SetRecordID(data.NextRecordID());
      StoreFieldValue(r->Data(), *data.FieldDescriptor(1), &row.Id, 4);
      StoreFieldValue(r->Data(), *data.FieldDescriptor(2), row.Call.data(), row.Call.size());
      StoreFieldValue(r->Data(), *data.FieldDescriptor(3), &row.Band, 4);
      StoreFieldValue(r->Data(), *data.FieldDescriptor(4), &row.Day, 4);
      StoreFieldValue(r->Data(), *data.FieldDescriptor(5), &row.Points, 4);
      StoreFieldValue(r->Data(), *data.FieldDescriptor(6), row.Wwl.data(), row.Wwl.size());
      data.UpdateHash(*r);
      r->MarkDirty();
      data.SetRecordCount(data.RecordCount() + 1);
      for (int i = 0; i < int(layouts.size()); ++i)
        TIndexTree(table->Index(), i, layouts[std::size_t(i)])
            .InsertKey(layouts[std::size_t(i)].BuildKey(r->Data()).data(), std::int32_t(slot.Slot));
    }
    table->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    table->EndWrite();
    directory->CloseTable(table);
  }

  // Natural order: the visible set is the whole answer (in index order a
  // small result also gets its sorted key list for navigation).
  TDataCursor c(directory);
  c.SetTableName("qsos");
  c.Open();
  c.SetIndex(kNaturalOrder);
  TRecordValueSource source(c.Fields());
  TEvaluationEnv env;
  env.Context = &source;
  env.Getter = &TRecordValueSource::Getter;
  // A warm-up pass, so that both ways read from the cache.
  {
    TCursorFilter* f = c.CreateFilter("Points = -1", {});
    c.ActivateFilter(f);
    c.FreeFilter(f);
  }
  for (const TCase& t : kCases) {
    std::int64_t count = 0, countScan = 0;
    const double indexed = Seconds([&] {
      TCursorFilter* f = c.CreateFilter(t.Where, {});
      c.ActivateFilter(f);
      count = c.RecordCount();
      c.FreeFilter(f);
    });
    TCursorFilter* compiled = c.CreateFilter(t.Where, {});
    const TExpToken* tree = compiled->Tree();
    const double scanned = Seconds([&] {
      TCursorFilter* f = c.CreateFilter([&](const std::uint8_t* record) {
        TEvaluationEnv here = env;
        here.Record = record;
        return EvaluateCondition(*tree, here);
      });
      c.ActivateFilter(f);
      countScan = c.RecordCount();
      c.FreeFilter(f);
    });
    c.FreeFilter(compiled);
    std::fprintf(out, "%.6f %.6f %lld %lld\n", indexed, scanned, (long long)count,
                 (long long)countScan);
  }
  // Locate(Call, Band) on the natural order.
  const TRow target = RowOf(n / 2, n);
  std::vector<std::uint8_t> values(c.RecordSize(), 0), found(c.RecordSize());
  c.SetField(2, values.data(), target.Call.data(), target.Call.size());
  c.SetField(3, values.data(), &target.Band, 4);
  const std::int16_t fields[] = {2, 3};
  bool ok = true;
  const double located =
      Seconds([&] { ok = ok && c.Locate(2, fields, values.data(), 0, false, found.data()); });
  const double locatedScan = Seconds([&] {
    TCursorFilter* f = c.CreateFilter([&](const std::uint8_t* record) {
      for (int i : {1, 2}) {
        const TFieldDescriptor& d = c.Fields()[std::size_t(i)];
        if (std::memcmp(record + d.Offset, values.data() + d.Offset, 1u + d.PhysicalSize) != 0)
          return false;
      }
      return true;
    });
    c.ActivateFilter(f);
    c.First();
    ok = ok && c.Next(found.data()) == CAIRN_NONE;
    c.FreeFilter(f);
  });
  // Found: one row.
  std::fprintf(out, "%.6f %.6f %d %d\n", located, locatedScan, ok ? 1 : 0, ok ? 1 : 0);
  c.Close();
  session->CloseDatabase(directory);
}

// ---- SQLite ----

using bench::Check;

void SqliteSide(const std::string& dir, int n, FILE* out) {
  sqlite3* db =
      bench::OpenSqlite(dir + "/qsos.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  Check(sqlite3_exec(db,
                     "CREATE TABLE qsos (Id INTEGER PRIMARY KEY, Call TEXT, Band INTEGER, "
                     "Day INTEGER, Points INTEGER, WWL TEXT);"
                     "CREATE INDEX ByCall ON qsos(Call); CREATE INDEX ByBand ON qsos(Band);"
                     "CREATE INDEX ByDay ON qsos(Day); BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO qsos VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
        db, "prepare");
  for (std::int32_t id = 1; id <= n; ++id) {
    const TRow r = RowOf(id, n);
    sqlite3_bind_int(insert, 1, r.Id);
    sqlite3_bind_text(insert, 2, r.Call.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, r.Band);
    sqlite3_bind_int(insert, 4, r.Day);
    sqlite3_bind_int(insert, 5, r.Points);
    sqlite3_bind_text(insert, 6, r.Wwl.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr), db, "commit");
  auto scalar = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), db, sql.c_str());
    long long v = -1;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  };
  scalar("SELECT COUNT(*) FROM qsos WHERE WWL = 'x'");  // warm-up
  for (const TCase& t : kCases) {
    long long count = 0;
    const double took =
        Seconds([&] { count = scalar(std::string("SELECT COUNT(*) FROM qsos WHERE ") + t.Where); });
    std::fprintf(out, "%.6f %lld\n", took, count);
  }
  const TRow target = RowOf(n / 2, n);
  long long id = 0;
  const double took = Seconds([&] {
    id = scalar("SELECT Id FROM qsos WHERE Call = '" + target.Call +
                "' AND Band = " + std::to_string(target.Band) + " LIMIT 1");
  });
  std::fprintf(out, "%.6f %lld\n", took, id);
  sqlite3_close(db);
}

// Runs a side in a child process; its lines and its peak memory (KiB).
std::vector<std::string> RunChild(const std::function<void(FILE*)>& side, long& peakKiB) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    side(out);
    std::fclose(out);
    std::_Exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  std::vector<std::string> lines;
  char line[256];
  while (std::fgets(line, sizeof line, in)) lines.emplace_back(line);
  std::fclose(in);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a side failed\n");
    std::exit(1);
  }
  peakKiB = usage.ru_maxrss;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  if (n < 10) {
    std::fprintf(stderr, "usage: bitmap_filter_bench [N >= 10]\n");
    return 2;
  }
  char pattern[] = "/tmp/cairn_bitmap_bench_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  long cairnPeak = 0, sqlitePeak = 0;
  const auto ours = RunChild([&](FILE* out) { CairnSide(dir, n, out); }, cairnPeak);
  const auto theirs = RunChild([&](FILE* out) { SqliteSide(dir, n, out); }, sqlitePeak);
  std::filesystem::remove_all(dir);
  if (ours.size() != kCaseCount + 1 || theirs.size() != kCaseCount + 1) {
    std::fprintf(stderr, "incomplete results\n");
    return 1;
  }
  std::printf("%d rows, SQLite %s; best of 3, milliseconds\n", n, sqlite3_libversion());
  std::printf("%-30s %12s %16s %10s %10s %10s %9s\n", "case", "bitmaps", "record by record",
              "sqlite", "rbr/bmp", "sqlite/bmp", "rows");
  bool agree = true;
  for (std::size_t i = 0; i <= kCaseCount; ++i) {
    double a = 0, b = 0, s = 0;
    long long ca = 0, cb = 0, cs = 0;
    std::sscanf(ours[i].c_str(), "%lf %lf %lld %lld", &a, &b, &ca, &cb);
    std::sscanf(theirs[i].c_str(), "%lf %lld", &s, &cs);
    const char* name = i < kCaseCount ? kCases[i].Name : "Locate by filtered scan";
    const bool same = i < kCaseCount ? (ca == cb && ca == cs) : (ca == 1 && cs > 0);
    agree = agree && same;
    std::printf("%-30s %12.3f %16.3f %10.3f %10.1f %10.2f %9lld%s\n", name, a * 1e3, b * 1e3,
                s * 1e3, a > 0 ? b / a : 0.0, a > 0 ? s / a : 0.0, ca,
                same ? "" : "  (results differ)");
  }
  std::printf("peak memory: cairn %ld KiB, sqlite %ld KiB\n", cairnPeak, sqlitePeak);
  return agree ? 0 : 1;
}
