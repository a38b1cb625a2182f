// Copying whole engine files, plain or compressed: the transfer under table
// backup, restore and copy. A file is copied in 64 KB pieces. A compressed
// copy starts with a marker (the MD5 digest of "CAIRN_COMP", 16 bytes) and
// the compression level byte, then holds each piece as a 32-bit length and
// the piece's zlib stream. Expanding a copy reverses this; a file without
// the marker is copied as it is.
//
// Progress is reported in whole percent, each time it has grown by at least
// `percentStep` since the last report, and at 100 when the copy is done. A
// copy that fails is deleted again, so no partial target is left behind.
#pragma once

#include <functional>
#include <string>

#include "db/storage/file_registry.h"

namespace cairn {

struct TFileCopyTarget {
  std::string Name;
  bool InMemory = false;
};

using TCopyProgress = std::function<void(int percent)>;

// Copies `source` into a new file `target`; `level` 1-9 compresses, 0 copies
// the bytes unchanged.
void CopyEngineFile(TFileRegistry& registry, const TFileCopyTarget& source,
                    const TFileCopyTarget& target, int level, const TCopyProgress& progress = {},
                    int percentStep = 5);

// Writes the original bytes of a copy made by CopyEngineFile into `target`.
void ExpandEngineFile(TFileRegistry& registry, const TFileCopyTarget& source,
                      const TFileCopyTarget& target, const TCopyProgress& progress = {},
                      int percentStep = 5);

}  // namespace cairn
