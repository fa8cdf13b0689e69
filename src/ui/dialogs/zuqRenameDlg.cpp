/*
 * Builds the rename dialog on TYesNoForm's body layout and keeps its title and example in step
 * with the affix and the prefix choice through edPrefixChange; done refuses Yes while
 * MainActionsLogic::AffixProblem reports a problem with the affix.
 */
#include "ui/dialogs/zuqRenameDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActionsLogic.h"

TfmRename::TfmRename(QWidget* Parent)
    : TYesNoForm(Parent, "TfmRename", QStringLiteral("Rename selected duplicate files"), QSize(440, 270)) {
  QVBoxLayout* V = Body();
  lTitle = new QLabel(QStringLiteral("Rename files with a Prefix:"), this);
  lTitle->setObjectName(QStringLiteral("lTitle"));
  QFont F = lTitle->font();
  F.setPixelSize(12);
  F.setBold(true);
  lTitle->setFont(F);
  // Title and example are set by code from the affix; the language controller leaves them alone.
  lTitle->setProperty("zuqNoTranslate", true);
  V->addWidget(lTitle);
  // Starts with this affix and with rbPrefix checked.
  edPrefix = new QLineEdit(QStringLiteral("_Duplicate_"), this);
  edPrefix->setObjectName(QStringLiteral("edPrefix"));
  V->addWidget(edPrefix);
  lExample = new QLabel(this);
  lExample->setObjectName(QStringLiteral("lExample"));
  lExample->setTextFormat(Qt::PlainText);
  lExample->setProperty("zuqNoTranslate", true);
  lExample->setStyleSheet(QStringLiteral("color: #575757;"));
  V->addWidget(lExample);
  rbPrefix = new QRadioButton(QStringLiteral("Add a Prefix to Filename"), this);
  rbPrefix->setObjectName(QStringLiteral("rbPrefix"));
  rbPrefix->setChecked(true);
  rbPostfix = new QRadioButton(QStringLiteral("Add a Postfix to Filename"), this);
  rbPostfix->setObjectName(QStringLiteral("rbPostfix"));
  V->addWidget(rbPrefix);
  V->addWidget(rbPostfix);
  chkRenameAsOriginal = new QCheckBox(QStringLiteral("Rename all duplicates as the original file"), this);
  chkRenameAsOriginal->setObjectName(QStringLiteral("chkRenameAsOriginal"));
  V->addWidget(chkRenameAsOriginal);
  V->addStretch(1);
  txtWarning = new QLabel(this);
  txtWarning->setObjectName(QStringLiteral("txtWarning"));
  txtWarning->setStyleSheet(QStringLiteral("color: #E00000; font-weight: bold;"));
  txtWarning->setProperty("zuqNoTranslate", true);
  txtWarning->setWordWrap(true);
  V->addWidget(txtWarning);
  AddYesNoButtons();

  connect(edPrefix, &QLineEdit::textChanged, this, [this] { edPrefixChange(); });
  // Only rbPrefix is connected: the two radio buttons share a parent and are auto-exclusive, so
  // checking either one toggles rbPrefix.
  connect(rbPrefix, &QRadioButton::toggled, this, [this] { edPrefixChange(); });
  RegisterForTranslation();
  // The warning goes through TranslateText once, here, because the label is marked to be left
  // alone by the language controller.
  txtWarning->setText(TranslateText(QStringLiteral("Do you really want to rename selected files?")));
  // Fills the title and example for the starting affix, since no signal has fired yet.
  edPrefixChange();
}

// Both texts come from MainActionsLogic, so the dialog shows what the rename logic gives for the
// current affix and side.
void TfmRename::edPrefixChange() {
  const bool Prefix = rbPrefix->isChecked();
  lTitle->setText(MainActionsLogic::RenameTitle(Prefix));
  lExample->setText(MainActionsLogic::RenameExample(edPrefix->text(), Prefix));
}

// Only Yes is checked; on a problem the warning is shown and the base done is not called, so the
// dialog stays open with the affix as typed. No and closing the window pass straight through.
void TfmRename::done(int R) {
  if (R == mrYes) {
    const QString Problem = MainActionsLogic::AffixProblem(edPrefix->text());
    if (!Problem.isEmpty()) {
      MessageDlg(Problem, mtWarning, mbOK);
      return;
    }
  }
  TYesNoForm::done(R);
}
