// The delimited text of EXPORT and IMPORT TABLE: DATE and TIME formats
// written and read back (with what reading lets pass and what it refuses),
// quoting of fields, and the reader's records, lines and malformed input.

#include "db/sql/delimited_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "db/types/date_time.h"

namespace cairn::testing {
namespace {

// Checks the delimited text layer from both ends. Format patterns are parsed once, then used to
// turn day numbers and milliseconds into text and back, so one table of cases covers both
// directions. Field quoting is checked on single strings. The reader is run over in-memory streams
// and reports malformed input through a callback, which here throws so that a test can catch the
// position.
std::int32_t Day(int y, unsigned m, unsigned d) {
  return *DayNumberOf(y, m, d);
}
// Milliseconds since midnight: 13:30:05.250 gives ((13 * 60 + 30) * 60 + 5) * 1000 + 250 =
// 48605250.
constexpr std::int32_t Ms(int h, int m, int s, int z = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + z;
}

// EXPECT_TRUE records a refused format but does not stop the test, so a known format is returned
// instead of dereferencing an empty optional.
TDateTimeFormat DateFormat(const std::string& text) {
  std::string why;
  auto f = TDateTimeFormat::ParseDate(text, why);
  EXPECT_TRUE(f.has_value()) << text << ": " << why;
  return f ? *f : *TDateTimeFormat::ParseDate("yyyy-mm-dd", why);
}
TDateTimeFormat TimeFormat(const std::string& text) {
  std::string why;
  auto f = TDateTimeFormat::ParseTime(text, why);
  EXPECT_TRUE(f.has_value()) << text << ": " << why;
  return f ? *f : *TDateTimeFormat::ParseTime("hh:mm", why);
}

// The whole text read, or nullopt.
std::optional<std::int32_t> ReadAll(const TDateTimeFormat& f, const std::string& text) {
  std::size_t pos = 0;
  auto v = f.Read(text, pos);
  // Read moves pos past what it used and may stop early; without this check, trailing text as in
  // "12:30x" could pass as a valid value.
  if (v && pos != text.size()) return std::nullopt;
  return v;
}

TEST(DateTimeFormat, WritesAndReadsBack) {
  struct TCase {
    bool Date;
    const char* Format;
    std::int32_t Value;
    const char* Text;
  };
  // The two "yy" rows pin the century from both sides: 99 reads back as 1999 and 49 as 2049. The
  // "ampm" rows cover both twelves, since midnight is 12 AM and noon is 12 PM.
  const TCase cases[] = {
      {true, "yyyy-mm-dd", Day(2024, 5, 1), "2024-05-01"},
      {true, "dd.mm.yyyy", Day(2024, 5, 1), "01.05.2024"},
      {true, "m/d/yyyy", Day(2024, 12, 9), "12/9/2024"},
      {true, "yy-mm-dd", Day(1999, 12, 31), "99-12-31"},
      {true, "yy-mm-dd", Day(2049, 1, 1), "49-01-01"},
      {true, "yyyy-mm-dd", Day(1, 1, 1), "0001-01-01"},
      {true, "YYYY/MM/DD", Day(9999, 12, 31), "9999/12/31"},
      {false, "hh:mm:ss.zzz ampm", Ms(0, 0, 0), "12:00:00.000 AM"},
      {false, "hh:mm:ss.zzz ampm", Ms(12, 0, 0), "12:00:00.000 PM"},
      {false, "hh:mm:ss.zzz ampm", Ms(13, 30, 5, 250), "01:30:05.250 PM"},
      {false, "hh:mm:ss.zzz ampm", Ms(23, 59, 59, 999), "11:59:59.999 PM"},
      {false, "hh:mm:ss", Ms(23, 59, 59), "23:59:59"},
      {false, "h.mm am/pm", Ms(9, 5, 0), "9.05 AM"},
      {false, "hh:mm:ss.zzz", Ms(0, 0, 0, 1), "00:00:00.001"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.Text);
    const TDateTimeFormat f = c.Date ? DateFormat(c.Format) : TimeFormat(c.Format);
    EXPECT_EQ(f.Format(c.Value), c.Text);
    EXPECT_EQ(ReadAll(f, c.Text), c.Value);
  }
}

TEST(DateTimeFormat, ReadingLetsShortFormsPassAndRefusesWrongOnes) {
  const TDateTimeFormat time = TimeFormat("hh:mm:ss.zzz ampm");
  EXPECT_EQ(ReadAll(time, "12:30"), Ms(12, 30, 0));
  EXPECT_EQ(ReadAll(time, "1:05 pm"), Ms(13, 5, 0));
  EXPECT_EQ(ReadAll(time, "12:05:07 am"), Ms(0, 5, 7));
  // Without an AM or PM marker the hour counts on the 24-hour clock, even under an "ampm" format.
  // The fraction is a decimal one, so ".5" is 500 ms, not 5.
  EXPECT_EQ(ReadAll(time, "17:45:00.5"), Ms(17, 45, 0, 500));
  // With a marker the hour must lie in 1 to 12, which rules out "13:00 PM" and "0:10 AM"; a lone
  // hour is not a time either.
  for (const char* bad : {"24:00", "12:60", "13:00 PM", "0:10 AM", "ab", "12:30x", "12", ""})
    EXPECT_EQ(ReadAll(time, bad), std::nullopt) << bad;

  const TDateTimeFormat date = DateFormat("yyyy-mm-dd");
  EXPECT_EQ(ReadAll(date, "2010-5-3"), Day(2010, 5, 3));
  for (const char* bad :
       {"2024-02-30", "2024-13-01", "2024/05/01", "2024-05", "0000-01-01", "20240-01-01", ""})
    EXPECT_EQ(ReadAll(date, bad), std::nullopt) << bad;
  // A timestamp is read as a date, then a time, from one text.
  std::size_t pos = 0;
  const std::string ts = "2024-05-01 23:59";
  EXPECT_EQ(date.Read(ts, pos), Day(2024, 5, 1));
  // The position stops on the blank after the ten date characters, where reading the time can take
  // over.
  EXPECT_EQ(pos, 10u);
}

TEST(DateTimeFormat, RefusesFormatsItCannotRead) {
  std::string why;
  // A date format needs year, month and day, each once: "yyyy-mm" lacks the day and
  // "yyyy-mm-dd-yy" repeats the year.
  for (const char* f : {"yyyy-qq-dd", "yyyy-mm", "yyyy-mm-dd-yy", "yyy-mm-dd", "mmm d yyyy"}) {
    EXPECT_FALSE(TDateTimeFormat::ParseDate(f, why).has_value()) << f;
    EXPECT_FALSE(why.empty());
  }
  for (const char* f : {"mm:ss", "hh:mm:zz", "hh:mm:hh", "hh:mm x"})
    EXPECT_FALSE(TDateTimeFormat::ParseTime(f, why).has_value()) << f;
}

TEST(DelimitedField, QuotesWhatWouldBreakTheLine) {
  EXPECT_EQ(DelimitedField("plain text", ','), "plain text");
  EXPECT_EQ(DelimitedField("a,b", ','), "\"a,b\"");
  // Only the separator in use forces quotes, so a comma stays bare when fields are split by
  // semicolons.
  EXPECT_EQ(DelimitedField("a,b", ';'), "a,b");
  EXPECT_EQ(DelimitedField("a;b", ';'), "\"a;b\"");
  EXPECT_EQ(DelimitedField("say \"hi\"", ','), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(DelimitedField("two\nlines", '\t'), "\"two\nlines\"");
  EXPECT_EQ(DelimitedField("cr\r", ','), "\"cr\r\"");
  EXPECT_EQ(DelimitedField("", ','), "");
}

struct TFailure : std::runtime_error {
  TFailure(std::int64_t line, int column, const std::string& m)
      : std::runtime_error(m), Line(line), Column(column) {}
  std::int64_t Line;
  int Column;
};

// Throwing leaves Next at the first fault, so the reader never carries on with a broken record.
TDelimitedReader::TFail Thrower() {
  return
      [](std::int64_t line, int column, const std::string& m) { throw TFailure(line, column, m); };
}

TEST(DelimitedReader, ReadsRecordsOverLinesAndKeepsLineBreaksInQuotes) {
  std::istringstream in(
      "a,\"b,\"\"c\"\"\"\r\n"
      "\"multi\nline\r\nfield\",x\n"
      "\n"
      ",\n"
      "\"\",last");
  TDelimitedReader reader(in, ',', Thrower());
  std::vector<TDelimitedField> f;
  ASSERT_TRUE(reader.Next(f));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Text, "a");
  EXPECT_EQ(f[1].Text, "b,\"c\"");
  EXPECT_TRUE(f[1].Quoted);
  EXPECT_EQ(reader.RecordLine(), 1);
  ASSERT_TRUE(reader.Next(f));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Text, "multi\nline\r\nfield");
  EXPECT_EQ(f[1].Text, "x");
  // A field carries the line it starts on, which differs from the record's first line once an
  // earlier field spans lines.
  EXPECT_EQ(f[1].Line, 4);
  EXPECT_EQ(reader.RecordLine(), 2);
  ASSERT_TRUE(reader.Next(f));  // the empty line
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Text, "");
  EXPECT_FALSE(f[0].Quoted);
  EXPECT_EQ(reader.RecordLine(), 5);
  ASSERT_TRUE(reader.Next(f));
  EXPECT_EQ(f.size(), 2u);
  ASSERT_TRUE(reader.Next(f));  // the last line has no line end
  ASSERT_EQ(f.size(), 2u);
  // Quoted tells "" from a field with nothing in it, although both have empty text.
  EXPECT_TRUE(f[0].Quoted);
  EXPECT_EQ(f[1].Text, "last");
  EXPECT_EQ(reader.RecordLine(), 7);
  EXPECT_FALSE(reader.Next(f));
  EXPECT_EQ(reader.BytesRead(), in.str().size());
}

TEST(DelimitedReader, MalformedInputNamesLineAndColumn) {
  struct TCase {
    const char* Input;
    std::int64_t Line;
    int Column;
  };
  const TCase cases[] = {
      {"ok,ok\n1,\"open\nstill open", 2, 2},
      {"1,\"closed\"then\n", 1, 2},
      {"ok\n1,2,a\"b\n", 2, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Input);
    std::istringstream in(c.Input);
    TDelimitedReader reader(in, ',', Thrower());
    std::vector<TDelimitedField> f;
    try {
      while (reader.Next(f)) {
      }
      // Reached only when the reader gets to the end of the input without reporting a fault.
      ADD_FAILURE() << "no failure";
    } catch (const TFailure& e) {
      EXPECT_EQ(e.Line, c.Line);
      EXPECT_EQ(e.Column, c.Column);
    }
  }
}

}  // namespace
}  // namespace cairn::testing
