#pragma once
// The two actions that give a duplicate's space back while every name stays, and their undo.
//
// Replace with Hard Link: the duplicate's name becomes another name of the group's original, on one file system
// that has hard links. The link is made under a hidden name in the duplicate's folder and checked against the kept
// copy; then the two names are swapped in one step (the duplicate's name is never missing), the last guard looks
// at the duplicate (now at the hidden name) and the kept copy, and only then does the duplicate's file go. A guard
// that fails swaps the names back. The duplicate's own owner, mode, times and extended attributes are kept for
// undo, which gives the name a copy of its own again with them.
//
// Share Storage: the kernel's FIDEDUPERANGE on btrfs, XFS (reflink) and bcachefs, from the original onto the
// duplicate, in ranges the file system takes per call, each range read ahead in both files first. The kernel locks
// both files and shares blocks only where it finds the bytes equal; nothing else of either file changes. Files
// that already share their blocks (told by FIEMAP) are told and count no space; the space given back is the free
// space of each volume by statfs before and after the run. Undo makes the copies separate again.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/zuqProcessing.h"
#include "engine/zuqUndoJournal.h"

// ---- Replace with Hard Link ----
// What a run of Replace with Hard Link found beyond its booked rows.
struct THardLinkRun {
  // Duplicates that are names of their original's file already (one file, no space to give back): told, neither
  // acted on nor failed, and their rows stay as they were (a retry of the run meets them again: counted once).
  QSet<PFileItem> AlreadyOneFile;
};
void ReplaceDuplicateWithHardLink(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History,
                                  THardLinkRun* Run = nullptr);
// Why a hard link from Kept cannot take Duplicate's name (another file system, a volume without hard links, the
// kernel's protected_hardlinks rule): empty when it can. Code gets the errno value of the refusal.
QString HardLinkObstacle(const QByteArray& Duplicate, const QByteArray& Kept, int& Code);

// ---- Share Storage ----
// The state of one Share Storage run: the free space of each volume it touched, before and after.
struct TShareRun {
  struct TVolume {
    QByteArray Path;  // a file on it, for statfs
    std::int64_t FreeBefore = 0;
    std::int64_t FreeAfter = 0;
  };
  std::map<std::uint64_t, TVolume> Volumes;  // by device
  std::int64_t SharedBytes = 0;    // bytes the kernel found equal and shares now
  int AlreadyShared = 0;           // files found already sharing their blocks: told, not acted on
  QStringList AlreadySharedNames;  // their names, for the report
  std::vector<std::pair<PFileItem, std::int64_t>> Shared;  // the rows shared, with the bytes the kernel shares
  // Hands the volumes' pending changes to the disk and reads their free space again. Each shared row is given its
  // part of the space the run gave back (by the bytes it shares), which its undo takes off again.
  void Finish();
  // The space the run gave back: the free space after less before, over every volume (never below 0).
  std::int64_t Freed() const;
};
void ShareDuplicateStorage(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History,
                           TShareRun& Run);
// Share Storage of Items with several files in flight: the checks and the booking of each row run on the calling
// thread, in the order of Items; the look at the extents and the kernel's compare of up to kShareThreads files at
// a time run on threads of their own, so that one pair is read from the disk while another is compared. Booked is
// called after each row is booked (its reason the last action error); false stops the run: no new file starts,
// the files in flight are finished and booked.
// Each file is noted in the undo journal before it goes in flight (a line the row's booking replaces, or strikes off
// when nothing was shared): a program ended meanwhile leaves every file that may share its storage named for the
// next start.
constexpr int kShareThreads = 4;
void ShareDuplicatesStorage(TScanEngine* Engine, const std::vector<PFileItem>& Items, TActionBatch& Batch,
                            TActionHistory& History, TShareRun& Run, const std::function<bool(PFileItem)>& Booked);
// Why the file system of Path cannot share storage between files: empty when it may (btrfs, XFS, bcachefs; an XFS
// made without reflink answers the first call, which changes nothing).
QString ShareStorageObstacle(const QByteArray& Path);

// The kernel's answer for a whole file.
struct TDedupeResult {
  std::int64_t Deduped = 0;  // bytes the kernel shares now
  int DifferentRanges = 0;   // ranges the kernel found different (FILE_DEDUPE_RANGE_DIFFERS)
  int Error = 0;             // errno of a call or range the kernel refused; the rest was not tried
  bool Short = false;        // a range the kernel took only in part and then not at all
};
// FIDEDUPERANGE from the file at Src onto the file at Dst, offsets 0..Size, in ranges of RangeBytes, both ranges
// read ahead (posix_fadvise WILLNEED) before each call; a short answer is tried again from where it ended.
TDedupeResult DedupeFileRanges(int Src, int Dst, std::int64_t Size, std::int64_t RangeBytes = 16 << 20);
// True when every block of the file at B is a block of the file at A at the same offset (FIEMAP): the two already
// share their storage.
bool ExtentsAlreadyShared(int A, int B, std::int64_t Size);

struct TSpaceActionHooks {
  // Called on a thread of the Share Storage pool once the kernel's calls for Item's file are done, before its row
  // is booked (tests hold the pool or end the program there).
  std::function<void(PFileItem Item)> Shared;
  // Called while the storage of a file is made separate, between the read of a chunk at At and its write back (a
  // test plays another program opening the file there). Unset: nothing.
  std::function<void(std::int64_t At)> Rewriting;
};
extern TSpaceActionHooks SpaceActionHooks;

// ---- undo ----
// Gives the name at Place, a hard link to the original's file, a copy of its own again with the owner, mode, times
// and extended attributes the duplicate had. The reason when it could not, empty when done.
QString UndoHardLinkItem(TScanEngine* Engine, PFileItem Item, const QByteArray& Place);
// Makes the file at Place hold blocks of its own again: XFS unshares them in place, elsewhere each stretch of data
// is written again with the very bytes it holds (holes stay holes); the bytes and times stay. Only while a write
// lease shows that no other program has the file open: one that holds it open refuses the rewrite, one that opens
// it meanwhile stops it (the file whole, the rest still shared). The reason when it could not, empty when done;
// Code: the errno value (ETXTBSY: another program has the file open; ENOSPC: a full volume).
QString SeparateStorage(const QByteArray& Place, int* Code = nullptr);
// The undo of one Share Storage row: separates the storage of the file the action left, while it is still that
// file, and takes its share of the space given back off the list's figure. The reason when it could not, empty
// when done.
QString UndoShareStorageItem(PFileItem Item, const QByteArray& Place, TScanEngine* Engine = nullptr);
// The start after a Share Storage run that ended without its close (a kill, a logout): the files its journal
// names share their storage with their originals, every byte kept. Each is made to hold blocks of its own again
// (SeparateStorage) while it is still the file the action left; a file that shares nothing any more needs nothing.
// Each entry dealt with is a line in Done and struck off the open journal; the others are named in Failed with the
// reason and stay shared (and are struck off too: sharing lost nothing).
TJournalRestore SeparateJournalledStorage(const std::vector<TJournalEntry>& Entries);
// The start after a run of Replace with Hard Link that ended without its close (a kill, a logout): each name the
// journal names is given a copy of its own again with the owner, mode, times and extended attributes the
// duplicate had, while it is still a name of the kept file the action linked and that file has another name. Done
// and Failed are struck off the open journal; a copy that could not be made (a full volume) is named in Unreachable
// and its entry kept (Kept) for a later start, the name as it was.
TJournalRestore UndoJournalledHardLinks(const std::vector<TJournalEntry>& Entries);
// A new undo run begins: names of one file given copies by an earlier run are not joined to those copies.
void ForgetHardLinkCopies();
// An item's kept metadata is no longer needed (its action was undone, or its list went).
void DropHardLinkRecord(PFileItem Item);
