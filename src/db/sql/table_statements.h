// Running the table statements on a database directory: CREATE TABLE,
// CREATE INDEX, DROP TABLE, DROP INDEX, EMPTY TABLE, RENAME TABLE, VERIFY
// TABLE and REPAIR TABLE, EXPORT and IMPORT TABLE, with IF [NOT] EXISTS; and the text of the CREATE
// TABLE and CREATE INDEX statements that recreate an existing table.
//
// CREATE TABLE builds the create request of the table layer from the
// parsed definitions: each column becomes a field (type, subtype, size,
// BCD scale, NOT NULL, DEFAULT/MIN/MAX as the value texts the format keeps,
// CHARCASE, COMPRESS, DESCRIPTION), the PRIMARY KEY the primary index
// (unique; NOCASE, ASC/DESC per column, COMPRESS), TEXT INDEX the full-text
// index, and the table options the header items (DESCRIPTION, INDEX PAGE
// SIZE, BLOB BLOCK SIZE, LOCALE, ENCRYPTED WITH, USER MAJOR/MINOR VERSION,
// LAST AUTOINC). The table layer writes and checks the files, so a table
// made here is one any reader of the format opens. DEFAULT, MIN and MAX
// take constants (or CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP,
// CURRENT_GUID as the format keeps them).
//
// CREATE INDEX, DROP INDEX and EMPTY TABLE open the table exclusively. A
// CREATE UNIQUE INDEX over rows with duplicate keys changes nothing and
// raises CAIRN_KEYVIOL: no row is ever dropped to make room for an index.
// DROP INDEX t."" is not offered: the primary index stays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace cairn {

class TDataDirectory;
class TDataQuery;

// Whether the kind is one ExecuteTableStatement runs.
bool IsTableStatement(std::uint8_t kind);

// Runs the parsed statement on the directory. Returns a report for VERIFY
// and REPAIR (empty for the others). Progress receives percentages where
// the statement has steps to report. EXPORT and IMPORT TABLE
// (table_transfer.h) store the rows they wrote or added in `rows`.
std::string ExecuteTableStatement(TDataQuery& query, TDataDirectory& directory,
                                  const std::function<void(int percent)>& progress = {},
                                  std::int64_t* rows = nullptr);

// CREATE TABLE, then one CREATE INDEX per secondary index, each ended by
// ";\n", that recreate the table's definition (not its rows). An encrypted
// table's password cannot be read back: its ENCRYPTED WITH clause holds a
// placeholder to fill in.
std::string TableSchemaText(TDataDirectory& directory, const std::string& table);

// An SQL name as written in statements: bare when it is a plain word,
// otherwise in double quotes.
std::string SqlName(const std::string& name);

}  // namespace cairn
