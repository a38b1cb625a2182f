// Differential test of SELECT: random small tables and generated SELECTs
// run by this engine and by SQLite on the same rows; results compared as
// multisets, and in order on the ORDER BY columns where ORDER BY fixes it.
//
// Where the two engines differ by design, the generator avoids the case or
// the comparison normalises it:
//  - two-valued NULL logic (NULL = NULL is TRUE here, NULL <> x is TRUE):
//    join keys, IN operands and columns compared with = or <> hold no
//    NULLs; nullable columns are compared only with <, >, <= and >=, which
//    both engines answer FALSE for NULL;
//  - an empty string is NULL here and trailing blanks are removed: the
//    generated strings are never empty and never end in a blank;
//  - COUNT(column) of a group whose values are all NULL is NULL here and 0
//    in SQLite: SQLite's side is wrapped in NULLIF(..., 0);
//  - INTERSECT ALL and EXCEPT ALL have no SQLite counterpart: only UNION,
//    UNION ALL, INTERSECT and EXCEPT are compared;
//  - string order is by bytes on both sides (locale 0 and SQLite's BINARY).
//
// Size: CAIRN_DIFF_QUERIES statements (default 120) over tables of
// CAIRN_DIFF_ROWS rows (default 30), seed CAIRN_DIFF_SEED.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "select_fixture.h"

namespace cairn::testing {
namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

class SelectDifferential : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(lite_);
    SelectTest::TearDown();
  }

  void MakeTables(std::mt19937& rng, int rowCount) {
    const char* strings[] = {"ab", "AB", "Ab", "b", "B", "ba", "abc", "z"};
    for (const char* name : {"t1", "t2", "t3"}) {
      std::vector<std::vector<TSqlValue>> rows;
      std::string sql =
          std::string("CREATE TABLE ") + name + " (K INTEGER, S TEXT, V INTEGER, D INTEGER)";
      sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr);
      for (int i = 0; i < rowCount; ++i) {
        const int k = static_cast<int>(rng() % 6);
        const std::string s = strings[rng() % 8];
        const bool vNull = rng() % 5 == 0;
        const int v = static_cast<int>(rng() % 21) - 10;
        const bool dNull = rng() % 6 == 0;
        const std::int32_t d = *DayNumberOf(2000, 1, 1) + static_cast<std::int32_t>(rng() % 40);
        rows.push_back(
            {Int(k), Str(s), vNull ? Null() : Int(v), dNull ? Null() : TSqlValue::MakeDate(d)});
        sql = std::string("INSERT INTO ") + name + " VALUES (" + std::to_string(k) + ",'" + s +
              "'," + (vNull ? "NULL" : std::to_string(v)) + "," +
              (dNull ? "NULL" : std::to_string(d)) + ")";
        sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, nullptr);
      }
      // An index on each column, so that WHERE conditions of one table are
      // also answered through index ranges.
      CreateTable(name, {{"K", ftInteger}, {"S", ftString, 8}, {"V", ftInteger}, {"D", ftDate}},
                  rows, {{1}, {2}, {3}, {4}});
    }
  }

  // SQLite's rows, dates (day numbers in columns named D...) as text.
  TRows Lite(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(lite_);
    TRows rows;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          row.push_back("<null>");
          continue;
        }
        const std::string name = sqlite3_column_name(st, i);
        if (name[0] == 'D')
          row.push_back(DateToText(sqlite3_column_int(st, i)));
        else
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

struct TGenerated {
  std::string Ours, Theirs;
  std::vector<int> OrderColumns;  // result columns fixed by ORDER BY, in order
};

TGenerated Generate(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* ops[] = {"<", ">", "<=", ">="};
  auto cmp = [&](const std::string& col) {
    return col + " " + ops[pick(4)] + " " + std::to_string(pick(21) - 10);
  };
  TGenerated g;
  std::string from, whereOurs, whereTheirs;
  const int shape = pick(9);
  std::string a = "a";
  switch (pick(4)) {
    case 0:
      from = "t1 a";
      break;
    case 1:
      from = "t1 a INNER JOIN t2 b ON a.K = b.K";
      break;
    case 2:
      from = "t1 a LEFT OUTER JOIN t2 b ON a.K = b.K";
      break;
    default:
      from = "t1 a INNER JOIN t2 b ON a.K = b.K INNER JOIN t3 c ON b.K = c.K";
      break;
  }
  const bool joined = from.find("JOIN") != std::string::npos;
  std::string where;
  switch (pick(5)) {
    case 0:
      where = " WHERE " + cmp("a.V");
      break;
    case 1:
      where = " WHERE a.S = '" + std::string(pick(2) ? "ab" : "B") + "'";
      break;
    case 2:
      where = " WHERE a.K IN (SELECT K FROM t3 WHERE " + cmp("V") + ")";
      break;
    case 3:
      where = " WHERE a.K NOT IN (SELECT K FROM t3 WHERE " + cmp("V") + ")";
      break;
    default:
      break;
  }
  if (joined && pick(3) == 0) where += (where.empty() ? " WHERE " : " AND ") + cmp("b.V");
  const std::string desc = pick(2) ? " DESC" : "";
  switch (shape) {
    case 0:
    case 1: {  // plain, ordered
      g.Ours = "SELECT a.S, a.K, a.V, a.D FROM " + from + where + " ORDER BY a.S" + desc + ", a.V";
      g.OrderColumns = {0, 2};
      break;
    }
    case 2: {  // grouped with every aggregate
      const std::string grp = pick(2) ? "a.S" : "a.K";
      g.Ours = "SELECT " + grp +
               ", COUNT(a.V) AS C, COUNT(*) AS N, SUM(a.V) AS SV, MIN(a.V) AS "
               "MI, MAX(a.D) AS DX FROM " +
               from + where + " GROUP BY " + grp.substr(2) + " ORDER BY " + grp.substr(2) + desc;
      g.Theirs = "SELECT " + grp +
                 ", NULLIF(COUNT(a.V), 0) AS C, COUNT(*) AS N, SUM(a.V) AS SV, "
                 "MIN(a.V) AS MI, MAX(a.D) AS DX FROM " +
                 from + where + " GROUP BY " + grp + " ORDER BY " + grp + desc;
      g.OrderColumns = {0};
      break;
    }
    case 3:  // distinct
      g.Ours = "SELECT DISTINCT a.S, a.K FROM " + from + where;
      break;
    case 4: {  // TOP over a full ordering
      const int n = pick(8);
      g.Ours = "SELECT a.K, a.S, a.V FROM " + from + where + " ORDER BY a.K" + desc +
               ", a.S, a.V TOP " + std::to_string(n);
      g.Theirs = "SELECT a.K, a.S, a.V FROM " + from + where + " ORDER BY a.K" + desc +
                 ", a.S, a.V LIMIT " + std::to_string(n);
      g.OrderColumns = {0, 1, 2};
      break;
    }
    case 5: {  // set operations
      const char* kinds[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
      const std::string kind = kinds[pick(4)];
      g.Ours = "SELECT K, S FROM t1 WHERE " + cmp("V") + " " + kind +
               " SELECT K, S FROM t2 WHERE " + cmp("V");
      break;
    }
    case 6: {  // aggregate only
      g.Ours = "SELECT COUNT(*) AS N, MAX(a.V) AS MX, MIN(a.S) AS MS FROM " + from + where;
      g.Theirs =
          "SELECT NULLIF(COUNT(*), 0) AS N, MAX(a.V) AS MX, MIN(a.S) AS MS FROM " + from + where;
      break;
    }
    default: {  // joined columns
      const std::string other = joined ? "b.V" : "a.V";
      g.Ours = "SELECT a.K, a.S, " + other + " AS BV FROM " + from + where;
      break;
    }
  }
  if (g.Theirs.empty()) g.Theirs = g.Ours;
  return g;
}

TEST_F(SelectDifferential, RandomSelectsMatchSqlite) {
  const int seed = EnvInt("CAIRN_DIFF_SEED", 1234);
  std::mt19937 rng(static_cast<unsigned>(seed));
  MakeTables(rng, EnvInt("CAIRN_DIFF_ROWS", 30));
  const int queries = EnvInt("CAIRN_DIFF_QUERIES", 120);
  for (int q = 0; q < queries; ++q) {
    const TGenerated g = Generate(rng);
    TRows ours = Run(g.Ours);
    TRows theirs = Lite(g.Theirs);
    if (!g.OrderColumns.empty()) {
      auto keys = [&](const TRows& rows) {
        TRows k;
        for (const auto& r : rows) {
          std::vector<std::string> key;
          for (int c : g.OrderColumns) key.push_back(r[c]);
          k.push_back(key);
        }
        return k;
      };
      ASSERT_EQ(keys(ours), keys(theirs)) << g.Ours;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    ASSERT_EQ(ours, theirs) << g.Ours;
    statements_.clear();
  }
}

}  // namespace
}  // namespace cairn::testing
