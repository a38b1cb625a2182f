// T_ChangeQSOInfo: the dialog that edits one QSO (callsign, locator,
// date and band).
// The window is created at start-up and kept for the program's lifetime;
// its controls and modes come with the editing commands.
#pragma once

#include <QDialog>

namespace morvast {

class T_ChangeQSOInfo : public QDialog {
  Q_OBJECT

 public:
  explicit T_ChangeQSOInfo(QWidget* parent = nullptr);
};

}  // namespace morvast
