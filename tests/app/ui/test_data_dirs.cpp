// Where the window keeps its things: a data directory that does not exist
// (asked before it is made), each running program's own private directory
// below "tmp/" with its lock (another program's temporary tables survive a
// start, abandoned ones do not), and a data directory that cannot be
// written (the library shown read-only, temporary tables in the user's
// cache directory).
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include "../../components/dataset_test_support.h"
#include "app/core/private_dir.h"
#include "app/core/qso_tables.h"
#include "app/core/table_setup.h"
#include "app/models/grid_model.h"
#include "app/ui/main_form.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_directory.h"

using namespace cairn;
using namespace morvast;

namespace {

class TTestForm : public T_MainForm {
 public:
  std::vector<std::pair<QMessageBox::Icon, QString>> Messages;
  QStringList Questions;
  bool Answer = true;

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
  bool AskYesNo(const QString& text) override {
    Questions << text;
    return Answer;
  }
};

QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
}

// A real table in a program's private directory, as a query result would
// be: made through the program's own session, with one row.
void MakeResultTable(TProgramData& program, const std::string& name) {
  TCairnDatabase result(nullptr);
  result.SetDatabaseName("Result" + name);
  result.SetSessionName(program.Session().SessionName());
  result.SetDirectory(QFile::encodeName(program.PrivateDir()).toStdString());
  result.SetConnected(true);
  TTableDef def = LibraryTableDef();
  def.Name = name;
  result.DataDirectory()->CreateTable(CreateRequestOf(def));
  datasettest::InsertRecord(*result.DataDirectory(), name, {std::string("PA3ABC")});
  result.SetConnected(false);
}

int ResultRows(TProgramData& program, const std::string& name) {
  TCairnDatabase result(nullptr);
  result.SetDatabaseName("Read" + name);
  result.SetSessionName(program.Session().SessionName());
  result.SetDirectory(QFile::encodeName(program.PrivateDir()).toStdString());
  TCairnTable table(nullptr);
  table.SetDatabaseName("Read" + name);
  table.SetSessionName(program.Session().SessionName());
  table.SetTableName(name);
  table.Open();
  const int rows = table.RowCount();
  table.Close();
  return rows;
}

// While it lives, file access of this thread is done as the user "nobody"
// when the test runs as root, so that permissions count as they do for
// any user (root would write anywhere).
class TAsOrdinaryUser {
 public:
  TAsOrdinaryUser() {
    if (::geteuid() == 0) {
      ::setfsgid(65534);
      ::setfsuid(65534);
    }
  }
  ~TAsOrdinaryUser() {
    if (::geteuid() == 0) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  }
};

}  // namespace

class TestDataDirs : public QObject {
  Q_OBJECT

 private slots:
  // A missing data directory: the window asks; "No" makes nothing and says
  // so, "Yes" makes it with empty tables; --create makes it without asking.
  void MissingDataDirectoryIsAsked() {
    QTemporaryDir root;
    const QString dir = root.path() + "/typo/data";
    {
      TTestForm form;
      form.Answer = false;
      QVERIFY(!form.FormCreate(dir));
      QCOMPARE(form.Questions.size(), 1);
      QVERIFY2(form.Questions[0].contains("\"" + dir + "/\" does not exist"),
               qPrintable(form.Questions[0]));
      QCOMPARE(form.Messages.size(), std::size_t{1});
      QVERIFY(form.Messages[0].second.startsWith("Nothing was created"));
      QVERIFY(!QFileInfo::exists(root.path() + "/typo"));
      QVERIFY(!form.VHFLib().Active());
      QCOMPARE(form.PanelLibQSOs->text(), QString());
    }
    {
      TTestForm form;
      QVERIFY(form.FormCreate(dir));
      QCOMPARE(form.Questions.size(), 1);
      QVERIFY(form.Messages.empty());
      QVERIFY(QFile::exists(dir + "/vhfmstr.dat"));
      QCOMPARE(form.PanelLibQSOs->text(), QString("Lib calls= 0"));
    }
    {
      TTestForm form;  // it exists now: nothing to ask
      QVERIFY(form.FormCreate(dir));
      QVERIFY(form.Questions.isEmpty());
    }
    const QString other = root.path() + "/new";
    TTestForm form;
    TStartOptions options;
    options.CreateMissingDataDir = true;
    QVERIFY(form.FormCreate(other, options));
    QVERIFY(form.Questions.isEmpty());
    QVERIFY(QFile::exists(other + "/vhfmstr.dat"));
  }

  // Two programs on one data directory. The first is a child process
  // that starts as the program does (without a window) and makes a result
  // table in its private directory; then the window starts. The window's
  // start keeps the child's directory and table, which the child can still
  // read afterwards; it removes what programs no longer running left. Once
  // the child has ended, the next start removes its directory too. Other
  // directories under tmp/ (no program's) stay.
  void TwoProgramsKeepTheirTemporaryTables() {
    QTemporaryDir root;
    const QString dir = root.path() + "/data";
    const QString tmp = dir + "/tmp";
    QVERIFY(QDir().mkpath(tmp + "/777/sub"));  // abandoned, with its lock file
    QVERIFY(QDir().mkpath(tmp + "/778"));      // abandoned before its lock file
    QVERIFY(QDir().mkpath(tmp + "/notes"));    // no program's
    QFile(tmp + "/777/morvast.lock").open(QIODevice::WriteOnly);
    QFile(tmp + "/777/sub/old.dat").open(QIODevice::WriteOnly);

    int ready[2];
    int done[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      int status = 1;
      try {
        TProgramData program;
        program.UseProgramDirectory(dir);
        program.PreparePrivateDir();
        program.ConnectDatabase();
        program.CreateMissingTables();
        program.OpenLibrary();
        MakeResultTable(program, "result1");
        const QByteArray name = QFile::encodeName(program.PrivateDir());
        (void)!::write(ready[1], name.constData(), name.size());
        ::close(ready[1]);
        char c;
        (void)!::read(done[0], &c, 1);  // until the window has started
        // The result table is still there and readable.
        if (ResultRows(program, "result1") == 1) status = 0;
      } catch (...) {
      }
      ::_exit(status);
    }
    QVERIFY(child > 0);
    ::close(ready[1]);
    ::close(done[0]);
    char name[4096] = {};
    QVERIFY(::read(ready[0], name, sizeof name - 1) > 0);
    ::close(ready[0]);
    const QString childDir = QFile::decodeName(name);
    QCOMPARE(childDir, tmp + "/" + QString::number(child) + "/");

    QString windowDir;
    {
      TTestForm form;
      QVERIFY(form.FormCreate(dir));
      QVERIFY(form.Messages.empty());
      windowDir = form.PrivateDir();
      QVERIFY(windowDir != childDir);
      const QStringList kept = Entries(childDir);
      for (const char* file : {"morvast.lock", "result1.dat", "result1.idx"})
        QVERIFY2(kept.contains(file), qPrintable(kept.join(' ')));
      QVERIFY(!QFileInfo::exists(tmp + "/777"));
      QVERIFY(!QFileInfo::exists(tmp + "/778"));
      QVERIFY(QFileInfo(tmp + "/notes").isDir());
      MakeResultTable(form.Data(), "result2");
      QCOMPARE(ResultRows(form.Data(), "result2"), 1);

      ::close(done[1]);
      int status = -1;
      QCOMPARE(::waitpid(child, &status, 0), child);
      QVERIFY(WIFEXITED(status));
      QCOMPARE(WEXITSTATUS(status), 0);
    }

    // Both programs have ended: the next start keeps nothing of theirs.
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(!QFileInfo::exists(childDir));
    QCOMPARE(Entries(tmp), (QStringList{QDir(form.PrivateDir()).dirName(), "notes"}));
    // Of the earlier runs' tables nothing is left; only the lock and the
    // new QSO view's result are there.
    for (const QString& f : Entries(form.PrivateDir()))
      QVERIFY2(!f.startsWith("result"), qPrintable(f));
    QVERIFY(Entries(form.PrivateDir()).contains("morvast.lock"));
  }

  // A data directory that cannot be written and has no "tmp/": the
  // library is shown, read-only and said to be, with the private
  // directory in the user's cache directory.
  void ReadOnlyDirectoryShowsTheLibrary() {
    QTemporaryDir root;
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);
    const QString dir = root.path() + "/data";
    const QString cache = root.path() + "/cache";
    QVERIFY(QDir().mkpath(cache));
    QFile::setPermissions(cache, QFile::Permissions(0x7777));
    {
      TTestForm maker;
      QVERIFY(maker.FormCreate(dir));
      TDataDirectory& d = *maker.DatabaseVHFLib().DataDirectory();
      datasettest::InsertRecord(
          d, "vhfmstr",
          {std::string("PA3ABC"), std::int64_t(-2005), std::string("JO21"), std::int64_t(4096)});
      datasettest::InsertRecord(
          d, "vhfmstr",
          {std::string("DL1AAA"), std::int64_t(-1999), std::string("JO30"), std::int64_t(2048)});
    }
    QVERIFY(QDir(dir + "/tmp").removeRecursively());
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions executable =
        QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    for (const QString& file : Entries(dir)) QFile::setPermissions(dir + "/" + file, readable);
    QFile::setPermissions(dir, readable | executable);
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

    QString privateDir;
    bool ok = false;
    QString panel;
    int rows = 0;
    bool readOnly = false;
    QString message;
    {
      TAsOrdinaryUser user;
      TTestForm form;
      ok = form.FormCreate(dir);
      privateDir = form.PrivateDir();
      panel = form.PanelLibQSOs->text();
      rows = form.LibModel()->rowCount();
      readOnly = form.Data().TablesReadOnly();
      if (!form.Messages.empty()) message = form.Messages.back().second;
    }
    if (oldCache.isNull())
      qunsetenv("XDG_CACHE_HOME");
    else
      qputenv("XDG_CACHE_HOME", oldCache);
    QFile::setPermissions(dir, readable | executable | QFile::WriteOwner | QFile::WriteUser);

    QVERIFY2(ok, qPrintable(message));
    QCOMPARE(panel, QString("Lib calls= 2"));
    QCOMPARE(rows, 2);
    QVERIFY(readOnly);
    QVERIFY2(message.contains("the tables are read-only"), qPrintable(message));
    QVERIFY(message.contains(privateDir));
    QVERIFY2(privateDir.startsWith(cache + "/morvast/tmp/"), qPrintable(privateDir));
    QVERIFY(!QFileInfo::exists(dir + "/tmp"));
  }
};

QTEST_MAIN(TestDataDirs)
#include "test_data_dirs.moc"
