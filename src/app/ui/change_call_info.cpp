/*
 * Gives the dialog its object name, title and starting size only.
 */
#include "app/ui/change_call_info.h"

namespace morvast {

T_ChangeCallInfo::T_ChangeCallInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChangeCallInfo");
  setWindowTitle("_ChangeCallInfo");
  resize(401, 244);
}

}  // namespace morvast
