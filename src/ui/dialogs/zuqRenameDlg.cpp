#include "ui/dialogs/zuqRenameDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActionsLogic.h"

TfmRename::TfmRename(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmRename"));
  setWindowTitle(QStringLiteral("Rename selected duplicate files"));
  setFixedSize(440, 270);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(18, 14, 18, 12);
  V->setSpacing(6);
  lTitle = new QLabel(QStringLiteral("Rename files with a Prefix:"), this);
  lTitle->setObjectName(QStringLiteral("lTitle"));
  QFont F = lTitle->font();
  F.setPixelSize(12);
  F.setBold(true);
  lTitle->setFont(F);
  // Title and example are set by code from the affix; the language controller leaves them alone.
  lTitle->setProperty("zuqNoTranslate", true);
  V->addWidget(lTitle);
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
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  Button1 = new QPushButton(QStringLiteral("Yes"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("No"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  B->addWidget(Button1);
  B->addWidget(Button2);
  V->addLayout(B);

  connect(Button1, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(edPrefix, &QLineEdit::textChanged, this, [this] { edPrefixChange(); });
  connect(rbPrefix, &QRadioButton::toggled, this, [this] { edPrefixChange(); });
  RegisterForTranslation();
  txtWarning->setText(TranslateText(QStringLiteral("Do you really want to rename selected files?")));
  edPrefixChange();
}

void TfmRename::edPrefixChange() {
  const bool Prefix = rbPrefix->isChecked();
  lTitle->setText(MainActionsLogic::RenameTitle(Prefix));
  lExample->setText(MainActionsLogic::RenameExample(edPrefix->text(), Prefix));
}

void TfmRename::done(int R) {
  if (R == mrYes) {
    const QString Problem = MainActionsLogic::AffixProblem(edPrefix->text());
    if (!Problem.isEmpty()) {
      MessageDlg(Problem, mtWarning, mbOK);
      return;
    }
  }
  TZuqForm::done(R);
}
