// T_ChangeCallInfo: the dialog that edits one library entry (callsign,
// locator and QRV bands).
// The window is created at start-up and kept for the program's lifetime;
// its controls and modes come with the editing commands.
#pragma once

#include <QDialog>

namespace morvast {

class T_ChangeCallInfo : public QDialog {
  Q_OBJECT

 public:
  explicit T_ChangeCallInfo(QWidget* parent = nullptr);
};

}  // namespace morvast
