/*
 * Builds and runs a dialog that warns about a file belonging to a media library and lets the user
 * cancel, uncheck the file and continue, or continue. SetInfo stores the file and its media bits,
 * and Execute then calls FormActivate to fill the text and show or hide the iPhoto box before the
 * modal run. The answer is returned and also kept in CheckButton.
 */
#include "ui/dialogs/zuqMediaDlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/zuqDialogs.h"
#include "ui/zuqMainActionsLogic.h"

TfmMediaDialog::TfmMediaDialog(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmMediaDialog"));
  setWindowTitle(QStringLiteral("Select an action for this media file"));
  // The width is fixed; FormActivate fixes the height later, once it knows which rows are shown.
  setFixedWidth(520);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(18, 14, 18, 12);
  V->setSpacing(8);
  Text1 = new QLabel(this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setTextFormat(Qt::PlainText);  // a file name is never markup
  Text1->setWordWrap(true);
  // The label holds a file name and text that is already built, so the translation pass leaves it
  // alone.
  Text1->setProperty("zuqNoTranslate", true);
  V->addWidget(Text1);
  chkAllPath = new QCheckBox(QStringLiteral("Select and delete all associated iPhoto files (previews, etc.)"), this);
  chkAllPath->setObjectName(QStringLiteral("chkAllPath"));
  V->addWidget(chkAllPath);
  V->addStretch(1);
  chkNotAsk = new QCheckBox(QStringLiteral("Do not ask me again"), this);
  chkNotAsk->setObjectName(QStringLiteral("chkNotAsk"));
  V->addWidget(chkNotAsk);
  auto* B = new QHBoxLayout();
  B->addStretch(1);
  btnCanselExecution = new QPushButton(QStringLiteral("Cancel"), this);
  btnCanselExecution->setObjectName(QStringLiteral("btnCanselExecution"));
  btnUncheck = new QPushButton(QStringLiteral("Uncheck and continue"), this);
  btnUncheck->setObjectName(QStringLiteral("btnUncheck"));
  btnContinue = new QPushButton(QStringLiteral("Continue anyway"), this);
  btnContinue->setObjectName(QStringLiteral("btnContinue"));
  B->addWidget(btnCanselExecution);
  B->addWidget(btnUncheck);
  B->addWidget(btnContinue);
  V->addLayout(B);

  // These codes are the answers Execute returns: 2 cancels, 102 unchecks and continues, 103
  // continues.
  connect(btnCanselExecution, &QPushButton::clicked, this, [this] { done(2); });
  connect(btnUncheck, &QPushButton::clicked, this, [this] { done(102); });
  connect(btnContinue, &QPushButton::clicked, this, [this] { done(103); });
  CheckButton = -1;
  RegisterForTranslation();
}

void TfmMediaDialog::SetInfo(const QString& FileName, std::uint8_t MediaInfo, bool ShowIpCheckB) {
  fFileName = FileName;
  fMediaInfo = MediaInfo;
  fShowIPCheckB = ShowIpCheckB;
}

void TfmMediaDialog::FormActivate() {
  CheckButton = -1;
  // The iPhoto box appears only when the caller allows it and the bit with value 2 is set in the
  // media bits.
  const bool IPhotoBox = fShowIPCheckB && (fMediaInfo & 2) != 0;
  chkAllPath->setVisible(IPhotoBox);
  // The taller height leaves room for the extra check box.
  setFixedHeight(IPhotoBox ? 184 : 158);
  Text1->setText(MainActionsLogic::MediaLibraryText(fFileName, fMediaInfo));
}

int TfmMediaDialog::Execute() {
  // FormActivate runs before every showing, so a dialog reused for a batch starts without its
  // previous answer.
  FormActivate();
  const int R = Dialogs().ExecModal(*this);
  // Any other result, such as closing the window, is counted as Cancel (2).
  CheckButton = (R == 102 || R == 103) ? R : 2;
  return CheckButton;
}
