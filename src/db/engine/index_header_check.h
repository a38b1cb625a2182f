// The consistency checks of an index file's header and descriptors that a
// table's first cursor runs when it opens the table: page numbers inside the
// file, index names, key fields and key lengths that match the table's
// fields. Any failure raises CAIRN_HEADERCORRUPT naming the table.
#pragma once

#include <vector>

#include "db/base/errors.h"
#include "db/storage/field_types.h"
#include "db/storage/index_file.h"

namespace cairn {

void VerifyIndexHeader(const TIndexFile& file, const std::vector<TFieldDescriptor>& fields,
                       const TErrorContext& table);

}  // namespace cairn
