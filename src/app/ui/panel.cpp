#include "app/ui/panel.h"

#include <QMouseEvent>

namespace morvast {

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}

// Children that ignore the mouse (labels) pass their presses up to us; such
// a press is on the child, not on the background.
void TPanel::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
  event->accept();
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint()) &&
                     childAt(event->position().toPoint()) == nullptr;
  pressed_ = false;
  event->accept();
  if (click) emit Clicked();
}

}  // namespace morvast
