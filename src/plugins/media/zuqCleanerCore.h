#pragma once
// The work of the dead-track cleaner without its window: the message queue the worker reports through, the stop
// flag, and the search itself, which walks the library's file tracks from the last to the first and lists every
// track with no file at its location (also where its whole folder is gone), each with its whole path.
//
// This system never writes the music library's file: the cleaner only lists and counts the dead tracks and logs
// the run; it deletes nothing and needs no running iTunes.
#include <QString>

#include <atomic>
#include <functional>

#include "platform/zuqMediaAutomation.h"

// One message of the worker: a new progress position (-1: none) and a line (empty: none) added as a new line or
// put in place of the last one.
// IsPath marks a line that is the path of a dead track (what Copy List and Save List give).
struct TMessageRec {
  int Progress = -1;
  QString Text;
  bool NewLine = false;
  bool IsPath = false;
};

// Appends a message (any thread). The worker is not paced: the window takes what has come at each tick.
void PostCleanerMessage(int Progress, const QString& Text, bool NewLine, bool IsPath = false);
// Takes the oldest message; False (with -1, empty, False) when the queue is empty.
bool TakeCleanerMessage(int& Progress, QString& Text, bool& NewLine);
bool TakeCleanerMessage(TMessageRec& Message);
// Drops every waiting message.
void ClearCleanerMessages();

extern std::atomic<bool> CleanerCancelFlag;

// How the worker reaches iTunes; unset: the automation's iTunes (the read-only model over the library file).
using TCleanerConnect = std::function<IiTunesPtr()>;
extern TCleanerConnect CleanerConnectHook;

// The whole search, on the worker thread. Every text is translated before it is posted.
void DoCleanup();
