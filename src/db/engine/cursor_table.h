// TCursorTable: what a table cursor needs of the table object it reads.
//
// A cursor reads records and index pages through the table's files and asks
// the table for its read lock, which also re-reads the file headers and drops
// cached buffers that another writer made stale. The session's table object
// implements this; tools and tests may implement it over bare files.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

class TBlobBlockStore;
class TDataFile;
class TIndexFile;
struct TFieldDescriptor;

class TCursorTable {
 public:
  virtual ~TCursorTable() = default;

  virtual TDataFile& Data() = 0;
  virtual TIndexFile& Index() = 0;
  // The BLOB file's change counter (0 without BLOB fields).
  virtual std::int32_t BlobChangeCount() const { return 0; }

  // Takes the table's read lock and re-reads the headers; true when another
  // writer changed the table since the headers were last read. A table that
  // needs no lock (exclusive, read-only, in-memory) may return false.
  virtual bool BeginRead() = 0;
  virtual void EndRead() = 0;
  // Re-reads the headers without keeping a lock; true when they changed.
  virtual bool RefreshIfChanged() = 0;

  // Held exclusively (or locked as a whole): change detection is skipped.
  virtual bool Exclusive() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool StrictChangeDetection() const = 0;
  // The largest share of the slots, in percent, that a filtered result may
  // have for the cursor to keep the keys of its visible records in a list.
  virtual std::uint8_t FilterIndexThreshold() const { return 1; }
  // The percentage of records above which a filter comparison is scanned
  // instead of walked through an index (TableFilterScanThreshhold).
  virtual std::uint8_t FilterScanThreshold() const { return 90; }

  // The value of a BLOB field of a record as stored (uncompressed); empty
  // when the record holds none. A table without BLOB fields has none.
  virtual std::string ReadBlobValue(const TFieldDescriptor& /*field*/,
                                    const std::uint8_t* /*record*/) {
    return {};
  }

  // The blocks of the BLOB file, for the checks that walk chains (null
  // without BLOB fields).
  virtual TBlobBlockStore* BlobBlocks() { return nullptr; }

  // Names that errors carry.
  virtual std::string TableName() const = 0;
  virtual std::string DatabaseName() const = 0;
};

}  // namespace cairn
