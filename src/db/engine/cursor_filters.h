// Filters of a table cursor: the filter objects, the cursor's list of them
// and the record sets built from them.
//
// A filter holds either a compiled expression tree (a filter text, or a
// tree the cursor builds itself, as the Locate scan does) or a callback,
// its options, its own set of matching slots and an active flag. The cursor
// owns its filters; callers hold only the pointer the cursor handed out and
// give it back to activate, deactivate or free the filter.
//
// The visible records are the slots that every active filter lets through,
// within the range when one is set: the range's slots (gathered through the
// index) or every slot form the starting set; each active filter is then
// evaluated over that set into its own bitmap (condition_indexer.cpp: the
// parts an index serves become key ranges, the rest is evaluated record by
// record over the remaining candidates), and the visible set is the
// intersection of all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "db/expressions/evaluate.h"
#include "db/expressions/exp_token.h"
#include "db/expressions/records_bitmap.h"

namespace cairn {

// A filter callback: true = the record is visible.
using TFilterCallback = std::function<bool(const std::uint8_t* record)>;

// How far an index can answer a condition.
enum TOptimisationLevel : std::uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

// What the analysis of a condition does: with Estimate the keys of every
// served comparison are counted (two descents each); with ApplyThreshold a
// comparison matching more than the engine's TableFilterScanThreshhold
// percent of the records is scanned instead.
struct TAnalyseOptions {
  bool Estimate = true;
  bool ApplyThreshold = true;
};

// The options a filter's creator gives: the analysis options, and Combine:
// a filter not fully served by indexes is evaluated only over the records
// the active filters before it let through.
struct TFilterOptimization {
  bool Estimate = true;
  bool Threshold = true;
  bool Combine = true;
};

// How a filter text compares strings: without regard to case, and with
// NoPartialCompare a trailing '*' in a string constant is an ordinary
// character instead of a prefix match.
struct TFilterTextOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

class TCursorFilter {
 public:
  TCursorFilter(TExpTree tree, const TFilterTextOptions& text,
                TFilterOptimization optimization = {})
      : tree_(std::move(tree)),
        caseInsensitive_(text.CaseInsensitive),
        noPartialCompare_(text.NoPartialCompare),
        optimization_(optimization) {}
  explicit TCursorFilter(TFilterCallback callback) : callback_(std::move(callback)) {}

  bool Active() const { return active_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  bool NoPartialCompare() const { return noPartialCompare_; }
  bool HasCallback() const { return static_cast<bool>(callback_); }
  // The optimisation level of the tree (olNone for a callback).
  TOptimisationLevel Level() const { return level_; }
  const TFilterOptimization& Optimization() const { return optimization_; }
  // The compiled tree; null for a callback filter.
  const TExpToken* Tree() const { return tree_.get(); }
  // The slots this filter let through at the last evaluation.
  const TRecordsBitmap& Bitmap() const { return bitmap_; }

  // Whether the live record (state byte 0) passes: the callback, or the
  // tree evaluated with `env` (whose Record is ignored).
  bool Accepts(const std::uint8_t* record, const TEvaluationEnv& env) const;

 private:
  friend class TCursorFilters;
  friend class TDataCursor;

  TExpTree tree_;
  TFilterCallback callback_;
  bool caseInsensitive_ = false;
  bool noPartialCompare_ = false;
  TFilterOptimization optimization_;
  TOptimisationLevel level_ = olNone;
  bool active_ = false;
  bool temporary_ = false;  // made by the cursor itself; not counted
  TRecordsBitmap bitmap_;
};

// The keys of the visible records in one index, sorted: a small filtered
// result is navigated on these instead of walking index pages full of
// hidden entries. Index -1: no list.
struct TFilterKeyList {
  int Index = -1;
  std::size_t KeyLength = 0;
  std::vector<std::uint8_t> Keys;  // Size() keys of KeyLength bytes

  std::size_t Size() const { return KeyLength ? Keys.size() / KeyLength : 0; }
  const std::uint8_t* Key(std::size_t i) const { return Keys.data() + i * KeyLength; }
  void Clear() {
    Index = -1;
    KeyLength = 0;
    Keys.clear();
  }
};

// The filter list of one cursor and the sets its navigation reads.
class TCursorFilters {
 public:
  // The limit of filters that callers create on one cursor.
  static constexpr std::size_t kMaxFilters = 64;

  // Callers' filters (the cursor's own temporary ones are not counted).
  std::size_t UserFilterCount() const;
  TCursorFilter* Add(std::unique_ptr<TCursorFilter> filter);
  bool Holds(const TCursorFilter* filter) const;
  // Removes and frees one filter; true when it was active.
  bool Remove(TCursorFilter* filter);
  // Removes and frees all; true when one was active.
  bool Clear();
  bool AnyActive() const { return activeCount_ > 0; }
  // Turns a held filter on or off (navigation asks AnyActive at every step,
  // so the count of active filters is kept).
  void SetActive(TCursorFilter* filter, bool active);
  const std::vector<std::unique_ptr<TCursorFilter>>& List() const { return list_; }

  // The sets, valid while AnyActive(): the visible slots and their count.
  // Slots beyond the set's size (records added since it was built) are not
  // visible until the set is rebuilt or the record re-evaluated.
  bool Visible(std::uint32_t slot) const { return visible_.Test(slot); }
  const TRecordsBitmap& VisibleSet() const { return visible_; }
  std::uint32_t FilteredCount() const { return filteredCount_; }
  // The seconds the last rebuild took, for statistics.
  double EvaluationSeconds() const { return seconds_; }

  // Rebuilds the sets from the active filters: the starting set (every
  // slot, or the range's) is what `startingSet` gives; each active filter
  // is evaluated by `evaluate` over a copy of it (narrowed to what the
  // filters before it let through when it combines and indexes do not
  // answer it alone), and the visible set is the intersection. The time
  // taken, starting set included, is kept for statistics.
  void Rebuild(const std::function<TRecordsBitmap()>& startingSet,
               const std::function<void(const TCursorFilter&, TRecordsBitmap&)>& evaluate);
  // Installs the sets of a rebuild: the visible set and each active
  // filter's own set (in list order).
  void Install(TRecordsBitmap visible, std::vector<TRecordsBitmap> own, double seconds);
  // Re-evaluated on its own: the slot's bit in the visible set and in each
  // active filter's set (sets grow to hold it).
  void SetRecordVisible(std::uint32_t slot, bool visible, const std::vector<bool>& perFilter);
  // Replaces the visible set alone (the Locate scan narrows it for a
  // moment and puts it back).
  void SetVisible(TRecordsBitmap visible);
  // Forgets the sets (no active filter).
  void ClearSets();

  // The small-result key list (kept by the cursor).
  TFilterKeyList& KeyList() { return keyList_; }
  const TFilterKeyList& KeyList() const { return keyList_; }

 private:
  std::vector<std::unique_ptr<TCursorFilter>> list_;
  std::size_t activeCount_ = 0;  // filters of list_ whose active_ is set
  TRecordsBitmap visible_;
  std::uint32_t filteredCount_ = 0;
  double seconds_ = 0;
  TFilterKeyList keyList_;
};

}  // namespace cairn
