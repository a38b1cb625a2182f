#include "app/ui/spin_edit.h"

#include <QPainter>
#include <QToolTip>

namespace morvast {

namespace {
constexpr int kRejectionShownMs = 4000;
const QColor kRejectionColor(0xd0, 0x00, 0x00);
}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  hideTimer_.setSingleShot(true);
  hideTimer_.setInterval(kRejectionShownMs);
  connect(&hideTimer_, &QTimer::timeout, this, &TSpinEdit::HideRejection);
}

void TSpinEdit::SetAllowedRange(int minimum, int maximum) {
  setRange(minimum, maximum);
  setToolTip(QString("Allowed: a whole number from %1 to %2").arg(minimum).arg(maximum));
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  // The field never shows an invalid text, so an invalid one comes from
  // typing: a keystroke the field is about to drop.
  if (state == QValidator::Invalid) {
    const_cast<TSpinEdit*>(this)->ShowRejection(
        QString("\"%1\" cannot be typed here: only whole numbers from %2 to %3 are allowed.")
            .arg(input.trimmed())
            .arg(minimum())
            .arg(maximum()));
  }
  return state;
}

void TSpinEdit::fixup(QString& input) const {
  // Called when the field gives up a text it cannot take (out of range or
  // incomplete); the field then goes back to its last valid value.
  const QString given = input.trimmed();
  QSpinBox::fixup(input);
  if (!given.isEmpty()) {
    const_cast<TSpinEdit*>(this)->ShowRejection(
        QString("%1 is not allowed: the value must be from %2 to %3. It stays %4.")
            .arg(given)
            .arg(minimum())
            .arg(maximum())
            .arg(value()));
  }
}

void TSpinEdit::ShowRejection(const QString& text) {
  lastRejection_ = text;
  rejectionShown_ = true;
  hideTimer_.start();
  update();
  if (isVisible())
    QToolTip::showText(mapToGlobal(QPoint(0, height())), text, this, rect(), kRejectionShownMs);
  emit Rejected(text);
}

void TSpinEdit::HideRejection() {
  rejectionShown_ = false;
  hideTimer_.stop();
  update();
}

void TSpinEdit::paintEvent(QPaintEvent* event) {
  QSpinBox::paintEvent(event);
  if (!rejectionShown_) return;
  QPainter painter(this);
  painter.setPen(QPen(kRejectionColor, 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace morvast
