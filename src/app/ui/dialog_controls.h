// Building blocks the editing dialogs share: edits whose typed letters
// become upper case, an edit with its caption above it (the caption's
// mnemonic moves the focus to the edit), and the dialog font that falls
// back to the window's own when the named one is not installed.
#pragma once

#include <QString>
#include <QValidator>

class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace morvast {

// Turns whatever is typed or pasted into upper case, letters only; every
// text is acceptable.
class TUpperCaseValidator : public QValidator {
  Q_OBJECT

 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

// A new upper-case QLineEdit named objectName in parent, with the caption
// above it; both are added to layout.
QLineEdit* AddLabeledEdit(QWidget* parent, QVBoxLayout* layout, const char* objectName,
                          const QString& caption);

// Gives the dialog the named font at pixelSize when it is installed, and
// leaves its default font otherwise.
void UseDialogFont(QWidget* dialog, const QString& family, int pixelSize);

}  // namespace morvast
