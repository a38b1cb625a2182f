/*
 * Checks the conversion of calendar dates to day numbers and back, including dates that do not
 * exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/sql/bcd.h"
#include "db/sql/date_time.h"
#include "db/sql/like_match.h"
#include "db/sql/sql_value.h"
#include "db/sql/value_convert.h"
#include "db/sql/value_ops.h"

namespace cairn {
namespace {

TEST(SqlDate, DayNumbersStartAtYearOne) {
  EXPECT_EQ(DayNumberOf(1, 1, 1), 1);
  EXPECT_EQ(DayNumberOf(1, 12, 31), 365);
  // 2010 is not a leap year, so 29 February gives no number instead of rolling over to 1 March.
  EXPECT_EQ(DayNumberOf(2010, 2, 29), std::nullopt);
  EXPECT_EQ(DayNumberOf(0, 1, 1), std::nullopt);
  auto d = DayNumberOf(2010, 5, 30);
  ASSERT_TRUE(d);
  TCivilDate c = CivilDateOf(*d);
  EXPECT_EQ(c.Year, 2010);
  EXPECT_EQ(c.Month, 5u);
  EXPECT_EQ(c.Day, 30u);
  // 1899-12-30 is day 693594 in this numbering.
  EXPECT_EQ(DayNumberOf(1899, 12, 30), 693594);
}

}  // namespace
}  // namespace cairn
