// The grid model over a row source: titles, values, Windows-1252 text, rows
// read only when shown, silence while the source's controls are detached.
#include <QSignalSpy>
#include <QtTest>
#include <set>

#include "app/core/win1252.h"
#include "app/models/grid_model.h"
#include "app/ui/db_grid.h"

using namespace morvast;

namespace {

// Rows of (Callsign, WWL, Band) held in memory; counts what is read.
class TFakeSource : public TRowSource {
 public:
  // Public, so a test can change rows behind the model's back; the model learns of it only through
  // NotifyReset or NotifyRowChanged.
  std::vector<std::vector<std::string>> Rows;
  // A multiset keeps repeats, so count(row) tells how often that row was read. Refused rows are
  // counted too, because ReadRow inserts before it checks the range.
  std::multiset<int> Reads;
  std::string CallLabel = "Callsign";

  int FieldCount() const override { return 3; }
  // The field must be 0, 1 or 2; the index is not checked.
  std::string FieldName(int field) const override {
    static const char* const kNames[] = {"Callsign", "WWL", "Band"};
    return kNames[field];
  }
  std::string DisplayLabel(int field) const override {
    return field == 0 ? CallLabel : FieldName(field);
  }
  int RowCount() const override { return static_cast<int>(Rows.size()); }
  // Leaves the values untouched when it returns false. With 5 rows, rows 0 to 4 are read and 5 or
  // -1 is refused.
  bool ReadRow(int row, std::vector<std::string>* values) override {
    Reads.insert(row);
    if (row < 0 || row >= RowCount()) return false;
    *values = Rows[static_cast<std::size_t>(row)];
    return true;
  }

  // Replaces the rows without notifying anyone; a test that wants the model to know calls
  // NotifyReset itself. Calls are not padded: Fill(3) gives PA0, PA1 and PA2.
  void Fill(int count) {
    Rows.clear();
    for (int i = 0; i < count; ++i) Rows.push_back({"PA" + std::to_string(i), "JO22", "144 MHz"});
  }
  using TRowSource::NotifyReset;
  using TRowSource::NotifyRowChanged;
};

// An empty title leaves the heading to the source's label, or to the name written here when there
// is no source or it has no such field. A given title, as for Band, wins over both.
std::vector<TGridColumn> Columns() {
  // Lower-case field name: fields are found ignoring case. "QSOs" is not a
  // field of the source.
  return {{"callsign", {}, -1}, {"WWL", {}, 51}, {"Band", "The band", -1}, {"QSOs", {}, -1}};
}

// A cell without a value comes back as an empty string here, so tests that must tell missing from
// empty ask data().isValid() instead.
QString Cell(const TGridModel& m, int row, int column) {
  return m.data(m.index(row, column)).toString();
}

}  // namespace

class TestGridModel : public QObject {
  Q_OBJECT

 private slots:
  void TitlesWithoutSource() {
    TGridModel model(Columns());
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("callsign"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("The band"));
    TEmptyRowSource empty;  // dies first: the model forgets it
    model.SetSource(&empty);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QString("QSOs"));
  }

  void ValuesAndTitlesFromSource() {
    TFakeSource source;
    source.Fill(3);
    // Differs from the field name "Callsign", so the heading checked below can only have come from
    // DisplayLabel.
    source.CallLabel = "Call sign";
    TGridModel model(Columns());
    model.SetSource(&source);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(Cell(model, 2, 0), QString("PA2"));
    QCOMPARE(Cell(model, 2, 1), QString("JO22"));
    QCOMPARE(Cell(model, 2, 2), QString("144 MHz"));
    QVERIFY(!model.data(model.index(2, 3)).isValid());  // no such field
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Call sign"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QString("The band"));
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
  }

  void TextIsWindows1252() {
    TFakeSource source;
    // In Windows-1252 the bytes C4, 80 and 9C are Ä, € and œ. The last two are control codes in
    // Latin-1, so they tell the two encodings apart.
    source.Rows = {{"\xC4\x80\x9C", "\xE9", "x"}};
    TGridModel model(Columns());
    model.SetSource(&source);
    QCOMPARE(Cell(model, 0, 0), QString::fromUtf8("Ä€œ"));
    QCOMPARE(Cell(model, 0, 1), QString::fromUtf8("é"));
  }

  // Only the rows the grid shows are read, each once while cached.
  void ReadsOnlyShownRows() {
    TFakeSource source;
    source.Fill(100000);
    TGridModel model(Columns());
    model.SetSource(&source);
    TDBGrid grid;
    grid.SetGridModel(&model);
    grid.resize(300, 200);
    grid.show();
    // Rows are read as the view paints them, so the window must be exposed and its pending events
    // handled before the reads are counted.
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCoreApplication::processEvents();
    QVERIFY(!source.Reads.empty());
    // The multiset is sorted, so rbegin is the highest row read. A grid 200 pixels high has room
    // for far fewer than 50 rows.
    QVERIFY2(*source.Reads.rbegin() < 50, qPrintable(QString::number(*source.Reads.rbegin())));
    // Copying into a set leaves each row number once, and the multiset then tells how often it was
    // read.
    for (int row : std::set<int>(source.Reads.begin(), source.Reads.end())) {
      QCOMPARE(int(source.Reads.count(row)), 1);
    }
    // Jumps to row 99999. The total staying under 200 shows that the rows in between were not read
    // on the way.
    grid.scrollToBottom();
    QCoreApplication::processEvents();
    QVERIFY(source.Reads.count(99999) == 1);
    QVERIFY(source.Reads.size() < 200);
  }

  void RowChangeRefreshesOneRow() {
    TFakeSource source;
    source.Fill(5);
    TGridModel model(Columns());
    model.SetSource(&source);
    // Brings row 2 into the cache. Without this, "DL2" would show up below even if the
    // notification failed to drop the cached row.
    QCOMPARE(Cell(model, 2, 0), QString("PA2"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    source.Rows[2][0] = "DL2";
    source.NotifyRowChanged(2);
    QCOMPARE(changed.count(), 1);
    // The first argument of the first dataChanged signal is its top left index.
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), 2);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(Cell(model, 2, 0), QString("DL2"));
  }

  void ResetTakesNewRows() {
    TFakeSource source;
    source.Fill(5);
    TGridModel model(Columns());
    model.SetSource(&source);
    // Caches row 0, so that "ON4" below proves the reset emptied the cache.
    QCOMPARE(Cell(model, 0, 0), QString("PA0"));
    source.Rows = {{"ON4", "JO20", "432 MHz"}};
    source.NotifyReset();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(Cell(model, 0, 0), QString("ON4"));  // not the cached row
  }

  // While detached: no signals, no reads, the old row count; one reset when
  // attached again (after the outermost attach when nested).
  void SilentWhileDetached() {
    TFakeSource source;
    source.Fill(10);
    TGridModel model(Columns());
    model.SetSource(&source);
    // Caches row 1 and no other, which is what separates the two cells looked at while detached.
    QCOMPARE(Cell(model, 1, 0), QString("PA1"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    {
      TControlsDetached outer(source);
      {
        TControlsDetached inner(source);
        // Row 1 reads "PA1" before and after this, so the text alone cannot show where the cell
        // came from; the unchanged number of reads does.
        source.Fill(20);
        source.NotifyReset();
        source.NotifyRowChanged(1);
        const std::size_t readsBefore = source.Reads.size();
        QCOMPARE(model.rowCount(), 10);
        QVERIFY(!model.data(model.index(5, 0)).isValid());  // not read while detached
        QCOMPARE(Cell(model, 1, 0), QString("PA1"));        // cached row still shown
        QCOMPARE(source.Reads.size(), readsBefore);
      }
      // Only the inner guard has ended, and the outer one still holds the controls detached.
      QCOMPARE(reset.count(), 0);
      QVERIFY(source.ControlsDetached());
    }
    // The reset and the row change notified inside are merged into one reset, so no dataChanged
    // follows. Row 15 exists only among the 20 new rows.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.rowCount(), 20);
    QCOMPARE(Cell(model, 15, 0), QString("PA15"));
  }

  // A source set while its controls are detached is read once they are
  // attached again, even if nothing changed meanwhile.
  void SourceSetWhileDetached() {
    TFakeSource source;
    source.Fill(3);
    TGridModel model(Columns());
    {
      // The guard attaches again at the end of this block, and that is when the model takes the
      // row count: 0 inside, 3 after.
      TControlsDetached detached(source);
      model.SetSource(&source);
      QCOMPARE(model.rowCount(), 0);
      QVERIFY(source.Reads.empty());
    }
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(Cell(model, 2, 0), QString("PA2"));
  }

  void AttachWithoutChangesStaysSilent() {
    TFakeSource source;
    source.Fill(3);
    TGridModel model(Columns());
    model.SetSource(&source);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    { TControlsDetached detached(source); }
    // No notification came between detaching and attaching, so there is nothing to catch up on and
    // the cache may stay.
    QCOMPARE(reset.count(), 0);
    QCOMPARE(Cell(model, 2, 0), QString("PA2"));
  }

  // A model that dies first stops listening: later notifications reach no
  // dead listener (the sanitizer build sees a use after free otherwise).
  void ModelDiesBeforeSource() {
    TFakeSource source;
    source.Fill(2);
    {
      TGridModel model(Columns());
      model.SetSource(&source);
    }
    source.NotifyReset();
    { TControlsDetached detached(source); }
  }

  void SourceDiesBeforeModel() {
    TGridModel model(Columns());
    // The spy is made before the source is set, so it counts two resets: one when the source is
    // set and one when it is destroyed.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    {
      TFakeSource source;
      source.Fill(4);
      model.SetSource(&source);
      QCOMPARE(model.rowCount(), 4);
    }
    QVERIFY(model.Source() == nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("WWL"));
  }

  void Windows1252RoundTrip() {
    // Covers the five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90 and 9D) as well; they
    // too must come back unchanged. The string is built with a length of 1, so byte 0 is not taken
    // for its end.
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      QCOMPARE(ToWindows1252(FromWindows1252(byte)), byte);
    }
  }

  // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once for
  // each row.
  void Windows1252Characters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << "PA3ABC" << QByteArray("PA3ABC");
    QTest::newRow("euro") << QString::fromUtf8("€") << QByteArray("\x80");
    QTest::newRow("latin") << QString::fromUtf8("Øé") << QByteArray("\xD8\xE9");
    QTest::newRow("oe and quotes") << QString::fromUtf8("œ“”") << QByteArray("\x9C\x93\x94");
    // Each character the page lacks becomes one "?", so two letters give two.
    QTest::newRow("not in the page") << QString::fromUtf8("łЖ") << QByteArray("??");
    // The emoji takes two UTF-16 units in a QString but must give a single "?": four units in,
    // three bytes out.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a😀b") << QByteArray("a?b");
  }

  void Windows1252Characters() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(ToWindows1252(text)), bytes);
    // A "?" here stands for a character that was lost, so those rows cannot be converted back.
    if (!bytes.contains('?')) {
      QCOMPARE(FromWindows1252(std::string_view(bytes.constData(), bytes.size())), text);
    }
  }
};

// Supplies the application object that the grid widget needs. The .moc is included below because a
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestGridModel)
#include "test_grid_model.moc"
