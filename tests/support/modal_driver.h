// TModalDriver: answers the modal windows a command opens, in the order the
// test expects them, with real key and mouse events.
//
// Each step names the class of the modal window it expects (e.g.
// "morvast::T_ChooseQSO", "QMessageBox") and what to do with it. The driver
// watches QApplication::activeModalWidget() from the event loop, so it
// works inside the modal loops of exec(). A modal window that is not the one
// the next step expects (or that comes after the last step) is recorded in
// Unexpected and rejected, so a wrong path fails the test instead of
// hanging it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>
#include <vector>

namespace morvast::test {

class TModalDriver : public QObject {
 public:
  using TAct = std::function<void(QWidget*)>;

  TModalDriver() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  // Expects a modal window of className next and does act with it.
  TModalDriver& Then(const char* className, TAct act) {
    steps_.push_back({className, std::move(act)});
    return *this;
  }
  // Expects a message box next, records its text and clicks button.
  TModalDriver& Answer(QMessageBox::StandardButton button) {
    return Then("QMessageBox", [this, button](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      Texts << box->text();
      QAbstractButton* b = box->button(button);
      if (b == nullptr) {
        Unexpected << "no such button in: " + box->text();
        box->reject();
        return;
      }
      QTest::mouseClick(b, Qt::LeftButton);
    });
  }

  bool Done() const { return steps_.empty() && busy_.empty(); }

  QStringList Texts;       // of the message boxes answered
  QStringList Unexpected;  // modal windows no step expected

 private:
  struct TStep {
    const char* ClassName;
    TAct Act;
  };

  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    for (const QPointer<QWidget>& b : busy_)
      if (b == w) return;
    if (steps_.empty() || !w->inherits(steps_.front().ClassName)) {
      Unexpected << QString::fromLatin1(w->metaObject()->className()) + " " + w->windowTitle();
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    TAct act = std::move(steps_.front().Act);
    steps_.pop_front();
    QPointer<QWidget> target = w;
    // Acted on until its act returns (acts nest when a window opens another).
    busy_.push_back(target);
    QTimer::singleShot(0, this, [this, act, target] {
      if (target) act(target);
      std::erase(busy_, target);
    });
  }

  QTimer timer_;
  std::deque<TStep> steps_;
  std::vector<QPointer<QWidget>> busy_;
};

}  // namespace morvast::test
