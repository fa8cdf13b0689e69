#pragma once
// The undo journal: a file beside the settings that keeps where each action of the undo history put its file (and
// that file as the action left it), and which of them an undo has taken back since: a line before a file leaves
// its place and one once it is there, written before the next file is acted on and handed to the disk a few times
// a second. The undo history itself lives in the result list and ends with the program; the journal outlives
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
#include <limits>
#include <vector>

#include "engine/zuqFileItem.h"  // TFileItemAction
#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"  // TFileIdentity
#include "platform/zuqVolume.h"      // TVolumeInfo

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
  // faMove, faRename, faRecycle: the file at its new place (Target, or Trashed) right after the action, and the
  // SHA-256 of its bytes then (files up to 4 MiB; empty: not taken). Only that very file is put back. Unknown in
  // lines of earlier versions.
  twinlark::platform::TFileIdentity Identity;
  QByteArray Print;
  QByteArray TrashDate;  // faRecycle: the deletion date of the trash record the action wrote
  // faMove, faRename, faRecycle: the mount that held the file at its new place right after the action (noted when
  // the line is written): a volume mounted again elsewhere is found there, a volume mounted over its folder since
  // is told apart from the file's own.
  twinlark::platform::TVolumeInfo Volume;
  // The file's access and modification times as the scan saw them (ns), put back with the file.
  bool ScanTimesKnown = false;
  std::int64_t ScanAccessNs = 0;
  std::int64_t ScanModifyNs = 0;
  // Written before the file leaves its place (faMove, faRename), with the file as it was then: a program ended
  // before the action's own line leaves the file tracked. Whether it left is read from the disk.
  bool Pending = false;
  // The folder of Place as the system resolved it when the action ran, where a symbolic link on the way made it
  // another path (empty: Place's own folder, no link on the way). A file goes back into that folder, reached
  // without following any link: a link put on the way since is never followed.
  QByteArray PlaceFolder;
  // PlaceFolder was resolved as the action ran (an empty one too): the line is written with it as it stands.
  bool PlaceFolderResolved = false;
  // faHardLink: the duplicate's own owner, mode, times and extended attributes as the action read them (written and
  // read by the hard-link action alone), so that a later start can give the name a copy of its own again.
  QByteArray Own;
  // The run of an action that wrote the line (JournalBeginBatch); empty for lines written before runs were named.
  QByteArray Batch;
};

struct TUndoJournalHooks {
  // Called after each line is written (tests stop a run at a fixed file with it).
  std::function<void(const TJournalEntry& Entry, bool Undone)> Written;
};
extern TUndoJournalHooks UndoJournalHooks;

// Files up to this size are fingerprinted when an action leaves them at a new place: one read, mostly from the
// cache, that tells an edit apart from a change time moved on by a rename or a further name.
constexpr std::int64_t kFilePrintLimit = 4 << 20;
// SHA-256 of the whole regular file at Path (never through a symbolic link), the print a journal line holds; empty
// when it cannot be read or is larger than kFilePrintLimit.
QByteArray FilePrint(const QByteArray& Path);
// The same print of the regular file open at Fd, read from its start; Id: the file as it was read (asked of the
// file system itself). Empty when it cannot be read whole or is larger than kFilePrintLimit.
QByteArray FilePrintOf(int Fd, twinlark::platform::TFileIdentity& Id);

// Claims the journal at Path for this program: true when this program may read, offer and write it. A program
// that uses a journal holds a lock on the file beside it ("<Path>.lock") until it lets the journal go; while
// another running program holds it (another session of the same user on a shared home folder, which the
// single-instance check does not see), the journal is that program's record of its own actions: false, and
// this program must neither offer nor change it. Where the file system has no locks, true.
bool ClaimUndoJournal(const QString& Path);

// The start of a window: claims the journal of this run, "undo.journal" in the settings folder, or while another
// running copy of the program holds that one (a second session on the same home folder), the first free
// "undo-<n>.journal" beside it, so each running copy keeps a record of its own; the journals of copies that ended
// since are taken into it. Opens it with what it holds kept as earlier runs (ReadEarlierRuns). Returns its path;
// HeldByOther: the usual journal when another running copy holds it.
QString OpenUndoJournalOfThisRun(QString* HeldByOther = nullptr);
// The open entries of the earlier runs the open journal holds (see ReadUndoJournal); lines that cannot be read
// are named in the log once each, with their place in the journal, and kept as they are.
std::vector<TJournalEntry> ReadEarlierRuns();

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

// Every run of an action (one action on the chosen rows, with its retries) is a batch of its own in the journal: a
// "B" line naming it goes ahead of its first line, so an undo can take back the last batch alone, whichever
// program ran it. Begins a new batch and returns its name ("<local time>-<pid>-<n>"); nothing is written until the
// batch writes its first line.
QByteArray JournalBeginBatch();
// The batch lines are written for now.
QByteArray JournalCurrentBatch();

// An action put a file elsewhere / an undo took it back. Each returns once the line is written; false when it
// could not be written (the reason goes to the log once).
bool JournalActionDone(const TJournalEntry& Entry);
// The file is about to leave its place (Entry.Pending); JournalActionDone follows when it did. A failed action
// needs no line: a file still at its place is not offered.
bool JournalActionStarts(const TJournalEntry& Entry);
// The action begun with JournalActionStarts failed: the file stayed at its place.
bool JournalActionAbandoned(const TJournalEntry& Entry);
bool JournalActionUndone(const TJournalEntry& Entry);
// JournalActionDone's line waits for the next line or the next sync (a fraction of a second): written now. A run
// calls it when it ends, and before a question that may wait for the user.
void FlushUndoJournal();
// True when another volume was mounted, since this run noted the entry's action, over a folder of the path where
// the action left the file: whatever stands there now is not that file (its volume is hidden under the mount).
bool NewPlaceCovered(const TJournalEntry& Entry);
// True when the file the entry's action left lies on the very mount this run noted with the action, never
// unmounted since (where the system numbers its mounts for good): whatever stands there is on that disk.
bool NewPlaceOnTheSameMount(const TJournalEntry& Entry);
// True when the volume of the entry's old place, as this run noted it with the action, is not mounted there now
// (or another volume is mounted over a folder of it): a file put back now would land on another volume.
bool OldPlaceOutOfReach(const TJournalEntry& Entry);
// The undo history ended the usual way: the journal is emptied (of this run's lines).
void DiscardUndoJournal();

// The actions of the journal at Path that no undo took back, oldest first; a file found at its place again (a
// put-back that ended before its line) is not among them. A line cut off by the end of the program (no line end)
// is ignored.
std::vector<TJournalEntry> ReadUndoJournal(const QString& Path);

// What the start-up can put back (a moved, renamed or trashed file) and what it cannot (a file deleted for good,
// replaced by a symbolic link): the latter are told once and never offered.
bool CanPutBack(const TJournalEntry& Entry);
// The reason an entry cannot be put back, as the start-up names it.
QString NoPutBackReason(const TJournalEntry& Entry);
// Entries read from an earlier run that stay for a later start, written again as they were read.
void JournalEntriesKept(const std::vector<TJournalEntry>& Entries);
// Strikes Entries off the open journal (they were told, or the user chose to leave them).
void JournalEntriesDealtWith(const std::vector<TJournalEntry>& Entries);

// Puts the files of Entries back, newest first: a moved or renamed file back at its place, a trashed file out of
// the trash, only while it is still the regular file the action left (its identity, and its bytes where recorded)
// and never over a file that is there now; folders an action made are removed again when empty. Anything else is
// left where it is and named in Failed with the reason; an entry whose file is on a volume that cannot be reached
// now (not mounted, another volume over its folder, or gone while it was read), or whose move back met a condition
// that may pass (a full volume, a file standing at the old place, a refusal of the volume, a folder on the way to
// the old place that is a symbolic link now), is named in Unreachable and stays in the journal for a later start.
// The file goes into the old place's folder opened without following a link (OpenPutBackFolder). A volume mounted
// at another place is found there. Each entry done is a "Place" line in Done and is struck off the open journal at
// once; the scan's times go back with an unchanged file.
struct TJournalRestore {
  QStringList Done;
  QStringList Failed;       // "place -> reason"
  QStringList Unreachable;  // "place -> reason": kept for a later start
  std::vector<TJournalEntry> Kept;  // the entries of Unreachable
};
TJournalRestore RestoreUndoJournal(const std::vector<TJournalEntry>& Entries);

// The folder of Place as an action notes it (TJournalEntry::PlaceFolder): resolved now, empty when that is Place's
// own folder or it cannot be resolved.
QByteArray ResolvedPlaceFolder(const QByteArray& Place);

// The folder a file goes back into (To's folder, or PlaceFolder when To is the place as the action knew it),
// opened without following a symbolic link on the way, missing folders made again; Path names the file's place
// through that open folder. 0 or an errno value: ELOOP when a folder on the way is a symbolic link now (LinkAt),
// and the file must stay where it is.
struct TPutBackFolder {
  twinlark::platform::TUniqueFd Folder;
  QByteArray Path;
  QByteArray LinkAt;
};
// Without Make a missing folder is ENOENT.
int OpenPutBackFolder(const QByteArray& To, const QByteArray& Place, const QByteArray& PlaceFolder,
                      TPutBackFolder& Out, bool Make = true);
// "a folder on the way is now a symbolic link (<path>); the file was left where the action put it"
QString FolderNowALinkText(const QByteArray& LinkAt);

// The entry's place as the log and the start-up message name it.
QString JournalPlaceText(const TJournalEntry& Entry);
// "place -> target" lines of Entries, as the log and the start-up message name them; the first Max of them only (a
// question shows a few lines and counts the rest, however long the journal).
QStringList JournalEntryLines(const std::vector<TJournalEntry>& Entries,
                              std::size_t Max = std::numeric_limits<std::size_t>::max());
