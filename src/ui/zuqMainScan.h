#pragma once
// A scan in the main window: the start button with its checks, step 2 with the progress ring, the texts and the
// remaining time while the engine scans, the stop and the finish with its counters; step 3 with the result grid
// (check marks by mouse and keyboard, sorting by every column, the category buttons, the search filter and the
// grid's context menu), the status-bar figures and the summary pie chart with its legend.
//
// TfmMain creates one TMainScan after building its pages and calls it from the few places where a step is
// shown, the interface is locked or unlocked, the results are cleared and the columns change. The decisions are
// in zuqMainScanLogic; this unit applies them to the controls, which keep their given object names so tests
// find them with findChild on the main window. The engine is reached only through its function layer.
//
// Commands of the grid's context menu and of the step-2 links that belong to other parts of the window are
// registered with RegisterCommand under the item's object name; an item without a command is not offered.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QPixmap>
#include <QWidget>

#include <functional>

#include "engine/zuqExportList.h"
#include "engine/zuqScanEngine.h"
#include "plugins/media/zuqScannerBase.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqMainParts.h"
#include "ui/zuqMainScanLogic.h"

class QAction;
class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QSplitter;
class QTimer;
class THeaderClickController;
class TProgressRing;
class TSummaryChart;
class TZuqGrid;


class TMainScan : public QObject, private TScanPartDoor {
  Q_OBJECT
  // The window hands this part's door to the parts it makes after it.
  friend class TfmMain;

 public:
  explicit TMainScan(TMainWindowDoor* Main);
  ~TMainScan() override;

  // ---- scan run ----
  // The main button, the stop label and "Rescan": step 3 after a scan with duplicates, else stop a running scan
  // or start one, after the checks in their order.
  void crbStartClick(QObject* Sender);
  void crbStopClick(QObject* Sender) { crbStartClick(Sender); }
  // "STEP 3: Go Fix Them!": keeps the original names (outside master-select mode) and shows step 3.
  void crbNextResolveClick();
  // Reads the engine's (or the photo scanner's) progress once and shows it.
  void UpdateScanProgress();
  void ScanTimerTimer();
  void RemainingTimerTimer();
  // The ring at Percent with the file action's caption (RunTimer's Tag).
  void SetProgressImage(int Percent) override;
  void SetProgressNullImage(const QPixmap& Image) override;
  // The engine's finished-scan event (on the user-interface thread).
  void OnScanFinished(const TScanEngineSummaryInfo& Info);
  // The photo scanner's events (modes 6 and 8).
  void OnPhotoScanProgress(const TScanInfo& Info);
  void OnPhotoScanFinished();
  // The step-2 look for a running (false) or finished (true) scan.
  void SetScanStateView(bool AFinished);
  void SetStep2Caption(const QString& AText) override;
  void SetBusyScanButtons() override;
  void SetIdleScanButtons() override;
  // The scan state of the main button: 0 idle, 1 scanning, 2 stopping.
  int StartTag() const override;
  bool WizardMode() const { return fWizardMode; }
  // A scan started from the scan wizard: the resolve assistant follows its end.
  void SetWizardMode(bool AOn) { fWizardMode = AOn; }
  // The last scan was stopped before its end: its results are partial.
  bool LastScanStopped() const { return fLastScanStopped; }

  // ---- hooks called by the main window ----
  void StepShown(int AStep, bool ARefresh);
  // Step 2's start button and header caption in the current language, with nothing else of the step changed.
  void Step2TextsChanged();
  void InterfaceEnabled(bool AEnabled);
  void ResultsCleared();
  void ColumnsChanged();

  // ---- summary and chart ----
  void UpdateScanCounters();
  void DrawPieChart(bool ARecompute) override;
  void UpdateLegend();
  void UpdateStatsInfo() override;
  const TSummaryInfo& LastSummaryInfo() const override { return fLastSummaryInfo; }
  void SetLastSummaryInfo(const TSummaryInfo& Info) override { fLastSummaryInfo = Info; }
  const TExportInfo& ExportInfo() const override { return fExportInfo; }
  // The folders the reports name: the scan's include folders, or an imported list's own.
  void SetExportDirs(const QStringList& Dirs) override { fExportInfo.Dirs = Dirs; }
  const MainScanLogic::TStatsCache& StatsCache() const { return fStatsCache; }

  // ---- result grid ----
  void GridCheckChanged(int ARow, bool AChecked);
  void cbCheckAllChange();
  void SetCheckAll() override;
  void UpdateResultButtons() override;
  // The figures of a finished scan and the controls of step 3 as they stand when no scan runs.
  void ShowFinishedScanView(int Total, int Originals, int Duplicates, std::int64_t DuplicateSize);
  // Clears the results; asks first when Sender is the clear button or its menu item and the grid has rows.
  void crbClearResultsClick(QObject* Sender);
  // A category button (TFilterCategory 0 to 6).
  void CategoryClick(int Category) override;
  // The mode's category bar: the buttons and their caption shown or hidden, Archives, Documents and Other
  // enabled, the photo-library note.
  void ApplyModeView(const MainLogic::TModeView& View);
  void RefreshFilter(TFilterCategory Category);
  void btnDisableFilterClick();
  // The search / filter window; the menu item runs it deferred, "Edit Filter" at once.
  void EditSearchFilter();
  // Builds and shows the grid's context menu for the row under Pos (viewport coordinates).
  void ShowGridMenu(const QPoint& Pos);
  // Fills pmForFileList for Row (or pmLoadList for an empty grid); returns the menu to show, nullptr for none.
  QMenu* PrepareGridMenu(int Row);
  // The reduced menu of a right click on a contact's address cell.
  QMenu* PrepareAddressCellMenu(int Row);
  // The Shift range of check marks between the previous and the new current row.
  void OnGridRowChanging(int FromRow, int ToRow);
  // The exclusive choice of an address per duplicate group (contacts, columns 1 to 3).
  void EmailSelectionChanged(int Column, int ARowIndex);
  // The command of a grid-menu item ("miDeleteFile", ...) or of a step-2 link ("lbRemoveAll", "lbSaveScan"); the
  // command itself decides whether it runs at once or through the main window's command timer. A double click on
  // a row runs "miOpenFileWithAssocProg". An empty command takes the item out again.
  void RegisterCommand(const QString& ItemName, std::function<void()> Command) override;
  bool HasCommand(const QString& ItemName) const { return fCommands.contains(ItemName); }

  // The result grid's model.
  TResultGridModel* Model() const;

 signals:
  // The import buttons follow the scan buttons: false while a scan runs, true when the window is idle again.
  void ImportButtonsIdle(bool Idle);
  // The result buttons were brought up to date for a list of Rows rows.
  void ResultRowsChanged(int Rows);
  // A scan the wizard started has finished; the window then opens the resolve assistant.
  void WizardScanFinished();

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  // ---- controls (object names as given) ----
  QTimer* ScanTimer = nullptr;
  QTimer* RemainingTimer = nullptr;
  QAction* miClearResults = nullptr;
  QWidget* layStep2Body = nullptr;
  QWidget* layProgress = nullptr;
  TProgressRing* imgProgressBar = nullptr;
  QPushButton* btnStop = nullptr;
  QLabel* txtStop = nullptr;
  QWidget* layProgressStatus = nullptr;
  QWidget* layProgressAnim = nullptr;
  QLabel* imgProgressAnim = nullptr;
  QLabel* lbTimeRemain = nullptr;
  QPropertyAnimation* fAnimLayProgress = nullptr;
  QWidget* layInfoStep2 = nullptr;
  QWidget* layInfoResScan = nullptr;
  QWidget* layResScan = nullptr;
  QWidget* layInfoCountFS = nullptr;
  QWidget* layInfoCountDF = nullptr;
  QWidget* layInfoCountSU = nullptr;
  QLabel* txtCountFilesScaned = nullptr;
  QLabel* lbFilesScanned = nullptr;
  QLabel* txtCountDupl = nullptr;
  QLabel* lbDuplicatesFilesF = nullptr;
  QLabel* txtCountSpaceUsed = nullptr;
  QLabel* txtCountSpaceUsedMetr = nullptr;
  QLabel* lbSpaceUsage = nullptr;
  QPushButton* crbNextResolve = nullptr;
  QWidget* layRemoveSaveScan = nullptr;
  QWidget* lineRemoveAll = nullptr;
  QPushButton* lbSaveScan = nullptr;
  QLabel* lbScanNote = nullptr;  // under the counters: a stopped scan, what the walk left out
  QLabel* lbMasterFiles = nullptr;  // under the counters: the master files of a master-mode result
  QLabel* edMasterFiles = nullptr;  // the status bar's figure of them, for the current row's group too
  QWidget* layInfoTestimonials = nullptr;
  QLabel* imgTestimLogo = nullptr;
  QLabel* lbTestimonials = nullptr;
  QLabel* lbTestimSign = nullptr;
  QWidget* pFilter = nullptr;
  QPushButton* bEditFilter = nullptr;
  QLabel* txtFilterLabel = nullptr;
  QPushButton* btnDisableFilter = nullptr;
  QCheckBox* cbCheckAll = nullptr;
  QAction* miSearchFilter = nullptr;


  TZuqGrid* Grid() const override { return fGrid; }
  void BuildHeaderGroups();
  void BuildStep2();
  void BuildStep3();
  void BuildStatusBar();
  void BuildMenus();
  void SetupGrid();
  void fAnimLayProgressFinish();
  void layStep2BodyResize();
  void ShowScanQuotes();
  void UpdateCategoryButtons(int Pressed);
  void ApplyPreviewPanel();
  void SetStopLook(bool Rescan);
  // Takes over how the scan that just ended went (stopped, left out) and shows it.
  void TakeScanOutcome(bool Stopped, const TScanSkipInfo& Skips);
  void ShowScanNote();
  // The master files of the result in step 2 and the status bar (master-select mode only).
  void ShowMasterFigures();
  void ShowStatusNoteRow(int AStep);
  void FillMenu(QMenu* Menu, const MainScanLogic::TFileListMenu& Spec);
  QAction* MenuItem(const QString& Name) const;
  int RunTag() const;
  void SetRunTag(int Tag);
  std::uint8_t Mode() const;

  TMainWindowDoor* fMain;
  TZuqGrid* fGrid = nullptr;
  QGraphicsOpacityEffect* fProgressOpacity = nullptr;
  // Owned by its picture, which may go first when the window is destroyed.
  QPointer<TBitmapListAnimation> fIndicatorAnimationID2;
  TSummaryInfo fLastSummaryInfo;
  TExportInfo fExportInfo;
  MainScanLogic::TStatsCache fStatsCache = MainScanLogic::EmptyStatsCache();
  MainScanLogic::TRemainingTime fRemaining;
  double fScanStarted = 0;  // days
  double fScanTime = 0;     // days
  double fLastStartClick = 0;
  bool fWizardMode = false;
  bool fLastScanStopped = false;
  int fStoppedRingPercent = 0;  // the ring's percentage when a stopped scan ended
  TScanSkipInfo fLastSkips;
  bool fInEmailSelection = false;
  int fLastCurrentRow = -1;
  QHash<QString, std::function<void()>> fCommands;
  QHash<QString, QAction*> fMenuItems;
  QList<QAction*> fOwnMenuItems;  // the items this part added to the grid's menu
};

// The progress ring of step 2: a grey track with a blue arc for the percentage, drawn by the program; the
// status text, the busy dots and the stop label stand over it.
class TProgressRing : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressRing(QWidget* Parent = nullptr);
  int Percent() const { return fPercent; }
  void SetPercent(int Percent);
  // The empty ring under the arc (the picture of the ring at 0 %); without one the ring draws its own track.
  void SetNullImage(const QPixmap& Image);
  // Places the overlays over the ring (status in the middle, dots under it, the stop label under the ring).
  void LayoutOverlays();
  QSize sizeHint() const override { return QSize(300, 352); }

  QWidget* StatusOverlay = nullptr;
  QWidget* AnimOverlay = nullptr;
  QWidget* StopOverlay = nullptr;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  int fPercent = 0;
  QPixmap fNullImage;
};
