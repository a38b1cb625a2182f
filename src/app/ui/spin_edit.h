// TSpinEdit: the window's whole-number spin edit. Its tooltip tells the
// allowed range, and a value it cannot take is not dropped in silence: a
// keystroke that cannot make a number in range (a minus sign where no
// negative number is allowed) and a value outside the range at the moment
// it is given up (Tab, Enter, leaving the field) are shown as a rejection
// (a red frame and a tooltip saying what was wrong and what the value
// stays) before the field goes back to its last valid value. The frame goes
// again after a few seconds.
#pragma once

#include <QSpinBox>
#include <QTimer>

namespace morvast {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // Sets the range and the tooltip that names it.
  void SetAllowedRange(int minimum, int maximum);

  // Whether a rejection is being shown, and what it said last.
  bool RejectionShown() const { return rejectionShown_; }
  const QString& LastRejection() const { return lastRejection_; }

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 signals:
  // A typed value or keystroke was refused; text says why.
  void Rejected(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Called from the const validator hooks: showing feedback is no part of
  // the value, so the hooks may trigger it.
  void ShowRejection(const QString& text);
  void HideRejection();

  QTimer hideTimer_;
  bool rejectionShown_ = false;
  QString lastRejection_;
};

}  // namespace morvast
