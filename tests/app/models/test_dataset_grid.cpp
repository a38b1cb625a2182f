// The grid model over a table dataset: the rows shown are the table's in
// its order, read a window at a time; nothing is read or signalled while
// the dataset's controls are detached, and attaching them resets once.
#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "../../components/dataset_test_support.h"
#include "app/core/bands.h"
#include "app/core/qso_tables.h"
#include "app/core/table_setup.h"
#include "app/models/dataset_row_source.h"
#include "app/models/grid_model.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"

using namespace cairn;
using namespace morvast;

namespace {

// A library table with rows PA0000 ... PA0(n-1) in database "DB".
struct TLibrary {
  // Session, database and table find each other by name, not by pointer: "GridSession" and "DB"
  // must be spelled alike in the calls that set them. The table is left closed, so each test
  // chooses when to open it.
  QTemporaryDir Dir;
  TCairnComponent Form;
  std::unique_ptr<TCairnSession> Session;
  std::unique_ptr<TCairnDatabase> Database;
  std::unique_ptr<TCairnTable> Table;

  explicit TLibrary(int rows) {
    // The engine is not a member of this struct, so it is turned off here and again in the
    // destructor; each library then starts with it inactive.
    CairnEngine().SetActive(false);
    Session = std::make_unique<TCairnSession>(&Form);
    Session->SetSessionName("GridSession");
    Database = std::make_unique<TCairnDatabase>(&Form);
    Database->SetDatabaseName("DB");
    Database->SetSessionName("GridSession");
    Database->SetDirectory(Dir.path().toStdString() + "/");
    Database->Open();
    // The rows go in through the open database's data directory, so this has to come after Open
    // and before the first Add.
    CreateMissingTables(*Database->DataDirectory());
    for (int i = 0; i < rows; ++i) Add(i);
    Table = std::make_unique<TCairnTable>(&Form);
    Table->SetDatabaseName("DB");
    Table->SetSessionName("GridSession");
    Table->SetTableName("vhfmstr");
  }
  // Frees the components in the reverse of their creation, while Form and Dir, declared first,
  // still exist. A test may have reset Table already; resetting an empty pointer does nothing.
  ~TLibrary() {
    Table.reset();
    Database.reset();
    Session.reset();
    CairnEngine().SetActive(false);
  }
  // The number is padded to four digits so that calls sort as text in the order of i. For i = 17
  // the row is "PA0017", -2007, "JO22" and 1 << 2 = 4.
  void Add(int i) {
    char call[16];
    std::snprintf(call, sizeof call, "PA%04d", i);
    datasettest::InsertRecord(*Database->DataDirectory(), "vhfmstr",
                              {std::string(call), std::int64_t(-2000 - i % 10), std::string("JO22"),
                               std::int64_t(1 << (i % 15))});
  }
};

std::vector<TGridColumn> Columns() {
  return {{"Call", {}, -1}, {"WWL", {}, 55}, {"QRV", {}, -1}, {"Info", {}, -1}};
}

QString Cell(const TGridModel& m, int row, int column) {
  return m.data(m.index(row, column)).toString();
}

}  // namespace

// Qt Test runs each private slot as one test. Each builds its library, then the source, then the
// model, so the model is destroyed first and the library last.
class TestDataSetGrid : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheTableInItsOrderReadingWindows() {
    TLibrary lib(300);
    TDataSetRowSource source(*lib.Table, 20);
    TGridModel model(Columns());
    model.SetSource(&source);
    QCOMPARE(model.rowCount(), 0);  // closed
    lib.Table->Open();
    QCOMPARE(model.rowCount(), 300);
    QCOMPARE(source.WindowsRead(), 0);  // nothing read before it is shown
    QCOMPARE(Cell(model, 0, 0), QString("PA0000"));
    QCOMPARE(Cell(model, 0, 1), QString("JO22"));
    QCOMPARE(Cell(model, 0, 2), QString("1"));
    QCOMPARE(Cell(model, 0, 3), QString("(memo)"));
    // Rows 0 to 14 fit in one window of 20, so the count below is still 1 after fifteen cells'
    // worth of calls.
    for (int r = 1; r < 15; ++r)
      QCOMPARE(Cell(model, r, 0), QString("PA%1").arg(r, 4, 10, QChar('0')));
    QCOMPARE(source.WindowsRead(), 1);
    // Rows 299 and 150 lie further from each other and from the first rows than a window of 20
    // reaches, so each costs one more: 1 + 2 = 3.
    QCOMPARE(Cell(model, 299, 0), QString("PA0299"));
    QCOMPARE(Cell(model, 150, 2), QString::number(1 << (150 % 15)));
    QCOMPARE(source.WindowsRead(), 3);
    // The dataset's own row did not move.
    QCOMPARE(lib.Table->RowNumber(), 1);
    QCOMPARE(lib.Table->Field("Call").AsString(), std::string("PA0000"));
    // Past the end: nothing.
    std::vector<std::string> values;
    // Rows count from 0, so with 300 rows the last is 299 and 300 is the first one refused.
    QVERIFY(!source.ReadRow(300, &values));

    lib.Table->Close();
    QCOMPARE(model.rowCount(), 0);
  }

  void SilentWhileDetachedAndOneResetWhenAttached() {
    TLibrary lib(30);
    TDataSetRowSource source(*lib.Table, 10);
    TGridModel model(Columns());
    model.SetSource(&source);
    lib.Table->Open();
    QCOMPARE(Cell(model, 5, 0), QString("PA0005"));
    // Taken after a cell has been read, so it is the baseline that must not grow while detached.
    // The spies below are likewise made after Open, so its signals are not counted.
    const int windows = source.WindowsRead();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // Detaching nests: two calls here need two AttachControls before the grid hears anything.
    lib.Table->DetachControls();
    lib.Table->DetachControls();
    lib.Add(30);
    lib.Add(31);
    lib.Table->Refresh();
    for (int i = 0; i < 10; ++i) lib.Table->Next();
    std::vector<std::string> values;
    // Row 20 exists in the table, so it is the detached state that makes this fail and not the
    // range.
    QVERIFY(!source.ReadRow(20, &values));  // nothing is read meanwhile
    QCOMPARE(model.rowCount(), 30);         // the count of the last reset
    lib.Table->AttachControls();
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(source.WindowsRead(), windows);

    // The outermost attach. The two added rows, the refresh and the ten moves come through as a
    // single reset, and the count goes from 30 to 32.
    lib.Table->AttachControls();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(model.rowCount(), 32);
    QCOMPARE(Cell(model, 31, 0), QString("PA0031"));
  }

  void AFilteredDatasetShowsOnlyItsRows() {
    TLibrary lib(40);
    TDataSetRowSource source(*lib.Table, 8);
    TGridModel model(Columns());
    model.SetSource(&source);
    // QRV is 1 << (i % 15), which is 1 when i is a multiple of 15. The filter is set before Open,
    // so the first count is already the filtered one.
    lib.Table->SetFilter("QRV = 1");
    lib.Table->SetFiltered(true);
    lib.Table->Open();
    QCOMPARE(model.rowCount(), 3);  // rows 0, 15 and 30
    QCOMPARE(Cell(model, 0, 0), QString("PA0000"));
    QCOMPARE(Cell(model, 1, 0), QString("PA0015"));
    QCOMPARE(Cell(model, 2, 0), QString("PA0030"));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Grid rows are positions among the rows shown: PA0015 was row 1 under the filter and is row
    // 15 without it.
    lib.Table->SetFiltered(false);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 40);
    QCOMPARE(Cell(model, 15, 0), QString("PA0015"));
  }

  void ADatasetThatGoesFirstLeavesAnEmptyGrid() {
    TLibrary lib(3);
    TDataSetRowSource source(*lib.Table);
    TGridModel model(Columns());
    model.SetSource(&source);
    lib.Table->Open();
    QCOMPARE(model.rowCount(), 3);
    // Destroys the table while the source and the model still refer to it. The source has to let
    // go of its pointer and the model has to drop its rows.
    lib.Table.reset();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(source.DataSet(), nullptr);
  }
};

QTEST_MAIN(TestDataSetGrid)
#include "test_dataset_grid.moc"
