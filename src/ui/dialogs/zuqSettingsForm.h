#pragma once
// The settings dialog TfmSettings. It edits the one settings record in place: every option control writes its
// field the moment it changes, and the mode buttons apply their rules (zuqSettingsRules). OK checks the three
// folders, stores what is not written live and saves the record; every other way of closing (Cancel, the close
// box, a Tools button) reads the settings file back, so the live edits are dropped.
//
//   Settings.LoadSettings(true);
//   TfmSettings Dlg(Main);
//   Dlg.OldShCtxMnuValue = ...; Dlg.OldShowMediaValue = ...; Dlg.OldAutoResolveValue = ...;
//   Dlg.UpdateFromSettings();
//   const int Result = Dialogs().ExecModal(Dlg);   // 1: checked and saved; 2: read back from the file
#include <QString>

#include <functional>
#include <vector>

#include "ui/dialogs/zuqSettingsRules.h"
#include "ui/zuqControlUtils.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

class TfmSettings : public TZuqForm {
  Q_OBJECT
 public:
  explicit TfmSettings(QWidget* Parent = nullptr);
  ~TfmSettings() override;

  // Copies the record into every control (running the mode's rule first).
  void UpdateFromSettings();

  // The state at the time the dialog was opened.
  bool OldShCtxMnuValue = false;
  bool OldShowMediaValue = false;
  bool OldAutoResolveValue = false;

  // Button handlers (also for tests).
  void bSaveSettingsClick();
  void bRestoreDefaultsClick();
  void bAddClick();
  void bAddMaskClick();
  void bRemoveClick();
  void bClearClick();
  void bCRCCalcClick();
  void bCleanerClick();

  const TSettingsView& View() const { return fView; }

  QTabWidget* tcSettings = nullptr;
  // File Search
  QRadioButton *rbCRC = nullptr, *rbB2B = nullptr, *rbFilenameOnly = nullptr, *rbMusic = nullptr, *rbOutlook = nullptr,
               *rbContacts = nullptr, *rbItunes = nullptr, *rbIphoto = nullptr, *rbPhotos = nullptr,
               *rbGoogleDrive = nullptr, *rnMasterMode = nullptr, *rbDropboxDrive = nullptr, *rbOTLKMosx = nullptr,
               *rbOTLKCosx = nullptr, *rbSimilarPictures = nullptr;
  QRadioButton* rbSameMusic = nullptr;
  QComboBox* cbPictureSimilarity = nullptr;  // the similarity level of "Similar Pictures"
  QComboBox* cbPictureKeep = nullptr;        // which picture of a group is kept
  QComboBox* cbSoundSimilarity = nullptr;    // the similarity level of "Same Music (by sound)"
  QCheckBox *chkIncludeFilename = nullptr, *chkIncludeExtension = nullptr, *chkIncludeFileSize = nullptr,
            *chkIncludeEXIF = nullptr;
  QFrame* rSettings = nullptr;
  QCheckBox *chkSkipTemp = nullptr, *chkProtectSystemFiles = nullptr, *chkSkipSysApp = nullptr,
            *chkSkipCompressed = nullptr, *chkSkipZero = nullptr, *chkScanSubdirs = nullptr,
            *chkSkipRecycler = nullptr, *chkIncludeHidden = nullptr, *chkRemoveEmpty = nullptr,
            *chkSkipNtfsJunction = nullptr, *chkSkipNtfsHardLinks = nullptr, *chkExcludeContainer = nullptr,
            *ChkShowDupInMediaLib = nullptr, *chkSkipMacApp = nullptr, *chkMasterSelect = nullptr,
            *chkSyncWMP = nullptr, *chkSyncITunes = nullptr, *chkSyncIPhoto = nullptr;
  QLabel* txtChangeNote = nullptr;
  // General
  QLineEdit* edFolderToMove = nullptr;
  QToolButton* sbSelectMoveFolder = nullptr;
  QCheckBox *chkCheckUpdates = nullptr, *chkMaximizeOnStartup = nullptr, *chkShowWLCM = nullptr,
            *chkUseWizard = nullptr, *chkKeepFS = nullptr, *chkKeepUserSettings = nullptr,
            *chkDisableSafetyLock = nullptr, *chkAutoRemove = nullptr, *chkAutoSaveDupList = nullptr,
            *chkShowConfMessag = nullptr, *chkTurnTipMode = nullptr, *chkShellContext = nullptr;
  QLineEdit* edAutoSaveDir = nullptr;
  QToolButton* sbAutoSaveDir = nullptr;
  QComboBox* cbLanguages = nullptr;
  // Logging
  QCheckBox* chkEnableLogging = nullptr;
  QGroupBox* gbLogDirectory = nullptr;
  QLineEdit* edLogDirectory = nullptr;
  QToolButton* sbSelectDirectory = nullptr;
  QPushButton* bOpenLogs = nullptr;
  QCheckBox* chkAutoDelete = nullptr;
  QSpinBox* DaysSpin = nullptr;
  QGroupBox* gbLogEvents = nullptr;
  QCheckBox *chkFileFound = nullptr, *chkFileSkipped = nullptr, *chkFileRenamed = nullptr, *chkFileMoved = nullptr,
            *chkFileDeleted = nullptr, *chkSymLink = nullptr, *chkFolderScanned = nullptr,
            *chkFolderSkipped = nullptr, *chkMediaLibSyncOk = nullptr, *chkMediaLibSyncFail = nullptr;
  // Music Tags
  QCheckBox *chkTitle = nullptr, *chkArtist = nullptr, *chkAlbum = nullptr, *chkTrack = nullptr, *chkYear = nullptr,
            *chkGenre = nullptr, *chkDuration = nullptr, *chkBitRate = nullptr, *chkCombined = nullptr;
  // Contacts and Emails
  QGroupBox *rctEmails = nullptr, *rctContacts = nullptr;
  QCheckBox *chkFrom = nullptr, *chkTo = nullptr, *chkSubject = nullptr, *chkReceivedDate = nullptr,
            *chkBodySize = nullptr, *chkContent = nullptr, *chkSubfolders = nullptr, *chkCaseSensitive = nullptr,
            *chkEmail = nullptr, *chkName = nullptr, *chkContactSubfolders = nullptr;
  // Tools
  QPushButton *bCRCCalc = nullptr, *bCleaner = nullptr;
  // Advanced Settings
  QToolButton *bAdd = nullptr, *bAddMask = nullptr, *bRemove = nullptr, *bClear = nullptr;
  QListWidget* lbPermanentExclusions = nullptr;
  // Bottom bar
  QPushButton *bRestoreDefaults = nullptr, *bSaveSettings = nullptr, *bCancel = nullptr;

 public slots:
  void done(int Result) override;

 protected:
  void reject() override;
  // The hover text also shows in the main window's status line while the pointer is over the control.
  void HoverHelpShown(QWidget* Control, const QString& TranslatedText) override;
  void HoverHelpHidden(QWidget* Control) override;

 private:
  void BuildFileSearchTab();
  void BuildGeneralTab();
  void BuildLoggingTab();
  void BuildMusicTagsTab();
  void BuildOutlookTab();
  void BuildToolsTab();
  void BuildAdvancedTab();
  QCheckBox* Box(QWidget* Parent, const char* Name, const char* Caption, const char* Hover);
  // A box bound to one field or member: Read fills it, Write stores it on every change.
  void Bind(QCheckBox* B, std::function<bool()> Read, std::function<void(bool)> Write);
  void ModeClicked(std::uint8_t Mode);
  // Draws fView into the rule-driven controls.
  void Draw();
  // One of OK's three folder checks: false (after its warning) when the folder neither exists nor can be made.
  bool CheckFolder(QLineEdit* Edit, bool Needed, const char* Message, QString& Field);
  void BrowseInto(QLineEdit* Edit);
  bool ConfirmExclusionChange(const char* Question);

  struct TBinding {
    QCheckBox* Box;
    std::function<bool()> Read;
    std::function<void(bool)> Write;
  };
  std::vector<TBinding> fBindings;
  std::vector<std::pair<QRadioButton*, std::uint8_t>> fModeButtons;
  QButtonGroup* fModeGroup = nullptr;
  TSettingsView fView;
  bool fDrawing = false;
  bool fStatusShown = false;  // a hover text of ours is in the main window's status line
};

// Opens the dialog as the main window's settings command does (after its LoadSettings) and returns its modal
// result.
int ExecuteSettings(bool OldShCtxMnuValue, bool OldShowMediaValue, bool OldAutoResolveValue);
// Sets the settings entry of MainWindowDialogs.
void InstallSettingsDialogs();
