/*
 * Names, titles and sizes the dialog; it adds no controls.
 */
#include "app/ui/choose_qso.h"

namespace morvast {

T_ChooseQSO::T_ChooseQSO(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChooseQSO");
  setWindowTitle("Choose QSO (double click)");
  resize(312, 304);
}

}  // namespace morvast
