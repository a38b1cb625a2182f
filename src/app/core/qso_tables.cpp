/*
 * Holds the layouts of the two tables as constant data and turns a layout's field list into
 * numbered descriptors. The order of the fields matters, because a field's place in the list
 * becomes its number. Each definition is built on the first call and shared afterwards, so callers
 * may keep its address.
 */
#include "app/core/qso_tables.h"

namespace morvast {

using namespace cairn;

const TTableDef& QSOTableDef() {
  static const TTableDef def{
      kQSOTableName,
      {
          {qso_fields::Callsign, ftString, 0, 14, false},
          {qso_fields::WWL, ftString, 0, 6, false},
          {qso_fields::Date, ftDate, 0, 0, false},
          {qso_fields::Band, ftString, 0, 8, false},
      },
      {
          {"CallWWLDateBand",
           {qso_fields::Callsign, qso_fields::WWL, qso_fields::Date, qso_fields::Band},
           false,
           false,
           false},
      },
  };
  return def;
}

// The primary key is unique over both fields and ignores case: one callsign may have several
// locators, but "AB1C" and "ab1c" with the same locator clash.
const TTableDef& LibraryTableDef() {
  static const TTableDef def{
      kLibraryTableName,
      {
          {library_fields::Call, ftString, 0, 14, false},
          {library_fields::LastActive, ftSmallInt, 0, 0, false},
          {library_fields::WWL, ftString, 0, 6, false},
          {library_fields::QRV, ftSmallInt, 0, 0, false},
          {library_fields::Info, ftBlob, fstMemo, 0, false},
      },
      {
          {"", {library_fields::Call, library_fields::WWL}, true, true, true},
      },
  };
  return def;
}

std::vector<TFieldDescriptor> FieldDescriptorsOf(const TTableDef& table) {
  std::vector<TFieldDescriptor> fields;
  fields.reserve(table.Fields.size());
  std::uint16_t number = 0;
  for (const TTableFieldDef& f : table.Fields) {
    TFieldDescriptor d;
    // Incremented before use, so the first field gets 1, not 0.
    d.Number = ++number;
    d.Name = std::string(f.Name);
    d.Type = f.Type;
    d.SubType = f.SubType;
    d.Size = f.Size;
    d.Required = f.Required;
    fields.push_back(std::move(d));
  }
  return fields;
}

}  // namespace morvast
