// T_ChangeCallInfo: the dialog that edits one library entry (callsign,
// locator and QRV bands), or takes a new one.
//
// The dialog never touches the database: OK hands the old and the edited
// values to UpdateFunction (edit mode) or the new ones to InsertFunction
// (new mode), and closes with OK whatever the callback does; "Remove
// callsign" hands the old Call and WWL to DeleteFunction at once, without
// asking, and closes with OK when that returns OK (edit mode only; in new
// mode the button is disabled). Cancel calls nothing. A callback that
// throws has its message shown in an error box.
//
// Made once at start-up and reused: in new mode the edits start empty and
// the fifteen QRV boxes keep their state from the last use. The typed
// letters of both edits become upper case; Tab skips "Remove callsign".
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>

#include "app/core/bands.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace morvast {

class T_ChangeCallInfo : public QDialog {
  Q_OBJECT

 public:
  // Each returns a dialog result (QDialog::Accepted is OK).
  using TDeleteFunction = std::function<int(const QString& call, const QString& wwl)>;
  using TUpdateFunction = std::function<int(const QString& call, const QString& newCall,
                                            const QString& wwl, const QString& newWWL, int qrv)>;
  using TInsertFunction = std::function<int(const QString& call, const QString& wwl, int qrv)>;

  enum class TMode { Edit, New };

  explicit T_ChangeCallInfo(QWidget* parent = nullptr);

  void SetDeleteFunction(TDeleteFunction f) { deleteFunction_ = std::move(f); }
  void SetUpdateFunction(TUpdateFunction f) { updateFunction_ = std::move(f); }
  void SetInsertFunction(TInsertFunction f) { insertFunction_ = std::move(f); }
  const TDeleteFunction& DeleteFunction() const { return deleteFunction_; }
  const TUpdateFunction& UpdateFunction() const { return updateFunction_; }
  const TInsertFunction& InsertFunction() const { return insertFunction_; }

  // Edit mode on an entry: the values are kept as the old ones, the boxes
  // checked from the bits of qrv. Shows the dialog modally; its result.
  int ShowForEdit(const QString& call, const QString& wwl, int qrv);
  // New mode: empty edits, the boxes as they were left. Modal; its result.
  int ShowForNew();

  TMode Mode() const { return mode_; }
  // The values the dialog was opened with (empty and 0 in new mode).
  const QString& OldCall() const { return call_; }
  const QString& OldWWL() const { return wwl_; }
  int OldQRV() const { return qrv_; }
  // The mask of the checked boxes.
  int QRV() const;
  // The box of band kBands[i].
  QCheckBox* BandBox(int i) const { return bandBoxes_[std::size_t(i)]; }

  QLineEdit* EditCallSign = nullptr;
  QPushButton* btnRemoveCall = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;
  QLineEdit* EditWWL = nullptr;
  QGroupBox* GroupQRV = nullptr;

 private:
  void BtnOKClick();
  void BtnRemoveCallClick();
  void SetMode(TMode mode);
  // Calls f, showing what it throws; QDialog::Rejected after a failure.
  int Call(const std::function<int()>& f);

  TMode mode_ = TMode::New;
  QString call_, wwl_;
  int qrv_ = 0;
  std::array<QCheckBox*, kBandCount> bandBoxes_{};
  TDeleteFunction deleteFunction_;
  TUpdateFunction updateFunction_;
  TInsertFunction insertFunction_;
};

}  // namespace morvast
