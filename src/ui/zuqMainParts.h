#pragma once
// The doors between the main window and its parts (scan, actions, lists, preview, look). A part is made with the
// doors it needs: the window's door (the window's controls it reads and the calls it makes of the window) and
// the doors of the parts made before it (their controls and calls another part may use). A part answers the
// window through Qt signals or through its own door; it includes neither the window's unit nor another part, so
// everything one piece of the window may touch of another is listed here.
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>

#include "engine/zuqExportList.h"
#include "engine/zuqProcessing.h"
#include "plugins/media/zuqScannerBase.h"
#include "ui/zuqMainLogic.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;
class TFilePreview;
class THeaderClickController;
class TResultGridModel;
class TSummaryChart;
class TZuqGrid;
class TZuqIniFile;

// The main window's own controls that its parts read or change (object names as given).
struct TMainControls {
  QWidget* MainForm = nullptr;  // the window itself
  QFrame* layMainHeader = nullptr;
  QPushButton* cbStep1 = nullptr;
  QPushButton* cbStep2 = nullptr;
  QPushButton* cbStep3 = nullptr;
  QWidget* layStep1Buttons = nullptr;
  QToolButton* btnHelp = nullptr;
  QStackedWidget* layMainBody = nullptr;
  QWidget* tiStep2 = nullptr;
  QWidget* tiStep3 = nullptr;
  QLabel* lbSelectFolders = nullptr;
  QPushButton* btnDirectory = nullptr;
  QLineEdit* cleDirectory = nullptr;
  QAction* EnterButton = nullptr;
  QListWidget* lbInclude = nullptr;
  QListWidget* lbExclude = nullptr;
  QLabel* layArrowLInc = nullptr;
  QLabel* layArrowRInc = nullptr;
  QLabel* layArrowLExc = nullptr;
  QLabel* layArrowRExc = nullptr;
  QPushButton* btnAddFolder = nullptr;
  QLineEdit* edIncFileTypes = nullptr;
  QLineEdit* edExcFileTypes = nullptr;
  QPushButton* bIncFileTypes = nullptr;
  QPushButton* bExcFileTypes = nullptr;
  QCheckBox* chkMinSize = nullptr;
  QCheckBox* chkMaxSize = nullptr;
  QDoubleSpinBox* nbMinSize = nullptr;
  QDoubleSpinBox* nbMaxSize = nullptr;
  QComboBox* cbMinSize = nullptr;
  QComboBox* cbMaxSize = nullptr;
  QWidget* layMainButton = nullptr;
  QPushButton* crbStart = nullptr;
  QWidget* layStep2BodyZero = nullptr;
  QTableView* sgFileList = nullptr;
  TResultGridModel* fGridModel = nullptr;
  QFrame* sbStatus = nullptr;
  QLabel* txtVersion = nullptr;
  QLabel* txtTimer = nullptr;
  QWidget* layStatInfoCorrectAllign = nullptr;
  QLabel* Text3 = nullptr;
  QLabel* Text4 = nullptr;
  QMenu* pmColumns = nullptr;
  QMenu* pmForFileList = nullptr;
  QMenu* pmDuplicates = nullptr;
  QTimer* RunTimer = nullptr;
};

// The main window as its parts see it: its controls and the calls they make of it.
class TMainWindowDoor : public TMainControls {
 public:
  virtual ~TMainWindowDoor() = default;

  // Life cycle, status line, hover help, the throttled message pump and the deferred command.
  virtual bool Exiting() const = 0;
  // A running action stops after the file in hand (the window closes, the session ends).
  virtual bool StopRequested() const = 0;
  // A file action (batch, single file, undo) runs between these two calls: a close asked for meanwhile waits
  // for its end, so no action is left half-done.
  virtual void ActionStarts() = 0;
  virtual void ActionEnds() = 0;
  virtual void SetStatusInfo(const QString& Value) = 0;
  virtual void SetHoverHelp(QWidget* Control, const QString& Text) = 0;
  virtual void ProcessMessages() = 0;
  virtual void DeferCommand(std::function<void()> Command) = 0;
  // The window state before it was minimised, restored after a scan.
  virtual Qt::WindowStates LastWindowState() const = 0;
  // A modal window (dialog, message box, picker) is open over the window: none of its controls can be clicked.
  virtual bool ModalWindowOpen() const = 0;

  // Steps and the lock of the interface.
  virtual int ActiveStep() const = 0;
  virtual void SetActiveStep(int AStep, bool ARefresh) = 0;
  virtual void SetStepButtonStyle(QPushButton* Button, bool Selected, const QString& Caption,
                                  const QString& Description) = 0;
  virtual void DisableInterface() = 0;
  virtual void EnableInterface() = 0;
  virtual bool InterfaceDisabled() const = 0;
  // No preview is built while set (the window is being rebuilt).
  virtual void SetPreviewDisabled(bool Value) = 0;
  // Asks for a new preview of the current row (built after the preview timer's wait).
  virtual void UpdatePreview() = 0;

  // Modes and results.
  virtual const MainLogic::TModeView& ModeView() const = 0;
  virtual void CheckMode(bool LoadSettings) = 0;
  virtual void SetScanModeCaption() = 0;
  virtual void CheckColumns() = 0;
  virtual void UpdateImportButtons() = 0;
  virtual bool FirstScan() const = 0;
  virtual void SetFirstScan(bool Value) = 0;
  virtual void ClearResults() = 0;
  // The engine's results were replaced (a list was loaded): the window lets go of what it showed of the old ones,
  // as ClearResults does, and leaves the engine's new ones alone.
  virtual void ResultsReplaced() = 0;
  virtual TActionHistory& ActionHistory() = 0;

  // Step 1.
  virtual QStringList FolderListItems(int Side) const = 0;
  virtual void LoadModeFolderLists(bool AMasksOnly, TZuqIniFile* AIni = nullptr) = 0;
  virtual void SaveModeFolderLists(TZuqIniFile* AIni = nullptr) = 0;
  virtual void ReinitDirectoryControlsView() = 0;
};

// The scan part's controls the other parts read or change.
struct TScanControls {
  QWidget* layStep2Buttons = nullptr;
  QWidget* layStep3Buttons = nullptr;
  QPushButton* crbRescan = nullptr;
  QPushButton* crbClearResults = nullptr;
  QMenu* pmClearResults = nullptr;
  QMenu* pmLoadList = nullptr;
  QProgressBar* pbProgress = nullptr;
  QLabel* txtWait = nullptr;
  QWidget* layStopScan = nullptr;
  QLabel* txtProgressStatus = nullptr;
  QPushButton* lbRemoveAll = nullptr;
  QWidget* Category = nullptr;
  QLabel* lbSortYourRes = nullptr;
  QLabel* lbIPhotoModeOnly = nullptr;
  QPushButton* CategoryButtons[7] = {};
  QLabel* CategoryCaptions[7] = {};
  QSplitter* PreviewSplitter = nullptr;
  QWidget* PreviewPanel = nullptr;
  TSummaryChart* layChart = nullptr;
  THeaderClickController* fHeaderClickController = nullptr;
  QLabel* edFilesScanned = nullptr;
  QLabel* edOriginalFiles = nullptr;
  QLabel* Text5 = nullptr;
  QLabel* edSizeStats = nullptr;
  QLabel* Text6 = nullptr;
  QLabel* edSelected = nullptr;
  QLabel* edScanNote = nullptr;  // the short note of the status bar in step 3 (an incomplete scan)
};

// The scan part as the other parts see it.
class TScanPartDoor : public TScanControls {
 public:
  virtual ~TScanPartDoor() = default;
  virtual TZuqGrid* Grid() const = 0;
  // 0 idle, 1 scanning, 2 stopping.
  virtual int StartTag() const = 0;
  virtual void SetProgressImage(int Percent) = 0;
  // The empty ring under the progress arc.
  virtual void SetProgressNullImage(const QPixmap& Image) = 0;
  virtual void SetStep2Caption(const QString& AText) = 0;
  virtual void SetBusyScanButtons() = 0;
  virtual void SetIdleScanButtons() = 0;
  virtual void SetCheckAll() = 0;
  virtual void UpdateResultButtons() = 0;
  virtual void UpdateStatsInfo() = 0;
  virtual void DrawPieChart(bool ARecompute) = 0;
  virtual void CategoryClick(int Category) = 0;
  virtual const TSummaryInfo& LastSummaryInfo() const = 0;
  virtual void SetLastSummaryInfo(const TSummaryInfo& Info) = 0;
  virtual const TExportInfo& ExportInfo() const = 0;
  virtual void SetExportDirs(const QStringList& Dirs) = 0;
  virtual void RegisterCommand(const QString& ItemName, std::function<void()> Command) = 0;
};

// The action part's buttons the other parts lay out.
struct TActionsControls {
  QWidget* layStep3ContrBtns = nullptr;
  QPushButton* bDuplicates = nullptr;
  QPushButton* bProcessSelection = nullptr;
  QPushButton* crbDeleteChecked = nullptr;
  QPushButton* btnUndo = nullptr;
};
// The action part as the other parts see it.
class TActionsPartDoor : public TActionsControls {
 public:
  virtual ~TActionsPartDoor() = default;
  // Enables the step-3 action buttons by the grid's row count.
  virtual void UpdateResultButtons() = 0;
  virtual void UpdateUndoButton() = 0;
};

// The list part's buttons the other parts lay out.
struct TListsControls {
  QPushButton* crbImportList = nullptr;
  QPushButton* crbImportListStep2 = nullptr;
  QPushButton* bExport = nullptr;
};

// The preview part as the window's look sees it.
struct TPreviewControls {
  QPushButton* btnPreview = nullptr;
  TFilePreview* PreviewBackground = nullptr;
};
class TPreviewPartDoor : public TPreviewControls {
 public:
  virtual ~TPreviewPartDoor() = default;
  virtual void UpdatePreview() = 0;
  // A guided tip over the panel holds the preview back until it is hidden.
  virtual void SetBalloonNeedClearPrew(bool Value) = 0;
};
