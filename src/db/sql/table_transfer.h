// EXPORT TABLE and IMPORT TABLE: a table's rows to and from delimited text
// (delimited_text.h).
//
// EXPORT writes the rows in the order of the primary index, one line each
// (CR LF), the columns of COLUMNS (...) or else every column in table
// order, after a line of column names WITH HEADERS. Values: NULL is an
// empty field; strings and memos as they are; dates, times and timestamps
// (date, blank, time) after the DATE and TIME formats; numbers with the
// DECIMAL character and no grouping; booleans TRUE/FALSE; binary BLOBs and
// byte fields in hexadecimal. The file is written beside its final name
// and renamed over it at the end, so a failed export leaves an existing
// file as it was.
//
// IMPORT reads such a file into the table. The fields go to the columns of
// COLUMNS (...), else to the columns a header line names (WITH HEADERS),
// else to every column in table order; a header line is skipped when
// COLUMNS is given. Every line must hold one field per column. An empty
// field is NULL; a line with nothing on it is skipped (it is a row of one
// NULL when the import has a single column). The rows are added in one
// transaction of the table's database: a line that does not read or
// convert, or a row the table refuses (a key violation, a missing required
// value, a value out of its range), raises CAIRN_IMPORTERROR naming the
// line and column, and nothing of the file is kept. Inside a transaction
// the caller started, the rows added before the failure stay in that
// transaction for the caller to commit or roll back.
//
// The file name is used as given: a relative path is resolved against the
// process's current directory. Both report progress in percent (rows
// written; bytes read) and return the number of rows.
#pragma once

#include <cstdint>
#include <functional>

namespace cairn {

class TDataDirectory;
class TDataQuery;

std::int64_t ExportTable(const TDataQuery& query, TDataDirectory& database,
                         const std::function<void(int percent)>& progress);
std::int64_t ImportTable(const TDataQuery& query, TDataDirectory& database,
                         const std::function<void(int percent)>& progress);

}  // namespace cairn
