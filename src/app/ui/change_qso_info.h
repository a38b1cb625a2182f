// T_ChangeQSOInfo: the dialog that edits one QSO (callsign, locator, date
// and band), or takes a new one.
//
// The dialog never touches the database: OK hands the old and the edited
// values to UpdateFunction (edit mode) or the new ones to InsertFunction
// (new mode) and closes with OK whatever the callback does. OK with no band
// selected (an edited QSO whose stored band is none of the fifteen) is
// refused with a message and the dialog stays open. "Remove QSO", shown in
// edit mode only, asks first and then hands the old values to
// DeleteFunction, closing with OK when that returns OK. Cancel calls
// nothing. A callback that throws has its message shown in an error box.
//
// Made once at start-up and reused: in new mode the three edits keep their
// last texts and the band starts at "50 MHz". The typed letters of the
// edits become upper case; Tab skips "Remove QSO". Dates are texts in the
// short date format the window shows them in.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace morvast {

class T_ChangeQSOInfo : public QDialog {
  Q_OBJECT

 public:
  // Each returns a dialog result (QDialog::Accepted is OK).
  using TDeleteFunction = std::function<int(const QString& call, const QString& wwl,
                                            const QString& band, const QString& date)>;
  using TUpdateFunction = std::function<int(
      const QString& call, const QString& newCall, const QString& wwl, const QString& newWWL,
      const QString& band, const QString& newBand, const QString& date, const QString& newDate)>;
  using TInsertFunction = std::function<int(const QString& call, const QString& wwl,
                                            const QString& band, const QString& date)>;

  enum class TMode { Edit, New };

  static constexpr const char* kRemoveQuestion = "Do you really want to delete QSO from QSO list?";

  explicit T_ChangeQSOInfo(QWidget* parent = nullptr);

  void SetDeleteFunction(TDeleteFunction f) { deleteFunction_ = std::move(f); }
  void SetUpdateFunction(TUpdateFunction f) { updateFunction_ = std::move(f); }
  void SetInsertFunction(TInsertFunction f) { insertFunction_ = std::move(f); }
  const TDeleteFunction& DeleteFunction() const { return deleteFunction_; }
  const TUpdateFunction& UpdateFunction() const { return updateFunction_; }
  const TInsertFunction& InsertFunction() const { return insertFunction_; }

  // Edit mode on a QSO: the texts are kept as the old ones; the band whose
  // name equals band ignoring case is selected (none when there is none).
  // Modal; its result.
  int ShowForEdit(const QString& call, const QString& wwl, const QString& band,
                  const QString& date);
  // New mode: "50 MHz" selected, the edits as they were left. Modal; its
  // result.
  int ShowForNew();

  TMode Mode() const { return mode_; }
  // The selected band's name; empty when none is selected.
  QString SelectedBand() const;
  QRadioButton* BandButton(int i) const;

  const QString& OldCall() const { return call_; }
  const QString& OldWWL() const { return wwl_; }
  const QString& OldBand() const { return band_; }
  const QString& OldDate() const { return date_; }

  QLineEdit* EditCallSign = nullptr;
  QLineEdit* EditWWL = nullptr;
  QLineEdit* EditDate = nullptr;
  QPushButton* btnRemoveCall = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;
  QGroupBox* RadioGroupBand = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BtnOKClick();
  void BtnRemoveCallClick();
  void SelectBand(int index);  // -1: none
  int Call(const std::function<int()>& f);

  TMode mode_ = TMode::New;
  QString call_, wwl_, band_, date_;
  QButtonGroup* bands_ = nullptr;
  TDeleteFunction deleteFunction_;
  TUpdateFunction updateFunction_;
  TInsertFunction insertFunction_;
};

}  // namespace morvast
