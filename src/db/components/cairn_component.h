// The common base of the engine, session, database and dataset components:
// a component name and an owner (normally the window that holds the
// components). Owners do not free their components — the C++ object that
// holds a component owns it — but they know them, which is what the
// session rules about auto-sessions and shared databases need ("the other
// components on the same owner").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cairn {

class TCairnComponent {
 public:
  explicit TCairnComponent(TCairnComponent* owner = nullptr);
  virtual ~TCairnComponent();
  TCairnComponent(const TCairnComponent&) = delete;
  TCairnComponent& operator=(const TCairnComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(std::string_view name) { name_ = std::string(name); }

  TCairnComponent* Owner() const { return owner_; }
  // The components that name this one as their owner, in creation order.
  const std::vector<TCairnComponent*>& Components() const { return components_; }

  // Called on the databases and datasets of an owner when a session of the
  // same owner is named automatically: they take the session's name.
  virtual void AutoSessionNameChanged(const std::string& sessionName) { (void)sessionName; }

 private:
  std::string name_;
  TCairnComponent* owner_;
  std::vector<TCairnComponent*> components_;
};

}  // namespace cairn
