// The import's pattern on the QSO table, beside SQLite doing the same work.
//
// For each of N QSOs (about one in ten a repeat of an earlier one): a
// Locate on Callsign;WWL;Date;Band (no options, served by the table's
// non-unique case-sensitive index on those fields) and, when absent, an
// AppendRow. SQLite: an indexed SELECT and, when absent, an INSERT.
//
// Three modes, each side in the matching one:
//   shared     table opened shared, each change on its own; SQLite commits
//              each change
//   batched    table opened shared, a transaction per 1,000 QSOs; SQLite
//              BEGIN/COMMIT around the same QSOs
//   exclusive  table opened exclusively, each change on its own; SQLite in
//              locking_mode=EXCLUSIVE
//
// Durability. At the end of each change our engine hands its buffers to
// the operating system (write), and syncs them to disk only when the
// session's ForceBufferFlush is set, which the program leaves off. So a
// change survives the program's crash but not a power loss. SQLite runs
// with synchronous=OFF (it writes at each commit, syncs never) and
// journal_mode=WAL: the same promise.
//
// Cache. Our side gets the index cache the program sets for its tables
// (4 MiB per table; --index-cache KIB changes it), SQLite a page cache of
// the same size (cache_size), so that both hold the same memory budget.
//
// Each side runs in a forked child of its own, so that its peak resident
// memory (ru_maxrss) is its own. Run a Release build:
//   build/bench/bench/import_bench [N ...] [MODE ...]  (default: 10000 100000, every mode)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_sqlite.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_directory.h"
#include "db/types/date_time.h"

namespace {

enum class TMode { Shared, Batched, Exclusive };
constexpr int kBatch = 1000;

const char* NameOf(TMode mode) {
  switch (mode) {
    case TMode::Shared:
      return "shared";
    case TMode::Batched:
      return "batched";
    case TMode::Exclusive:
      return "exclusive";
  }
  return "?";
}

struct TQso {
  std::string Call;
  std::string Wwl;
  std::int32_t Day;
  std::string Band;
};

const char* const kBands[] = {"50 MHz",  "70 MHz",  "144 MHz", "432 MHz", "1,3 GHz",
                              "2,3 GHz", "3,4 GHz", "5,7 GHz", "10 GHz",  "24 GHz"};

// Deterministic QSOs: calls from a pool of N / 3, about 10% repeats.
std::vector<TQso> MakeQsos(int n) {
  std::vector<TQso> qsos;
  qsos.reserve(std::size_t(n));
  unsigned x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const std::int32_t firstDay = *cairn::DayNumberOf(1995, 1, 1);
  const int calls = std::max(1, n / 3);
  for (int i = 0; i < n; ++i) {
    if (i > 10 && next() % 10 == 0) {
      qsos.push_back(qsos[next() % qsos.size()]);
      continue;
    }
    const unsigned c = next() % unsigned(calls);
    char call[16], wwl[8];
    std::snprintf(call, sizeof call, "%c%c%u%c%c%c", 'A' + c % 26, 'A' + c / 26 % 26, c / 676 % 10,
                  'A' + c / 6760 % 26, 'A' + c / 175760 % 26, 'A' + c % 7);
    std::snprintf(wwl, sizeof wwl, "JO%02u%c%c", c % 100, 'A' + c % 24, 'A' + c / 24 % 24);
    qsos.push_back({call, wwl, firstDay + std::int32_t(next() % 5000),
                    kBands[next() % (sizeof kBands / sizeof *kBands)]});
  }
  return qsos;
}

// The index cache in KiB: the program's (see the header comment).
int gIndexCacheKiB = 4096;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our engine through the components, as the import uses it. Returns the
// seconds and the rows added.
double RunCairn(const std::vector<TQso>& qsos, const std::string& dir, TMode mode, long& added) {
  using namespace cairn;
  TCairnComponent form;
  CairnEngine().SetMaxTableIndexBufferSize(gIndexCacheKiB * 1024);
  TCairnSession session(&form);
  session.SetSessionName("Bench");
  session.SetPrivateDir(dir + "/tmp/");
  TCairnDatabase database(&form);
  database.SetDatabaseName("BenchDB");
  database.SetSessionName("Bench");
  database.SetDirectory(dir + "/");
  database.Open();
  TTableCreateRequest request;
  request.Name = "vhfqsos";
  request.Fields = {
      MakeFieldDescriptor(1, "Callsign", ftString, 14), MakeFieldDescriptor(2, "WWL", ftString, 6),
      MakeFieldDescriptor(3, "Date", ftDate), MakeFieldDescriptor(4, "Band", ftString, 8)};
  TIndexDefinition index;
  index.Name = "CallWWLDateBand";
  index.Fields = {1, 2, 3, 4};
  request.SecondaryIndexes = {index};
  database.DataDirectory()->CreateTable(request);

  TCairnTable table(&form);
  table.SetDatabaseName("BenchDB");
  table.SetSessionName("Bench");
  table.SetTableName("vhfqsos");
  table.SetExclusive(mode == TMode::Exclusive);
  table.Open();
  const auto start = std::chrono::steady_clock::now();
  int inBatch = 0;
  for (const TQso& q : qsos) {
    if (mode == TMode::Batched && inBatch == 0) database.StartTransaction();
    const std::vector<TFieldValue> values{q.Call, q.Wwl, TDateValue{q.Day}, q.Band};
    if (!table.Locate("Callsign;WWL;Date;Band", values)) {
      table.AppendRow(values);
      ++added;
    }
    if (mode == TMode::Batched && ++inBatch == kBatch) {
      database.Commit();
      inBatch = 0;
    }
  }
  if (inBatch > 0) database.Commit();
  const double seconds = Seconds(start);
  table.Close();
  return seconds;
}

using bench::Check;

double RunSqlite(const std::vector<TQso>& qsos, const std::string& dir, TMode mode, long& added) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/qsos.db").c_str(), &db), db, "open");
  if (mode == TMode::Exclusive)
    Check(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr), db,
          "locking mode");
  Check(sqlite3_exec(db,
                     ("PRAGMA cache_size=-" + std::to_string(gIndexCacheKiB) +
                      ";"
                      "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                      "CREATE TABLE vhfqsos(Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT);"
                      "CREATE INDEX CallWWLDateBand ON vhfqsos(Callsign, WWL, Date, Band);")
                         .c_str(),
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "SELECT 1 FROM vhfqsos WHERE Callsign=? AND WWL=? AND Date=? AND "
                           "Band=? LIMIT 1",
                           -1, &find, nullptr),
        db, "prepare select");
  Check(sqlite3_prepare_v2(db, "INSERT INTO vhfqsos VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db,
        "prepare insert");
  auto bind = [](sqlite3_stmt* s, const TQso& q) {
    sqlite3_bind_text(s, 1, q.Call.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, q.Wwl.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 3, q.Day);
    sqlite3_bind_text(s, 4, q.Band.c_str(), -1, SQLITE_STATIC);
  };
  const auto start = std::chrono::steady_clock::now();
  int inBatch = 0;
  for (const TQso& q : qsos) {
    if (mode == TMode::Batched && inBatch == 0)
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    bind(find, q);
    const int found = sqlite3_step(find);
    Check(found, db, "select");
    sqlite3_reset(find);
    if (found == SQLITE_DONE) {
      bind(insert, q);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
      ++added;
    }
    if (mode == TMode::Batched && ++inBatch == kBatch) {
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
      inBatch = 0;
    }
  }
  if (inBatch > 0) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double seconds = Seconds(start);
  sqlite3_finalize(find);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return seconds;
}

struct TResult {
  double Seconds = 0;
  long Added = 0;
  long MaxRssKb = 0;
  double CpuSeconds = 0;  // user + system of the child
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::vector<TMode> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index-cache" && i + 1 < argc) {
      gIndexCacheKiB = std::atoi(argv[++i]);
      if (gIndexCacheKiB < 32) {
        std::fprintf(stderr, "--index-cache takes KiB, at least 32\n");
        return 2;
      }
      continue;
    }
    bool named = false;
    for (TMode mode : {TMode::Shared, TMode::Batched, TMode::Exclusive})
      if (arg == NameOf(mode)) {
        modes.push_back(mode);
        named = true;
      }
    if (named) continue;
    const int n = std::atoi(arg.c_str());
    if (n <= 0) {
      std::fprintf(
          stderr,
          "usage: import_bench [--index-cache KIB] [N ...] [shared] [batched] [exclusive]\n");
      return 2;
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {10000, 100000};
  if (modes.empty()) modes = {TMode::Shared, TMode::Batched, TMode::Exclusive};
  std::printf(
      "Import pattern on vhfqsos: Locate(Callsign;WWL;Date;Band) + AppendRow when absent\n");
  std::printf("SQLite %s: journal_mode=WAL, synchronous=OFF\n", sqlite3_libversion());
  std::printf("(our engine writes its buffers to the OS after each change, no fsync)\n");
  std::printf("cache: index cache %d KiB per table / SQLite cache_size %d KiB\n", gIndexCacheKiB,
              gIndexCacheKiB);
  std::printf(
      "modes: shared = each change on its own; batched = a transaction per %d QSOs;\n"
      "exclusive = table opened exclusively / SQLite locking_mode=EXCLUSIVE\n\n",
      kBatch);
  std::printf("%9s %-9s %8s %9s %9s %6s %10s %10s %9s %9s\n", "N", "mode", "added", "cairn s",
              "sqlite s", "ratio", "cairn us/r", "sqlite us/r", "cairn KiB", "sqlite KiB");
  for (int n : sizes) {
    const std::vector<TQso> qsos = MakeQsos(n);
    for (TMode mode : modes) {
      char templ[] = "/tmp/import_bench_XXXXXX";
      const char* made = ::mkdtemp(templ);
      if (!made) return 1;
      const std::string dir = made;
      std::filesystem::create_directories(dir + "/cairn/tmp");
      std::filesystem::create_directories(dir + "/sqlite");
      const TResult ours = bench::InChild<TResult>(
          [&](TResult& r) { r.Seconds = RunCairn(qsos, dir + "/cairn", mode, r.Added); });
      const TResult theirs = bench::InChild<TResult>(
          [&](TResult& r) { r.Seconds = RunSqlite(qsos, dir + "/sqlite", mode, r.Added); });
      std::filesystem::remove_all(dir);
      if (ours.Added != theirs.Added) {
        std::fprintf(stderr, "the sides added different row counts: %ld and %ld\n", ours.Added,
                     theirs.Added);
        return 7;
      }
      std::printf("%9d %-9s %8ld %9.3f %9.3f %6.2f %10.2f %10.2f %9ld %9ld\n", n, NameOf(mode),
                  ours.Added, ours.Seconds, theirs.Seconds, ours.Seconds / theirs.Seconds,
                  ours.CpuSeconds * 1e6 / n, theirs.CpuSeconds * 1e6 / n, ours.MaxRssKb,
                  theirs.MaxRssKb);
    }
  }
  std::printf("\nus/r: CPU time (user + system) of the whole child per QSO, set-up included.\n");
  return 0;
}
