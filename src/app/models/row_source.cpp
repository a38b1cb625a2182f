/*
 * Keeps the listener list and the nesting depth of detached controls, and passes changes on to the
 * listeners. While the depth is above zero a change only sets a flag; the attach that returns it
 * to zero announces the attachment and then sends a single reset if the flag is set.
 */
#include "app/models/row_source.h"

#include <strings.h>

#include <algorithm>

namespace morvast {

// Tells every listener; one that was removed meanwhile (by an earlier one) is
// skipped.
template <typename F>
void TRowSource::ForEachListener(F&& tell) {
  // The copy lets a callback add or remove listeners without upsetting the loop; one added
  // meanwhile is first told in the next round.
  const std::vector<TRowSourceListener*> snapshot = listeners_;
  for (TRowSourceListener* l : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) tell(l);
  }
}

TRowSource::~TRowSource() {
  ForEachListener([](TRowSourceListener* l) { l->SourceDestroyed(); });
}

int TRowSource::FieldIndex(const std::string& name) const {
  // With names that differ only in case, the first field wins.
  for (int i = 0; i < FieldCount(); ++i) {
    if (strcasecmp(FieldName(i).c_str(), name.c_str()) == 0) return i;
  }
  return -1;
}

void TRowSource::AddListener(TRowSourceListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void TRowSource::RemoveListener(TRowSourceListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TRowSource::DetachControls() {
  if (detachDepth_++ == 0) {
    changedWhileDetached_ = false;
    ForEachListener([](TRowSourceListener* l) { l->SourceControlsDetached(true); });
  }
}

void TRowSource::AttachControls() {
  // A surplus attach is ignored, so the depth never goes negative.
  if (detachDepth_ == 0) return;
  if (--detachDepth_ > 0) return;
  // Comes before the reset, since TGridModel reads no layout while it believes the source
  // detached.
  ForEachListener([](TRowSourceListener* l) { l->SourceControlsDetached(false); });
  if (changedWhileDetached_) {
    changedWhileDetached_ = false;
    NotifyReset();
  }
}

void TRowSource::NotifyReset() {
  if (ControlsDetached()) {
    changedWhileDetached_ = true;
    return;
  }
  ForEachListener([](TRowSourceListener* l) { l->SourceReset(); });
}

void TRowSource::NotifyRowChanged(int row) {
  if (ControlsDetached()) {
    changedWhileDetached_ = true;
    return;
  }
  ForEachListener([row](TRowSourceListener* l) { l->SourceRowChanged(row); });
}

}  // namespace morvast
