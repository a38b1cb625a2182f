/*
 * Sets up an empty dialog with object name, title and size.
 */
#include "app/ui/change_qso_info.h"

namespace morvast {

T_ChangeQSOInfo::T_ChangeQSOInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChangeQSOInfo");
  setWindowTitle("_ChangeQSOInfo");
  resize(398, 246);
}

}  // namespace morvast
