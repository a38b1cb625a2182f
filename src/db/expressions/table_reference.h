// Table references of SQL statements: turning the text that names a table
// (plain, quoted, with or without a directory, "\Memory\..." for the
// in-memory database) into a database and a table name.
//
// Both '\' and '/' separate directories. A database directory is returned
// with '/' separators, as the file layer uses them; the in-memory database
// is returned as "Memory" with InMemory set.
#pragma once

#include <string>

#include "db/expressions/data_query.h"

namespace cairn {

// The data file extension that a table reference may carry.
inline constexpr const char* kDataFileExtension = ".dat";

// The database a statement runs against: references without a directory
// live there.
struct TStatementDatabase {
  std::string Directory;  // '/' separators
  bool InMemory = false;
};

// Removes the data file extension from a name if it ends with it (any case).
std::string StripDataExtension(const std::string& name);

// Resolves a table reference.
TTableRef ResolveTableReference(const std::string& text, const TStatementDatabase& database);

}  // namespace cairn
