// The band table, the QRV mask texts, the negated last active year, the
// library grid's calculated values and the definitions of the two tables.
#include <QtTest>
#include <set>
#include <stdexcept>
#include <string>

#include "app/core/bands.h"
#include "app/core/qso_tables.h"

using namespace cairn;
using namespace morvast;

namespace {

// Checks the program's band and table definitions against a second copy written out here, so a
// change to a name, bit, field or size must be made in both places on purpose. The position in
// this array ties everything together: BandTable derives the expected bit from it, and the mask
// tests use the resulting numbers. The table tests compare fields by position and then pass the
// definitions through the engine's own preparation and record size calculation.
const char* const kExpectedNames[kBandCount] = {
    "50 MHz", "70 MHz", "144 MHz", "432 MHz", "1,3 GHz", "2,3 GHz", "3,4 GHz", "5,7 GHz",
    "10 GHz", "24 GHz", "47 GHz",  "76 GHz",  "120 GHz", "144 GHz", "248 GHz"};

// The names joined with ", " from the highest bit down to the lowest, which is the order QRVText
// must keep whatever order the bits were added in.
const char* const kAllBandsText =
    "50 MHz, 70 MHz, 144 MHz, 432 MHz, 1,3 GHz, 2,3 GHz, 3,4 GHz, 5,7 GHz, 10 GHz, 24 GHz, "
    "47 GHz, 76 GHz, 120 GHz, 144 GHz, 248 GHz";

// Compares names exactly, including case. The result points into table.Fields, so it lives no
// longer than the definition, and it is null when no field has the name.
const TTableFieldDef* FindField(const TTableDef& table, std::string_view name) {
  for (const TTableFieldDef& f : table.Fields)
    if (f.Name == name) return &f;
  return nullptr;
}

}  // namespace

class TestBands : public QObject {
  Q_OBJECT

 private slots:
  // Every band, in order, with its bit: name -> value and value -> name.
  void BandTable() {
    int all = 0;
    for (int i = 0; i < kBandCount; ++i) {
      // The first band has the highest bit: 50 MHz at index 0 has bit 14 (16384), 248 GHz at index
      // 14 has bit 0 (1).
      const int bit = 14 - i;
      QCOMPARE(std::string(kBands[i].Name), std::string(kExpectedNames[i]));
      QCOMPARE(kBands[i].Bit, bit);
      QCOMPARE(BandIndex(kExpectedNames[i]), i);
      int mask = 0;
      AddBandBit(kExpectedNames[i], mask);
      QCOMPARE(mask, 1 << bit);
      QCOMPARE(QRVText(mask), std::string(kExpectedNames[i]));
      // No two bands may share a bit, or a stored mask could not be turned back into names.
      QVERIFY((all & mask) == 0);
      all |= mask;
    }
    QCOMPARE(all, kAllBandsMask);
    // The literal pins the value as well as the constant: 15 bits set give 2^15 - 1 = 32767.
    QCOMPARE(all, 32767);
  }

  void QRVTextOf_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << 0 << "";
    QTest::newRow("bit 0") << 1 << "248 GHz";
    QTest::newRow("bit 14") << 16384 << "50 MHz";
    // Index 2 gives bit 12, so 4096. The next row has the same number in its name but another
    // unit: index 13, bit 1, value 2.
    QTest::newRow("144 MHz") << 4096 << "144 MHz";
    QTest::newRow("144 GHz") << 2 << "144 GHz";
    // 4096 for 144 MHz plus 2048 for 432 MHz.
    QTest::newRow("144 + 432 MHz") << 6144 << "144 MHz, 432 MHz";
    QTest::newRow("lowest and highest") << 16385 << "50 MHz, 248 GHz";
    // Index 4 gives bit 10 (1024) and index 8 gives bit 6 (64).
    QTest::newRow("1,3 and 10 GHz") << (1024 | 64) << "1,3 GHz, 10 GHz";
    QTest::newRow("every band") << 32767 << kAllBandsText;
    // Bit 15 belongs to no band and must be ignored, not reported.
    QTest::newRow("bit 15 only") << 32768 << "";
    // In two's complement the low 15 bits of this value are all zero, so no band is named.
    QTest::newRow("negative 16-bit value") << -32768 << "";
    // Every bit is set, but only the lowest 15 have names, so the text equals that of 32767.
    QTest::newRow("all bits of an int") << -1 << kAllBandsText;
  }
  void QRVTextOf() {
    QFETCH(int, mask);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(QRVText(mask)), text);
  }

  void EveryBandText() {
    const std::string text = QRVText(kAllBandsMask);
    // The names take 99 characters and the 14 separators 28.
    QCOMPARE(text.size(), std::size_t(127));
    // The display text is cut by length and not at a separator, so it ends inside "10 GHz" after
    // 75 characters.
    QCOMPARE(
        QRVDisplay(kAllBandsMask),
        std::string("50 MHz, 70 MHz, 144 MHz, 432 MHz, 1,3 GHz, 2,3 GHz, 3,4 GHz, 5,7 GHz, 10 GH"));
    QCOMPARE(QRVDisplay(kAllBandsMask).size(), kQRVDisplayLength);
    // Short texts are not padded or cut.
    QCOMPARE(QRVDisplay(6144), std::string("144 MHz, 432 MHz"));
    // A missing value shows the same empty text as a mask of 0.
    QCOMPARE(QRVDisplay(std::nullopt), std::string());
    QCOMPARE(QRVDisplay(0), std::string());
  }

  void AddBandBitTo_data() {
    QTest::addColumn<QString>("band");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("result");
    QTest::newRow("1,3 GHz") << "1,3 GHz" << 0 << 1024;
    QTest::newRow("point instead of comma") << "1.3 GHz" << 0 << 0;
    // 4096 + 2 = 4098: the bits already in the mask stay.
    QTest::newRow("adds to a mask") << "144 GHz" << 4096 << 4098;
    // Bit 14 is already in 16385 (16384 + 1). The bit must be or-ed in, because adding 16384 again
    // would give 32769.
    QTest::newRow("already set") << "50 MHz" << 16385 << 16385;
    // Names are matched whole, without trimming. An unmatched name leaves the mask as it was, here
    // 5.
    QTest::newRow("trailing blank") << "144 MHz " << 5 << 5;
    QTest::newRow("leading blank") << " 144 MHz" << 0 << 0;
    QTest::newRow("other case") << "144 mhz" << 0 << 0;
    QTest::newRow("empty name") << "" << 7 << 7;
    QTest::newRow("unknown band") << "2 m" << 32767 << 32767;
    // "144" begins two band names, so accepting a prefix would be ambiguous.
    QTest::newRow("prefix of a name") << "144" << 0 << 0;
  }
  void AddBandBitTo() {
    QFETCH(QString, band);
    QFETCH(int, mask);
    QFETCH(int, result);
    AddBandBit(band.toStdString(), mask);
    QCOMPARE(mask, result);
    // The two lookups must agree on what is a band. Zero can mean "unknown" because even the
    // lowest band has the value 1.
    QCOMPARE(BandIndex(band.toStdString()) >= 0, BandValue(band.toStdString()) != 0);
  }

  void StoredYears() {
    QCOMPARE(StoredYear(2005), std::int16_t(-2005));
    QCOMPARE(StoredYear(0), std::int16_t(0));
    QCOMPARE(StoredYear(32767), std::int16_t(-32767));
    // Negated this is -32769, one below the 16-bit minimum of -32768.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, StoredYear(32769));
    // Here the negated value, 32768, is one above the 16-bit maximum. Both ends must throw, not
    // wrap round.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, StoredYear(-32768));
    QCOMPARE(YearOfStored(-1999), 1999);
    QCOMPARE(YearOfStored(std::nullopt), 0);
    QCOMPARE(YearOfStored(0), 0);
    // The most negative 16-bit value displays as a positive number too.
    QCOMPARE(YearOfStored(-32768), 32768);
    QCOMPARE(LastActiveDisplay(-1999), 1999);
    QCOMPARE(LastActiveDisplay(std::nullopt), 0);
  }

  // Because years are stored negated, the later one is the smaller number: -2004 < -1999. Both
  // argument orders are tried, so returning simply the first or the second argument fails.
  void LaterYearWins() {
    const int stored1999 = StoredYear(1999);
    const int stored2004 = StoredYear(2004);
    QCOMPARE(LaterStoredYear(stored1999, stored2004), stored2004);
    QCOMPARE(LaterStoredYear(stored2004, stored1999), stored2004);
    QCOMPARE(YearOfStored(LaterStoredYear(stored1999, stored2004)), 2004);
    QCOMPARE(LaterStoredYear(stored2004, stored2004), stored2004);
  }

  void QSOTable() {
    const TTableDef& t = QSOTableDef();
    QCOMPARE(std::string(t.Name), std::string("vhfqsos"));
    struct {
      const char* name;
      TFieldType type;
      int size;
    } const expected[] = {{"Callsign", ftString, 14},
                          {"WWL", ftString, 6},
                          {"Date", ftDate, 0},
                          {"Band", ftString, 8}};
    // Checked before the loop, so that the index stays within expected. A failing QCOMPARE leaves
    // the test function.
    QCOMPARE(t.Fields.size(), std::size(expected));
    for (std::size_t i = 0; i < t.Fields.size(); ++i) {
      QCOMPARE(std::string(t.Fields[i].Name), std::string(expected[i].name));
      QCOMPARE(t.Fields[i].Type, expected[i].type);
      QCOMPARE(int(t.Fields[i].Size), expected[i].size);
      QCOMPARE(int(t.Fields[i].SubType), 0);
    }
    // Every band name fits the Band field.
    for (const TBand& b : kBands) QVERIFY(b.Name.size() <= FindField(t, "Band")->Size);

    QCOMPARE(t.Indexes.size(), std::size_t(1));
    const TTableIndexDef& ix = t.Indexes[0];
    QVERIFY(!ix.Primary);
    // The index does not refuse equal rows, so keeping a QSO from being stored twice is left to
    // the code that adds it.
    QVERIFY(!ix.Unique);
    QVERIFY(!ix.CaseInsensitive);
    QVERIFY(!ix.Name.empty());
    QCOMPARE(ix.FieldNames.size(), std::size_t(4));
    const char* const keyFields[] = {"Callsign", "WWL", "Date", "Band"};
    for (std::size_t i = 0; i < 4; ++i)
      QCOMPARE(std::string(ix.FieldNames[i]), std::string(keyFields[i]));
  }

  void LibraryTable() {
    const TTableDef& t = LibraryTableDef();
    QCOMPARE(std::string(t.Name), std::string("vhfmstr"));
    struct {
      const char* name;
      TFieldType type;
      // Needed in this table because Info is a memo, a blob with a subtype of its own.
      int subType;
      int size;
    } const expected[] = {{"Call", ftString, 0, 14},
                          {"Last_active", ftSmallInt, 0, 0},
                          {"WWL", ftString, 0, 6},
                          {"QRV", ftSmallInt, 0, 0},
                          {"Info", ftBlob, fstMemo, 0}};
    QCOMPARE(t.Fields.size(), std::size(expected));
    for (std::size_t i = 0; i < t.Fields.size(); ++i) {
      QCOMPARE(std::string(t.Fields[i].Name), std::string(expected[i].name));
      QCOMPARE(t.Fields[i].Type, expected[i].type);
      QCOMPARE(int(t.Fields[i].SubType), expected[i].subType);
      QCOMPARE(int(t.Fields[i].Size), expected[i].size);
    }
    // The names were compared above, so FindField cannot return null here.
    QVERIFY(IsTextBlob(FindField(t, "Info")->SubType));

    QCOMPARE(t.Indexes.size(), std::size_t(1));
    const TTableIndexDef& ix = t.Indexes[0];
    QVERIFY(ix.Primary);
    // Call and WWL together form the key: one call may occur with several locators, but not twice
    // with the same one, and letter case makes no difference.
    QVERIFY(ix.Unique);
    QVERIFY(ix.CaseInsensitive);
    QVERIFY(ix.Name.empty());
    QCOMPARE(ix.FieldNames.size(), std::size_t(2));
    QCOMPARE(std::string(ix.FieldNames[0]), std::string("Call"));
    QCOMPARE(std::string(ix.FieldNames[1]), std::string("WWL"));
  }

  // The definitions pass the engine's own checks for a new table, and every
  // key field is a field of the table that can be part of a key.
  void DefinitionsAreValid_data() {
    // A number selects the table in the test: 0 is QSOTableDef, anything else LibraryTableDef.
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("recordSize");
    // 25 + (15 + 1) + (7 + 1) + (4 + 1) + (9 + 1) = 64
    QTest::newRow("vhfqsos") << 0 << 64;
    // 25 + (15 + 1) + (2 + 1) + (7 + 1) + (2 + 1) + (8 + 1) = 64
    QTest::newRow("vhfmstr") << 1 << 64;
  }
  void DefinitionsAreValid() {
    QFETCH(int, table);
    QFETCH(int, recordSize);
    const TTableDef& t = table == 0 ? QSOTableDef() : LibraryTableDef();
    std::vector<TFieldDescriptor> fields = FieldDescriptorsOf(t);
    QCOMPARE(fields.size(), t.Fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Field numbers count from 1, while the vector counts from 0.
      QCOMPARE(int(fields[i].Number), int(i + 1));
      QCOMPARE(fields[i].Name, std::string(t.Fields[i].Name));
      QCOMPARE(fields[i].Type, std::uint8_t(t.Fields[i].Type));
      QCOMPARE(fields[i].SubType, t.Fields[i].SubType);
      QCOMPARE(fields[i].Size, t.Fields[i].Size);
      QCOMPARE(fields[i].Required, t.Fields[i].Required);
    }
    TErrorContext context;
    context.Table = std::string(t.Name);
    // Catching the exception here puts the engine's own message into the test failure.
    try {
      PrepareFieldDefinitions(fields, context);
    } catch (const std::exception& e) {
      QFAIL(e.what());
    }
    // Comes after the preparation, on the same descriptors that PrepareFieldDefinitions was given.
    QCOMPARE(int(RecordSizeFor(fields)), recordSize);

    for (const TTableIndexDef& ix : t.Indexes) {
      QVERIFY(!ix.FieldNames.empty());
      for (std::string_view name : ix.FieldNames) {
        const TTableFieldDef* f = FindField(t, name);
        // Must come before the type check, which dereferences the pointer.
        QVERIFY2(f != nullptr, std::string(name).c_str());
        QVERIFY(f->Type != ftBlob);
      }
    }
    // A primary index may stand only in first place. With one index in each table the loop has
    // nothing to go through yet.
    for (std::size_t i = 1; i < t.Indexes.size(); ++i) QVERIFY(!t.Indexes[i].Primary);
  }
};

QTEST_GUILESS_MAIN(TestBands)
#include "test_bands.moc"
