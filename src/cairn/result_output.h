// Writing a statement's result rows in the shell's output modes.
//
// table: columns padded to their widest value (numbers to the right), a
//        rule under the header and "(n rows)" after the rows; NULL shows
//        as nothing.
// csv:   RFC 4180: a header line of the result column names, fields quoted
//        when they hold a comma, quote, CR or LF, quotes doubled, lines
//        ended by CRLF, NULL as an empty field.
// json:  one object per row on a line of its own, keys the column names,
//        numbers and booleans bare, NULL as null, everything else a string.
// In every mode dates are yyyy-mm-dd, times hh:mm:ss (.zzz when there are
// milliseconds), timestamps "yyyy-mm-dd hh:mm:ss", numbers with a decimal
// point and no grouping, booleans TRUE/FALSE (true/false in JSON); BLOB
// text values as text and other BLOB and byte values as hex digits.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "db/types/sql_value.h"

namespace cairn {
class TDataCursor;
}

namespace cairn::shell {

enum class TOutputMode { Table, Csv, Json };

// The value as the shell shows it (NULL: empty).
std::string ShellValueText(const TSqlValue& value);

// Writes every row of the cursor (from its first) and returns their number.
// Result columns whose names begin with "Sys__" are internal and skipped.
std::int64_t WriteResult(TDataCursor& cursor, TOutputMode mode, std::ostream& out);

// CSV field quoting (RFC 4180) and a JSON string literal.
std::string CsvField(const std::string& text);
std::string JsonString(const std::string& text);

}  // namespace cairn::shell
