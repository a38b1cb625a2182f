// The library exports: each format byte for byte against a golden file made
// from a small library, the filters, an empty library, the locator and
// callsign rules, the band names the filter accepts and the summary.
//
// To write the golden files again after a deliberate format change, run
// with MORVAST_WRITE_GOLDEN=1 and review the difference before committing.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/library_fixture.h"
#include "app/core/bands.h"
#include "app/core/library_export.h"
#include "app/core/library_stations.h"
#include "app/core/program_data.h"

using namespace morvast;

namespace {

// Stands in for today in the export headers, so the output is the same on each run. The golden
// files and the literals below hold it as 2024-03-09 and must change with it.
const QDate kDate(2024, 3, 9);

QString GoldenPath(TExportFormat format) {
  return QString(MORVAST_TEST_DATA_DIR "/export/library.") +
         QString::fromLatin1(ExportFormatName(format).data(), ExportFormatName(format).size());
}

// Opened without QIODevice::Text, so CR LF pairs come through unchanged. A file that can't be
// opened gives the same empty array as an empty one; GoldenFiles checks for that.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The length is passed explicitly, so a zero byte in the text would not cut the comparison short.
QByteArray Bytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// No filter is set here; the filter tests add SinceYear or BandValue to the options they get back.
TExportOptions Options(TExportFormat format) {
  TExportOptions options;
  options.Format = format;
  options.ExportDate = kDate;
  return options;
}

}  // namespace

// One filled library serves the whole run: initTestCase builds it, and Qt Test then calls the
// slots in the order they are declared, with each _data slot ahead of its test. A test that closes
// or moves data_ must put it back for those that follow, as EmptyLibrary does.
class TestLibraryExport : public QObject {
  Q_OBJECT

 private:
  // Declared before data_, so it is destroyed after it: the folder must outlast the tables open in
  // it.
  QTemporaryDir root_;
  std::unique_ptr<TProgramData> data_;

 private slots:
  void initTestCase() {
    // A failed check in initTestCase makes Qt Test skip the test functions, so none of them meets
    // a null data_.
    QVERIFY(root_.isValid());
    data_ = std::make_unique<TProgramData>();
    exportfixture::OpenLibraryIn(*data_, root_.path());
    exportfixture::FillSmallLibrary(*data_);
  }
  // Closes the tables while their folder still exists; root_ removes it only when the test object
  // is destroyed.
  void cleanupTestCase() { data_.reset(); }

  void GoldenFiles_data() {
    QTest::addColumn<int>("format");
    // The rows come from ExportFormats(), so a format added to that list is tested at once and
    // needs a golden file of its own.
    for (TExportFormat f : ExportFormats())
      QTest::newRow(ExportFormatName(f).data()) << static_cast<int>(f);
  }
  void GoldenFiles() {
    QFETCH(int, format);
    const auto f = static_cast<TExportFormat>(format);
    const TExportResult result = ExportLibrary(*data_, Options(f));
    // With the variable set, the check below reads back what was just written, so such a run shows
    // only that the file was stored. The file object goes out of scope at the end of the block,
    // which flushes it before ReadFile opens the same path.
    if (qEnvironmentVariableIsSet("MORVAST_WRITE_GOLDEN")) {
      QFile out(GoldenPath(f));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(Bytes(result.Text));
    }
    const QByteArray golden = ReadFile(GoldenPath(f));
    // Without this, a missing golden file would read as empty and match an export that wrongly
    // came out empty.
    QVERIFY2(!golden.isEmpty(), qPrintable(GoldenPath(f)));
    QCOMPARE(Bytes(result.Text), golden);
    // Plain ASCII and no byte-order mark in every format.
    for (char c : result.Text) QVERIFY(static_cast<unsigned char>(c) < 0x80);
  }

  // What each format writes per line: its line ends, and no value of the
  // call history holds a separator (a comma would shift the columns).
  void LineEnds_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("n1mm") << int(TExportFormat::N1MM) << QByteArray("\r\n");
    QTest::newRow("tucnak") << int(TExportFormat::Tucnak) << QByteArray("\n");
    QTest::newRow("wintest") << int(TExportFormat::WinTest) << QByteArray("\r\n");
    QTest::newRow("scp") << int(TExportFormat::SCP) << QByteArray("\r\n");
    QTest::newRow("csv") << int(TExportFormat::CSV) << QByteArray("\r\n");
  }
  void LineEnds() {
    QFETCH(int, format);
    QFETCH(QByteArray, lineEnd);
    const QByteArray text = Bytes(ExportLibrary(*data_, Options(TExportFormat(format))).Text);
    QVERIFY(text.endsWith(lineEnd));
    // The last line end is cut off first, so the split leaves no empty last element. With CR LF,
    // "a\r\nb\r\n" becomes "a\r" and "b": each line but the last still carries its CR, hence the i
    // + 1 test below.
    const QList<QByteArray> lines = text.chopped(lineEnd.size()).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      QByteArray line = lines[i];
      if (lineEnd == "\r\n" && i + 1 < lines.size()) {
        QVERIFY(line.endsWith('\r'));
        line.chop(1);
      }
      // Once the expected CR is chopped, one that remains is stray. For an LF format nothing was
      // chopped, so a single CR fails here.
      QVERIFY2(!line.contains('\r'), line.constData());
      if (format == int(TExportFormat::N1MM) && !line.startsWith('#') &&
          !line.startsWith("!!Order!!")) {
        // The count holds for a station with one locator too, because Loc2 is then written empty:
        // "AA1A,JO00AA,,QRV 144" also has three commas.
        QCOMPARE(line.count(','), 3);  // Call,Loc1,Loc2,UserText
        QVERIFY(!line.contains(';'));
      }
      // Fields are parted by single blanks, so a field left out must take its blank with it; a
      // double or trailing blank shows that it did not.
      if (format == int(TExportFormat::Tucnak))
        QVERIFY(!line.contains("  ") && !line.endsWith(' '));
    }
  }

  void Summary() {
    const TExportResult n1mm = ExportLibrary(*data_, Options(TExportFormat::N1MM));
    QCOMPARE(n1mm.Summary.Stations, 5);
    // The call history has one line per station, with a second locator in Loc2, so lines and
    // stations agree. Tucnak writes a line per locator: three stations with one and two with two
    // make the 7 below.
    QCOMPARE(n1mm.Summary.Lines, 5);
    QCOMPARE(n1mm.Summary.InvalidLocators, 2);         // ZZ99AA and IO91
    QCOMPARE(n1mm.Summary.StationsWithoutLocator, 1);  // F6XYZ
    QCOMPARE(n1mm.Summary.InvalidCallsigns, 1);        // EA3,XX
    // Covers singular and plural wording. Parts with a zero count are dropped, as the empty
    // library's summary shows.
    QCOMPARE(SummaryText(n1mm.Summary),
             QString("5 stations written (5 lines); 2 invalid locators left out; 1 station "
                     "without a valid locator left out; 1 row with an invalid callsign left out"));
    const TExportResult tucnak = ExportLibrary(*data_, Options(TExportFormat::Tucnak));
    QCOMPARE(tucnak.Summary.Lines, 7);  // two each for DL1ABC and OK1KZ
    const TExportResult scp = ExportLibrary(*data_, Options(TExportFormat::SCP));
    // This list holds callsigns only, so a station without a valid locator is kept and not counted
    // as left out.
    QCOMPARE(scp.Summary.Stations, 6);  // F6XYZ too
    QCOMPARE(scp.Summary.StationsWithoutLocator, 0);
  }

  // Filters act on whole stations: the station's latest year, the union of
  // its bands. The scp list shows which stations are kept.
  void Filters_data() {
    QTest::addColumn<int>("since");  // 0: none
    QTest::addColumn<QString>("band");
    QTest::addColumn<QByteArray>("calls");
    QTest::newRow("none") << 0 << "" << QByteArray("DL1ABC F6XYZ G4ABC OK1KZ PA3XYZ/P SP9ABC");
    // The year itself is included: F6XYZ and OK1KZ pass 2022 but not 2023, so 2022 is their latest
    // year.
    QTest::newRow("since 2022") << 2022 << "" << QByteArray("DL1ABC F6XYZ OK1KZ");
    // DL1ABC's older locator does not matter: its latest year is 2023.
    QTest::newRow("since 2023") << 2023 << "" << QByteArray("DL1ABC");
    QTest::newRow("since 2024") << 2024 << "" << QByteArray("");
    // G4ABC's latest year (2017) is on its invalid locator's row.
    QTest::newRow("since 2017") << 2017 << "" << QByteArray("DL1ABC F6XYZ G4ABC OK1KZ PA3XYZ/P");
    // A bare number is taken as MHz, so this row and the next select different bands although both
    // say 144.
    QTest::newRow("band 144") << 0 << "144" << QByteArray("DL1ABC F6XYZ OK1KZ");
    QTest::newRow("band 144 GHz") << 0 << "144 GHz" << QByteArray("OK1KZ");
    QTest::newRow("band 1.3G") << 0 << "1.3G" << QByteArray("G4ABC OK1KZ");
    QTest::newRow("band 248G") << 0 << "248g" << QByteArray("OK1KZ PA3XYZ/P");
    QTest::newRow("band 70") << 0 << "70" << QByteArray("OK1KZ");
    // Both filters must pass. F6XYZ is recent enough, as the 2022 row shows, but drops out on the
    // band.
    QTest::newRow("both") << 2021 << "432 MHz" << QByteArray("DL1ABC OK1KZ");
  }
  void Filters() {
    QFETCH(int, since);
    QFETCH(QString, band);
    QFETCH(QByteArray, calls);
    TExportOptions options = Options(TExportFormat::SCP);
    if (since != 0) options.SinceYear = since;
    if (!band.isEmpty()) {
      options.BandValue = BandValueOfName(band.toStdString());
      // An unknown name would leave BandValue unset, which means no band filter; the test would
      // then compare the unfiltered list.
      QVERIFY(options.BandValue);
    }
    QList<QByteArray> lines = Bytes(ExportLibrary(*data_, options).Text).split('\n');
    QByteArray got;
    for (QByteArray line : lines) {
      // Splitting at LF leaves a CR on each line and an empty element at the end; trimming removes
      // the first and lets the next test skip the second.
      line = line.trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      got += (got.isEmpty() ? "" : " ") + line;
    }
    // Compared as one string, so the order of the callsigns is checked as well as the choice.
    QCOMPARE(got, calls);
  }

  void FiltersKeepTheOtherFormatsInStep() {
    TExportOptions options = Options(TExportFormat::N1MM);
    // Leaves DL1ABC alone, but with both its locators: the filter drops stations, not single
    // locators of a station that is kept.
    options.SinceYear = 2023;
    QCOMPARE(Bytes(ExportLibrary(*data_, options).Text),
             QByteArray("!!Order!!,Call,Loc1,Loc2,UserText\r\n"
                        "# Morvast station library: call history, exported 2024-03-09\r\n"
                        "DL1ABC,JO62QM,JO50AA,QRV 144 432 - 2023\r\n"));
  }

  void EmptyLibrary_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("n1mm") << int(TExportFormat::N1MM)
                          << QByteArray(
                                 "!!Order!!,Call,Loc1,Loc2,UserText\r\n"
                                 "# Morvast station library: call history, exported "
                                 "2024-03-09\r\n");
    // This format has no heading or comment line, so an empty library gives an empty text.
    QTest::newRow("tucnak") << int(TExportFormat::Tucnak) << QByteArray("");
    QTest::newRow("wintest") << int(TExportFormat::WinTest)
                             << QByteArray(
                                    "# Morvast station library: XDT locators, exported "
                                    "2024-03-09\r\n");
    QTest::newRow("scp") << int(TExportFormat::SCP)
                         << QByteArray(
                                "# Morvast station library: super check partial callsigns, "
                                "exported 2024-03-09\r\n");
    QTest::newRow("csv") << int(TExportFormat::CSV)
                         << QByteArray("Call,WWL,Last active,QRV,QRV mask\r\n");
  }
  void EmptyLibrary() {
    QFETCH(int, format);
    QFETCH(QByteArray, text);
    // One set of database components per process: the filled library's
    // closes for the while and opens again on the same tables.
    data_.reset();
    // Lives outside the block so that it can be checked after the temporary library is gone.
    TExportResult result;
    {
      // Declared before the library that uses it, so the library closes before its folder is
      // removed.
      QTemporaryDir dir;
      TProgramData empty;
      exportfixture::OpenLibraryIn(empty, dir.path());
      result = ExportLibrary(empty, Options(TExportFormat(format)));
    }
    // Reopened before the comparisons, because a failing QCOMPARE returns at once and would leave
    // data_ null for the tests that follow. The rows are still in root_, so FillSmallLibrary is
    // not called again.
    data_ = std::make_unique<TProgramData>();
    exportfixture::OpenLibraryIn(*data_, root_.path());
    QCOMPARE(Bytes(result.Text), text);
    QCOMPARE(result.Summary.Stations, 0);
    QCOMPARE(SummaryText(result.Summary), QString("0 stations written (0 lines)"));
  }

  // The export reads through a table of its own: the window's library
  // dataset keeps its current row.
  void LeavesTheLibraryDatasetWhereItWas() {
    // Moves to the third row, away from the start, so an export that rewound this dataset or ran
    // it to the end would be noticed.
    data_->VHFLib().First();
    data_->VHFLib().Next();
    data_->VHFLib().Next();
    const std::string call = data_->VHFLib().Field("Call").AsString();
    const std::int64_t row = data_->VHFLib().RowNumber();
    std::vector<std::int64_t> steps;
    ExportLibrary(*data_, Options(TExportFormat::CSV), [&](std::int64_t done, std::int64_t total) {
      // A failure here returns from the lambda only. The step is then not recorded, so the size
      // check below fails as well.
      QCOMPARE(total, std::int64_t(11));
      steps.push_back(done);
    });
    // Eleven rows give twelve calls: one with 0 before any row is done, then on up to 11.
    QCOMPARE(steps.size(), std::size_t(12));
    QCOMPARE(steps.front(), std::int64_t(0));
    QCOMPARE(steps.back(), std::int64_t(11));
    QCOMPARE(data_->VHFLib().RowNumber(), row);
    QCOMPARE(data_->VHFLib().Field("Call").AsString(), call);
  }

  // The rows fix the accepted form: two letters A to R, two digits, two letters A to X, exactly
  // six characters once outer blanks are trimmed and the case is raised.
  void Locators_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("normal");  // empty: invalid
    QTest::newRow("valid") << "JO62QM"
                           << "JO62QM";
    QTest::newRow("lower case") << "jo62qm"
                                << "JO62QM";
    QTest::newRow("mixed case") << "JO62qm"
                                << "JO62QM";
    QTest::newRow("blanks around") << " JO62QM "
                                   << "JO62QM";
    QTest::newRow("corners low") << "AA00AA"
                                 << "AA00AA";
    QTest::newRow("corners high") << "RR99XX"
                                  << "RR99XX";
    QTest::newRow("field past R") << "SA00AA"
                                  << "";
    QTest::newRow("second field past R") << "AS00AA"
                                         << "";
    QTest::newRow("subsquare past X") << "JO62YA"
                                      << "";
    QTest::newRow("second subsquare past X") << "JO62AY"
                                             << "";
    QTest::newRow("four characters") << "JO62"
                                     << "";
    QTest::newRow("eight characters") << "JO62QM12"
                                      << "";
    QTest::newRow("letter for digit") << "JOA2QM"
                                      << "";
    // The second character is a zero, not the letter O.
    QTest::newRow("digit for letter") << "J062QM"
                                      << "";
    QTest::newRow("inner blank") << "JO62 QM"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
    // The two escapes are one letter in UTF-8. toStdString() encodes it as UTF-8 again, so
    // NormalLocator gets seven bytes for six characters.
    QTest::newRow("Latin-1 letter") << "JO62Q\xc3\x84"
                                    << "";
  }
  void Locators() {
    QFETCH(QString, raw);
    QFETCH(QString, normal);
    const std::optional<std::string> got = NormalLocator(raw.toStdString());
    // Checks both directions: a bad locator must give no value, and a good one must not be
    // refused.
    QCOMPARE(got.has_value(), !normal.isEmpty());
    if (got) QCOMPARE(QString::fromStdString(*got), normal);
  }

  void Callsigns_data() {
    // Bytes rather than QString, so that the 8-bit row reaches NormalCallsign as the single byte
    // 0xC8 and is not re-encoded on the way.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("normal");  // empty: left out
    QTest::newRow("plain") << QByteArray("OK1KZ") << QByteArray("OK1KZ");
    QTest::newRow("lower case") << QByteArray("pa3xyz/p") << QByteArray("PA3XYZ/P");
    QTest::newRow("prefix") << QByteArray("OE/DL1ABC/P") << QByteArray("OE/DL1ABC/P");
    // Outer blanks are trimmed, while a blank inside the callsign makes it invalid.
    QTest::newRow("trailing blank") << QByteArray("G4ABC ") << QByteArray("G4ABC");
    QTest::newRow("comma") << QByteArray("EA3,XX") << QByteArray("");
    QTest::newRow("semicolon") << QByteArray("EA3;XX") << QByteArray("");
    QTest::newRow("inner blank") << QByteArray("EA3 XX") << QByteArray("");
    QTest::newRow("quote") << QByteArray("EA3\"X") << QByteArray("");
    QTest::newRow("8-bit") << QByteArray("OK1\xc8Z") << QByteArray("");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("blanks only") << QByteArray("   ") << QByteArray("");
  }
  void Callsigns() {
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, normal);
    const std::optional<std::string> got = NormalCallsign(raw.toStdString());
    QCOMPARE(got.has_value(), !normal.isEmpty());
    if (got) QCOMPARE(QByteArray::fromStdString(*got), normal);
  }

  // Rows of one callsign in other letter case are one station; the same
  // locator twice is one locator with the later year and both masks;
  // unknown years come last; stored values outside 1..9999 are unknown.
  void Grouping() {
    // Each row is callsign, locator, year and band mask. Years are stored negated, so -2021 means
    // 2021, while 12 falls outside the range once its sign is turned and counts as unknown.
    const TStationList list = GroupStations({
        {"dl1abc", "jo62qm", -2019, 4096},
        {"DL1ABC", "JO62QM", -2021, 2048},
        {"DL1ABC", "JO50AA", std::nullopt, 1},
        {"DL1ABC", "JO40AA", -2020, std::nullopt},
        {"DL1AB", "JO40AA", 12, 0},
        {"DL1AB", "JO40AB", 0, 0},
    });
    QCOMPARE(list.Stations.size(), std::size_t(2));
    // Stations are sorted by callsign, so DL1AB comes before DL1ABC although its rows come later.
    const TStation& ab = list.Stations[0];
    QCOMPARE(ab.Call, std::string("DL1AB"));
    QVERIFY(!ab.Year);
    QCOMPARE(ab.Locators[0].WWL, std::string("JO40AA"));  // both unknown: by locator
    const TStation& abc = list.Stations[1];
    QCOMPARE(abc.Call, std::string("DL1ABC"));
    QCOMPARE(abc.Year, std::optional<int>(2021));
    // The union over the station's locators, 6145; the JO40AA row with no mask adds nothing.
    QCOMPARE(abc.QRV, 4096 | 2048 | 1);
    QCOMPARE(abc.Locators.size(), std::size_t(3));
    // Latest year first: JO62QM with 2021, JO40AA with 2020, then JO50AA, whose year is unknown.
    QCOMPARE(abc.Locators[0].WWL, std::string("JO62QM"));
    QCOMPARE(abc.Locators[0].Year, std::optional<int>(2021));
    QCOMPARE(abc.Locators[0].QRV, std::optional<int>(4096 | 2048));
    QCOMPARE(abc.Locators[1].WWL, std::string("JO40AA"));
    QCOMPARE(abc.Locators[2].WWL, std::string("JO50AA"));
    QVERIFY(!abc.Locators[2].Year);
  }

  void BandNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");  // 0: not a band
    // A band's value is a single bit, from 1 for 248 GHz up to 16384 for 50 MHz, so values can be
    // combined into a mask. Comma and point both serve as the decimal mark.
    QTest::newRow("library name") << "1,3 GHz" << 1024;
    QTest::newRow("with a point") << "1.3 GHz" << 1024;
    QTest::newRow("short") << "1.3G" << 1024;
    QTest::newRow("short lower case") << "1.3g" << 1024;
    QTest::newRow("50") << "50" << 16384;
    QTest::newRow("144 MHz") << "144 MHz" << 4096;
    QTest::newRow("144") << "144" << 4096;
    QTest::newRow("144G") << "144G" << 2;
    QTest::newRow("248 GHz") << "248 ghz" << 1;
    QTest::newRow("not a band") << "145" << 0;
    QTest::newRow("empty") << "" << 0;
    // Names are not trimmed here, unlike callsigns and locators.
    QTest::newRow("trailing blank") << "144 " << 0;
  }
  void BandNames() {
    QFETCH(QString, name);
    QFETCH(int, value);
    // Zero can stand for "no band" because no band has that value.
    QCOMPARE(BandValueOfName(name.toStdString()).value_or(0), value);
  }

  void ShortBandsAndLetters() {
    QCOMPARE(ShortBandList(kAllBandsMask),
             std::string("50 70 144 432 1.3G 2.3G 3.4G 5.7G 10G 24G 47G 76G 120G 144G 248G"));
    // The letters run in the same order as the fifteen names above, and D and F are not used: 144,
    // 432 and 1.3G give C, E and G in the next check.
    QCOMPARE(BandLetters(kAllBandsMask), std::string("ABCEGHIJKLMNOPQ"));
    QCOMPARE(BandLetters(4096 + 2048 + 1024), std::string("CEG"));
    QCOMPARE(BandLetters(0), std::string());
    QCOMPARE(BandLetters(0x8000), std::string());  // bit 15 is no band
  }

  // The call history's UserText with only bands or only a year, and the
  // C_W line of a station without bands (no BANDS field, no blank).
  void PartlyKnownStations() {
    // WriteLibrary takes the rows directly, so no database is needed. The first station has the
    // 144 MHz band but no year, the second a year but no bands.
    const std::vector<TLibraryRow> rows{{"AA1A", "JO00AA", std::nullopt, 4096},
                                        {"AA1B", "JO00AB", -2020, 0}};
    // The " - " between bands and year appears only when both are known.
    QCOMPARE(Bytes(WriteLibrary(rows, Options(TExportFormat::N1MM)).Text),
             QByteArray("!!Order!!,Call,Loc1,Loc2,UserText\r\n"
                        "# Morvast station library: call history, exported 2024-03-09\r\n"
                        "AA1A,JO00AA,,QRV 144\r\n"
                        "AA1B,JO00AB,,2020\r\n"));
    // The date field is always filled, which keeps the bands in the fourth place: an unknown year
    // becomes eight zeros, and 2020 becomes 1 January 2020.
    QCOMPARE(Bytes(WriteLibrary(rows, Options(TExportFormat::Tucnak)).Text),
             QByteArray("AA1A JO00AA 00000000 C\n"
                        "AA1B JO00AB 20200101\n"));
  }

  void FormatNames() {
    QCOMPARE(ExportFormatOf("N1MM"), std::optional(TExportFormat::N1MM));
    QCOMPARE(ExportFormatOf("csv"), std::optional(TExportFormat::CSV));
    // An unknown or empty name gives no value rather than a default format.
    QVERIFY(!ExportFormatOf("xls"));
    QVERIFY(!ExportFormatOf(""));
  }
};

// Creates a QCoreApplication without the GUI part, so the test runs where there is no display.
QTEST_GUILESS_MAIN(TestLibraryExport)
#include "test_library_export.moc"
