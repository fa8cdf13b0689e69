#pragma once
// Undo of the last batch of file actions. The engine reverses the batch item by item (TScanEngine::UndoAction,
// TScanEngine::UndoItem); the main window's undo command (UndoLastBatch) asks for confirmation, repeats the run
// while the user asks to retry, and shortens the history. Everything the user sees goes through UndoHooks, so
// undo runs headless in tests and tools.
//
// A file is re-created from the group's original (undo of a permanent delete, of a trashed file that cannot be
// restored from the trash, of a symbolic link) only in the content modes (0, 1, 10), and only while the original
// still has the item's size (and checksum when known); otherwise the item fails with its reason. The link of a
// replaced file is removed only while it is still that symbolic link.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineX.h"

struct TUndoHooks {
  // The main window's progress bar, wait text and undo button, and its message pumping.
  std::function<float()> GetMainProgressValue;
  std::function<void(float Value)> SetMainProgressValue;
  std::function<void(const QString& Text)> SetMainWaitText;
  std::function<void(bool Visible)> ShowMainWaitText;
  std::function<void(bool Enabled)> EnableUndoButton;
  std::function<void()> ProcessMainMessages;
  // The undo changed the results: the window's figures (status bar) follow, before its report is shown.
  std::function<void()> ResultsChanged;
  // Information message with an OK button ("Action completed successfully!").
  std::function<void(const QString& Text)> ShowInformation;
  // The error log window "UNDO error log": the status text and the log lines; returns its modal result,
  // 1 (OK) or 4 (Retry). Unset: 1.
  std::function<int(const QString& StatusText, const QStringList& LogLines)> ShowUndoErrorLog;
  // The confirmation before an undo (Yes/No); true to go on. Unset: yes.
  std::function<bool(const QString& Text)> ConfirmUndo;
  // True when the run is to stop after the file in hand (the session ends). Unset: never.
  std::function<bool()> StopRequested;
};
extern TUndoHooks UndoHooks;

class TItemsGate;

// One undo of a batch in three steps, so that its files can go on a thread of their own while the window serves its
// input: Begin and End on the thread that owns the result lists (End changes them), Run on any thread (it changes
// only the items of the batch, holding Gate, when set, except between two files where another thread waits for it).
// TScanEngine::UndoAction is the three in a row on the caller's thread.
class TUndoRun {
 public:
  TUndoRun(TScanEngine& Engine, int ActionNo, int TotalCount, TDateTime ActionStarted);
  ~TUndoRun();
  TUndoRun(const TUndoRun&) = delete;
  TUndoRun& operator=(const TUndoRun&) = delete;

  // Asked on Run's thread whenever the whole per cent of files looked at changes (Done of Total).
  std::function<void(int Percent, int Done, int Total)> Progress;
  // Asked on Run's thread after each file: true stops the run after it (the session ends, or the user's Stop).
  std::function<bool()> ShouldStop;
  TItemsGate* Gate = nullptr;
  // Asked by End: true when the session ends (no report waits for an answer). Unset: UndoHooks.StopRequested.
  std::function<bool()> SessionEnds;

  // The batch's files, in list order, and the volumes where a moved file still holds the bytes the move left.
  void Begin();
  void Run();
  // The rows of files changed since the scan leave the results, and the user is told (UndoHooks). Returns as
  // UndoAction does: false when the user chose Retry in the error log.
  bool End();

  // From any thread: the run ends after the file in hand; what is not yet put back stays in the batch (and in the
  // undo journal), and the undo button offers it again.
  void RequestStop() { fStop.store(true); }
  bool StopRequested() const { return fStop.load(); }
  // The run ended early (Stop, or the session's end).
  bool Stopped() const { return fStopped; }
  int Reversed() const { return fReversed; }
  int Total() const { return fTotal; }
  TFileItemAction ActionType() const { return fType; }

 private:
  TScanEngine& fEngine;
  int fActionNo;
  int fTotal;
  TDateTime fStarted;
  std::vector<PFileItem> fItems;
  TFileItemAction fType = faNone;
  std::atomic<bool> fStop{false};
  bool fStopped = false;
  bool fSyncStarted = false;
  int fReversed = 0;
  int fLooked = 0;
  TFileItemAction fLastType = faNone;
  QStringList fLog;
  std::vector<PFileItem> fChanged;
};

// What the window's status line says while an undo of Action runs ("Undo: taking files back out of the Trash ...").
const char* UndoWaitText(TFileItemAction Action);
// The report of an undo stopped before its end: Reversed of Total put back, the rest offered again by Undo.
QString UndoStoppedText(int Reversed, int Total);

// The translated sentence of an action with its count, as the undo confirmation shows it.
QString UndoActionSentence(TFileItemAction Action, int Count);
// The status text of the error log window for Failed of Total items of the last action type, and Changed of them
// that came back with the bytes written to them after the action (their own times kept).
QString UndoStatusText(TFileItemAction LastType, int Failed, int Total, int Changed = 0);

// The main window's undo command: undoes the last batch of History on Engine (asking first when the settings
// want confirmations), repeats while the user chooses Retry, then drops the batch from the history. False when
// there was nothing to undo or the user declined.
bool UndoLastBatch(TScanEngine* Engine, TActionHistory& History);

// Function-layer forms: nothing, or False, without the program's engine.
void EngineGetActionInfo(int ActionNo, int& AffectedCount, TFileItemAction& ActionType);
bool EngineUndoAction(int ActionNo, int TotalCount, TDateTime ActionStarted);
