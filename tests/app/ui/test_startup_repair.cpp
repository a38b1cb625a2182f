// The window's start-up offer to repair a table: the library table with a
// lost index file (made again by the engine with the record id alone, and a
// duplicate accepted meanwhile), with a data header the engine refuses, and
// without its BLOB file; each offer accepted and declined.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/engine_errors.h"
#include "../../support/library_fixture.h"
#include "app/core/program_data.h"
#include "app/ui/main_form.h"
#include "db/base/coding.h"
#include "db/components/cairn_table.h"

using namespace morvast;

namespace {

// Replaces the form's two dialog calls, so start-up runs without a box waiting for a click. What
// the form would show is kept for the test to read afterwards, and every question gets the same
// preset Answer.
class TTestForm : public T_MainForm {
 public:
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  std::vector<TMessage> Messages;
  QStringList Questions;
  bool Answer = true;

  // Joins the texts so a test can look for a fragment without knowing which message carries it or
  // in what order they came.
  QString AllMessages() const {
    QStringList texts;
    for (const TMessage& m : Messages) texts << m.Text;
    return texts.join("\n---\n");
  }
  bool AnyCritical() const {
    for (const TMessage& m : Messages)
      if (m.Icon == QMessageBox::Critical) return true;
    return false;
  }

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
  bool AskYesNo(const QString& text) override {
    Questions << text;
    return Answer;
  }
};

enum class TDamage { LostIndexFile, BadRecordCount, LostBlobFile };

// Two library rows with memos.
void MakeLibrary(const QString& dir) {
  // This data object is local and is destroyed on return, before Damage works on the files in the
  // same directory.
  TProgramData data;
  exportfixture::OpenLibraryIn(data, dir);
  using I = std::int64_t;
  data.VHFLib().AppendRow(
      {std::string("DL1ABC"), I(-2023), std::string("JO62QM"), I(6144), std::string("first")});
  data.VHFLib().AppendRow(
      {std::string("OK1KZ"), I(-2021), std::string("JN79AB"), I(4096), std::string("second")});
}

void Damage(const QString& dir, TDamage damage) {
  switch (damage) {
    case TDamage::LostIndexFile: {
      QVERIFY(QFile::remove(dir + "/vhfmstr.idx"));
      // The engine makes the file again with the record id alone; the
      // library's unique key is gone, and a duplicate gets in.
      TProgramData data;
      exportfixture::OpenLibraryIn(data, dir);
      // Differs from the first row of MakeLibrary only by case in Call and WWL, so the library now
      // holds three rows. The quote and line break in the memo make the repair report show how it
      // writes such characters.
      data.VHFLib().AppendRow({std::string("dl1abc"), std::int64_t(-2024), std::string("jo62qm"),
                               std::int64_t(2048), std::string("it's a\ntwin")});
      break;
    }
    case TDamage::BadRecordCount: {
      QFile f(dir + "/vhfmstr.dat");
      // ReadWrite keeps the file's contents, where WriteOnly alone would truncate it.
      QVERIFY(f.open(QIODevice::ReadWrite));
      QByteArray header = f.read(512);
      // Only the four bytes at offset 41 change: 16777216 is 0x01000000, stored lowest byte first
      // as 00 00 00 01.
      cairn::PutLE<std::int32_t>(reinterpret_cast<std::uint8_t*>(header.data()) + 41, 16777216);
      // The read left the position at 512; without going back, the changed header would be written
      // behind the old one.
      QVERIFY(f.seek(0));
      QCOMPARE(f.write(header), qint64(512));
      break;
    }
    case TDamage::LostBlobFile:
      QVERIFY(QFile::remove(dir + "/vhfmstr.blb"));
      break;
  }
}

}  // namespace

// Lets QTest carry a TDamage in a data column and QFETCH take it out again. It has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(TDamage)

class TestStartupRepair : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls OffersRepair once for each row below. Values are streamed in the order of the
  // addColumn calls, so a new column needs a value at the same place in every row.
  void OffersRepair_data() {
    QTest::addColumn<TDamage>("damage");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("asked");         // in the question
    QTest::addColumn<bool>("libraryOpen");      // after start-up
    QTest::addColumn<int>("rows");              // of the library, when open
    QTest::addColumn<QStringList>("reported");  // in the messages
    // Of the three rows the added twin is removed and two stay. In the report its memo has the
    // quote doubled and the line break written as a backslash and n.
    QTest::newRow("lost index file, repaired")
        << TDamage::LostIndexFile << true << "does not have the program's indexes" << true << 2
        << QStringList{
               "The table vhfmstr was repaired.", "Removed (1)",
               "Call=dl1abc, Last_active=-2024, WWL=jo62qm, QRV=2048, Info='it''s a\\ntwin'",
               "vhfmstr-removed-"};
    // Declining leaves the table usable: it still opens, with the duplicate among its three rows.
    QTest::newRow("lost index file, declined")
        << TDamage::LostIndexFile << false << "does not have the program's indexes" << true << 3
        << QStringList{"Nothing was repaired", "morvast repair --data-dir"};
    QTest::newRow("bad record count, repaired")
        << TDamage::BadRecordCount << true << "is damaged: Cairn Engine Error # 8961" << true << 2
        << QStringList{"The table vhfmstr was repaired.", "Nothing was lost."};
    // Here declining leaves the library closed, so the 0 rows are a filler that is never compared.
    QTest::newRow("bad record count, declined")
        << TDamage::BadRecordCount << false << "is damaged: Cairn Engine Error # 8961" << false << 0
        << QStringList{"Nothing was repaired", "8961"};
    // Both rows survive although two removals are reported: what is lost is the memo of each,
    // named by its field and its record.
    QTest::newRow("lost BLOB file, repaired")
        << TDamage::LostBlobFile << true << "one of its files is missing" << true << 2
        << QStringList{"Removed (2)", "BLOB field Info", "Call=DL1ABC", "Call=OK1KZ"};
  }

  void OffersRepair() {
    QFETCH(TDamage, damage);
    QFETCH(bool, answer);
    QFETCH(QString, asked);
    QFETCH(bool, libraryOpen);
    QFETCH(int, rows);
    QFETCH(QStringList, reported);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    MakeLibrary(dir);
    Damage(dir, damage);

    TTestForm form;
    // Must be set before FormCreate, which asks the question while it runs.
    form.Answer = answer;
    form.FormCreate(dir);
    // A failed comparison leaves the test here, so Questions[0] below exists.
    QCOMPARE(form.Questions.size(), 1);
    QVERIFY2(form.Questions[0].contains("vhfmstr") && form.Questions[0].contains(asked),
             qPrintable(form.Questions[0]));
    const QString messages = form.AllMessages();
    for (const QString& r : reported) QVERIFY2(messages.contains(r), qPrintable(messages));
    QCOMPARE(form.VHFLib().Active(), libraryOpen);
    if (!libraryOpen) return;
    QCOMPARE(form.VHFLib().RowCount(), rows);
    QCOMPARE(form.AnyCritical(), false);
    // Repaired, the library's unique key refuses a duplicate again.
    if (answer) {
      // The row repeats Call and WWL of the second library row in lower case, with another
      // Last_active, so the refusal also shows that the rebuilt key ignores case.
      const int code = cairn::test::CodeOf([&] {
        form.VHFLib().AppendRow({std::string("ok1kz"), std::int64_t(-2020), std::string("jn79ab"),
                                 std::int64_t(0), std::string()});
      });
      QCOMPARE(code, int(cairn::CAIRN_KEYVIOL));
    }
  }

  // A sound start asks nothing; a table repaired once is sound afterwards.
  void RepairedTablesAreSoundNextTime() {
    QTemporaryDir root;
    const QString dir = root.path();
    MakeLibrary(dir);
    {
      // The block destroys each form before the next step, so every start-up begins with a new
      // form on the files left by the one before.
      TTestForm form;
      form.FormCreate(dir);
      QVERIFY(form.Questions.isEmpty());
    }
    Damage(dir, TDamage::LostIndexFile);
    {
      // Answer keeps its default of true, so this start-up carries out the repair that the last
      // one relies on.
      TTestForm form;
      form.FormCreate(dir);
      QCOMPARE(form.Questions.size(), 1);
    }
    TTestForm form;
    form.FormCreate(dir);
    QVERIFY2(form.Questions.isEmpty(), qPrintable(form.Questions.join("\n")));
    QVERIFY(form.Messages.empty());
  }
};

QTEST_MAIN(TestStartupRepair)
#include "test_startup_repair.moc"
