// Creating the program's tables where they are missing: the QSO table and
// the library table, with the fields and indexes of their definitions
// (qso_tables.h). A table that exists is left exactly as it is, whatever
// its fields; opening it reports what is wrong with it.
#pragma once

#include "app/core/qso_tables.h"
#include "db/engine/data_directory.h"

namespace morvast {

// The create request for a table definition: fields numbered from 1 in
// order, the primary index (the record id when the definition has none)
// and the secondary indexes, locale 0.
cairn::TTableCreateRequest CreateRequestOf(const TTableDef& table);

// Creates vhfqsos and vhfmstr in the directory unless they exist.
void CreateMissingTables(cairn::TDataDirectory& directory);

}  // namespace morvast
