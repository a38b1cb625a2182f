// T_ChooseQSO: the dialog that picks one QSO out of a group of
// QSOs with the same callsign, locator and band.
// The window is created at start-up and kept for the program's lifetime;
// its controls and modes come with the editing commands.
#pragma once

#include <QDialog>

namespace morvast {

class T_ChooseQSO : public QDialog {
  Q_OBJECT

 public:
  explicit T_ChooseQSO(QWidget* parent = nullptr);
};

}  // namespace morvast
