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

#include <functional>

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
