// Index tree benchmark: inserts, looks up and deletes N keys of the QSO
// table's four-field key (Callsign String 14, WWL String 6, Date, Band
// String 8; non-unique, so each key ends with the record id) through the
// B+-tree of an index file on an in-memory engine file and the buffer cache,
// beside std::map on the same key bytes and SQLite's B-tree (an in-memory
// WITHOUT ROWID table keyed on the same columns plus the record id). Prints
// the time per operation and the ratios.
//
// The tree runs twice: with a cache large enough for the whole tree, and
// with the engine's default index cache (64 KB).
//
// Usage: index_bench [keys] [page size] [compression 0-3]
//        (defaults 1000000 4096 0)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/storage/file_registry.h"
#include "db/storage/index_file.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

using namespace cairn;

namespace {

// Times the same inserts, lookups and deletes on the index tree, std::map and SQLite, all over one
// generated set of QSOs. main prepares the QSOs and two shuffled orders, runs the tree under two
// cache limits, then the map, then SQLite, and prints nanoseconds per operation with ratios. The
// tree runs fill a shared key array that the map reads, so they must come first. Inserts follow
// generation order on each side, while lookups and deletes use the shuffled ones. The length below
// counts one extra byte for each of the four fields and ends with 4 bytes of record id.
constexpr int kKeyLength = 15 + 1 + 7 + 1 + 4 + 1 + 9 + 1 + 4;  // 43

struct Qso {
  std::string Call, Wwl, Band;
  std::int32_t Date;
  std::int32_t RecordId;
};

const char* const kBands[] = {"50 MHz",  "70 MHz",  "144 MHz", "432 MHz", "1.3 GHz",
                              "2.3 GHz", "3.4 GHz", "5.7 GHz", "10 GHz",  "24 GHz"};

// The fixed seed gives repeated runs of one build the same QSOs. Calls have 4 to 6 characters: two
// letters, a digit and one to three letters.
std::vector<Qso> MakeQsos(int n) {
  std::mt19937 rng(2024);
  auto letter = [&] { return char('A' + rng() % 26); };
  std::vector<Qso> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    Qso q;
    q.Call = std::string(1, letter()) + letter() + char('0' + rng() % 10);
    for (int j = 0, len = 1 + int(rng() % 3); j < len; ++j) q.Call += letter();
    q.Wwl = std::string(1, char('A' + rng() % 18)) + char('A' + rng() % 18) +
            char('0' + rng() % 10) + char('0' + rng() % 10) + char('A' + rng() % 24) +
            char('A' + rng() % 24);
    q.Date = 730000 + std::int32_t(rng() % 9000);
    q.Band = kBands[rng() % 10];
    // Ids run from 1 to n, so two QSOs that agree in all four fields still get different keys.
    // InsertKey is passed the same i + 1.
    q.RecordId = i + 1;
    out.push_back(q);
  }
  return out;
}

// Record layout: Callsign at 25 (1 + 15), WWL at 41 (1 + 7), Date at 49
// (1 + 4), Band at 54 (1 + 9).
TFieldCatalog QsoFields() {
  // Each offset is the previous one plus the flag byte and the length, as in 25 + 1 + 15 = 41.
  // Record writes to these same positions, so the two must change together.
  TFieldCatalog c;
  c.Add({1, ftString, 0, 15, 25});
  c.Add({2, ftString, 0, 7, 41});
  c.Add({3, ftDate, 0, 4, 49});
  c.Add({4, ftString, 0, 9, 54});
  return c;
}

// The last field ends at 54 + 1 + 9 = 64, the record size. The zero fill pads short strings: a
// six-character call occupies bytes 26 to 31 and leaves 32 to 40 zero. The copies have no length
// check and rely on MakeQsos keeping texts within their fields.
std::vector<std::uint8_t> Record(const Qso& q) {
  std::vector<std::uint8_t> r(64, 0);
  PutI32(&r[5], q.RecordId);
  r[25] = 1;
  std::memcpy(&r[26], q.Call.data(), q.Call.size());
  r[41] = 1;
  std::memcpy(&r[42], q.Wwl.data(), q.Wwl.size());
  r[49] = 1;
  PutI32(&r[50], q.Date);
  r[54] = 1;
  std::memcpy(&r[55], q.Band.data(), q.Band.size());
  return r;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Seconds for a whole pass over all keys; the division by n happens only when printing.
struct Times {
  double Insert = 0, Lookup = 0, Delete = 0;
};

// Accepts DONE and ROW beside OK because sqlite3_step reports success with those two; any other
// code ends the program.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

Times RunSqlite(const std::vector<Qso>& qsos, const std::vector<int>& lookupOrder,
                const std::vector<int>& deleteOrder) {
  sqlite3* db;
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "CREATE TABLE k(call TEXT, wwl TEXT, date INTEGER, band TEXT, id INTEGER, "
                     "PRIMARY KEY(call, wwl, date, band, id)) WITHOUT ROWID",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt *ins, *sel, *del;
  Check(sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?,?,?,?,?)", -1, &ins, nullptr), db);
  Check(sqlite3_prepare_v2(db,
                           "SELECT 1 FROM k WHERE call=? AND wwl=? AND date=? AND band=? AND id=?",
                           -1, &sel, nullptr),
        db);
  Check(
      sqlite3_prepare_v2(db, "DELETE FROM k WHERE call=? AND wwl=? AND date=? AND band=? AND id=?",
                         -1, &del, nullptr),
      db);
  auto bind = [](sqlite3_stmt* s, const Qso& q) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first.
    sqlite3_reset(s);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the QSO must
    // stay in place until the step is done.
    sqlite3_bind_text(s, 1, q.Call.c_str(), int(q.Call.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, q.Wwl.c_str(), int(q.Wwl.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 3, q.Date);
    sqlite3_bind_text(s, 4, q.Band.c_str(), int(q.Band.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 5, q.RecordId);
  };
  Times t;
  // One transaction spans all three passes; without it each insert and delete would commit on its
  // own. The COMMIT falls outside the timings.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  auto start = Clock::now();
  for (const Qso& q : qsos) {
    bind(ins, q);
    Check(sqlite3_step(ins), db);
  }
  t.Insert = Seconds(start);
  start = Clock::now();
  long found = 0;
  for (int i : lookupOrder) {
    bind(sel, qsos[i]);
    // Lookup results bypass Check; a missing row only lowers the count, which is compared with the
    // number of lookups after the commit.
    found += sqlite3_step(sel) == SQLITE_ROW;
  }
  t.Lookup = Seconds(start);
  start = Clock::now();
  for (int i : deleteOrder) {
    bind(del, qsos[i]);
    Check(sqlite3_step(del), db);
  }
  t.Delete = Seconds(start);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  if (found != long(lookupOrder.size())) std::fprintf(stderr, "sqlite lost keys\n");
  // Statements must be finalized before the close, since sqlite3_close refuses a connection that
  // still has any.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_finalize(del);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::uint32_t pageSize = argc > 2 ? std::uint32_t(std::atoi(argv[2])) : 4096;
  const int compression = argc > 3 ? std::atoi(argv[3]) : 0;

  std::vector<Qso> qsos = MakeQsos(n);
  std::vector<int> lookupOrder(n), deleteOrder(n);
  // Both orders start as 0 to n - 1 and are shuffled in turn from one generator, so deletes do not
  // follow the lookup order.
  for (int i = 0; i < n; ++i) lookupOrder[i] = deleteOrder[i] = i;
  std::mt19937 rng(99);
  std::shuffle(lookupOrder.begin(), lookupOrder.end(), rng);
  std::shuffle(deleteOrder.begin(), deleteOrder.end(), rng);

  TFieldCatalog fields = QsoFields();
  TIndexDefinition def;
  def.Name = "ByQso";
  def.Fields = {1, 2, 3, 4};
  def.Compression = std::uint8_t(compression);

  // Keys are built once; building them is timed on its own.
  std::vector<std::array<std::uint8_t, kKeyLength>> keys(n);
  double build = 0;
  // Each call creates its own registry and index file, so the second run starts from an empty
  // tree. Page count and flush time come back through the references, while keys and build are
  // shared and overwritten by each run.
  auto runTree = [&](TCacheLimits limits, std::int32_t& pages, double& flush) {
    TFileRegistry registry;
    TIndexFile file(registry, "/mem/vhfqsos.idx", true, nullptr, limits);
    file.CreateIndexFile(pageSize, Md5Digest("CAIRN_SIG"));
    file.AddSecondaryIndex(def, fields);
    // The layout is made from the index's descriptor, so the index has to be added first.
    TIndexKeyLayout layout(file.IndexDescriptor(1), fields, 0);
    TIndexTree tree(file, 1, layout);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      // Assembling the record is part of the measured key building time.
      std::vector<std::uint8_t> record = Record(qsos[i]);
      layout.BuildKey(record.data(), keys[i].data());
    }
    build = Seconds(start);
    Times t;
    start = Clock::now();
    for (int i = 0; i < n; ++i) tree.InsertKey(keys[i].data(), i + 1);
    t.Insert = Seconds(start);
    start = Clock::now();
    // Flushing is timed apart, so the insert figure leaves out the writing of pages still waiting
    // in the cache.
    file.FlushAll();
    flush = Seconds(start);
    pages = file.NextPage() - 1;
    start = Clock::now();
    long found = 0;
    for (int i : lookupOrder) {
      TIndexPath path;
      found += tree.FindKey(keys[i].data(), path);
    }
    t.Lookup = Seconds(start);
    start = Clock::now();
    for (int i : deleteOrder) tree.DeleteKey(keys[i].data());
    t.Delete = Seconds(start);
    // Two checks in one: every lookup must have hit, and the deletes must have left nothing
    // behind. A failure prints a message but the run goes on.
    if (found != n || !tree.Empty()) std::fprintf(stderr, "tree lost keys\n");
    return t;
  };
  std::int32_t pages = 0;
  double flush = 0, flushSmall = 0;
  std::int32_t pagesSmall = 0;
  Times cairnTimes =
      runTree(TCacheLimits{std::int64_t(1) << 40, std::int64_t(1) << 30}, pages, flush);
  Times smallCache = runTree(kDefaultIndexCacheLimits, pagesSmall, flushSmall);
  auto start = Clock::now();

  Times mapTimes;
  {
    // The array compares byte by byte as unsigned values. The enclosing block frees the map before
    // SQLite starts.
    std::map<std::array<std::uint8_t, kKeyLength>, std::int32_t> map;
    start = Clock::now();
    for (int i = 0; i < n; ++i) map.emplace(keys[i], i + 1);
    mapTimes.Insert = Seconds(start);
    start = Clock::now();
    long hits = 0;
    for (int i : lookupOrder) hits += map.count(keys[i]);
    // Keeps the compiler from dropping the lookups, as hits is not used otherwise.
    benchmark::DoNotOptimize(hits);
    mapTimes.Lookup = Seconds(start);
    start = Clock::now();
    for (int i : deleteOrder) map.erase(keys[i]);
    mapTimes.Delete = Seconds(start);
  }

  Times sqliteTimes = RunSqlite(qsos, lookupOrder, deleteOrder);

  std::printf(
      "%d keys of %d bytes, page size %u, compression %d: %d pages (%.1f MB), "
      "key building %.0f ns/key, flush of the whole tree %.1f ms (after the default cache "
      "run: %.1f ms)\n",
      n, kKeyLength, pageSize, compression, pages, pages * double(pageSize) / 1e6, build * 1e9 / n,
      flush * 1e3, flushSmall * 1e3);
  std::printf("%-8s %12s %12s %12s %10s %10s\n", "", "cairn ns/op", "map ns/op", "sqlite ns/op",
              "cairn/map", "cairn/sqlite");
  // Turns seconds per pass into nanoseconds per key: 0.5 s for 1000000 keys prints as 500. A ratio
  // above 1 means the tree was slower.
  auto row = [&](const char* name, double c, double m, double s) {
    std::printf("%-8s %12.0f %12.0f %12.0f %10.2f %10.2f\n", name, c * 1e9 / n, m * 1e9 / n,
                s * 1e9 / n, c / m, c / s);
  };
  std::printf("whole tree cached:\n");
  row("insert", cairnTimes.Insert, mapTimes.Insert, sqliteTimes.Insert);
  row("lookup", cairnTimes.Lookup, mapTimes.Lookup, sqliteTimes.Lookup);
  row("delete", cairnTimes.Delete, mapTimes.Delete, sqliteTimes.Delete);
  std::printf("default index cache (64 KB):\n");
  // Only the tree was run again with the small cache; the map and SQLite columns repeat the
  // figures above.
  row("insert", smallCache.Insert, mapTimes.Insert, sqliteTimes.Insert);
  row("lookup", smallCache.Lookup, mapTimes.Lookup, sqliteTimes.Lookup);
  row("delete", smallCache.Delete, mapTimes.Delete, sqliteTimes.Delete);
  return 0;
}
