/*
 * Gives a dialog its object name, window title and starting size.
 */
#include "app/change_call_info.h"

namespace cairn {

T_ChangeCallInfo::T_ChangeCallInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChangeCallInfo");
  setWindowTitle("_ChangeCallInfo");
  resize(401, 244);
}

}  // namespace cairn
