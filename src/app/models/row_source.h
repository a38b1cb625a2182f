// The grids' view of a dataset: a small read-only interface that a grid model
// reads field names, titles and rows from. A table or query dataset is shown
// by an adapter implementing it; until a dataset is attached the grids use
// TEmptyRowSource, which has no fields and no rows.
//
// Texts are the table's own 8-bit text (Windows-1252); the grid model
// converts them at its boundary.
//
// Listeners (grid models) are told when the rows change as a whole (opened,
// closed, refreshed), when one row changes, and when the dataset detaches
// its controls for a long run of changes and attaches them again. While
// detached, a listener must not read from the source: the dataset's current
// row is busy with the change that is running.
#pragma once

#include <string>
#include <vector>

namespace morvast {

class TRowSourceListener {
 public:
  virtual ~TRowSourceListener() = default;
  // Field layout or the set of rows changed; everything must be read again.
  virtual void SourceReset() = 0;
  // The values of one row changed.
  virtual void SourceRowChanged(int row) = 0;
  // Controls are detached (true) or attached again (false). Attaching is
  // followed by SourceReset if anything changed meanwhile; listeners need
  // not count nesting, the source does.
  virtual void SourceControlsDetached(bool detached) = 0;
  // The source is being destroyed; the listener must forget it and not
  // call it any more (its own part is already gone).
  virtual void SourceDestroyed() = 0;
};

class TRowSource {
 public:
  TRowSource() = default;
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;
  virtual ~TRowSource();

  // Fields of the current layout; none while the dataset is closed.
  virtual int FieldCount() const = 0;
  virtual std::string FieldName(int field) const = 0;
  // The field's title; its name unless the dataset sets a label.
  virtual std::string DisplayLabel(int field) const { return FieldName(field); }

  // Number of rows; 0 while closed.
  virtual int RowCount() const = 0;
  // Reads the display texts of every field of one row (0-based) into
  // values. False when the row no longer exists.
  virtual bool ReadRow(int row, std::vector<std::string>* values) = 0;

  // Index of the field called name, compared ignoring case; -1 if none.
  int FieldIndex(const std::string& name) const;

  // Listeners are not owned; a listener removes itself before it dies, and
  // is told when the source dies first.
  void AddListener(TRowSourceListener* listener);
  void RemoveListener(TRowSourceListener* listener);

  // Detaching nests: controls are attached again by the last AttachControls.
  void DetachControls();
  void AttachControls();
  bool ControlsDetached() const { return detachDepth_ > 0; }

 protected:
  // For implementations. While detached, resets and row changes are
  // remembered and sent as one reset when controls are attached again.
  void NotifyReset();
  void NotifyRowChanged(int row);

 private:
  template <typename F>
  void ForEachListener(F&& tell);

  std::vector<TRowSourceListener*> listeners_;
  int detachDepth_ = 0;
  bool changedWhileDetached_ = false;
};

// No fields, no rows: what a grid shows before its dataset exists.
class TEmptyRowSource final : public TRowSource {
 public:
  int FieldCount() const override { return 0; }
  std::string FieldName(int) const override { return {}; }
  int RowCount() const override { return 0; }
  bool ReadRow(int, std::vector<std::string>*) override { return false; }
};

// RAII: controls detached for the lifetime of the guard.
class TControlsDetached {
 public:
  explicit TControlsDetached(TRowSource& source) : source_(source) { source_.DetachControls(); }
  ~TControlsDetached() { source_.AttachControls(); }
  TControlsDetached(const TControlsDetached&) = delete;
  TControlsDetached& operator=(const TControlsDetached&) = delete;

 private:
  TRowSource& source_;
};

}  // namespace morvast
