// The EDI import on synthetic logs (tools/edi_synth), through the program's
// real import code, beside SQLite doing the same work.
//
// Both sides read every log with the same EDI reader. Per QSO with points:
// ours is the import itself (Locate on Callsign;WWL;Date;Band, served by the
// table's index on those fields, and AppendRow when absent); SQLite looks
// the QSO up through an index over the four fields and INSERTs it when
// absent. Each side runs twice: every change committed on its own, and
// batched (a transaction per file, committed every 1000 appended QSOs and at
// the end of the file). SQLite runs with journal_mode=WAL and
// synchronous=OFF: like ours, a change is handed to the operating system and
// never synced.
//
// Every side must add exactly the QSOs an independent reading of the
// generated records gives (distinct upper-cased callsign, locator, date and
// band of the records with points > 0); the benchmark fails otherwise.
// Each run is a forked child, so its peak resident memory is its own.
//   build/bench/bench/edi_import_bench [LOGS] [QSOS_PER_LOG]   (1000 1000)
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/core/edi_import.h"
#include "app/core/edi_reader.h"
#include "app/core/program_data.h"
#include "bench_child.h"
#include "edi_synth.h"

namespace {

constexpr int kCommitInterval = 1000;

struct TResult {
  double Seconds = 0;
  long Records = 0;
  long Added = 0;
  long MaxRssKb = 0;
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunOurs(const QStringList& files, const std::string& dir, int commitInterval, TResult& r) {
  morvast::TProgramData data;
  data.UseProgramDirectory(QString::fromStdString(dir));
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.CreateMissingTables();
  morvast::TEdiImportOptions options;
  options.CommitInterval = commitInterval;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<morvast::TEdiFileReport> reports =
      morvast::TEdiImport(data.TableQSOs(), options).Run(files);
  r.Seconds = Since(start);
  for (const morvast::TEdiFileReport& f : reports) {
    if (f.Status != morvast::TEdiFileStatus::Imported)
      throw std::runtime_error(f.Error.toStdString());
    r.Records += f.RecordsRead;
    r.Added += f.Added;
  }
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Cut(const std::string& s, std::size_t n) {
  return s.size() > n ? s.substr(0, n) : s;
}

void RunSqlite(const std::vector<std::string>& files, const std::string& dir, bool batched,
               TResult& r) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/qsos.db").c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                     "CREATE TABLE vhfqsos(Callsign TEXT, WWL TEXT, Date INTEGER, Band TEXT);"
                     "CREATE INDEX CallWWLDateBand ON vhfqsos(Callsign, WWL, Date, Band);",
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
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : files) {
    const std::string text = ReadFile(path);
    morvast::TEdiReader reader(text, path, morvast::TEdiMode::Strict);
    if (batched) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    int uncommitted = 0;
    std::string band;
    const morvast::TEdiReadResult result = reader.Read([&](const morvast::TEdiQSO& q) {
      if (q.Points <= 0) return;
      band = Cut(reader.Band(), 8);
      const std::string call = Cut(q.Callsign, 14), wwl = Cut(q.WWL, 6);
      for (sqlite3_stmt* s : {find, insert}) {
        sqlite3_bind_text(s, 1, call.c_str(), int(call.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 2, wwl.c_str(), int(wwl.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 3, q.DayNumber);
        sqlite3_bind_text(s, 4, band.c_str(), int(band.size()), SQLITE_STATIC);
      }
      const int found = sqlite3_step(find);
      Check(found, db, "select");
      sqlite3_reset(find);
      if (found == SQLITE_DONE) {
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
        ++r.Added;
        if (batched && ++uncommitted >= kCommitInterval) {
          Check(sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr), db, "commit");
          uncommitted = 0;
        }
      }
    });
    if (batched) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    r.Records += result.RecordsRead;
  }
  r.Seconds = Since(start);
  sqlite3_finalize(find);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// The QSOs the generated records stand for, read independently of the
// import: distinct upper-cased callsign, locator, date and band with points.
long ExpectedQSOs(const std::vector<edisynth::TLog>& logs) {
  std::unordered_set<std::string> keys;
  for (const edisynth::TLog& log : logs)
    for (const edisynth::TQSORecord& q : log.QSOs) {
      if (q.Points <= 0) continue;
      std::string key = q.Callsign + ";" + q.WWL + ";" + q.Date + ";" + log.Band;
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      keys.insert(key);
    }
  return long(keys.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int logCount = argc > 1 ? std::atoi(argv[1]) : 1000;
  edisynth::TOptions options;
  if (argc > 2) options.QSOsPerLog = std::atoi(argv[2]);
  char templ[] = "/tmp/edi_import_bench_XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) return 1;
  const std::string root = made;
  std::filesystem::create_directories(root + "/logs");

  std::vector<edisynth::TLog> logs;
  std::vector<std::string> paths;
  QStringList files;
  edisynth::TGenerator generator(options);
  for (int i = 0; i < logCount; ++i) {
    logs.push_back(generator.NextLog());
    const std::string path = root + "/logs/log" + std::to_string(i + 1) + ".edi";
    std::ofstream(path, std::ios::binary) << logs.back().Text;
    logs.back().Text.clear();
    paths.push_back(path);
    files << QString::fromStdString(path);
  }
  const long expected = ExpectedQSOs(logs);
  // The children inherit this process's resident pages: give the generated
  // logs back to the system so that their peak memory is their own work.
  std::vector<edisynth::TLog>().swap(logs);
  ::malloc_trim(0);

  std::printf("EDI import of %d synthetic logs of %d QSO records into vhfqsos\n", logCount,
              options.QSOsPerLog);
  std::printf("SQLite %s: journal_mode=WAL, synchronous=OFF; neither side syncs to disk\n",
              sqlite3_libversion());
  std::printf(
      "batched: a transaction per file, committed every %d appended QSOs and at its end\n\n",
      kCommitInterval);

  struct TSide {
    const char* Name;
    std::function<void(TResult&, const std::string&)> Run;
  };
  const std::vector<TSide> sides = {
      {"cairn autocommit", [&](TResult& r, const std::string& d) { RunOurs(files, d, 0, r); }},
      {"sqlite autocommit",
       [&](TResult& r, const std::string& d) { RunSqlite(paths, d, false, r); }},
      {"cairn batched",
       [&](TResult& r, const std::string& d) { RunOurs(files, d, kCommitInterval, r); }},
      {"sqlite batched", [&](TResult& r, const std::string& d) { RunSqlite(paths, d, true, r); }},
  };
  std::vector<TResult> results;
  for (const TSide& side : sides) {
    const std::string dir = root + "/db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    results.push_back(bench::InChild<TResult>([&](TResult& r) { side.Run(r, dir); }));
    if (results.back().Added != expected) {
      std::fprintf(stderr, "%s added %ld QSOs; the records give %ld\n", side.Name,
                   results.back().Added, expected);
      return 7;
    }
  }
  std::filesystem::remove_all(root);

  std::printf("%-18s %10s %10s %10s %12s %8s %11s\n", "side", "records", "added", "seconds",
              "QSOs/s", "ratio", "peak KiB");
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const TResult& r = results[i];
    const TResult& peer = results[i % 2 == 0 ? i + 1 : i];
    std::printf("%-18s %10ld %10ld %10.2f %12.0f %8.2f %11ld\n", sides[i].Name, r.Records, r.Added,
                r.Seconds, double(r.Records) / r.Seconds, r.Seconds / peer.Seconds, r.MaxRssKb);
  }
  std::printf("\nratio: our time / SQLite's time in the same commit mode (goal: at most 0.5)\n");
  return 0;
}
