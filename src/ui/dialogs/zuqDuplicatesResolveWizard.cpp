/*
 * Runs a three-step assistant over the scan results. Step 1 picks which duplicate to keep (oldest,
 * newest or the original), step 2 picks what to do with the rest (remove, rename or move), and
 * step 3 shows a one-sentence summary, the chosen action's options and a Get Started button. Every
 * widget sits at fixed coordinates on a background picture. The choice pictures are TClickLabel
 * widgets with their captions as children, and ShowChoices, SetActiveStep and ShowOptions
 * rearrange them at each step change. FSelectMethod and FResolveMethod hold the two answers, and
 * done checks the move folder or rename affix before saving every option to Settings.
 * ExecuteResolveWizard runs the form modally and hands both answers back.
 */
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/zuqSettings.h"
#include "platform/zuqSpecialPaths.h"
#include "ui/dialogs/zuqActionResources.h"
#include "ui/dialogs/zuqCheckSelection.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqUtilsGui.h"

namespace {

// Translates a Latin-1 literal through TranslateText.
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// Fixed pixel geometry: the form, the choice pictures, the step header and the bottom links are
// all placed by absolute coordinates rather than by layouts.
constexpr int FormWidth = 600;
constexpr int FormHeight = 370;
constexpr int PictureWidth = 90;
constexpr int PictureHeight = 105;
constexpr int PictureTop = 159;
constexpr int BottomButtonsTop = 337;
constexpr int HeaderTop = 112;

// font() returns a copy, so the pixel size is set on that copy and written back.
void SetPixelSize(QWidget* W, int Size) {
  QFont F = W->font();
  F.setPixelSize(Size);
  W->setFont(F);
}

int TextWidth(QLabel* L) {
  // The style sheet's font (bold captions) counts only once the label is polished.
  L->ensurePolished();
  // The fractional width is rounded up, so a label sized to it does not cut off its last glyph.
  return static_cast<int>(std::ceil(QFontMetricsF(L->font()).horizontalAdvance(L->text())));
}

QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& Text = QString()) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QLatin1String(Name));
  return L;
}

}  // namespace

// =========================================================================================================
// TClickLabel

void TClickLabel::mouseReleaseEvent(QMouseEvent* E) {
  // The base handler runs first. clicked is emitted only for a left release inside the label, so
  // pressing and then dragging out of it does not count as a click.
  QLabel::mouseReleaseEvent(E);
  if (E->button() == Qt::LeftButton && rect().contains(E->position().toPoint())) emit clicked();
}

// entered and left drive the hover underline of the wizard's links and captions.
void TClickLabel::enterEvent(QEnterEvent* E) {
  QLabel::enterEvent(E);
  emit entered();
}

void TClickLabel::leaveEvent(QEvent* E) {
  QLabel::leaveEvent(E);
  emit left();
}

// =========================================================================================================
// FormCreate

TClickLabel* TfmDuplicatesResolveWizard::NewChoice(const char* PictureName, const char* LabelName,
                                                   const char* Resource, const char* Caption,
                                                   void (TfmDuplicatesResolveWizard::*Click)()) {
  // The picture starts at x 0; ShowChoices later moves it into place and shows it.
  auto* P = new TClickLabel(this);
  P->setObjectName(QLatin1String(PictureName));
  QPixmap Pix;
  LoadBitmapFromResource(Pix, QLatin1String(Resource));
  P->setPixmap(Pix);
  P->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  P->setCursor(Qt::PointingHandCursor);
  P->setGeometry(0, PictureTop, PictureWidth, PictureHeight);
  // The caption is a child of the picture, so it moves, hides and shows together with it.
  auto* L = new TClickLabel(QString::fromLatin1(Caption), P);
  L->setObjectName(QLatin1String(LabelName));
  L->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  L->setWordWrap(true);
  // The caption fills the lower part of the picture's 105-pixel height: it starts at y 76 and is
  // 29 pixels tall.
  L->setGeometry(0, 76, PictureWidth, PictureHeight - 76);
  L->setStyleSheet(QStringLiteral("color: #363636;"));
  // Picture and caption both call the same member, so a click on either one picks the choice.
  connect(P, &TClickLabel::clicked, this, Click);
  connect(L, &TClickLabel::clicked, this, Click);
  // Hover: the picture's caption is underlined while the mouse is over the picture.
  connect(P, &TClickLabel::entered, this, [L] { SetUnderline(L, true); });
  connect(P, &TClickLabel::left, this, [L] { SetUnderline(L, false); });
  return P;
}

TfmDuplicatesResolveWizard::TfmDuplicatesResolveWizard(TResultGridModel* Grid, QWidget* Parent)
    : TZuqForm(Parent), fGrid(Grid) {
  InitActionResources();
  setObjectName(QStringLiteral("TfmDuplicatesResolveWizard"));
  setWindowTitle(QStringLiteral("Wizard"));
  setFixedSize(FormWidth, FormHeight);
  // English, or no language set, gets the larger font sizes in ApplyLanguageFonts.
  fEnglish = Settings.TranslationLanguageCode.isEmpty() || Settings.TranslationLanguageCode == QLatin1String("en");

  // Created first, so every later sibling stacks above the background.
  imgBackground = NewLabel(this, "imgBackground");
  QPixmap Bg;
  LoadBitmapFromResource(Bg, QStringLiteral("Assistant"));
  imgBackground->setPixmap(Bg);
  imgBackground->setGeometry(0, 0, FormWidth, FormHeight);

  txtAssistant = NewLabel(this, "txtAssistant", QStringLiteral("Assistant"));
  txtAssistant->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 60));
  txtAssistant->setStyleSheet(QStringLiteral("color: #2E7FC7;"));

  imgClose = new TClickLabel(this);
  imgClose->setObjectName(QStringLiteral("imgClose"));
  QPixmap Close;
  LoadBitmapFromResource(Close, QStringLiteral("SmallCloseAssis"));
  imgClose->setPixmap(Close);
  // The close cross sits 28 pixels in from the right edge, at x 572, and its click closes the
  // wizard with mrCancel.
  imgClose->setGeometry(FormWidth - 28, 8, 20, 20);
  imgClose->setCursor(Qt::PointingHandCursor);
  connect(imgClose, &TClickLabel::clicked, this, &TfmDuplicatesResolveWizard::imgCloseClick);

  layStepHeader = new QWidget(this);
  layStepHeader->setObjectName(QStringLiteral("layStepHeader"));
  // The header starts at x 190. SetActiveStep resizes it to fit its text and, on steps 1 and 2,
  // moves it.
  layStepHeader->setGeometry(190, HeaderTop, FormWidth - 190, 30);
  lbStep = NewLabel(layStepHeader, "lbStep");
  lbStepCaption = NewLabel(layStepHeader, "lbStepCaption");
  for (QLabel* L : {lbStep, lbStepCaption}) {
    L->setProperty("zuqNoTranslate", true);  // set by code, already translated
    L->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  lbStep->setStyleSheet(QStringLiteral("color: #00A2E8; font-weight: bold;"));

  imgOldest = NewChoice("imgOldest", "lbOldest", "AssisOldest", "Oldest", &TfmDuplicatesResolveWizard::imgOldestClick);
  imgNewest = NewChoice("imgNewest", "lbNewest", "AssisNewest", "Newest", &TfmDuplicatesResolveWizard::imgNewestClick);
  imgOriginals = NewChoice("imgOriginals", "lbOriginals", "AssisOriginal", "Original",
                           &TfmDuplicatesResolveWizard::imgOriginalsClick);
  imgRemove = NewChoice("imgRemove", "lbRemove", "AssisRemove", "Remove Duplicates",
                        &TfmDuplicatesResolveWizard::imgRemoveClick);
  imgRename = NewChoice("imgRename", "lbRename", "AssisRename", "Rename Duplicates",
                        &TfmDuplicatesResolveWizard::imgRenameClick);
  imgMove = NewChoice("imgMove", "lbMove", "AssisMove", "Move Duplicates", &TfmDuplicatesResolveWizard::imgMoveClick);
  imgCreateSymLink = NewChoice("imgCreateSymLink", "lbCreateSymLink", "AssisSymLink", "Create Symbolic Links",
                               &TfmDuplicatesResolveWizard::imgCreateSymLinkClick);
  // Each picture's caption is its only TClickLabel child, so findChild returns exactly that
  // caption.
  lbOldest = imgOldest->findChild<TClickLabel*>();
  lbNewest = imgNewest->findChild<TClickLabel*>();
  lbOriginals = imgOriginals->findChild<TClickLabel*>();
  lbRemove = imgRemove->findChild<TClickLabel*>();
  lbRename = imgRename->findChild<TClickLabel*>();
  lbMove = imgMove->findChild<TClickLabel*>();
  lbCreateSymLink = imgCreateSymLink->findChild<TClickLabel*>();

  // Step 3: the summary, the chosen action's options and "Get Started".
  ltGetStarted = new QWidget(this);
  ltGetStarted->setObjectName(QStringLiteral("ltGetStarted"));
  ltGetStarted->setGeometry(170, 150, 415, 182);

  // Holds the four labels of the summary sentence, which ArrangeSummary places side by side.
  layStep3Desc = new QWidget(ltGetStarted);
  layStep3Desc->setObjectName(QStringLiteral("layStep3Desc"));
  layStep3Desc->setGeometry(0, 0, 415, 26);
  Text1 = NewLabel(layStep3Desc, "Text1", QStringLiteral("Select all except:"));
  txtSelectMethod = NewLabel(layStep3Desc, "txtSelectMethod");
  Text3 = NewLabel(layStep3Desc, "Text3", QStringLiteral(" and then:"));
  txtResolveMethod = NewLabel(layStep3Desc, "txtResolveMethod");
  for (QLabel* L : {txtSelectMethod, txtResolveMethod}) L->setProperty("zuqNoTranslate", true);

  // The three option panels share one rectangle below the summary, and ShowOptions shows at most
  // one of them.
  const QRect Options(0, 34, 415, 96);
  ltMoveOptions = new QWidget(ltGetStarted);
  ltMoveOptions->setObjectName(QStringLiteral("ltMoveOptions"));
  ltMoveOptions->setGeometry(Options);
  {
    auto* V = new QVBoxLayout(ltMoveOptions);
    V->setContentsMargins(0, 0, 0, 0);
    V->setSpacing(4);
    Label5 = NewLabel(ltMoveOptions, "Label5", QStringLiteral("Move duplicates to folder:"));
    V->addWidget(Label5);
    auto* Row = new QHBoxLayout();
    edFolder = new QLineEdit(ltMoveOptions);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    sbSelect = new QPushButton(QStringLiteral("Browse"), ltMoveOptions);
    sbSelect->setObjectName(QStringLiteral("sbSelect"));
    Row->addWidget(edFolder, 1);
    Row->addWidget(sbSelect);
    V->addLayout(Row);
    chkKFS = new QCheckBox(QStringLiteral("Keep folder structure"), ltMoveOptions);
    chkKFS->setObjectName(QStringLiteral("chkKFS"));
    V->addWidget(chkKFS);
    V->addStretch(1);
  }
  ltRemoveOptions = new QWidget(ltGetStarted);
  ltRemoveOptions->setObjectName(QStringLiteral("ltRemoveOptions"));
  ltRemoveOptions->setGeometry(Options);
  {
    auto* V = new QVBoxLayout(ltRemoveOptions);
    V->setContentsMargins(0, 4, 0, 0);
    V->setSpacing(2);
    // Both radio buttons have the panel as their parent, so Qt's per-parent exclusion keeps only
    // one of them checked.
    rbMoveToRecycleBin = new QRadioButton(QStringLiteral("Move files to the Recycle Bin"), ltRemoveOptions);
    rbMoveToRecycleBin->setObjectName(QStringLiteral("rbMoveToRecycleBin"));
    V->addWidget(rbMoveToRecycleBin);
    Label1 = NewLabel(ltRemoveOptions, "Label1", QStringLiteral("(If this option is set for this drive)"));
    Label1->setContentsMargins(22, 0, 0, 0);
    Label1->setStyleSheet(QStringLiteral("color: #757575;"));
    V->addWidget(Label1);
    V->addSpacing(6);
    rbDeletePermanently = new QRadioButton(QStringLiteral("Delete files permanently"), ltRemoveOptions);
    rbDeletePermanently->setObjectName(QStringLiteral("rbDeletePermanently"));
    V->addWidget(rbDeletePermanently);
    V->addStretch(1);
  }
  ltRenameOptions = new QWidget(ltGetStarted);
  ltRenameOptions->setObjectName(QStringLiteral("ltRenameOptions"));
  ltRenameOptions->setGeometry(Options);
  {
    auto* V = new QVBoxLayout(ltRenameOptions);
    V->setContentsMargins(0, 0, 0, 0);
    V->setSpacing(2);
    auto* Choice = new QHBoxLayout();
    rbPostfix = new QRadioButton(QStringLiteral("Add a Postfix to Filename"), ltRenameOptions);
    rbPostfix->setObjectName(QStringLiteral("rbPostfix"));
    rbPrefix = new QRadioButton(QStringLiteral("Add a Prefix to Filename"), ltRenameOptions);
    rbPrefix->setObjectName(QStringLiteral("rbPrefix"));
    Choice->addWidget(rbPrefix);
    Choice->addWidget(rbPostfix);
    Choice->addStretch(1);
    V->addLayout(Choice);
    auto* Row = new QHBoxLayout();
    lTitle = NewLabel(ltRenameOptions, "lTitle");
    lTitle->setProperty("zuqNoTranslate", true);
    // This is the default affix. At construction it is replaced by the stored affix when that is
    // not empty.
    edPrefix = new QLineEdit(QStringLiteral("_Duplicate_"), ltRenameOptions);
    edPrefix->setObjectName(QStringLiteral("edPrefix"));
    Row->addWidget(lTitle);
    Row->addWidget(edPrefix, 1);
    V->addLayout(Row);
    lExample = NewLabel(ltRenameOptions, "lExample");
    // Plain text, so a file name in the example is shown exactly as typed and never read as
    // markup.
    lExample->setTextFormat(Qt::PlainText);
    lExample->setProperty("zuqNoTranslate", true);
    lExample->setStyleSheet(QStringLiteral("color: #757575;"));
    V->addWidget(lExample);
    chkRenameAsOriginal = new QCheckBox(QStringLiteral("Rename all duplicates as the original file"), ltRenameOptions);
    chkRenameAsOriginal->setObjectName(QStringLiteral("chkRenameAsOriginal"));
    V->addWidget(chkRenameAsOriginal);
    V->addStretch(1);
  }

  imgGetStarted = new QPushButton(ltGetStarted);
  imgGetStarted->setObjectName(QStringLiteral("imgGetStarted"));
  // Centred in the 415-pixel panel: (415 - 190) / 2 = 112.
  imgGetStarted->setGeometry((415 - 190) / 2, 138, 190, 40);
  imgGetStarted->setCursor(Qt::PointingHandCursor);
  imgGetStarted->setStyleSheet(
      QStringLiteral("QPushButton#imgGetStarted { background: #27AE60; border: none; border-radius: 6px; }"
                     "QPushButton#imgGetStarted:hover { background: #2FC46D; }"
                     "QPushButton#imgGetStarted:pressed { background: #1F8F4E; }"));
  txtGetStarted = NewLabel(imgGetStarted, "txtGetStarted", QStringLiteral("Get Started"));
  txtGetStarted->setAlignment(Qt::AlignCenter);
  txtGetStarted->setGeometry(0, 0, 190, 40);
  // The caption lets mouse events through, so a click anywhere on the button reaches the button.
  txtGetStarted->setAttribute(Qt::WA_TransparentForMouseEvents);
  txtGetStarted->setFont(ZuqFont(QStringLiteral("HelveticaNeueLT Com 65 Md"), 18));
  txtGetStarted->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
  connect(imgGetStarted, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::imgGetStartedClick);

  // Back is a clickable container. Its arrow and text let mouse events through, so clicks and
  // hover reach the container's own signals.
  layBtnBack = new TClickLabel(this);
  layBtnBack->setObjectName(QStringLiteral("layBtnBack"));
  layBtnBack->setCursor(Qt::PointingHandCursor);
  imgBack = NewLabel(layBtnBack, "imgBack");
  QPixmap Back;
  LoadBitmapFromResource(Back, QStringLiteral("AssisBack"));
  imgBack->setPixmap(Back);
  imgBack->setGeometry(0, 3, 16, 16);
  lbBack = NewLabel(layBtnBack, "lbBack", QStringLiteral("Back"));
  lbBack->setStyleSheet(QStringLiteral("color: #3F8FD2;"));
  for (QLabel* L : {imgBack, lbBack}) L->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(layBtnBack, &TClickLabel::clicked, this, &TfmDuplicatesResolveWizard::imgBackClick);
  connect(layBtnBack, &TClickLabel::entered, this, [this] { SetUnderline(lbBack, true); });
  connect(layBtnBack, &TClickLabel::left, this, [this] { SetUnderline(lbBack, false); });

  layBtnStartOver = new TClickLabel(this);
  layBtnStartOver->setObjectName(QStringLiteral("layBtnStartOver"));
  layBtnStartOver->setCursor(Qt::PointingHandCursor);
  lbStartOver = NewLabel(layBtnStartOver, "lbStartOver", QStringLiteral("Start Over"));
  lbStartOver->setStyleSheet(QStringLiteral("color: #3F8FD2;"));
  lbStartOver->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(layBtnStartOver, &TClickLabel::clicked, this, &TfmDuplicatesResolveWizard::StartOver);
  connect(layBtnStartOver, &TClickLabel::entered, this, [this] { SetUnderline(lbStartOver, true); });
  connect(layBtnStartOver, &TClickLabel::left, this, [this] { SetUnderline(lbStartOver, false); });

  connect(sbSelect, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::sbSelectClick);
  // Switching between prefix and postfix, and every edit of the affix, both refresh the title and
  // the example.
  connect(rbPrefix, &QRadioButton::toggled, this, &TfmDuplicatesResolveWizard::rbPrefixChange);
  connect(edPrefix, &QLineEdit::textChanged, this, &TfmDuplicatesResolveWizard::rbPrefixChange);

  // The stored options of the three actions.
  rbMoveToRecycleBin->setChecked(true);
  rbPrefix->setChecked(true);
  // Without a stored folder, the default is built from the Documents folder and today's date.
  edFolder->setText(!Settings.DupMovePathToMove.isEmpty()
                        ? Settings.DupMovePathToMove
                        : MainActionsLogic::DefaultMoveFolder(twinlark::platform::DocumentsFolder(),
                                                              QDate::currentDate()));
  // From here on the stored settings replace the defaults. The two radio pairs follow
  // DupRenameSetAsPrefix and DupDeleteMoveToTrash.
  chkKFS->setChecked(Settings.DupMoveKeepFolderStructure);
  if (!Settings.DupRenamePrefixStr.isEmpty()) edPrefix->setText(Settings.DupRenamePrefixStr);
  (Settings.DupRenameSetAsPrefix ? rbPrefix : rbPostfix)->setChecked(true);
  chkRenameAsOriginal->setChecked(Settings.DupRenameAsOriginal);
  (Settings.DupDeleteMoveToTrash ? rbMoveToRecycleBin : rbDeletePermanently)->setChecked(true);

  RegisterForTranslation();
  txtGetStarted->setText(T("Get Started"));
  // Fonts are applied after the texts are translated, because the title's size and the bottom
  // links' positions are measured from the translated text.
  ApplyLanguageFonts();
  // Fills the rename title and example before the panel is first shown.
  rbPrefixChange();
  // The wizard always opens on step 1.
  StartOver();
}

void TfmDuplicatesResolveWizard::ApplyLanguageFonts() {
  // Translations get smaller text: 11 pixels instead of 12 or 14 for labels, and 12 instead of 14
  // for radio buttons.
  const int Size12 = fEnglish ? 12 : 11;
  const int Size14 = fEnglish ? 14 : 11;
  const int SizeRadio = fEnglish ? 14 : 12;
  for (QLabel* L : {static_cast<QLabel*>(lbOldest), static_cast<QLabel*>(lbNewest),
                    static_cast<QLabel*>(lbOriginals), static_cast<QLabel*>(lbRemove),
                    static_cast<QLabel*>(lbRename), static_cast<QLabel*>(lbMove),
                    static_cast<QLabel*>(lbCreateSymLink), Label1, lExample})
    SetPixelSize(L, Size12);
  for (QWidget* W : std::initializer_list<QWidget*>{Label5, lTitle, chkKFS, chkRenameAsOriginal, lbBack, lbStartOver,
                                                    edFolder, edPrefix})
    SetPixelSize(W, Size14);
  for (QWidget* W : std::initializer_list<QWidget*>{rbMoveToRecycleBin, rbDeletePermanently, rbPrefix, rbPostfix})
    SetPixelSize(W, SizeRadio);
  // The title: 60 pixels at 329, or 52 at 321 when a translation does not fit.
  txtAssistant->setText(T("Assistant"));
  txtAssistant->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 60));
  int X = 329;
  // For example, a title measuring 290 pixels gives 290 + 329 = 619, which is more than 600, so it
  // drops to 52 pixels at x 321.
  if (TextWidth(txtAssistant) + 329 > FormWidth) {
    txtAssistant->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 52));
    X = 321;
  }
  // The width is capped so the title ends at least 30 pixels before the right edge. At x 329 that
  // allows at most 600 - 329 - 30 = 241 pixels, which keeps it clear of the close cross at 572.
  txtAssistant->setGeometry(X, 18, std::min(TextWidth(txtAssistant) + 4, FormWidth - X - 30), 72);
  // The bottom links are placed last, once their fonts have their final sizes.
  PlaceBottomButtons();
}

void TfmDuplicatesResolveWizard::PlaceBottomButtons() {
  // Back at the left of the light field, Start Over at the right edge.
  lbBack->setContentsMargins(2, 0, 0, 0);
  lbBack->adjustSize();
  lbBack->move(16, 0);
  // The container is 16 pixels wide for the arrow plus the text's width; the text was moved to x
  // 16 just before.
  layBtnBack->setGeometry(165, BottomButtonsTop, 16 + lbBack->width(), 22);
  lbBack->setFixedHeight(22);
  lbStartOver->adjustSize();
  lbStartOver->setFixedHeight(22);
  lbStartOver->move(0, 0);
  // Start Over ends 10 pixels before the form's right edge: x = 600 - width - 10.
  layBtnStartOver->setGeometry(FormWidth - lbStartOver->width() - 10, BottomButtonsTop, lbStartOver->width(), 22);
}

// =========================================================================================================
// Steps

void TfmDuplicatesResolveWizard::StartOver() {
  // Step 1 shows the keep choices without a Back link. The summary, the option panels and Start
  // Over are all hidden.
  for (QWidget* P : {ltMoveOptions, ltRemoveOptions, ltRenameOptions}) P->setVisible(false);
  // Newest is listed first, so it takes the leftmost place and is the picture SetActiveStep(1)
  // aligns the header with.
  ShowChoices({imgNewest, imgOldest, imgOriginals}, false);
  // SetActiveStep must come after ShowChoices, because it reads the first picture's new position.
  SetActiveStep(1);
  layBtnBack->setVisible(false);
  layBtnStartOver->setVisible(false);
  ltGetStarted->setVisible(false);
}

void TfmDuplicatesResolveWizard::imgOldestClick() { SelectKeepMethod(smSelectAllLeaveOldest); }
void TfmDuplicatesResolveWizard::imgNewestClick() { SelectKeepMethod(smSelectAllLeaveNewest); }

void TfmDuplicatesResolveWizard::imgOriginalsClick() {
  // Original is the only keep method that needs checked rows. With none checked, the user is told
  // so and the wizard stays on step 1.
  int SelCount = 0, ActiveCount = 0;
  QString SizeText;
  EngineGetSelectedInfo(SelCount, ActiveCount, SizeText);
  if (SelCount == 0) {
    MessageDlg(T("You haven't selected any duplicates. Please choose another selection method or select some "
                 "items before running Assistant.") +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  // The selection lock runs without an override. If it refuses, the wizard stays on step 1.
  if (CheckSelection(fGrid, false)) SelectKeepMethod(smSelectAllLeaveOriginalName);
}

void TfmDuplicatesResolveWizard::imgRemoveClick() { SelectResolveMethod(rmDeleteDuplicates); }
void TfmDuplicatesResolveWizard::imgRenameClick() { SelectResolveMethod(rmRenameDuplicates); }
void TfmDuplicatesResolveWizard::imgMoveClick() { SelectResolveMethod(rmMoveDuplicates); }
void TfmDuplicatesResolveWizard::imgCreateSymLinkClick() { SelectResolveMethod(rmCreateSymbolicLinks); }

// Also the way back from step 3, with the keep method already chosen.
void TfmDuplicatesResolveWizard::SelectKeepMethod(TSelectMethod AMethod) {
  FSelectMethod = AMethod;
  for (QWidget* P : {ltMoveOptions, ltRemoveOptions, ltRenameOptions}) P->setVisible(false);
  // Replacing by links is not among the assistant's actions.
  ShowChoices({imgRemove, imgRename, imgMove}, true);
  layBtnStartOver->setVisible(false);
  ltGetStarted->setVisible(false);
  SetActiveStep(2);
}

void TfmDuplicatesResolveWizard::SelectResolveMethod(TResolveMethod AMethod) {
  FResolveMethod = AMethod;
  // Any keep method other than oldest or newest reads the Original caption.
  const QLabel* Keep = FSelectMethod == smSelectAllLeaveOldest   ? lbOldest
                       : FSelectMethod == smSelectAllLeaveNewest ? lbNewest
                                                                 : lbOriginals;
  QString S = Keep->text();
  // Line breaks in the keep caption are dropped, while those in the action caption become blanks
  // and are then trimmed. Either way, both read on one line in the summary.
  S.remove(u'\n');
  txtSelectMethod->setText(S);
  const QLabel* Act = AMethod == rmDeleteDuplicates   ? lbRemove
                      : AMethod == rmMoveDuplicates   ? lbMove
                      : AMethod == rmRenameDuplicates ? lbRename
                                                      : lbCreateSymLink;
  QString A = Act->text();
  A.replace(u'\n', u' ');
  txtResolveMethod->setText(A.trimmed());
  // Create Symbolic Links has no option panel, so nullptr hides all three panels.
  ShowOptions(AMethod == rmDeleteDuplicates   ? ltRemoveOptions
              : AMethod == rmMoveDuplicates   ? ltMoveOptions
              : AMethod == rmRenameDuplicates ? ltRenameOptions
                                              : nullptr);
  // The summary is laid out here and again at each size FitSummaryFont tries; that loop shrinks it
  // if it does not fit.
  ArrangeSummary();
  layBtnStartOver->setVisible(true);
  ltGetStarted->setVisible(true);
  FitSummaryFont();
  SetActiveStep(3);
  // Step 3 shows no pictures, only the Back link, which leads back to step 2.
  ShowChoices({}, true);
}

void TfmDuplicatesResolveWizard::imgBackClick() {
  // Start Over is shown only on step 3. So Back goes from step 3 to step 2 with the same keep
  // method, and from step 2 to step 1.
  if (!layBtnStartOver->isHidden())
    SelectKeepMethod(FSelectMethod);
  else
    StartOver();
}

void TfmDuplicatesResolveWizard::ShowOptions(QWidget* APanel) {
  for (QWidget* P : {ltMoveOptions, ltRemoveOptions, ltRenameOptions}) P->setVisible(P == APanel);
}

void TfmDuplicatesResolveWizard::ShowChoices(std::initializer_list<TClickLabel*> Pictures, bool ShowBack) {
  layBtnBack->setVisible(ShowBack);
  // All seven pictures are hidden first, so any not listed disappear; an empty list leaves none
  // shown.
  for (TClickLabel* P : {imgOldest, imgNewest, imgOriginals, imgRemove, imgRename, imgMove, imgCreateSymLink})
    P->setVisible(false);
  const int N = static_cast<int>(Pictures.size());
  if (N == 0) return;
  // Gap and offset depend on the count. Up to three pictures get a 22-pixel gap and sit 118 pixels
  // right of centre; more than three get 8 and 80. For three 90-pixel pictures, X = (600 - 270 -
  // 44) / 2 + 118 = 261, then 373 and 485.
  const int G = N > 3 ? 8 : 22;
  const int O = N > 3 ? 80 : 118;
  // Every picture is 90 pixels wide, so the first one's width serves for all of them.
  const int W = (*Pictures.begin())->width();
  int X = (FormWidth - W * N - (N - 1) * G) / 2 + O;
  for (TClickLabel* P : Pictures) {
    P->move(X, PictureTop);
    P->setVisible(true);
    // Raised above its siblings, the background picture included.
    P->raise();
    X += W + G;
  }
}

void TfmDuplicatesResolveWizard::SetActiveStep(int AStep) {
  fActiveStep = AStep;
  // Step 3 uses darker 18-pixel text and a fixed header position; steps 1 and 2 use 16 pixels.
  if (AStep == 3) {
    SetPixelSize(lbStep, 18);
    layStepHeader->move(190, HeaderTop);
    lbStepCaption->setStyleSheet(QStringLiteral("color: #363636;"));
    SetPixelSize(lbStepCaption, 18);
  } else {
    SetPixelSize(lbStep, 16);
    lbStepCaption->setStyleSheet(QStringLiteral("color: #575757;"));
    SetPixelSize(lbStepCaption, 16);
  }
  lbStep->setText(MainActionsLogic::FillPlaceholders(T("Step %d:"), {QString::number(AStep)}));
  lbStepCaption->setText(AStep == 1   ? T("Choose duplicate files you want to keep.")
                         : AStep == 2 ? T("Choose an action for your duplicates.")
                                      : T("Ready to go!"));
  const int H = layStepHeader->height();
  lbStep->setGeometry(0, 0, TextWidth(lbStep) + 2, H);
  // The caption starts 7 pixels right of the step number. The header is then resized to end where
  // the caption ends.
  lbStepCaption->setGeometry(lbStep->geometry().right() + 7, 0, TextWidth(lbStepCaption) + 2, H);
  const int CaptionRight = lbStepCaption->geometry().right() + 1;
  layStepHeader->resize(CaptionRight, H);
  if (AStep == 1 || AStep == 2) {
    const QWidget* First = AStep == 1 ? imgNewest : imgRemove;
    // The header lines up with the first picture, unless that would bring its text closer than 22
    // pixels to the background's right edge. For example, with the first picture at 261 and the
    // caption ending at 350: min(600 - 350 - 22, 261) = 228.
    layStepHeader->move(std::min(imgBackground->width() - CaptionRight - 22, First->x()), HeaderTop);
  }
  // Raised so the header stays above the pictures.
  layStepHeader->raise();
}

void TfmDuplicatesResolveWizard::ArrangeSummary() {
  int X = 0;
  for (QLabel* L : {Text1, txtSelectMethod, Text3, txtResolveMethod}) {
    // Each label is as wide as its text plus 2 pixels, and the next label starts 4 pixels later.
    const int W = TextWidth(L) + 2;
    L->setGeometry(X, 0, W, layStep3Desc->height());
    // One sentence: the parts read with a blank between them.
    X += W + 4;
  }
}

void TfmDuplicatesResolveWizard::FitSummaryFont() {
  // 14 pixels, smaller while the sentence does not fit (longer translations need down to 11). The size goes
  // into each label's own style, which no style of the main window overrides.
  for (int Size = 14; Size >= 11; --Size) {
    for (QLabel* L : {Text1, txtSelectMethod, Text3, txtResolveMethod}) {
      const bool Choice = L == txtSelectMethod || L == txtResolveMethod;
      L->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
                           .arg(Choice ? QStringLiteral("#00A2E8") : QStringLiteral("#363636"))
                           .arg(Size)
                           .arg(Choice ? QStringLiteral("bold") : QStringLiteral("normal")));
    }
    ArrangeSummary();
    // The sentence fits when its last label ends within the 415-pixel row.
    if (txtResolveMethod->geometry().right() + 1 <= layStep3Desc->width()) break;
  }
}

void TfmDuplicatesResolveWizard::SetUnderline(QLabel* ALabel, bool AOn) {
  // A null label is ignored.
  if (!ALabel) return;
  QFont F = ALabel->font();
  F.setUnderline(AOn);
  ALabel->setFont(F);
}

// =========================================================================================================
// Options and closing

void TfmDuplicatesResolveWizard::rbPrefixChange() {
  const bool Prefix = rbPrefix->isChecked();
  // The title depends only on the prefix/postfix choice; the example also uses the typed affix.
  lTitle->setText(MainActionsLogic::RenameTitle(Prefix));
  lExample->setText(MainActionsLogic::RenameExample(edPrefix->text(), Prefix));
}

void TfmDuplicatesResolveWizard::sbSelectClick() {
  QString Dir = edFolder->text();
  // The folder dialog starts at the typed folder, and the field changes only when a folder is
  // confirmed.
  if (BrowseForFolder(T("Select Directory"), Dir, this, false, true)) edFolder->setText(Dir);
}

// Get Started is shown only on step 3, so mrOk always comes after both a keep method and an action
// have been chosen.
void TfmDuplicatesResolveWizard::imgGetStartedClick() { done(mrOk); }

void TfmDuplicatesResolveWizard::imgCloseClick() { done(mrCancel); }

// Both Get Started and the close cross end here. Only mrOk is checked and saved; any other result
// closes at once.
void TfmDuplicatesResolveWizard::done(int R) {
  if (R == mrOk) {
    if (FResolveMethod == rmMoveDuplicates) {
      const QString Folder = edFolder->text();
      bool Refused = false;
      // An empty or blank folder gets both warnings, this one and the next.
      if (Folder.trimmed().isEmpty()) {
        MessageDlg(T("Folder must be specified"), mtWarning, mbOK);
        Refused = true;
      }
      // A relative folder would be made below the program's working folder, which nobody chose.
      if (Folder.trimmed().isEmpty() || !QDir::isAbsolutePath(Folder) || !QDir().mkpath(Folder)) {
        MessageDlg(T("Folder must exist"), mtWarning, mbOK);
        Refused = true;
      }
      // Returning without calling the base class keeps the wizard open so the entry can be
      // corrected.
      if (Refused) return;
    } else if (FResolveMethod == rmRenameDuplicates) {
      // A non-empty text from AffixProblem describes what is wrong with the affix; it is shown and
      // the wizard stays open.
      const QString Problem = MainActionsLogic::AffixProblem(edPrefix->text());
      if (!Problem.isEmpty()) {
        MessageDlg(Problem, mtWarning, mbOK);
        return;
      }
    }
    // All options are stored, whatever the action.
    Settings.DupMovePathToMove = edFolder->text();
    Settings.DupMoveKeepFolderStructure = chkKFS->isChecked();
    Settings.DupRenamePrefixStr = edPrefix->text();
    Settings.DupRenameSetAsPrefix = rbPrefix->isChecked();
    Settings.DupRenameAsOriginal = chkRenameAsOriginal->isChecked();
    Settings.DupDeleteMoveToTrash = rbMoveToRecycleBin->isChecked();
    Settings.SaveSettings(false);
  }
  // Only this call actually closes the dialog.
  TZuqForm::done(R);
}

bool ExecuteResolveWizard(TResultGridModel* Grid, TSelectMethod& ASelectMethod, TResolveMethod& AResolveMethod) {
  // The form lives on the stack, with the main window as its parent.
  TfmDuplicatesResolveWizard Form(Grid, ZuqMainWindow());
  Form.rbPrefixChange();
  const int R = Dialogs().ExecModal(Form);
  // On any result other than mrOk, the two out-parameters are left as they were.
  if (R != mrOk) return false;
  ASelectMethod = Form.SelectMethod();
  AResolveMethod = Form.ResolveMethod();
  return true;
}
