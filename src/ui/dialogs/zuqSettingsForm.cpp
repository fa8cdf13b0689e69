/*
 * Builds a seven-tab settings dialog that edits the global Settings record while it is open. Each
 * control's handler writes into Settings only while fDrawing is false; the mode-dependent checked
 * and enabled states live in fView, which rule helpers such as ApplyModeRule and SetCompareBox
 * receive and Draw pushes onto the controls. Plain check boxes are kept in fBindings as reader and
 * writer pairs, so UpdateFromSettings refills them in one loop. ExecuteSettings calls
 * UpdateFromSettings before showing the dialog, since the constructor leaves most controls at
 * built-in states. OK checks three folder fields, copies the remaining values and saves the
 * settings file, while every other close reloads the record from the file and refills the
 * controls.
 */
#include "ui/dialogs/zuqSettingsForm.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/zuqSettings.h"
#include "engine/zuqChecksumCache.h"
#include "plugins/media/ui/zuqCleaner.h"
#include "ui/dialogs/zuqCRC32Calc.h"
#include "ui/dialogs/zuqFileMaskEditor.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

namespace {

// T translates the text at once; L only converts Latin-1 text to a QString without translating it.
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }
QString L(const char* Text) { return QString::fromLatin1(Text); }

// A wrapping label in the given colour, used for the tabs' notes and warnings.
QLabel* Note(QWidget* Parent, const char* Name, const char* Text, const char* Color) {
  auto* N = new QLabel(L(Text), Parent);
  N->setObjectName(L(Name));
  N->setWordWrap(true);
  N->setStyleSheet(QStringLiteral("color: %1;").arg(L(Color)));
  return N;
}

// Text-only tool button at least 24 pixels high.
QToolButton* BrowseButton(QWidget* Parent, const char* Name) {
  auto* B = new QToolButton(Parent);
  B->setObjectName(L(Name));
  B->setText(QStringLiteral("Browse"));
  B->setToolButtonStyle(Qt::ToolButtonTextOnly);
  B->setMinimumHeight(24);
  return B;
}

// Creates an edit and its Browse button and hands both back through the reference parameters, so
// the caller's member fields are set; the edit takes the row's spare width.
QHBoxLayout* FolderRow(QLineEdit*& Edit, QToolButton*& Button, QWidget* Parent, const char* EditName,
                       const char* ButtonName) {
  auto* Row = new QHBoxLayout();
  Edit = new QLineEdit(Parent);
  Edit->setObjectName(L(EditName));
  Button = BrowseButton(Parent, ButtonName);
  Row->addWidget(Edit, 1);
  Row->addWidget(Button);
  return Row;
}

// Both lambdas capture only the member pointer and the flag, and act on the global Settings each
// time they run, so they see the record as it is then: for ScanOptions and soSkipTemp the reader
// returns Settings.ScanOptions.Contains(soSkipTemp).
template <typename TSet, typename E>
std::pair<std::function<bool()>, std::function<void(bool)>> Member(TSet TZuqSettings::*Field, E M) {
  return {[Field, M] { return (Settings.*Field).Contains(M); }, [Field, M](bool On) { (Settings.*Field).Set(M, On); }};
}

// The same reader and writer pair for a plain bool member of the record.
std::pair<std::function<bool()>, std::function<void(bool)>> Flag(bool TZuqSettings::*Field) {
  return {[Field] { return Settings.*Field; }, [Field](bool On) { Settings.*Field = On; }};
}

bool ITunesAvailable() { return ITunesAvailableForDialog(); }

}  // namespace

TfmSettings::TfmSettings(QWidget* Parent) : TZuqForm(Parent) {
  setObjectName(QStringLiteral("TfmSettings"));
  setWindowTitle(QStringLiteral("Settings"));
  // A fixed-size dialog hint is added to whatever flags the base set, and the context help button
  // is removed.
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  // No smaller than its controls need (no explicit minimum), so no caption is cut in a longer language.
  resize(727, 493);
  // Building the controls runs no rule: the record is only touched once the dialog is filled.
  fDrawing = true;

  // The tab widget takes all the spare height; the button bar stays at the bottom.
  auto* V = new QVBoxLayout(this);
  V->setContentsMargins(10, 10, 10, 10);
  tcSettings = new QTabWidget(this);
  tcSettings->setObjectName(QStringLiteral("tcSettings"));
  tcSettings->setUsesScrollButtons(false);  // every tab visible; the window widens for long captions
  V->addWidget(tcSettings, 1);
  // The build order sets the tab order; File Search is tab 0 and is shown first.
  BuildFileSearchTab();
  BuildGeneralTab();
  BuildLoggingTab();
  BuildMusicTagsTab();
  BuildOutlookTab();
  BuildToolsTab();
  BuildAdvancedTab();
  tcSettings->setCurrentIndex(0);

  auto* Bar = new QHBoxLayout();
  bRestoreDefaults = new QPushButton(QStringLiteral("Restore Defaults"), this);
  bRestoreDefaults->setObjectName(QStringLiteral("bRestoreDefaults"));
  bSaveSettings = new QPushButton(QStringLiteral("OK"), this);
  bSaveSettings->setObjectName(QStringLiteral("bSaveSettings"));
  bSaveSettings->setDefault(true);
  bCancel = new QPushButton(QStringLiteral("Cancel"), this);
  bCancel->setObjectName(QStringLiteral("bCancel"));
  // All three buttons are at least 100 pixels wide; only OK is the default, so Enter saves.
  for (QPushButton* B : {bRestoreDefaults, bSaveSettings, bCancel}) B->setMinimumWidth(100);
  bRestoreDefaults->setAutoDefault(false);
  bCancel->setAutoDefault(false);
  Bar->addWidget(bRestoreDefaults);
  Bar->addStretch(1);
  Bar->addWidget(bSaveSettings);
  Bar->addWidget(bCancel);
  V->addLayout(Bar);

  connect(bSaveSettings, &QPushButton::clicked, this, [this] { bSaveSettingsClick(); });
  connect(bCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(bRestoreDefaults, &QPushButton::clicked, this, [this] { bRestoreDefaultsClick(); });
  connect(tcSettings, &QTabWidget::currentChanged, this, [this](int I) {
    // The enabling of the two option tabs follows the mode checked when the tab is shown.
    const QWidget* Tab = tcSettings->widget(I);
    // Tabs are matched by object name, so the check holds whatever language the captions are in.
    if (Tab && (Tab->objectName() == QStringLiteral("tabMusicTags") || Tab->objectName() == QStringLiteral("tabOutlook"))) {
      ApplyTabRules(fView);
      Draw();
    }
  });
  RegisterForTranslation();
  // Set after the translation pass, which would otherwise find the caption by its English text.
  chkShellContext->setText(T("Add file manager context menu"));
  // From here on the handlers write into Settings.
  fDrawing = false;
}

TfmSettings::~TfmSettings() {
  // Emptying the list is no choice of the user's: the record keeps the language it has.
  fDrawing = true;
  TLanguageController::ClearLanguageComboBox(cbLanguages);
}

// Hover help is set only when Hover is given; the music tag boxes pass nullptr.
QCheckBox* TfmSettings::Box(QWidget* Parent, const char* Name, const char* Caption, const char* Hover) {
  auto* B = new QCheckBox(L(Caption), Parent);
  B->setObjectName(L(Name));
  if (Hover) SetHoverHelp(B, L(Hover));
  return B;
}

// Read is stored for UpdateFromSettings' loop and never connected; Write runs on each toggle
// unless fDrawing is set, so filling the box from Settings never writes the same value back.
void TfmSettings::Bind(QCheckBox* B, std::function<bool()> Read, std::function<void(bool)> Write) {
  fBindings.push_back({B, Read, Write});
  connect(B, &QCheckBox::toggled, this, [this, Write](bool On) {
    if (!fDrawing) Write(On);
  });
}

// ---- File Search ----

void TfmSettings::BuildFileSearchTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabFileSearch"));
  tcSettings->addTab(Tab, QStringLiteral("File Search"));
  auto* H = new QHBoxLayout(Tab);
  H->setContentsMargins(12, 12, 12, 8);
  H->setSpacing(16);

  // Each mode button is added to fModeGroup with its mode as id, so checking one unchecks the
  // rest.
  auto* ModeBox = new QGroupBox(QStringLiteral("Mode"), Tab);
  ModeBox->setObjectName(QStringLiteral("gbMode"));
  auto* MV = new QVBoxLayout(ModeBox);
  fModeGroup = new QButtonGroup(this);
  // One row per mode: where to store the button, its names, the mode value, its hover text and
  // whether it is laid out.
  struct TRadio {
    QRadioButton** Field;
    const char* Name;
    const char* Caption;
    std::uint8_t Mode;
    const char* Hover;
    bool Shown;
  };
  const char* const Crc = "The search is performed using cyclic redundancy checksum";
  const TRadio Radios[] = {
      {&rbCRC, "rbCRC", "CRC32 Checksum + FileSize", cmCrcAndSize, Crc, true},
      {&rbB2B, "rbB2B", "Byte-by-Byte Comparison", cmByteByByte, "This scan mode compares files by their content", true},
      {&rbFilenameOnly, "rbFilenameOnly", "Filename Only (fast scan)", cmFileName,
       "The search is performed using filenames only", true},
      {&rbMusic, "rbMusic", "Compare Music Tags", cmMusicTags, "Search files with the same music tags", true},
      {&rbSameMusic, "rbSameMusic", "Same Music (by sound)", cmSameMusic,
       "Search for one recording by how it sounds: in any format, bitrate or volume, cut a little, whatever its tags say",
       true},
      {&rbOutlook, "rbOutlook", "Emails", cmEmails, "Search for duplicate emails", true},
      {&rbContacts, "rbContacts", "Contacts", cmContacts, "Search for duplicate contacts", true},
      {&rbItunes, "rbItunes", "iTunes Library", cmITunes, "Search for duplicate media files in iTunes Library", true},
      {&rbIphoto, "rbIphoto", "iPhoto Library", cmIPhoto, "Search for duplicate photos in iPhoto Library", false},
      {&rbPhotos, "rbPhotos", "Photos Library", cmPhotos, "Search for duplicate photos in Photos Library", false},
      {&rbGoogleDrive, "rbGoogleDrive", "Google Drive", cmGoogleDrive, Crc, true},
      {&rnMasterMode, "rnMasterMode", "Folder Comparison", cmFolderComparison, Crc, true},
      {&rbDropboxDrive, "rbDropboxDrive", "Dropbox Scan", cmDropbox, Crc, true},
      {&rbOTLKMosx, "rbOTLKMosx", "Outlook Mail", cmOutlookMail, "Search for duplicate emails", false},
      {&rbOTLKCosx, "rbOTLKCosx", "Outlook Contacts", cmOutlookContacts, "Search for duplicate contacts", false},
      {&rbSimilarPictures, "rbSimilarPictures", "Similar Pictures", cmSimilarPictures,
       "Search for pictures that look alike: resized, re-saved, turned, mirrored or lightly cropped", true},
  };
  // Buttons with Shown false are still created, grouped and recorded in fModeButtons, so Draw can
  // check them when fView names their mode, but they are hidden and kept out of the layout.
  for (const TRadio& R : Radios) {
    auto* B = new QRadioButton(L(R.Caption), ModeBox);
    B->setObjectName(L(R.Name));
    SetHoverHelp(B, L(R.Hover));
    B->setVisible(R.Shown);
    *R.Field = B;
    fModeGroup->addButton(B, R.Mode);
    fModeButtons.emplace_back(B, R.Mode);
    if (R.Shown) MV->addWidget(B);
    const std::uint8_t Mode = R.Mode;
    // Only the button that turns on reports its mode; the one turned off is ignored.
    connect(B, &QRadioButton::toggled, this, [this, Mode](bool On) {
      if (On && !fDrawing) ModeClicked(Mode);
    });
  }
  // Starting state only, set while fDrawing is true so no rule runs; Draw later checks the button
  // of fView.Mode.
  rbB2B->setChecked(true);
  rbItunes->setEnabled(ITunesAvailable());
  cbPictureSimilarity = new QComboBox(ModeBox);
  cbPictureSimilarity->setObjectName(QStringLiteral("cbPictureSimilarity"));
  for (const char* Level : {"Same picture", "Very similar", "Similar"}) cbPictureSimilarity->addItem(L(Level));
  SetHoverHelp(cbPictureSimilarity, L("How alike two pictures must be to be grouped by \"Similar Pictures\""));
  // A stored value outside 0 to 2 shows as the nearest end, 5 as index 2. The index is set before
  // the handler is connected, so this clamped value is not written back until the user picks an
  // entry.
  cbPictureSimilarity->setCurrentIndex(std::clamp(Settings.PictureSimilarity, 0, 2));
  connect(cbPictureSimilarity, &QComboBox::currentIndexChanged, this, [](int Index) {
    // An index of -1, as when the list is emptied, leaves the record alone.
    if (Index >= 0) Settings.PictureSimilarity = Index;
  });
  MV->addWidget(cbPictureSimilarity);
  cbPictureKeep = new QComboBox(ModeBox);
  cbPictureKeep->setObjectName(QStringLiteral("cbPictureKeep"));
  for (const char* Rule : {"Keep the original picture", "Keep the largest picture"}) cbPictureKeep->addItem(L(Rule));
  SetHoverHelp(cbPictureKeep, L("Which picture of a \"Similar Pictures\" group is kept: the original (shown upright as stored, "
                                "without an added frame, with the camera's data, not enlarged, then the largest and oldest) "
                                "or the largest (resolution, then file size, then the oldest)"));
  // The same pattern with two entries: values outside 0 to 1 show clamped.
  cbPictureKeep->setCurrentIndex(std::clamp(Settings.PictureKeep, 0, 1));
  connect(cbPictureKeep, &QComboBox::currentIndexChanged, this, [](int Index) {
    if (Index >= 0) Settings.PictureKeep = Index;
  });
  MV->addWidget(cbPictureKeep);
  // The level of the same music stands under its button.
  cbSoundSimilarity = new QComboBox(ModeBox);
  cbSoundSimilarity->setObjectName(QStringLiteral("cbSoundSimilarity"));
  for (const char* Level : {"Same recording", "Very similar", "Similar"}) cbSoundSimilarity->addItem(L(Level));
  SetHoverHelp(cbSoundSimilarity, L("How alike two recordings must sound to be grouped by \"Same Music (by sound)\""));
  cbSoundSimilarity->setCurrentIndex(std::clamp(Settings.SoundSimilarity, 0, 2));
  connect(cbSoundSimilarity, &QComboBox::currentIndexChanged, this, [](int Index) {
    if (Index >= 0) Settings.SoundSimilarity = Index;
  });
  // Inserted right after rbSameMusic's place in the layout, which exists because that button is
  // shown.
  MV->insertWidget(MV->indexOf(rbSameMusic) + 1, cbSoundSimilarity);
  MV->addStretch(1);
  H->addWidget(ModeBox);

  auto* Right = new QVBoxLayout();
  Right->setSpacing(6);
  auto* Compare = new QGridLayout();
  chkIncludeFilename = Box(Tab, "chkIncludeFilename", "Include Filename", "Search compares filenames");
  chkIncludeExtension = Box(Tab, "chkIncludeExtension", "Include Extension", "Search compares file extension");
  chkIncludeFileSize = Box(Tab, "chkIncludeFileSize", "Include File Size", "Search compares file size");
  chkIncludeEXIF = Box(Tab, "chkIncludeEXIF", "Include EXIF tags (JPEG files)", "Search compares EXIF tags (part of JPEG format)");
  Compare->addWidget(chkIncludeFilename, 0, 0);
  Compare->addWidget(chkIncludeExtension, 1, 0);
  Compare->addWidget(chkIncludeFileSize, 0, 1);
  Compare->addWidget(chkIncludeEXIF, 1, 1);
  Right->addLayout(Compare);
  // The four compare boxes are not bound like the scan options: each toggle goes to SetCompareBox
  // together with the view and the record.
  const std::pair<QCheckBox*, TZuqCompareOption> CompareBoxes[] = {
      {chkIncludeFilename, coFileName}, {chkIncludeExtension, coExtension}, {chkIncludeFileSize, coFileSize},
      {chkIncludeEXIF, coEXIF}};
  for (const auto& [B, O] : CompareBoxes) {
    const TZuqCompareOption Option = O;
    connect(B, &QCheckBox::toggled, this, [this, Option](bool On) {
      if (!fDrawing) SetCompareBox(fView, Settings, Option, On);
    });
  }

  rSettings = new QFrame(Tab);
  rSettings->setObjectName(QStringLiteral("rSettings"));
  // The object-name selector keeps the white background and border on this frame only, not on the
  // check boxes inside it.
  rSettings->setStyleSheet(QStringLiteral("QFrame#rSettings { background: #FFFFFF; border: 1px solid #C9D3DD; }"));
  auto* G = new QGridLayout(rSettings);
  G->setContentsMargins(12, 10, 12, 10);
  G->setVerticalSpacing(7);
  G->setHorizontalSpacing(18);
  chkSkipTemp = Box(rSettings, "chkSkipTemp", "Skip Temporary Files", "Excludes temporary files from search");
  chkSkipSysApp = Box(rSettings, "chkSkipSysApp", "Skip System and Application folders",
                      "Excludes system and application folders from search");
  chkSkipZero = Box(rSettings, "chkSkipZero", "Skip Zero-Size Files", "Excludes files that have 0 size");
  chkIncludeHidden = Box(rSettings, "chkIncludeHidden", "Include Hidden Objects", "Search includes hidden objects");
  chkSkipCompressed = Box(rSettings, "chkSkipCompressed", "Skip Compressed Files", "Search excludes compressed files");
  chkSkipNtfsJunction =
      Box(rSettings, "chkSkipNtfsJunction", "Skip NTFS Junction Points", "Search excludes NTFS junction points");
  chkSkipNtfsHardLinks = Box(rSettings, "chkSkipNtfsHardLinks", "Skip NTFS Hard Links", "Search excludes NTFS hard links");
  chkScanSubdirs = Box(rSettings, "chkScanSubdirs", "Scan subdirectories", "Scans subdirectories");
  chkExcludeContainer = Box(rSettings, "chkExcludeContainer", "Exclude container folder",
                            "Scans only subdirectories. Files from parent directory will be excluded from scan");
  chkSkipRecycler = Box(rSettings, "chkSkipRecycler", "Do NOT scan Recycle Bin", "Excludes the Recycle Bin from search");
  chkRemoveEmpty = Box(rSettings, "chkRemoveEmpty", "Remove Empty Folders",
                       "Empty folders are removed after duplicate processing is finished");
  // What a system file is here: the files the system runs on, judged by the end of their names.
  chkProtectSystemFiles =
      Box(rSettings, "chkProtectSystemFiles", "Protect System Files",
          "Shared libraries (*.so, lib*.so.N) and kernel modules (*.ko) are skipped during search");
  chkSkipMacApp = Box(rSettings, "chkSkipMacApp", "Skip *.app folders (applications)",
                      "Search excludes Mac OS X Application folders (*.app)");
  chkMasterSelect = Box(rSettings, "chkMasterSelect", "Folder Comparison",
                        "Lets you specify folder(s) that Twinlark will view as originals and compare other files with "
                        "the files in the Master folder.");
  chkSyncWMP = Box(rSettings, "chkSyncWMP", "Windows Media library synchronization",
                   "Perform Windows Media library synchronization after successfully deleting or moving media files");
  chkSyncITunes = Box(rSettings, "chkSyncITunes", "iTunes library synchronization",
                      "Perform iTunes library synchronization after successfully deleting or moving media files");
  chkSyncIPhoto = Box(rSettings, "chkSyncIPhoto", "iPhoto library syncronization",
                      "Perform iPhoto library synchronization after successfully deleting or moving media files");
  // These five stay hidden but exist: Draw sets chkMasterSelect's state, and chkSkipMacApp is
  // bound below.
  for (QCheckBox* B : {chkSkipMacApp, chkMasterSelect, chkSyncWMP, chkSyncITunes, chkSyncIPhoto}) B->hide();
  const QCheckBox* const LeftCol[] = {chkSkipTemp, chkSkipSysApp, chkSkipZero, chkIncludeHidden,
                                      chkSkipCompressed, chkSkipNtfsJunction, chkSkipNtfsHardLinks};
  const QCheckBox* const RightCol[] = {chkScanSubdirs, chkExcludeContainer, chkSkipRecycler, chkRemoveEmpty,
                                       chkProtectSystemFiles};
  // The counts match the two arrays, seven and five; const_cast only undoes the arrays' const
  // element type for addWidget.
  for (int I = 0; I < 7; ++I) G->addWidget(const_cast<QCheckBox*>(LeftCol[I]), I, 0);
  for (int I = 0; I < 5; ++I) G->addWidget(const_cast<QCheckBox*>(RightCol[I]), I, 1);
  Right->addWidget(rSettings);

  // Not part of the scan options: it stays usable in the modes that switch those off.
  ChkShowDupInMediaLib = Box(Tab, "ChkShowDupInMediaLib", "Show duplicates in media libraries",
                             "Show duplicates in media libraries");
  Right->addWidget(ChkShowDupInMediaLib);
  // Created hidden; Draw shows it when fView.ChangeNoteVisible is set.
  txtChangeNote = Note(Tab, "txtChangeNote", "NOTE: Changes will be applied to future scans", "#D00000");
  txtChangeNote->hide();
  Right->addWidget(txtChangeNote);
  Right->addStretch(1);
  H->addLayout(Right, 1);

  // Eleven scan options are bound to their ScanOptions flags; chkScanSubdirs and
  // chkExcludeContainer are left out because they go through their own rules below.
  const std::pair<QCheckBox*, TZuqScanOption> Options[] = {
      {chkSkipTemp, soSkipTemp},           {chkProtectSystemFiles, soProtectSystem},
      {chkSkipSysApp, soSkipSysAppFolders}, {chkSkipCompressed, soSkipCompressed},
      {chkSkipZero, soSkipZero},           {chkSkipRecycler, soSkipRecycler},
      {chkIncludeHidden, soIncludeHidden}, {chkRemoveEmpty, soRemoveEmpty},
      {chkSkipNtfsJunction, soSkipNtfsJunction}, {chkSkipNtfsHardLinks, soSkipNtfsHardLinks},
      {chkSkipMacApp, soSkipMacApp}};
  for (const auto& [B, O] : Options) {
    auto [Read, Write] = Member(&TZuqSettings::ScanOptions, O);
    Bind(B, Read, Write);
  }
  connect(chkScanSubdirs, &QCheckBox::toggled, this, [this](bool On) {
    if (fDrawing) return;
    // Draw follows so the controls show fView as the rule left it.
    SetScanSubdirsBox(fView, Settings, On);
    Draw();
  });
  connect(chkExcludeContainer, &QCheckBox::toggled, this, [this](bool On) {
    // No Draw after this rule, unlike Scan subdirectories.
    if (!fDrawing) SetExcludeContainerBox(fView, Settings, On);
  });
  connect(ChkShowDupInMediaLib, &QCheckBox::toggled, this, [this](bool On) {
    if (fDrawing) return;
    // OldShowMediaValue, the value the caller passed to ExecuteSettings, goes to the rule together
    // with the new state.
    SetShowDupInMediaLibBox(fView, Settings, On, OldShowMediaValue);
    Draw();
  });
}

// ---- General ----

void TfmSettings::BuildGeneralTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabPreferences"));
  tcSettings->addTab(Tab, QStringLiteral("General"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  V->setSpacing(6);
  auto* MoveLabel = new QLabel(QStringLiteral("Folder to move duplicates:"), Tab);
  MoveLabel->setObjectName(QStringLiteral("lbFolderToMove"));
  V->addWidget(MoveLabel);
  V->addLayout(FolderRow(edFolderToMove, sbSelectMoveFolder, Tab, "edFolderToMove", "sbSelectMoveFolder"));

  chkCheckUpdates = Box(Tab, "chkCheckUpdates", "Check for Updates on Startup",
                        "Application performs a check for updates on Startup");
  chkMaximizeOnStartup = Box(Tab, "chkMaximizeOnStartup", "Maximize Window on Startup",
                             "Application maximizes its window on Startup");
  chkShowWLCM = Box(Tab, "chkShowWLCM", "Show Welcome Screen on Startup", "Show Welcome Screen on Startup");
  chkUseWizard = Box(Tab, "chkUseWizard", "Launch Wizard on Startup", "Duplicate Wizard is launched on Startup");
  chkKeepFS = Box(Tab, "chkKeepFS", "Keep folder structure", "Keep folder structure when moving files");
  chkKeepUserSettings = Box(Tab, "chkKeepUserSettings", "Keep User Settings (Folders, Masks, Sizes, ...)",
                            "Application keeps custom user settings");
  chkDisableSafetyLock =
      Box(Tab, "chkDisableSafetyLock", "Disable Original Files Protection (Accidental Deletion, Movement or Renaming)",
          "Safety Lock protects your original files from accidental deletion, movement or renaming");
  chkAutoRemove = Box(Tab, "chkAutoRemove", "Auto-remove resolved duplicates",
                      "Automatically remove resolved duplicates from the scan results.");
  chkShowConfMessag = Box(Tab, "chkShowConfMessag", "Show confirmation messages",
                          "Select this option if you want Twinlark to ask you to confirm your actions");
  chkTurnTipMode = Box(Tab, "chkTurnTipMode", "Turn on Tips", "Turn on Tips");
  chkShellContext = Box(Tab, "chkShellContext", "Add file manager context menu", "Add or remove OS shell context menu");
  auto* G = new QGridLayout();
  G->setVerticalSpacing(6);
  G->setHorizontalSpacing(18);
  // Five boxes on the left and four on the right; the loop counts below match.
  const QCheckBox* const Left[] = {chkCheckUpdates, chkMaximizeOnStartup, chkShowWLCM, chkUseWizard, chkKeepFS};
  const QCheckBox* const Right[] = {chkAutoRemove, chkShowConfMessag, chkTurnTipMode, chkShellContext};
  for (int I = 0; I < 5; ++I) G->addWidget(const_cast<QCheckBox*>(Left[I]), I, 0);
  for (int I = 0; I < 4; ++I) G->addWidget(const_cast<QCheckBox*>(Right[I]), I, 1);
  // The two long captions get a row each.
  G->addWidget(chkKeepUserSettings, 5, 0, 1, 2);
  G->addWidget(chkDisableSafetyLock, 6, 0, 1, 2);
  G->setColumnStretch(1, 1);
  V->addSpacing(4);
  V->addLayout(G);

  chkAutoSaveDupList = Box(Tab, "chkAutoSaveDupList", "Automatically Save Duplicate List to",
                           "Automatically save duplicate list when the scan is complete");
  auto* AutoRow = FolderRow(edAutoSaveDir, sbAutoSaveDir, Tab, "edAutoSaveDir", "sbAutoSaveDir");
  // The check box opens its folder row, before the edit and Browse.
  AutoRow->insertWidget(0, chkAutoSaveDupList);
  V->addSpacing(4);
  V->addLayout(AutoRow);

  auto* LangLabel = new QLabel(QStringLiteral("Language"), Tab);
  LangLabel->setObjectName(QStringLiteral("lbLanguage"));
  cbLanguages = new QComboBox(Tab);
  cbLanguages->setObjectName(QStringLiteral("cbLanguages"));
  cbLanguages->setProperty("zuqNoTranslate", true);  // each language in its own name
  cbLanguages->setMinimumWidth(200);
  auto* LangRow = new QHBoxLayout();
  LangRow->addWidget(LangLabel);
  LangRow->addWidget(cbLanguages);
  LangRow->addStretch(1);
  V->addSpacing(4);
  V->addLayout(LangRow);
  V->addStretch(1);

  // Nine plain flags bound one to one; chkAutoRemove and chkShowConfMessag are left out because
  // their handlers do more than store the value.
  const std::pair<QCheckBox*, bool TZuqSettings::*> Flags[] = {
      {chkCheckUpdates, &TZuqSettings::CheckForUpdates},     {chkMaximizeOnStartup, &TZuqSettings::MaximizeOnStartup},
      {chkShowWLCM, &TZuqSettings::ShowWLCM},                {chkUseWizard, &TZuqSettings::LaunchWizard},
      {chkKeepFS, &TZuqSettings::DupMoveKeepFolderStructure}, {chkKeepUserSettings, &TZuqSettings::KeepUserSettings},
      {chkDisableSafetyLock, &TZuqSettings::DisableSafetyLock}, {chkTurnTipMode, &TZuqSettings::TurnOnTipMode},
      {chkShellContext, &TZuqSettings::ShellContextMenu}};
  for (const auto& [B, F] : Flags) {
    auto [Read, Write] = Flag(F);
    Bind(B, Read, Write);
  }
  connect(chkAutoRemove, &QCheckBox::toggled, this, [this](bool On) {
    if (fDrawing) return;
    Settings.AutoRemoveResolved = On;
    // AutoRemoveWarningDue decides from the new state and the value from before the dialog opened
    // whether the no-undo warning is shown.
    if (AutoRemoveWarningDue(On, OldAutoResolveValue))
      MessageDlg(T("You will not be able to use the UNDO feature after removing resolved duplicates from the scan "
                   "results.") +
                     QStringLiteral("    "),
                 mtWarning, mbOK);
  });
  connect(chkShowConfMessag, &QCheckBox::toggled, this, [this](bool On) {
    if (fDrawing) return;
    Settings.ShowConfMessages = On;
    // Asked for again: the notice that a new scan clears the results comes back too.
    if (On) Settings.ShowMsgGoToStep = true;
  });
  connect(chkAutoSaveDupList, &QCheckBox::toggled, this, [this](bool On) {
    // The folder row follows the box even while filling; only the record write waits for fDrawing
    // to be false.
    edAutoSaveDir->setEnabled(On);
    sbAutoSaveDir->setEnabled(On);
    if (!fDrawing) Settings.AutoSaveDuplicateList = On;
  });
  connect(cbLanguages, &QComboBox::currentIndexChanged, this, [this](int I) {
    // A list without a chosen entry (while it is filled or emptied) names no language.
    if (!fDrawing && I >= 0) Settings.TranslationLanguageCode = TLanguageController::GetLanguageCode(cbLanguages);
  });
  connect(sbSelectMoveFolder, &QToolButton::clicked, this, [this] { BrowseInto(edFolderToMove); });
  connect(sbAutoSaveDir, &QToolButton::clicked, this, [this] { BrowseInto(edAutoSaveDir); });
}

// ---- Logging ----

void TfmSettings::BuildLoggingTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabLogging"));
  tcSettings->addTab(Tab, QStringLiteral("Logging"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  chkEnableLogging = Box(Tab, "chkEnableLogging", "Enable Logging", "Selecting this checkbox enables application logs");
  V->addWidget(chkEnableLogging);

  gbLogDirectory = new QGroupBox(QStringLiteral(" Log directory "), Tab);
  gbLogDirectory->setObjectName(QStringLiteral("gbLogDirectory"));
  auto* D = new QVBoxLayout(gbLogDirectory);
  auto* Row = FolderRow(edLogDirectory, sbSelectDirectory, gbLogDirectory, "edLogDirectory", "sbSelectDirectory");
  bOpenLogs = new QPushButton(QStringLiteral("Open Logs"), gbLogDirectory);
  bOpenLogs->setObjectName(QStringLiteral("bOpenLogs"));
  bOpenLogs->setAutoDefault(false);
  Row->addWidget(bOpenLogs);
  D->addLayout(Row);
  auto* DelRow = new QHBoxLayout();
  chkAutoDelete = Box(gbLogDirectory, "chkAutoDelete", "Automatically delete log files older than  ",
                      "Application logs will be removed after the selected period");
  DaysSpin = new QSpinBox(gbLogDirectory);
  DaysSpin->setObjectName(QStringLiteral("DaysSpin"));
  // Days from 1 to 365; disabled until the auto-delete box is ticked.
  DaysSpin->setRange(1, 365);
  DaysSpin->setValue(1);
  DaysSpin->setEnabled(false);
  auto* Days = new QLabel(QStringLiteral("days"), gbLogDirectory);
  Days->setObjectName(QStringLiteral("lbDays"));
  DelRow->addWidget(chkAutoDelete);
  DelRow->addWidget(DaysSpin);
  DelRow->addWidget(Days);
  DelRow->addStretch(1);
  D->addLayout(DelRow);
  V->addWidget(gbLogDirectory);

  gbLogEvents = new QGroupBox(QStringLiteral(" Log Events "), Tab);
  gbLogEvents->setObjectName(QStringLiteral("gbLogEvents"));
  auto* G = new QGridLayout(gbLogEvents);
  struct TEvent {
    QCheckBox** Field;
    const char* Name;
    const char* Caption;
    TZuqLogEvent Event;
    const char* Hover;
  };
  const TEvent Events[] = {
      {&chkFileFound, "chkFileFound", "File Found", leFileFound, "All found files will be logged"},
      {&chkFileSkipped, "chkFileSkipped", "File Skipped", leFileSkipped, "All skipped files will be logged"},
      {&chkFileRenamed, "chkFileRenamed", "File Renamed", leFileRenamed, "All renamed files will be logged"},
      {&chkFileMoved, "chkFileMoved", "File Moved", leFileMoved, "All moved files will be logged"},
      {&chkFileDeleted, "chkFileDeleted", "File Deleted", leFileDeleted, "All deleted files will be logged"},
      {&chkSymLink, "chkSymLink", "File Replaced with Symbolic Link", leSymLink,
       "All files replaced with a symbolic link will be logged"},
      {&chkFolderScanned, "chkFolderScanned", "Folder Scanned", leFolderScanned, "All scanned folders will be logged"},
      {&chkFolderSkipped, "chkFolderSkipped", "Folder Skipped", leFolderSkipped, "All skipped folders will be logged"},
      {&chkMediaLibSyncOk, "chkMediaLibSyncOk", "Media library synchronization success", leMediaLibSyncOk,
       "Media library synchronization success will be logged"},
      {&chkMediaLibSyncFail, "chkMediaLibSyncFail", "Media library synchronization failure", leMediaLibSyncFail,
       "Media library synchronization errors will be logged"},
  };
  // Ten events in two columns of five: row I % 5, column I / 5, so event 7 goes to row 2 of the
  // second column.
  for (int I = 0; I < 10; ++I) {
    const TEvent& E = Events[I];
    *E.Field = Box(gbLogEvents, E.Name, E.Caption, E.Hover);
    G->addWidget(*E.Field, I % 5, I / 5);
    auto [Read, Write] = Member(&TZuqSettings::LogEvents, E.Event);
    Bind(*E.Field, Read, Write);
  }
  V->addWidget(gbLogEvents);
  V->addStretch(1);

  connect(chkEnableLogging, &QCheckBox::toggled, this, [this](bool On) {
    // Both groups follow the box even while filling; only the record write is held back.
    gbLogDirectory->setEnabled(On);
    gbLogEvents->setEnabled(On);
    if (!fDrawing) Settings.EnableLogging = On;
  });
  connect(chkAutoDelete, &QCheckBox::toggled, this, [this](bool On) {
    DaysSpin->setEnabled(On);
    // Unticking stores 0 at once; ticking stores nothing until the spin box changes, and OK
    // recomputes the period from both controls anyway.
    if (!fDrawing && !On) Settings.AutoDeleteLogPeriod = 0;
  });
  connect(DaysSpin, &QSpinBox::valueChanged, this, [this](int Value) {
    if (!fDrawing) Settings.AutoDeleteLogPeriod = Value;
  });
  connect(sbSelectDirectory, &QToolButton::clicked, this, [this] { BrowseInto(edLogDirectory); });
  // Opens the directory stored in the record, not the edit's text, which reaches the record only
  // on OK.
  connect(bOpenLogs, &QPushButton::clicked, this, [] { OpenInExplorer(Settings.LogDirectory); });
}

// ---- Music Tags ----

void TfmSettings::BuildMusicTagsTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabMusicTags"));
  tcSettings->addTab(Tab, QStringLiteral("Music Tags"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  auto* Intro = new QLabel(QStringLiteral("Most digital audio files have tags - small bits of information contained in "
                                          "the file. These tags describe various characteristics of an audio file. "
                                          "You can use these tags to compare audio files."),
                           Tab);
  Intro->setObjectName(QStringLiteral("lbMusicIntro"));
  Intro->setWordWrap(true);
  V->addWidget(Intro);
  // The note is fixed text; Draw changes the enabling of the tag boxes below it.
  V->addWidget(Note(Tab, "txtWarnMusic",
                    "Note: \"Compare Music Tags\" or \"iTunes Library\" mode should be enabled to use these options.",
                    "#8B0000"));
  auto* G = new QGridLayout();
  struct TTag {
    QCheckBox** Field;
    const char* Name;
    const char* Caption;
    TMusicTagsOption Option;
  };
  const TTag Tags[] = {{&chkTitle, "chkTitle", "Title", mtTitle},         {&chkArtist, "chkArtist", "Artist", mtArtist},
                       {&chkAlbum, "chkAlbum", "Album", mtAlbum},         {&chkTrack, "chkTrack", "Track", mtTrack},
                       {&chkYear, "chkYear", "Year", mtYear},             {&chkGenre, "chkGenre", "Genre", mtGenre},
                       {&chkDuration, "chkDuration", "Duration", mtDuration}, {&chkBitRate, "chkBitRate", "Bit Rate", mtBitRate}};
  for (int I = 0; I < 8; ++I) {
    *Tags[I].Field = Box(Tab, Tags[I].Name, Tags[I].Caption, nullptr);
    G->addWidget(*Tags[I].Field, I % 4, I / 4);
    auto [Read, Write] = Member(&TZuqSettings::MusicTagsOptions, Tags[I].Option);
    Bind(*Tags[I].Field, Read, Write);
  }
  V->addLayout(G);
  chkCombined = Box(Tab, "chkCombined", "Use combined comparison mode (Music Tags + CRC32)", nullptr);
  // Combined comparison is one more flag of the same MusicTagsOptions set.
  auto [Read, Write] = Member(&TZuqSettings::MusicTagsOptions, mtCombined);
  Bind(chkCombined, Read, Write);
  V->addSpacing(6);
  V->addWidget(chkCombined);
  V->addWidget(Note(Tab, "txtCombinedNote",
                    "Note: Files that do not have selected tags will not be processed. Select this option to process "
                    "these files.",
                    "#8B0000"));
  V->addStretch(1);
}

// ---- Contacts and Emails ----

void TfmSettings::BuildOutlookTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabOutlook"));
  tcSettings->addTab(Tab, QStringLiteral("Contacts and Emails"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  V->addWidget(Note(Tab, "txtWarnOutlook", "\"Emails\" or \"Contacts\" mode should be enabled to use these options.",
                    "#8B0000"));
  struct TOpt {
    QCheckBox** Field;
    const char* Name;
    const char* Caption;
    TOutlookOption Option;
    const char* Hover;
  };
  // Lays a group's options in two columns with Rows = (n + 1) / 2: eight options give four rows,
  // three give two, with the third at row 0 of the second column. The parameter is named Box_
  // because a parameter named Box would hide the Box method called inside.
  const auto Group = [&](QGroupBox*& Box_, const char* Name, const char* Caption, std::initializer_list<TOpt> Opts) {
    Box_ = new QGroupBox(L(Caption), Tab);
    Box_->setObjectName(L(Name));
    auto* G = new QGridLayout(Box_);
    const int Rows = (static_cast<int>(Opts.size()) + 1) / 2;
    int I = 0;
    for (const TOpt& O : Opts) {
      *O.Field = Box(Box_, O.Name, O.Caption, O.Hover);
      G->addWidget(*O.Field, I % Rows, I / Rows);
      auto [Read, Write] = Member(&TZuqSettings::OutlookOptions, O.Option);
      Bind(*O.Field, Read, Write);
      ++I;
    }
    V->addWidget(Box_);
  };
  using enum TOutlookOption;
  // Eight email options, so four rows of two columns; the using-enum above brings the
  // TOutlookOption names into scope for both tables.
  Group(rctEmails, "rctEmails", "Emails",
        {{&chkFrom, "chkFrom", "From", olFrom, "Compare emails by sender"},
         {&chkTo, "chkTo", "To", olTo, "Compare emails by recipient"},
         {&chkSubject, "chkSubject", "Subject", olSubject, "Compare emails by subject"},
         {&chkReceivedDate, "chkReceivedDate", "Received Date", olReceivedDate, "Compare emails by received date"},
         {&chkBodySize, "chkBodySize", "Body Size", olBodySize, "Compare emails by body size"},
         {&chkContent, "chkContent", "Content", olContent, "Compare emails by content"},
         {&chkSubfolders, "chkSubfolders", "Subfolders", olSubfolders, "Include subfolders in the scan"},
         {&chkCaseSensitive, "chkCaseSensitive", "Case Sensitive", olCaseSensitive, "The search is case sensitive"}});
  Group(rctContacts, "rctContacts", "Contacts",
        {{&chkEmail, "chkEmail", "Email", olContactEmail, "Compare contacts by Email"},
         {&chkName, "chkName", "Name", olContactName, "Compare contacts by Name"},
         {&chkContactSubfolders, "chkContactSubfolders", "Subfolders", olContactSubfolders,
          "Include subfolders in the scan"}});
  V->addStretch(1);
}

// ---- Tools ----

void TfmSettings::BuildToolsTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabTools"));
  tcSettings->addTab(Tab, QStringLiteral("Tools"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  auto* Head = new QLabel(QStringLiteral("These tools help you diagnose file composition and other activities"), Tab);
  Head->setObjectName(QStringLiteral("lbToolsInfo"));
  Head->setWordWrap(true);
  V->addWidget(Head);
  auto* Line = new QFrame(Tab);
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  V->addWidget(Line);
  auto* G = new QGridLayout();
  G->setHorizontalSpacing(16);
  G->setVerticalSpacing(12);
  bCRCCalc = new QPushButton(QStringLiteral("CRC Calculator"), Tab);
  bCRCCalc->setObjectName(QStringLiteral("bCRCCalc"));
  bCleaner = new QPushButton(QStringLiteral("Track Cleaner"), Tab);
  bCleaner->setObjectName(QStringLiteral("bCleaner"));
  for (QPushButton* B : {bCRCCalc, bCleaner}) {
    B->setMinimumSize(160, 34);
    B->setAutoDefault(false);
  }
  // The cleaner reads a music library file; without one there is nothing to look at.
  bCleaner->setEnabled(ITunesAvailable());
  auto* CrcText = new QLabel(QStringLiteral("Use this utility to display file checksum values"), Tab);
  CrcText->setObjectName(QStringLiteral("lbCRCCalc"));
  auto* CleanText = new QLabel(QStringLiteral("Use this utility to list the music library's tracks whose file is missing"), Tab);
  CleanText->setObjectName(QStringLiteral("lbCleaner"));
  G->addWidget(bCRCCalc, 0, 0);
  G->addWidget(CrcText, 0, 1);
  G->addWidget(bCleaner, 1, 0);
  G->addWidget(CleanText, 1, 1);
  // The checksums kept from earlier scans spare reading unchanged files again; clearing them makes the next scan
  // read every file.
  auto* ClearCache = new QPushButton(L("Clear Checksum Cache"), Tab);
  ClearCache->setObjectName(QStringLiteral("bClearChecksumCache"));
  ClearCache->setMinimumSize(160, 34);
  ClearCache->setAutoDefault(false);
  auto* CacheText = new QLabel(L("Forget the checksums kept from earlier scans: the next scan reads every file again"), Tab);
  CacheText->setObjectName(QStringLiteral("lbClearChecksumCache"));
  CacheText->setWordWrap(true);
  G->addWidget(ClearCache, 2, 0);
  G->addWidget(CacheText, 2, 1);
  // The lambda captures nothing; on failure the cache function fills Why and the warning shows it
  // after the translated text.
  connect(ClearCache, &QPushButton::clicked, this, [] {
    QString Why;
    if (twinlark::engine_detail::ClearChecksumCache(twinlark::engine_detail::ChecksumCachePath(), &Why))
      MessageDlg(T("The checksum cache is cleared.") + QStringLiteral("    "), mtInformation, mbOK);
    else
      MessageDlg(T("The checksum cache cannot be cleared:") + QStringLiteral(" ") + Why, mtWarning, mbOK);
  });
  G->setColumnStretch(1, 1);
  V->addLayout(G);
  V->addStretch(1);
  connect(bCRCCalc, &QPushButton::clicked, this, [this] { bCRCCalcClick(); });
  connect(bCleaner, &QPushButton::clicked, this, [this] { bCleanerClick(); });
}

// ---- Advanced Settings ----

void TfmSettings::BuildAdvancedTab() {
  auto* Tab = new QWidget(tcSettings);
  Tab->setObjectName(QStringLiteral("tabAdvanced"));
  tcSettings->addTab(Tab, QStringLiteral("Advanced Settings"));
  auto* V = new QVBoxLayout(Tab);
  V->setContentsMargins(14, 12, 14, 8);
  auto* Info = new QLabel(QStringLiteral("This exclusion list overrides any other options and is intended to prevent "
                                         "Twinlark from performing any operations inside the folders (scan, "
                                         "rename, move or delete files, etc.)"),
                          Tab);
  Info->setObjectName(QStringLiteral("txtAdvancedInfo"));
  Info->setWordWrap(true);
  V->addWidget(Info);
  V->addWidget(Note(Tab, "txtAdvancedWarning",
                    "WARNING: Do NOT modify this list until you are 100% sure you know what you are doing.", "#D00000"));
  auto* Row = new QHBoxLayout();
  // Each button gets a 96 by 28 minimum and joins the row in call order.
  const auto Button = [&](QToolButton*& B, const char* Name, const char* Caption) {
    B = new QToolButton(Tab);
    B->setObjectName(L(Name));
    B->setText(L(Caption));
    B->setMinimumSize(96, 28);
    Row->addWidget(B);
  };
  Button(bAdd, "bAdd", " ADD");
  Button(bAddMask, "bAddMask", "ADD MASK ");
  Button(bRemove, "bRemove", " REMOVE");
  Button(bClear, "bClear", " CLEAR");
  Row->addStretch(1);
  V->addLayout(Row);
  lbPermanentExclusions = new QListWidget(Tab);
  lbPermanentExclusions->setObjectName(QStringLiteral("lbPermanentExclusions"));
  // The entries are paths and masks, kept out of translation.
  lbPermanentExclusions->setProperty("zuqNoTranslate", true);
  V->addWidget(lbPermanentExclusions, 1);
  connect(bAdd, &QToolButton::clicked, this, [this] { bAddClick(); });
  connect(bAddMask, &QToolButton::clicked, this, [this] { bAddMaskClick(); });
  connect(bRemove, &QToolButton::clicked, this, [this] { bRemoveClick(); });
  connect(bClear, &QToolButton::clicked, this, [this] { bClearClick(); });
}

// ---- filling and drawing ----

void TfmSettings::ModeClicked(std::uint8_t Mode) {
  // The rule gets the current iTunes availability, then Draw shows the resulting view.
  ApplyModeRule(fView, Settings, Mode, ITunesAvailable());
  Draw();
}

// fDrawing is saved and restored rather than cleared, so a Draw inside UpdateFromSettings leaves
// it true, and setting the controls here never runs their record writers.
void TfmSettings::Draw() {
  const bool WasDrawing = fDrawing;
  fDrawing = true;
  // Checking the button of fView.Mode is enough: the exclusive group unchecks the others.
  for (const auto& [B, M] : fModeButtons)
    if (M == fView.Mode) B->setChecked(true);
  rbItunes->setEnabled(fView.ITunesEnabled);
  // Put copies both the checked and the enabled state of a box's view.
  const auto Put = [](QCheckBox* B, const TBoxView& S) {
    B->setChecked(S.Checked);
    B->setEnabled(S.Enabled);
  };
  Put(chkIncludeFilename, fView.IncludeFilename);
  Put(chkIncludeExtension, fView.IncludeExtension);
  Put(chkIncludeFileSize, fView.IncludeFileSize);
  Put(chkIncludeEXIF, fView.IncludeEXIF);
  chkMasterSelect->setChecked(fView.MasterSelect.Checked);
  chkMasterSelect->setEnabled(fView.MasterSelect.Enabled);
  // Only the checked state is set here; the box lies inside rSettings, whose enabling below covers
  // it.
  chkScanSubdirs->setChecked(fView.ScanSubdirs.Checked);
  Put(chkExcludeContainer, fView.ExcludeContainer);
  ChkShowDupInMediaLib->setChecked(fView.ShowDupInMediaLib.Checked);
  ChkShowDupInMediaLib->setEnabled(fView.ShowDupInMediaLib.Enabled);
  ChkShowDupInMediaLib->setVisible(fView.ShowDupInMediaLib.Visible);
  // Disabling the frame disables every check box inside it.
  rSettings->setEnabled(fView.OptionsEnabled);
  txtChangeNote->setVisible(fView.ChangeNoteVisible);
  for (QCheckBox* B : {chkTitle, chkArtist, chkAlbum, chkTrack, chkYear, chkGenre, chkDuration, chkBitRate})
    B->setEnabled(fView.MusicTagsEnabled);
  chkCombined->setEnabled(fView.MusicCombinedEnabled);
  rctEmails->setEnabled(fView.EmailsEnabled);
  rctContacts->setEnabled(fView.ContactsEnabled);
  fDrawing = WasDrawing;
}

// Fills every control from Settings with fDrawing set, so no handler writes back: fView is built
// fresh from the record and drawn, then the bound boxes, folders, language list, logging and
// exclusion list follow.
void TfmSettings::UpdateFromSettings() {
  fDrawing = true;
  fView = FillSettingsView(Settings, ITunesAvailable());
  Draw();
  fDrawing = true;
  // Each bound box takes its reader's value from the record.
  for (const TBinding& B : fBindings) B.Box->setChecked(B.Read());
  edFolderToMove->setText(Settings.DupMovePathToMove);
  chkAutoRemove->setChecked(Settings.AutoRemoveResolved);
  chkShowConfMessag->setChecked(Settings.ShowConfMessages);
  edAutoSaveDir->setText(Settings.AutoSaveDupsDirectory);
  chkAutoSaveDupList->setChecked(Settings.AutoSaveDuplicateList);
  edAutoSaveDir->setEnabled(Settings.AutoSaveDuplicateList);
  sbAutoSaveDir->setEnabled(Settings.AutoSaveDuplicateList);

  // Without a language controller the list holds only English, coded "en".
  if (LanguageController()) {
    LanguageController()->FillLanguageComboBox(cbLanguages, Settings.TranslationLanguageCode);
  } else {
    cbLanguages->clear();
    cbLanguages->addItem(T("English"), QStringLiteral("en"));
  }
  // A language without a file shows as English, and so it is stored.
  Settings.TranslationLanguageCode = TLanguageController::GetLanguageCode(cbLanguages);

  chkEnableLogging->setChecked(Settings.EnableLogging);
  gbLogDirectory->setEnabled(Settings.EnableLogging);
  gbLogEvents->setEnabled(Settings.EnableLogging);
  edLogDirectory->setText(Settings.LogDirectory);
  const bool AutoDelete = Settings.AutoDeleteLogPeriod > 0;
  chkAutoDelete->setChecked(AutoDelete);
  DaysSpin->setEnabled(AutoDelete);
  DaysSpin->setValue(DaysSpinValue(Settings.AutoDeleteLogPeriod));
  // The spin box cannot show more than a year: what it shows is what is kept.
  if (AutoDelete) Settings.AutoDeleteLogPeriod = DaysSpin->value();

  // Cursor at the start so each path shows from its beginning.
  for (QLineEdit* E : {edFolderToMove, edAutoSaveDir, edLogDirectory}) E->setCursorPosition(0);

  lbPermanentExclusions->clear();
  lbPermanentExclusions->addItems(Settings.PermanentExclusions);
  fDrawing = false;

  // A blank include mask in the main window becomes "any file"; the exclude mask stays as it is.
  if (QWidget* Main = ZuqMainWindow())
    if (auto* Inc = Main->findChild<QLineEdit*>(QStringLiteral("edIncFileTypes")); Inc && Inc->text().trimmed().isEmpty())
      Inc->setText(QStringLiteral("*.*"));
}

// ---- OK, Cancel, Restore Defaults ----

bool TfmSettings::CheckFolder(QLineEdit* Edit, bool Needed, const char* Message, QString& Field) {
  // With Needed false the text is copied into Field unchecked. Otherwise a missing folder is
  // created when the text is an absolute path, and the check fails when it is still not a folder
  // or the path is relative, so "logs" is never created and is refused. On failure Field is left
  // unchanged and false is returned.
  const QString Text = Edit->text();
  if (Needed && !QFileInfo(Text).isDir()) {
    // Only an absolute path is made: a relative one would land below whatever folder the program runs in.
    if (!Text.trimmed().isEmpty() && QDir::isAbsolutePath(Text)) QDir().mkpath(Text);
    if (!QFileInfo(Text).isDir() || !QDir::isAbsolutePath(Text)) {
      MessageDlg(T(Message) + QStringLiteral("    "), mtWarning, mbOK);
      // Focus moves only to an enabled edit, since a disabled one cannot take it.
      if (Edit->isEnabled()) {
        // The field may stand on a tab the user is not looking at: its tab comes forward first.
        for (int I = 0; I < tcSettings->count(); ++I)
          if (tcSettings->widget(I)->isAncestorOf(Edit)) tcSettings->setCurrentIndex(I);
        Edit->setFocus();
      }
      return false;
    }
  }
  Field = Text;
  return true;
}

void TfmSettings::bSaveSettingsClick() {
  // Checked in this order and the first failure stops: a folder accepted earlier is already in the
  // record, and leaving by Cancel reloads it from the file.
  if (!CheckFolder(edLogDirectory, chkEnableLogging->isChecked(), "Please specify log directory or disable logging",
                   Settings.LogDirectory))
    return;
  if (!CheckFolder(edAutoSaveDir, chkAutoSaveDupList->isChecked(),
                   "Please specify a directory or disable duplicate list AutoSave", Settings.AutoSaveDupsDirectory))
    return;
  if (!CheckFolder(edFolderToMove, true, "Please specify a directory to move duplicates", Settings.DupMovePathToMove))
    return;
  // The period comes from the box and the spin box together: ticked with 30 days stores 30,
  // unticked stores 0.
  Settings.AutoDeleteLogPeriod = chkAutoDelete->isChecked() ? DaysSpin->value() : 0;
  QStringList Exclusions;
  // The list's entries are copied in their shown order, replacing the record's list.
  for (int I = 0; I < lbPermanentExclusions->count(); ++I) Exclusions << lbPermanentExclusions->item(I)->text();
  Settings.PermanentExclusions = Exclusions;
  // Library synchronisation follows the media-library choice; iPhoto also needs its hook present
  // and reporting true, and either the iPhoto library mode or a Photos hook that is missing or
  // reports false.
  Settings.fSync_iTunes = Settings.ShowDuplicatesInMediaLib();
  Settings.fSync_WMP = Settings.ShowDuplicatesInMediaLib();
  Settings.fSync_iPhoto = Settings.ShowDuplicatesInMediaLib() && SettingsHooks.IsIPhotoAvailable &&
                          SettingsHooks.IsIPhotoAvailable() &&
                          (ModeLibrary(Settings.ComparisonMode()) == TModeLibrary::mlIPhoto ||
                           !(SettingsHooks.IsPhotosAvailable && SettingsHooks.IsPhotosAvailable()));
  // The file is written before the dialog closes with mrOk, which done passes through unchanged.
  Settings.SaveSettings(false);
  done(mrOk);
}

// Escape and the window's close both reach reject, so they too take done's reload path.
void TfmSettings::reject() { done(mrCancel); }

void TfmSettings::HoverHelpShown(QWidget* Control, const QString& TranslatedText) {
  TZuqForm::HoverHelpShown(Control, TranslatedText);
  // The hover text goes to the main window's status line after a space, and fStatusShown records
  // that it came from here.
  MainWindowSetStatusInfo(QStringLiteral(" ") + TranslatedText);
  fStatusShown = true;
}

void TfmSettings::HoverHelpHidden(QWidget* Control) {
  TZuqForm::HoverHelpHidden(Control);
  // Only our own text is taken away: closing the dialog leaves the main window's status line as it was.
  if (!fStatusShown) return;
  fStatusShown = false;
  MainWindowSetStatusInfo(QString());
}

// Every result other than mrOk, from Cancel, Escape, the window's close or the two tool buttons,
// is passed on as mrCancel.
void TfmSettings::done(int Result) {
  if (Result != mrOk) {
    // Every way out but OK drops the live edits: the file's values come back into the record.
    Result = mrCancel;
    Settings.LoadSettings(true);
    UpdateFromSettings();
  }
  TZuqForm::done(Result);
}

// UpdateFromSettings must read the record while it holds the defaults, so the controls show them;
// LoadSettings(false) runs only after that.
void TfmSettings::bRestoreDefaultsClick() {
  Settings.ResetToDefaults();
  UpdateFromSettings();
  Settings.LoadSettings(false);
}

// Browsing starts from the edit's text, and the edit changes only when a folder is chosen.
void TfmSettings::BrowseInto(QLineEdit* Edit) {
  QString Dir = Edit->text();
  if (BrowseForFolder(T("Select Directory"), Dir, this, false, true)) Edit->setText(Dir);
}

// ---- exclusion list and tools ----

bool TfmSettings::ConfirmExclusionChange(const char* Question) {
  // The question and the fixed warning are joined by CRLF; true only for Yes.
  return MessageDlg(T(Question) + QStringLiteral("\r\n") +
                        T("WARNING: Do NOT modify this list until you exactly know what are you doing.") +
                        QStringLiteral("     "),
                    mtConfirmation, mbYes | mbNo) == mrYes;
}

void TfmSettings::bAddClick() {
  QString Dir;
  // An existing entry with the same text ends the click silently, before any question.
  if (!BrowseForFolder(T("Select Directory"), Dir, this, true, false)) return;
  // Folder names are case-sensitive here: "/Data" and "/data" are two folders.
  for (int I = 0; I < lbPermanentExclusions->count(); ++I)
    if (lbPermanentExclusions->item(I)->text() == Dir) return;
  if (ConfirmExclusionChange("Are you sure you want to add the selected folder to the exclusion list?"))
    lbPermanentExclusions->addItem(Dir);
}

// The mask editor is set to folder masks with its description hidden; the mask is trimmed and an
// empty one dropped. Unlike a folder, a mask is added without confirmation or duplicate check.
void TfmSettings::bAddMaskClick() {
  TfmFileMaskEditor Ed(this);
  Ed.MaskType = mtFolderMask;
  Ed.HideDescription();
  Ed.setWindowTitle(T("Add mask"));
  Ed.bOK->setText(T("Add"));
  if (Dialogs().ExecModal(Ed) != mrOk) return;
  const QString Mask = Ed.edMask->text().trimmed();
  if (!Mask.isEmpty()) lbPermanentExclusions->addItem(Mask);
}

void TfmSettings::bRemoveClick() {
  QListWidgetItem* Item = lbPermanentExclusions->currentItem();
  // Needs a current item that is also selected; otherwise the user is told and nothing changes.
  if (!Item || !Item->isSelected()) {
    MessageDlg(T("No items selected. Please select the folder you want to remove.") + QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  if (!ConfirmExclusionChange("Are you sure you want to remove the selected folder from the exclusion list?")) return;
  // takeItem hands the item over, so it is deleted here; the current row and selection are then
  // cleared so the next Remove needs a new selection.
  delete lbPermanentExclusions->takeItem(lbPermanentExclusions->row(Item));
  lbPermanentExclusions->setCurrentRow(-1);
  lbPermanentExclusions->clearSelection();
}

void TfmSettings::bClearClick() {
  // An empty list is left as it is, without asking.
  if (lbPermanentExclusions->count() == 0) return;
  if (ConfirmExclusionChange("Are you sure you want to clear the exclusion list?")) lbPermanentExclusions->clear();
}

void TfmSettings::bCRCCalcClick() {
  // The calculator runs first, then this dialog closes as cancelled, so unsaved edits are reloaded
  // from the file.
  ShowCRC32Calc();
  done(mrCancel);
}

// The single shot's context is qApp, not this dialog, and its lambda captures nothing, so the
// queued call does not depend on the dialog, which is destroyed once ExecuteSettings returns.
void TfmSettings::bCleanerClick() {
  // The cleaner starts once this dialog has gone.
  QTimer::singleShot(0, qApp, [] { CleanUpTool(); });
  done(mrCancel);
}

// ---- entry points ----

int ExecuteSettings(bool OldShCtxMnuValue, bool OldShowMediaValue, bool OldAutoResolveValue) {
  // The three old values are copied before UpdateFromSettings so the rules that use them see the
  // caller's values; the result is reduced to mrOk or mrCancel.
  TfmSettings Dlg(ZuqMainWindow());
  Dlg.OldShCtxMnuValue = OldShCtxMnuValue;
  Dlg.OldShowMediaValue = OldShowMediaValue;
  Dlg.OldAutoResolveValue = OldAutoResolveValue;
  Dlg.UpdateFromSettings();
  const int Result = Dialogs().ExecModal(Dlg);
  return Result == mrOk ? mrOk : mrCancel;
}

// Registers ExecuteSettings as the main window's settings entry point.
void InstallSettingsDialogs() {
  MainWindowDialogs.ExecuteSettings = [](bool OldShCtxMnuValue, bool OldShowMediaValue, bool OldAutoResolveValue) {
    return ExecuteSettings(OldShCtxMnuValue, OldShowMediaValue, OldAutoResolveValue);
  };
}
