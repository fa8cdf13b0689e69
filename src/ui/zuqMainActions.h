#pragma once
// Acting on duplicates in the main window: the "Modify Selection" menu with its selection rules, the "MANAGE
// DUPLICATES" menu with the batch actions on the checked rows (trash or delete, move, rename, replace by
// symbolic links, merge contacts), the resolve assistant, "Remove All Now", the undo button, and the grid
// menu's commands on one row (open, show, properties, delete this file, take results out of the list, clear
// resolved rows).
//
// TfmMain creates one TMainActions after its scan part and calls it where a step is shown, the interface is
// locked or unlocked, the results are cleared and the mode changes. Every action goes through the safety lock
// and its dialog, hands each item to the engine's file actions (which re-check that the file is still the
// one scanned) and ends with a report that names the files left alone and why, with Retry. The decisions are
// in zuqMainActionsLogic; controls keep their given object names so tests find them on the main window.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "core/zuqScanLog.h"
#include "engine/zuqScanEngine.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqMainParts.h"

class QAction;
class TActionRunner;
class TItemsGate;
class TUndoRun;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;
struct TActionBatch;
class TfmMediaDialog;
class TZuqGrid;
namespace twinlark {
class TFolderMonitor;
}

class TMainActions : public QObject, private TActionsPartDoor {
  Q_OBJECT
  // The window hands this part's door to the parts it makes after it.
  friend class TfmMain;

 public:
  TMainActions(TMainWindowDoor* Main, TScanPartDoor* Scan);
  ~TMainActions() override;

  // ---- hooks called by the main window ----
  void StepShown(int AStep);
  void InterfaceEnabled(bool AEnabled);
  void ResultsCleared();
  void ModeChanged();

  // ---- Modify Selection ----
  // Pops up pmDuplicates (or pmMasterMode in master-select mode) under the button.
  void bDuplicatesClick();
  // Composes pmDuplicates for the mode.
  void ComposeSelectionMenu();
  // Runs the rule of a menu item at once.
  void RunSelectionRule(MainActionsLogic::TSelectionRule Rule);

  // ---- MANAGE DUPLICATES (each runs deferred through the command timer) ----
  void bProcessSelectionClick();
  void EnableProcessingItems();
  // True when a checked, unprocessed row exists; otherwise says why there is nothing to do.
  bool HasItemsToProcess();
  void DeleteSelected();
  void MoveSelected();
  void RenameSelected();
  void ReplaceWithSymbolicLinks();
  void MergeContacts();
  void MergeContactsAndDelete();
  void LaunchResolveWizard();
  void crbRemoveAllClick();

  // ---- undo ----
  void UndoLastAction();
  void UpdateUndoButton() override;

  // ---- single-item and list commands ----
  void DeleteCurrentItem();
  void DeleteFileAtRow(int ARow);
  void RemoveFolderFromResults();
  void RemoveFolderSubFromResults();
  void RemoveExtensionFromResults();
  // Enables the step-3 action buttons by the grid's row count.
  void UpdateResultButtons() override;
  void CleanResolved();
  void ClearTimerTimer();
  void miOpenFileWithAssocProgClick();
  void miOpenWithClick();
  void miOpenFileFolderClick();
  void miOpenRecycleBinClick();
  void miFilePropertiesClick();
  // A rename reported by the folder monitor: "old full name->new full name".
  void OnFolderMonitorRename(const QString& Change);

  // ---- helpers of the batches ----
  // 1 go on, 2 stop the pass, 11 skip the row (unchecked).
  int CheckMediaLibraryItem(TfmMediaDialog& Dialog, PFileItem Item, int Row, bool ShowIPhotoBox);
  // The report after a pass with failures; true when the user chose Retry.
  bool ShowFailureReport(const QString& Msg, const std::vector<MainActionsLogic::TSkippedFile>& Skipped,
                         TZuqLogEvent LogEvent);
  // True while an action started by the resolve assistant runs.
  bool LRWMode() const { return fLRW_Mode; }
  // The progress event of a mail or contact plug-in's move.
  void OnMoveEmailsProgress(int Percent);

  // Stops the action run in progress after the file in hand (the window closes); false when none runs.
  bool StopRunningAction();
  // True while a round of an action, or an undo, runs on its own thread.
  bool ActionRunning() const { return fRunner != nullptr || fUndoRun != nullptr; }
  // True while an undo runs on its own thread.
  bool UndoRunning() const { return fUndoRun != nullptr; }

  // The item of a menu by object name (selection items of every menu, the processing items).
  QAction* MenuItem(const QString& Name) const;
  // "Modify Selection" beside MANAGE DUPLICATES while the category bar leaves room, else in the header.
  void ArrangeStep3Buttons();
  // Who else lays the step-3 buttons out: true when it did, false to leave it to this part.
  void SetStep3Arranger(std::function<bool()> Arranger) { fStep3Arranger = std::move(Arranger); }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;

 private:
  // ---- controls (object names as given) ----
  QMenu* pmProcessing = nullptr;
  QMenu* pmMasterMode = nullptr;
  QAction* miMove = nullptr;
  QAction* miReplace = nullptr;
  QAction* miMerge = nullptr;
  QAction* miMergeAndDelete = nullptr;
  QAction* miRename = nullptr;
  QAction* miDelete = nullptr;
  QAction* miLaunchRWizard = nullptr;
  QAction* miCleanResolved2 = nullptr;
  QTimer* ClearTimer = nullptr;

  enum class TBatchKind { Move, Rename, Replace };
  void BuildControls();
  void BuildMenus();
  void RegisterGridCommands();
  void RunFileBatch(TBatchKind Kind);
  void RunMerge(bool AndDelete);
  void RemoveFromResults(void (*Remove)(TResultGridModel*, int));
  void DeleteSourceItems();
  void MoveSourceItems();
  // Replace with Hard Link (Share false) or Share Storage over the checked rows, chosen in the delete dialog.
  void RunSpaceActions(bool Share);
  // The window locked while an action runs (interface, scan buttons, grid) and unlocked back at step 3.
  void LockInterface();
  void UnlockInterface();
  void LockForAction();
  // Step 4 with the progress at 0 and the translated wait text shown; returns the text.
  QString BeginActionProgress(const char* WaitText);
  // Drives a runner over its rounds: its progress and rows into the window, Stop offered on the start button and
  // Escape, the failure report after a round that left files alone (Retry runs one more round), and its end.
  // Media: the batch's media-library question, asked with ShowIPhotoBox; none for the space actions.
  void DriveRunner(TActionRunner& Runner, TfmMediaDialog* Media, bool ShowIPhotoBox, const QString& Wait,
                   const char* FailText, TZuqLogEvent Event);
  // The rows the runner's last round left alone, as the failure report names them.
  std::vector<MainActionsLogic::TSkippedFile> SkippedOf(const TActionRunner& Runner) const;
  // One round of Runner on its own thread while the window serves its input, draws the rows the round finished
  // (in batches) and its progress; returns once the round has ended.
  void RunRoundOnWorker(TActionRunner& Runner, const QString& Wait);
  // The undo's files on a thread of their own while the window serves its input, shows the share of files done and
  // offers Stop; returns once the run has ended (Undo.End is the caller's).
  void RunUndoOnWorker(TUndoRun& Undo, const QString& Wait);
  // Serves the window's input during a run, at most every 50 ms.
  void PumpDuringRun();
  // The report after a round (the media-library sync is finished by the runner) when files failed, after
  // resetting the progress when ResetProgress; true when the user retries. OverSelection: the round was over the
  // checked rows, so a round that stopped also counts and names those it never came to.
  bool EndBatchRound(TActionBatch& Batch, const std::vector<MainActionsLogic::TSkippedFile>& Skipped,
                     const char* FailText, TZuqLogEvent Event, bool ResetProgress, bool OverSelection = true);
  // The checked rows not yet acted on.
  int CountRowsToProcess() const;
  void UnlockAfterAction(int FinishedTag);
  // The end of every action on files: progress and wait text cleared, the window unlocked, back at step 3.
  void FinishAction();
  // The window unlocked after an action, the list and its figures redrawn.
  void RestoreAfterAction();
  void ShowProgress(int Percent, const QString& WaitText);
  void ShowWaitText(const QString& Text);
  void HideWaitText();
  void RefreshRow(int Row);
  int CurrentRow() const;
  bool CurrentRowValid();
  void SetRunTag(int Tag);
  std::uint8_t Mode() const;
  TResultGridModel* Model() const;
  TScanPartDoor* Scan() const { return fScan; }
  TZuqGrid* Grid() const;

  TMainWindowDoor* fMain;
  TScanPartDoor* fScan;
  std::function<bool()> fStep3Arranger;
  bool fLRW_Mode = false;
  bool fArranging = false;
  bool fPumping = false;
  TActionRunner* fRunner = nullptr;  // the runner whose round runs on its own thread
  TUndoRun* fUndoRun = nullptr;      // the undo whose files go on a thread of their own
  TItemsGate* fRunGate = nullptr;    // held by the grid while it draws the rows the running round or undo changes
  bool fStopForClose = false;        // the run was stopped because the window closes
  // The session ends or the window closes: no report waits for an answer, the log tells what was done.
  bool SessionEnding() const { return fStopForClose || fMain->StopRequested(); }
  QElapsedTimer fPumpClock;
  QHash<QString, QAction*> fItems;
  twinlark::TFolderMonitor* fFolderMonitor = nullptr;
};
