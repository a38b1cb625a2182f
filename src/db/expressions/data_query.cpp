/*
 * Gives statement kinds their names, and adds and finds the source tables of a parsed query.
 */
#include "db/expressions/data_query.h"

#include "db/expressions/expression_parser.h"

namespace cairn {

// The kind is the index into the list, so the names must keep the order of TStatementKind; a kind
// above 20 gives an empty text.
const char* StatementKindName(std::uint8_t kind) {
  static const char* const kNames[] = {
      "",
      "SELECT",
      "INSERT",
      "UPDATE",
      "DELETE",
      "CREATE TABLE",
      "ALTER TABLE",
      "EMPTY TABLE",
      "OPTIMIZE TABLE",
      "EXPORT TABLE",
      "IMPORT TABLE",
      "VERIFY TABLE",
      "REPAIR TABLE",
      "UPGRADE TABLE",
      "DROP TABLE",
      "RENAME TABLE",
      "CREATE INDEX",
      "DROP INDEX",
      "START TRANSACTION",
      "ROLLBACK",
      "COMMIT",
  };
  return kind < std::size(kNames) ? kNames[kind] : "";
}

// Each table is a separate heap object, so the returned reference stays valid when the list grows.
// The first table gets number 1.
TSourceTable& TDataQuery::AddSourceTable(const TTableRef& ref) {
  auto table = std::make_unique<TSourceTable>();
  table->Query = this;
  table->TableNo = static_cast<int>(SourceTables.size()) + 1;
  table->Database = ref.Database;
  table->InMemory = ref.InMemory;
  table->TableName = ref.TableName;
  table->CorrelationName = ref.TableName;
  table->Text = ref.Text;
  SourceTables.push_back(std::move(table));
  return *SourceTables.back();
}

TSourceTable* TDataQuery::FindCorrelation(const std::string& name) {
  for (auto& table : SourceTables)
    if (SqlSameText(table->CorrelationName, name)) return table.get();
  return nullptr;
}

}  // namespace cairn
