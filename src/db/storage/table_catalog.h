// The key-building view of a table's fields: what an index needs to know
// about each field of the data file (type, size and place in the record).
#pragma once

#include <vector>

#include "db/storage/field_types.h"
#include "db/storage/index_key.h"

namespace cairn {

TFieldCatalog CatalogOfFields(const std::vector<TFieldDescriptor>& fields);

}  // namespace cairn
