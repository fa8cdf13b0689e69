#pragma once
// File actions on the found duplicates: trash, permanent delete, move, rename, replacement by a symbolic link to
// the group's original, and the deletes of mail, contact and photo-library items through their source. The main
// window walks the selected rows and calls one per-duplicate action per item; each successful action numbers its
// batch and records in the item what undo needs (zuqUndo).
//
// Safety rules of every action on a file:
//  - no move, rename, numbering or temporary step ever replaces an existing name (renameat2 RENAME_NOREPLACE;
//    across file systems an unnamed or exclusive temporary copy that keeps holes, owner, mode, times and extended
//    attributes, fsync, a name without replacing one, then the source unlinked; the names of one file moved in one
//    run stay names of one file, zuqFileCopy);
//  - the file must still be the one that was scanned: the same inode with the same size, modification and change
//    times (an item read from a result file, which has no such record: a regular file of the listed size and
//    date), otherwise the item fails with the reason;
//  - a permanent delete, a trash or a link goes on only while a member of the group that is to stay still holds
//    the contents: the file the scan saw, not the item's own name seen again, and, for an item read from a result
//    file in the content modes, the same bytes (compared right before a permanent delete or a link);
//  - the last guard, whatever the file system reports: a permanent delete sets the file aside in its own folder
//    and removes it only once the copy that stays is seen to be still there and unchanged (else the file is put
//    back and the row refused); after a trash or a move the copy that stays is looked at again, and if it went
//    along, the file comes straight back and the run stops with the reason;
//  - a move keeps the file's mode;
//  - typed names and the rename affix may not hold "/" or be "." or "..": a new name stays in its folder;
//  - read-only bits and file times are never changed through a symbolic link;
//  - an item acts only on a file named by an absolute folder without "." or ".." parts and a plain name (results
//    read from a file are outside input), and a move goes only to an absolute destination folder;
//  - a group keeps its contents: a duplicate that is the original itself under a second name in the list (a path
//    listed twice, a folder reached through a link) is neither deleted, replaced by a link, moved nor renamed, a
//    file that a link made by an earlier action still leads to (by device and inode, whatever path names it) is
//    not deleted, and a new link replaces the file only once it leads to the original's file.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFs.h"  // IsValidFileName
#include "engine/zuqScanEngineX.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqFileCopy.h"

using TDateTimeArray = std::vector<TDateTime>;

// A folder a run made for its moves, with the device and inode it was made with.
struct TCreatedFolder {
  QByteArray Path;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Note = 0;  // its note in the journal of leftovers while the move that made it runs (zuqLeftovers)
};

// The state of one action run (one command of the main window).
struct TActionBatch {
  TDateTime BatchTime = 0;   // when the run began
  bool NewBatch = true;      // no item of this run succeeded yet
  bool SyncStarted = false;  // the media-library synchronisers were started for this run
  int TriedCount = 0;        // items handed in
  int FailCount = 0;         // items that failed
  std::vector<TCreatedFolder> CreatedFolders;  // folders this run made for its moves
  // Files this run copied to another file system while they had further names: their other names moved in the
  // same run become names of the copy.
  twinlark::platform::TLinkedCopies Copies;
  // The run stops: a file taken away (trash, move) took the copy that stays with it and was brought back. The
  // reason, and the item it happened to (its row fails with the reason).
  QString StopReason;
  PFileItem StopItem = nullptr;
  // Each run is a batch of its own in the undo journal: an undo of the last batch takes back this run alone.
  QByteArray JournalBatch = JournalBeginBatch();
};

// The undo history of a result list, owned by the main window: the number of undoable batches and the start
// time of each (index = batch number - 1).
struct TActionHistory {
  int ActionNo = 0;
  TDateTimeArray ActionTimes;
};

// Questions the actions ask; each is answered headless (tests, tools) until the user interface sets it.
struct TProcessingHooks {
  // The read-only question (Yes, No, Cancel, No to All, Yes to All): returns mrYes, mrNo, mrCancel, mrNoToAll
  // or mrYesToAll (zuqModes.h). Unset: mrNo.
  std::function<int(const QString& Text)> ConfirmReadOnly;
  // True when a run is to stop after the file in hand (the session ends). Unset: never.
  std::function<bool()> StopRequested;
  // Called once a duplicate's file has been set aside, trashed or moved, right before the copy that stays is
  // looked at again (Kept: its path): a test plays a file system that takes the kept copy along. Unset: nothing.
  std::function<void(const QByteArray& Kept)> AfterTakenAway;
  // Called between two chunks of a byte comparison of two files (At: the bytes compared so far): a test plays
  // another program writing to a file while it is compared. Unset: nothing.
  std::function<void(std::int64_t At)> BetweenChunks;
};
extern TProcessingHooks ProcessingHooks;

// ---- unit state ----
void SetReadOnlyAnswer(int Answer);
int GetReadOnlyAnswer();
// The error of the last file operation: an errno value, and its text (a reason of our own where the system
// has none, for example a file changed after the scan).
void SaveLastActionError();
void SetLastActionError(int Code, const QString& Reason = QString());
int GetLastActionError();
QString GetLastActionErrorText();
// The last file operation was a service's whose answer was lost, and the file is not known to be where it was
// (the fresh read failed, or it is somewhere else now): GetLastActionErrorText says which.
bool GetLastActionAnswerLost();
// The last file operation was a service's that found the file no longer there (another client deleted it).
bool GetLastActionGone();
// The last file operation was a service's that left the file in the service's trash though it was not to stay
// there (it could not be put back).
bool GetLastActionInTrash();

// ---- checks and primitives ----
// The user's words for a file whose other programs' writes cannot be watched (Err as TFileLease::Error: another
// owner, or a file system that gives no leases or whose leases do not see its writers).
QString LeaseUnavailableReason(int Err);
// The user's words for a file no one may remove, rename or replace (immutable, append-only); empty for None.
QString UnchangeableText(twinlark::platform::TFileMark Mark);
// Asks before a read-only file is changed and makes it writable when allowed. True when the action may go on
// (the file is not read-only, or the answer allowed it); a refusal leaves the file as it is.
bool ConfirmReadOnlyFile(const QByteArray& NativeFileName);
bool ConfirmReadOnlyFile(const QString& FileName);
// 0 when the item's file is still the one that was scanned; otherwise an errno value, with the reason in
// Reason when the file exists but differs.
int CheckItemUnchanged(PFileItem Item, QString& Reason);
bool IsValidAffix(const QString& Affix);
// Moves From to To without ever replacing To (also across file systems, keeping holes, and with Links the hard
// links among the files of one run). 0 or an errno value.
int MoveFileNoReplace(const QByteArray& From, const QByteArray& To,
                      twinlark::platform::TLinkedCopies* Links = nullptr);
// Copies From to a new file To (never replacing one): an unnamed or exclusive temporary with the data and holes
// of From, fsync, a name without replacing one.
int CopyFileNoReplace(const QByteArray& From, const QByteArray& To);
// True when the two files hold the same bytes (neither read through a symbolic link); false when either cannot be
// read.
bool SameFileContents(const QByteArray& A, const QByteArray& B);
// Creates Folder with all missing parents; the folders it made are added to Created, parents first, each noted in
// the journal of leftovers until the move that needs it is done. 0 or an errno value.
int MakeFolderPath(const QByteArray& Folder, std::vector<TCreatedFolder>* Created = nullptr);
// Removes what an interrupted action of an earlier run left beside the user's files (a partial copy, an empty
// placeholder, an empty folder made for a move) and writes each to the log. Called at the start and before a move.
void CleanUpActionLeftovers();

// Moves files to the trash in one go (the main window's combined trash run); true when every one went.
bool RecycleFile(const QStringList& FileNames, bool Silent);
// Moves one file to the trash; the path it received in the trash is returned in TrashedPath.
bool RecycleSingleFile(const QString& FileName);
bool RecycleSingleFile(const QByteArray& NativeFileName, QByteArray& TrashedPath);
// The main window's combined trash run: every item (dates saved) goes to the trash; those that went are marked
// Recycled and remember their place in the trash for undo; the others lose their saved dates.
// With Batch, a file whose trash took the copy that stays along comes straight back and the run stops there
// (Batch->StopReason, Batch->StopItem).
// Progress (when given) is told how many items were handled so far, after each one.
void RecycleItems(TScanEngine* Engine, const std::vector<PFileItem>& Items, TActionBatch* Batch = nullptr,
                  const std::function<void(std::size_t Done)>& Progress = {});
// True when deleting Item's file (to the trash, or permanently) would be refused, as DeleteDuplicate refuses it:
// the file changed since the scan, or its group keeps no copy that still holds what was compared. A question about
// the file is then not asked: the refusal is what the user is told.
bool DeleteRefused(TScanEngine* Engine, PFileItem Item, bool Permanent);
// A run stopped before it came to Item: when deleting it would be refused (as DeleteRefused tells), the refusal is
// counted and logged as DeleteDuplicate counts and logs it, and the last error holds its reason; nothing is done to
// the file either way. True when it was refused.
bool CountDeleteRefusal(TScanEngine* Engine, PFileItem Item, bool Permanent, TActionBatch& Batch);
// Why deleting Item would be refused, as DeleteRefused tells it (a dry run's answer): empty when it would go on.
QString DeleteRefusalReason(TScanEngine* Engine, PFileItem Item, bool Permanent);

void DeleteItemFile(TScanEngine* Engine, PFileItem Item, bool Permanent);
void RenameItemFile(TScanEngine* Engine, PFileItem Item, const QByteArray& NewName);
void RenameItemFile(TScanEngine* Engine, PFileItem Item, const QString& NewName);
// NewPath returns the path the file received (numbered "name(N).ext" when the name was taken). Copies: the run's
// copies across file systems, which keep the hard links among the files the run moves.
void MoveItemFile(TScanEngine* Engine, PFileItem Item, QByteArray& NewPath,
                  twinlark::platform::TLinkedCopies* Copies = nullptr);
void MoveItemFile(TScanEngine* Engine, PFileItem Item, QString& NewPath);

// ---- per-duplicate actions (the main window calls one per selected, unprocessed row) ----
bool DeleteDuplicate(TScanEngine* Engine, PFileItem Item, bool Permanent, TActionBatch& Batch,
                     TActionHistory& History);
bool MoveDuplicate(TScanEngine* Engine, PFileItem Item, const QString& DestFolder, bool KeepFolderStructure,
                   TActionBatch& Batch, TActionHistory& History);
void RenameDuplicate(TScanEngine* Engine, PFileItem Item, const QString& Affix, bool AsOriginal, bool AsPrefix,
                     TActionBatch& Batch, TActionHistory& History);
void ReplaceDuplicateWithLink(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History);
// E-mails, contacts and photo-library items: deleted through their source; no batch, no undo.
void DeleteSourceItem(TScanEngine* Engine, PFileItem Item, int& TriedCount, int& FailCount);
// The same for several items: as one batch where the scanner takes batches, else one by one.
void DeleteSourceItems(TScanEngine* Engine, const std::vector<PFileItem>& Items, int& TriedCount, int& FailCount);

// ---- what undo needs beyond the item's fields ----
// The native bytes of the path the action left the file at (TargetPath may not hold them exactly), and for a
// trashed file its path in the trash. Only for the action recorded last on the item at its present place.
struct TItemActionRecord {
  QByteArray Place;        // the item's full name when the action ran
  QByteArray Target;       // native TargetPath
  QByteArray TrashedPath;  // faRecycle: <trash>/files/<name>
  TFileItemAction Action = faNone;
  std::vector<TCreatedFolder> Folders;  // faMove: the run's folders on the way to Target, deepest first
  // faCreateLink: the file the link replaced and how many names it had then; a file with other names is put back
  // as a name of the same file again. faMove: the file moved and how many names it had then.
  twinlark::platform::TFileIdentity Replaced;
  std::uint32_t ReplacedNames = 0;
  // faMove, faRename, faRecycle: the file at its new place (Target, or TrashedPath) right after the action, and,
  // for a file small enough to read at once, a fingerprint of its bytes then. Undo puts the saved times back only
  // on a file that is still as it was then. For faMove, a copy made on another file system that nobody has
  // written to since goes back as a name of the moved file again while another name still holds that file.
  twinlark::platform::TFileIdentity Moved;
  QByteArray MovedPrint;  // empty: not taken
  QByteArray TrashDate;   // faRecycle: the deletion date of the trash record the action wrote
  // faDelete, faRecycle, faCreateLink: the group's original as the scan saw it (unrecorded for a list read from a
  // result file). Undo makes the file again from the original only while the original is still that file.
  twinlark::platform::TFileIdentity Original;
  // Place's folder as resolved when the action ran, where a link on the way made it another path (see
  // TJournalEntry::PlaceFolder): undo follows no link put on the way since.
  QByteArray PlaceFolder;
  // faDelete: the deleted file's own owner, group, mode, times and extended attributes (ACLs and capabilities among
  // them), as twinlark::platform::EncodeOwn writes them: the file undo makes again from the original gets them.
  QByteArray Own;
};
bool FindItemActionRecord(PFileItem Item, TItemActionRecord& Record);
// Notes in Record the file at Place as it stands right after the action (Record.Moved and Record.MovedPrint).
void RecordStateAfterAction(TItemActionRecord& Record, const QByteArray& Place);
// True when the file at Place is still the one the action left (Record.Moved): the same inode, size, modification
// time and change time, or, where the change time moved on without a write (a further name made or removed), the
// same bytes by the fingerprint. PutBack: the user put the file back at its old place himself (a rename or a
// copy), so only its bytes tell, or, without a fingerprint, its inode, size and modification time. False when it
// was changed since, or when nothing was recorded.
bool UnchangedSinceAction(const TItemActionRecord& Record, const QByteArray& Place, bool PutBack = false);
// True when the regular file at Place is the one the action left there, written to since or not: the same inode,
// or on a volume mounted again since (a new device number) the same size, modification time and bytes. True when
// nothing was recorded.
bool StillTheActionsFile(const TItemActionRecord& Record, const QByteArray& Place);
// The record as the undo journal keeps it.
TJournalEntry JournalEntryOf(const TItemActionRecord& Record);
// The program itself added or removed a name of the file Before describes, or set its times, which moved its
// change time on: the records that hold it as a group's original follow, while the file keeps its inode, size
// and modification time.
void FollowOriginalRecords(const twinlark::platform::TFileIdentity& Before);
// How many records FollowOriginalRecords has looked at since the program started (a figure for tests: it grows with
// the records of the file followed, never with the run).
std::uint64_t ActionRecordsLookedAt();
// The program itself renamed or removed a name of a file it had just found unchanged (Before, with Links names), or
// put one back: the records of the file's other names follow its new change time.
void FollowHardLinks(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& Before,
                     std::uint32_t Links);
void DropItemActionRecord(PFileItem Item);
// The action records' tables shrunk to what they hold now (an undo of a large run dropped most of them), and the
// rare records of Engine's items that hold nothing any more freed: their memory goes back to the heap.
void ShrinkActionRecords(TScanEngine* Engine);
// The native form of Item->TargetPath.
QByteArray ItemNativeTarget(PFileItem Item);
// Undo put the item's file back at its place (moved back, or re-created as a copy): the item's record of the file
// follows, as long as the file there has the recorded size and modification time, so the item can be acted on
// again.
void FollowUndoneItem(PFileItem Item);

// Function-layer forms: nothing without the program's engine.
void EngineSaveFileTimes(PFileItem AItem);
void EngineReleaseFileTimes(PFileItem AItem);
void EngineRestoreFileTimes(PFileItem AItem, const QString& ATarget);
