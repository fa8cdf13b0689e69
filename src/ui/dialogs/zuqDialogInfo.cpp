/*
 * Builds the notice shown before a new scan: a warning icon, a message, a "Do not show again" box
 * and the Ok and Cancel buttons. ShowAgain holds the choice, and ticking the box sets it to false.
 * Each time the dialog is shown, the box is set from ShowAgain, so a value the caller stored
 * before opening the dialog is what the user sees. Ok ends the dialog with 1 and Cancel with 2.
 */
#include "ui/dialogs/zuqDialogInfo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/zuqLanguageController.h"

TfmDialogInfo::TfmDialogInfo(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmDialogInfo"));
  setWindowTitle(QStringLiteral("Twinlark"));  // the product name, never translated
  setFixedSize(455, 134);
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(16, 14, 16, 12);
  auto* Top = new QHBoxLayout();
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
  Image1->setFixedSize(44, 44);
  Text1 = new QLabel(QStringLiteral("Results will be cleared if you start a new scan"), this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setWordWrap(true);
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(13);
  Text1->setFont(F);
  Top->addWidget(Image1, 0, Qt::AlignTop);
  Top->addSpacing(10);
  Top->addWidget(Text1, 1);
  V->addLayout(Top, 1);
  auto* Bottom = new QHBoxLayout();
  chkNotAsk = new QCheckBox(QStringLiteral("Do not show again"), this);
  chkNotAsk->setObjectName(QStringLiteral("chkNotAsk"));
  btnUncheck = new QPushButton(QStringLiteral("Ok"), this);
  btnUncheck->setObjectName(QStringLiteral("btnUncheck"));
  // Ok is the default button, so Enter answers Ok.
  btnUncheck->setDefault(true);
  btnContinue = new QPushButton(QStringLiteral("Cancel"), this);
  btnContinue->setObjectName(QStringLiteral("btnContinue"));
  Bottom->addWidget(chkNotAsk);
  Bottom->addStretch(1);
  Bottom->addWidget(btnUncheck);
  Bottom->addWidget(btnContinue);
  V->addLayout(Bottom);
  // Updated on every toggle. That includes the toggle FormActivate causes, which writes back the
  // same value.
  connect(chkNotAsk, &QCheckBox::toggled, this, [this](bool Checked) { ShowAgain = !Checked; });
  connect(btnUncheck, &QPushButton::clicked, this, [this] { done(1); });
  connect(btnContinue, &QPushButton::clicked, this, [this] { done(2); });
  RegisterForTranslation();
}

void TfmDialogInfo::showEvent(QShowEvent* E) {
  // The base class runs first; then the box is brought in line with ShowAgain.
  TZuqForm::showEvent(E);
  FormActivate();
}

void TfmDialogInfo::FormActivate() { chkNotAsk->setChecked(!ShowAgain); }
