/*
 * A three-step dialog that picks a file type, then a place to search, then shows a summary with
 * Get Started. tcWizard switches between the choice page (tiWizard) and the folder page
 * (tiSelectFolder). FFileType, FSearchLocation and fFolderList carry the choices from step to
 * step; SelectLocation fills them and lays out step 3. ExecuteWizard refuses to run in some
 * comparison modes, runs the dialog modally, and reads the mask, folders and check boxes. It then
 * switches the comparison mode to match. The destructor saves whether the wizard should launch
 * next time, whatever the result.
 */
#include "ui/dialogs/zuqWizard.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "imaging/zuqPictureReader.h"
#include "ui/dialogs/zuqActionResources.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqHelpResources.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

namespace {

// Translates a Latin-1 literal through the program's language tables.
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

constexpr int FormWidth = 603;
constexpr int FormHeight = 375;
constexpr int PictureWidth = 105;
constexpr int PictureHeight = 138;
constexpr int PictureTop = 145;
constexpr int BottomTop = 340;

// When Size > 0 the text is measured at that pixel size instead of the label's own. The advance is
// rounded up, so 101.2 becomes 102.
int TextWidth(const QLabel* L, double Size = 0) {
  QFont F = L->font();
  if (Size > 0) F.setPixelSize(static_cast<int>(Size));
  return static_cast<int>(std::ceil(QFontMetricsF(F).horizontalAdvance(L->text())));
}

// "C:/Data" becomes "C:/Data/". Lists compare paths in this stored form.
QString WithSlash(const QString& Dir) { return Dir.endsWith(u'/') ? Dir : Dir + u'/'; }

}  // namespace

// Semicolon-separated upper-case patterns, each ending in ';'. MP2 appears under both video and
// music. A value not in the switch gives an empty mask.
QString WizardMask(TFileType AType) {
  switch (AType) {
    case ftOffice:
      return QStringLiteral("*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;"
                            "*.PPTX;*.DOC;*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;");
    case ftVideo:
      return QStringLiteral("*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;"
                            "*.WMV;*.DIVX;");
    case ftMusic:
      return QStringLiteral("*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;"
                            "*.RM;*.RA;");
    case ftPhoto:
      return QStringLiteral("*.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;"
                            "*.CLP;*.CRW;*.CR2;*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF;*.DNG;");
  }
  return QString();
}

// Built from the picture reader's own suffix list; for example "jpg" becomes "*.JPG;".
QString SimilarPicturesMask() {
  QString M;
  for (const QString& Suffix : twinlark::pictures::PictureSuffixes()) M += QStringLiteral("*.") + Suffix.toUpper() + u';';
  return M;
}

// The check box keeps its state from the settings even when another type is chosen, so the
// FFileType test is what limits it to photos.
bool TfmWizard::SimilarPictures() const {
  return FFileType == ftPhoto && ChkSimilarPictures && ChkSimilarPictures->isChecked();
}

// The music mask plus four more patterns for the by-sound mode.
QString SameMusicMask() { return WizardMask(ftMusic) + QStringLiteral("*.OPUS;*.OGA;*.M4B;*.WV;"); }

bool TfmWizard::SameMusic() const { return FFileType == ftMusic && ChkSameMusic && ChkSameMusic->isChecked(); }

// =========================================================================================================
// FormCreate

TClickLabel* TfmWizard::NewChoice(const char* PictureName, const char* LabelName, const char* Resource,
                                  const char* Caption, void (TfmWizard::*Click)()) {
  // Builds a 105×138 clickable card: an icon centred at the top with a wrapped caption under it.
  // Both the card and the caption call Click, since the caption is its own click label on top of
  // the card.
  auto* P = new TClickLabel(tiWizard);
  P->setObjectName(QLatin1String(PictureName));
  P->setCursor(Qt::PointingHandCursor);
  P->setGeometry(0, PictureTop, PictureWidth, PictureHeight);
  auto* Icon = NewHelpLabel(P, "");
  QPixmap Pix;
  LoadBitmapFromResource(Pix, QLatin1String(Resource));
  Icon->setPixmap(Pix);
  Icon->resize(Pix.size());
  Icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  // An icon 64 px wide would be placed at x = (105 - 64) / 2 = 20.
  Icon->move((PictureWidth - Icon->width()) / 2, 0);
  auto* L = new TClickLabel(QString::fromLatin1(Caption), P);
  L->setObjectName(QLatin1String(LabelName));
  L->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  L->setWordWrap(true);
  // The caption fills whatever height the icon and the 6 px gap leave.
  L->setGeometry(0, Icon->height() + 6, PictureWidth, PictureHeight - Icon->height() - 6);
  L->setStyleSheet(QStringLiteral("color: #363636;"));
  SetHelpPixelSize(L, 13);
  connect(P, &TClickLabel::clicked, this, Click);
  connect(L, &TClickLabel::clicked, this, Click);
  // CommonMouseEnter / CommonMouseLeave: the caption is underlined while the mouse is over its picture.
  connect(P, &TClickLabel::entered, this, [L] { SetHelpUnderline(L, true); });
  connect(P, &TClickLabel::left, this, [L] { SetHelpUnderline(L, false); });
  return P;
}

TfmWizard::TfmWizard(QWidget* Parent) : TZuqForm(Parent) {
  // The resources are set up before any picture label below loads from them.
  InitHelpResources();
  InitActionResources();
  setObjectName(QStringLiteral("TfmWizard"));
  setWindowTitle(QStringLiteral("Wizard"));
  setFixedSize(FormWidth, FormHeight);

  tcWizard = new QStackedWidget(this);
  tcWizard->setObjectName(QStringLiteral("tcWizard"));
  tcWizard->setGeometry(0, 0, FormWidth, FormHeight);
  tiWizard = new QWidget(tcWizard);
  tiWizard->setObjectName(QStringLiteral("tiWizard"));
  tiSelectFolder = new QWidget(tcWizard);
  tiSelectFolder->setObjectName(QStringLiteral("tiSelectFolder"));
  // Page order: the choice page first, the folder page second.
  tcWizard->addWidget(tiWizard);
  tcWizard->addWidget(tiSelectFolder);

  imgBackground = NewPictureLabel(tiWizard, "imgBackground", "Wizard");
  imgBackground->setCursor(Qt::ArrowCursor);
  imgBackground->setGeometry(0, 0, FormWidth, FormHeight);

  txtWizard = NewHelpLabel(tiWizard, "txtWizard", QStringLiteral("Wizard"));
  // Its text is set later through T, after RegisterForTranslation.
  txtWizard->setProperty("zuqNoTranslate", true);
  txtWizard->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 52));
  txtWizard->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
  txtWizard->setAlignment(Qt::AlignCenter);
  txtWizard->setGeometry(0, 16, FormWidth, 60);

  imgClose = NewPictureLabel(tiWizard, "imgClose", "SmallClose");
  imgClose->move(FormWidth - 28, 8);
  // Closing gives mrCancel, so ExecuteWizard returns false.
  connect(imgClose, &TClickLabel::clicked, this, [this] { done(mrCancel); });

  layStepCaption = new QWidget(tiWizard);
  layStepCaption->setObjectName(QStringLiteral("layStepCaption"));
  lbStep = NewHelpLabel(layStepCaption, "lbStep");
  lbStepCaption = NewHelpLabel(layStepCaption, "lbStepCaption");
  for (QLabel* L : {lbStep, lbStepCaption}) {
    L->setProperty("zuqNoTranslate", true);
    L->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  lbStep->setStyleSheet(QStringLiteral("color: #00A2E8;"));
  lbStepCaption->setStyleSheet(QStringLiteral("color: #363636;"));

  imgOffice = NewChoice("imgOffice", "lbOffice", "WizOffice", "Office Files", &TfmWizard::imgOfficeClick);
  imgVideo = NewChoice("imgVideo", "lbVideo", "WizVideo", "Videos", &TfmWizard::imgVideoClick);
  imgMusic = NewChoice("imgMusic", "lbMusic", "WizMusic", "Music Files", &TfmWizard::imgMusicClick);
  imgPhoto = NewChoice("imgPhoto", "lbPhoto", "WizPhoto", "Photos", &TfmWizard::imgPhotoClick);
  imgMyDoc = NewChoice("imgMyDoc", "lbMyDoc", "WizMyDoc", "My Documents", &TfmWizard::imgMyDocClick);
  imgMyVideo = NewChoice("imgMyVideo", "lbMyVideo", "WizMyVideo", "My Videos", &TfmWizard::imgMyVideoClick);
  imgMyMusic = NewChoice("imgMyMusic", "lbMyMusic", "WizMyMusic", "My Music", &TfmWizard::imgMyMusicClick);
  imgMyPictures =
      NewChoice("imgMyPictures", "lbMyPictures", "WizMyPictures", "My Pictures", &TfmWizard::imgMyPicturesClick);
  imgSpecifyFolders = NewChoice("imgSpecifyFolders", "lbSpecifyFolders", "WizSpecifyFolders", "Specify Folders",
                                &TfmWizard::imgSpecifyFoldersClick);

  chkDontShowWizard = new QCheckBox(QStringLiteral("Do not show wizard on startup"), tiWizard);
  chkDontShowWizard->setObjectName(QStringLiteral("chkDontShowWizard"));
  chkDontShowWizard->setStyleSheet(QStringLiteral("color: #575757;"));
  SetHelpPixelSize(chkDontShowWizard, 13);
  // The setting changes as soon as the box is toggled; the destructor writes it again and saves.
  connect(chkDontShowWizard, &QCheckBox::toggled, this, [](bool On) { Settings.LaunchWizard = !On; });

  imgBack = new TClickLabel(tiWizard);
  imgBack->setObjectName(QStringLiteral("imgBack"));
  imgBack->setCursor(Qt::PointingHandCursor);
  auto* Arrow = NewHelpLabel(imgBack, "imgBackArrow");
  QPixmap BackPix;
  LoadBitmapFromResource(BackPix, QStringLiteral("AssisBack"));
  Arrow->setPixmap(BackPix);
  Arrow->setGeometry(0, 3, 16, 16);
  txtBackB = NewHelpLabel(imgBack, "txtBackB", QStringLiteral("Back"));
  txtBackB->setStyleSheet(QStringLiteral("color: #3F8FD2;"));
  SetHelpPixelSize(txtBackB, 14);
  for (QLabel* L : {Arrow, txtBackB}) L->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Back returns to step 1 rather than to the previous step.
  connect(imgBack, &TClickLabel::clicked, this, &TfmWizard::StartOver);
  connect(imgBack, &TClickLabel::entered, this, [this] { SetHelpUnderline(txtBackB, true); });
  connect(imgBack, &TClickLabel::left, this, [this] { SetHelpUnderline(txtBackB, false); });

  lbStartOver = new TClickLabel(QStringLiteral("Start Over"), tiWizard);
  lbStartOver->setObjectName(QStringLiteral("lbStartOver"));
  lbStartOver->setCursor(Qt::PointingHandCursor);
  lbStartOver->setStyleSheet(QStringLiteral("color: #3F8FD2;"));
  SetHelpPixelSize(lbStartOver, 14);
  connect(lbStartOver, &TClickLabel::clicked, this, &TfmWizard::StartOver);
  connect(lbStartOver, &TClickLabel::entered, this, [this] { SetHelpUnderline(lbStartOver, true); });
  connect(lbStartOver, &TClickLabel::left, this, [this] { SetHelpUnderline(lbStartOver, false); });

  // Step 3: what and where, the media-library choice and "Get Started".
  ltGetStarted = new QWidget(tiWizard);
  ltGetStarted->setObjectName(QStringLiteral("ltGetStarted"));
  ltGetStarted->setGeometry(0, 165, FormWidth, 160);
  Label3 = NewHelpLabel(ltGetStarted, "Label3", QStringLiteral("Searching for:"));
  lbSearchFor = NewHelpLabel(ltGetStarted, "lbSearchFor");
  Label4 = NewHelpLabel(ltGetStarted, "Label4", QStringLiteral("Searching in:"));
  lbSearchIn = new TClickLabel(ltGetStarted);
  lbSearchIn->setObjectName(QStringLiteral("lbSearchIn"));
  lbSearchIn->setCursor(Qt::PointingHandCursor);
  for (QLabel* L : {Label3, lbSearchFor, Label4, static_cast<QLabel*>(lbSearchIn)}) SetHelpPixelSize(L, 15);
  Label3->setStyleSheet(QStringLiteral("color: #575757;"));
  Label4->setStyleSheet(QStringLiteral("color: #575757;"));
  lbSearchFor->setStyleSheet(QStringLiteral("color: #00A2E8; font-weight: bold;"));
  lbSearchIn->setStyleSheet(QStringLiteral("color: #0087FF; font-weight: bold;"));
  for (QLabel* L : {lbSearchFor, static_cast<QLabel*>(lbSearchIn)}) L->setProperty("zuqNoTranslate", true);
  // The underline stays on permanently to show the place label can be clicked.
  SetHelpUnderline(lbSearchIn, true);
  connect(lbSearchIn, &TClickLabel::clicked, this, &TfmWizard::lbSearchInClick);
  ChkShowDupInMediaLib = new QCheckBox(QStringLiteral("Show duplicates in media libraries"), ltGetStarted);
  ChkShowDupInMediaLib->setObjectName(QStringLiteral("ChkShowDupInMediaLib"));
  ChkShowDupInMediaLib->setStyleSheet(QStringLiteral("color: #575757;"));
  SetHelpPixelSize(ChkShowDupInMediaLib, 13);
  // This option is saved at once, so it persists even if the wizard is cancelled.
  connect(ChkShowDupInMediaLib, &QCheckBox::toggled, this, [](bool On) {
    if (On) Settings.ScanOptions.Include(soShowDupInMediaLib);
    else Settings.ScanOptions.Exclude(soShowDupInMediaLib);
    Settings.SaveSettings(false);
  });
  // Photos may also be looked for as similar pictures (resized, re-saved, turned, cropped), in that mode of its own;
  // it starts checked when that is the mode already.
  ChkSimilarPictures =
      new QCheckBox(QStringLiteral("Find similar pictures too (resized, re-saved, turned or cropped)"), ltGetStarted);
  ChkSimilarPictures->setObjectName(QStringLiteral("ChkSimilarPictures"));
  ChkSimilarPictures->setStyleSheet(QStringLiteral("color: #575757;"));
  SetHelpPixelSize(ChkSimilarPictures, 13);
  // Starts checked when the current mode is already Similar Pictures.
  ChkSimilarPictures->setChecked(Settings.ComparisonMode() == cmSimilarPictures);
  ChkSimilarPictures->setVisible(false);
  // Music may likewise be looked for by how it sounds (another format, bitrate or volume, cut a little).
  ChkSameMusic = new QCheckBox(QStringLiteral("Find the same music by sound too (any format, bitrate or trim)"), ltGetStarted);
  ChkSameMusic->setObjectName(QStringLiteral("ChkSameMusic"));
  ChkSameMusic->setStyleSheet(QStringLiteral("color: #575757;"));
  SetHelpPixelSize(ChkSameMusic, 13);
  ChkSameMusic->setChecked(Settings.ComparisonMode() == cmSameMusic);
  ChkSameMusic->setVisible(false);
  imgGetStarted = NewGetStartedButton(ltGetStarted, "imgGetStarted", "txtGetStarted", 200, 44, &txtGetStarted);
  // (603 - 200) / 2 = 201. LayoutSummary moves it again.
  imgGetStarted->move((FormWidth - 200) / 2, 84);
  connect(imgGetStarted, &QPushButton::clicked, this, [this] { done(mrOk); });

  // The folder page.
  pnSelectFolder = new QWidget(tiSelectFolder);
  pnSelectFolder->setObjectName(QStringLiteral("pnSelectFolder"));
  pnSelectFolder->setGeometry(0, 0, FormWidth, FormHeight);
  pnSelectFolder->setStyleSheet(QStringLiteral("QWidget#pnSelectFolder { background: #F4FAFD; }"));
  {
    auto* V = new QVBoxLayout(pnSelectFolder);
    V->setContentsMargins(24, 22, 24, 20);
    V->setSpacing(12);
    Label1 = NewHelpLabel(pnSelectFolder, "Label1", QStringLiteral("Specify Folder: Choose where to search"));
    Label1->setStyleSheet(QStringLiteral("color: #2E7FC7; font-weight: bold;"));
    SetHelpPixelSize(Label1, 17);
    V->addWidget(Label1);
    auto* Row = new QHBoxLayout();
    Row->setSpacing(12);
    listSpecifyFolder = new QListWidget(pnSelectFolder);
    listSpecifyFolder->setObjectName(QStringLiteral("listSpecifyFolder"));
    listSpecifyFolder->setDragDropMode(QAbstractItemView::NoDragDrop);  // the list cannot be reordered
    listSpecifyFolder->setSelectionMode(QAbstractItemView::SingleSelection);
    Row->addWidget(listSpecifyFolder, 1);
    auto* Buttons = new QVBoxLayout();
    Buttons->setSpacing(8);
    // Makes a folder-page button with a 110 px minimum width, connected to its slot.
    auto Button = [this](const char* Name, const char* Text, void (TfmWizard::*Click)()) {
      auto* B = new QPushButton(QString::fromLatin1(Text), pnSelectFolder);
      B->setObjectName(QLatin1String(Name));
      B->setMinimumWidth(110);
      connect(B, &QPushButton::clicked, this, Click);
      return B;
    };
    bAdd = Button("bAdd", "Add", &TfmWizard::bAddClick);
    bRemove = Button("bRemove", "Remove", &TfmWizard::bRemoveClick);
    bClear = Button("bClear", "Clear", &TfmWizard::bClearClick);
    for (QPushButton* B : {bAdd, bRemove, bClear}) Buttons->addWidget(B);
    Buttons->addStretch(1);
    Row->addLayout(Buttons);
    V->addLayout(Row, 1);
    auto* Bottom = new QHBoxLayout();
    Bottom->addStretch(1);
    bOK = Button("bOK", "OK", &TfmWizard::bOKClick);
    bCancel = Button("bCancel", "Cancel", &TfmWizard::bCancelClick);
    bOK->setDefault(true);
    Bottom->addWidget(bOK);
    Bottom->addWidget(bCancel);
    V->addLayout(Bottom);
  }

  // Registration comes before these texts are set through T.
  RegisterForTranslation();
  txtWizard->setText(T("Wizard"));
  txtGetStarted->setText(T("Get Started"));
  // The check box is centred under the pictures, as wide as its text.
  chkDontShowWizard->adjustSize();
  // A box 250 px wide would land at x = (603 - 250) / 2 = 176, y = 336.
  chkDontShowWizard->move((FormWidth - chkDontShowWizard->width()) / 2, BottomTop - 4);
  ShowChoicePage(true);
  // The dialog opens on the choice page at step 1 with the four type pictures.
  StartOver();
}

TfmWizard::~TfmWizard() {
  // Saved however the dialog ended, from the check box's final state.
  Settings.LaunchWizard = !chkDontShowWizard->isChecked();
  Settings.SaveSettings(false);
}

// Paths joined with newlines. If no folder list was ever created the result is empty.
QString TfmWizard::FolderListText() const { return fFolderList ? fFolderList->join(u'\n') : QString(); }

QStringList& TfmWizard::GetFolderList() {
  // The list is created on first use and kept for the life of the dialog.
  if (!fFolderList) fFolderList = std::make_unique<QStringList>();
  return *fFolderList;
}

// Finds the caption by type among the card's children, as NewChoice builds it.
QLabel* TfmWizard::CaptionOf(TClickLabel* Picture) { return Picture->findChild<TClickLabel*>(); }

// =========================================================================================================
// Steps

void TfmWizard::ShowChoicePage(bool AShow) { tcWizard->setCurrentWidget(AShow ? tiWizard : tiSelectFolder); }

// Hides all nine cards, then lines up the given ones 8 px apart, centred. Four 105 px cards: X =
// (603 - 452 + 8) / 2 = 79, giving x = 79, 192, 305, 418.
void TfmWizard::ShowChoices(std::initializer_list<TClickLabel*> Pictures, bool ShowBack) {
  imgBack->setVisible(ShowBack);
  for (TClickLabel* P : {imgOffice, imgVideo, imgMusic, imgPhoto, imgMyDoc, imgMyVideo, imgMyMusic, imgMyPictures,
                         imgSpecifyFolders})
    P->setVisible(false);
  const int N = static_cast<int>(Pictures.size());
  // An empty list, as used at step 3, leaves every card hidden.
  if (N == 0) return;
  const int W = (*Pictures.begin())->width();
  int X = (FormWidth - N * (W + 8) + 8) / 2;
  for (TClickLabel* P : Pictures) {
    P->move(X, PictureTop);
    P->setVisible(true);
    P->raise();
    X += W + 8;
  }
}

void TfmWizard::StartOver() {
  // The folder list widget is left as it is; only the chosen folders are cleared.
  if (fFolderList) fFolderList->clear();
  ShowChoices({imgOffice, imgVideo, imgMusic, imgPhoto}, false);
  SetActiveStep(1);
  imgBack->setVisible(false);
  lbStartOver->setVisible(false);
  ltGetStarted->setVisible(false);
}

// My Documents and Specify Folders are always offered. Every type except Office also gets its own
// special folder.
void TfmWizard::SelectFileType(TFileType AType) {
  FFileType = AType;
  switch (AType) {
    case ftOffice: ShowChoices({imgMyDoc, imgSpecifyFolders}, true); break;
    case ftVideo: ShowChoices({imgMyDoc, imgMyVideo, imgSpecifyFolders}, true); break;
    case ftMusic: ShowChoices({imgMyDoc, imgMyMusic, imgSpecifyFolders}, true); break;
    case ftPhoto: ShowChoices({imgMyDoc, imgMyPictures, imgSpecifyFolders}, true); break;
  }
  SetActiveStep(2);
}

void TfmWizard::imgSpecifyFoldersClick() {
  // Choosing Specify Folders from the cards always starts with an empty list.
  listSpecifyFolder->clear();
  ShowChoicePage(false);
}

void TfmWizard::lbSearchInClick() {
  // Clicking the place label at step 3 reopens the folder page with the current folders, ready to
  // edit.
  listSpecifyFolder->clear();
  listSpecifyFolder->addItems(GetFolderList());
  ShowChoicePage(false);
}

// Records the location, fills the folder list, writes the summary labels and moves to step 3. A
// folder-list location replaces the list with the page's entries. A special folder is appended
// without clearing, and contains() keeps out duplicates.
void TfmWizard::SelectLocation(TSearchLocation ALocation) {
  FSearchLocation = ALocation;
  QStringList& List = GetFolderList();
  if (ALocation == soFolderList) {
    lbSearchIn->setText(T("Selected Folders"));
    List.clear();
    for (int I = 0; I < listSpecifyFolder->count(); ++I) List << listSpecifyFolder->item(I)->text();
  } else {
    const std::pair<TClickLabel*, QStringList (*)()> Places[] = {
        {imgMyDoc, &TZuqSpecialFolders::GetDocumentsDirectory},
        {imgMyVideo, &TZuqSpecialFolders::GetVideosDirectory},
        {imgMyMusic, &TZuqSpecialFolders::GetMusicDirectory},
        {imgMyPictures, &TZuqSpecialFolders::GetPicturesDirectory}};
    // Places is indexed by ALocation, so the special locations must count 0 to 3 in this order.
    const auto& [Picture, Folders] = Places[ALocation];
    lbSearchIn->setText(CaptionOf(Picture)->text());
    // Only folders that exist: a missing special folder adds nothing.
    for (const QString& F : Folders()) {
      const QString Dir = WithSlash(F);
      // Existence is tested on the path as returned; the slashed form is what gets stored and
      // compared.
      if (QFileInfo(F).isDir() && !List.contains(Dir)) List << Dir;
    }
  }
  TClickLabel* const TypePictures[] = {imgOffice, imgVideo, imgMusic, imgPhoto};
  // Indexed by FFileType, so the file types must count 0 to 3 in this order.
  lbSearchFor->setText(CaptionOf(TypePictures[FFileType])->text());
  imgBack->setVisible(false);
  {
    // With the signal blocked, loading the box from the settings does not run the toggled handler,
    // which would save again.
    const QSignalBlocker Block(ChkShowDupInMediaLib);
    ChkShowDupInMediaLib->setChecked(Settings.ScanOptions.Contains(soShowDupInMediaLib));
  }
  LayoutSummary();
  lbStartOver->setVisible(true);
  ltGetStarted->setVisible(true);
  ltGetStarted->raise();
  SetActiveStep(3);
  ShowChoices({}, false);
}

// Lays out the summary row and the check boxes under it. Row width = sum of (text + 2) + 2 × Gap +
// 24. For texts 100, 60, 90 and 120 with Gap 4, that is 378 + 8 + 24 = 410, and Left = (603 - 410)
// / 2 = 96 unless a check box is wider.
void TfmWizard::LayoutSummary() {
  // "Searching for: X" and "Searching in: Y" on one line, a "!" apart inside each pair, the pairs apart by more;
  // the check boxes below start where the line starts, and the three are centred as one block.
  const int Gap = static_cast<int>(QFontMetricsF(Label3->font()).horizontalAdvance(u'!'));
  const int H = 24;
  QLabel* const Row[] = {Label3, lbSearchFor, Label4, lbSearchIn};
  int Total = 0;
  for (QLabel* L : Row) Total += TextWidth(L) + 2;
  Total += 2 * Gap + 24;
  ChkShowDupInMediaLib->adjustSize();
  ChkSimilarPictures->adjustSize();
  ChkSimilarPictures->setVisible(FFileType == ftPhoto);
  ChkSameMusic->adjustSize();
  ChkSameMusic->setVisible(FFileType == ftMusic);
  int Block = std::max(Total, ChkShowDupInMediaLib->width());
  if (FFileType == ftPhoto) Block = std::max(Block, ChkSimilarPictures->width());
  if (FFileType == ftMusic) Block = std::max(Block, ChkSameMusic->width());
  // Never closer than 10 px to the left edge, even when the block is wider than the form.
  const int Left = std::max(10, (FormWidth - Block) / 2);
  int X = Left;
  for (int I = 0; I < 4; ++I) {
    const int W = TextWidth(Row[I]) + 2;
    Row[I]->setGeometry(X, 0, W, H);
    X += W + (I == 1 ? 24 : Gap);
  }
  ChkShowDupInMediaLib->move(Left, 36);
  // Both boxes share y = 58; only the one that matches FFileType is visible.
  ChkSimilarPictures->move(Left, 58);
  ChkSameMusic->move(Left, 58);
  // Below the second check box when it shows, apart from it as from the first.
  imgGetStarted->move((FormWidth - imgGetStarted->width()) / 2, FFileType == ftPhoto || FFileType == ftMusic ? 90 : 84);
}

void TfmWizard::SetActiveStep(int AStep) {
  fActiveStep = AStep;
  // The don't-show box appears only at step 1.
  chkDontShowWizard->setVisible(AStep == 1);
  // "%d" is replaced by hand on the translated text, so translations must keep the placeholder.
  lbStep->setText(T(" STEP %d:").replace(QStringLiteral("%d"), QString::number(AStep)));
  lbStepCaption->setText(AStep == 1   ? T("Select the type of duplicate files to scan for")
                         : AStep == 2 ? T("Choose where to search for duplicates")
                                      : T("Ready to go!"));
  LayoutStepCaption();
  // The arrow sits at x = 0 and the text at x = 20. The card's width is 16 + the text width + 4.
  imgBack->setGeometry(16, BottomTop, 16 + txtBackB->sizeHint().width() + 4, 22);
  txtBackB->setGeometry(20, 0, txtBackB->sizeHint().width() + 2, 22);
  lbStartOver->adjustSize();
  // Right-aligned, 16 px from the form's edge.
  lbStartOver->setGeometry(FormWidth - lbStartOver->width() - 16, BottomTop, lbStartOver->width(), 22);
}

void TfmWizard::LayoutStepCaption() {
  // The caption is centred; at step 3 it is larger and the step bold, and a long translation gets smaller.
  const int Sum16 = TextWidth(lbStep, 16) + TextWidth(lbStepCaption, 16);
  const int X16 = (FormWidth - Sum16) / 2;
  int Size = 12;
  if (FormWidth > Sum16 + X16) Size = fActiveStep == 3 ? 23 : 16;
  for (QLabel* L : {lbStep, lbStepCaption}) SetHelpPixelSize(L, Size);
  QFont F = lbStep->font();
  F.setBold(true);
  lbStep->setFont(F);
  if (fActiveStep == 3 && Size == 23) {
    // Two lines of large text do not fit the band's width; 23 only while the whole caption fits.
    if (TextWidth(lbStep) + TextWidth(lbStepCaption) + 5 > FormWidth - 20)
      for (QLabel* L : {lbStep, lbStepCaption}) SetHelpPixelSize(L, 16);
  }
  const int H = fActiveStep == 3 ? 30 : 25;
  const int Y = fActiveStep == 3 ? 112 : 114;
  const int W1 = TextWidth(lbStep) + 1, W2 = TextWidth(lbStepCaption) + 1;
  lbStep->setGeometry(0, 0, W1, H);
  lbStepCaption->setGeometry(W1 + 4, 0, W2, H);
  const int Sum = W1 + W2 + 4;
  // The band is centred, never starts left of 0, and is 5 px wider than its contents.
  layStepCaption->setGeometry(std::max(0, (FormWidth - Sum) / 2), Y, Sum + 5, H);
  layStepCaption->raise();
}

// =========================================================================================================
// Folder page

void TfmWizard::bAddClick() {
  QString Dir;
  // Nothing happens if the folder dialog is cancelled.
  if (!BrowseForFolder(T("Select Directory"), Dir, this, false, false)) return;
  const QString Stored = WithSlash(Dir);
  // A folder already in the list, compared in slashed form, is not added again.
  for (int I = 0; I < listSpecifyFolder->count(); ++I)
    if (listSpecifyFolder->item(I)->text() == Stored) return;
  int Reason = 0;
  // A folder that CheckSpecialPathName flags brings up the system-folder warning instead of being
  // added.
  if (TZuqSpecialFolders::CheckSpecialPathName(Dir, Reason)) {
    MainWindowShowDropWarningSysApp();
    return;
  }
  listSpecifyFolder->addItem(Stored);
}

void TfmWizard::bRemoveClick() {
  QListWidgetItem* Item = listSpecifyFolder->currentItem();
  // Remove needs a current item that is also selected; otherwise it shows a message.
  if (!Item || !Item->isSelected()) {
    MessageDlg(T("No items selected. Please select the folder you want to remove.") + QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  // Deleting a QListWidgetItem removes it from its list.
  delete Item;
  listSpecifyFolder->clearSelection();
  // Both are reset, so the next Remove needs a fresh selection.
  listSpecifyFolder->setCurrentItem(nullptr);
}

void TfmWizard::bClearClick() { listSpecifyFolder->clear(); }

void TfmWizard::CloseFolderPanel(bool AAccept) {
  ShowChoicePage(true);
  // Accepting moves to step 3 with the page's list. Without accepting, the choice page shows again
  // at the step it was on.
  if (AAccept) SelectLocation(soFolderList);
}

// =========================================================================================================

bool ExecuteWizard(QString& AMask, QString& AFolderListText) {
  const std::uint8_t Mode = Settings.ComparisonMode();
  // Mail or contact modes, iPhoto mode and Photos mode each refuse with their own message.
  const char* Refusal = IsMailOrContactMode(Mode) ? "Wizard cannot run in Emails or Contacts mode. Please choose "
                                                    "another mode and try again."
                        : Mode == cmIPhoto ? "Wizard cannot run in iPhoto mode. Please choose another mode and try again."
                        : Mode == cmPhotos ? "Wizard cannot run in Photos mode. Please choose another mode and try again."
                                           : nullptr;
  if (Refusal) {
    MessageDlg(T(Refusal) + QStringLiteral("    "), mtWarning, mbOK);
    return false;
  }
  QString Mask, Folders;
  bool Similar = false, Sound = false;
  {
    // The form is scoped so that its destructor, which saves the launch setting, runs before the
    // mode is changed below.
    TfmWizard Form(ZuqMainWindow());
    // Checking the box fires toggled, which stores the same value the box was loaded from.
    Form.chkDontShowWizard->setChecked(!Settings.LaunchWizard);
    // On any result other than OK, the output strings are left untouched.
    if (Dialogs().ExecModal(Form) != mrOk) return false;
    Mask = Form.Mask();
    Folders = Form.FolderListText();
    Similar = Form.SimilarPictures();
    Sound = Form.SameMusic();
  }
  // Only one of the two can be true, since each also needs its own file type. Any other choice
  // falls back to CRC and size.
  const std::uint8_t Wanted = Similar ? cmSimilarPictures : Sound ? cmSameMusic : cmCrcAndSize;
  if (Settings.ComparisonMode() != Wanted) {
    MessageDlg(T(Similar ? "The current scan mode is automatically adjusted to the selected file types and set to "
                           "Similar Pictures."
                 : Sound ? "The current scan mode is automatically adjusted to the selected file types and set to "
                           "Same Music (by sound)."
                         : "The current scan mode is automatically adjusted to the selected file types and set to "
                           "CRC32+FileSize.") +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    // The main window is asked first. If that returns false, only the setting is changed.
    if (!MainWindowForceComparisonMode(Wanted)) Settings.SetComparisonMode(Wanted);
  }
  // The outputs are written only when the wizard finished with OK.
  AMask = Mask;
  AFolderListText = Folders;
  return true;
}
