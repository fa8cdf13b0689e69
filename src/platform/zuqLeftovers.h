#pragma once
// What an action writes beside the user's files only for a moment: the hidden partial copy (".twinlark-XXXXXX")
// of a move to another file system, the empty file that holds a new name on a volume without a no-replace rename,
// and the folders a move makes on its way. Each is noted in a journal of this process before or right after it is
// made and struck off once it is gone or has become the user's file. A process that ends without striking its
// notes off (killed, or the machine went down) leaves its journal behind: the next start, or the next action,
// removes what is still there and is certainly ours, and tells it.
//
// Journals live in one folder (the settings folder unless set); each process keeps a lock on its own, so a running
// program's journal is never read as left behind.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace twinlark::platform {

enum class TLeftoverKind : char {
  PartialCopy = 'T',  // a partial copy under a ".twinlark-" name: removed while it is a regular file of ours
  Placeholder = 'P',  // an empty file holding a new name: removed while it is still that empty file
  Folder = 'D',       // a folder made for a move: removed while it is still that folder and empty
  SetAside = 'A',     // a file set aside under a hidden name right before its removal: never removed, given its
                      // own name back while that name is free
  HardLinkSwap = 'H',  // a duplicate about to give its name to a hard link of its kept copy: the link is made under
                       // a hidden name and the two names swapped. Whichever of the two the duplicate holds, it gets
                       // its own name back and the hidden name of the kept copy goes
  TrashRecord = 'R',   // a trash record (".trashinfo") written for a file about to go to the trash: removed while it
                       // is still that record and the trash holds no file under its name (the file never went)
};

// The folder of the journals; empty: $XDG_CONFIG_HOME/Twinlark/journal.
void SetLeftoverJournalFolder(const QString& Folder);

// Notes an object of Kind at Path; for a placeholder and a folder, the object as made (its device, inode and
// modification time tell it apart from anything made there later). Returns the note's number (0 when the journal
// cannot be written: the action goes on, nothing can be cleaned up for it later).
std::uint64_t NoteLeftover(TLeftoverKind Kind, const QByteArray& Path);
// Notes that the file at From is about to be set aside at Aside (its folder, a hidden name); the file as it is now
// tells it apart from anything put under that name later. Returns the note's number as NoteLeftover does.
std::uint64_t NoteSetAside(const QByteArray& From, const QByteArray& Aside);
// The same for a file just read (its device, inode and modification time), which is not asked again.
std::uint64_t NoteSetAside(const QByteArray& From, const QByteArray& Aside, std::uint64_t Device, std::uint64_t Inode,
                           std::int64_t ModifyNs);
// Notes that the file at From is about to give its name to a hard link made at Hidden (its folder, a hidden name)
// by swapping the two names; the file as it is now tells it apart. Returns the note's number as NoteLeftover does.
std::uint64_t NoteHardLinkSwap(const QByteArray& From, const QByteArray& Hidden);
// Strikes the note off: the object is gone, or it is the user's file now.
void DropLeftover(std::uint64_t Note);
// The same for a note whose line, were it found at the next start, would do nothing there (a file set aside that has
// its name again or is gone, a trash record whose file reached the trash): struck off with the next line written
// instead of a write of its own, and the journal is emptied once nothing is in flight and it has grown.
void DropLeftoverLater(std::uint64_t Note);

struct TLeftoverRemoved {
  TLeftoverKind Kind;
  QByteArray Path;      // for a file set aside: where it is (waiting) or its own name it has again (removed)
  QByteArray OwnName;   // for a file set aside and waiting: the name it waits for
};

// Removes what the journals of ended processes name and what is certainly ours (see TLeftoverKind); a note whose
// object is still there but no longer ours, or gone, is dropped, and one whose volume cannot be reached (not
// mounted now: its folder missing, or on another volume than the one noted) is kept for a later time and named in
// Waiting. A file set aside gets its own name back and is named among the removed; while its name is taken by
// another file it stays where it is, noted, and is named in Waiting. Returns what was removed.
QList<TLeftoverRemoved> CleanUpLeftovers(QList<TLeftoverRemoved>* Waiting = nullptr);

}  // namespace twinlark::platform
