/*
 * Converts dates and times to and from text by a format string, and writes and reads the fields of
 * delimited text. ParseDate and ParseTime turn a format into a list of items, literal runs and
 * date or time parts, and both Format and Read walk that list, so one format serves output and
 * input. DelimitedField quotes a value in the form that TDelimitedReader::Next takes apart again.
 * Next pulls one record per call directly from the stream buffer through Peek and Get, and Get
 * keeps the line and byte counts as characters are consumed.
 */
#include "db/sql/delimited_text.h"

#include <cctype>
#include <cstdio>

#include "db/types/date_time.h"

namespace cairn {

namespace {

// The cast matters: std::tolower is undefined for a negative char, which bytes above 127 are where
// char is signed.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  // The position is tested first because the subtraction is unsigned and would wrap to a huge
  // length for a pos past the end.
  if (pos > text.size() || text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(text[pos + i]) != Lower(word[i])) return false;
  return true;
}

// The width is a minimum: 7 with width 2 gives "07", while 2010 with width 1 stays "2010".
std::string Padded(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

// Splits the format into runs of one repeated letter, in any case, and runs of other characters.
// Returns nothing and sets why when a run is no date part, a part occurs twice, or the year, month
// or day is missing.
std::optional<TDateTimeFormat> TDateTimeFormat::ParseDate(const std::string& text,
                                                          std::string& why) {
  TDateTimeFormat f;
  f.date_ = true;
  f.text_ = text;
  int seen[3] = {0, 0, 0};
  for (std::size_t i = 0; i < text.size();) {
    const char c = Lower(text[i]);
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      // Neighbouring non-letters are gathered into one literal item. This counts on a default item
      // having Part Literal, and Read relies on the merging when it pairs a literal with the part
      // after it.
      if (f.items_.empty() || f.items_.back().Part != TPart::Literal) f.items_.push_back({});
      f.items_.back().Literal += text[i++];
      continue;
    }
    std::size_t n = 1;
    while (i + n < text.size() && Lower(text[i + n]) == c) ++n;
    TItem item;
    item.Width = static_cast<int>(n);
    int slot = -1;
    if (c == 'y' && (n == 1 || n == 2 || n == 4)) {
      item.Part = TPart::Year;
      slot = 0;
    } else if (c == 'm' && n <= 2) {
      item.Part = TPart::Month;
      slot = 1;
    } else if (c == 'd' && n <= 2) {
      item.Part = TPart::Day;
      slot = 2;
    } else {
      why = "'" + text.substr(i, n) + "' is not a part of a date format (yyyy, yy, mm, m, dd, d)";
      return std::nullopt;
    }
    // Tests the count before raising it, so the first occurrence passes and the second fails.
    if (seen[slot]++) {
      why = "the date format names the " +
            std::string(slot == 0   ? "year"
                        : slot == 1 ? "month"
                                    : "day") +
            " twice";
      return std::nullopt;
    }
    f.items_.push_back(item);
    i += n;
  }
  if (!seen[0] || !seen[1] || !seen[2]) {
    why = "a date format needs the year, the month and the day";
    return std::nullopt;
  }
  return f;
}

// Works like ParseDate, but here a run of m means minutes. Only the hour and the minute are
// required; seconds, milliseconds and the AM/PM marker may be absent from the format.
std::optional<TDateTimeFormat> TDateTimeFormat::ParseTime(const std::string& text,
                                                          std::string& why) {
  TDateTimeFormat f;
  f.date_ = false;
  f.text_ = text;
  int seen[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < text.size();) {
    const char c = Lower(text[i]);
    TItem item;
    int slot = -1;
    std::size_t n = 1;
    // The marker has to be recognised before the letter runs, where its "a" would be rejected as
    // an unknown part.
    if (StartsWithNoCase(text, i, "am/pm") || StartsWithNoCase(text, i, "ampm")) {
      n = StartsWithNoCase(text, i, "am/pm") ? 5 : 4;
      item.Part = TPart::AmPm;
      slot = 4;
      f.twelveHour_ = true;
    } else if (!std::isalpha(static_cast<unsigned char>(c))) {
      if (f.items_.empty() || f.items_.back().Part != TPart::Literal) f.items_.push_back({});
      f.items_.back().Literal += text[i++];
      continue;
    } else {
      while (i + n < text.size() && Lower(text[i + n]) == c) ++n;
      item.Width = static_cast<int>(n);
      if (c == 'h' && n <= 2) {
        item.Part = TPart::Hour;
        slot = 0;
      } else if (c == 'm' && n <= 2) {
        item.Part = TPart::Minute;
        slot = 1;
      } else if (c == 's' && n <= 2) {
        item.Part = TPart::Second;
        slot = 2;
      } else if (c == 'z' && n == 3) {
        item.Part = TPart::Milli;
        slot = 3;
      } else {
        why = "'" + text.substr(i, n) +
              "' is not a part of a time format (hh, h, mm, m, ss, s, zzz, ampm)";
        return std::nullopt;
      }
    }
    if (seen[slot]++) {
      why = "the time format names a part twice";
      return std::nullopt;
    }
    f.items_.push_back(item);
    i += n;
  }
  if (!seen[0] || !seen[1]) {
    why = "a time format needs the hour and the minute";
    return std::nullopt;
  }
  return f;
}

// A date value is a day number and a time value is milliseconds since midnight. With "h:mm ampm",
// 47105250 splits into 13 hours, 5 minutes, 5 seconds and 250 milliseconds and gives "1:05 PM".
std::string TDateTimeFormat::Format(std::int32_t value) const {
  std::string out;
  TCivilDate d;
  int hour = 0, minute = 0, second = 0, milli = 0;
  if (date_) {
    d = CivilDateOf(value);
  } else {
    hour = value / 3'600'000;
    minute = value / 60'000 % 60;
    second = value / 1000 % 60;
    milli = value % 1000;
  }
  for (const TItem& item : items_) {
    const int width = item.Width >= 2 ? 2 : 1;
    switch (item.Part) {
      case TPart::Literal:
        out += item.Literal;
        break;
      case TPart::Year:
        out += item.Width == 2 ? Padded(d.Year % 100, 2) : Padded(d.Year, item.Width == 4 ? 4 : 1);
        break;
      case TPart::Month:
        out += Padded(static_cast<int>(d.Month), width);
        break;
      case TPart::Day:
        out += Padded(static_cast<int>(d.Day), width);
        break;
      case TPart::Hour:
        // On the twelve-hour clock both hour 0 and hour 12 are written as 12; the marker tells
        // them apart.
        out += Padded(twelveHour_ ? (hour % 12 == 0 ? 12 : hour % 12) : hour, width);
        break;
      case TPart::Minute:
        out += Padded(minute, width);
        break;
      case TPart::Second:
        out += Padded(second, width);
        break;
      case TPart::Milli:
        out += Padded(milli, 3);
        break;
      case TPart::AmPm:
        out += hour < 12 ? "AM" : "PM";
        break;
    }
  }
  return out;
}

// Reads a value at pos and moves pos past it only on success; on failure pos is unchanged. Text
// after the value is left for the caller to judge.
std::optional<std::int32_t> TDateTimeFormat::Read(std::string_view text, std::size_t& pos) const {
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = 0, milli = 0;
  int marker = 0;  // 1 AM, 2 PM
  std::size_t at = pos;

  // One item at `at`; false (at unchanged) when it does not match.
  auto readItem = [&](const TItem& item, std::size_t& p) {
    if (item.Part == TPart::Literal) {
      if (text.substr(p, item.Literal.size()) != item.Literal) return false;
      p += item.Literal.size();
      return true;
    }
    if (item.Part == TPart::AmPm) {
      if (StartsWithNoCase(text, p, "AM") || StartsWithNoCase(text, p, "PM")) {
        marker = Lower(text[p]) == 'a' ? 1 : 2;
        p += 2;
        return true;
      }
      return false;
    }
    // These are upper limits, so "5" satisfies mm as well as "05" does. They also let parts stand
    // without separators: yyyymmdd splits "20100530" into 2010, 05 and 30.
    const std::size_t most = item.Part == TPart::Year && item.Width != 2 ? 4
                             : item.Part == TPart::Milli                 ? 3
                                                                         : 2;
    std::size_t n = 0;
    int value = 0;
    while (n < most && p + n < text.size() && std::isdigit(static_cast<unsigned char>(text[p + n])))
      value = value * 10 + (text[p + n++] - '0');
    if (n == 0) return false;
    p += n;
    switch (item.Part) {
      case TPart::Year:
        // Two-digit years fall in 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
        year = item.Width == 2 ? (value < 50 ? 2000 + value : 1900 + value) : value;
        break;
      case TPart::Month:
        month = value;
        break;
      case TPart::Day:
        day = value;
        break;
      case TPart::Hour:
        hour = value;
        break;
      case TPart::Minute:
        minute = value;
        break;
      case TPart::Second:
        second = value;
        break;
      case TPart::Milli:
        // The digits are a decimal fraction of a second, so missing ones count as trailing zeros:
        // "5" becomes 500 and "25" becomes 250.
        for (std::size_t k = n; k < 3; ++k) value *= 10;
        milli = value;
        break;
      default:
        break;
    }
    return true;
  };
  auto optional = [](TPart part) {
    return part == TPart::Second || part == TPart::Milli || part == TPart::AmPm;
  };

  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TItem& item = items_[i];
    // In a time, a literal directly before an optional part belongs to that part, and the two are
    // accepted or left out together. With hh:mm:ss, "10:30" therefore reads as 37800000, with the
    // seconds at 0.
    const bool groupStart = item.Part == TPart::Literal && i + 1 < items_.size() &&
                            optional(items_[i + 1].Part) && !date_;
    if (groupStart || (!date_ && optional(item.Part))) {
      // A part that may be left out, with the characters before it.
      std::size_t p = at;
      bool ok = readItem(item, p);
      if (ok && groupStart) ok = readItem(items_[i + 1], p);
      // The position moves only when the whole group matched, so in "10:30:" the last colon stays
      // unread.
      if (ok) at = p;
      // The part was already handled with its literal, matched or not, and must not be tried again
      // by itself.
      if (groupStart) ++i;
      continue;
    }
    if (!readItem(item, at)) return std::nullopt;
  }

  if (date_) {
    // Also catches the -1 start values before the casts to unsigned. The upper limit of the day is
    // left to DayNumberOf.
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    const auto number = DayNumberOf(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    if (!number) return std::nullopt;
    pos = at;
    return *number;
  }
  if (marker) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder maps 12 to 0 before the afternoon is added: 12 AM becomes 0, 12 PM becomes 12
    // and 1 PM becomes 13. Without a marker in the text the hour is taken as 0 to 23.
    hour = hour % 12 + (marker == 2 ? 12 : 0);
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second > 59) return std::nullopt;
  pos = at;
  return ((hour * 60 + minute) * 60 + second) * 1000 + milli;
}

// Quotes only when the text holds the delimiter, a double quote or a line break, and doubles inner
// quotes: a"b becomes "a""b". Empty text stays unquoted.
std::string DelimitedField(std::string_view text, char delimiter) {
  bool quote = false;
  for (char c : text)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

TDelimitedReader::TDelimitedReader(std::istream& in, char delimiter, TFail fail)
    : in_(in), delimiter_(delimiter), fail_(std::move(fail)) {}

int TDelimitedReader::Peek() {
  return in_.rdbuf()->sgetc();
}

int TDelimitedReader::Get() {
  const int c = in_.rdbuf()->sbumpc();
  // The end of the stream is not a character, so it leaves both counts alone.
  if (c == std::char_traits<char>::eof()) return c;
  ++bytes_;
  if (c == '\n') ++line_;
  return c;
}

// Returns false only when no character is left at the start of a record, so a final line break
// adds no extra record. A blank line gives one empty field, and a delimiter at the very end gives
// an empty last field.
bool TDelimitedReader::Next(std::vector<TDelimitedField>& fields) {
  constexpr int kEnd = std::char_traits<char>::eof();
  fields.clear();
  if (Peek() == kEnd) return false;
  recordLine_ = line_;
  for (;;) {
    TDelimitedField field;
    field.Line = line_;
    const int column = static_cast<int>(fields.size()) + 1;
    bool endOfRecord = false;
    if (Peek() == '"') {
      field.Quoted = true;
      Get();
      for (;;) {
        const int c = Get();
        // Reports the line where the field opened, since line_ has by now run on to the end of the
        // input. fail_ must not return here, or the loop would go on appending the end marker.
        if (c == kEnd) fail_(field.Line, column, "the quoted field is not closed");
        if (c == '"') {
          // A quote followed by another quote stands for one quote character; any other quote
          // closes the field. Line breaks before that are data.
          if (Peek() != '"') break;
          Get();
        }
        field.Text += static_cast<char>(c);
      }
      const int after = Peek();
      if (after == delimiter_) {
        Get();
      } else if (after == '\r' || after == '\n') {
        if (Get() == '\r' && Peek() == '\n') Get();
        endOfRecord = true;
      } else if (after == kEnd) {
        endOfRecord = true;
      } else {
        fail_(line_, column, "text after the closing quote of a field");
      }
    } else {
      for (;;) {
        const int c = Peek();
        if (c == kEnd) {
          endOfRecord = true;
          break;
        }
        Get();
        if (c == delimiter_) break;
        if (c == '\n') {
          endOfRecord = true;
          break;
        }
        // A carriage return ends the record only together with a line feed; alone it is kept as
        // part of an unquoted field.
        if (c == '\r' && Peek() == '\n') {
          Get();
          endOfRecord = true;
          break;
        }
        if (c == '"')
          fail_(line_, column, "a double quote inside a field that does not begin with one");
        field.Text += static_cast<char>(c);
      }
    }
    fields.push_back(std::move(field));
    if (endOfRecord) return true;
  }
}

}  // namespace cairn
