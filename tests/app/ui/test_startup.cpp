// Start-up of the main window: the program directory, the private directory
// below "tmp/" (created; files and abandoned program directories removed,
// other sub-directories kept), the tables
// created when missing, the library in the right grid with its row count in
// the status panel, and the report of a step that fails.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include "../../components/dataset_test_support.h"
#include "../../support/qso_fixture.h"
#include "app/cli/command_line.h"
#include "app/core/bands.h"
#include "app/core/qso_tables.h"
#include "app/models/grid_model.h"
#include "app/ui/main_form.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"

using namespace cairn;
using namespace morvast;

namespace {

class TTestForm : public T_MainForm {
 public:
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  std::vector<TMessage> Messages;
  QStringList Questions;
  bool Answer = true;  // to every question

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
  bool AskYesNo(const QString& text) override {
    Questions << text;
    return Answer;
  }
};

QString Pid() {
  return QString::number(QCoreApplication::applicationPid());
}

void WriteFile(const QString& path, const QByteArray& data = "x") {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
  f.write(data);
}

}  // namespace

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void EmptiesThePrivateDirectory() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path() + "/prog";
    const QString tmp = dir + "/tmp";
    QVERIFY(QDir().mkpath(tmp + "/sub"));
    WriteFile(tmp + "/result.dat");
    WriteFile(tmp + "/RESULT.IDX");
    WriteFile(tmp + "/.hidden");
    WriteFile(tmp + "/readonly.dat");
    QFile::setPermissions(tmp + "/readonly.dat", QFile::ReadOwner | QFile::ReadUser);
    WriteFile(tmp + "/sub/kept.dat");
    WriteFile(root.path() + "/outside.dat");
    WriteFile(dir + "/notes.txt");
    QVERIFY(QFile::link(root.path() + "/outside.dat", tmp + "/link.dat"));
    QVERIFY(QFile::link(root.path(), tmp + "/dirlink"));

    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(form.Messages.empty());

    // Left: the sub-directories that are no program's, and this program's
    // own directory, holding only its lock file.
    QCOMPARE(form.PrivateDir(), tmp + "/" + Pid() + "/");
    QCOMPARE(QDir(tmp).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{Pid(), "dirlink", "sub"}));
    // Inside it: its lock file and the QSO view's result table.
    const QStringList own =
        QDir(form.PrivateDir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(own.contains("morvast.lock"));
    for (const QString& f : own)
      QVERIFY2(f == "morvast.lock" || f == "cairn.lck" || f.endsWith(".dat") || f.endsWith(".idx"),
               qPrintable(f));
    QVERIFY(QFile::exists(tmp + "/sub/kept.dat"));
    QVERIFY(QFile::exists(root.path() + "/outside.dat"));  // the link's target
    QVERIFY(QFile::exists(dir + "/notes.txt"));            // only tmp/ is emptied
  }

  void CreatesAMissingPrivateDirectoryWithParents() {
    QTemporaryDir root;
    const QString dir = root.path() + "/a/b/prog";
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(QFileInfo(dir + "/tmp").isDir());
    QCOMPARE(form.ProgramDir(), dir + "/");
    QCOMPARE(form.PrivateDir(), dir + "/tmp/" + Pid() + "/");
    QVERIFY(QFileInfo(form.PrivateDir()).isDir());
    QCOMPARE(form.Questions.size(), 1);  // whether to create the missing directory
  }

  void ProgramDirIsAbsoluteWithOneSeparator_data() {
    QTest::addColumn<QString>("given");
    QTest::newRow("trailing separator") << "/prog/";
    QTest::newRow("doubled separators") << "//prog//";
    QTest::newRow("dot segments") << "/x/../prog/.";
  }

  void ProgramDirIsAbsoluteWithOneSeparator() {
    QFETCH(QString, given);
    QTemporaryDir root;
    TTestForm form;
    QVERIFY(form.FormCreate(root.path() + given));
    QCOMPARE(form.ProgramDir(), root.path() + "/prog/");
  }

  void RelativeDirectoryBecomesAbsolute() {
    QTemporaryDir root;
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.path()));
    TTestForm form;
    const bool ok = form.FormCreate("rel");
    QDir::setCurrent(old);
    QVERIFY(ok);
    QCOMPARE(form.ProgramDir(), QDir(root.path()).canonicalPath() + "/rel/");
    QVERIFY(QFileInfo(root.path() + "/rel/tmp").isDir());
  }

  void HonoursDataDir() {
    QTemporaryDir root;
    const QString dir = root.path() + "/data";
    const TCommandLine line = ParseCommandLine({"--data-dir", dir});
    QVERIFY(line.Error.isEmpty());
    QCOMPARE(ProgramDirectory(line), dir);
    TTestForm form;
    QVERIFY(form.FormCreate(ProgramDirectory(line)));
    QVERIFY(QFileInfo(dir + "/tmp").isDir());
    QCOMPARE(form.ProgramDir(), dir + "/");
  }

  void WithoutDataDirTheProgramDirectoryIsUsed() {
    QCOMPARE(ProgramDirectory(ParseCommandLine({})), QCoreApplication::applicationDirPath());
  }

  // A private directory that cannot be created is reported as an error and
  // the window still opens.
  void FailingStepIsReported() {
    QTemporaryDir root;
    WriteFile(root.path() + "/file");
    TTestForm form;
    QVERIFY(!form.FormCreate(root.path() + "/file"));
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QVERIFY2(form.Messages[0].Text.startsWith("Cannot create the directory \""),
             qPrintable(form.Messages[0].Text));
    QVERIFY(form.Messages[0].Text.contains(root.path() + "/file/tmp/"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

  // ConnectDatabase: the database is connected to P with the session's
  // private directory in P + "tmp/", and the session is active.
  void ConnectsTheDatabase() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    TTestForm form;
    QVERIFY(!form.Session().Active());
    QVERIFY(!form.DatabaseVHFLib().Connected());
    QCOMPARE(QString::fromStdString(form.Session().SessionName()), QString("SessionVHFLib"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().DatabaseName()), QString("VHFLib"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().SessionName()), QString("SessionVHFLib"));
    QCOMPARE(form.Session().LockRetryCount(), 15);
    QCOMPARE(form.Session().LockWaitTime(), 100);
    QCOMPARE(form.Session().LockProtocol(), lpPessimistic);
    QCOMPARE(form.Session().ProgressSteps(), 20);

    QVERIFY(form.FormCreate(dir));
    QVERIFY2(form.Messages.empty(), qPrintable(form.Messages.empty() ? "" : form.Messages[0].Text));
    QVERIFY(form.Session().Active());
    QVERIFY(DefaultSession().Active());
    QVERIFY(form.DatabaseVHFLib().Connected());
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().Directory()), dir + "/");
    const QString own = dir + "/tmp/" + Pid() + "/";
    QCOMPARE(form.PrivateDir(), own);
    QCOMPARE(QString::fromStdString(form.Session().PrivateDir()), own);
    QCOMPARE(QString::fromStdString(form.Session().Core()->PrivateDirectory()), own);
  }

  // A component's failure reaches the error box with its message, and the
  // steps after it are skipped: here the database is still connected to
  // the first directory when a second start names another.
  void ComponentFailureIsReported() {
    QTemporaryDir root;
    TTestForm form;
    QVERIFY(form.FormCreate(root.path() + "/one"));
    const QString firstPrivateDir = form.PrivateDir();
    QVERIFY(!form.FormCreate(root.path() + "/two"));
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(form.Messages[0].Text, QString("Cannot perform this operation on an open database"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().Directory()), root.path() + "/one/");
    QCOMPARE(QString::fromStdString(form.Session().PrivateDir()), firstPrivateDir);
    QVERIFY(firstPrivateDir.startsWith(root.path() + "/one/tmp/"));
  }

  // An engine failure at start-up reaches the error box in the engine's own
  // words, and the steps after it are skipped: a library table whose data
  // file is not a table cannot be opened.
  void EngineFailureIsReported() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    QVERIFY(QDir().mkpath(dir));
    WriteFile(dir + "/vhfmstr.dat", QByteArray(600, 'x'));
    TTestForm form;
    QVERIFY(!form.FormCreate(dir));
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QVERIFY2(form.Messages[0].Text.startsWith("Cairn Engine Error # "),
             qPrintable(form.Messages[0].Text));
    QVERIFY(form.DatabaseVHFLib().Connected());
    QVERIFY(!form.VHFLib().Active());
    // Only the QSO view, built before the library is opened, is open.
    QCOMPARE(form.DatabaseVHFLib().DataSets().size(), std::size_t{1});
    QVERIFY(form.QueryQSOs().Active());
    QCOMPARE(form.PanelLibQSOs->text(), QString());  // no count, no internal name
    QCOMPARE(form.LibModel()->rowCount(), 0);
    // The file is left as it was.
    QCOMPARE(QFileInfo(dir + "/vhfmstr.dat").size(), qint64(600));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

  // On an empty directory both tables are made, with the fields and
  // indexes the program relies on, and the library shows no rows.
  void CreatesMissingTables() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY2(form.Messages.empty(), qPrintable(form.Messages.empty() ? "" : form.Messages[0].Text));
    for (const char* file : {"vhfqsos.dat", "vhfqsos.idx", "vhfmstr.dat", "vhfmstr.idx"})
      QVERIFY2(QFile::exists(dir + "/" + file), file);
    QVERIFY(form.VHFLib().Active());
    QCOMPARE(form.PanelLibQSOs->text(), QString("Lib calls= 0"));
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 0"));
    QVERIFY(form.QueryQSOs().Active());
    QCOMPARE(form.QSOModel()->rowCount(), 0);
    QCOMPARE(form.LibModel()->rowCount(), 0);

    // The library: its fields, a case-insensitive unique primary index on
    // Call and WWL.
    TCairnTable& lib = form.VHFLib();
    QCOMPARE(lib.FieldDefs().size(), std::size_t{5});
    QCOMPARE(lib.Field("Last_active").Kind(), TFieldKind::SmallInt);
    QCOMPARE(lib.Field("QRV").Kind(), TFieldKind::SmallInt);
    QCOMPARE(lib.Field("Info").Kind(), TFieldKind::Memo);
    QCOMPARE(lib.Field("Call").Size(), std::uint16_t{14});
    QCOMPARE(lib.Field("WWL").Size(), std::uint16_t{6});
    const TIndexDescriptor& primary = lib.Cursor()->IndexDescriptor();
    QCOMPARE(lib.IndexFieldCount(), 2);
    QCOMPARE(QString::fromStdString(lib.IndexField(0).FieldName()), QString("Call"));
    QCOMPARE(QString::fromStdString(lib.IndexField(1).FieldName()), QString("WWL"));
    QVERIFY(primary.CaseInsensitive);
    QVERIFY(primary.Unique);

    // The QSO table: four fields; a non-unique, case-sensitive index on
    // the four.
    TCairnTable& qsos = form.TableQSOs();
    qsos.SetIndexFieldNames("Callsign;WWL;Date;Band");
    qsos.Open();
    QCOMPARE(qsos.Field("Date").Kind(), TFieldKind::Date);
    QCOMPARE(qsos.Field("Band").Size(), std::uint16_t{8});
    QCOMPARE(qsos.IndexFieldCount(), 4);
    QVERIFY(!qsos.Cursor()->IndexDescriptor().CaseInsensitive);
    QVERIFY(!qsos.Cursor()->IndexDescriptor().Unique);
    QCOMPARE(qsos.RowCount(), 0);
  }

  // Existing tables are opened as they are: the library's rows are
  // counted and shown with the year as a positive number and the QRV
  // bands as text.
  void ShowsTheLibrary() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    {
      TTestForm first;
      QVERIFY(first.FormCreate(dir));
      TDataDirectory& d = *first.DatabaseVHFLib().DataDirectory();
      using datasettest::InsertRecord;
      InsertRecord(d, "vhfmstr",
                   {std::string("PA3ABC"), std::int64_t(-2005), std::string("JO21"),
                    std::int64_t(4096 + 2048)});
      InsertRecord(
          d, "vhfmstr",
          {std::string("DL1AAA"), std::int64_t(-1999), std::string("JO30"), std::int64_t(0x7FFF)});
      InsertRecord(d, "vhfmstr", {std::string("G4XYZ")});  // NULL year and mask
    }
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(form.Messages.empty());
    QCOMPARE(form.PanelLibQSOs->text(), QString("Lib calls= 3"));
    const TGridModel& m = *form.LibModel();
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(m.columnCount(), 4);
    QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QString("Last active"));
    QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QString("QRV"));
    auto cell = [&](int row, int column) { return m.data(m.index(row, column)).toString(); };
    // In the order of the primary index: Call, then WWL.
    QCOMPARE(cell(0, 0), QString("DL1AAA"));
    QCOMPARE(cell(0, 1), QString("1999"));
    QCOMPARE(cell(0, 2), QString("JO30"));
    // All fifteen bands: 127 characters, of which the column keeps 75.
    QCOMPARE(cell(0, 3), QString::fromStdString(QRVDisplay(0x7FFF)));
    QCOMPARE(cell(0, 3).size(), 75);
    QCOMPARE(cell(1, 0), QString("G4XYZ"));
    QCOMPARE(cell(1, 1), QString("0"));
    QCOMPARE(cell(1, 3), QString(""));
    QCOMPARE(cell(2, 0), QString("PA3ABC"));
    QCOMPARE(cell(2, 1), QString("2005"));
    QCOMPARE(cell(2, 3), QString("144 MHz, 432 MHz"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

  // A directory with QSOs opens on the grouped view: one row per
  // callsign, locator and band with the latest date and the QSO count,
  // sorted, and the left panel counts the groups, not the QSOs.
  void ShowsTheGroupedQSOView() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    {
      TTestForm first;
      QVERIFY(first.FormCreate(dir));
      qsofixture::AppendQSOs(first.Data(), {{"PA3ABC", "JO21EE", 2003, 5, 4, "144 MHz"},
                                            {"DL1ABC", "JO62QM", 2010, 1, 2, "144 MHz"},
                                            {"PA3ABC", "JO21EE", 2005, 6, 1, "144 MHz"},
                                            {"PA3ABC", "JO21EE", 2004, 7, 9, "432 MHz"},
                                            {"PA3ABC", "JO21EF", 2001, 3, 3, "144 MHz"},
                                            {"DL1ABC", "JO62QM", 2009, 12, 31, "144 MHz"}});
    }
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(form.Messages.empty());
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 4"));
    const TGridModel& m = *form.QSOModel();
    QCOMPARE(m.rowCount(), 4);
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < m.columnCount(); ++c) cells << m.data(m.index(r, c)).toString();
      rows << cells.join('|');
    }
    const QString d2010 = QString::fromStdString(DateToText(*DayNumberOf(2010, 1, 2)));
    const QString d2005 = QString::fromStdString(DateToText(*DayNumberOf(2005, 6, 1)));
    const QString d2004 = QString::fromStdString(DateToText(*DayNumberOf(2004, 7, 9)));
    const QString d2001 = QString::fromStdString(DateToText(*DayNumberOf(2001, 3, 3)));
    QCOMPARE(rows, (QStringList{"DL1ABC|JO62QM|" + d2010 + "|144 MHz|2",
                                "PA3ABC|JO21EE|" + d2005 + "|144 MHz|2",
                                "PA3ABC|JO21EE|" + d2004 + "|432 MHz|1",
                                "PA3ABC|JO21EF|" + d2001 + "|144 MHz|1"}));

    // The top panel's background: the grid empties, the count stays.
    form.PanelTopClick();
    QVERIFY(!form.QueryQSOs().Active());
    QVERIFY(!form.QueryQSOs().Prepared());
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 4"));
    form.ReopenQSOView();
    QCOMPARE(m.rowCount(), 4);
  }

  // A file that cannot be deleted stays, silently, and the start goes on.
  void UndeletableFileIsSkipped() {
    if (geteuid() == 0) QSKIP("root may delete anything; needs an ordinary user");
    QTemporaryDir root;
    const QString tmp = root.path() + "/tmp";
    QVERIFY(QDir().mkpath(tmp));
    WriteFile(tmp + "/stuck.dat");
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner);
    TTestForm form;
    const bool ok = form.FormCreate(root.path());
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(ok);
    QVERIFY(form.Messages.empty());
    QVERIFY(QFile::exists(tmp + "/stuck.dat"));
  }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
