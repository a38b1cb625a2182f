/*
 * Sets a dialog's object name, window title and starting size.
 */
#include "app/choose_qso.h"

namespace cairn {

T_ChooseQSO::T_ChooseQSO(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChooseQSO");
  setWindowTitle("Choose QSO (double click)");
  resize(312, 304);
}

}  // namespace cairn
