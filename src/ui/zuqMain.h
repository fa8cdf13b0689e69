#pragma once
// The main window TfmMain: the header with the three step buttons, the scan-mode button and the help menu; step 1
// with the two folder lists in their drop zones, the path bar, the file masks and the size limits; the body
// pages of steps 2 and 3; the status bar. It owns the engine (created with the window, freed with it), the
// deferred-command timer, the start-up timer and the caption timer, reads the command-line queue, switches the
// comparison mode and stores step 1 per mode in the settings file.
//
// The decisions (what a mode shows, which folder is taken, what is stored where) are in zuqMainLogic; this unit
// applies them to the controls. Every message and picker goes through Dialogs() (zuqDialogs.h). Controls keep
// their given object names, so tests find them with findChild.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

#include "engine/zuqProcessing.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqMainParts.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class QVariantAnimation;
class TMainActions;
class TMainLists;
class TMainLook;
class TMainPreview;
class TMainScan;
class TResultGridModel;
class TZuqIniFile;

class TfmMain : public TZuqForm, private TMainWindowDoor {
  Q_OBJECT
 public:
  // FormCreate: builds the window, creates the engine, loads step 1 of the current mode and arms the start-up
  // timer. The one instance is fmMain.
  explicit TfmMain(QWidget* Parent = nullptr);
  // FormDestroy: logs the end, stops and joins a running scan, frees the engine.
  ~TfmMain() override;

  // ---- life cycle ----
  // Places AForm centred over this window (see MainLogic::AlignCenterPos).
  void AlignCenter(QWidget* AForm);
  // The status line.
  QString StatusInfo() const;
  void SetStatusInfo(const QString& Value) override;
  void SetHoverHelp(QWidget* Control, const QString& Text) override { TZuqForm::SetHoverHelp(Control, Text); }
  // Takes the command-line entries other starts left in the queue: added as folders in the modes 0 to 3, a
  // message otherwise. A call while one runs (a message box of it is open) leaves the entries for the next.
  void CheckShellQueue();
  // The start-up timer's sequence (maximise, front, queue, welcome screen, tips, update check, wizard).
  void CheckTimerTimer();
  // The throttled message pump of long operations: at most once a second, never nested.
  void ProcessMessages() override;
  // Runs Command from the message loop about 100 ms later; arming again before then replaces it. The command
  // runs once (the timer stops before it runs).
  void DeferCommand(std::function<void()> Command) override;
  bool Exiting() const override { return fExiting; }
  // True once the window closes or the session ends: a running action stops after the file in hand.
  bool StopRequested() const override;
  // The session ends (SIGTERM, SIGHUP): the close the window's close button makes, without its question; a
  // running action stops after the file in hand first, and its undo journal stays for the next start.
  void CloseBySignal(int Signal);
  // The last run ended (a logout, a kill) while files of its actions could still be undone: says what was moved
  // where and offers to put it back. Part of the start-up sequence.
  void OfferInterruptedActions();
  // A change of an mbox mailbox was cut off last time (a kill): names each mailbox and the recovery copy beside it
  // that holds its mail as it was, and what to do with it. Part of the start-up sequence, said once per start.
  void TellCutOffMailboxChanges();
  void ActionStarts() override;
  void ActionEnds() override;
  // True while a close the user asked for waits for the running action.
  bool CloseAfterAction() const { return fCloseAfterAction; }
  Qt::WindowStates LastWindowState() const override { return LastState; }
  // A modal window (dialog, message box, picker) is open over this one.
  bool ModalWindowOpen() const override { return fModalWindowOpen; }

  // ---- steps ----
  int ActiveStep() const override { return fActiveStep; }
  void SetActiveStep(int AStep, bool ARefresh) override;
  // Locking for a long operation and unlocking; while locked, handed-over folders are refused.
  void DisableInterface() override;
  void EnableInterface() override;
  bool InterfaceDisabled() const override { return fDisabledUI; }
  void SetPreviewDisabled(bool Value) override { fDisablePreview = Value; }
  void UpdatePreview() override;
  void SetStepButtonStyle(QPushButton* Button, bool Selected, const QString& Caption,
                          const QString& Description) override;

  // ---- modes ----
  bool IsFileMode() const;
  // The import buttons: enabled in the modes whose results a list can hold (not while the window is locked).
  void UpdateImportButtons() override;
  void CheckMode(bool LoadSettings) override;
  void SetScanModeCaption() override;
  void CheckColumns() override;
  // The settings command: the settings dialog, or with a forced mode (fSettingsForceMode >= 0) the switch to
  // that mode without it, then everything the change makes stale.
  void btnSettingsClick();
  // The scan-mode button (ticks the current mode's item, pops the menu up) and the handler of its items.
  void btnScanModeClick();
  void miScanModeCommonClick(int Position);
  // Results present (a scan ran or a list was loaded); cleared with the results.
  bool FirstScan() const override { return fFirstScan; }
  void SetFirstScan(bool Value) override { fFirstScan = Value; }
  // Clears the results without asking.
  void ClearResults() override;
  void ResultsReplaced() override;

  // ---- step 1 ----
  int ActiveFolderList() const { return fActiveFolderList; }
  void SetActiveFolderList(int Value);
  // Folders handed over from the command line (modes 0 to 3).
  void AddIncludeFolders(const QStringList& APathList);
  // One folder to the include or exclude list, or a mask to the exclude list, after the checks.
  void AddIncludeFolder(const QString& APath);
  void AddExcludeFolder(const QString& APath);
  void AddExcludeMask(const QString& APath);
  // 5 when APath may be added beside the other list's folders, else the answer (2 Cancel, 5 Ignore) to the
  // overlap question.
  int CheckFolderOverlap(const QString& APath, QListWidget* AOtherList);
  // The add buttons (Side 1 or 2, 0 = the active list) and the path bar's folder button.
  void lSelectFoldersDClick(int Side);
  void bRemoveClick();
  void bClearClick();
  void cleDirectoryEnterBtnClick();
  void bIncFileTypesClick();
  void bExcFileTypesClick();
  // Handles a drop of Data on the include (Side 1) or exclude (Side 2) list.
  void DropFolders(int Side, const QMimeData* Data);
  // The step-1 storage of the current mode: loads the masks and, unless AMasksOnly, the lists, limits and bounds;
  // saves them. AIni nullptr = the settings file.
  void LoadModeFolderLists(bool AMasksOnly, TZuqIniFile* AIni = nullptr) override;
  void SaveModeFolderLists(TZuqIniFile* AIni = nullptr) override;
  void ReinitDirectoryControlsView() override;
  void LayoutDropZones(bool AMeasureHidden);
  void HideTxtDropFodersTimerTimer();
  // Current texts of a folder list.
  QStringList FolderListItems(int Side) const override;

  // ---- the four refusal warnings (run at once, or deferred through the command timer) ----
  void ShowDropWarningSysApp();
  void ShowDropWarningExclusion();
  void ShowDropWarningHidden();
  void ShowDropWarningVarious();

  // The scan the scan wizard set up: its mask, no exclusions, its folders (one a line), no size limits, then the
  // scan, which the resolve assistant follows.
  void StartWizardScan(const QString& AMask, const QString& AFolderListText);
  // Switches to AMode as the scan-mode menu does (the settings, the engine and step 1 follow).
  void ForceComparisonMode(std::uint8_t AMode);

  // ---- help menu ----
  void miQSGuideClick();
  void miTipsOnOffClick();

  // ---- state used by the later parts of the window ----
  TActionHistory& ActionHistory() override { return fActionHistory; }

  // What the current mode shows (kept for the step-3 controls that apply it).
  const MainLogic::TModeView& ModeView() const override { return fModeView; }
  // The scan, its progress, the result grid and the summary (zuqMainScan).
  TMainScan* Scan() const { return fScan; }
  // Acting on the results: selection rules, batch actions, undo, single-row commands (zuqMainActions).
  TMainActions* Actions() const { return fActions; }
  // Importing, saving and exporting result lists (zuqMainLists).
  TMainLists* Lists() const { return fLists; }
  // The preview pane of step 3 (zuqMainPreview) and the window's tips, hover texts and layout (zuqMainLook).
  TMainPreview* Preview() const { return fPreview; }
  TMainLook* Look() const { return fLook; }

 protected:
  void closeEvent(QCloseEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void showEvent(QShowEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void changeEvent(QEvent* E) override;
  bool event(QEvent* E) override;
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void reject() override;
  void HoverHelpShown(QWidget* Control, const QString& TranslatedText) override;
  void HoverHelpHidden(QWidget* Control) override;

 private:
  int fSettingsForceMode = -1;

  // ---- controls (object names as given) ----
  QPushButton* btnScanMode = nullptr;
  QLabel* lbScanMode = nullptr;
  QLabel* lcScanModeCaption = nullptr;
  QWidget* tiStep1 = nullptr;
  QWidget* laySelectFolders = nullptr;
  QPushButton* bClear = nullptr;
  QWidget* layFolderList = nullptr;
  QWidget* layInclude = nullptr;
  QWidget* layExclude = nullptr;
  QFrame* rcBgInclude = nullptr;
  QFrame* rcBgExclude = nullptr;
  QWidget* DropInclude = nullptr;
  QWidget* DropExclude = nullptr;
  QLabel* txtInfoInc = nullptr;
  QLabel* txtInfoExc = nullptr;
  QLabel* lbIncludeCaption = nullptr;
  QLabel* lbExcludeCaption = nullptr;
  QPushButton* btnAddFolder2 = nullptr;
  QLabel* lbAddFolder = nullptr;
  QLabel* lbAddFolder2 = nullptr;
  QToolButton* layDBoxRefreshIn = nullptr;
  QToolButton* layDBoxRefreshEx = nullptr;
  QLabel* imgStar = nullptr;
  QLabel* lbSelectFTypes = nullptr;
  QLabel* lbSelectFSize = nullptr;
  QWidget* laySBInfo = nullptr;
  QLabel* StatusText = nullptr;
  QMenu* pmScanMode = nullptr;
  QMenu* pmHelp = nullptr;
  QTimer* CheckTimer = nullptr;
  QTimer* HideTxtDropFodersTimer = nullptr;

  // The help menu's items and the result grid menu's items the window names for the mode.
  QAction* miSettings = nullptr;
  QAction* miUpdate = nullptr;
  QAction* miAbout = nullptr;
  QAction* miOpenAssistant = nullptr;
  QAction* miTipsOnOff = nullptr;
  QAction* miHelp = nullptr;
  QAction* miQSGuide = nullptr;
  QAction* miQuit = nullptr;
  QAction* miDeleteFile = nullptr;
  QAction* miOpenFileWithAssocProg = nullptr;
  QAction* miOpenFileFolder = nullptr;
  QAction* miSelectOriginal = nullptr;
  QAction* miAllButFolder = nullptr;
  QAction* miAllButFolderSub = nullptr;
  QAction* miAllButCustomFolder = nullptr;

  void BuildHeader();
  void BuildStep1();
  void BuildStep2And3();
  void BuildStatusBar();
  void BuildMenus();
  QWidget* BuildZone(int Side);
  void Retranslate();
  void FormResize();
  bool FormCloseQuery();
  void FormClose();
  // The step-1 lists, masks and bounds into the settings file object (AIni, else the settings'), not written.
  void StoreModeFolderLists(TZuqIniFile* AIni);
  void SaveSettingsAtClose();

  QListWidget* ListOfSide(int Side) const;
  QListWidget* ActiveList() const;
  int AddItemsBoxWithIconDelete(QListWidget* Lb, const QString& Text);
  void ListChanged(QListWidget* Lb);
  void UpdateItems(QListWidget* Lb);
  void ItemDeleteIconClick(QListWidget* Lb, int Row);
  void ApplyZoneColors();
  QString ActiveListCaption() const;
  void UpdateClearListHover();
  void SetDropArrowsAnimation(bool AOn);
  void PlaceArrows(int Side);
  // The Dropbox logo of a drop zone above its hint, when wanted and the zone has room; hidden otherwise.
  void PlaceDropboxLogo(int Side, bool AWanted);
  void ShowDropWarning(MainLogic::TDropWarning Kind);
  void UpdateSizeLimitControls();
  void edFileTypesTextEdited(QLineEdit* Edit);
  void imgDBoxRefreshClick();
  void SyncScanModeMenu();
  bool ListContains(QListWidget* Lb, const QString& Path) const;
  // Follows the user's clicks and keys in this window: which list, if any, they chose by their own input.
  void NoteUserInput(QWidget* Target, QEvent* E);
  void PlaceByDefault();

  bool fExiting = false;
  int fActionsRunning = 0;
  bool fDefaultPlacement = false;  // no stored bounds: the window is placed by DefaultBounds
  QSize fPlacedSize;
  bool fCloseAfterAction = false;
  bool fCloseBySignal = false;
  bool fInterruptedOffered = false;  // the undo journal's earlier runs were read and offered
  bool fDisabledUI = false;
  bool fDisablePreview = false;
  bool fFirstScan = false;
  bool UserConfirm = false;
  bool fInShellQueue = false;
  bool fInRemove = false;
  bool fInProcessMessages = false;
  bool fLayoutPass = false;  // the window's Tag 991: creation or a layout pass is running
  bool fModalWindowOpen = false;
  int fActiveStep = 1;
  int fActiveFolderList = 0;
  // The list a path typed in cleDirectory goes to: the exclude list (2) only when the user's own last click or key
  // in this window, before the path edit, was in that list; else the include list. Set by TUserChoiceWatch from
  // the user's input alone: a focus the window hands on by itself (a tip closed over a list, the window coming
  // back to the front after a dialog) chooses nothing and takes no choice back.
  int fListChosenByUser = 0;  // the list (1, 2) the user last clicked or typed in; 0 when none
  Qt::WindowStates LastState = Qt::WindowNoState;
  QElapsedTimer fLastPM;
  std::function<void()> fRunTimerCommand;
  TActionHistory fActionHistory;
  MainLogic::TModeView fModeView;
  QAction* fScanModeItems[MainLogic::ScanModeMenuItemCount] = {};
  QAction* fMusicColumnItems[MainLogic::MusicColumnCount] = {};
  QVariantAnimation* fArrowAnimation = nullptr;
  double fArrowOffset = 0;
  int fArrowSide = 0;
  TMainScan* fScan = nullptr;
  TMainActions* fActions = nullptr;
  TMainLists* fLists = nullptr;
  TMainPreview* fPreview = nullptr;
  TMainLook* fLook = nullptr;
};

// The one main window; nullptr before it is created and after it is destroyed.
extern QPointer<TfmMain> fmMain;
// True when the command line held a valid wait request; the main window then forces itself to the front when
// it is first shown.
extern bool StartedWithWait;
