// Delimited text, the file format of EXPORT TABLE and IMPORT TABLE: one
// record per line, fields separated by a delimiter character, quoted as
// RFC 4180 quotes them (a field holding the delimiter, a double quote, a
// carriage return or a line feed is enclosed in double quotes, its double
// quotes doubled). Lines end in CR LF when written; reading takes CR LF or
// LF. A quoted field may run over several lines and keeps its line breaks.
//
// Also the text forms of dates and times after a DATE or TIME format:
//   date  yyyy (year, four digits), yy (two digits: 00-49 are 20xx, 50-99
//         19xx), y (the year without padding), mm / m (month, padded or
//         not), dd / d (day); every other character stands for itself.
//   time  hh / h (hour), mm / m (minute), ss / s (second), zzz
//         (milliseconds), ampm (AM or PM after a 12-hour clock); every
//         other character stands for itself.
// Reading accepts one or two digits where one is written (four for a
// year); the seconds, the milliseconds and the AM/PM marker may be left
// out together with the characters written before them (12:30 reads with
// "hh:mm:ss.zzz ampm"), and AM or PM is read in any case.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

// A checked DATE or TIME format. Construction fails (returns nullopt from
// Parse, with the reason) for unknown letters, repeated or missing parts.
class TDateTimeFormat {
 public:
  static std::optional<TDateTimeFormat> ParseDate(const std::string& text, std::string& why);
  static std::optional<TDateTimeFormat> ParseTime(const std::string& text, std::string& why);

  // Day number (date) or milliseconds of the day (time) to text.
  std::string Format(std::int32_t value) const;
  // Reads a value from text[pos...]; advances pos past what it read.
  // nullopt when the text does not match or names no valid date/time.
  std::optional<std::int32_t> Read(std::string_view text, std::size_t& pos) const;
  const std::string& Text() const { return text_; }

 private:
  enum class TPart : std::uint8_t { Literal, Year, Month, Day, Hour, Minute, Second, Milli, AmPm };
  struct TItem {
    TPart Part = TPart::Literal;
    int Width = 0;        // letters written (numbers)
    std::string Literal;  // Literal items
  };
  bool date_ = true;
  bool twelveHour_ = false;
  std::string text_;
  std::vector<TItem> items_;
};

// One field as read.
struct TDelimitedField {
  std::string Text;
  bool Quoted = false;
  std::int64_t Line = 0;  // the line the field begins on (from 1)
};

// The field as written: quoted when it must be.
std::string DelimitedField(std::string_view text, char delimiter);
// The record separator written after each record.
constexpr const char* kDelimitedLineEnd = "\r\n";

// Reads records from a stream. Malformed input (a quote inside an unquoted
// field, text after a closing quote, a quoted field open at the end of the
// input) is passed to `fail` with its line and field number; `fail` must
// throw.
class TDelimitedReader {
 public:
  using TFail = std::function<void(std::int64_t line, int column, const std::string& message)>;
  TDelimitedReader(std::istream& in, char delimiter, TFail fail);

  // The next record; false at the end of the input. A line with nothing on
  // it gives one empty unquoted field.
  bool Next(std::vector<TDelimitedField>& fields);
  // The line the last record began on.
  std::int64_t RecordLine() const { return recordLine_; }
  std::uint64_t BytesRead() const { return bytes_; }

 private:
  int Get();
  int Peek();

  std::istream& in_;
  char delimiter_;
  TFail fail_;
  std::int64_t line_ = 1;
  std::int64_t recordLine_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace cairn
