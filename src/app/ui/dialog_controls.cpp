/*
 * Rewrites text in place as it is typed and builds captioned edits around that validator, so these
 * fields convert input and refuse none of it.
 */
#include "app/ui/dialog_controls.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace morvast {

QValidator::State TUpperCaseValidator::validate(QString& input, int& pos) const {
  const QString upper = input.toUpper();
  if (upper != input) {
    // A letter whose upper case is longer ("ß") moves the cursor on with it.
    pos += int(upper.size() - input.size());
    // For "ß" at cursor 1 the text becomes "SS" and the cursor 2; the clamp keeps it within the
    // new text.
    pos = std::clamp(pos, 0, int(upper.size()));
    input = upper;
  }
  return Acceptable;
}

QLineEdit* AddLabeledEdit(QWidget* parent, QVBoxLayout* layout, const char* objectName,
                          const QString& caption) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(objectName) + "Label");
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  edit->setValidator(new TUpperCaseValidator(edit));
  label->setBuddy(edit);
  layout->addWidget(label);
  layout->addWidget(edit);
  return edit;
}

void UseDialogFont(QWidget* dialog, const QString& family, int pixelSize) {
  // Asking for a font that is not installed would make Qt substitute another.
  if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return;
  QFont font(family);
  font.setPixelSize(pixelSize);
  dialog->setFont(font);
}

}  // namespace morvast
