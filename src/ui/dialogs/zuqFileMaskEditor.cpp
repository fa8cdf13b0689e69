/*
 * Builds a small form with the description above the mask, and OK and Cancel below. Cancel closes
 * with mrCancel, while OK closes with mrOk only after CheckTexts passes. CheckTexts tests the mask
 * first, against the characters RefusedMaskChars gives for MaskType. It then tests the description
 * against RefusedDescriptionChars, but only while that field has not been hidden. Callers set
 * MaskType after construction and before running the window.
 */
#include "ui/dialogs/zuqFileMaskEditor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

TfmFileMaskEditor::TfmFileMaskEditor(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmFileMaskEditor"));
  setWindowTitle(QStringLiteral("File Mask Editor"));
  setMinimumSize(361, 116);
  resize(400, 116);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(12, 12, 12, 10);
  auto* G = new QGridLayout();
  G->setHorizontalSpacing(10);
  lMask = new QLabel(QStringLiteral("Mask"), this);
  lMask->setObjectName(QStringLiteral("lMask"));
  edMask = new QLineEdit(this);
  edMask->setObjectName(QStringLiteral("edMask"));
  lDescription = new QLabel(QStringLiteral("Description"), this);
  lDescription->setObjectName(QStringLiteral("lDescription"));
  edDescription = new QLineEdit(this);
  edDescription->setObjectName(QStringLiteral("edDescription"));
  G->addWidget(lDescription, 0, 0);
  G->addWidget(edDescription, 0, 1);
  G->addWidget(lMask, 1, 0);
  G->addWidget(edMask, 1, 1);
  V->addLayout(G);
  V->addStretch(1);
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  bOK = new QPushButton(QStringLiteral("OK"), this);
  bOK->setObjectName(QStringLiteral("bOK"));
  bOK->setDefault(true);
  bCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bCancel->setObjectName(QStringLiteral("bCancel"));
  B->addWidget(bOK);
  B->addWidget(bCancel);
  V->addLayout(B);
  connect(bOK, &QPushButton::clicked, this, [this] {
    if (CheckTexts()) done(mrOk);
  });
  connect(bCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  RegisterForTranslation();
  // The cursor starts in the mask field, even though the description row comes first.
  edMask->setFocus();
}

void TfmFileMaskEditor::HideDescription() {
  lDescription->hide();
  edDescription->hide();
}

bool TfmFileMaskEditor::CheckTexts() {
  // The refused set is read at check time, so a MaskType assigned after construction is the one
  // that counts.
  const QString Refused = RefusedMaskChars(MaskType);
  if (HoldsAnyOf(edMask->text(), Refused)) {
    MessageDlg(TranslateText(QStringLiteral("Please remove the following symbols from the mask: ")) +
                   QLatin1Char(' ') + Refused + QStringLiteral("    "),
               mtWarning, mbOK);
    // The cursor goes back to the field at fault and false keeps the window open.
    edMask->setFocus();
    return false;
  }
  // isVisibleTo(this) is true for a field that was not hidden even before the window is shown.
  // After HideDescription it is false, so a hidden description is never checked.
  if (edDescription->isVisibleTo(this) && HoldsAnyOf(edDescription->text(), RefusedDescriptionChars())) {
    MessageDlg(TranslateText(QStringLiteral("Please remove the following symbols from the description: ")) +
                   QLatin1Char(' ') + RefusedDescriptionChars() + QStringLiteral("    "),
               mtWarning, mbOK);
    edDescription->setFocus();
    return false;
  }
  return true;
}
