// The library build ("Add to library", morvast build) and the start-up of
// the QSO view, through the program's own code, beside SQLite doing the
// same work.
//
// The QSO table holds N QSOs (default 1,000,000) with a realistic spread:
// N / 33 callsigns (30,000 for a million), one to three locators each,
// most QSOs on 144 and 432 MHz, the rest over the microwave bands, dates
// from 1995 to 2024: about 125,000 callsign/locator/band groups. Measured,
// each in a child process of its own (peak resident memory is that of the
// measured work alone):
//   - start-up to a filled QSO grid: connect, build the grouped view
//     (ReopenQSOView), read the grid's first 64 rows;
//   - the build's two statements alone (count and grouped join);
//   - the build into an empty library (thresholds 0 and 1995: every group
//     after 1995 is taken), then again into the full library it made.
// SQLite runs the two statements of the build (the count into a table in
// memory, the grouped LEFT JOIN), then per group the lookups by call and
// locator and by call, the UPDATE or INSERT and the UPDATE of the mask of
// the callsign's rows, each an autocommit statement (journal_mode=WAL,
// synchronous=OFF); our engine writes each library row in a change of its
// own, as the program does. The libraries of both sides are compared.
//
// Needs the program's core: build in the bench-app configuration (README)
// and run build/bench-app/bench/library_bench [N].
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/bands.h"
#include "app/core/library_build.h"
#include "app/core/program_data.h"
#include "bench_child.h"
#include "bench_sqlite.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

namespace {

struct TQso {
  char Call[16];
  char Wwl[8];
  std::int32_t Day;
  const char* Band;
};

// Most QSOs on 144 MHz and 432 MHz, fewer on the bands around them.
const char* const kBandPick[] = {"144 MHz", "144 MHz", "144 MHz", "144 MHz", "144 MHz", "144 MHz",
                                 "432 MHz", "432 MHz", "432 MHz", "1,3 GHz", "1,3 GHz", "50 MHz",
                                 "70 MHz",  "2,3 GHz", "10 GHz",  "5,7 GHz"};

class TQsoSource {
 public:
  explicit TQsoSource(int n) : calls_(std::max(1, n / 33)) {}
  TQso Next() {
    TQso q;
    // A skewed choice of callsign: some are worked far more often.
    const unsigned r = Step();
    const unsigned c =
        (r % 4 == 0 ? r / 4 % unsigned(std::max(1, calls_ / 10)) : r / 4) % unsigned(calls_);
    std::snprintf(q.Call, sizeof q.Call, "%c%c%u%c%c%c", 'A' + c % 26, 'A' + c / 26 % 26,
                  c / 676 % 10, 'A' + c / 6760 % 26, 'A' + c / 175760 % 26, 'A' + c % 7);
    // One to three locators per callsign (portable operation).
    const unsigned locators = 1 + c % 3;
    const unsigned l = (c + Step() % locators * 7919) % 32400;
    std::snprintf(q.Wwl, sizeof q.Wwl, "%c%c%02u%c%c", 'A' + l % 18, 'A' + l / 18 % 18,
                  l / 324 % 100, 'A' + c % 24, 'A' + c / 24 % 24);
    q.Day = firstDay_ + std::int32_t(Step() % 10950);
    // A callsign works a few of the bands only.
    q.Band = kBandPick[(c + Step() % (2 + c % 3)) % (sizeof kBandPick / sizeof *kBandPick)];
    return q;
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

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct TResult {
  double Seconds = 0;
  long Groups = 0, Rows = 0;
  long long QRVSum = 0, YearSum = 0;  // over the library: both sides must agree
  long MaxRssKb = 0;
};

// ---- Our engine, through the program ----

void Connect(morvast::TProgramData& data, const std::string& dir) {
  data.UseProgramDirectory(QString::fromStdString(dir));
  data.KeepPrivateDir();
  data.ConnectDatabase();
}

void LoadCairn(const std::string& dir, int n) {
  morvast::TProgramData data;
  Connect(data, dir);
  data.CreateMissingTables();
  cairn::TCairnTable& table = data.TableQSOs();
  table.SetExclusive(true);
  table.Open();
  TQsoSource source(n);
  for (int i = 0; i < n; ++i) {
    const TQso q = source.Next();
    table.AppendRow(
        {std::string(q.Call), std::string(q.Wwl), cairn::TDateValue{q.Day}, std::string(q.Band)});
  }
  table.Close();
}

void Summarise(cairn::TCairnTable& lib, TResult& r) {
  r.Rows = 0;
  for (lib.First(); !lib.AtEnd(); lib.Next()) {
    ++r.Rows;
    r.QRVSum += lib.Field("QRV").AsInteger();
    r.YearSum += lib.Field("Last_active").AsInteger();
  }
}

void StartCairn(const std::string& dir, TResult& r) {
  const auto start = std::chrono::steady_clock::now();
  morvast::TProgramData data;
  Connect(data, dir);
  data.ReopenQSOView();
  cairn::TCairnQuery& view = data.QueryQSOs();
  std::vector<std::string> cells;
  view.ReadRows(1, 64, [&](std::int64_t) {
    for (int f = 0; f < view.FieldCount(); ++f) cells.push_back(view.Fields(f).AsString());
  });
  r.Seconds = Seconds(start);
  r.Groups = long(view.RowCount());
  r.Rows = long(cells.size() / 5);
}

// The build's two statements alone.
void StatementsCairn(const std::string& dir, TResult& r) {
  morvast::TProgramData data;
  Connect(data, dir);
  const auto start = std::chrono::steady_clock::now();
  morvast::BuildQSOCounts(data);
  r.Seconds = Seconds(start);
  r.Rows = r.Groups = long(data.QueryQSOsPerCall().RowCount());
}

void BuildCairn(const std::string& dir, TResult& r) {
  morvast::TProgramData data;
  Connect(data, dir);
  data.OpenLibrary();
  const auto start = std::chrono::steady_clock::now();
  const morvast::TLibraryBuildResult b = morvast::BuildLibrary(data, {});
  r.Seconds = Seconds(start);
  r.Groups = b.Groups;
  Summarise(data.VHFLib(), r);
}

// ---- SQLite ----

using bench::Check;

sqlite3* OpenSqlite(const std::string& dir) {
  return bench::OpenSqlite(dir + "/qsos.db", "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY;");
}

void LoadSqlite(const std::string& dir, int n) {
  sqlite3* db = OpenSqlite(dir);
  Check(sqlite3_exec(db,
                     "CREATE TABLE vhfqsos(Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT);"
                     "CREATE INDEX CallWWLDateBand ON vhfqsos(Callsign, WWL, Date, Band);"
                     "CREATE TABLE vhfmstr(Call TEXT COLLATE NOCASE, Last_active INTEGER, "
                     "WWL TEXT COLLATE NOCASE, QRV INTEGER, Info TEXT, PRIMARY KEY(Call, WWL));",
                     nullptr, nullptr, nullptr),
        db, "create");
  TQsoSource source(n);
  bench::InsertQsos(db, source, n);
  sqlite3_close(db);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
  return s;
}

void StartSqlite(const std::string& dir, TResult& r) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* db = OpenSqlite(dir);
  sqlite3_stmt* view = Prepare(db,
                               "SELECT Callsign, WWL, MAX(Date) AS Date, Band, COUNT(Callsign) AS "
                               "QSOs FROM vhfqsos GROUP BY Callsign, WWL, Band "
                               "ORDER BY Callsign, WWL, Band, Date DESC");
  std::vector<std::string> cells;
  while (sqlite3_step(view) == SQLITE_ROW && cells.size() < 64 * 5)
    for (int c = 0; c < 5; ++c)
      cells.push_back(reinterpret_cast<const char*>(sqlite3_column_text(view, c)));
  r.Seconds = Seconds(start);
  r.Rows = long(cells.size() / 5);
  sqlite3_finalize(view);
  sqlite3_close(db);
}

const char* const kGroupsSQL =
    "SELECT Callsign, vhfqsos.WWL, MAX(Date) AS Date, Band, COUNT(Callsign) AS QSOs, "
    "QSOsPerCall.WWLQSOs FROM vhfqsos LEFT JOIN QSOsPerCall ON (QSOsPerCall.Call = Callsign "
    "AND QSOsPerCall.WWL = vhfqsos.WWL) GROUP BY Callsign, vhfqsos.WWL, Band, WWLQSOs "
    "ORDER BY Callsign, vhfqsos.WWL, Band";

void CountSqlite(sqlite3* db) {
  Check(sqlite3_exec(db,
                     "DROP TABLE IF EXISTS temp.QSOsPerCall;"
                     "CREATE TEMP TABLE QSOsPerCall AS SELECT Callsign AS Call, WWL, "
                     "COUNT(Callsign) AS WWLQSOs FROM vhfqsos GROUP BY Callsign, WWL",
                     nullptr, nullptr, nullptr),
        db, "count");
}

void StatementsSqlite(const std::string& dir, TResult& r) {
  sqlite3* db = OpenSqlite(dir);
  const auto start = std::chrono::steady_clock::now();
  CountSqlite(db);
  sqlite3_stmt* groups = Prepare(db, kGroupsSQL);
  while (sqlite3_step(groups) == SQLITE_ROW) ++r.Groups;
  r.Seconds = Seconds(start);
  r.Rows = r.Groups;
  sqlite3_finalize(groups);
  sqlite3_close(db);
}

void BuildSqlite(const std::string& dir, TResult& r) {
  sqlite3* db = OpenSqlite(dir);
  const auto start = std::chrono::steady_clock::now();
  CountSqlite(db);
  sqlite3_stmt* groups = Prepare(db, kGroupsSQL);
  sqlite3_stmt* byPair =
      Prepare(db, "SELECT QRV, Last_active FROM vhfmstr WHERE Call = ?1 AND WWL = ?2");
  sqlite3_stmt* byCall =
      Prepare(db, "SELECT QRV FROM vhfmstr WHERE Call = ?1 ORDER BY WWL LIMIT 1");
  sqlite3_stmt* setYear = Prepare(
      db, "UPDATE vhfmstr SET Last_active = MIN(Last_active, ?3) WHERE Call = ?1 AND WWL = ?2");
  sqlite3_stmt* append =
      Prepare(db, "INSERT INTO vhfmstr (Call, Last_active, WWL, QRV) VALUES (?1, ?2, ?3, ?4)");
  sqlite3_stmt* spread =
      Prepare(db, "UPDATE vhfmstr SET QRV = ?2 WHERE Call = ?1 AND Call = ?1 COLLATE BINARY");
  const int minYear = 1995;
  while (sqlite3_step(groups) == SQLITE_ROW) {
    ++r.Groups;
    if (!(sqlite3_column_int(groups, 5) > 0)) continue;
    const int year = cairn::CivilDateOf(sqlite3_column_int(groups, 2)).Year;
    if (!(year > minYear)) continue;
    const std::string call = reinterpret_cast<const char*>(sqlite3_column_text(groups, 0));
    const std::string wwl = reinterpret_cast<const char*>(sqlite3_column_text(groups, 1));
    const std::string band = reinterpret_cast<const char*>(sqlite3_column_text(groups, 3));
    int mask = 0;
    sqlite3_bind_text(byPair, 1, call.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(byPair, 2, wwl.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(byPair) == SQLITE_ROW) {
      mask = sqlite3_column_int(byPair, 0);
      morvast::AddBandBit(band, mask);
      sqlite3_bind_text(setYear, 1, call.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(setYear, 2, wwl.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(setYear, 3, -year);
      Check(sqlite3_step(setYear), db, "update year");
      sqlite3_reset(setYear);
    } else {
      sqlite3_bind_text(byCall, 1, call.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(byCall) == SQLITE_ROW) mask = sqlite3_column_int(byCall, 0);
      sqlite3_reset(byCall);
      morvast::AddBandBit(band, mask);
      sqlite3_bind_text(append, 1, call.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(append, 2, -year);
      sqlite3_bind_text(append, 3, wwl.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(append, 4, mask);
      Check(sqlite3_step(append), db, "insert");
      sqlite3_reset(append);
    }
    sqlite3_reset(byPair);
    sqlite3_bind_text(spread, 1, call.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(spread, 2, mask);
    Check(sqlite3_step(spread), db, "spread");
    sqlite3_reset(spread);
  }
  r.Seconds = Seconds(start);
  for (sqlite3_stmt* s : {groups, byPair, byCall, setYear, append, spread}) sqlite3_finalize(s);
  sqlite3_stmt* sum = Prepare(db, "SELECT COUNT(*), TOTAL(QRV), TOTAL(Last_active) FROM vhfmstr");
  if (sqlite3_step(sum) == SQLITE_ROW) {
    r.Rows = sqlite3_column_int(sum, 0);
    r.QRVSum = (long long)sqlite3_column_double(sum, 1);
    r.YearSum = (long long)sqlite3_column_double(sum, 2);
  }
  sqlite3_finalize(sum);
  sqlite3_close(db);
}

void Line(const char* what, const TResult& ours, const TResult& theirs) {
  std::printf("%-34s %9ld %9.3f %9.3f %7.2f %10ld %10ld\n", what, ours.Rows, ours.Seconds,
              theirs.Seconds, ours.Seconds / theirs.Seconds, ours.MaxRssKb, theirs.MaxRssKb);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  char templ[] = "/tmp/library_bench_XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) return 1;
  const std::string dir = made;
  std::filesystem::create_directories(dir + "/cairn");
  std::filesystem::create_directories(dir + "/sqlite");

  std::printf("Library build on vhfqsos with %d QSOs\n", n);
  std::printf("SQLite %s: journal_mode=WAL, synchronous=OFF, temp_store=MEMORY, autocommit\n\n",
              sqlite3_libversion());
  bench::InChild<TResult>([&](TResult&) { LoadCairn(dir + "/cairn", n); });
  bench::InChild<TResult>([&](TResult&) { LoadSqlite(dir + "/sqlite", n); });

  const TResult ourStart =
      bench::InChild<TResult>([&](TResult& r) { StartCairn(dir + "/cairn", r); });
  const TResult theirStart =
      bench::InChild<TResult>([&](TResult& r) { StartSqlite(dir + "/sqlite", r); });
  const TResult ourStatements =
      bench::InChild<TResult>([&](TResult& r) { StatementsCairn(dir + "/cairn", r); });
  const TResult theirStatements =
      bench::InChild<TResult>([&](TResult& r) { StatementsSqlite(dir + "/sqlite", r); });
  const TResult ourEmpty =
      bench::InChild<TResult>([&](TResult& r) { BuildCairn(dir + "/cairn", r); });
  const TResult theirEmpty =
      bench::InChild<TResult>([&](TResult& r) { BuildSqlite(dir + "/sqlite", r); });
  const TResult ourFull =
      bench::InChild<TResult>([&](TResult& r) { BuildCairn(dir + "/cairn", r); });
  const TResult theirFull =
      bench::InChild<TResult>([&](TResult& r) { BuildSqlite(dir + "/sqlite", r); });
  std::filesystem::remove_all(dir);

  std::printf("QSO groups: %ld (QSO view: %ld)\n\n", ourEmpty.Groups, ourStart.Groups);
  std::printf("%-34s %9s %9s %9s %7s %10s %10s\n", "", "rows", "cairn s", "sqlite s", "ratio",
              "cairn KiB", "sqlite KiB");
  Line("start-up to a filled QSO grid", ourStart, theirStart);
  Line("the build's two statements", ourStatements, theirStatements);
  Line("build into an empty library", ourEmpty, theirEmpty);
  Line("build into the full library", ourFull, theirFull);
  int status = 0;
  for (const auto& [ours, theirs] :
       {std::pair{ourEmpty, theirEmpty}, std::pair{ourFull, theirFull}})
    if (ours.Rows != theirs.Rows || ours.QRVSum != theirs.QRVSum ||
        ours.YearSum != theirs.YearSum || ours.Groups != theirs.Groups) {
      std::fprintf(
          stderr,
          "the libraries differ: cairn %ld rows (QRV sum %lld, year sum %lld, %ld groups), "
          "sqlite %ld rows (%lld, %lld, %ld groups)\n",
          ours.Rows, ours.QRVSum, ours.YearSum, ours.Groups, theirs.Rows, theirs.QRVSum,
          theirs.YearSum, theirs.Groups);
      status = 7;
    }
  return status;
}
