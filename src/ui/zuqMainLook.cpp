#include "ui/zuqMainLook.h"

#include <QBoxLayout>
#include <QColor>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <cmath>

#include "core/zuqSettings.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainLookLogic.h"
#include "engine/zuqScanEngine.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqToolTips.h"
#include "ui/zuqUtilsGui.h"

using namespace MainLook;

namespace {

QString T(const char* Text) { return TranslateText(QString::fromUtf8(Text)); }

bool IsEnglish() {
  return !LanguageController() || LanguageController()->CurrentLanguageCode() == QLatin1String("en");
}

int TextWidthAt(const QWidget* W, const QString& Text, int PixelSize) {
  QFont F = W->font();
  F.setPixelSize(PixelSize);
  return static_cast<int>(std::ceil(GetTextWidth(F, Text)));
}

int TextWidth(const QLabel* L) { return static_cast<int>(std::ceil(GetTextWidth(L->font(), L->text()))); }

// A label's text width at its font's normal stretch, whatever squeeze it has now.
int NaturalTextWidth(const QLabel* L) {
  QFont F = L->font();
  F.setStretch(QFont::Unstretched);
  return static_cast<int>(std::ceil(GetTextWidth(F, L->text())));
}

// The side margins of a category button around its caption.
constexpr int CategoryCaptionMargin = 16;

}  // namespace

TMainLook::TMainLook(TMainWindowDoor* Main, TScanPartDoor* AScan, TActionsPartDoor* AActions, TListsControls* ALists,
                     TPreviewPartDoor* Preview)
    : QObject(Main->MainForm), fMain(Main), fScan(AScan), fActions(AActions), fLists(ALists), fPreview(Preview) {
  setObjectName(QStringLiteral("MainLook"));
  TActionsPartDoor* A = fActions;
  // These controls show a guided tip while tip mode is on and their short hover text otherwise; the form's own
  // hover help would show the text under the balloon as well.
  for (QWidget* W : std::initializer_list<QWidget*>{A->btnUndo, A->bDuplicates, A->bProcessSelection}) fMain->SetHoverHelp(W, QString());
  fMain->SetHoverHelp(Scan()->crbClearResults, QStringLiteral(" Clear "));
  fMain->SetHoverHelp(fLists->crbImportList, QStringLiteral("Import Saved List"));
  for (QWidget* W : std::initializer_list<QWidget*>{
           fMain->btnDirectory, fMain->cleDirectory, fMain->lbExclude, fMain->bIncFileTypes, fMain->bExcFileTypes,
           fMain->edIncFileTypes, fMain->edExcFileTypes, fMain->crbStart, Scan()->lbRemoveAll, A->bProcessSelection,
           Scan()->lbSortYourRes, fPreview->btnPreview, A->bDuplicates, A->btnUndo, fMain->btnHelp, fMain->nbMinSize,
           fMain->nbMaxSize})
    Watch(W);
  for (int C = 0; C < 7; ++C) {
    Scan()->CategoryButtons[C]->setProperty("Tag", C + 1);
    // Moves over a category button colour its caption, so they are wanted without a pressed button.
    Scan()->CategoryButtons[C]->setMouseTracking(true);
    Watch(Scan()->CategoryButtons[C]);
  }
  // A disabled button gets no mouse moves; they reach the header group, which shows the undo help for it.
  Scan()->layStep3Buttons->setMouseTracking(true);
  A->btnUndo->setMouseTracking(true);
  Watch(Scan()->layStep3Buttons);
  fMain->tiStep3->installEventFilter(this);
  fMain->MainForm->installEventFilter(this);
  if (LanguageController())
    connect(LanguageController(), &TLanguageController::languageChanged, this, [this] {
      ApplyLanguageLook();
      ArrangeStep3Buttons();
    });
  LoadControlImages();
  ApplyLanguageLook();
  // A menu that opens takes the tip's place; a tip closed by the user stays closed.
  for (QMenu* M : fMain->MainForm->findChildren<QMenu*>())
    connect(M, &QMenu::aboutToShow, this, [this] {
      if (TfmBalloonHint* B = CurrentBalloonHint(); B && B->isVisible()) HideBalloonAndRefresh();
    });
  SetBalloonClosedByUserHandler([this] {
    if (fShownTip != 0) fClosedTips.insert(fShownTip);
    // The control the balloon covered is now under the pointer: it gets no tip until the pointer leaves it, or
    // closing one tip would only bring up the next.
    fTipsWaitForLeave = true;
    HideBalloonAndRefresh();
  });
}

TMainLook::~TMainLook() { SetBalloonClosedByUserHandler(nullptr); }

void TMainLook::LoadControlImages() {
  TActionsPartDoor* A = fActions;
  TScanPartDoor* S = Scan();
  auto Pic = [](const char* Name) {
    QPixmap P;
    LoadBitmapFromResource(P, QString::fromLatin1(Name));
    return P;
  };
  // The logos are drawn from their vector pictures at the size they are shown, so they stay sharp.
  auto Logo = [this](const char* Name, const char* Picture) {
    auto* L = fMain->MainForm->findChild<QLabel*>(QLatin1String(Name));
    if (!L) return;
    const QIcon Icon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(Picture)));
    const QPixmap P = Icon.pixmap(L->size(), L->devicePixelRatioF());
    if (!P.isNull()) L->setPixmap(P);
  };
  try {
    S->SetProgressNullImage(Pic("NullProgress"));
    const QPixmap ArrowL = Pic("DropArrowL");
    fMain->layArrowLInc->setPixmap(ArrowL);
    fMain->layArrowLExc->setPixmap(ArrowL);
    const QPixmap ArrowR = Pic("DropArrowR");
    fMain->layArrowRInc->setPixmap(ArrowR);
    fMain->layArrowRExc->setPixmap(ArrowR);
    fMain->EnterButton->setIcon(QIcon(Pic("AddPath")));
    // The folder lists draw their delete mark from this picture.
    const QPixmap Delete = Pic("DeletePath");
    fMain->lbInclude->setProperty("imgClearButton", Delete);
    fMain->lbExclude->setProperty("imgClearButton", Delete);
    // The header is dark: the menu's dark-background picture shows, the light one is kept for a light header.
    const QPixmap MenuLight = Pic("btnMenuIconLight");
    QIcon Menu(Pic("btnMenuIconDark"));
    Menu.addPixmap(MenuLight, QIcon::Selected);
    fMain->btnHelp->setIcon(Menu);
    A->crbDeleteChecked->setIcon(QIcon(Pic("iconTrash")));
    S->crbClearResults->setIcon(QIcon(Pic("iconClearResult")));
    A->btnUndo->setIcon(QIcon(Pic("iconUndo")));
    Logo("imgDropBoxBlue", "DropBoxBlue");
    Logo("imgDropBoxBlue2", "DropBoxBlue");
    Logo("imgDropBoxGray", "DropBoxGray");
    Logo("imgDropBoxGray2", "DropBoxGray");
  } catch (const std::exception&) {
    // A picture that is not there is not worth a message: the control keeps its built look.
  }
}


void TMainLook::Watch(QWidget* W) {
  if (W) W->installEventFilter(this);
}

// =========================================================================================================
// Tips and hover texts

void TMainLook::ShowTipBalloon(QWidget* AControl, QPointF APoint, TBalloonArrowType AArrow, int ATip) {
  const bool NeedClear = TipNeedsClearPreview(fMain->ActiveStep(), !Scan()->PreviewPanel->isHidden(), ATip);
  if (!Settings.TurnOnTipMode || !AControl || !AControl->isVisible() || fClosedTips.contains(ATip) ||
      (fTipsWaitForLeave && fInEnter))
    return;
  // A control under the shown balloon (the exclude area under the folder tip) does not swap its tip in while the
  // pointer is on the balloon: the user is reaching for its close mark, and closing it must close the tip they read.
  if (const TfmBalloonHint* B = CurrentBalloonHint();
      B && B->isVisible() && fShownTip != 0 && fShownTip != ATip && B->rect().contains(B->mapFromGlobal(QCursor::pos())))
    return;
  // The timed tip tells where the extra commands are: once is enough, not after every action.
  if (ATip == TimedTip) fClosedTips.insert(ATip);
  fPreview->SetBalloonNeedClearPrew(NeedClear);
  const TTip Tip = MainLook::Tip(ATip);
  const QString Title = ShownTipText(T(Tip.Title));
  const QString Text = ShownTipText(FormatTipText(ATip, T(Tip.Text)));
  fShownTip = ATip;
  // Every tip is a text balloon, in every language; tip 11 hides itself, the others stay until the mouse leaves.
  if (ATip == TimedTip)
    ShowBalloonHint(AControl, APoint, Title, Text, AArrow, btWarning, TimedTipPause);
  else
    ShowStickyBalloonHint(AControl, APoint, Title, Text, AArrow, btWarning);
  if (TfmBalloonHint* B = CurrentBalloonHint()) B->installEventFilter(this);
}

void TMainLook::ShowHoverText(QWidget* AControl, const QString& AText, bool ASetStatus, const QString& AStatusText) {
  ShowToolTip(AControl, AText);
  if (ASetStatus) fMain->SetStatusInfo(AStatusText.isEmpty() ? AText : AStatusText);
}

void TMainLook::HideBalloonAndRefresh() {
  HideBalloonHint();
  fShownTip = 0;
  fPreview->SetBalloonNeedClearPrew(false);
  if (fPreview->PreviewBackground->GetPreviewKind() == pkNone) fPreview->UpdatePreview();
}

void TMainLook::Enter(QWidget* W) {
  fInEnter = true;
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } Done{fInEnter};
  fTipHoverSource = W;
  TActionsPartDoor* A = fActions;
  const bool Tips = Settings.TurnOnTipMode;
  const QSizeF S = W->size();
  if (W == fMain->btnDirectory || W == fMain->cleDirectory) {
    if (W == fMain->cleDirectory)
      fMain->SetStatusInfo(T("You can type full path in input area and press Enter to add it to the list"));
    ShowTipBalloon(fMain->btnDirectory,
                   QPointF(fMain->lbSelectFolders->width() - 5, fMain->btnAddFolder->height() - 5), atLeftTop, 1);
  } else if (W == fMain->lbExclude) {
    ShowTipBalloon(W, QPointF(S.width() / 2, 10), atAuto, IsFolderComparisonMode(Settings.ComparisonMode()) ? 14 : 2);
  } else if (W == fMain->bIncFileTypes || W == fMain->edIncFileTypes) {
    ShowTipBalloon(fMain->bIncFileTypes, QPointF(fMain->bIncFileTypes->width(), 0), atLeftBottom, 3);
  } else if (W == fMain->bExcFileTypes || W == fMain->edExcFileTypes) {
    ShowTipBalloon(fMain->bExcFileTypes, QPointF(fMain->bExcFileTypes->width(), 0), atLeftBottom, 3);
  } else if (W == fMain->crbStart) {
    const bool Found = Scan()->LastSummaryInfo().DuplicateItemsCount > 0;
    if (const int Tip = StartButtonTip(Scan()->StartTag(), fMain->ActiveStep(), Found))
      ShowTipBalloon(W, QPointF(S.width() / 2, 5), atAuto, Tip);
  } else if (W == Scan()->lbRemoveAll) {
    ShowTipBalloon(W, QPointF(S.width(), 5), atLeftBottom, 6);
  } else if (W == A->bProcessSelection) {
    if (Tips) ShowTipBalloon(W, QPointF(10, S.height() - 10), atRightTop, 8);
    else ShowHoverText(W, T("Choose what you want to do with selected duplicates"), true);
  } else if (W == Scan()->lbSortYourRes) {
    ShowTipBalloon(W, QPointF(S.width() / 2, S.height() - 10), atLeftTop, 9);
  } else if (W == fPreview->btnPreview) {
    if (Tips) ShowTipBalloon(W, QPointF(15, S.height() - 15), atRightTop, 10);
    else ShowHoverText(W, T("Turn preview ON/OFF"), true);
  } else if (W == A->bDuplicates) {
    if (Tips) ShowTipBalloon(W, QPointF(10, S.height() - 5), atRightTop, 12);
    else ShowHoverText(W, T("Quickly modify bulk duplicate selection"), true);
  } else if (W == A->btnUndo) {
    if (Tips) ShowTipBalloon(W, QPointF(5, S.height() - 5), atRightTop, 13);
    else ShowHoverText(W, T("Undo last operation"), true);
  } else if (W == fMain->btnHelp) {
    if (Tips) ShowTipBalloon(W, QPointF(5, S.height() - 5), atRightTop, 15);
    else fMain->SetStatusInfo(T("Settings"));
  } else if (W == fMain->nbMinSize || W == fMain->nbMaxSize) {
    ShowHoverText(W, T("Hold the left-click button and scroll up/down to change value"), true);
  } else if (IsCategoryButton(W)) {
    // The chosen category has no hover text.
    if (W->property("zuqStyle").toString() == QLatin1String("btnFileTpeStyle"))
      ShowHoverText(W, T(CategoryHoverText(W->property("Tag").toInt())), true);
  }
}

bool TMainLook::IsCategoryButton(const QWidget* W) const {
  const int Tag = W->property("Tag").toInt();
  return Tag >= 1 && Tag <= 7 && W->parentWidget() == Scan()->Category;
}

void TMainLook::SetCategoryCaptionColor(QWidget* W, unsigned Color) {
  if (QLabel* Caption = W->findChild<QLabel*>())
    Caption->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(Color).name()));
}

void TMainLook::Step3ButtonsMouseMove(QPoint APos) {
  QPushButton* Undo = fActions->btnUndo;
  // While Undo is enabled its own enter and leave serve.
  if (Undo->isEnabled()) return;
  const bool Inside = Undo->geometry().contains(APos);
  if (Inside && !fDisabledUndoHovered) {
    fDisabledUndoHovered = true;
    Enter(Undo);
  } else if (!Inside && fDisabledUndoHovered) {
    // Off the disabled Undo: its balloon goes; its hover text and status text too, as when leaving it enabled. A
    // move over another button of the group (Modify Selection, moved up here when the bar is narrow) reaches the
    // group too, and leaves that button's tip alone.
    FreeToolTip();
    fMain->SetStatusInfo(QString());
    fDisabledUndoHovered = false;
    HideBalloonAndRefresh();
  }
}

void TMainLook::Leave(QWidget* W) {
  // The pointer left a control (not the balloon that just hid under it): tips show again.
  if (W != CurrentBalloonHint()) fTipsWaitForLeave = false;
  if (W == fMain->crbStart) {
    if (fMain->ActiveStep() != 3) HideBalloonAndRefresh();
    return;
  }
  if (W == Scan()->layStep3Buttons) {
    // Leaving the header group also leaves a disabled Undo at its edge.
    Step3ButtonsMouseMove(QPoint(-1, -1));
    return;
  }
  FreeToolTip();
  fMain->SetStatusInfo(QString());
  if (IsCategoryButton(W)) {
    // The chosen category keeps its own caption colour.
    if (W->property("zuqStyle").toString() == QLatin1String("btnFileTpeStyle"))
      SetCategoryCaptionColor(W, CategoryCaptionColor);
    return;
  }
  if (W->parentWidget() != Scan()->Category || W == Scan()->lbSortYourRes || W == fPreview->btnPreview) {
    // The pointer gone on from a control onto the tip (to close it with its close mark) keeps the tip, whichever
    // control it leaves on the way (the path edit, the bar around it); leaving the tip hides it.
    const TfmBalloonHint* B = CurrentBalloonHint();
    if (B && W != B && B->isVisible() && B->rect().contains(B->mapFromGlobal(QCursor::pos()))) return;
    HideBalloonAndRefresh();
  }
}

// =========================================================================================================
// Widths per language and the step-3 layout

void TMainLook::ApplyStepButtonLook(QPushButton* AButton) {
  const bool En = IsEnglish();
  for (QLabel* L : AButton->findChildren<QLabel*>()) {
    const int Tag = L->property("Tag").toInt();
    if (Tag != 1 && Tag != 2) continue;
    QFont F = L->font();
    F.setPixelSize(StepLabelFontSize(Tag, En));
    L->setFont(F);
  }
}

void TMainLook::ApplyLanguageLook() {
  const bool En = IsEnglish();
  for (QPushButton* B : {fMain->cbStep1, fMain->cbStep2, fMain->cbStep3}) ApplyStepButtonLook(B);
  TActionsPartDoor* A = fActions;
  TListsControls* L = fLists;
  const int FS = 15;
  // The substitute fonts run wider than the designed ones: a caption never gets cut, whatever the width rule.
  auto Fit = [](QPushButton* B, int W) {
    B->ensurePolished();
    B->setFixedWidth(std::max(W, B->sizeHint().width()));
  };
  Fit(A->bProcessSelection, Step3ButtonWidth(TStep3Button::ProcessSelection, En,
                                             TextWidthAt(A->bProcessSelection, A->bProcessSelection->text(), FS)));
  Fit(A->bDuplicates,
      Step3ButtonWidth(TStep3Button::Duplicates, En, TextWidthAt(A->bDuplicates, A->bDuplicates->text(), FS)));
  Fit(L->bExport, Step3ButtonWidth(TStep3Button::Export, En, TextWidthAt(L->bExport, L->bExport->text(), FS)));

  const int RescanSize = RescanButtonFontSize(En);
  const int RescanW = RescanButtonWidth(En, TextWidthAt(Scan()->crbRescan, Scan()->crbRescan->text(), RescanSize) + 28,
                                        TextWidthAt(L->crbImportListStep2, L->crbImportListStep2->text(), RescanSize) + 28);
  for (QPushButton* B : {Scan()->crbRescan, L->crbImportListStep2, L->crbImportList}) {
    QFont F = B->font();
    F.setPixelSize(RescanSize);
    B->setFont(F);
    B->setFixedWidth(RescanW);
  }
  for (QPushButton* B : {fMain->bIncFileTypes, fMain->bExcFileTypes})
    B->setMinimumWidth(SelectButtonWidth(TextWidthAt(B, B->text(), B->font().pixelSize() > 0 ? B->font().pixelSize() : 13)));
  fMain->crbStart->setMinimumWidth(StartButtonWidth(TextWidthAt(fMain->crbStart, fMain->crbStart->text(),
                                                                StartButtonFontSize(fMain->ActiveStep(), Scan()->StartTag()))));
}

void TMainLook::ArrangeStep3Buttons() {
  if (fArranging || (fMain->ActiveStep() != 3 && fMain->ActiveStep() != 4)) return;
  fArranging = true;
  TActionsPartDoor* A = fActions;
  TListsControls* L = fLists;
  TScanPartDoor* S = Scan();
  // The category bar's natural width (unsqueezed) and the control block's width with both buttons in it.
  int Bar = S->lbSortYourRes->isHidden() ? 0 : NaturalTextWidth(S->lbSortYourRes) + 10;
  if (!S->lbIPhotoModeOnly->isHidden()) Bar += NaturalTextWidth(S->lbIPhotoModeOnly) + 10;
  for (int C = 0; C < 7; ++C)
    if (!S->CategoryButtons[C]->isHidden()) Bar += NaturalTextWidth(S->CategoryCaptions[C]) + 2 * CategoryCaptionMargin + 4;
  const int Block = fPreview->btnPreview->width() + A->bProcessSelection->width() + 6 + L->bExport->width() + 15 +
                    A->bDuplicates->width() + 2;
  const bool Wide = Step3WideLayout(S->Category->width(), Block, Bar, Settings.ComparisonMode());
  auto* BlockLayout = qobject_cast<QHBoxLayout*>(A->layStep3ContrBtns->layout());
  auto* HeaderLayout = qobject_cast<QHBoxLayout*>(S->layStep3Buttons->layout());
  const bool BlockInOrder =
      !BlockLayout || BlockLayout->indexOf(A->bDuplicates) < BlockLayout->indexOf(L->bExport);
  if (Wide != fWide || L->bExport->parentWidget() != (Wide ? A->layStep3ContrBtns : S->layStep3Buttons) ||
      (Wide && !BlockInOrder)) {
    fWide = Wide;
    if (BlockLayout && HeaderLayout) {
      for (QWidget* W : std::initializer_list<QWidget*>{L->bExport, A->bDuplicates}) {
        BlockLayout->removeWidget(W);
        HeaderLayout->removeWidget(W);
      }
      if (Wide) {
        // Left to right in the block: Modify Selection, Export List, then MANAGE DUPLICATES.
        BlockLayout->insertWidget(0, A->bDuplicates);
        BlockLayout->insertWidget(1, L->bExport);
      } else {
        // Right to left in the header: Undo, delete, Clear Results, then Export List and Modify Selection.
        HeaderLayout->insertWidget(0, A->bDuplicates);
        HeaderLayout->insertWidget(1, L->bExport);
      }
    }
    const TStep3ButtonLook Look = Step3ButtonLook(Wide);
    for (QPushButton* B : {A->bDuplicates, L->bExport}) {
      B->setFixedHeight(Look.Height);
      B->setMinimumHeight(Look.Height);
      QFont F = B->font();
      F.setPixelSize(Look.FontSize);
      B->setFont(F);
      B->ensurePolished();
      B->setFixedWidth(std::max(B->width(), B->sizeHint().width()));
      B->show();
    }
    SetZuqStyle(A->bDuplicates, QString::fromLatin1(Look.DuplicatesStyle));
    SetZuqStyle(L->bExport, QString::fromLatin1(Look.ExportStyle));
  }
  // When the bar still reaches the control block, it is squeezed to fit beside it.
  const int BlockNow = fPreview->btnPreview->width() + A->layStep3ContrBtns->sizeHint().width() + 12;
  SqueezeCategoryBar(CategoryBarScale(Bar, S->Category->width() - BlockNow));
  // With the two buttons in the header, the step's description shows only while the header has room; where
  // even then it has none (long captions at the smallest window), Clear Results and Undo show their pictures
  // only and keep their hover help.
  QLabel* Descr = fMain->cbStep3->findChild<QLabel*>(QStringLiteral("lbcbStep3Descr"));
  QLayout* Top = fMain->layMainHeader->layout();
  auto Fits = [this, S, Top] {
    // Qt passes a changed caption up to the header's layout only at its next pass: the passes waiting are
    // made first, then the header is measured now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* W : {S->layStep3Buttons, static_cast<QWidget*>(fMain->cbStep3)}) {
      if (W->layout()) W->layout()->invalidate();
      W->updateGeometry();
    }
    // The header spans the window; on the window's resize it has not yet taken the new width itself.
    return !Top || Top->minimumSize().width() <= fMain->MainForm->width();
  };
  SetHeaderCaptions(true, true);
  if (Descr) {
    // The caption's colon announces the description: without one the step reads "Step 3".
    QLabel* Cap = fMain->cbStep3->findChild<QLabel*>(QStringLiteral("lbcbStep3"));
    auto Describe = [Descr, Cap](bool Shown) {
      Descr->setVisible(Shown);
      const bool Described = Shown && !Descr->text().trimmed().isEmpty();
      const QString Text = T(Described ? "Step 3:" : "Step 3");
      if (Cap && Cap->text() != Text) Cap->setText(Text);
    };
    // Measured as it would read, colon included: a description that fits only without its colon would be
    // shown and taken back at every other pixel of width.
    Describe(true);
    if (!fWide && !Fits()) Describe(false);
  }
  // Undo's caption goes first: its arrow says what it does, while the picture of Clear Results alone is no word
  // for it.
  if (!Fits()) SetHeaderCaptions(true, false);
  if (!Fits()) SetHeaderCaptions(false, false);
  LayoutStatusBar();
  fArranging = false;
}

void TMainLook::SetHeaderCaptions(bool AClearResults, bool AUndo) {
  const struct {
    QPushButton* Button;
    const char* Caption;
    bool Shown;
  } Buttons[] = {{Scan()->crbClearResults, "Clear Results", AClearResults}, {fActions->btnUndo, "Undo", AUndo}};
  for (const auto& B : Buttons) {
    const QString Text = B.Shown ? T(B.Caption) : QString();
    if (B.Button->text() == Text) continue;
    B.Button->setText(Text);
    B.Button->setProperty("zuqIconOnly", !B.Shown);
    B.Button->style()->unpolish(B.Button);
    B.Button->style()->polish(B.Button);
  }
  fHeaderCaptions = AClearResults && AUndo;
}

void TMainLook::SqueezeCategoryBar(double AScale) {
  if (std::abs(AScale - fCategoryScale) < 0.005) return;
  fCategoryScale = AScale;
  TScanPartDoor* S = Scan();
  // Qt cannot scale a row of widgets sideways: the captions are drawn narrower and the buttons' side margins
  // shrink by the same factor, so the bar keeps its look at a smaller width.
  const int Stretch = std::clamp(static_cast<int>(std::lround(AScale * 100)), 50, 100);
  auto Narrow = [Stretch](QLabel* L) {
    QFont F = L->font();
    F.setStretch(Stretch);
    L->setFont(F);
  };
  Narrow(S->lbSortYourRes);
  const int Margin = static_cast<int>(std::lround(CategoryCaptionMargin * AScale));
  for (int C = 0; C < 7; ++C) {
    Narrow(S->CategoryCaptions[C]);
    if (QLayout* BL = S->CategoryButtons[C]->layout()) BL->setContentsMargins(Margin, 0, Margin, 0);
  }
}

void TMainLook::LayoutStatusBar() {
  TScanPartDoor* S = Scan();
  QFont F4 = fMain->Text4->font();
  // Measured with the longest caption of every mode, so the pair does not flicker between modes.
  int Needed = static_cast<int>(std::ceil(GetTextWidth(F4, QStringLiteral(" Original Contacts + Duplicates:"))));
  for (QLabel* L : {fMain->Text3, S->Text5, S->Text6, S->edFilesScanned, S->edOriginalFiles, S->edSizeStats,
                    S->edSelected, fMain->txtVersion})
    Needed += TextWidth(L);
  Needed += 50;
  const bool Pair = StatusPairVisible(fMain->sbStatus->width(), Needed);
  fMain->Text3->setVisible(Pair);
  S->edFilesScanned->setVisible(Pair);
  // The eight labels share one height, that of the captions in the values' font, and stand on one base line
  // two pixels under the bar's top.
  const int H = static_cast<int>(std::ceil(QFontMetricsF(S->edFilesScanned->font()).height()));
  for (QLabel* L : {fMain->Text3, fMain->Text4, S->Text5, S->Text6, S->edFilesScanned, S->edOriginalFiles,
                    S->edSizeStats, S->edSelected}) {
    const bool Spaced = L == fMain->Text4 || L == S->Text5 || L == S->Text6;
    L->setContentsMargins(Spaced ? StatusPairMargin(Pair) : L->contentsMargins().left(), 2, 0, 0);
    L->setFixedHeight(H + 2);
    L->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  }
}

bool TMainLook::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == fMain->MainForm) {
    if (E->type() == QEvent::Resize) ArrangeStep3Buttons();
  } else if (Watched == fMain->tiStep3) {
    if (E->type() == QEvent::Show) {
      ArrangeStep3Buttons();
      // Step 3 opens with results: where the extra commands are.
      if (fMain->fGridModel && fMain->fGridModel->RowCount() > 0 && fMain->sgFileList)
        ShowTipBalloon(fMain->sgFileList, QPointF(fMain->sgFileList->width() / 2.0, 40), atAuto, 11);
    } else if (E->type() == QEvent::Resize) {
      ArrangeStep3Buttons();
    }
  } else if (Watched == Scan()->layStep3Buttons) {
    if (E->type() == QEvent::MouseMove) Step3ButtonsMouseMove(static_cast<QMouseEvent*>(E)->position().toPoint());
    else if (E->type() == QEvent::Leave) Leave(Scan()->layStep3Buttons);
  } else if (auto* B = qobject_cast<TfmBalloonHint*>(Watched)) {
    // Only the current tip's leaving counts; one on its way out has nothing to say about the one shown now.
    if (B == CurrentBalloonHint() && E->type() == QEvent::Leave) Leave(B);
  } else if (auto* W = qobject_cast<QWidget*>(Watched)) {
    if (E->type() == QEvent::Enter) Enter(W);
    else if (E->type() == QEvent::Leave) Leave(W);
    else if (E->type() == QEvent::MouseMove && IsCategoryButton(W)) SetCategoryCaptionColor(W, CategoryCaptionHoverColor);
  }
  return QObject::eventFilter(Watched, E);
}
