/*
 * Builds a modal form for one callsign entry and turns its widgets into arguments for the
 * callbacks set on it. ShowForEdit and ShowForNew set the mode, store the old values and then
 * block in exec(); the button handlers run inside that loop. The stored old values tell a callback
 * which entry is meant, while the edits and QRV() supply the new ones. Each callback runs through
 * Call, which turns an exception into an error box and Rejected.
 */
#include "app/ui/change_call_info.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/core/error_text.h"
#include "app/ui/dialog_controls.h"

namespace morvast {

namespace {
constexpr int kBandsPerColumn = 5;
}

T_ChangeCallInfo::T_ChangeCallInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChangeCallInfo");
  setWindowTitle("_ChangeCallInfo");
  UseDialogFont(this, "MS Sans Serif", 11);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);

  // Callsign at the left, the buttons beside it.
  auto* top = new QHBoxLayout;
  auto* callColumn = new QVBoxLayout;
  callColumn->setSpacing(2);
  EditCallSign = AddLabeledEdit(this, callColumn, "EditCallSign", "&Callsign");
  top->addLayout(callColumn, 1);
  btnRemoveCall = new QPushButton("&Remove callsign", this);
  btnRemoveCall->setObjectName("btnRemoveCall");
  btnRemoveCall->setFocusPolicy(Qt::ClickFocus);
  // With autoDefault off, a focused button does not take Enter over from OK, the default button.
  btnRemoveCall->setAutoDefault(false);
  BtnOK = new QPushButton("OK", this);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  BtnCancel->setAutoDefault(false);
  for (QPushButton* b : {btnRemoveCall, BtnOK, BtnCancel}) top->addWidget(b, 0, Qt::AlignBottom);
  layout->addLayout(top);

  auto* wwlColumn = new QVBoxLayout;
  wwlColumn->setSpacing(2);
  EditWWL = AddLabeledEdit(this, wwlColumn, "EditWWL", "&WWL");
  layout->addLayout(wwlColumn);

  GroupQRV = new QGroupBox("QRV", this);
  GroupQRV->setObjectName("GroupQRV");
  auto* grid = new QGridLayout(GroupQRV);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  for (int i = 0; i < kBandCount; ++i) {
    const TBand& band = kBands[std::size_t(i)];
    auto* box =
        new QCheckBox(QString::fromLatin1(band.Name.data(), qsizetype(band.Name.size())), GroupQRV);
    box->setObjectName(QString("CheckBand%1").arg(i));
    // Fills column by column: box 7 goes to row 7 % 5 = 2 of column 7 / 5 = 1.
    grid->addWidget(box, i % kBandsPerColumn, i / kBandsPerColumn);
    bandBoxes_[std::size_t(i)] = box;
  }
  layout->addWidget(GroupQRV, 1);

  // Tab: the two edits, the bands column by column, then OK and Cancel.
  QWidget* previous = EditCallSign;
  auto chain = [&previous](QWidget* next) {
    setTabOrder(previous, next);
    previous = next;
  };
  chain(EditWWL);
  for (QCheckBox* box : bandBoxes_) chain(box);
  chain(BtnOK);
  chain(BtnCancel);

  connect(BtnOK, &QPushButton::clicked, this, &T_ChangeCallInfo::BtnOKClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnRemoveCall, &QPushButton::clicked, this, &T_ChangeCallInfo::BtnRemoveCallClick);
  resize(401, 244);
}

// The result holds only bits of bands in kBands; a bit passed to ShowForEdit that belongs to no
// band has no box and is absent here.
int T_ChangeCallInfo::QRV() const {
  int mask = 0;
  for (int i = 0; i < kBandCount; ++i)
    if (bandBoxes_[std::size_t(i)]->isChecked()) mask |= kBands[std::size_t(i)].Value();
  return mask;
}

void T_ChangeCallInfo::SetMode(TMode mode) {
  mode_ = mode;
  btnRemoveCall->setEnabled(mode == TMode::Edit);
}

int T_ChangeCallInfo::ShowForEdit(const QString& call, const QString& wwl, int qrv) {
  SetMode(TMode::Edit);
  call_ = call;
  wwl_ = wwl;
  qrv_ = qrv;
  for (int i = 0; i < kBandCount; ++i)
    bandBoxes_[std::size_t(i)]->setChecked((qrv & kBands[std::size_t(i)].Value()) != 0);
  EditCallSign->setText(call);
  EditWWL->setText(wwl);
  // The dialog is reused, so without this the focus could start where the last use left it.
  EditCallSign->setFocus(Qt::OtherFocusReason);
  return exec();
}

int T_ChangeCallInfo::ShowForNew() {
  SetMode(TMode::New);
  call_.clear();
  wwl_.clear();
  qrv_ = 0;
  EditCallSign->clear();
  EditWWL->clear();
  EditCallSign->setFocus(Qt::OtherFocusReason);
  return exec();
}

int T_ChangeCallInfo::Call(const std::function<int()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    // After OK the dialog is already hidden, so the box is placed over the parent window when
    // there is one.
    QMessageBox::critical(parentWidget() ? parentWidget() : this, "Morvast", ErrorText(e.what()));
    return Rejected;
  }
}

void T_ChangeCallInfo::BtnOKClick() {
  const QString call = EditCallSign->text();
  const QString wwl = EditWWL->text();
  const int qrv = QRV();
  // The dialog closes with OK whatever the callback does.
  accept();
  // accept() hides the dialog, but exec() returns only after this handler ends, so the callback
  // has finished before ShowForEdit or ShowForNew returns.
  if (mode_ == TMode::Edit) {
    if (updateFunction_) Call([&] { return updateFunction_(call_, call, wwl_, wwl, qrv); });
  } else if (insertFunction_) {
    Call([&] { return insertFunction_(call, wwl, qrv); });
  }
}

void T_ChangeCallInfo::BtnRemoveCallClick() {
  if (mode_ != TMode::Edit || !deleteFunction_) return;
  // The dialog is still open during this callback; any result but Accepted, or an exception,
  // leaves it open with the typed texts.
  if (Call([&] { return deleteFunction_(call_, wwl_); }) == Accepted) accept();
}

}  // namespace morvast
