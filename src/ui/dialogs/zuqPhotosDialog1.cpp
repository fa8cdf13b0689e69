/*
 * Builds the two frameless notes of the Photos library mode and runs them modally. Both public
 * constructors go through a protected three-argument constructor that sets up the frameless
 * window, the help resources, the title and a white bordered background label wired to CloseClick,
 * so TfmPhotosDialog2 gets none of TfmPhotosDialog1's widgets. Each public constructor then fills
 * the shared fields with its own widgets, sizes its text columns with FitTexts and ends with
 * Finish, which lays out the bottom row, fixes the window size and places the background and the
 * close picture. ShowForm builds the note on the stack, runs it through the dialog interface and
 * reports whether it closed with mrOk.
 */
#include "ui/dialogs/zuqPhotosDialog1.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>
#include <utility>

#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqDialogs.h"

namespace {

// Bare child widget with an object name, used as a container for layouts; the name lets it be
// found with findChild and matched by object-name style selectors.
QWidget* NewBox(QWidget* Parent, const char* Name) {
  auto* W = new QWidget(Parent);
  W->setObjectName(QLatin1String(Name));
  return W;
}

// Shared by both ShowForm methods: the form lives only for this call, parented to the main window,
// and the result is true only for mrOk, which CloseClick gives when the box is unticked.
template <class TForm>
bool ShowPhotosForm(bool AShowDialog) {
  TForm Form(ZuqMainWindow(), AShowDialog);
  return Dialogs().ExecModal(Form) == mrOk;
}

}  // namespace

// Delegating first matters: imgBGround, which Finish sizes and lowers, is created by the protected
// constructor.
TfmPhotosDialog1::TfmPhotosDialog1(QWidget* Parent, bool AShowDialog) : TfmPhotosDialog1(Parent, AShowDialog, false) {
  setObjectName(QStringLiteral("TfmPhotosDialog1"));
  imgMain = NewBox(this, "imgMain");
  auto* Top = NewBox(imgMain, "rectTop");
  imgIcon = NewPictureLabel(Top, "imgIcon", "PhotosIcon");
  imgIcon->setCursor(Qt::ArrowCursor);
  layText = NewBox(Top, "layText");
  auto* TextRows = new QVBoxLayout(layText);
  TextRows->setContentsMargins(0, 0, 0, 0);
  TextRows->setSpacing(2);
  TextRows->addWidget(AddText(layText, "Text1", "You're using the Photos Scan Mode that allows Twinlark", false));
  TextRows->addWidget(AddText(layText, "Text2", "to help you find and delete duplicates in the Photos app.", false));
  TextRows->addSpacing(8);
  TextRows->addWidget(AddText(layText, "Text3", "NOTE: To completely delete duplicate images from Photos,", true));
  TextRows->addWidget(AddText(layText, "Text4", "remove the duplicates from the \"ZUQ Trash\" album", true));
  auto* TopRow = new QHBoxLayout(Top);
  TopRow->setContentsMargins(16, 16, 16, 8);
  TopRow->setSpacing(16);
  TopRow->addWidget(imgIcon, 0, Qt::AlignTop);
  TopRow->addWidget(layText, 1);

  auto* Bottom = NewBox(imgMain, "rectBottom");
  cbDontAutoShow = new QCheckBox(Bottom);
  cbDontAutoShow->setObjectName(QStringLiteral("cbDontAutoShow"));
  Label1 = AddText(Bottom, "Label1", "Don't show automatically", false);
  imgCloseButton = NewPictureLabel(this, "imgCloseButton", "SmallClose");

  auto* Rows = new QVBoxLayout(imgMain);
  Rows->setContentsMargins(0, 0, 0, 0);
  Rows->addWidget(Top);
  Rows->addWidget(Bottom);
  // The text column gets its widest line plus 20 pixels, and Top grows by the same amount: a
  // widest line of 380 gives W = 400, and with Top hinting 500 and layText 380, Top's minimum
  // becomes 500 + 400 - 380 = 520.
  FitTexts(Top, layText, 20);
  // Finish comes after every row is in place, since it measures imgMain to fix the window size.
  Finish(imgMain, Bottom, cbDontAutoShow, Label1, imgCloseButton);
  // Closing without touching the box returns the answer that was passed in: AShowDialog true
  // leaves it unticked, so CloseClick gives mrOk and ShowForm true; false ticks it, giving
  // mrCancel and false.
  cbDontAutoShow->setChecked(!AShowDialog);
}

// Both bool parameters are ignored; this constructor builds only the window and the background.
// Once Finish sizes the background to the whole window, a click on it closes the note through
// CloseClick.
TfmPhotosDialog1::TfmPhotosDialog1(QWidget* Parent, bool, bool) : TZuqForm(Parent, Qt::FramelessWindowHint) {
  InitHelpResources();
  setWindowTitle(QStringLiteral("Photos"));
  auto* Background = new TClickLabel(this);
  Background->setObjectName(QStringLiteral("imgBGround"));
  Background->setStyleSheet(QStringLiteral("background: #FFFFFF; border: 1px solid #BFD9EA;"));
  connect(Background, &TClickLabel::clicked, this, &TfmPhotosDialog1::CloseClick);
  imgBGround = Background;
}

// Word wrap stays off so each label shows the single line that FitTexts measures; the text is
// converted as Latin-1.
QLabel* TfmPhotosDialog1::AddText(QWidget* Box, const char* Name, const char* Text, bool Bold) {
  auto* L = NewHelpLabel(Box, Name, QString::fromLatin1(Text));
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(14);
  F.setBold(Bold);
  L->setFont(F);
  L->setStyleSheet(QStringLiteral("color: #0B2A59;"));
  L->setWordWrap(false);
  L->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return L;
}

// Only direct child labels of Box that are not hidden are measured, each as its text's advance
// plus its left and right content margins. With no visible label and Extra 0, W is 0 and nothing
// changes. When Outer is Box, only Box's minimum width is set.
void TfmPhotosDialog1::FitTexts(QWidget* Outer, QWidget* Box, int Extra) {
  int Widest = 0;
  for (QLabel* L : Box->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (L->isHidden()) continue;
    const QMargins M = L->contentsMargins();
    Widest = std::max(Widest, QFontMetrics(L->font()).horizontalAdvance(L->text()) + M.left() + M.right());
  }
  const int W = Widest + Extra;
  if (W <= 0) return;
  // Outer is widened before Box's minimum is raised, so Outer's size hint still holds Box at its
  // natural width and the extra is added once.
  if (Outer != Box) Outer->setMinimumWidth(Outer->sizeHint().width() + W - Box->sizeHint().width());
  Box->setMinimumWidth(W);
}

void TfmPhotosDialog1::Finish(QWidget* Main, QWidget* Bottom, QCheckBox* Box, QLabel* Caption, TClickLabel* Close) {
  auto* Row = new QHBoxLayout(Bottom);
  Row->setContentsMargins(16, 8, 16, 14);
  Row->addStretch(1);
  Row->addWidget(Box);
  Row->addWidget(Caption);
  // imgMain sits at (5, 5) and the window is 10 pixels larger each way, leaving a 5-pixel frame
  // where the background shows; for imgMain of 520 by 200 the window is fixed at 530 by 210.
  Main->adjustSize();
  Main->move(5, 5);
  setFixedSize(Main->width() + 10, Main->height() + 10);
  // The background fills the window and goes under imgMain; the close picture is placed 4 pixels
  // in from the top and from the right of imgMain's width, and raised above the rest.
  imgBGround->setGeometry(0, 0, width(), height());
  imgBGround->lower();
  Close->move(Main->width() - Close->width() - 4, 4);
  Close->raise();
  connect(Close, &TClickLabel::clicked, this, &TfmPhotosDialog1::CloseClick);
  // Registration comes last, once every text of the note exists.
  RegisterForTranslation();
}

void TfmPhotosDialog1::CloseClick() { done(cbDontAutoShow->isChecked() ? mrCancel : mrOk); }

bool TfmPhotosDialog1::ShowForm(bool AShowDialog) { return ShowPhotosForm<TfmPhotosDialog1>(AShowDialog); }

// Goes through the protected constructor, so it builds its own widgets under names ending in 1
// instead of those of TfmPhotosDialog1.
TfmPhotosDialog2::TfmPhotosDialog2(QWidget* Parent, bool AShowDialog) : TfmPhotosDialog1(Parent, AShowDialog, true) {
  setObjectName(QStringLiteral("TfmPhotosDialog2"));
  imgMain = NewBox(this, "imgMain1");
  auto* Top = NewBox(imgMain, "rectTop1");
  imgIcon = NewPictureLabel(Top, "imgIcon1", "PhotosIcon");
  imgIcon->setCursor(Qt::ArrowCursor);
  layText = NewBox(Top, "layText1");
  auto* TopRows = new QVBoxLayout(layText);
  TopRows->setContentsMargins(0, 0, 0, 0);
  TopRows->addWidget(AddText(layText, "Text01",
                             "Duplicate photos have been successfully moved to the \"ZUQ Trash\" album.", true));
  TopRows->addWidget(AddText(
      layText, "Text02", "Please follow the instructions below to completely delete the duplicates from your Mac.",
      true));
  // Text03 and Text04 are children of layText but never added to its layout, and hidden, so they
  // neither show nor count in FitTexts.
  for (const auto& [Name, Text] : {std::pair{"Text03", "Photos selected:"}, {"Text04", "Disk space to free up:"}}) {
    QLabel* L = AddText(layText, Name, Text, false);
    L->setVisible(false);
  }
  auto* TopRow = new QHBoxLayout(Top);
  TopRow->setContentsMargins(16, 16, 16, 8);
  TopRow->setSpacing(16);
  TopRow->addWidget(imgIcon, 0, Qt::AlignTop);
  TopRow->addWidget(layText, 1);

  auto* Middle = NewBox(imgMain, "rectMain1");
  auto* Left = NewBox(Middle, "rectLeft1");
  auto* LeftRows = new QVBoxLayout(Left);
  LeftRows->setContentsMargins(0, 0, 0, 0);
  LeftRows->setSpacing(1);
  // Rows appear in the array's order, whatever the numbers in their names.
  const std::pair<const char*, const char*> Steps[] = {
      {"Text05", "How to delete duplicate"},  {"Text06", "images from Photos:"},
      {"Text07", "1. Open the Photos app and go"}, {"Text08", "to the \"ZUQ Trash\" album"},
      {"Text09", "2. Review the images, select"},  {"Text010", "the photos you want to delete,"},
      {"Text012", "then hold the Command Key"},    {"Text011", "and click on the Delete button"}};
  for (const auto& [Name, Text] : Steps) {
    // Compared as string_view because Name is a const char*: comparing the pointers would test
    // addresses, not text.
    const bool Bold = Name == std::string_view("Text05") || Name == std::string_view("Text06");
    LeftRows->addWidget(AddText(Left, Name, Text, Bold));
    // A 6-pixel gap separates the two bold heading lines from the numbered steps.
    if (Name == std::string_view("Text06")) LeftRows->addSpacing(6);
  }
  auto* Photos = NewPictureLabel(Middle, "imgPhotos", "ClearPhotos");
  Photos->setCursor(Qt::ArrowCursor);
  auto* MiddleRow = new QHBoxLayout(Middle);
  MiddleRow->setContentsMargins(96, 4, 16, 4);
  MiddleRow->setSpacing(24);
  MiddleRow->addWidget(Left);
  MiddleRow->addWidget(Photos, 0, Qt::AlignVCenter);
  MiddleRow->addStretch(1);

  auto* Bottom = NewBox(imgMain, "rectBottom1");
  cbDontAutoShow = new QCheckBox(Bottom);
  cbDontAutoShow->setObjectName(QStringLiteral("cbDontAutoShow1"));
  Label1 = AddText(Bottom, "Label01", "Don't show automatically", false);
  imgCloseButton = NewPictureLabel(this, "imgCloseButton1", "SmallClose");

  auto* Rows = new QVBoxLayout(imgMain);
  Rows->setContentsMargins(0, 0, 0, 0);
  Rows->addWidget(Top);
  Rows->addWidget(Middle);
  Rows->addWidget(Bottom);
  // The steps column is sized on its own, with Outer and Box the same, then the top text column
  // with imgMain widened by as much; no extra margin here, unlike the first note's 20.
  FitTexts(Left, Left, 0);
  FitTexts(imgMain, layText, 0);
  Finish(imgMain, Bottom, cbDontAutoShow, Label1, imgCloseButton);
  cbDontAutoShow->setChecked(!AShowDialog);
}

bool TfmPhotosDialog2::ShowForm(bool AShowDialog) { return ShowPhotosForm<TfmPhotosDialog2>(AShowDialog); }

int ShowIPTrashMessage() { return 5; }
