// REPAIR TABLE: brings a damaged table back to one that VERIFY TABLE finds
// clean, keeping every record it can and reporting what it could not keep.
//
// - The data file: a header whose slot count disagrees with the file's size
//   takes the count of whole slots in the file (a partly written slot at
//   the end is cut off); the record count is what the slots hold; the chain
//   of deleted slots is made again from the deleted slots.
// - The BLOB file: a missing one is made again, empty; a header that counts
//   more blocks than the file holds takes the count of whole blocks. BLOB
//   values whose chain cannot be read (all of them when the file was
//   missing), or that share a block with an earlier slot's value, are set
//   to NULL (reported). The chain of free blocks is made again from every
//   block no value uses.
// - The index file: a header that counts more pages than the file holds
//   takes the count of whole pages; a root or a head of the free pages'
//   chain outside the pages is dropped (an encrypted table's header is
//   deciphered for it with the table's password, which the repair then
//   needs as the open does). The old trees are never walked: the table is
//   opened in natural order, so a tree torn anywhere does not stop it.
// - Every index tree is built again from the records (the definitions are
//   kept, or replaced by those the options give). A record that a unique
//   index refuses (its key taken by an earlier slot) is deleted and
//   reported with its slot, the index and its field values, so nothing
//   disappears unlisted.
// An encrypted table needs its password (the session's, as the open finds
// it) before anything is mended; without it the repair raises the open's
// CAIRN_NOTSUFFTABLERIGHTS and leaves the files as they were.
// It needs the table exclusively and runs with progress and log events
// like VERIFY TABLE. Not repaired here: a full-text index (a table with
// one is refused with CAIRN_INVALIDIDXDESC before anything changes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/storage/index_file.h"

namespace cairn {

class TDataDirectory;

struct TRepairDrop {
  std::uint32_t Slot = 0;
  std::string What;    // "record refused by unique index ByCall", "BLOB field Notes"
  std::string Record;  // the record's fields, "Name=value, ..." (BLOBs left out)
};

// Index definitions a repair builds instead of the table's own.
struct TRepairIndexes {
  TIndexDefinition Primary;  // no fields: the record id
  std::vector<TIndexDefinition> Secondary;
};

struct TRepairReport {
  std::int64_t Records = 0;  // records kept
  std::int64_t IndexEntries = 0;
  bool SlotCountCorrected = false;
  bool BlobFileRecreated = false;
  std::vector<TRepairDrop> Dropped;
  // One line per change made, then what was dropped.
  std::vector<std::string> Actions;
  std::string Text() const;
};

struct TRepairOptions {
  // Replaces every index definition of the table (checked before anything
  // changes), e.g. after its index file was lost and made again with only
  // the record id.
  std::optional<TRepairIndexes> Indexes;
  std::function<void(int percent)> Progress;
  std::function<void(const std::string& event)> Log;
};

// Opens the table by name exclusively and repairs it. Raises
// CAIRN_NEEDEXCLACCESS when another user has it open.
TRepairReport RepairTable(TDataDirectory& directory, const std::string& table,
                          const TRepairOptions& options = {});

}  // namespace cairn
