/*
 * Builds the confirmation dialog for acting on checked duplicates: a row for the trash, a row for
 * permanent deletion, a hidden block with the two space-saving actions, and a bold question above
 * Yes and No. All four radio buttons share one exclusive group. Each time one of them turns on,
 * UpdateQuestion rewrites the question for that action and for the count given to SetFileCount.
 * OfferSpaceActions shows or hides the extra block and resizes the window to match, and
 * eventFilter lets a left click on either picture pick its row. Yes ends the dialog with mrYes and
 * No with mrNo.
 */
#include "ui/dialogs/zuqDeleteDlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqScanEngineIntf.h"
#include "ui/dialogs/zuqActionResources.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"

namespace {

// Makes a fixed 52 by 52 picture with a hand cursor. It does not react to clicks itself; the
// dialog's eventFilter turns a left click on it into a choice.
QLabel* Picture(QWidget* Parent, const char* Name, const char* Resource) {
  auto* L = new QLabel(Parent);
  L->setObjectName(QLatin1String(Name));
  QPixmap P;
  LoadBitmapFromResource(P, QLatin1String(Resource));
  L->setPixmap(P);
  L->setFixedSize(52, 52);
  L->setAlignment(Qt::AlignCenter);
  L->setCursor(Qt::PointingHandCursor);
  return L;
}

}  // namespace

TfmDelete::TfmDelete(QWidget* Parent) : TZuqForm(Parent) {
  InitActionResources();
  setObjectName(QStringLiteral("TfmDelete"));
  setWindowTitle(QStringLiteral("Remove duplicate files"));
  // 250 pixels is the height without the space actions; OfferSpaceActions switches between this
  // and 390.
  setFixedSize(460, 250);

  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(18, 14, 18, 12);
  V->setSpacing(8);

  layInBin = new QWidget(this);
  layInBin->setObjectName(QStringLiteral("layInBin"));
  auto* H1 = new QHBoxLayout(layInBin);
  H1->setContentsMargins(0, 0, 0, 0);
  imgBin = Picture(layInBin, "imgBin", "RecycleBin");
  H1->addWidget(imgBin);
  auto* T1 = new QVBoxLayout();
  T1->setSpacing(0);
  rbMoveToRecycleBin = new QRadioButton(QStringLiteral("Move Files to the Recycle Bin"), layInBin);
  rbMoveToRecycleBin->setObjectName(QStringLiteral("rbMoveToRecycleBin"));
  // The trash is the default. It is checked before the button group and its signal exist, so no
  // question is built yet.
  rbMoveToRecycleBin->setChecked(true);
  Label1 = new QLabel(QStringLiteral("(If this option is set for this drive)"), layInBin);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setStyleSheet(QStringLiteral("color: #757575;"));
  Label1->setContentsMargins(22, 0, 0, 0);
  T1->addWidget(rbMoveToRecycleBin);
  T1->addWidget(Label1);
  H1->addLayout(T1, 1);
  V->addWidget(layInBin);

  layNotToBin = new QWidget(this);
  layNotToBin->setObjectName(QStringLiteral("layNotToBin"));
  auto* H2 = new QHBoxLayout(layNotToBin);
  H2->setContentsMargins(0, 0, 0, 0);
  imgBinNo = Picture(layNotToBin, "imgBinNo", "RecycleBinNo");
  H2->addWidget(imgBinNo);
  rbDeletePermanently = new QRadioButton(QStringLiteral("Delete Files Permanently"), layNotToBin);
  rbDeletePermanently->setObjectName(QStringLiteral("rbDeletePermanently"));
  H2->addWidget(rbDeletePermanently, 1);
  V->addWidget(layNotToBin);

  // The choices that give the space back while every name stays.
  laySpace = new QWidget(this);
  laySpace->setObjectName(QStringLiteral("laySpace"));
  auto* SV = new QVBoxLayout(laySpace);
  // The 58-pixel left margin moves these choices past the picture column that starts the two rows
  // above.
  SV->setContentsMargins(58, 0, 0, 0);
  SV->setSpacing(0);
  // Builds one grey, word-wrapped explanation line inside laySpace, indented 22 pixels under its
  // radio button.
  const auto Info = [this](const char* Name, const char* Text) {
    auto* L = new QLabel(QLatin1String(Text), laySpace);
    L->setObjectName(QLatin1String(Name));
    L->setWordWrap(true);
    L->setStyleSheet(QStringLiteral("color: #757575;"));
    L->setContentsMargins(22, 0, 0, 4);
    return L;
  };
  rbReplaceWithHardLink = new QRadioButton(QStringLiteral("Replace with Hard Link"), laySpace);
  rbReplaceWithHardLink->setObjectName(QStringLiteral("rbReplaceWithHardLink"));
  lbHardLinkInfo = Info("lbHardLinkInfo",
                        "The duplicate's name becomes another name of the kept file; the name then shows the kept "
                        "file's owner, permissions and times. Same file system only.");
  rbShareStorage = new QRadioButton(QStringLiteral("Share Storage (copy-on-write)"), laySpace);
  rbShareStorage->setObjectName(QStringLiteral("rbShareStorage"));
  lbShareStorageInfo = Info("lbShareStorageInfo",
                            "Both files keep their names, owners, permissions and times; the system compares their "
                            "bytes and shares the equal blocks (btrfs, XFS, bcachefs).");
  SV->addWidget(rbReplaceWithHardLink);
  SV->addWidget(lbHardLinkInfo);
  SV->addWidget(rbShareStorage);
  SV->addWidget(lbShareStorageInfo);
  // Hidden until OfferSpaceActions(true). While it is hidden, SpaceActionChosen reports false
  // whatever is checked.
  laySpace->hide();
  V->addWidget(laySpace);
  // The stretch keeps the question and the buttons at the bottom when the window grows to 390
  // pixels.
  V->addStretch(1);

  layBtnWin = new QWidget(this);
  layBtnWin->setObjectName(QStringLiteral("layBtnWin"));
  auto* BV = new QVBoxLayout(layBtnWin);
  BV->setContentsMargins(0, 0, 0, 0);
  Text1 = new QLabel(QStringLiteral("Do you really want to delete selected files?"), layBtnWin);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setWordWrap(true);
  QFont F = Text1->font();
  F.setBold(true);
  Text1->setFont(F);
  BV->addWidget(Text1);
  auto* B = new QHBoxLayout();
  BV->addLayout(B);
  B->addStretch(1);
  bYes = new QPushButton(QStringLiteral("Yes"), layBtnWin);
  bYes->setObjectName(QStringLiteral("bYes"));
  bNo = new QPushButton(QStringLiteral("No"), layBtnWin);
  bNo->setObjectName(QStringLiteral("bNo"));
  B->addWidget(bYes);
  B->addWidget(bNo);
  V->addWidget(layBtnWin);

  // The two choices sit in rows of their own, so Qt's automatic exclusion (per parent) would let both be
  // checked at once; one group keeps exactly one of them.
  auto* Choice = new QButtonGroup(this);
  Choice->setExclusive(true);
  Choice->addButton(rbMoveToRecycleBin);
  Choice->addButton(rbDeletePermanently);
  Choice->addButton(rbReplaceWithHardLink);
  Choice->addButton(rbShareStorage);
  // Switching the choice emits buttonToggled twice: once off for the old button and once on for
  // the new one. Only the "on" call rebuilds the question, so it is built once per switch.
  connect(Choice, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool On) {
    if (On) UpdateQuestion();
  });

  imgBin->installEventFilter(this);
  imgBinNo->installEventFilter(this);
  connect(bYes, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });
  // A plug-in that cannot delete its files leaves only its trash.
  if (const IScannerPluginPtr Plugin = GetActiveScannerPlugin(); Plugin && !Plugin->SupportsDeleteFiles())
    layNotToBin->setEnabled(false);
  RegisterForTranslation();
}

// Storing a count of zero or more lets UpdateQuestion replace the general question. For example,
// SetFileCount(3) with the trash chosen gives the many-file wording for moving 3 files to the
// Recycle Bin.
void TfmDelete::SetFileCount(int Count) {
  fFileCount = Count;
  UpdateQuestion();
}

void TfmDelete::UpdateQuestion() {
  // Until a count is set, the question built in the constructor stays.
  if (fFileCount < 0) return;
  // The question names what the chosen action does: the trash keeps the files, a permanent delete does not, the
  // two space actions keep every name.
  const char* Question = rbReplaceWithHardLink->isChecked()
                             ? "Do you really want to replace the selected file with a hard link?|"
                               "Do you really want to replace the %n selected files with hard links?"
                         : rbShareStorage->isChecked()
                             ? "Do you really want to share the storage of the selected file?|"
                               "Do you really want to share the storage of the %n selected files?"
                         : rbDeletePermanently->isChecked()
                             ? "Do you really want to delete the selected file permanently?|"
                               "Do you really want to delete the %n selected files permanently?"
                             : "Do you really want to move the selected file to the Recycle Bin?|"
                               "Do you really want to move the %n selected files to the Recycle Bin?";
  // Each text holds a one-file and a many-file wording joined by "|", with %n where the count
  // goes. ZuqTranslatePlural receives the pair together with fFileCount.
  Text1->setText(ZuqTranslatePlural(QString::fromLatin1(Question), fFileCount));
}

void TfmDelete::OfferSpaceActions(bool Offer) {
  laySpace->setVisible(Offer);
  // Hiding the block must not leave a hidden choice checked. The exclusive group allows no empty
  // state, so the trash is checked instead, which also rewrites the question.
  if (!Offer && SpaceActionChosen()) rbMoveToRecycleBin->setChecked(true);
  // The window grows by 140 pixels to hold the extra block.
  setFixedSize(460, Offer ? 390 : 250);
}

bool TfmDelete::SpaceActionChosen() const {
  // Uses isVisibleTo rather than isVisible because the dialog may not be on screen yet; it asks
  // only whether laySpace would show once the dialog does.
  return laySpace->isVisibleTo(this) && (rbReplaceWithHardLink->isChecked() || rbShareStorage->isChecked());
}

bool TfmDelete::eventFilter(QObject* Watched, QEvent* E) {
  // Only a left-button release counts, as with a normal click.
  if (E->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(E)->button() == Qt::LeftButton) {
    if (Watched == imgBin && layInBin->isEnabled()) rbMoveToRecycleBin->setChecked(true);
    if (Watched == imgBinNo && layNotToBin->isEnabled()) rbDeletePermanently->setChecked(true);
  }
  // The event is always passed on, so the pictures still receive it.
  return TZuqForm::eventFilter(Watched, E);
}
