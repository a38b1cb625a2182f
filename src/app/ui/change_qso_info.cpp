/*
 * Builds a modal form for one QSO and passes its old and new values to callbacks set on it. The
 * Show methods choose the mode, prepare the band selection and block in exec(), and the button
 * handlers then act on mode_. The band is held by a button group whose ids are indexes into
 * kBands, so selecting, reading and tab order all work with the same number. Unlike the texts, the
 * band can stop OK: it is checked before the dialog closes or a callback runs.
 */
#include "app/ui/change_qso_info.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>

#include "app/core/bands.h"
#include "app/core/error_text.h"
#include "app/ui/dialog_controls.h"

namespace morvast {

namespace {
constexpr int kBandColumns = 3;
// Rounds up so that the bands fit in three columns: 15 bands give (15 + 3 - 1) / 3 = 5 per column,
// and 16 would give 18 / 3 = 6.
constexpr int kBandsPerColumn = (kBandCount + kBandColumns - 1) / kBandColumns;
}  // namespace

T_ChangeQSOInfo::T_ChangeQSOInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChangeQSOInfo");
  setWindowTitle("_ChangeQSOInfo");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);

  auto* top = new QHBoxLayout;
  // Each tuple carries the address of a member pointer, so the loop body fills EditCallSign,
  // EditWWL and EditDate themselves; the tab order below needs all three set.
  for (auto [edit, name, caption] :
       {std::tuple{&EditCallSign, "EditCallSign", "&Callsign"},
        std::tuple{&EditWWL, "EditWWL", "&WWL"}, std::tuple{&EditDate, "EditDate", "QSO &date"}}) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    *edit = AddLabeledEdit(this, column, name, caption);
    top->addLayout(column, 1);
  }
  layout->addLayout(top);

  auto* buttons = new QHBoxLayout;
  btnRemoveCall = new QPushButton("&Remove QSO", this);
  btnRemoveCall->setObjectName("btnRemoveCall");
  btnRemoveCall->setFocusPolicy(Qt::ClickFocus);
  btnRemoveCall->setAutoDefault(false);
  BtnOK = new QPushButton("OK", this);
  BtnOK->setObjectName("BtnOK");
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setObjectName("BtnCancel");
  BtnCancel->setAutoDefault(false);
  buttons->addWidget(btnRemoveCall);
  buttons->addStretch(1);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  layout->addLayout(buttons);

  RadioGroupBand = new QGroupBox("Band", this);
  RadioGroupBand->setObjectName("RadioGroupBand");
  auto* grid = new QGridLayout(RadioGroupBand);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  bands_ = new QButtonGroup(this);
  for (int i = 0; i < kBandCount; ++i) {
    const TBand& band = kBands[std::size_t(i)];
    auto* button = new QRadioButton(
        QString::fromLatin1(band.Name.data(), qsizetype(band.Name.size())), RadioGroupBand);
    button->setObjectName(QString("RadioBand%1").arg(i));
    grid->addWidget(button, i % kBandsPerColumn, i / kBandsPerColumn);
    // The id must stay equal to the index in kBands: BandButton looks buttons up by it and
    // SelectedBand turns it back into a name.
    bands_->addButton(button, i);
    button->installEventFilter(this);
  }
  layout->addWidget(RadioGroupBand, 1);

  // Tab: the three edits, the band, then OK and Cancel.
  setTabOrder(EditCallSign, EditWWL);
  setTabOrder(EditWWL, EditDate);
  setTabOrder(EditDate, BandButton(0));
  for (int i = 1; i < kBandCount; ++i) setTabOrder(BandButton(i - 1), BandButton(i));
  setTabOrder(BandButton(kBandCount - 1), BtnOK);
  setTabOrder(BtnOK, BtnCancel);

  connect(BtnOK, &QPushButton::clicked, this, &T_ChangeQSOInfo::BtnOKClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnRemoveCall, &QPushButton::clicked, this, &T_ChangeQSOInfo::BtnRemoveCallClick);
  resize(398, 246);
}

bool T_ChangeQSOInfo::eventFilter(QObject* watched, QEvent* event) {
  // Tab enters the band group at its selected band, as it does a radio
  // group; with none selected, at the first.
  if (event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    QAbstractButton* checked = bands_->checkedButton();
    // Only Tab and Backtab are redirected, so a mouse click can still focus and select another
    // band. The test against watched ends the redirection once the selected button itself gets the
    // focus.
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && checked != nullptr &&
        checked != watched)
      checked->setFocus(reason);
  }
  return QDialog::eventFilter(watched, event);
}

// The cast holds because the constructor adds only radio buttons to the group. An i outside 0 to
// kBandCount - 1 gives nullptr.
QRadioButton* T_ChangeQSOInfo::BandButton(int i) const {
  return static_cast<QRadioButton*>(bands_->button(i));
}

// Returns the spelling in kBands, not the stored one: a QSO stored with "50 mhz" is matched
// ignoring case, and OK then passes "50 mhz" as the old band and "50 MHz" as the new.
QString T_ChangeQSOInfo::SelectedBand() const {
  const int id = bands_->checkedId();
  if (id < 0) return QString();
  const TBand& band = kBands[std::size_t(id)];
  return QString::fromLatin1(band.Name.data(), qsizetype(band.Name.size()));
}

// An index of 0 or more must be below kBandCount, as the button is used without a null check.
void T_ChangeQSOInfo::SelectBand(int index) {
  if (index >= 0) {
    BandButton(index)->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; it lets go of it only
  // while it is not exclusive.
  bands_->setExclusive(false);
  for (QAbstractButton* b : bands_->buttons()) b->setChecked(false);
  bands_->setExclusive(true);
}

int T_ChangeQSOInfo::ShowForEdit(const QString& call, const QString& wwl, const QString& band,
                                 const QString& date) {
  mode_ = TMode::Edit;
  call_ = call;
  wwl_ = wwl;
  band_ = band;
  date_ = date;
  EditCallSign->setText(call);
  EditWWL->setText(wwl);
  EditDate->setText(date);
  int index = -1;
  // Stops at the first match. Without one, index stays -1 and SelectBand clears the band left from
  // the last use, so that it cannot be saved with this QSO.
  for (int i = 0; i < kBandCount && index < 0; ++i)
    if (BandButton(i)->text().compare(band, Qt::CaseInsensitive) == 0) index = i;
  SelectBand(index);
  // Needed because ShowForNew hides the button and the dialog is reused.
  btnRemoveCall->setVisible(true);
  EditCallSign->setFocus(Qt::OtherFocusReason);
  return exec();
}

int T_ChangeQSOInfo::ShowForNew() {
  mode_ = TMode::New;
  call_.clear();
  wwl_.clear();
  band_.clear();
  date_.clear();
  SelectBand(0);
  btnRemoveCall->setVisible(false);
  EditCallSign->setFocus(Qt::OtherFocusReason);
  return exec();
}

int T_ChangeQSOInfo::Call(const std::function<int()>& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    QMessageBox::critical(parentWidget() ? parentWidget() : this, "Morvast", ErrorText(e.what()));
    return Rejected;
  }
}

void T_ChangeQSOInfo::BtnOKClick() {
  // Checked before accept(), so a refusal leaves the dialog open and calls nothing. ShowForNew
  // always selects a band, so this concerns edit mode, where band_ is the stored name shown in the
  // message.
  const QString band = SelectedBand();
  if (band.isEmpty()) {
    QMessageBox::warning(this, "Morvast",
                         QString("Choose the band of the QSO: its band \"%1\" is none of the "
                                 "fifteen bands, so the QSO cannot be saved with it.")
                             .arg(band_));
    return;
  }
  const QString call = EditCallSign->text();
  const QString wwl = EditWWL->text();
  const QString date = EditDate->text();
  // The dialog closes with OK whatever the callback does.
  accept();
  if (mode_ == TMode::Edit) {
    if (updateFunction_)
      Call([&] { return updateFunction_(call_, call, wwl_, wwl, band_, band, date_, date); });
  } else if (insertFunction_) {
    Call([&] { return insertFunction_(call, wwl, band, date); });
  }
}

void T_ChangeQSOInfo::BtnRemoveCallClick() {
  if (mode_ != TMode::Edit || !deleteFunction_) return;
  if (QMessageBox::question(this, "Morvast", kRemoveQuestion, QMessageBox::Yes | QMessageBox::No,
                            QMessageBox::No) != QMessageBox::Yes)
    return;
  // Passes the stored values, so texts typed since the dialog opened do not change which QSO is
  // meant. A failure or any result but Accepted keeps the dialog open.
  if (Call([&] { return deleteFunction_(call_, wwl_, band_, date_); }) == Accepted) accept();
}

}  // namespace morvast
