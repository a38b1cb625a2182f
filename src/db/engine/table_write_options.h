// Option structs of a table object's cache writes and drops (TDataTable's
// Flush, its journaled WriteFiles, and Discard), so that call sites name
// what they ask for instead of passing lists of bools.
#pragma once

namespace cairn {

// What a flush writes beyond the dirty buffers.
struct TFlushOptions {
  bool Trim = false;              // trim the caches afterwards
  bool ForceDataHeader = false;   // write the data file's header even when unchanged
  bool ForceIndexHeader = false;  // the index file's header (and descriptors)
  bool ForceBlobHeader = false;   // the BLOB file's header
  bool ForceDiskFlush = false;    // sync what was written to the disk
};

// What dropping the caches reads again.
struct TDiscardOptions {
  bool Trim = false;                    // trim the caches afterwards
  bool RereadHeaders = false;           // the headers of every file
  bool RereadIndexDefinitions = false;  // the index descriptors
};

}  // namespace cairn
