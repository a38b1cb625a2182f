// TPanel: a framed panel that reports clicks on its own background, not on
// the controls it holds (a click on a label belongs to the label).
#pragma once

#include <QFrame>

namespace morvast {

class TPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TPanel(QWidget* parent = nullptr);

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

}  // namespace morvast
