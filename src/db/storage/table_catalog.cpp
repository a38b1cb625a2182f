/*
 * Copies the number, type, sizes and record offset of each stored field into a catalog, in input
 * order, leaving out fields that are not stored.
 */
#include "db/storage/table_catalog.h"

namespace cairn {

TFieldCatalog CatalogOfFields(const std::vector<TFieldDescriptor>& fields) {
  TFieldCatalog catalog;
  for (const TFieldDescriptor& f : fields) {
    if (!f.IsStored()) continue;
    TKeyFieldInfo info;
    info.Number = static_cast<std::int16_t>(f.Number);
    info.Type = f.Type;
    info.SubType = f.SubType;
    info.PhysicalSize = f.PhysicalSize;
    info.NullOffset = f.Offset;
    catalog.Add(info);
  }
  return catalog;
}

}  // namespace cairn
