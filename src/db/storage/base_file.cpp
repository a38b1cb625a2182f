/*
 * Keeps the list of open handles that the concrete file classes share: issuing, finding and
 * releasing them by id.
 */
#include "db/storage/base_file.h"

#include <algorithm>

namespace cairn {

int TBaseFile::IndexOfHandle(std::uint32_t handle) const {
  for (std::size_t i = 0; i < handles_.size(); ++i)
    if (handles_[i].Id == handle) return static_cast<int>(i);
  return -1;
}

void TBaseFile::ReleaseHandle(std::uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [handle](const THandle& h) { return h.Id == handle; });
  // Releasing an id that is not in the list does nothing.
  if (it != handles_.end()) handles_.erase(it);
}

std::uint32_t TBaseFile::IssueHandle() {
  ++lastHandleId_;
  handles_.push_back(THandle{lastHandleId_, 0});
  return lastHandleId_;
}

// The pointer goes into the vector, so issuing or releasing a handle may invalidate it.
TBaseFile::THandle* TBaseFile::FindHandle(std::uint32_t handle) {
  for (THandle& h : handles_)
    if (h.Id == handle) return &h;
  return nullptr;
}

}  // namespace cairn
