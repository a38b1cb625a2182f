/*
 * Merges the logged QSOs into the station library, group by group. BuildQSOCounts leaves the work
 * query open on one row per callsign, locator and band, and BuildLibrary walks those rows once. A
 * group that passes both thresholds first updates or appends the row of its callsign and locator,
 * then spreads the widened band mask over the callsign's rows. Grid detachment and batched commits
 * are tied to scope, so they also end properly when an exception leaves the loop.
 */
#include "app/core/library_build.h"

#include <algorithm>
#include <cstdint>

#include "app/core/bands.h"
#include "app/core/batch_transaction.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

namespace morvast {

using cairn::TCairnDataSet;
using cairn::TCairnField;
using cairn::TCairnQuery;
using cairn::TCairnTable;
using cairn::TFieldValue;

namespace {

constexpr int kDefaultMinLastActive = 1995;

// Detaches a dataset from its grids for a scope.
class TDetachedControls {
 public:
  explicit TDetachedControls(TCairnDataSet& dataSet) : dataSet_(dataSet) {
    dataSet_.DetachControls();
  }
  ~TDetachedControls() {
    // Runs on every exit, but attaches only if Attach has not done so already.
    if (!attached_) dataSet_.AttachControls();
  }
  void Attach() {
    // Set before the call, so that the destructor does not attach a second time if AttachControls
    // throws.
    attached_ = true;
    dataSet_.AttachControls();
  }
  // A copy would attach the same dataset once more when it is destroyed.
  TDetachedControls(const TDetachedControls&) = delete;
  TDetachedControls& operator=(const TDetachedControls&) = delete;

 private:
  TCairnDataSet& dataSet_;
  bool attached_ = false;
};

// The build's own transaction on the library: committed every interval
// rows written and when the build ends, normally or by a failure, so that
// what was written stays written.

int QRVOf(const TCairnField& f) {
  // A row without a mask counts as having no bands.
  return f.IsNull() ? 0 : int(f.AsInteger());
}

}  // namespace

const std::vector<std::string>& QSOCountsSQL() {
  static const std::vector<std::string> lines = {
      "SELECT Callsign as Call, WWL, COUNT (Callsign) as WWLQSOs ",
      "INTO \"\\Memory\\QSOsPerCall\" ",
      "FROM vhfqsos ",
      "GROUP BY Call,WWL",
  };
  return lines;
}

// WWLQSOs spans all bands while QSOs counts one: three QSOs on one band and two on another give
// two rows with QSOs 3 and 2, both with WWLQSOs 5. The build's minimum is tested against the 5.
const std::vector<std::string>& QSOGroupsSQL() {
  static const std::vector<std::string> lines = {
      "SELECT Callsign,WWL, MAX(Date) as Date, Band, COUNT(CallSign) AS QSOs, "
      "QSOsPerCall.WWLQSOs as WWLQSOs",
      "FROM vhfqsos",
      "LEFT JOIN \"\\Memory\\QSOsPerCall\" on (QSOsPerCall.Call=Callsign and "
      "QSOsPerCall.WWL=WWL)",
      "GROUP BY Callsign,WWL,Band,WWLQSOs",
      "ORDER BY Callsign,WWL,Band",
  };
  return lines;
}

// The count must run first, because the join reads the memory table it fills. The query is closed
// before each change of its SQL.
void BuildQSOCounts(TProgramData& data) {
  TCairnQuery& q = data.QueryQSOsPerCall();
  if (q.Active()) q.Close();
  q.SetSQL(QSOCountsSQL());
  q.Execute();
  if (q.Active()) q.Close();
  q.SetSQL(QSOGroupsSQL());
  q.Open();
}

TLibraryBuildResult BuildLibrary(TProgramData& data, const TLibraryBuildCallbacks& callbacks,
                                 const TLibraryBuildOptions& options) {
  auto gaugeProgress = [&](int progress) {
    if (callbacks.GaugeProgress) callbacks.GaugeProgress(progress);
  };
  auto processEvents = [&] {
    if (callbacks.ProcessEvents) callbacks.ProcessEvents();
  };
  auto minQSOs = [&] { return callbacks.MinQSOs ? callbacks.MinQSOs() : 0; };
  auto minLastActive = [&] {
    return callbacks.MinLastActive ? callbacks.MinLastActive() : kDefaultMinLastActive;
  };

  TLibraryBuildResult result;
  gaugeProgress(0);
  BuildQSOCounts(data);
  TCairnQuery& groups = data.QueryQSOsPerCall();
  TCairnTable& lib = data.VHFLib();
  gaugeProgress(0);
  result.Groups = int(groups.RowCount());
  if (callbacks.GaugeMaximum) callbacks.GaugeMaximum(result.Groups);

  // Declared before the transaction, so that on a failure the transaction object is destroyed
  // first and the grids are attached after it.
  TDetachedControls qsoView(data.QueryQSOs());
  TDetachedControls library(lib);

  // The field references are fetched once and read the current row of their dataset as the loop
  // moves it.
  const TCairnField& gCall = groups.Field("Callsign");
  const TCairnField& gWWL = groups.Field("WWL");
  const TCairnField& gDate = groups.Field("Date");
  const TCairnField& gBand = groups.Field("Band");
  const TCairnField& gWWLQSOs = groups.Field("WWLQSOs");
  TCairnField& lCall = lib.Field(library_fields::Call);
  TCairnField& lLastActive = lib.Field(library_fields::LastActive);
  TCairnField& lQRV = lib.Field(library_fields::QRV);
  const cairn::TLocateOptions ignoringCase{.CaseInsensitive = true};
  cairn::TCairnDatabase* database = lib.Database();
  TBatchTransaction changes(
      options.CommitInterval > 0 && database && !database->InTransaction() ? database : nullptr,
      {std::string(kLibraryTableName)}, options.CommitInterval);

  for (groups.First(); !groups.AtEnd(); groups.Next()) {
    gaugeProgress(int(groups.RowNumber()));
    const std::int64_t wwlQSOs = gWWLQSOs.IsNull() ? 0 : gWWLQSOs.AsInteger();
    // Strictly more than the minimum: with 5 QSOs a minimum of 4 passes and 5 does not. A missing
    // count is taken as 0.
    if (!(wwlQSOs > minQSOs())) continue;
    // A group without a date has no year to be after the threshold.
    if (gDate.IsNull()) continue;
    const int year = cairn::CivilDateOf(gDate.AsDate()).Year;
    if (!(year > minLastActive())) continue;
    // Each group counted here goes on to raise either Updated or Added by one.
    ++result.Taken;
    const std::string call = gCall.AsString();
    const std::string wwl = gWWL.AsString();
    const std::string band = gBand.AsString();
    const int stored = StoredYear(year);

    int mask = 0;
    if (lib.Locate("Call;WWL", {call, wwl}, ignoringCase)) {
      processEvents();
      mask = QRVOf(lQRV);
      AddBandBit(band, mask);
      const int old = lLastActive.IsNull() ? 0 : int(lLastActive.AsInteger());
      lib.EditRow();
      // Years are stored negated, so the smaller number is the later year: -2023 against -2019
      // keeps 2023. A null year counts as 0 and gives way to any real one.
      lLastActive.SetAsInteger(std::min(stored, old));
      lib.PostRow();
      changes.Written();
      ++result.Updated;
    } else {
      // The locator is new, but the callsign may be known from another one; its mask is then
      // carried over, so the new row starts with the bands already recorded.
      if (lib.Locate("Call", {call}, ignoringCase)) {
        processEvents();
        mask = QRVOf(lQRV);
      }
      AddBandBit(band, mask);
      // The values go by position: callsign, stored year, locator, mask.
      lib.AppendRow({call, std::int64_t(stored), wwl, std::int64_t(mask)});
      changes.Written();
      ++result.Added;
    }

    // Every row of the callsign, as long as it is stored exactly so.
    if (lib.Locate("Call", {call}, ignoringCase)) {
      // Locate ignores case but this comparison does not, so the walk ends at the first row whose
      // callsign is spelled differently.
      while (!lib.AtEnd() && lCall.AsString() == call) {
        processEvents();
        // A row that holds the mask already is not written again: the
        // same content, without a change of the table.
        if (lQRV.IsNull() || lQRV.AsInteger() != mask) {
          lib.EditRow();
          lQRV.SetAsInteger(mask);
          lib.PostRow();
          changes.Written();
        }
        lib.Next();
      }
    }
    processEvents();
  }
  // Commits the last, partly filled batch before the grids are attached again.
  changes.Commit();

  groups.First();
  qsoView.Attach();
  // Moves to the first row while still detached, so the grid comes back already placed there.
  lib.First();
  library.Attach();
  return result;
}

}  // namespace morvast
