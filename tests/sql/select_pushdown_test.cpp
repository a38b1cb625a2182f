// WHERE conditions of one table answered through its indexes: the same
// rows in a table with an index on every column and in a copy without
// indexes, for the shapes the indexes serve, their combinations, NULL
// texts, and the tables of a join.
#include <gtest/gtest.h>

#include <algorithm>

#include "select_fixture.h"

namespace cairn::testing {
namespace {

class SelectPushDown : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    const std::vector<TColumnDef> columns = {
        {"Id", ftInteger}, {"Call", ftString, 10}, {"Num", ftInteger}, {"Day", ftDate}};
    std::vector<std::vector<TSqlValue>> rows;
    const char* calls[] = {"DL1ABC", "dl1abc", "OK1XY", "", "PA3Q", "DK2AA", "ok1xy"};
    for (int i = 1; i <= 60; ++i) {
      rows.push_back({Int(i), Str(calls[i % 7]), i % 9 == 0 ? Null() : Int(i % 13 - 6),
                      i % 11 == 0 ? Null() : Date(2020, 1, unsigned(1 + i % 28))});
    }
    CreateTable("plain", columns, rows);
    CreateTable("indexed", columns, rows, {{2}, {3}, {4}, {3, 1}});
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SelectPushDown, IndexedAndPlainTablesGiveTheSameRows) {
  const char* conditions[] = {
      "Call = 'DL1ABC'",
      "Call <> 'DL1ABC'",
      "Call < 'M'",
      "Call >= 'OK'",
      "Call IS NULL",
      "Call IS NOT NULL",
      "Call LIKE 'DL%'",
      "Call NOT LIKE 'ok%'",
      "UPPER(Call) = UPPER('ok1xy')",
      "Call IN ('PA3Q', 'DK2AA', 'XX')",
      "Call BETWEEN 'D' AND 'P'",
      "Num = 3",
      "Num <> 3",
      "Num < 0 AND Call = 'PA3Q'",
      "Num BETWEEN -2 AND 2 OR Day = '2020-01-05'",
      "NOT (Num IN (1, 2, 3))",
      "Num IS NULL OR Day IS NULL",
      "Day > '2020-01-20' AND Id > 30",
      "Num NOT BETWEEN -3 AND 3",
      "Num + 1 = 4",
      "Id = 7 OR Num * 2 = 4",
  };
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    const std::string tail = std::string(" WHERE ") + where;
    const TRows plain = Sorted(Run("SELECT Id, Call, Num FROM plain" + tail));
    EXPECT_EQ(Sorted(Run("SELECT Id, Call, Num FROM indexed" + tail)), plain);
  }
  // In a join each table is narrowed by its own conditions first.
  EXPECT_EQ(Sorted(Run("SELECT a.Id, b.Id FROM indexed a, indexed b WHERE a.Id = b.Num AND "
                       "a.Call = 'PA3Q' AND b.Day < '2020-01-10'")),
            Sorted(Run("SELECT a.Id, b.Id FROM plain a, plain b WHERE a.Id = b.Num AND "
                       "a.Call = 'PA3Q' AND b.Day < '2020-01-10'")));
}

// A condition an index serves lets few rows through (walked through the
// cursor's filter) or many (one pass over the table, the matching slots
// marked); either way the rows come in the table's order, as from a table
// without indexes, and a join's inner table is
// narrowed the same way.
TEST_F(SelectPushDown, FewAndManyMatchingRowsInTableOrder) {
  const std::vector<TColumnDef> columns = {{"Id", ftInteger}, {"Num", ftInteger}};
  std::vector<std::vector<TSqlValue>> rows;
  for (int i = 1; i <= 400; ++i) rows.push_back({Int(i), Int((i * 37) % 100)});
  CreateTable("bigplain", columns, rows);
  CreateTable("bigindexed", columns, rows, {{2}});
  const char* conditions[] = {
      "Num = 11",                   // four rows: the filter walk
      "Num >= 40",                  // most rows: the bitmap pass
      "Num < 60 AND Num > 10",      // two served conditions together
      "Num > 20 AND Id * 3 < 900",  // a served one and one evaluated per row
      "Num = 11 OR Num = 50",
  };
  for (const char* where : conditions) {
    SCOPED_TRACE(where);
    const std::string tail = std::string(" WHERE ") + where;
    const TRows plain = Run("SELECT Id, Num FROM bigplain" + tail);
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(Run("SELECT Id, Num FROM bigindexed" + tail), plain);
  }
  EXPECT_EQ(Run("SELECT a.Id, b.Id FROM bigindexed a LEFT JOIN bigindexed b ON a.Num = b.Id AND "
                "b.Num >= 30 WHERE a.Id < 40"),
            Run("SELECT a.Id, b.Id FROM bigplain a LEFT JOIN bigplain b ON a.Num = b.Id AND "
                "b.Num >= 30 WHERE a.Id < 40"));
}

}  // namespace
}  // namespace cairn::testing
