// The library build behind "Add to library" and "morvast build": merges the
// QSO table vhfqsos into the library vhfmstr.
//
// Two statements on the work query QueryQSOsPerCall count the QSOs per
// callsign and locator into "\Memory\QSOsPerCall" and join those counts to
// the QSOs grouped by callsign, locator and band. Then, for every group
// whose callsign/locator has more QSOs than the minimum and whose latest
// QSO lies after the minimum year (both read afresh for every group, so a
// window may change them while the build runs), the library row of the
// callsign and locator (found ignoring case) gets the later year, or a new
// row is appended with the callsign's mask; and every row of the callsign,
// walking forward from its first row while the callsign is stored exactly
// as in the QSO table, gets the mask extended by the group's band (a row
// that holds that mask already is left unwritten).
//
// The QSO view (QueryQSOs) and the library are detached from their grids
// for the whole loop and attached again on every path, a failure included;
// a failure passes on after that. Rows written before a failure stay
// written: the library's changes are committed in batches (a transaction
// on vhfmstr alone, committed every CommitInterval rows written, at the end
// and before a failure passes on), so that a build does not pay for one
// change per row; inside a transaction the caller opened, nothing is
// committed. The work query is left open on the join, on its first row,
// and the library on its first row.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvast {

class TProgramData;

struct TLibraryBuildCallbacks {
  // The thresholds, asked for every group: a group is taken when its
  // callsign/locator has more than MinQSOs() QSOs and its latest QSO's
  // year is after MinLastActive(). Unset: 0 and 1995.
  std::function<int()> MinQSOs;
  std::function<int()> MinLastActive;
  // The gauge: its maximum, then the progress (the group's row number).
  // The statements' own progress goes to the work query's OnQueryProgress.
  std::function<void(int maximum)> GaugeMaximum;
  std::function<void(int progress)> GaugeProgress;
  // Let pending window messages run (after each hit, row written, group).
  std::function<void()> ProcessEvents;
};

struct TLibraryBuildOptions {
  // Library rows written per committed change; 0 or less: every row is a
  // change of its own.
  int CommitInterval = 1000;
};

struct TLibraryBuildResult {
  int Groups = 0;   // rows of the join
  int Taken = 0;    // groups that passed both thresholds
  int Added = 0;    // library rows appended
  int Updated = 0;  // existing callsign/locator rows merged (the later year kept)
};

// The statements, line by line.
const std::vector<std::string>& QSOCountsSQL();
const std::vector<std::string>& QSOGroupsSQL();

// Runs the count and the join on QueryQSOsPerCall (the count's Execute,
// the join's Open).
void BuildQSOCounts(TProgramData& data);

// The whole build; the library must be open.
TLibraryBuildResult BuildLibrary(TProgramData& data, const TLibraryBuildCallbacks& callbacks,
                                 const TLibraryBuildOptions& options = {});

}  // namespace morvast
