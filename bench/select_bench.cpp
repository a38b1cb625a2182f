// The program's heavy SELECT statements on a QSO table of N rows (default
// 1,000,000; argument 1) with about 100,000 callsign/locator/band groups,
// run by this engine and by SQLite on the same rows in one run: the QSO
// view, the count INTO "\Memory\QSOsPerCall" and the grouped LEFT JOIN to
// it. Prints each engine's time, the ratio and the peak memory of each
// statement (the growth of the resident high-water mark, reset before each
// one). The engine's index cache is 2 MiB per table, like SQLite's page cache.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/types/date_time.h"

using namespace cairn;

namespace {

// Finds the line with the peak resident size and reads the number after its six-character label:
// atol skips the blanks and stops at the unit, so "VmHWM:   5120 kB" gives 5120. The result is 0
// where there is no such line.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}
// On Linux, writing 5 here sets the peak back to the current resident size. The temporary stream
// is closed at the end of the statement, so the write has happened before the next PeakKiB.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct TQso {
  std::string Call, Wwl, Band;
  // A day number as DayNumberOf counts them; both engines store this same integer.
  std::int32_t Day;
};

// The fixed seed gives the same rows on every run. One number c below 15000 fixes the callsign and
// all of the locator but its last step, so a callsign has at most two locators. With four bands
// that allows 15000 * 2 * 4 = 120000 groups.
std::vector<TQso> MakeQsos(std::size_t n) {
  std::mt19937 rng(42);
  const char* bands[] = {"144 MHz", "432 MHz", "1.3 GHz", "50 MHz"};
  std::vector<TQso> qsos;
  qsos.reserve(n);
  const std::int32_t first = *DayNumberOf(1995, 1, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned c = rng() % 15000;
    TQso q;
    char call[16], wwl[8];
    // Different values of c give different callsigns, because the digit and the last three letters
    // spell c in mixed base 10, 26, 26, 26. For c = 12345 the result is V5MVB.
    std::snprintf(call, sizeof call, "%c%u%c%c%c", 'A' + c % 26, c % 10, 'A' + (c / 10) % 26,
                  'A' + (c / 260) % 26, 'A' + (c / 6760) % 26);
    // 32400 is 18 * 18 * 10 * 10, the number of letter and digit pairs that can start a locator.
    // For c = 12345 the random bit makes w 21615 or 21616, hence PM66JK or QM66JK.
    const unsigned w = (c * 7 + rng() % 2) % 32400;
    std::snprintf(wwl, sizeof wwl, "%c%c%u%u%c%c", 'A' + w % 18, 'A' + (w / 18) % 18,
                  (w / 324) % 10, (w / 3240) % 10, 'A' + c % 24, 'A' + (c / 24) % 24);
    q.Call = call;
    q.Wwl = wwl;
    q.Band = bands[rng() % 4];
    q.Day = first + static_cast<std::int32_t>(rng() % 5000);
    qsos.push_back(q);
  }
  return qsos;
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the program on an error, since times taken after a failed statement would compare nothing.
void LiteExec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error);
    std::exit(1);
  }
}
// SQLite hands out a result row by row, so stepping to the end is what makes it do the whole
// query. The columns are not read.
std::size_t LiteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::size_t rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) ++rows;
  sqlite3_finalize(st);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("cairn-select-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir + "/tmp");
  const std::vector<TQso> qsos = MakeQsos(n);

  // An index cache of 2 MiB per table, about SQLite's default page cache
  // (the engine's default is 64 KiB).
  TDataEngine engine;
  TEngineSettings settings = engine.Settings();
  settings.MaxTableIndexBufferSize = 2 << 20;
  engine.SetSettings(settings);
  engine.Start();
  TDataSession& session = *engine.CreateSession();
  session.SetPrivateDirectory(dir + "/tmp");
  TDataDirectory* db = session.OpenDatabase("Bench", dir);
  {
    TTableCreateRequest request;
    request.Name = "vhfqsos";
    request.Fields = {MakeFieldDescriptor(1, "Callsign", ftString, 12),
                      MakeFieldDescriptor(2, "WWL", ftString, 6),
                      MakeFieldDescriptor(3, "Date", ftDate),
                      MakeFieldDescriptor(4, "Band", ftString, 10)};
    db->CreateTable(request);
    TDataCursor cursor(db);
    cursor.SetTableName("vhfqsos");
    cursor.SetExclusive(true);
    cursor.Open();
    std::vector<std::uint8_t> b(cursor.RecordSize());
    for (const TQso& q : qsos) {
      cursor.InitRecord(b.data());
      cursor.SetField(1, b.data(), q.Call.data(), q.Call.size());
      cursor.SetField(2, b.data(), q.Wwl.data(), q.Wwl.size());
      cursor.SetField(3, b.data(), &q.Day, 4);
      cursor.SetField(4, b.data(), q.Band.data(), q.Band.size());
      cursor.PostInsert(b.data(), {});
    }
  }
  sqlite3* lite = nullptr;
  sqlite3_open((dir + "/lite.db").c_str(), &lite);
  LiteExec(lite, "CREATE TABLE vhfqsos (Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT)");
  LiteExec(lite, "BEGIN");
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO vhfqsos VALUES (?,?,?,?)", -1, &st, nullptr);
    for (const TQso& q : qsos) {
      sqlite3_bind_text(st, 1, q.Call.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, q.Wwl.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 3, q.Day);
      sqlite3_bind_text(st, 4, q.Band.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  LiteExec(lite, "COMMIT");

  struct TCase {
    const char* Name;
    std::string Ours, Theirs;
    bool TheirsIsQuery;
  };
  const TCase cases[] = {
      {"QSO view",
       "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs FROM vhfqsos GROUP "
       "BY Callsign,WWL,Band ORDER BY Callsign,WWL,Band, Date desc",
       "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs FROM vhfqsos GROUP "
       "BY Callsign,WWL,Band ORDER BY Callsign,WWL,Band, Date desc",
       true},
      {"count INTO \\Memory\\QSOsPerCall",
       "SELECT Callsign as Call, WWL, COUNT (Callsign) as WWLQSOs \nINTO "
       "\"\\Memory\\QSOsPerCall\" \nFROM vhfqsos \nGROUP BY Call,WWL",
       "CREATE TEMP TABLE QSOsPerCall AS SELECT Callsign as Call, WWL, COUNT(Callsign) as WWLQSOs "
       "FROM vhfqsos GROUP BY Call,WWL",
       false},
      {"grouped LEFT JOIN",
       "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs, "
       "QSOsPerCall.WWLQSOs as WWLQSOs\nFROM vhfqsos\nLEFT JOIN \"\\Memory\\QSOsPerCall\" on "
       "(QSOsPerCall.Call=Callsign and QSOsPerCall.WWL=WWL)\nGROUP BY "
       "Callsign,WWL,Band,WWLQSOs\nORDER BY Callsign,WWL,Band",
       "SELECT Callsign,vhfqsos.WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs, "
       "QSOsPerCall.WWLQSOs as WWLQSOs FROM vhfqsos LEFT JOIN QSOsPerCall on "
       "(QSOsPerCall.Call=Callsign and QSOsPerCall.WWL=vhfqsos.WWL) GROUP BY "
       "Callsign,vhfqsos.WWL,Band,WWLQSOs ORDER BY Callsign,vhfqsos.WWL,Band",
       true},
  };
  std::printf("%zu QSOs\n%-34s %10s %10s %7s %12s %12s %8s\n", n, "statement", "cairn s",
              "sqlite s", "ratio", "cairn KiB", "sqlite KiB", "rows");
  std::vector<std::unique_ptr<TQueryStatement>> keep;
  for (const TCase& c : cases) {
    auto s = std::make_unique<TQueryStatement>(TStatementDatabase{dir + "/", false});
    s->Session = &session;
    ResetPeak();
    const long before = PeakKiB();
    const double ours = Seconds([&] {
      s->Prepare(c.Ours);
      s->Execute();
    });
    const long oursPeak = PeakKiB() - before;
    const std::int32_t rows = s->RowCount;
    keep.push_back(std::move(s));
    if (keep.size() == 2) keep.back().reset();  // the INTO table stays in memory
    ResetPeak();
    const long before2 = PeakKiB();
    std::size_t liteRows = 0;
    const double theirs = Seconds([&] {
      if (c.TheirsIsQuery)
        liteRows = LiteRows(lite, c.Theirs);
      else
        LiteExec(lite, c.Theirs);
    });
    const long theirsPeak = PeakKiB() - before2;
    std::printf("%-34s %10.3f %10.3f %7.2f %12ld %12ld %8d%s\n", c.Name, ours, theirs,
                theirs > 0 ? ours / theirs : 0.0, oursPeak, theirsPeak, rows,
                c.TheirsIsQuery && liteRows != static_cast<std::size_t>(rows)
                    ? " (row counts differ)"
                    : "");
  }
  keep.clear();
  sqlite3_close(lite);
  session.CloseDatabase(db);
  std::filesystem::remove_all(dir);
  return 0;
}
