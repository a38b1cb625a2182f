/*
 * Creates whichever of the two tables the data directory does not have yet, translating its
 * definition into the engine's create request. The field names listed in an index become field
 * numbers on the way, and these must count as FieldDescriptorsOf does.
 */
#include "app/core/table_setup.h"

#include <stdexcept>
#include <string>

namespace morvast {

using cairn::TDataDirectory;
using cairn::TIndexDefinition;
using cairn::TTableCreateRequest;

namespace {

// Counts from 1 and compares names exactly, letter case included: in the library table Call gives
// 1 and WWL gives 3. An unknown name throws while the request is built, before that table is
// created.
std::int16_t FieldNumberOf(const TTableDef& table, std::string_view name) {
  for (std::size_t i = 0; i < table.Fields.size(); ++i)
    if (table.Fields[i].Name == name) return static_cast<std::int16_t>(i + 1);
  throw std::logic_error("index field " + std::string(name) + " is not a field of " +
                         std::string(table.Name));
}

TIndexDefinition IndexOf(const TTableDef& table, const TTableIndexDef& index) {
  TIndexDefinition d;
  d.Name = std::string(index.Name);
  d.Unique = index.Primary || index.Unique;
  d.CaseInsensitive = index.CaseInsensitive;
  for (std::string_view field : index.FieldNames) d.Fields.push_back(FieldNumberOf(table, field));
  return d;
}

}  // namespace

TTableCreateRequest CreateRequestOf(const TTableDef& table) {
  TTableCreateRequest request;
  request.Name = std::string(table.Name);
  request.Fields = FieldDescriptorsOf(table);
  for (const TTableIndexDef& index : table.Indexes) {
    if (index.Primary)
      request.PrimaryIndex = IndexOf(table, index);
    else
      request.SecondaryIndexes.push_back(IndexOf(table, index));
  }
  return request;
}

void CreateMissingTables(TDataDirectory& directory) {
  for (const TTableDef* table : {&QSOTableDef(), &LibraryTableDef()}) {
    // An existing table is left alone, even if its fields differ from the definition.
    if (!directory.TableExists(std::string(table->Name)))
      directory.CreateTable(CreateRequestOf(*table));
  }
}

}  // namespace morvast
