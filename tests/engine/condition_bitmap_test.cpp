// Filters answered from indexes: random tables with several indexes
// (case-sensitive and case-insensitive, descending, compound, locale 0 and
// German, NULLs, deleted records) and random conditions; the set a filter
// evaluates to must be exactly the set of live records the compiled
// condition accepts record by record. A table of condition shapes checks
// the optimisation level the analysis reports, and fixed cases check that
// served filters read no records and what the scan threshold does.
//
// CAIRN_BITMAP_MODEL=N runs N rounds of the model (default 3 per locale);
// CAIRN_BITMAP_ROWS sets the rows per table (default 250).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../storage/directory_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/field_values.h"
#include "db/expressions/evaluate.h"
#include "db/types/date_time.h"

namespace cairn::testing {
namespace {

constexpr std::int32_t kGermanLocale = 0x0407;

// An unset or empty variable gives the fallback. Text that is not a number gives 0 through atoi,
// not the fallback, and 0 rounds means the model's loop body does not run.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Fields: 1 Id, 2 Call, 3 Loc, 4 Num, 5 Small, 6 Amount, 7 Big, 8 Day.
class ConditionTable {
 public:
  ConditionTable(const std::string& path, std::int32_t locale) {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", path);
    TTableCreateRequest request;
    request.Name = "M";
    request.LocaleId = locale;
    request.IndexPageSize = 1024;  // small pages: several tree levels
    request.Fields = {
        MakeFieldDescriptor(1, "Id", ftInteger),     MakeFieldDescriptor(2, "Call", ftString, 10),
        MakeFieldDescriptor(3, "Loc", ftString, 6),  MakeFieldDescriptor(4, "Num", ftInteger),
        MakeFieldDescriptor(5, "Small", ftSmallInt), MakeFieldDescriptor(6, "Amount", ftFloat),
        MakeFieldDescriptor(7, "Big", ftLargeInt),   MakeFieldDescriptor(8, "Day", ftDate)};
    request.PrimaryIndex.Fields = {1};
    request.PrimaryIndex.Unique = true;
    // The descending list runs parallel to the field list: LocDesc has fields {3, 1} with flags
    // {1, 0}, so Loc descends and Id ascends. Indexes without a descending field leave it empty.
    auto index = [](const char* name, bool ci, std::vector<std::int16_t> fields,
                    std::vector<std::uint8_t> descending = {}) {
      TIndexDefinition d;
      d.Name = name;
      d.CaseInsensitive = ci;
      d.Fields = std::move(fields);
      d.DescendingFields = std::move(descending);
      return d;
    };
    // Position matters: the primary index is number 0 and these follow as 1 to 7, the numbers the
    // model picks its orders from. The level tests also depend on what is absent here: Amount has
    // no index, and Loc leads no case-insensitive index, being second in CallLocCI.
    request.SecondaryIndexes = {index("CallCS", false, {2}),
                                index("CallLocCI", true, {2, 3}),
                                index("NumDesc", false, {4}, {1}),
                                index("LocDesc", false, {3, 1}, {1, 0}),
                                index("SmallNum", false, {5, 4}),
                                index("Big", false, {7}),
                                index("DayDesc", false, {8, 4}, {1, 1})};
    directory_->CreateTable(request);
  }
  ~ConditionTable() {
    // The cursors were built on the directory, so they go before the database is closed. The
    // engine is released last, by its member, after this body has run.
    cursors_.clear();
    session_->CloseDatabase(directory_);
  }

  TDataCursor& Open() {
    auto cursor = std::make_unique<TDataCursor>(directory_);
    cursor->SetTableName("M");
    cursor->Open();
    cursors_.push_back(std::move(cursor));
    // The vector owns the cursors through pointers, so a returned reference stays valid when later
    // calls make the vector grow. It ends with the table object.
    return *cursors_.back();
  }
  TDataEngine& Engine() { return *engine_; }

 private:
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

struct TRow {
  std::int32_t Id = 0;
  std::string Call, Loc;  // empty: NULL
  std::optional<std::int32_t> Num;
  std::optional<std::int16_t> Small;
  std::optional<double> Amount;
  std::optional<std::int64_t> Big;
  std::optional<std::int32_t> Day;  // day number
};

void Append(TDataCursor& c, const TRow& row) {
  // InitRecord prepares the buffer and the fields follow. An optional without a value is skipped,
  // which leaves that field as InitRecord made it: NULL. The literal sizes must match the field
  // types of the table: 4 for Integer and Date, 2 for SmallInt, 8 for Float and LargeInt.
  std::vector<std::uint8_t> b(c.RecordSize(), 0);
  c.InitRecord(b.data());
  c.SetField(1, b.data(), &row.Id, sizeof row.Id);
  c.SetField(2, b.data(), row.Call.data(), row.Call.size());
  c.SetField(3, b.data(), row.Loc.data(), row.Loc.size());
  if (row.Num) c.SetField(4, b.data(), &*row.Num, 4);
  if (row.Small) c.SetField(5, b.data(), &*row.Small, 2);
  if (row.Amount) c.SetField(6, b.data(), &*row.Amount, 8);
  if (row.Big) c.SetField(7, b.data(), &*row.Big, 8);
  if (row.Day) c.SetField(8, b.data(), &*row.Day, 4);
  c.PostInsert(b.data(), {});
}

// Calls and locators that differ by case, accents and length.
const std::vector<std::string> kCalls = {"DL1ABC",
                                         "dl1abc",
                                         "Dl1Abc",
                                         "DK2XY",
                                         "PA3Q",
                                         "OK1XYZ",
                                         "\xC4"
                                         "B1C",
                                         "\xE4"
                                         "b1c",
                                         "AB",
                                         "ab",
                                         "A",
                                         "ZZ9ZZZZZ",
                                         "DL1"};
// X is not a hexadecimal digit, so the escape before it ends by itself. In kCalls the text after
// the escape begins with B or b, which would be read as part of the escape; that is why those
// literals are split in two.
const std::vector<std::string> kLocs = {"JO62QM", "jo62qm", "JO50AA", "JN49", "\xC9X", "ex", "J"};

// The slots of the live records the condition accepts, record by record.
std::set<std::uint32_t> Reference(TDataCursor& scan, const TExpToken& tree) {
  TRecordValueSource source(scan.Fields());
  TEvaluationEnv env;
  env.Context = &source;
  env.Getter = &TRecordValueSource::Getter;
  // The table's own locale is used, so that text compares here under the same rules as in the
  // table's indexes.
  env.Locale = TSqlLocaleId(scan.LocaleId());
  std::set<std::uint32_t> slots;
  std::vector<std::uint8_t> b(scan.RecordSize());
  scan.First();
  while (scan.Next(b.data()) == CAIRN_NONE) {
    if (b[0] != 0) continue;  // natural order walks deleted slots too
    env.Record = b.data();
    // The physical number identifies the slot whatever order the cursor walks in, and it is the
    // number that a bit position in the filter's bitmap stands for.
    if (EvaluateCondition(tree, env)) slots.insert(scan.PhysicalRecordNumber());
  }
  return slots;
}

std::set<std::uint32_t> Slots(const TRecordsBitmap& bits) {
  std::set<std::uint32_t> slots;
  // Each hit is passed back as the next starting point, so the loop relies on FindNext searching
  // strictly beyond its argument. It follows that the first call, with 0, does not report bit 0.
  for (auto s = bits.FindNext(0); s; s = bits.FindNext(*s)) slots.insert(*s);
  return slots;
}

std::set<std::uint32_t> BitmapOf(TDataCursor& c, TCursorFilter* filter) {
  // The evaluation starts from a full set, so the filter has to clear whatever it rejects, slots
  // of deleted records included. A slot it forgets stays set and shows up as a difference from the
  // reference.
  TRecordsBitmap all(c.Table()->Data().LastBufferNumber());
  all.SetAll();
  c.EvaluateFilterInto(*filter, all);
  return Slots(all);
}

// Builds random condition texts from the same random stream that made the rows, held by reference,
// so the engine must outlive the generator. The distributions are implementation-defined: another
// standard library can give other conditions for the same seed, and the traced text is what
// identifies a failing case.
class TConditionGenerator {
 public:
  explicit TConditionGenerator(std::mt19937& random) : r_(random) {}

  std::string Condition(int depth) {
    // With depth left, 0 to 6 of the ten values give a leaf, 7 a NOT, 8 an AND and 9 an OR. At
    // depth 0 the range is 0 to 6, so the recursion ends; Condition(2) has at most four leaves.
    // The parentheses keep the shape that was drawn, whatever the operator precedence.
    const int pick = Pick(depth > 0 ? 10 : 7);
    if (depth > 0 && pick >= 7) {
      if (pick == 7) return "NOT (" + Condition(depth - 1) + ")";
      const char* op = pick == 8 ? " AND " : " OR ";
      return "(" + Condition(depth - 1) + op + Condition(depth - 1) + ")";
    }
    return Leaf();
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(r_); }
  template <typename T>
  const T& Of(const std::vector<T>& v) {
    // The result refers into the argument. Callers that pass a temporary vector copy the string
    // within the same expression, before the vector is gone. The pool must not be empty, since
    // Pick(0) would ask for the range 0 to -1.
    return v[std::size_t(Pick(int(v.size())))];
  }
  // Nothing is escaped, so the pools must not contain an apostrophe.
  std::string Quote(const std::string& s) { return "'" + s + "'"; }
  std::string Op() { return Of(std::vector<std::string>{"=", "<>", "<", "<=", ">", ">="}); }
  std::string Text(const std::vector<std::string>& pool) {
    std::string s = Of(pool);
    switch (Pick(6)) {
      case 0:
        // A prefix of at least one character, up to the whole text: "DL1" gives "D", "DL" or
        // "DL1".
        return s.substr(0, 1 + std::size_t(Pick(int(s.size()))));
      case 1:
        // Ten more characters take even the one-letter "A" to 11, past the 10 of Call and the 6 of
        // Loc.
        return s + "XXXXXXXXXX";  // longer than the field
      default:
        return s;
    }
  }
  // The constants cover about the same ranges as RandomRows, so that equality often hits and
  // ranges split the table. Big uses multiples of 2 to the power 36, which, apart from 0, do not
  // fit in 32 bits.
  std::string Number(const std::string& column) {
    if (column == "Big") return std::to_string((std::int64_t(Pick(41)) - 20) << 36);
    if (column == "Amount") return std::to_string(Pick(41) - 20) + "." + std::to_string(Pick(10));
    if (column == "Day") {
      // Days 1 to 42 run from 1 January to 11 February: 35 becomes 02-04, written '2020-02-4'
      // without a leading zero. The rows end at 9 February, so the last two constants lie above
      // all stored days.
      const int day = 1 + Pick(42);
      return "'2020-" + std::string(day > 31 ? "02-" : "01-") +
             std::to_string(day > 31 ? day - 31 : day) + "'";
    }
    // From -22 to 22, two beyond the -20 to 20 of Num on both sides, which gives ranges that take
    // in nothing or everything.
    return std::to_string(Pick(45) - 22);
  }

  std::string Leaf() {
    const bool text = Pick(2) == 0;
    if (text) {
      const bool call = Pick(3) != 0;
      const std::string col = call ? "Call" : "Loc";
      const auto& pool = call ? kCalls : kLocs;
      // Cases 0 to 8 are special shapes; 9 and 10 fall to the plain comparison, which is therefore
      // drawn twice as often as any one of them.
      switch (Pick(11)) {
        case 0:
          return col + " LIKE " + Quote(Text(pool).substr(0, 2) + "%");
        case 1:
          return col + " NOT LIKE " + Quote(Text(pool).substr(0, 1) + "%");
        case 2:
          // The two bounds are drawn independently, so the lower may lie above the upper. Such
          // reversed ranges are wanted: the index range must then agree with the record-by-record
          // answer too.
          return col + " BETWEEN " + Quote(Text(pool)) + " AND " + Quote(Text(pool));
        case 3:
          return col + " NOT BETWEEN " + Quote(Text(pool)) + " AND " + Quote(Text(pool));
        case 4:
          return col + " IN (" + Quote(Text(pool)) + ", " + Quote(Text(pool)) + ")";
        case 5:
          return col + " NOT IN (" + Quote(Text(pool)) + ", " + Quote(Text(pool)) + ")";
        case 6:
          return col + (Pick(2) ? " IS NULL" : " IS NOT NULL");
        case 7:
          return "UPPER(" + col + ") " + Op() + " UPPER(" + Quote(Text(pool)) + ")";
        case 8:
          // Whatever the trailing asterisk means to the engine, the bitmap and the reference
          // evaluate the same compiled tree and have to agree on it.
          return col + " = " + Quote(Text(pool).substr(0, 2) + "*");
        default:
          return col + " " + Op() + " " + Quote(Text(pool));
      }
    }
    const std::string col =
        Of(std::vector<std::string>{"Id", "Num", "Small", "Big", "Amount", "Day"});
    switch (Pick(9)) {
      case 0:
        return col + " BETWEEN " + Number(col) + " AND " + Number(col);
      case 1:
        return col + " NOT BETWEEN " + Number(col) + " AND " + Number(col);
      case 2:
        return col + " IN (" + Number(col) + ", " + Number(col) + ", " + Number(col) + ")";
      case 3:
        return col + " NOT IN (" + Number(col) + ", " + Number(col) + ")";
      case 4:
        return col + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      case 5:
        // The other columns get arithmetic here; for Day a function of the column takes its place.
        if (col == "Day") return "EXTRACT(DAY FROM Day) " + Op() + " 7";
        return col + " + 1 " + Op() + " " + Number(col);  // an expression: scanned
      case 6:
        // 2.5 is no date, so Day gets an ordinary comparison instead. For Amount 2.5 is a normal
        // value.
        if (col == "Day") return col + " " + Op() + " " + Number(col);
        return col + " " + Op() + " 2.5";  // not a value of an integer column
      default:
        return col + " " + Op() + " " + Number(col);
    }
  }

  std::mt19937& r_;
};

std::vector<TRow> RandomRows(std::mt19937& random, int count) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<TRow> rows;
  for (int i = 1; i <= count; ++i) {
    TRow row;
    // Row i takes one of the three numbers 3i-2 to 3i, for example 10, 11 or 12 for i = 4. These
    // blocks do not overlap, so the Ids are unique, as the primary index demands, and still have
    // gaps.
    row.Id = i * 3 - pick(3);
    // A draw of 0 leaves the field NULL, here for about one row in eight; the fields below do the
    // same at their own rates.
    if (pick(8)) row.Call = kCalls[std::size_t(pick(int(kCalls.size())))];
    if (pick(6)) row.Loc = kLocs[std::size_t(pick(int(kLocs.size())))];
    if (pick(7)) row.Num = pick(41) - 20;
    if (pick(5)) row.Small = std::int16_t(pick(11));
    if (pick(5)) row.Amount = (pick(41) - 20) + pick(10) / 10.0;
    if (pick(6)) row.Big = (std::int64_t(pick(41)) - 20) << 36;
    if (pick(6)) row.Day = *DayNumberOf(2020, 1, 1) + pick(40);
    rows.push_back(row);
  }
  return rows;
}

class ConditionModel : public ::testing::TestWithParam<std::int32_t> {};

// Each round fills a fresh table, deletes some records and tries 60 conditions. The seed depends
// on the round and the locale alone, so a run can be repeated. Every condition is checked twice:
// as a bare bitmap and as an active filter combined with another one.
TEST_P(ConditionModel, BitmapsEqualRecordByRecordEvaluation) {
  const int rounds = EnvInt("CAIRN_BITMAP_MODEL", 3);
  const int rowCount = EnvInt("CAIRN_BITMAP_ROWS", 250);
  const int conditions = 60;
  for (int round = 0; round < rounds; ++round) {
    // Declared before the table so that it is destroyed after it, when the database has been
    // closed.
    TTempDir dir;
    ConditionTable table(dir.Path(), GetParam());
    std::mt19937 random(std::uint32_t(1000 * round + GetParam()));
    TDataCursor& writer = table.Open();
    std::vector<TRow> rows = RandomRows(random, rowCount);
    for (const TRow& row : rows) Append(writer, row);
    // Some records deleted: their slots must never come back.
    writer.First();
    std::vector<std::uint8_t> b(writer.RecordSize());
    int n = 0;
    while (writer.Next(b.data()) == CAIRN_NONE)
      if (++n % 7 == 0) writer.Delete(b.data(), true);

    // The reference has its own cursor, which carries no filter and walks in natural order. The
    // expected set therefore does not rest on the indexes under test, nor on the order and filters
    // that c is given below.
    TDataCursor& scan = table.Open();
    scan.SetIndex(kNaturalOrder);
    TDataCursor& c = table.Open();
    TConditionGenerator gen(random);
    for (int i = 0; i < conditions; ++i) {
      const std::string text = gen.Condition(2);
      const bool ci = random() % 4 == 0;
      TFilterOptimization options;
      // The threshold may change how a filter is answered but not which records it accepts, so it
      // is varied without any effect on the expected set.
      options.Threshold = random() % 2 == 0;
      TCursorFilter* f = c.CreateFilter(text, {.CaseInsensitive = ci}, options);
      SCOPED_TRACE(text + (ci ? " [case-insensitive]" : "") + " locale " +
                   std::to_string(GetParam()) + " round " + std::to_string(round));
      // The reference evaluates the tree the filter itself compiled. This compares two ways of
      // answering one tree; a parser mistake would change both sides alike and pass unnoticed.
      const std::set<std::uint32_t> expected = Reference(scan, *f->Tree());
      ASSERT_EQ(BitmapOf(c, f), expected) << "level " << int(f->Level());

      // Through the cursor's own rebuild, in a random order, beside a
      // second filter that combines with it.
      const int orders[] = {0, 1, 2, 3, 4, 5, 6, 7, kNaturalOrder};
      // The count must not depend on the order chosen. The 9 is the length of the list above: the
      // eight indexes and the natural order. An index added to the table needs a change in both.
      c.SetIndex(orders[random() % 9]);
      TCursorFilter* g = c.CreateFilter(gen.Condition(1), {});
      const std::set<std::uint32_t> second = Reference(scan, *g->Tree());
      c.ActivateFilter(f);
      c.ActivateFilter(g);
      std::size_t both = 0;
      // Two active filters combine as an AND, so the count is the size of the intersection: slots
      // {2, 5, 9} and {5, 9, 11} give 2.
      for (std::uint32_t s : expected) both += second.count(s);
      EXPECT_EQ(c.RecordCount(), std::int64_t(both));
      // Called without an argument because both filters have to go; one left active would narrow
      // the count for the next condition.
      c.FreeFilter();
    }
  }
}

// Any locale other than 0 is named "German". A third value needs a name of its own here, as
// GoogleTest does not accept duplicate names for parameterised tests.
INSTANTIATE_TEST_SUITE_P(Locales, ConditionModel, ::testing::Values(0, kGermanLocale),
                         [](const auto& info) { return info.param ? "German" : "Default"; });

// 100 records: Id 1 ... 100, Num = Id mod 20 (5 records each), Small = Id
// mod 4, Amount = Id / 2, calls DL0 ... DL9 (10 each), Loc NULL for Id
// divisible by 10.
class ConditionLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    table_ = std::make_unique<ConditionTable>(dir_.Path(), 0);
    TDataCursor& w = table_->Open();
    for (int i = 1; i <= 100; ++i) {
      TRow row;
      row.Id = i;
      row.Call = "DL" + std::to_string(i % 10);
      // Loc is "JO62QM" for the 50 odd Ids, "JN49AA" for 40 even ones and NULL for the 10
      // divisible by 10. Day is never set, so it is NULL in all 100 records. The expected counts
      // and levels below are worked out from these numbers.
      if (i % 10) row.Loc = i % 2 ? "JO62QM" : "JN49AA";
      row.Num = i % 20;
      row.Small = std::int16_t(i % 4);
      row.Amount = i / 2.0;
      row.Big = i;
      Append(w, row);
    }
  }
  // Must stay before table_: members are destroyed in reverse order, so the table closes its
  // database while the directory still exists.
  TTempDir dir_;
  std::unique_ptr<ConditionTable> table_;
};

// Level 2 means that indexes answer the whole condition, 1 that they answer part of it and records
// are read for the rest, 0 that the condition is left to a scan.
TEST_F(ConditionLevels, ShapesGiveTheirLevels) {
  struct TCase {
    const char* Text;
    bool CaseInsensitive;
    int Level;
  };
  const TCase cases[] = {
      {"Call = 'DL1'", false, 2},
      {"Call = 'DL1'", true, 2},  // the case-insensitive index CallLocCI
      {"Loc = 'JO62QM'", false, 2},
      {"Loc = 'JO62QM'", true, 0},  // no case-insensitive index begins with Loc
      {"UPPER(Call) = UPPER('dl1')", false, 2},
      {"Num > 5", false, 2},
      {"Num <= 3", false, 2},
      {"Num BETWEEN 2 AND 4", false, 2},
      {"Num IN (1, 2, 3)", false, 2},
      {"Num IN (1, 2, 3) AND Small = 1", false, 2},
      {"Num NOT IN (1, 2, 3)", false, 0},  // estimated by its widest item: 95
      {"Call LIKE 'DL%'", false, 0},       // all 100: above the scan threshold
      {"Call LIKE 'DL1%'", false, 2},
      {"Call LIKE '%1'", false, 0},
      {"Loc IS NULL", false, 2},
      {"Num IS NOT NULL", false, 0},  // all 100
      {"Num <> 5", false, 0},         // 95 of 100
      {"Amount > 10", false, 0},      // no index
      {"Num + 1 > 3", false, 0},
      {"Num = 2.5", false, 0},
      {"Small = 1 AND Num = 5", false, 2},
      {"Num = 1 AND Amount > 3", false, 1},
      {"Amount > 3 AND Num = 1", false, 1},
      {"Num = 1 OR Small = 2", false, 2},
      {"Num = 1 OR Amount > 3", false, 0},
      {"(Num = 1 AND Amount > 3) OR (Num = 2 AND Amount > 3)", false, 1},
      {"NOT (Num = 1)", false, 1},
      {"NOT (Amount = 1)", false, 0},
      {"Num <> 5 AND Small = 1", false, 2},  // raised back beside a served operand
      {"1 = 1", false, 2},
      {"Day = '2020-01-05'", false, 2},  // a text constant that is a date
      {"Day IS NULL", false, 0},         // every record has no Day
  };
  // The levels depend on the data as well as on the shape, through the estimated number of keys.
  // "Num > 5" covers 14 values of 5 records, 70 of 100, and is served; "Num <> 5" covers 95 and is
  // not. Other rows in SetUp can shift these results.
  TDataCursor& c = table_->Open();
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Text);
    TCursorFilter* f = c.CreateFilter(t.Text, {.CaseInsensitive = t.CaseInsensitive});
    EXPECT_EQ(int(f->Level()), t.Level);
    c.FreeFilter(f);
  }
}

// One condition under three settings. With no estimate the key count stays -1 and there is nothing
// to hold against the threshold. With an estimate but no threshold the 95 is known and ignored.
// With the defaults the same 95 makes the analysis prefer a scan.
TEST_F(ConditionLevels, WithoutEstimatesAnyServedComparisonIsFull) {
  TDataCursor& c = table_->Open();
  TFilterOptimization options;
  options.Estimate = false;
  TCursorFilter* f = c.CreateFilter("Num <> 5", {}, options);
  EXPECT_EQ(f->Level(), olFull);
  EXPECT_EQ(f->Tree()->EstKeyCount, -1);
  options.Estimate = true;
  options.Threshold = false;
  TCursorFilter* g = c.CreateFilter("Num <> 5", {}, options);
  EXPECT_EQ(g->Level(), olFull);
  EXPECT_EQ(g->Tree()->EstKeyCount, 95);
  TCursorFilter* h = c.CreateFilter("Num <> 5", {});
  EXPECT_EQ(h->Level(), olNone);
  EXPECT_EQ(h->Tree()->ScanPreferred, 1);
  c.ActivateFilter(h);
  // Preferring a scan changes the route and not the answer: 100 records less the 5 with Num = 5.
  EXPECT_EQ(c.RecordCount(), 95);
}

TEST_F(ConditionLevels, ServedFiltersReadNoRecords) {
  TDataCursor& c = table_->Open();
  const struct {
    const char* Text;
    bool CaseInsensitive;
    std::int64_t Count;
  } cases[] = {
      {"Call = 'DL3'", false, 10},         {"Call = 'dl3'", true, 10},
      {"Call LIKE 'DL3%'", false, 10},     {"Num IN (1, 2)", false, 10},
      {"Loc IS NULL", false, 10},          {"Num BETWEEN 3 AND 4", false, 10},
      {"Small = 1 AND Num = 5", false, 5},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Text);
    // The counters run on over the cursor's life, so differences are taken. Both are read before
    // CreateFilter, so that anything read while the filter is analysed counts too.
    const std::uint64_t before = c.FilterRecordsRead();
    const std::uint64_t keysBefore = c.FilterKeysRead();
    TCursorFilter* f = c.CreateFilter(t.Text, {.CaseInsensitive = t.CaseInsensitive});
    c.ActivateFilter(f);
    EXPECT_EQ(c.RecordCount(), t.Count);
    EXPECT_EQ(c.FilterRecordsRead(), before);
    // The entries of the ranges and no others (an AND walks both sides).
    EXPECT_LE(c.FilterKeysRead() - keysBefore, std::uint64_t(40));
    // At least one key per accepted record shows that the index did the work. The widest case is
    // the AND: 25 entries for Small = 1 and 5 for Num = 5 make 30, within the limit of 40.
    EXPECT_GE(c.FilterKeysRead() - keysBefore, std::uint64_t(t.Count));
    c.FreeFilter(f);
  }
  // A partly served AND reads only the records of its served side.
  const std::uint64_t before = c.FilterRecordsRead();
  TCursorFilter* f = c.CreateFilter("Amount > 20 AND Num = 1", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 3);  // Id 41, 61, 81
  // Num = 1 gives Ids 1, 21, 41, 61 and 81, and these five are read to test Amount. Their amounts
  // are 0.5, 10.5, 20.5, 30.5 and 40.5, of which three exceed 20.
  EXPECT_EQ(c.FilterRecordsRead() - before, 5u);
}

TEST_F(ConditionLevels, NullTextsCompareAsTheEmptyText) {
  // The record-by-record evaluation takes a NULL text for the empty text:
  // it is below every constant and unequal to each, and the index ranges
  // give the same answer.
  TDataCursor& c = table_->Open();
  const struct {
    const char* Text;
    std::int64_t Count;
  } cases[] = {{"Loc <> 'JO62QM'", 50}, {"Loc < 'JO'", 50}, {"Loc >= 'A'", 90}};
  // The first two counts are the 40 records with "JN49AA" and the 10 with NULL; the third is all
  // records but those 10.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.Text);
    TCursorFilter* f = c.CreateFilter(t.Text, {});
    c.ActivateFilter(f);
    EXPECT_EQ(c.RecordCount(), t.Count);
    c.FreeFilter(f);
  }
}

TEST_F(ConditionLevels, LocateByScanUsesTheIndexOfItsFirstField) {
  TDataCursor& c = table_->Open();
  // Natural order, so that the current index cannot be what finds the record.
  c.SetIndex(kNaturalOrder);
  std::vector<std::uint8_t> values(c.RecordSize(), 0), out(c.RecordSize());
  const std::int32_t num = 7;
  const double amount = 3.5;
  c.SetField(4, values.data(), &num, 4);
  c.SetField(6, values.data(), &amount, 8);
  const std::int16_t fields[] = {4, 6};  // no index has Num, Amount as its first fields
  const std::uint64_t before = c.FilterRecordsRead();
  // Amount is half the Id, so among the records with Num = 7 the value 3.5 belongs to Id 7 alone;
  // Id 27 already has 13.5.
  ASSERT_TRUE(c.Locate(2, fields, values.data(), 0, false, out.data()));
  std::int32_t id = 0;
  c.GetField(1, out.data(), &id);
  EXPECT_EQ(id, 7);
  // The index NumDesc gives Id 7, 27, 47, 67, 87; Amount is tested on those.
  EXPECT_EQ(c.FilterRecordsRead() - before, 5u);
  const std::int32_t missing = 99;
  // Amount keeps its 3.5 and just Num is replaced. Num runs from 0 to 19, so no record matches 99.
  c.SetField(4, values.data(), &missing, 4);
  EXPECT_FALSE(c.Locate(2, fields, values.data(), 0, false, out.data()));
}

TEST_F(ConditionLevels, EmptyTableGivesAnEmptySet) {
  TTempDir dir;
  // A table of its own, since the fixture's already holds 100 records. The condition has an
  // unindexed side, which would need records to be read if there were any.
  ConditionTable empty(dir.Path(), 0);
  TDataCursor& c = empty.Open();
  TCursorFilter* f = c.CreateFilter("Num = 1 OR Amount > 2", {});
  c.ActivateFilter(f);
  EXPECT_EQ(c.RecordCount(), 0);
  EXPECT_EQ(c.FilterRecordsRead(), 0u);
}

}  // namespace
}  // namespace cairn::testing
