/*
 * Links components and owners in both directions and undoes the links on destruction, so neither
 * side keeps a pointer to a destroyed partner.
 */
#include "db/components/cairn_component.h"

#include <algorithm>

namespace cairn {

TCairnComponent::TCairnComponent(TCairnComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TCairnComponent::~TCairnComponent() {
  for (TCairnComponent* child : components_) child->owner_ = nullptr;
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

}  // namespace cairn
