// VERIFY TABLE: checks a table's files against each other without changing
// them — every record slot (state, the record count, the chain of deleted
// slots), every index tree (page types, links, order, one entry per record
// with the key the record gives, the counts), every BLOB value (its
// chain readable, no block shared with another value) and the chain of
// free BLOB blocks (within the file, no circle, no block of a value, and
// every block either free or in a value). Problems are collected with the engine's code for them
// instead of stopping at the first; a damaged page is reported, never read
// past its end, and every walk has a step limit.
//
// The check runs under the table's read lock through a cursor opened on
// the table, so it sees one consistent state of a shared table. Progress
// goes from 0 to 100 over the slots, then the indexes, then the BLOBs;
// log events name what is being checked and each problem found.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/base/errors.h"

namespace cairn {

class TDataCursor;
class TDataDirectory;

struct TVerifyProblem {
  TErrorCode Code = CAIRN_NONE;  // CAIRN_HEADERCORRUPT, CAIRN_INDEXCORRUPT, ...
  std::string Part;              // "data", an index name, "BLOB"
  std::uint32_t Slot = 0;        // record slot (0: none)
  std::string Text;
};

struct TVerifyReport {
  std::int64_t Slots = 0;
  std::int64_t ActiveRecords = 0;
  std::int64_t IndexEntries = 0;  // over all indexes
  std::int64_t BlobValues = 0;
  std::vector<TVerifyProblem> Problems;

  bool Clean() const { return Problems.empty(); }
  // One line per problem, or "no problems" with the counts.
  std::string Text() const;
};

struct TVerifyOptions {
  std::function<void(int percent)> Progress;
  std::function<void(const std::string& event)> Log;
};

// Checks the table the open cursor is on.
TVerifyReport VerifyTable(TDataCursor& cursor, const TVerifyOptions& options = {});
// Opens the table by name (shared, read-only) and checks it.
TVerifyReport VerifyTable(TDataDirectory& directory, const std::string& table,
                          const TVerifyOptions& options = {});

}  // namespace cairn
