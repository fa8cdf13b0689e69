#pragma once
// The undo journal: a file beside the settings that keeps where each action of the undo history put its file, and
// which of them an undo has taken back since: one line per file, written before the next file is acted on and
// handed to the disk a few times a second. The undo history itself lives in the result list and ends with the program; the journal outlives
// a program that ended without the user's close (a logout, a kill, a crash), so the next start can tell what was
// moved where and put it back.
//
// The window opens the journal (SetUndoJournalFile) and discards it whenever its undo history ends the usual way
// (cleared results, another list, a close the user confirmed). Without an open journal nothing is written, so
// tools and tests that act on files leave nothing behind.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqFileItem.h"  // TFileItemAction

// A folder an action made for its file, with the device and inode it was made with.
struct TJournalFolder {
  QByteArray Path;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

// One file an action left somewhere else.
struct TJournalEntry {
  TFileItemAction Action = faNone;
  QByteArray Place;    // where the file was (its full name when the action ran)
  QByteArray Target;   // faMove, faRename: where it is now; faDelete, faCreateLink: the group's original
  QByteArray Trashed;  // faRecycle: its path in the trash
  std::vector<TJournalFolder> Folders;  // faMove: folders made on the way to Target, deepest first
};

struct TUndoJournalHooks {
  // Called after each line is written (tests stop a run at a fixed file with it).
  std::function<void(const TJournalEntry& Entry, bool Undone)> Written;
};
extern TUndoJournalHooks UndoJournalHooks;

// Claims the journal at Path for this program: true when this program may read, offer and write it. A program
// that uses a journal holds a lock on the file beside it ("<Path>.lock") until it lets the journal go; while
// another running program holds it (another session of the same user on a shared home folder, which the
// single-instance check does not see), the journal is that program's record of its own actions: false, and
// this program must neither offer nor change it. Where the file system has no locks, true.
bool ClaimUndoJournal(const QString& Path);

// The journal's file, or empty to write none. Opening keeps what the file holds; with KeepEarlierRuns what it
// holds now (the actions of a run that ended without its close) also survives DiscardUndoJournal until
// DropEarlierRuns.
void SetUndoJournalFile(const QString& Path, bool KeepEarlierRuns = false);
// The lines of earlier runs have been dealt with: only the lines of this run stay (without those that struck off
// the earlier runs' files).
void DropEarlierRuns();
QString UndoJournalFile();
// The usual place: "undo.journal" in the settings folder.
QString DefaultUndoJournalFile();

// An action put a file elsewhere / an undo took it back. Each returns once the line is written; false when it
// could not be written (the reason goes to the log once).
bool JournalActionDone(const TJournalEntry& Entry);
bool JournalActionUndone(const TJournalEntry& Entry);
// The undo history ended the usual way: the journal is emptied (of this run's lines).
void DiscardUndoJournal();

// The actions of the journal at Path that no undo took back, oldest first. A line cut off by the end of the
// program (no line end) is ignored.
std::vector<TJournalEntry> ReadUndoJournal(const QString& Path);

// Puts the files of Entries back, newest first: a moved or renamed file back at its place, a trashed file out of
// the trash, never over a file that is there now; folders an action made are removed again when empty. What
// cannot be taken back (a file deleted for good, a symbolic link) is named in Failed with the reason. Each entry
// done is a "Place" line in Done and is struck off the open journal at once.
struct TJournalRestore {
  QStringList Done;
  QStringList Failed;  // "place -> reason"
};
TJournalRestore RestoreUndoJournal(const std::vector<TJournalEntry>& Entries);

// "place -> target" lines of Entries, as the log and the start-up message name them.
QStringList JournalEntryLines(const std::vector<TJournalEntry>& Entries);
