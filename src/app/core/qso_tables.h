// The two tables the program keeps in its data directory, as plain data: the
// QSO table vhfqsos (one row per QSO taken from a contest log) and the
// library table vhfmstr (one row per callsign and locator). The code that
// creates a missing table builds its definitions from these lists, and the
// rest of the program uses the name constants instead of spelling the names.
//
// Indexes: the library's primary index on Call and WWL (case-insensitive)
// keeps all rows of one callsign next to each other, which the library build
// relies on when it walks forward from a callsign's first row. The QSO table
// gets a non-unique, case-sensitive index on the fields the importers search
// for duplicates with; duplicates themselves are the importers' business.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/storage/field_types.h"

namespace morvast {

inline constexpr std::string_view kQSOTableName = "vhfqsos";
inline constexpr std::string_view kLibraryTableName = "vhfmstr";

// Field names as the table definitions spell them; the engine matches field
// names ignoring case.
namespace qso_fields {
inline constexpr std::string_view Callsign = "Callsign";
inline constexpr std::string_view WWL = "WWL";
inline constexpr std::string_view Date = "Date";
inline constexpr std::string_view Band = "Band";
}  // namespace qso_fields

namespace library_fields {
inline constexpr std::string_view Call = "Call";
inline constexpr std::string_view LastActive = "Last_active";
inline constexpr std::string_view WWL = "WWL";
inline constexpr std::string_view QRV = "QRV";
inline constexpr std::string_view Info = "Info";
}  // namespace library_fields

struct TTableFieldDef {
  std::string_view Name;
  cairn::TFieldType Type;
  std::uint8_t SubType;  // 0, or e.g. fstMemo for a text BLOB
  std::uint16_t Size;    // characters of a string; 0 for types without a size
  bool Required;
};

struct TTableIndexDef {
  std::string_view Name;  // empty for the primary index
  std::vector<std::string_view> FieldNames;
  bool Primary;  // the primary index is always unique
  bool Unique;
  bool CaseInsensitive;
};

struct TTableDef {
  std::string_view Name;
  std::vector<TTableFieldDef> Fields;
  std::vector<TTableIndexDef> Indexes;  // the primary index, if any, first
};

const TTableDef& QSOTableDef();
const TTableDef& LibraryTableDef();

// The field descriptors of a table definition, numbered from 1 in the order
// given, as the table-creation code hands them on to be prepared.
std::vector<cairn::TFieldDescriptor> FieldDescriptorsOf(const TTableDef& table);

}  // namespace morvast
