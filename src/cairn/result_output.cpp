/*
 * Turns the rows of a cursor into text for the shell as an aligned table, CSV or JSON. WriteResult
 * picks the visible columns, walks the cursor once and has each field read as a typed value, which
 * ShellValueText then renders in the same way for all three modes. CSV and JSON rows go out as
 * they are read; table rows are kept in memory, because column widths are known only after the
 * last one. JSON alone looks back at the typed value, to tell nulls, booleans and numbers from
 * strings.
 */
#include "cairn/result_output.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "db/base/hex_text.h"
#include "db/engine/data_cursor.h"
#include "db/engine/field_values.h"
#include "db/sql/delimited_text.h"
#include "db/types/bcd.h"
#include "db/types/date_time.h"
#include "db/storage/blob_handles.h"

namespace cairn::shell {

namespace {

// Takes milliseconds since midnight and shows the fraction only if there is one: 3723004 gives 1
// h, 2 min, 3 s and 4 ms, so "01:02:03.004", while 3723000 gives "01:02:03".
std::string TimeText(std::int32_t ms) {
  char buf[32];
  const int h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, z = ms % 1000;
  if (z == 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, z);
  return buf;
}

// Plain to_chars writes the shortest text that reads back as the same double, so 0.1 stays "0.1",
// and it ignores the locale. Infinities and NaN come out as words, which WriteResult keeps out of
// JSON.
std::string FloatText(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "";
  return std::string(buf, end);
}

bool IsNumber(const TSqlValue& v) {
  return IsNumericType(v.Type.DataType);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): a two-byte "é" counts as 1.
// Double-width and combining characters also count as 1 each.
std::size_t DisplayWidth(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

struct TColumn {
  std::string Name;
  // Points into the cursor's own field list, so a column must not be used after the cursor is
  // gone.
  const TFieldDescriptor* Field;
};

// Leaves out fields whose name starts with "Sys__" and those that are not stored; the rest keep
// the cursor's order.
std::vector<TColumn> VisibleColumns(TDataCursor& cursor) {
  std::vector<TColumn> columns;
  for (const TFieldDescriptor& f : cursor.Fields())
    if (f.Name.rfind("Sys__", 0) != 0 && f.IsStored()) columns.push_back({f.Name, &f});
  return columns;
}

// The field's value in the cursor's current record, BLOBs read in full.
TSqlValue FieldValue(TDataCursor& cursor, const TFieldDescriptor& field,
                     std::vector<std::uint8_t>& buffer) {
  TSqlValue v = RecordFieldValue(field, cursor.CurrentRecord());
  if (field.Type != ftBlob || v.Null) return v;
  // The BLOB calls get a writable copy of the record, so the cursor's own stays as it is. Open,
  // read and close must all be given this same buffer; the caller owns it so that its memory is
  // reused from row to row.
  buffer.assign(cursor.CurrentRecord(), cursor.CurrentRecord() + cursor.RecordSize());
  const std::size_t length = cursor.OpenBlob(field.Number, buffer.data(), TBlobOpenMode::ReadOnly);
  std::string bytes(length, '\0');
  try {
    if (length) cursor.ReadBlob(field.Number, buffer.data(), 0, length, bytes.data());
  } catch (...) {
    // The BLOB is closed on the failure path too before the error goes on.
    cursor.CloseBlob(field.Number, buffer.data(), true);
    throw;
  }
  cursor.CloseBlob(field.Number, buffer.data(), true);
  // An empty BLOB is reported as null, so JSON shows null for it and not "".
  if (length == 0) return TSqlValue::MakeNull(FieldSqlType(field));
  TSqlValue blob = TSqlValue::MakeBlob(bytes, field.SubType);
  return blob;
}

}  // namespace

// Null gives an empty text, the same as an empty string; a caller that must tell them apart has to
// check v.Null itself.
std::string ShellValueText(const TSqlValue& v) {
  if (v.Null) return "";
  switch (v.Type.DataType) {
    case dtString:
      return v.Bytes;
    case dtDate:
      return DateToText(static_cast<std::int32_t>(v.Int));
    case dtTime:
      return TimeText(static_cast<std::int32_t>(v.Int));
    case dtTimeStamp: {
      const std::int32_t ms = TimeStampTime(v.Real);
      return DateToText(TimeStampDay(v.Real)) + " " + TimeText(ms);
    }
    case dtBoolean:
      return v.Int ? "TRUE" : "FALSE";
    case dtFloat:
      return FloatText(v.Real);
    case dtBCD:
      return BcdToText(v.Int, v.Type.Scale);
    case dtBlob:
      // Memo BLOBs are printed as they are, other BLOBs as hex digits.
      return IsMemoSubType(v.Type.SubType) ? v.Bytes : HexText(v.Bytes);
    case dtBytes:
    case dtVarBytes:
      return HexText(v.Bytes);
    default:
      return std::to_string(v.Int);
  }
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up, the parts of UTF-8 characters, are not taken for
  // control characters; they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Returns the number of rows written. The cursor is rewound first and left where the loop ended.
std::int64_t WriteResult(TDataCursor& cursor, TOutputMode mode, std::ostream& out) {
  const std::vector<TColumn> columns = VisibleColumns(cursor);
  std::vector<std::uint8_t> blobBuffer;
  std::int64_t count = 0;
  std::vector<std::vector<std::string>> table;  // table mode: every row's texts
  std::vector<bool> rightAligned(columns.size(), false);

  if (mode == TOutputMode::Csv) {
    // The header line is written before any row is read, so an empty result still has one.
    for (std::size_t i = 0; i < columns.size(); ++i)
      out << (i ? "," : "") << DelimitedField(columns[i].Name, ',');
    out << "\r\n";
  }
  for (std::size_t i = 0; i < columns.size(); ++i)
    rightAligned[i] = IsNumericType(FieldSqlType(*columns[i].Field).DataType);

  cursor.First();
  while (cursor.Next(nullptr) == CAIRN_NONE) {
    ++count;
    std::vector<std::string> texts;
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const TSqlValue v = FieldValue(cursor, *columns[i].Field, blobBuffer);
      const std::string text = ShellValueText(v);
      switch (mode) {
        case TOutputMode::Table: {
          // Line breaks and tabs would break the columns: shown escaped.
          std::string shown;
          for (char c : text)
            shown += c == '\n'   ? std::string("\\n")
                     : c == '\r' ? std::string("\\r")
                     : c == '\t' ? std::string("\\t")
                                 : std::string(1, c);
          texts.push_back(shown);
          break;
        }
        case TOutputMode::Csv:
          if (i) line += ',';
          line += DelimitedField(text, ',');
          break;
        case TOutputMode::Json: {
          line += i ? "," : "{";
          line += JsonString(columns[i].Name) + ":";
          // Null comes first because its text is empty and would leave nothing after the colon.
          // JSON has no infinity or NaN, so those become null too.
          if (v.Null || (v.Type.DataType == dtFloat && !std::isfinite(v.Real)))
            line += "null";
          else if (v.Type.DataType == dtBoolean)
            line += v.Int ? "true" : "false";
          else if (IsNumber(v))
            line += text;
          else
            line += JsonString(text);
          break;
        }
      }
    }
    if (mode == TOutputMode::Table) {
      table.push_back(std::move(texts));
    } else if (mode == TOutputMode::Csv) {
      out << line << "\r\n";
    } else {
      // The opening brace comes with the first column, so a result without columns needs its own
      // to give "{}".
      out << (columns.empty() ? "{" : line) << "}\n";
    }
  }
  if (mode != TOutputMode::Table) return count;

  std::vector<std::size_t> widths(columns.size());
  // Widths start from the names, so a column is never narrower than its heading, and then grow to
  // the widest escaped text.
  for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = DisplayWidth(columns[i].Name);
  for (const auto& row : table)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  auto writeRow = [&](const std::vector<std::string>& row, const std::vector<bool>& right) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) line += " | ";
      // Cannot go below zero, since widths already covers the header and every row. In a width of
      // 5, "42" gets three spaces, in front if right-aligned and behind if not; a left-aligned
      // last column gets none.
      const std::string pad(widths[i] - DisplayWidth(row[i]), ' ');
      line += right[i] ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  };
  std::vector<std::string> header;
  for (const TColumn& c : columns) header.push_back(c.Name);
  writeRow(header, std::vector<bool>(columns.size(), false));
  std::string rule;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // As wide as the " | " between values, so each plus sign stands under a bar: widths 3 and 5
    // give "----+------".
    if (i) rule += "-+-";
    rule += std::string(widths[i], '-');
  }
  out << rule << "\n";
  for (const auto& row : table) writeRow(row, rightAligned);
  out << "(" << count << (count == 1 ? " row)" : " rows)") << "\n";
  return count;
}

}  // namespace cairn::shell
