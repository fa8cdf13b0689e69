#pragma once
// The work of the iTunes dead-track cleaner without its window: the message queue the worker reports through,
// the stop flag, and the clean-up itself, which walks the library's file tracks from the last to the first and
// deletes the tracks whose file no longer exists.
//
// On this system the library is the read-only model over the library file: its deletes are refused, so the
// dead tracks are listed and counted and the library file is never changed. Tracks on a volume that is not
// there (no local path, or a folder that does not exist) are skipped: they are not known to be dead.
#include <QString>

#include <atomic>
#include <functional>

#include "platform/zuqMediaAutomation.h"

// One message of the worker: a new progress position (-1: none) and a line (empty: none) added as a new line or
// put in place of the last one.
struct TMessageRec {
  int Progress = -1;
  QString Text;
  bool NewLine = false;
};

// Appends a message (any thread); the caller then pauses CleanerPostPauseMs, which also paces the worker.
void PostCleanerMessage(int Progress, const QString& Text, bool NewLine);
// Takes the oldest message; False (with -1, empty, False) when the queue is empty.
bool TakeCleanerMessage(int& Progress, QString& Text, bool& NewLine);
// Drops every waiting message.
void ClearCleanerMessages();

extern std::atomic<bool> CleanerCancelFlag;
extern std::atomic<int> CleanerPostPauseMs;  // 30 unless a test changes it

// How the worker reaches iTunes; unset: the automation's iTunes (the read-only model over the library file).
using TCleanerConnect = std::function<IiTunesPtr()>;
extern TCleanerConnect CleanerConnectHook;

// The whole clean-up, on the worker thread. Every text is translated before it is posted.
void DoCleanup();
