// The EDI reader without a table: the strict header checks and their exact
// message, dates, points and upper-casing, CR LF against LF, every way a
// file can end too early, and each leniency and rejection of tolerant mode.
#include <QtTest>
#include <string>
#include <vector>

#include "../../support/edi_samples.h"
#include "app/core/edi_reader.h"
#include "db/types/date_time.h"

using namespace morvast;
using morvast::test::QSOLine;
using morvast::test::TEdiSample;

namespace {

const std::string kFile = "/logs/test.edi";

// The outcome of one reading, whether it succeeded or not, so that tests can look at an error and
// at the QSOs before it together.
struct TRead {
  // Keeps its initial value when the reader throws, because the assignment is then never made.
  // After a failure only the other members tell anything.
  TEdiReadResult Result;
  std::vector<TEdiQSO> QSOs;
  bool Failed = false;
  int ErrorLine = 0;
  std::string Error;
};

// Turns an EEdiError into fields of the result. Any other exception passes through and fails the
// test that called it.
TRead Read(const std::string& text, TEdiMode mode = TEdiMode::Strict) {
  TRead r;
  try {
    // Built inside the try, so an error from the constructor would be recorded the same way.
    TEdiReader reader(text, kFile, mode);
    // The QSOs are stored as they arrive, so those handed out before an error survive it.
    r.Result = reader.Read([&](const TEdiQSO& q) { r.QSOs.push_back(q); });
  } catch (const EEdiError& e) {
    r.Failed = true;
    r.ErrorLine = e.Line();
    r.Error = e.what();
  }
  return r;
}

// For real calendar dates only: the optional is dereferenced without a check.
std::int32_t Day(int y, unsigned m, unsigned d) {
  return *cairn::DayNumberOf(y, m, d);
}

// Test data columns need a type that Qt's meta-type system knows, which QByteArray is, and
// QCOMPARE can print it when a row fails.
QByteArray B(const std::string& s) {
  return QByteArray::fromStdString(s);
}

// There is no blank between "line" and the number. The number is also the line the error must
// report.
std::string HeaderMessage(int number, const std::string& key) {
  return "Error: file " + kFile + " is not an vaild edi file (line" + std::to_string(number) +
         " must be '" + key + "')";
}

// The counters are indexed by the enum's value, so a leniency that did not occur reads as 0.
int Leniency(const TRead& r, TEdiLeniency l) {
  return r.Result.Leniencies[std::size_t(l)];
}

}  // namespace

class TestEdiReader : public QObject {
  Q_OBJECT

 private slots:
  void ReadsATypicalLog() {
    const TRead r = Read(TEdiSample::Typical().Text());
    QVERIFY2(!r.Failed, r.Error.c_str());
    QCOMPARE(r.Result.Band, std::string("144 MHz"));
    QCOMPARE(r.Result.RecordsRead, 3);
    QCOMPARE(r.QSOs.size(), std::size_t{3});
    // Callsign and locator upper-cased; the points as they stand.
    QCOMPARE(r.QSOs[0].Callsign, std::string("PA3ABC"));
    QCOMPARE(r.QSOs[0].WWL, std::string("JO21AB"));
    QCOMPARE(r.QSOs[0].DayNumber, Day(2005, 6, 12));
    QCOMPARE(r.QSOs[0].Points, 120);
    QCOMPARE(r.QSOs[0].Line, 41);
    // A QSO without points is still handed out. Leaving it out is up to the caller.
    QCOMPARE(r.QSOs[1].Points, 0);
    QCOMPARE(r.QSOs[2].DayNumber, Day(2005, 6, 13));
  }

  void CenturyOfTheYear_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::newRow("491231") << QByteArray("491231") << 2049 << 12 << 31;
    QTest::newRow("510101") << QByteArray("510101") << 1951 << 1 << 1;
    // 50 still belongs to 2000 and 51 already to 1900, so these two rows fix the turning point
    // from both sides.
    QTest::newRow("500615") << QByteArray("500615") << 2050 << 6 << 15;
    // 2000 was a leap year, so this day exists. The failing counterpart, 29 February 2001, is
    // among the bad values below.
    QTest::newRow("000229") << QByteArray("000229") << 2000 << 2 << 29;
    QTest::newRow("991231") << QByteArray("991231") << 1999 << 12 << 31;
  }
  void CenturyOfTheYear() {
    QFETCH(QByteArray, field);
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    const TEdiDate d = EdiDateOf(field.toStdString());
    // EdiDateOf returns its fault as text. An empty text means the day number can be used.
    QCOMPARE(d.Error, std::string());
    QCOMPARE(d.DayNumber, Day(year, unsigned(month), unsigned(day)));
  }

  void BadValuesStopWithTheConversionMessage_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("points") << B(QSOLine("050612", "PA3ABC", "JO21AB", "12x"))
                            << QByteArray("'12x' is not a valid integer value");
    // An empty field is an error and is not taken as 0 points.
    QTest::newRow("empty points") << B(QSOLine("050612", "PA3ABC", "JO21AB", ""))
                                  << QByteArray("'' is not a valid integer value");
    // The first two characters are the year, so the message quotes '0a' and not the whole date.
    QTest::newRow("year") << B(QSOLine("0a0612", "PA3ABC", "JO21AB", "1"))
                          << QByteArray("'0a' is not a valid integer value");
    // Year and month take all four digits, and the message quotes the empty day.
    QTest::newRow("short date") << B(QSOLine("0506", "PA3ABC", "JO21AB", "1"))
                                << QByteArray("'' is not a valid integer value");
    // All parts are numbers here, so the conversion succeeds and it is the making of the date that
    // fails, with another message.
    QTest::newRow("month 13") << B(QSOLine("051312", "PA3ABC", "JO21AB", "1"))
                              << QByteArray("Invalid argument to date encode");
    QTest::newRow("day 0") << B(QSOLine("050600", "PA3ABC", "JO21AB", "1"))
                           << QByteArray("Invalid argument to date encode");
    QTest::newRow("29 Feb 2001") << B(QSOLine("010229", "PA3ABC", "JO21AB", "1"))
                                 << QByteArray("Invalid argument to date encode");
    // All digits, but more than a 32-bit integer holds. It gets the same message as text that is
    // no number.
    QTest::newRow("points too large") << B(QSOLine("050612", "PA3ABC", "JO21AB", "99999999999"))
                                      << QByteArray("'99999999999' is not a valid integer value");
  }
  // The records before the bad one have been handed out already.
  void BadValuesStopWithTheConversionMessage() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, message);
    const TEdiSample s =
        TEdiSample::Make({QSOLine("050612", "ON4AAA", "JO20AA", "5"), record.toStdString(),
                          QSOLine("050612", "ON4BBB", "JO20BB", "5")});
    const TRead r = Read(s.Text());
    QVERIFY(r.Failed);
    QCOMPARE(B(r.Error), message);
    QCOMPARE(r.ErrorLine, 42);
    QCOMPARE(r.QSOs.size(), std::size_t{1});
  }

  void BadRecordCount() {
    TEdiSample s = TEdiSample::Typical();
    // The line is found by its start, since its number depends on the remarks. The count is
    // converted before any record is read, so no QSO is handed out.
    s.Line(s.LineOf("[QSORecords;")) = "[QSORecords;3x]";
    const TRead r = Read(s.Text());
    QVERIFY(r.Failed);
    QCOMPARE(r.Error, std::string("'3x' is not a valid integer value"));
    QVERIFY(r.QSOs.empty());
  }

  // Each header check: spoiling line N reports check N with its key, and
  // nothing is handed out.
  void HeaderChecks_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("1") << 1 << QByteArray("[REG1TEST;1]");
    for (int i = 0; i < 36; ++i)
      QTest::newRow(std::to_string(i + 2).c_str()) << i + 2 << B(std::string(kEdiHeaderKeys[i]));
    QTest::newRow("38") << 38 << QByteArray("[Remarks]");
  }
  void HeaderChecks() {
    QFETCH(int, number);
    QFETCH(QByteArray, key);
    TEdiSample s = TEdiSample::Typical();
    // An added character moves the key away from the start of the line and leaves the number of
    // lines unchanged, so only check N can fail.
    s.Line(number) = "X" + s.Line(number);
    const TRead r = Read(s.Text());
    QVERIFY(r.Failed);
    QCOMPARE(r.ErrorLine, number);
    QCOMPARE(r.Error, HeaderMessage(number, key.toStdString()));
    QVERIFY(r.QSOs.empty());
  }

  void HeaderKeysAreCaseSensitive() {
    TEdiSample s = TEdiSample::Typical();
    s.Line(21) = "MOpe1=PA0AA";
    // The accepted spelling is tried first, so the failure below can come only from the changed
    // letter.
    QVERIFY(!Read(s.Text()).Failed);
    s.Line(21) = "Mope1=PA0AA";
    const TRead r = Read(s.Text());
    QCOMPARE(r.Error, HeaderMessage(21, "MOpe1="));
    // The whole message is written out once, so that a mistake in HeaderMessage cannot hide in
    // both sides of the other comparisons.
    QCOMPARE(r.Error, std::string("Error: file /logs/test.edi is not an vaild edi file "
                                  "(line21 must be 'MOpe1=')"));
  }

  void CrLfReadsLikeLf() {
    const TEdiSample s = TEdiSample::Typical();
    const TRead lf = Read(s.Text("\n"));
    const TRead crlf = Read(s.Text("\r\n"));
    QVERIFY2(!crlf.Failed, crlf.Error.c_str());
    QCOMPARE(crlf.Result.Band, lf.Result.Band);
    // Must hold before the loop, which uses the same index for both lists.
    QCOMPARE(crlf.QSOs.size(), lf.QSOs.size());
    for (std::size_t i = 0; i < lf.QSOs.size(); ++i) {
      QCOMPARE(crlf.QSOs[i].Callsign, lf.QSOs[i].Callsign);
      QCOMPARE(crlf.QSOs[i].WWL, lf.QSOs[i].WWL);
      QCOMPARE(crlf.QSOs[i].DayNumber, lf.QSOs[i].DayNumber);
      QCOMPARE(crlf.QSOs[i].Points, lf.QSOs[i].Points);
      QCOMPARE(crlf.QSOs[i].Line, lf.QSOs[i].Line);
    }
    // The band carries no CR either, and the last line needs no line end.
    std::string text = s.Text("\r\n");
    // Removes the final CR LF, so the text stops right after the last character of the last line.
    text.resize(text.size() - 2);
    const TRead noEnd = Read(text);
    QVERIFY(!noEnd.Failed);
    QCOMPARE(noEnd.QSOs.size(), std::size_t{3});
  }

  void CountZeroAndManyRemarks() {
    // Remarks may be many and may contain semicolons. None of them may be taken for a QSO line.
    std::vector<std::string> remarks(5000, "remark; with ;semicolons");
    remarks.push_back("[QSORecord");  // not the records line: 12 characters differ
    const TRead zero = Read(TEdiSample::Make({}, "432 MHz", remarks).Text());
    QVERIFY2(!zero.Failed, zero.Error.c_str());
    QCOMPARE(zero.Result.Band, std::string("432 MHz"));
    // No records is a valid log, not an error.
    QVERIFY(zero.QSOs.empty());
    const TRead many = Read(
        TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1")}, "432 MHz", remarks).Text());
    QCOMPARE(many.QSOs.size(), std::size_t{1});
    QCOMPARE(many.QSOs[0].Line, 38 + 5001 + 2);
  }

  // A file that ends early stops with a message naming the file and the
  // line; nothing is read past the end.
  void TruncatedFiles_data() {
    QTest::addColumn<int>("keep");  // lines kept from the typical log
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("qsos");
    QTest::newRow("empty file") << 0 << B(HeaderMessage(1, "[REG1TEST;1]")) << 0;
    QTest::newRow("in the header") << 10 << B(HeaderMessage(11, "PClub=")) << 0;
    QTest::newRow("before [Remarks]") << 37 << B(HeaderMessage(38, "[Remarks]")) << 0;
    // After the header there is no fixed line to demand, so the message names the last line
    // present.
    QTest::newRow("before [QSORecords;")
        << 39 << B("Error: file " + kFile + " ends at line 39 before its '[QSORecords;' line") << 0;
    QTest::newRow("no records") << 40
                                << B("Error: file " + kFile +
                                     " ends at line 40 after 0 of 3 QSO "
                                     "records")
                                << 0;
    QTest::newRow("two of three") << 42
                                  << B("Error: file " + kFile +
                                       " ends at line 42 after 2 of 3 QSO "
                                       "records")
                                  << 2;
  }
  void TruncatedFiles() {
    QFETCH(int, keep);
    QFETCH(QByteArray, message);
    QFETCH(int, qsos);
    TEdiSample s = TEdiSample::Typical();
    s.Truncate(keep);
    // The line ends must change neither the message nor the line number in it.
    for (const std::string eol : {"\n", "\r\n"}) {
      const TRead r = Read(s.Text(eol));
      QVERIFY(r.Failed);
      QCOMPARE(B(r.Error), message);
      QCOMPARE(int(r.QSOs.size()), qsos);
    }
    // Without the end marker the log is complete.
    s = TEdiSample::Typical();
    // Drops the last line, the end marker. Reading is governed by the count in the records line,
    // so nothing is missing.
    s.Truncate(int(s.Lines.size()) - 1);
    QVERIFY(!Read(s.Text()).Failed);
  }

  void ShortQSOLineStopsStrictMode() {
    const TEdiSample s = TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1"),
                                           "050612;1200;PA3XYZ;1;59;001;59;001;;JO21AB;5"});
    const TRead r = Read(s.Text());
    QVERIFY(r.Failed);
    QCOMPARE(r.ErrorLine, 42);
    // The line has its date and points, but strict mode counts the fields and does not settle for
    // the ones it needs.
    QCOMPARE(r.Error, "Error: file " + kFile + " line 42 has 11 fields; a QSO record has 14");
    QCOMPARE(r.QSOs.size(), std::size_t{1});
    // 14 fields without the duplicate mark are a whole record.
    const TRead fourteen =
        Read(TEdiSample::Make({"050612;1200;PA3XYZ;1;59;001;59;001;;JO21AB;5;;;"}).Text());
    // The three semicolons after the points bring the 11 fields to 14.
    QVERIFY2(!fourteen.Failed, fourteen.Error.c_str());
    QCOMPARE(fourteen.QSOs.size(), std::size_t{1});
  }

  // Tolerant mode: each fault alone is let pass and counted, and the QSOs
  // are those of the clean log.
  void TolerantLeniencies_data() {
    // The number chooses the case in the switch below, so rows and cases must be kept in step.
    QTest::addColumn<int>("fault");
    // Held as an int, because the enum is not declared to Qt's meta-type system here.
    QTest::addColumn<int>("leniency");
    QTest::addColumn<int>("count");
    QTest::newRow("byte-order mark") << 0 << int(TEdiLeniency::ByteOrderMark) << 1;
    QTest::newRow("blank lines first") << 1 << int(TEdiLeniency::BlankLines) << 2;
    QTest::newRow("key case") << 2 << int(TEdiLeniency::KeyCase) << 2;
    QTest::newRow("header line missing") << 3 << int(TEdiLeniency::HeaderLinesMissing) << 2;
    QTest::newRow("header line added") << 4 << int(TEdiLeniency::HeaderLinesAdded) << 1;
    QTest::newRow("header order") << 5 << int(TEdiLeniency::HeaderOrder) << 1;
    QTest::newRow("[Remarks] missing") << 6 << int(TEdiLeniency::RemarksMissing) << 1;
    QTest::newRow("short QSO lines") << 7 << int(TEdiLeniency::ShortQSOLines) << 3;
    QTest::newRow("count too high") << 8 << int(TEdiLeniency::RecordCount) << 1;
    QTest::newRow("count too low") << 9 << int(TEdiLeniency::RecordCount) << 1;
    QTest::newRow("first line missing") << 10 << int(TEdiLeniency::FirstLine) << 1;
  }
  void TolerantLeniencies() {
    QFETCH(int, fault);
    QFETCH(int, leniency);
    QFETCH(int, count);
    TEdiSample s = TEdiSample::Typical();
    // Looked up before the log is changed. The cases that use it do not move lines, so the number
    // stays right for them.
    const int records = s.LineOf("[QSORecords;");
    std::string prefix;
    switch (fault) {
      case 0:
        prefix = "\xEF\xBB\xBF";
        break;
      case 1:
        s.Lines.insert(s.Lines.begin(), {"", ""});
        break;
      case 2:
        // Two keys in other letter case, one in upper and one in lower case at its start, give the
        // expected count of 2.
        s.Line(14) = "Radr1=Street";
        s.Line(3) = "tdate=20050612";
        break;
      case 3:
        s.Erase(20);
        s.Erase(7);
        break;
      case 4:
        s.Lines.insert(s.Lines.begin() + 5, "XTRA1=added");
        break;
      case 5:
        // Two neighbouring lines change places, which counts as one fault of order and not as two.
        std::swap(s.Line(4), s.Line(5));
        break;
      case 6:  // and its remark, which would be a header line added
        // The second call removes another line: after the first, the remark has moved up to 38.
        s.Erase(38);
        s.Erase(38);
        break;
      case 7:
        // Cuts the empty fields at the end and keeps the points, which is why the third QSO still
        // shows 300 below.
        for (int i = records + 1; i <= records + 3; ++i) s.Line(i).resize(s.Line(i).rfind(";;;;"));
        break;
      case 8:
        // The count says 7 where three records follow, and in the next case 1. In both, tolerant
        // mode must go by the lines present and return three QSOs.
        s.Line(records) = "[QSORecords;7]";
        break;
      case 9:
        s.Line(records) = "[QSORecords;1]";
        break;
      case 10:
        s.Erase(1);
        break;
    }
    const std::string text = prefix + s.Text("\r\n");
    // Strict mode rejects each fault; a count below the lines present only
    // makes it stop reading early.
    const TRead strict = Read(text, TEdiMode::Strict);
    // Fault 9 is the count of 1: strict mode reads one record and ends without an error.
    QCOMPARE(strict.Failed, fault != 9);
    const TRead r = Read(text, TEdiMode::Tolerant);
    QVERIFY2(!r.Failed, r.Error.c_str());
    QCOMPARE(Leniency(r, TEdiLeniency(leniency)), count);
    // No other counter may move, so a fault cannot be booked under two leniencies.
    for (int i = 0; i < kEdiLeniencyCount; ++i)
      if (i != leniency) QCOMPARE(r.Result.Leniencies[std::size_t(i)], 0);
    QCOMPARE(r.Result.Band, std::string("144 MHz"));
    QCOMPARE(r.QSOs.size(), std::size_t{3});
    QCOMPARE(r.QSOs[0].Callsign, std::string("PA3ABC"));
    QCOMPARE(r.QSOs[2].Points, 300);
  }

  void TolerantModeReadsACleanLogAsStrictModeDoes() {
    const std::string text = TEdiSample::Typical().Text();
    const TRead strict = Read(text);
    const TRead tolerant = Read(text, TEdiMode::Tolerant);
    QVERIFY(!tolerant.Failed);
    // Compares all the counters at once.
    QCOMPARE(tolerant.Result.Leniencies, strict.Result.Leniencies);
    QCOMPARE(tolerant.QSOs.size(), strict.QSOs.size());
    QCOMPARE(tolerant.QSOs[1].Line, strict.QSOs[1].Line);
  }

  // Lines whose date or points cannot be read are skipped and listed; the
  // others are read.
  void TolerantModeSkipsUnreadableLines() {
    const TEdiSample s = TEdiSample::Make(
        {QSOLine("050612", "PA3ABC", "JO21AB", "1"), QSOLine("051312", "PA3BAD", "JO21AB", "1"),
         QSOLine("050612", "PA3BAD", "JO21AB", "x"), "050612;1200;PA3BAD",
         QSOLine("050613", "PA3DEF", "JO21AB", "1")});
    const TRead r = Read(s.Text(), TEdiMode::Tolerant);
    QVERIFY(!r.Failed);
    QCOMPARE(r.QSOs.size(), std::size_t{2});
    QCOMPARE(r.QSOs[1].Callsign, std::string("PA3DEF"));
    // Skipped lines are included: 2 handed out + 3 skipped = 5 read.
    QCOMPARE(r.Result.RecordsRead, 5);
    QCOMPARE(r.Result.Skipped.size(), std::size_t{3});
    QCOMPARE(r.Result.Skipped[0].Line, 42);
    QCOMPARE(r.Result.Skipped[0].Reason, std::string("Invalid argument to date encode"));
    QCOMPARE(r.Result.Skipped[1].Line, 43);
    QCOMPARE(r.Result.Skipped[1].Reason, std::string("'x' is not a valid integer value"));
    QCOMPARE(r.Result.Skipped[2].Line, 44);
    // The line of three fields is counted as a leniency as well as listed as skipped, because it
    // is short and also lacks its points.
    QCOMPARE(Leniency(r, TEdiLeniency::ShortQSOLines), 1);
  }

  void TolerantRejections_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no PBand") << 0 << B("Error: file " + kFile + " has no 'PBand=' line");
    QTest::newRow("no QSO section")
        << 1 << B("Error: file " + kFile + " has no QSO records ('[QSORecords;' line)");
    // An empty log lacks the records line too, but the missing band is what gets reported.
    QTest::newRow("empty file") << 2 << B("Error: file " + kFile + " has no 'PBand=' line");
  }
  void TolerantRejections() {
    QFETCH(int, fault);
    QFETCH(QByteArray, message);
    TEdiSample s = TEdiSample::Typical();
    if (fault == 0) s.Erase(10);
    // Keeps the lines up to the one before the records line. The band is present, so the other
    // message must appear.
    if (fault == 1) s.Truncate(s.LineOf("[QSORecords;") - 1);
    if (fault == 2) s.Lines.clear();
    const TRead r = Read(s.Text(), TEdiMode::Tolerant);
    QVERIFY(r.Failed);
    QCOMPARE(B(r.Error), message);
    // With only the band line gone the three records are still in the text, but none may be handed
    // out without a band.
    QVERIFY(r.QSOs.empty());
  }
};

QTEST_GUILESS_MAIN(TestEdiReader)
#include "test_edi_reader.moc"
