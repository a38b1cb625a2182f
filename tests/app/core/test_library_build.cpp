// The library build: the worked example, both thresholds on both sides of
// their boundary (and read afresh per group), a callsign with two locators,
// an unknown band, two builds in a row, a library row stored in other
// letter case, an empty QSO table, the grids detached during the loop and
// attached after a failure; and a differential run against a plain model
// of the build (maps and loops, no SQL) on random QSO tables.
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../support/qso_fixture.h"
#include "app/core/bands.h"
#include "app/core/library_build.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"

using namespace morvast;
using qsofixture::TQSO;
using I = std::int64_t;

namespace {

struct TLibRow {
  std::string Call;
  std::optional<int> LastActive;
  std::string WWL;
  std::optional<int> QRV;
};

// A data directory of its own with both tables and the library open.
struct TFixture {
  QTemporaryDir Dir;
  TProgramData Data;
  TFixture() {
    Data.UseProgramDirectory(Dir.path());
    Data.KeepPrivateDir();
    Data.ConnectDatabase();
    Data.CreateMissingTables();
    Data.OpenLibrary();
  }
  void AddLib(const TLibRow& r) {
    auto v = [](std::optional<int> x) {
      return x ? cairn::TFieldValue(I(*x)) : cairn::TFieldValue{};
    };
    Data.VHFLib().AppendRow({r.Call, v(r.LastActive), r.WWL, v(r.QRV)});
  }
  TLibraryBuildResult Build(int minQSOs, int minYear) {
    TLibraryBuildCallbacks c;
    c.MinQSOs = [minQSOs] { return minQSOs; };
    c.MinLastActive = [minYear] { return minYear; };
    return BuildLibrary(Data, c);
  }
  // The library in its order, "Call|year|WWL|QRV" (NULL empty).
  std::vector<std::string> Library() {
    cairn::TCairnTable& lib = Data.VHFLib();
    std::vector<std::string> rows;
    for (lib.First(); !lib.AtEnd(); lib.Next())
      rows.push_back(lib.Field("Call").AsString() + "|" + lib.Field("Last_active").AsString() +
                     "|" + lib.Field("WWL").AsString() + "|" + lib.Field("QRV").AsString());
    lib.First();
    return rows;
  }
};

using Rows = std::vector<std::string>;

// ---- The plain model ----

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The library keyed as its primary index orders it: Call, then WWL, both
// ignoring case.
using TModelLibrary = std::map<std::pair<std::string, std::string>, TLibRow>;

void ModelBuild(const std::vector<TQSO>& qsos, TModelLibrary& lib, int minQSOs, int minYear) {
  std::map<std::pair<std::string, std::string>, int> perCall;
  struct TGroup {
    int LatestYear = 0;
    int LatestDay = 0;
  };
  std::map<std::tuple<std::string, std::string, std::string>, TGroup> groups;
  for (const TQSO& q : qsos) {
    ++perCall[{q.Callsign, q.WWL}];
    TGroup& g = groups[{q.Callsign, q.WWL, q.Band}];
    const int day = q.Year * 10000 + int(q.Month) * 100 + int(q.Day);
    if (day > g.LatestDay) {
      g.LatestDay = day;
      g.LatestYear = q.Year;
    }
  }
  for (const auto& [key, g] : groups) {
    const auto& [call, wwl, band] = key;
    if (!(perCall[{call, wwl}] > minQSOs)) continue;
    if (!(g.LatestYear > minYear)) continue;
    const int stored = -g.LatestYear;
    int mask = 0;
    auto found = lib.find({Upper(call), Upper(wwl)});
    if (found != lib.end()) {
      mask = found->second.QRV.value_or(0);
      AddBandBit(band, mask);
      found->second.LastActive = std::min(stored, found->second.LastActive.value_or(0));
    } else {
      auto first = lib.lower_bound({Upper(call), ""});
      if (first != lib.end() && first->first.first == Upper(call))
        mask = first->second.QRV.value_or(0);
      AddBandBit(band, mask);
      lib[{Upper(call), Upper(wwl)}] = TLibRow{call, stored, wwl, mask};
    }
    for (auto it = lib.lower_bound({Upper(call), ""}); it != lib.end() && it->second.Call == call;
         ++it)
      it->second.QRV = mask;
  }
}

Rows ModelRows(const TModelLibrary& lib) {
  Rows rows;
  auto text = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string(); };
  for (const auto& [key, r] : lib)
    rows.push_back(r.Call + "|" + text(r.LastActive) + "|" + r.WWL + "|" + text(r.QRV));
  return rows;
}

}  // namespace

class TestLibraryBuild : public QObject {
  Q_OBJECT

 private slots:
  void WorkedExample() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"K1AB", "FN42AA", 2003, 6, 1, "144 MHz"},
                                    {"K1AB", "FN42AA", 2005, 6, 1, "144 MHz"},
                                    {"K1AB", "FN42AA", 2004, 6, 1, "432 MHz"}});
    const TLibraryBuildResult r = f.Build(2, 1995);
    QCOMPARE(f.Library(), (Rows{"K1AB|-2005|FN42AA|6144"}));
    QCOMPARE(r.Groups, 2);
    QCOMPARE(r.Added, 1);
    QCOMPARE(r.Updated, 1);
    // The grid's calculated fields.
    QCOMPARE(f.Data.VHFLib().Field("Last_ActiveDisplay").AsString(), std::string("2005"));
    QCOMPARE(f.Data.VHFLib().Field("QRVDisplay").AsString(), std::string("144 MHz, 432 MHz"));
    // The count table and the join stay for the next build; the join is on
    // its first row.
    QVERIFY(f.Data.QueryQSOsPerCall().Active());
    QCOMPARE(f.Data.QueryQSOsPerCall().RowNumber(), I(1));
    QCOMPARE(f.Data.QueryQSOsPerCall().Field("WWLQSOs").AsInteger(), I(3));
  }

  void Thresholds_data() {
    QTest::addColumn<int>("qsos");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("minQSOs");
    QTest::addColumn<int>("minYear");
    QTest::addColumn<bool>("entered");
    QTest::newRow("3 QSOs, more than 3 asked") << 3 << 2000 << 3 << 1995 << false;
    QTest::newRow("4 QSOs, more than 3 asked") << 4 << 2000 << 3 << 1995 << true;
    QTest::newRow("1995, after 1995 asked") << 1 << 1995 << 0 << 1995 << false;
    QTest::newRow("1996, after 1995 asked") << 1 << 1996 << 0 << 1995 << true;
  }

  void Thresholds() {
    QFETCH(int, qsos);
    QFETCH(int, year);
    QFETCH(int, minQSOs);
    QFETCH(int, minYear);
    QFETCH(bool, entered);
    TFixture f;
    std::vector<TQSO> list;
    for (int i = 0; i < qsos; ++i)
      list.push_back({"PA3ABC", "JO21EE", year, 1, unsigned(i + 1), "144 MHz"});
    qsofixture::AppendQSOs(f.Data, list);
    f.Build(minQSOs, minYear);
    QCOMPARE(f.Library().size(), std::size_t(entered ? 1 : 0));
  }

  // The thresholds are asked for every group: raising one half-way stops
  // the groups after it.
  void ThresholdsAreReadForEveryGroup() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"A1A", "JO21EE", 2000, 1, 1, "144 MHz"},
                                    {"B1B", "JO21EE", 2000, 1, 1, "144 MHz"},
                                    {"C1C", "JO21EE", 2000, 1, 1, "144 MHz"}});
    int asked = 0;
    TLibraryBuildCallbacks c;
    c.MinQSOs = [&asked] { return ++asked > 1 ? 5 : 0; };
    int maximum = -1;
    c.GaugeMaximum = [&maximum](int m) { maximum = m; };
    std::vector<int> progress;
    c.GaugeProgress = [&progress](int p) { progress.push_back(p); };
    BuildLibrary(f.Data, c);
    QCOMPARE(asked, 3);
    QCOMPARE(maximum, 3);
    QCOMPARE(progress, (std::vector<int>{0, 0, 1, 2, 3}));
    QCOMPARE(f.Library(), (Rows{"A1A|-2000|JO21EE|4096"}));
  }

  // Two locators get one mask; an unknown band adds no bit but still gives
  // the row its year; a second build changes nothing.
  void TwoLocatorsUnknownBandAndASecondBuild() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"DL1ABC", "JO62QM", 2010, 1, 2, "144 MHz"},
                                    {"DL1ABC", "JO50AA", 2008, 1, 2, "1,3 GHz"},
                                    {"DL1ABC", "JO50AA", 2012, 1, 2, "1.3 GHz"},
                                    {"OK1XYZ", "JN79AB", 2011, 3, 3, "2m"}});
    f.Build(0, 1995);
    const Rows expected{"DL1ABC|-2012|JO50AA|5120", "DL1ABC|-2010|JO62QM|5120",
                        "OK1XYZ|-2011|JN79AB|0"};
    QCOMPARE(f.Library(), expected);
    const TLibraryBuildResult second = f.Build(0, 1995);
    QCOMPARE(second.Added, 0);
    QCOMPARE(f.Library(), expected);
  }

  // A library row stored in other letter case is found and gets the later
  // year, but the mask is not spread over it: the walk over the callsign's
  // rows stops at once at a callsign not stored exactly as in the QSO.
  void LibraryRowInOtherLetterCase() {
    TFixture f;
    f.AddLib({"pa3abc", -2001, "jo21ee", 16384});
    qsofixture::AppendQSOs(f.Data, {{"PA3ABC", "JO21EE", 2005, 1, 1, "144 MHz"}});
    const TLibraryBuildResult r = f.Build(0, 1995);
    QCOMPARE(r.Updated, 1);
    QCOMPARE(f.Library(), (Rows{"pa3abc|-2005|jo21ee|16384"}));
  }

  // An empty QSO table: nothing changes, the gauge's maximum is 0.
  void EmptyQSOTable() {
    TFixture f;
    f.AddLib({"G4ABC", -2017, "IO91WM", 1024});
    int maximum = -1;
    TLibraryBuildCallbacks c;
    c.GaugeMaximum = [&maximum](int m) { maximum = m; };
    BuildLibrary(f.Data, c);
    QCOMPARE(maximum, 0);
    QCOMPARE(f.Library(), (Rows{"G4ABC|-2017|IO91WM|1024"}));
  }

  // The grids are detached while the rows are written and attached again
  // afterwards, also when the build fails (here: no QSO table).
  void GridsDetachedDuringTheLoopAndAttachedAfterAFailure() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"PA3ABC", "JO21EE", 2005, 1, 1, "144 MHz"}});
    f.Data.ReopenQSOView();
    bool detached = false;
    TLibraryBuildCallbacks c;
    c.ProcessEvents = [&] {
      detached = f.Data.VHFLib().ControlsDetached() && f.Data.QueryQSOs().ControlsDetached();
    };
    BuildLibrary(f.Data, c);
    QVERIFY(detached);
    QVERIFY(!f.Data.VHFLib().ControlsDetached());
    QVERIFY(!f.Data.QueryQSOs().ControlsDetached());

    // A library row that cannot be written fails the build half-way.
    f.Data.VHFLib().Close();
    f.Data.VHFLib().SetReadOnly(true);
    f.Data.VHFLib().Open();
    qsofixture::AppendQSOs(f.Data, {{"ZZ9ZZ", "JO21EE", 2006, 1, 1, "144 MHz"}});
    bool failed = false;
    try {
      BuildLibrary(f.Data, {});
    } catch (const std::exception&) {
      failed = true;
    }
    QVERIFY(failed);
    QVERIFY(!f.Data.VHFLib().ControlsDetached());
    QVERIFY(!f.Data.QueryQSOs().ControlsDetached());
  }

  // A build that fails half-way leaves what it wrote written, for every
  // commit interval, also the rows of the unfinished batch; no
  // transaction is left open.
  void RowsWrittenBeforeAFailureStayWritten_data() {
    QTest::addColumn<int>("interval");
    QTest::newRow("every row") << 0;
    QTest::newRow("batches of 2") << 2;
    QTest::newRow("one batch") << 1000;
  }

  void RowsWrittenBeforeAFailureStayWritten() {
    QFETCH(int, interval);
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"A1A", "JO21EE", 2000, 1, 1, "144 MHz"},
                                    {"B1B", "JO21EE", 2000, 1, 1, "144 MHz"},
                                    {"C1C", "JO21EE", 2000, 1, 1, "144 MHz"},
                                    {"D1D", "JO21EE", 2000, 1, 1, "144 MHz"}});
    TLibraryBuildCallbacks c;
    int groups = 0;
    // After the third group's rows are written the build fails.
    c.GaugeProgress = [&groups](int p) {
      if (p == 4 && ++groups) throw std::runtime_error("stopped");
    };
    TLibraryBuildOptions options;
    options.CommitInterval = interval;
    bool failed = false;
    try {
      BuildLibrary(f.Data, c, options);
    } catch (const std::runtime_error&) {
      failed = true;
    }
    QVERIFY(failed);
    QVERIFY(!f.Data.DatabaseVHFLib().InTransaction());
    // Another session sees the three rows.
    cairn::TCairnComponent owner;
    cairn::TCairnSession session(&owner);
    session.SetSessionName("Reader");
    cairn::TCairnDatabase database(&owner);
    database.SetDatabaseName("ReaderDB");
    database.SetSessionName("Reader");
    database.SetDirectory(QFile::encodeName(f.Data.ProgramDir()).toStdString());
    database.Open();
    cairn::TCairnTable lib(&owner);
    lib.SetDatabaseName("ReaderDB");
    lib.SetSessionName("Reader");
    lib.SetTableName("vhfmstr");
    lib.Open();
    QCOMPARE(lib.RowCount(), I(3));
  }

  // Random QSO tables and libraries, built by the program and by the
  // model, compared row by row.
  void MatchesThePlainModel() {
    std::mt19937 random(20240309);
    const std::vector<std::string> calls{"PA3ABC", "pa3abc", "DL1ABC", "DL1ABC/P",
                                         "OK1KZ",  "G4ABC",  "F6XYZ",  "SP9X"};
    const std::vector<std::string> wwls{"JO21EE", "jo21ee", "JO62QM", "JN79AB", "IO91WM"};
    std::vector<std::string> bands;
    for (int i = 0; i < 15; ++i) bands.push_back(std::string(kBands[std::size_t(i)].Name));
    bands.push_back("2m");
    auto pick = [&random](const auto& list) {
      return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    };
    for (int round = 0; round < 12; ++round) {
      TFixture f;
      TModelLibrary model;
      const int libRows = std::uniform_int_distribution<int>(0, 6)(random);
      for (int i = 0; i < libRows; ++i) {
        TLibRow r{pick(calls), -std::uniform_int_distribution<int>(1990, 2015)(random), pick(wwls),
                  std::uniform_int_distribution<int>(0, 0x7FFF)(random)};
        if (model.count({Upper(r.Call), Upper(r.WWL)})) continue;
        model[{Upper(r.Call), Upper(r.WWL)}] = r;
        f.AddLib(r);
      }
      std::vector<TQSO> qsos;
      const int count = std::uniform_int_distribution<int>(0, 60)(random);
      for (int i = 0; i < count; ++i)
        qsos.push_back({pick(calls), pick(wwls),
                        std::uniform_int_distribution<int>(1993, 2012)(random),
                        unsigned(std::uniform_int_distribution<int>(1, 12)(random)),
                        unsigned(std::uniform_int_distribution<int>(1, 28)(random)), pick(bands)});
      qsofixture::AppendQSOs(f.Data, qsos);
      const int minQSOs = std::uniform_int_distribution<int>(0, 3)(random);
      const int minYear = std::uniform_int_distribution<int>(1995, 2005)(random);
      for (int build = 0; build < 2; ++build) {
        f.Build(minQSOs, minYear);
        ModelBuild(qsos, model, minQSOs, minYear);
        QCOMPARE(f.Library(), ModelRows(model));
      }
    }
  }
};

QTEST_GUILESS_MAIN(TestLibraryBuild)
#include "test_library_build.moc"
