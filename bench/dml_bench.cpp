// INSERT ... SELECT, UPDATE and DELETE statements on the QSO table, beside
// SQLite running the same statements.
//
// On a vhfqsos of N rows (default 1,000,000; calls from a pool of N / 3,
// so a callsign has about three QSOs), in one run, in this order:
//   0. INSERT INTO vhfcopy (...) SELECT ... FROM vhfqsos WHERE Callsign >=
//      'A' AND Callsign < 'CQ'  (about 10 % of the rows, 100,000 of a
//      million, into an empty table of the same structure);
//   1. UPDATE vhfqsos SET Band = '23 cm' WHERE Callsign >= 'K' AND
//      Callsign < 'N'  (about 11 % of the rows, found through the index on
//      Callsign;WWL;Date;Band; the new band changes every key it touches);
//   2. DELETE FROM vhfqsos WHERE Callsign = <one callsign>;
//   3. DELETE FROM vhfqsos  (every row: in one change of the whole table,
//      the files cut to their headers, when nobody holds a lock on it).
// Our engine runs each through a query component in the statement's own
// transaction (default commit interval); SQLite runs each as one
// autocommit statement with journal_mode=WAL and synchronous=OFF (our
// engine writes its buffers to the operating system at each commit and
// never syncs: the same promise). SQLite, too, empties a table for a
// DELETE without WHERE without visiting its rows.
//
// Each side loads its table in one child process and runs the statements
// in another, so that the peak resident memory (ru_maxrss) printed is
// that of the statements alone. Run a Release build:
//   build/bench/bench/dml_bench [N]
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
#include "db/components/cairn_query.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_directory.h"
#include "db/types/date_time.h"

namespace {

struct TQso {
  char Call[16];
  char Wwl[8];
  std::int32_t Day;
  const char* Band;
};

const char* const kBands[] = {"50 MHz",  "70 MHz",  "144 MHz", "432 MHz", "1,3 GHz",
                              "2,3 GHz", "3,4 GHz", "5,7 GHz", "10 GHz",  "24 GHz"};

// Deterministic QSOs, made one by one so that neither side holds them all.
class TQsoSource {
 public:
  explicit TQsoSource(int n) : calls_(std::max(1, n / 3)) {}
  TQso Next() {
    TQso q;
    const unsigned c = Step() % unsigned(calls_);
    CallOf(c, q.Call);
    std::snprintf(q.Wwl, sizeof q.Wwl, "JO%02u%c%c", c % 100, 'A' + c % 24, 'A' + c / 24 % 24);
    q.Day = firstDay_ + std::int32_t(Step() % 5000);
    q.Band = kBands[Step() % (sizeof kBands / sizeof *kBands)];
    return q;
  }
  static void CallOf(unsigned c, char* call) {
    std::snprintf(call, 16, "%c%c%u%c%c%c", 'A' + c % 26, 'A' + c / 26 % 26, c / 676 % 10,
                  'A' + c / 6760 % 26, 'A' + c / 175760 % 26, 'A' + c % 7);
  }

 private:
  unsigned Step() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  int calls_;
  unsigned x_ = 2463534242u;
  std::int32_t firstDay_ = *cairn::DayNumberOf(1995, 1, 1);
};

constexpr int kStatements = 4;
const char* const kStatementNames[kStatements] = {"INSERT ... SELECT ~10%", "UPDATE ~11% (indexed)",
                                                  "DELETE one call", "DELETE all rows"};

// The callsign of the first QSO: one that is in the table.
std::string OneCall(int n) {
  return TQsoSource(n).Next().Call;
}

std::vector<std::string> StatementTexts(int n) {
  return {
      "INSERT INTO vhfcopy (Callsign, WWL, Date, Band) SELECT Callsign, WWL, Date, Band "
      "FROM vhfqsos WHERE Callsign >= 'A' AND Callsign < 'CQ'",
      "UPDATE vhfqsos SET Band = '23 cm' WHERE Callsign >= 'K' AND Callsign < 'N'",
      "DELETE FROM vhfqsos WHERE Callsign = '" + OneCall(n) + "'", "DELETE FROM vhfqsos"};
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct TResult {
  double Seconds[kStatements] = {};
  long Rows[kStatements] = {};
  long MaxRssKb = 0;
};

// ---- Our engine ----

struct TCairnSide {
  cairn::TCairnComponent Form;
  cairn::TCairnSession Session{&Form};
  cairn::TCairnDatabase Database{&Form};
  explicit TCairnSide(const std::string& dir) {
    Session.SetSessionName("Bench");
    Session.SetPrivateDir(dir + "/tmp/");
    Database.SetDatabaseName("BenchDB");
    Database.SetSessionName("Bench");
    Database.SetDirectory(dir + "/");
    Database.Open();
  }
};

void LoadCairn(const std::string& dir, int n) {
  using namespace cairn;
  TCairnSide side(dir);
  TTableCreateRequest request;
  request.Name = "vhfqsos";
  request.Fields = {
      MakeFieldDescriptor(1, "Callsign", ftString, 14), MakeFieldDescriptor(2, "WWL", ftString, 6),
      MakeFieldDescriptor(3, "Date", ftDate), MakeFieldDescriptor(4, "Band", ftString, 8)};
  TIndexDefinition index;
  index.Name = "CallWWLDateBand";
  index.Fields = {1, 2, 3, 4};
  request.SecondaryIndexes = {index};
  side.Database.DataDirectory()->CreateTable(request);
  request.Name = "vhfcopy";
  side.Database.DataDirectory()->CreateTable(request);
  TCairnTable table(&side.Form);
  table.SetDatabaseName("BenchDB");
  table.SetSessionName("Bench");
  table.SetTableName("vhfqsos");
  table.SetExclusive(true);
  table.Open();
  TQsoSource source(n);
  for (int i = 0; i < n; ++i) {
    const TQso q = source.Next();
    table.AppendRow(
        {std::string(q.Call), std::string(q.Wwl), TDateValue{q.Day}, std::string(q.Band)});
  }
  table.Close();
}

// indexCache > 0 replaces the engine's default index cache per table
// (64 KiB) by that many bytes.
void RunCairn(const std::string& dir, int n, TResult& r, std::int32_t indexCache = 0) {
  using namespace cairn;
  if (indexCache > 0) CairnEngine().SetMaxTableIndexBufferSize(indexCache);
  TCairnSide side(dir);
  const std::vector<std::string> texts = StatementTexts(n);
  for (int i = 0; i < kStatements; ++i) {
    TCairnQuery query(&side.Form);
    query.SetDatabaseName("BenchDB");
    query.SetSessionName("Bench");
    query.SetSQL({texts[std::size_t(i)]});
    const auto start = std::chrono::steady_clock::now();
    query.Execute();
    r.Seconds[i] = Seconds(start);
    r.Rows[i] = query.RowsAffected();
  }
}

// ---- SQLite ----

using bench::Check;

sqlite3* OpenSqlite(const std::string& dir) {
  return bench::OpenSqlite(dir + "/qsos.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
}

void LoadSqlite(const std::string& dir, int n) {
  sqlite3* db = OpenSqlite(dir);
  Check(sqlite3_exec(db,
                     "CREATE TABLE vhfqsos(Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT);"
                     "CREATE INDEX CallWWLDateBand ON vhfqsos(Callsign, WWL, Date, Band);"
                     "CREATE TABLE vhfcopy(Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT);"
                     "CREATE INDEX CopyCallWWLDateBand ON vhfcopy(Callsign, WWL, Date, Band);",
                     nullptr, nullptr, nullptr),
        db, "create");
  TQsoSource source(n);
  bench::InsertQsos(db, source, n);
  sqlite3_close(db);
}

void RunSqlite(const std::string& dir, int n, TResult& r) {
  sqlite3* db = OpenSqlite(dir);
  const std::vector<std::string> texts = StatementTexts(n);
  for (int i = 0; i < kStatements; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, texts[std::size_t(i)].c_str(), nullptr, nullptr, nullptr), db,
          "statement");
    r.Seconds[i] = Seconds(start);
    r.Rows[i] = sqlite3_changes(db);
  }
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  char templ[] = "/tmp/dml_bench_XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) return 1;
  const std::string dir = made;
  std::filesystem::create_directories(dir + "/cairn/tmp");
  std::filesystem::create_directories(dir + "/sqlite");

  std::printf("INSERT ... SELECT, UPDATE and DELETE on vhfqsos with %d rows\n", n);
  std::printf("SQLite %s: journal_mode=WAL, synchronous=OFF, one autocommit per statement\n",
              sqlite3_libversion());
  std::printf(
      "(our engine: the statement's own transaction, default commit interval;\n"
      " cairn: default caches (index 64 KiB per table); cairn 2M: index cache 2 MiB,\n"
      " about SQLite's default page cache)\n\n");
  bench::InChild<TResult>([&](TResult&) { LoadCairn(dir + "/cairn", n); });
  std::filesystem::copy(dir + "/cairn", dir + "/cairn2m", std::filesystem::copy_options::recursive);
  const TResult ours = bench::InChild<TResult>([&](TResult& r) { RunCairn(dir + "/cairn", n, r); });
  const TResult ours2m = bench::InChild<TResult>(
      [&](TResult& r) { RunCairn(dir + "/cairn2m", n, r, 2 * 1024 * 1024); });
  bench::InChild<TResult>([&](TResult&) { LoadSqlite(dir + "/sqlite", n); });
  const TResult theirs =
      bench::InChild<TResult>([&](TResult& r) { RunSqlite(dir + "/sqlite", n, r); });
  std::filesystem::remove_all(dir);

  std::printf("%-22s %9s %10s %10s %10s %7s %7s\n", "statement", "rows", "cairn s", "cairn 2M s",
              "sqlite s", "ratio", "ratio2M");
  int status = 0;
  for (int i = 0; i < kStatements; ++i) {
    std::printf("%-22s %9ld %10.3f %10.3f %10.3f %7.2f %7.2f\n", kStatementNames[i], ours.Rows[i],
                ours.Seconds[i], ours2m.Seconds[i], theirs.Seconds[i],
                ours.Seconds[i] / theirs.Seconds[i], ours2m.Seconds[i] / theirs.Seconds[i]);
    if (ours.Rows[i] != theirs.Rows[i] || ours2m.Rows[i] != theirs.Rows[i]) {
      std::fprintf(stderr, "row counts differ: %ld (cairn) and %ld (sqlite)\n", ours.Rows[i],
                   theirs.Rows[i]);
      status = 7;
    }
  }
  std::printf("peak memory of the statements: cairn %ld KiB, cairn 2M %ld KiB, sqlite %ld KiB\n",
              ours.MaxRssKb, ours2m.MaxRssKb, theirs.MaxRssKb);
  return status;
}
