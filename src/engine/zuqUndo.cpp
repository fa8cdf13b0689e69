#include "engine/zuqUndo.h"
#include "core/zuqModes.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <map>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/zuqCrc32.h"

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqFileOpen.h"
#include "engine/zuqActionRunner.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileCopy.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqOwnMetadata.h"
#include "platform/zuqSystemError.h"
#include "platform/zuqTrash.h"
#include "platform/zuqPaths.h"

TUndoHooks UndoHooks;

namespace {

QString Tr(const QString& S) { return ZuqTranslate(S); }

using twinlark::platform::FolderOf;

bool LStat(const QByteArray& Path, struct stat& St) { return ::lstat(Path.constData(), &St) == 0; }

bool IsRegularFile(const QByteArray& Path) {
  struct stat st {};
  return LStat(Path, st) && S_ISREG(st.st_mode);
}

// CRC-32 of the whole file; false when it cannot be read.
bool FileCrc32(const QByteArray& Path, std::uint32_t& Crc) {
  // Read only as a regular file: a FIFO in its place must not hold the undo.
  std::uint32_t crc = 0;
  const bool ok = twinlark::platform::ReadWholeRegularFile(
      Path, 1 << 20, -1, [&](const char* Data, std::size_t N) { crc = twinlark::core::Crc32(crc, Data, N); });
  Crc = crc;
  return ok;
}

// The reasons an item cannot be re-created from the group's original, or empty when it can.
QString RecreateObstacle(TScanEngine& Engine, PFileItem Item, const QByteArray& Original) {
  if (Original.isEmpty() || !IsRegularFile(Original)) return Tr("Original file does not exist");
  // Only the content modes prove that the original holds the same bytes as the file that is gone.
  if (!IsContentMode(Engine.CompareMode()))
    return Tr("The file cannot be re-created from its original in this scan mode");
  struct stat st {};
  if (!LStat(Original, st) || st.st_size != Item->Size) return Tr("The original file has changed since the scan");
  // The scan compared the whole contents of the original it saw; while the name holds that very file, unwritten
  // (a write moves its change time, which no one can set back), it holds those bytes. Another file put there, or
  // new bytes written in, may keep the size, the times and the CRC-32.
  TItemActionRecord rec;
  if (FindItemActionRecord(Item, rec) && rec.Original.Known()) {
    twinlark::platform::TFileIdentity now;
    bool regular = false;
    if (twinlark::platform::ReadFileIdentity(Original, now, &regular) != 0 || !regular || !(now == rec.Original))
      return Tr("The original file has changed since the scan");
    return QString();
  }
  // A list read from a result file has only the checksum.
  if (Item->CRC32Valid) {
    std::uint32_t crc = 0;
    if (!FileCrc32(Original, crc) || crc != Item->CRC32) return Tr("The original file has changed since the scan");
  }
  return QString();
}

// The copies the running undo made without a sync each, and the journal lines of their files: a sync of each volume
// they are on puts them on the disk together (one commit for many files, where a sync of each copy held the undo to
// the disk's commit rate), and only then are their lines written, so the journal never counts a copy the disk may
// not hold yet. Each copy's bytes were written out before it got its name.
struct TUnsyncedCopies {
  bool Batched = false;
  std::map<dev_t, twinlark::platform::TUniqueFd> Volumes;  // a folder of each volume written to
  std::vector<TJournalEntry> Lines;
  std::size_t Made = 0;
  std::chrono::steady_clock::time_point Since = std::chrono::steady_clock::now();
};
TUnsyncedCopies& Unsynced() {
  static TUnsyncedCopies U;
  return U;
}
constexpr auto kCopySyncInterval = std::chrono::milliseconds(250);

void NoteUnsyncedCopy(const QByteArray& Place) {
  TUnsyncedCopies& U = Unsynced();
  ++U.Made;
  struct stat st {};
  twinlark::platform::TUniqueFd folder(::open(FolderOf(Place).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0) {
    // The folder cannot be held for the batch's sync: this copy is synced on its own.
    twinlark::platform::TUniqueFd file(::open(Place.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.Valid()) ::fsync(file.Get());
    return;
  }
  if (U.Volumes.count(st.st_dev) == 0) U.Volumes.emplace(st.st_dev, std::move(folder));
}

// The copies made since the last sync go to the disk, then their journal lines are written.
void SyncUnsyncedCopies() {
  TUnsyncedCopies& U = Unsynced();
  for (auto& [dev, folder] : U.Volumes)
    if (::syncfs(folder.Get()) != 0) ::sync();
  U.Volumes.clear();
  for (const TJournalEntry& e : U.Lines) JournalActionUndone(e);
  U.Lines = std::vector<TJournalEntry>();
  U.Since = std::chrono::steady_clock::now();
}

bool UnsyncedCopiesDue() {
  const TUnsyncedCopies& U = Unsynced();
  return !U.Lines.empty() && std::chrono::steady_clock::now() - U.Since >= kCopySyncInterval;
}

// Copies the original to Place (never over a file); the reason on failure, empty on success.
QString Recreate(const QByteArray& Original, const QByteArray& Place) {
  if (const int e = MakeFolderPath(FolderOf(Place)))
    return twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"));
  if (const int e = twinlark::platform::CopyFileNoReplace(Original, Place, !Unsynced().Batched)) {
    if (e == EEXIST) return twinlark::platform::SystemErrorMessage(e);
    return twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"));
  }
  struct stat st {};
  if (!LStat(Place, st)) return Tr("Cannot write to destination file");
  if (Unsynced().Batched) NoteUnsyncedCopy(Place);
  return QString();
}

// Removes the folders the move's run made on the way to the moved file (deepest first) while each is still the
// folder that was made and is empty; a folder another file still needs ends it.
void RemoveCreatedFolders(const std::vector<TCreatedFolder>& Folders) {
  for (const TCreatedFolder& f : Folders) {
    struct stat st {};
    if (!LStat(f.Path, st) || !S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != f.Device ||
        static_cast<std::uint64_t>(st.st_ino) != f.Inode)
      break;
    if (::rmdir(f.Path.constData()) != 0) break;  // refused while the folder holds anything
  }
}

// True when the regular file now at the trashed item's place is the trashed file put back: the file the scan saw
// (by inode), or, while the trashed file is still in the trash, a file with its bytes. Without either record
// (an item read from a result file, put back from the trash by hand) it is taken as put back.
bool PutBackByHand(PFileItem Item, const QByteArray& Place, const QByteArray& Trashed) {
  if (Item->Identity.Known()) {
    twinlark::platform::TFileIdentity now;
    if (twinlark::platform::ReadFileIdentity(Place, now) == 0 && now.SameFile(Item->Identity)) return true;
  }
  struct stat st {};
  if (!Trashed.isEmpty() && LStat(Trashed, st)) {
    return S_ISREG(st.st_mode) && SameFileContents(Place, Trashed);
  }
  return !Item->Identity.Known();
}

// How many items of the running undo came back changed since their action: their own times were kept.
int& ChangedSinceAction() {
  static int Count = 0;
  return Count;
}

// How many trashed files of the running undo were no longer in the trash (emptied since) and were made again from
// the kept copy of their group.
int& RebuiltFromKeptCopy() {
  static int Count = 0;
  return Count;
}

// On a volume that numbers its files anew at every mount (FAT, exFAT, a user-space driver), neither the inode nor
// the mount tells one disk from another plugged in at the same folder: a file there that is not as the move left it
// may be that file changed, or a file of another disk. The volume is known to be the disk the move used once a
// file of it shows the very bytes the move left there, or while it is the very mount the move wrote to; the
// running undo notes each volume of the first kind here.
QSet<QByteArray>& ProvenVolumes() {
  static QSet<QByteArray> Volumes;
  return Volumes;
}

QByteArray VolumeKey(const QByteArray& Path) {
  struct stat st {};
  if (::stat(Path.constData(), &st) != 0) return QByteArray();
  return twinlark::platform::VolumeOf(Path).MountPoint + '\t' + QByteArray::number(static_cast<qulonglong>(st.st_dev));
}

// A moved file whose bytes are not those the move left, on a volume of that kind that no file of this undo has
// shown to be the disk the move used: it may be another disk's, and stays where it is.
bool MaybeAnotherDisksFile(const TItemActionRecord& Record, const QByteArray& Target) {
  if (!Record.Moved.Known() || Record.MovedPrint.isEmpty() || twinlark::platform::InodesHoldAcrossMounts(Target))
    return false;
  // The very mount the move wrote to, never unmounted since: the file is that file, changed.
  if (NewPlaceOnTheSameMount(JournalEntryOf(Record))) return false;
  return !ProvenVolumes().contains(VolumeKey(Target));
}

// The volume of a file an action left is not there now (unplugged, not mounted): the nearest folder on the way to
// Path that exists lies on another device than the file did.
bool VolumeOutOfReach(const QByteArray& Path, const twinlark::platform::TFileIdentity& Was) {
  if (!Was.Known()) return false;
  QByteArray Up = FolderOf(Path);
  struct stat st {};
  while (::lstat(Up.constData(), &st) != 0 && Up != FolderOf(Up)) Up = FolderOf(Up);
  return static_cast<std::uint64_t>(st.st_dev) != Was.Device;
}

void Pump() {
  if (UndoHooks.ProcessMainMessages) UndoHooks.ProcessMainMessages();
}

// The files the running undo made again in place of a link, by the file they were a name of before the link
// replaced them: a second name of that file, undone later in the same run, becomes a name of the new file.
struct TRemadeFile {
  QByteArray Place;
  twinlark::platform::TFileIdentity Now;
};
QHash<QPair<quint64, quint64>, TRemadeFile>& RemadeFiles() {
  static QHash<QPair<quint64, quint64>, TRemadeFile> Files;
  return Files;
}

// True when Path still names the file Id describes: the same inode with the same size and modification time.
bool StillNames(const QByteArray& Path, const twinlark::platform::TFileIdentity& Id) {
  twinlark::platform::TFileIdentity now;
  bool regular = false;
  return twinlark::platform::ReadFileIdentity(Path, now, &regular) == 0 && regular && now.SameFile(Id) &&
         now.Size == Id.Size && now.ModifyNs == Id.ModifyNs;
}

// A name the replaced file of a link still has: the file made again for another of its names earlier in this
// undo (that name may have been replaced first, when this one was the last name left), or, when it had other
// names, the group's original or another listed name of it; empty when none is left.
QByteArray SurvivingName(TScanEngine& Engine, PFileItem Item, const TItemActionRecord& Record,
                         const QByteArray& Original) {
  if (!Record.Replaced.Known()) return QByteArray();
  const auto remade = RemadeFiles().constFind({Record.Replaced.Device, Record.Replaced.Inode});
  if (remade != RemadeFiles().constEnd()) {
    // Its times were set back to the replaced file's after it was made.
    twinlark::platform::TFileIdentity now;
    bool regular = false;
    if (twinlark::platform::ReadFileIdentity(remade->Place, now, &regular) == 0 && regular &&
        now.SameFile(remade->Now) && now.Size == remade->Now.Size)
      return remade->Place;
  }
  if (Record.ReplacedNames <= 1) return QByteArray();
  if (!Original.isEmpty() && StillNames(Original, Record.Replaced)) return Original;
  for (PFileItem m : Engine.AllGroupRows(Item->DupGroup)) {
    // Only a name of the same group: it holds the same contents whatever became of the inode number.
    if (m == Item || m->fProcessed || m->DupGroup != Item->DupGroup) continue;
    // Read from a result file, a name is known only by its group.
    if (m->Identity.Known() ? !m->Identity.SameFile(Record.Replaced) : m->DupGroup != Item->DupGroup) continue;
    const QByteArray place = m->NativeFullName();
    if (StillNames(place, Record.Replaced)) return place;
  }
  return QByteArray();
}

// The copies this undo made while moving files back across file systems: a later name of the same file comes back
// as a name of the first one's copy.
twinlark::platform::TLinkedCopies& UndoCopies() {
  static twinlark::platform::TLinkedCopies Copies;
  return Copies;
}

// For a file the move copied to another file system (Target, unwritten since) while it kept other names: a listed
// name of the same group that still names the moved file, with its size and modification time; empty when there
// is none.
QByteArray KeptName(TScanEngine& Engine, PFileItem Item, const TItemActionRecord& Record, const QByteArray& Target) {
  if (Record.ReplacedNames <= 1 || !Record.Replaced.Known() || !Record.Moved.Known() ||
      Record.Moved.SameFile(Record.Replaced))
    return QByteArray();
  // Another name made for the copy in the same move (a third name moved too) moved its change time on; its size
  // and modification time tell that nobody wrote to it since.
  if (!StillNames(Target, Record.Moved)) return QByteArray();
  for (PFileItem m : Engine.AllGroupRows(Item->DupGroup)) {
    if (m == Item || m->fProcessed || m->DupGroup != Item->DupGroup || !m->Identity.SameFile(Record.Replaced))
      continue;
    const QByteArray name = m->NativeFullName();
    if (StillNames(name, Record.Replaced)) return name;
  }
  return QByteArray();
}

// Files that came back with bytes written to them after the action are no longer the duplicates the scan found:
// their rows leave the results, and so does a group's last unresolved row once it has no other member, so the
// figures of step 3 count only what is still a duplicate.
void DropItemsChangedSinceScan(TScanEngine& Engine, const std::vector<PFileItem>& Changed) {
  if (Changed.empty()) return;
  std::unordered_set<PFileItem> gone(Changed.begin(), Changed.end());
  std::unordered_set<std::uint32_t> groups;
  for (PFileItem it : Changed) groups.insert(it->DupGroup);
  TFileItemList* lists[] = {&Engine.fFiles, &Engine.fFilesHiddenByFilter, &Engine.fFilesHiddenByCategory};
  for (TFileItemList* list : lists) list->DeleteIf([&](PFileItem It) { return gone.count(It) != 0; });
  std::unordered_map<std::uint32_t, int> members;
  for (TFileItemList* list : lists)
    for (PFileItem it : list->List())
      if (groups.count(it->DupGroup)) ++members[it->DupGroup];
  // A row an action still holds keeps its place for that action's undo.
  for (TFileItemList* list : lists)
    list->DeleteIf([&](PFileItem It) { return groups.count(It->DupGroup) && members[It->DupGroup] < 2 && !It->fProcessed; });
  Engine.RecalcSummary();
}

}  // namespace

bool TScanEngine::UndoItem(PFileItem Item, QStringList& LogSL, TDateTime ActionStarted) {
  (void)ActionStarted;  // the folders a move made are known from its record, not from their dates
  const QByteArray place = Item->NativeFullName();
  const QString placeText = Item->FullName();
  const QByteArray target = ItemNativeTarget(Item);
  const std::size_t copiesBefore = Unsynced().Made;
  bool ok = false;
  // A name made again for a file that still had another: the new name and its restored times move that file's
  // change time on, which the other items' records of it follow.
  twinlark::platform::TFileIdentity sameBefore;
  std::uint32_t sameLinks = 0;
  // A file put back by a rename (out of the trash, or moved or renamed back) moves the change time of its other
  // names on: the records of those names follow.
  twinlark::platform::TFileIdentity movedBefore;
  std::uint32_t movedLinks = 0;
  const auto readMoved = [&](const QByteArray& From) {
    if (!From.isEmpty()) twinlark::platform::ReadFileIdentity(From, movedBefore, nullptr, &movedLinks);
  };
  // A file made again as a copy of the original gets the duplicate's own permission bits back (never set-id or
  // sticky bits: the copy may now belong to someone else).
  const auto keepPermissions = [&] {
    if (Item->PFileTimes && Item->PFileTimes->HasPermissions)
      ::fchmodat(AT_FDCWD, place.constData(), Item->PFileTimes->Permissions, 0);
  };
  const auto fail = [&](const QString& Reason) {
    LogSL.append(Item->ShownFullName() + " -> " + Reason);
    ok = false;
  };
  // The old place's folder, opened without following a link put on the way since the action (its record tells
  // the links that were there then); into.Path names the old place through it. Empty, or why nothing may be
  // written there.
  TPutBackFolder into;
  const auto openPlace = [&](bool Make) -> QString {
    TItemActionRecord r;
    const bool known = FindItemActionRecord(Item, r) && r.Place == place;
    const int e = OpenPutBackFolder(place, place, known ? r.PlaceFolder : QByteArray(), into, Make);
    if (e == 0) return QString();
    into.Path.clear();
    if (e == ELOOP) return FolderNowALinkText(into.LinkAt);
    return twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"));
  };
  // A link on the way stops the undo of the item before anything else is done; a folder missing is made once
  // something is written there.
  const auto linkOnTheWay = [&]() -> bool {
    const QString why = openPlace(false);
    if (why.isEmpty() || into.LinkAt.isEmpty()) return false;
    fail(why);
    return true;
  };
  // The saved times go back only onto a file that is still as the action left it: bytes written since (at the
  // new place, in the trash) keep the times of that write, so nothing takes the edited file for the old one.
  // Unset: the file is made again from the original, or put back as a name of a file that stayed.
  std::optional<bool> unchanged;
  // Nothing recorded of the file after its action: neither its times are set nor is it named as changed.
  bool unknown = false;
  const auto judge = [&](const TItemActionRecord& Record, const QByteArray& Path, bool PutBack) -> bool {
    if (!Record.Moved.Known()) {
      unknown = true;
      return false;
    }
    return UnchangedSinceAction(Record, Path, PutBack);
  };
  const auto syncAfterMove = [&](bool Moved) {
    if (!ItemNeedsMediaLibSync(Item)) return;
    const QString targetText = QFile::decodeName(target);
    if (Moved) {
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncAddToWMP(placeText, Item);
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoITunes)) SyncRenameInITunes(targetText, placeText);
    } else if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) {
      SyncAddToWMP(targetText, Item);
    }
    Item->PlayLists.reset();
  };
  const auto syncBeforeMove = [&] {
    if (!ItemNeedsMediaLibSync(Item)) return;
    Item->PlayLists.reset();
    if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncDeleteFromWMP(QFile::decodeName(target), Item);
  };

  try {
    struct stat st {};
    switch (Item->ActionType) {
      case faDelete:
      case faRecycle: {
        if (linkOnTheWay()) break;
        TItemActionRecord rec;
        const bool trashRecord =
            Item->ActionType == faRecycle && FindItemActionRecord(Item, rec) && !rec.TrashedPath.isEmpty();
        if (Item->ActionType == faRecycle && LStat(place, st) && S_ISREG(st.st_mode)) {
          // Some file stands at the old place again: the user put it back, or it is another file and the
          // trashed one stays in the trash.
          if (PutBackByHand(Item, place, trashRecord ? rec.TrashedPath : QByteArray())) {
            ok = true;
            // Put back by the user: a rename moved its change time on, a copy is another file.
            unchanged = FindItemActionRecord(Item, rec) ? judge(rec, place, true) : (unknown = true, false);
          } else
            fail(Tr("Another file stands at the old place; the trashed file was not put back"));
        } else {
          if (trashRecord) readMoved(rec.TrashedPath);
          // A deleted name of a file that still has another name goes back as a name of that file.
          TItemActionRecord deleted;
          const QByteArray sameFile = Item->ActionType == faDelete && FindItemActionRecord(Item, deleted)
                                          ? SurvivingName(*this, Item, deleted, target)
                                          : QByteArray();
          if (!sameFile.isEmpty()) twinlark::platform::ReadFileIdentity(sameFile, sameBefore, nullptr, &sameLinks);
          const bool asTrashed = trashRecord && judge(rec, rec.TrashedPath, false);
          // Only the program's own entry: another file trashed later from the same place (the trash emptied
          // since) has a record of another date and is another file.
          struct stat inTrash {};
          if (trashRecord && StillTheActionsFile(rec, rec.TrashedPath) && openPlace(true).isEmpty() &&
              twinlark::platform::RestoreFromTrash(rec.TrashedPath, place, rec.TrashDate, into.Path).Ok) {
            ok = true;
            unchanged = asTrashed;
          } else if (trashRecord && !LStat(rec.TrashedPath, inTrash) && VolumeOutOfReach(rec.TrashedPath, rec.Moved)) {
            // The trash of a volume that is not mounted now: the file is there once it is (Retry), and nothing is
            // made in its place meanwhile.
            fail(Tr("not reachable now") + " (" + QFile::decodeName(rec.TrashedPath) + ")");
          } else if (!sameFile.isEmpty()) {
            if (const QString why = openPlace(true); !why.isEmpty()) {
              fail(why);
            } else if (::linkat(AT_FDCWD, sameFile.constData(), AT_FDCWD, into.Path.constData(), 0) == 0) {
              ok = true;
              if (Item->ActionType == faRecycle) ++RebuiltFromKeptCopy();
            } else
              fail(twinlark::platform::SystemErrorMessage(errno));
          } else if (const QString why = RecreateObstacle(*this, Item, target); !why.isEmpty()) {
            fail(why);
          } else if (const QString why1 = openPlace(true); !why1.isEmpty()) {
            fail(why1);
          } else if (const QString why2 = Recreate(target, into.Path); !why2.isEmpty()) {
            fail(why2);
          } else {
            if (Item->ActionType == faRecycle) ++RebuiltFromKeptCopy();
            keepPermissions();
            // The deleted file's owner, group, mode, times and attributes, not the original's that the copy took.
            if (twinlark::platform::TOwnMetadata own;
                Item->ActionType == faDelete && !deleted.Own.isEmpty() && twinlark::platform::DecodeOwn(deleted.Own, own))
              if (const int e = twinlark::platform::ApplyOwnMetadata(into.Path, own))
                LogSL.append(Item->ShownFullName() + " -> " +
                             twinlark::platform::ErrnoText(e, Tr("its owner, permissions or attributes could not all be given back")));
            twinlark::platform::TFileIdentity made;
            if (Item->ActionType == faDelete && deleted.Replaced.Known() &&
                twinlark::platform::ReadFileIdentity(place, made) == 0)
              RemadeFiles().insert({deleted.Replaced.Device, deleted.Replaced.Inode}, TRemadeFile{place, made});
            ok = true;
          }
        }
        if (ok) {
          Item->Recycled = false;
          if (ItemNeedsMediaLibSync(Item)) SyncAddToMediaLibs(placeText, Item);
        }
        break;
      }
      case faMove:
      case faRename: {
        TItemActionRecord rec;
        const bool hasRecord = FindItemActionRecord(Item, rec);
        if (!LStat(target, st)) {
          // Its volume is not mounted now: the file is there once it is, and Retry finds it.
          if (hasRecord && VolumeOutOfReach(target, rec.Moved)) {
            fail(Tr("not reachable now") + " (" + QFile::decodeName(target) + ")");
            break;
          }
          // The moved file was taken away there: the folders the move made for it go if nothing else is in them.
          if (Item->ActionType == faMove && hasRecord) RemoveCreatedFolders(rec.Folders);
          fail(Tr("Source file does not exist"));
          break;
        }
        if (target == place) {
          ok = true;  // renamed to the name it had: nothing to do
          break;
        }
        // Another volume mounted over its folder since the action: the file standing there now is never taken
        // for it (Retry once that volume is gone).
        if (hasRecord && NewPlaceCovered(JournalEntryOf(rec))) {
          fail(Tr("not reachable now") + " (" + QFile::decodeName(target) + ")");
          break;
        }
        // The old place's volume is not mounted now: its folders are not made on whatever lies under it.
        if (hasRecord && OldPlaceOutOfReach(JournalEntryOf(rec))) {
          fail(Tr("not reachable now") + " (" + placeText + ")");
          break;
        }
        unchanged = hasRecord ? judge(rec, target, false) : (unknown = true, false);
        if (hasRecord && !unknown && !*unchanged && MaybeAnotherDisksFile(rec, target)) {
          fail(Tr("changed after the action, or another disk is mounted there; it was left where it is") + " (" +
               QFile::decodeName(target) + ")");
          break;
        }
        // Into the old place's folder as the action knew it, never through a link put on the way since.
        if (const QString why = openPlace(true); !why.isEmpty()) {
          fail(why);
          break;
        }
        syncBeforeMove();
        readMoved(target);
        int e = -1;
        // A copy on another file system whose source kept another name here: the name comes back as a name of
        // that file, so the two are one file again, and the copy goes.
        if (const QByteArray kept = Item->ActionType == faMove && hasRecord ? KeptName(*this, Item, rec, target)
                                                                           : QByteArray();
            !kept.isEmpty()) {
          twinlark::platform::ReadFileIdentity(kept, sameBefore, nullptr, &sameLinks);
          if (::linkat(AT_FDCWD, kept.constData(), AT_FDCWD, into.Path.constData(), 0) != 0) {
            e = errno;
          } else if (::unlink(target.constData()) != 0) {
            ::unlink(into.Path.constData());  // the copy stays the one name; it is moved back below
          } else {
            e = 0;
          }
          if (e != 0) sameBefore = twinlark::platform::TFileIdentity();
        }
        if (e != 0 && e != EEXIST) e = ::MoveFileNoReplace(target, into.Path, &UndoCopies());
        ok = e == 0 && LStat(into.Path, st);
        syncAfterMove(ok);
        if (Item->ActionType == faMove && hasRecord) RemoveCreatedFolders(rec.Folders);
        if (!ok) {
          // A file that now sits at the old place is never replaced: the system's reason says so.
          fail(e == EEXIST  ? twinlark::platform::SystemErrorMessage(e)
               : e > 0      ? twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"))
                            : Tr("Cannot write to destination file"));
        }
        break;
      }
      case faCreateLink: {
        TItemActionRecord rec;
        const bool hasRecord = FindItemActionRecord(Item, rec);
        // A second name of a file goes back as a name of that file, when the file is still there under another.
        // The replaced file of a group whose members need not hold one content waits in the Trash.
        const bool fromTrash = hasRecord && !rec.TrashedPath.isEmpty();
        const QByteArray sameFile =
            hasRecord && !fromTrash ? SurvivingName(*this, Item, rec, target) : QByteArray();
        if (!fromTrash && sameFile.isEmpty() && (target.isEmpty() || !IsRegularFile(target))) {
          fail(Tr("Original file does not exist"));
          break;
        }
        // Everything is checked before the link goes, so a failure leaves at least the link in place.
        if (struct stat inTrash {}; fromTrash && !LStat(rec.TrashedPath, inTrash)) {
          fail(Tr("The replaced file is no longer in the Trash"));
          break;
        }
        if (const QString why = sameFile.isEmpty() && !fromTrash ? RecreateObstacle(*this, Item, target) : QString();
            !why.isEmpty()) {
          fail(why);
          break;
        }
        // The link is replaced in its folder as the action knew it, never through a link put on the way since.
        if (const QString why = openPlace(true); !why.isEmpty()) {
          fail(why);
          break;
        }
        const QByteArray at = into.Path;
        bool removedLink = false;
        if (LStat(at, st)) {
          QByteArray linkTarget(4096, '\0');
          const ssize_t n = S_ISLNK(st.st_mode)
                                ? ::readlink(at.constData(), linkTarget.data(), static_cast<size_t>(linkTarget.size()))
                                : -1;
          if (n < 0 || linkTarget.left(n) != target) {
            // Something else stands there now: it is not ours to remove.
            fail(Tr("The symbolic link was replaced by another file; it was left alone"));
            break;
          }
          removedLink = ::unlink(at.constData()) == 0;
        }
        if (LStat(at, st)) {
          fail(Tr("Unable to delete a symbolic link"));
          break;
        }
        if (!sameFile.isEmpty()) twinlark::platform::ReadFileIdentity(sameFile, sameBefore, nullptr, &sameLinks);
        const QString why =
            fromTrash
                ? (twinlark::platform::RestoreFromTrash(rec.TrashedPath, place, rec.TrashDate, at).Ok
                       ? QString()
                       : Tr("The replaced file could not be taken back from the Trash"))
            : sameFile.isEmpty()
                ? Recreate(target, at)
                : (::linkat(AT_FDCWD, sameFile.constData(), AT_FDCWD, at.constData(), 0) == 0
                       ? QString()
                       : twinlark::platform::SystemErrorMessage(errno));
        if (!why.isEmpty()) {
          // The link goes back, so the place still leads to the contents (a new link never replaces a name).
          if (removedLink) ::symlinkat(target.constData(), AT_FDCWD, at.constData());
          fail(why);
          break;
        }
        if (sameFile.isEmpty() && !fromTrash) keepPermissions();
        twinlark::platform::TFileIdentity made;
        if (hasRecord && rec.Replaced.Known() && sameFile.isEmpty() &&
            twinlark::platform::ReadFileIdentity(place, made) == 0)
          RemadeFiles().insert({rec.Replaced.Device, rec.Replaced.Inode}, TRemadeFile{place, made});
        ok = true;
        break;
      }
      case faHardLink:
      case faShareStorage: {
        const QString why = Item->ActionType == faHardLink ? UndoHardLinkItem(this, Item, place)
                                                           : UndoShareStorageItem(Item, place, this);
        if (why.isEmpty())
          ok = true;
        else
          fail(why);
        break;
      }
      default:
        fail(Tr("Unknown action"));
        break;
    }
  } catch (const std::exception& E) {
    fail(QString::fromUtf8(E.what()));
  }
  if (ok) {
    // The file is back: the journal no longer offers it to the next start.
    TItemActionRecord done;
    if (!Item->fVirtualFile && FindItemActionRecord(Item, done)) {
      // A copy not yet on the disk is counted by the journal once its batch is.
      if (Unsynced().Made != copiesBefore)
        Unsynced().Lines.push_back(JournalEntryOf(done));
      else
        JournalActionUndone(JournalEntryOf(done));
    }
    if (unchanged.value_or(true)) {
      RestoreFileTimes(Item, place);
    } else if (!unknown) {
      ++ChangedSinceAction();
      LogSL.append(Item->ShownFullName() + " -> " + Tr("changed after the action; its contents were kept"));
    }
    ReleaseFileTimes(Item);
    DropItemActionRecord(Item);
    // A file changed since is no longer the one the scan compared: its item keeps the scan's record, so a
    // later action on it is refused as changed. Without a record, its size and modification time decide.
    if (unchanged.value_or(true) || unknown) {
      const twinlark::platform::TFileIdentity was = Item->Identity;
      FollowUndoneItem(Item);
      if (!Item->Identity.SameFile(was)) NoteNewIdentity(Item);
    }
    // Linking the name back counts itself among the file's names.
    FollowHardLinks(this, Item, sameBefore, sameLinks + 1);
    FollowHardLinks(this, Item, movedBefore, movedLinks);
  }
  return ok;
}

bool TScanEngine::UndoAction(int ActionNo, int TotalCount, TDateTime ActionStarted) {
  TUndoRun Run(*this, ActionNo, TotalCount, ActionStarted);
  // On the caller's thread: the window's progress bar and wait text follow, and its messages are served.
  Run.Progress = [](int Percent, int, int) {
    const float shown = UndoHooks.GetMainProgressValue ? UndoHooks.GetMainProgressValue() : -1.0f;
    if (shown != static_cast<float>(Percent)) {
      if (UndoHooks.SetMainProgressValue) UndoHooks.SetMainProgressValue(static_cast<float>(Percent));
      if (UndoHooks.SetMainWaitText)
        UndoHooks.SetMainWaitText(Tr("Processing ...") + " (" + QString::number(Percent) + "%)");
    }
  };
  Run.ShouldStop = [] {
    // The window answers about once a second (the pump is limited so), however slowly the figure moves.
    Pump();
    return UndoHooks.StopRequested && UndoHooks.StopRequested();
  };
  if (UndoHooks.SetMainProgressValue) UndoHooks.SetMainProgressValue(0);
  if (UndoHooks.SetMainWaitText) UndoHooks.SetMainWaitText(Tr("Processing ..."));
  if (UndoHooks.ShowMainWaitText) UndoHooks.ShowMainWaitText(true);
  if (UndoHooks.EnableUndoButton) UndoHooks.EnableUndoButton(false);
  Pump();
  Run.Begin();
  Run.Run();
  if (UndoHooks.SetMainProgressValue) UndoHooks.SetMainProgressValue(0);
  if (UndoHooks.SetMainWaitText) UndoHooks.SetMainWaitText(QString());
  if (UndoHooks.ShowMainWaitText) UndoHooks.ShowMainWaitText(false);
  return Run.End();
}

TUndoRun::TUndoRun(TScanEngine& Engine, int ActionNo, int TotalCount, TDateTime ActionStarted)
    : fEngine(Engine), fActionNo(ActionNo), fTotal(TotalCount < 1 ? 1 : TotalCount), fStarted(ActionStarted) {}

TUndoRun::~TUndoRun() {
  RemadeFiles().clear();
  UndoCopies().Clear();
}

void TUndoRun::Begin() {
  RemadeFiles().clear();
  ForgetHardLinkCopies();
  UndoCopies().Clear();
  // The volumes where a moved file of this undo still holds the bytes the move left (see ProvenVolumes).
  ProvenVolumes().clear();
  fItems.clear();
  for (TFileItemList* list : {&fEngine.fFiles, &fEngine.fFilesHiddenByFilter, &fEngine.fFilesHiddenByCategory})
    for (PFileItem item : list->List()) {
      if (!item->fProcessed || item->ActionGroup != fActionNo) continue;
      fItems.push_back(item);
      fType = item->ActionType;
      if (item->ActionType != faMove && item->ActionType != faRename) continue;
      const QByteArray target = ItemNativeTarget(item);
      TItemActionRecord rec;
      if (target.isEmpty() || twinlark::platform::InodesHoldAcrossMounts(target) ||
          !FindItemActionRecord(item, rec) || !rec.Moved.Known() || rec.MovedPrint.isEmpty())
        continue;
      const QByteArray key = VolumeKey(target);
      if (!key.isEmpty() && !ProvenVolumes().contains(key) && UnchangedSinceAction(rec, target, false))
        ProvenVolumes().insert(key);
    }
  ChangedSinceAction() = 0;
  RebuiltFromKeptCopy() = 0;
}

void TUndoRun::Run() {
  int shown = -1;
  if (Progress) Progress(0, 0, fTotal), shown = 0;
  // The copies made again go to the disk in batches; the items are given up meanwhile (a sync may take a while).
  const auto syncCopies = [this] {
    const bool held = Gate && Gate->HeldHere();
    if (held) Gate->Leave();
    SyncUnsyncedCopies();
    if (held) Gate->Enter();
  };
  Unsynced().Batched = true;
  Unsynced().Since = std::chrono::steady_clock::now();
  try {
    for (PFileItem item : fItems) {
      if (UnsyncedCopiesDue()) syncCopies();
      if (Gate) Gate->Yield();
      if (ItemNeedsMediaLibSync(item) && !fSyncStarted) {
        InitMediaLibSync();
        fSyncStarted = true;
      }
      fLastType = item->ActionType;
      const int changedBefore = ChangedSinceAction();
      if (fEngine.UndoItem(item, fLog, fStarted)) {
        if (ChangedSinceAction() != changedBefore) fChanged.push_back(item);
        ++fReversed;
        item->fProcessed = false;
        item->ActionGroup = 0;
        item->ActionType = faNone;
        item->TargetPath.clear();
      }
      ++fLooked;
      // Stopped: the file in hand is back, the others stay as the action left them, in the batch and the undo
      // journal.
      if (fStop.load() || (ShouldStop && ShouldStop())) {
        fStopped = fLooked < static_cast<int>(fItems.size());
        if (fStopped) fStop.store(true);
        break;
      }
      const int percent = static_cast<int>(static_cast<std::int64_t>(fLooked) * 100 / fTotal);
      if (percent != shown && Progress) {
        shown = percent;
        Progress(percent, fLooked, fTotal);
      }
    }
  } catch (const std::exception& E) {
    fLog.append(Tr("General error: ") + QString::fromUtf8(E.what()));
  }
  syncCopies();
  Unsynced().Batched = false;
  RemadeFiles().clear();
  UndoCopies().Clear();
  if (fSyncStarted) FinalizeMediaLibSync();
  fSyncStarted = false;
}

bool TUndoRun::End() {
  DropItemsChangedSinceScan(fEngine, fChanged);
  fChanged.clear();
  fItems = std::vector<PFileItem>();
  const bool sessionEnds = SessionEnds ? SessionEnds() : UndoHooks.StopRequested && UndoHooks.StopRequested();
  if (sessionEnds) {
    // Nobody is left to answer a report: the log keeps it.
    GetLogger().WriteLog(QStringLiteral("Undo stopped because the session ends: %1 of %2 files were put back, %3 "
                                        "not; the files not put back stay in the undo journal for the next start.")
                             .arg(fReversed)
                             .arg(fTotal)
                             .arg(fTotal - fReversed),
                         lsvInfo);
    for (const QString& Line : fLog) GetLogger().WriteLog(QStringLiteral("Undo: ") + Line, lsvWarning);
    return true;
  }
  // The figures of the window follow what came back before its report is shown.
  if (UndoHooks.ResultsChanged) UndoHooks.ResultsChanged();
  if (fStopped) {
    GetLogger().WriteLog(QStringLiteral("Undo stopped by the user: %1 of %2 files were put back; the others stay in "
                                        "the batch and the undo journal.")
                             .arg(fReversed)
                             .arg(fTotal),
                         lsvInfo);
    const QString text = UndoStoppedText(fReversed, fTotal);
    if (fLog.isEmpty()) {
      if (UndoHooks.ShowInformation) UndoHooks.ShowInformation(text + "    ");
      return true;
    }
    const int result = UndoHooks.ShowUndoErrorLog ? UndoHooks.ShowUndoErrorLog(text, fLog) : 1;
    return result != 4;
  }
  if (fReversed == fTotal && ChangedSinceAction() == 0) {
    QString text = Tr("Action completed successfully!");
    if (const int rebuilt = RebuiltFromKeptCopy(); rebuilt > 0)
      text += "\n\n" + (rebuilt == 1 ? Tr("1 file was no longer in the trash; it was made again from the kept copy.")
                                      : Tr("%d files were no longer in the trash; they were made again from the kept "
                                           "copy.")
                                            .replace("%d", FormatThousands(rebuilt)));
    if (UndoHooks.ShowInformation) UndoHooks.ShowInformation(text + "    ");
    return true;
  }
  const QString status = UndoStatusText(fLastType, fTotal - fReversed, fTotal, ChangedSinceAction());
  const int result = UndoHooks.ShowUndoErrorLog ? UndoHooks.ShowUndoErrorLog(status, fLog) : 1;
  return result != 4;
}

const char* UndoWaitText(TFileItemAction Action) {
  switch (Action) {
    case faRecycle: return "Undo: taking files back out of the Trash ...";
    case faDelete: return "Undo: making the deleted files again ...";
    case faMove: return "Undo: moving files back ...";
    case faRename: return "Undo: renaming files back ...";
    case faCreateLink: return "Undo: replacing the symbolic links with the files ...";
    case faHardLink: return "Undo: giving the files their own copies again ...";
    case faShareStorage: return "Undo: making the copies separate again ...";
    default: return "Undo ...";
  }
}

QString UndoStoppedText(int Reversed, int Total) {
  return Tr("Undo stopped: %1 of %2 files were put back. The others stay as the action left them; Undo offers them "
            "again.")
      .replace("%1", FormatThousands(Reversed))
      .replace("%2", FormatThousands(Total));
}

QString UndoActionSentence(TFileItemAction Action, int Count) {
  QString s;
  if (Count == 1) {
    // One file is one item, in every language.
    switch (Action) {
      case faDelete: s = "Delete 1 item permanently."; break;
      case faRecycle: s = "Move 1 item to Recycle Bin."; break;
      case faMove: s = "Move 1 item to specified folder."; break;
      case faRename: s = "Rename 1 item."; break;
      case faCreateLink: s = "Replace 1 item with a symbolic link."; break;
      case faHardLink: s = "Replace 1 item with a hard link."; break;
      case faShareStorage:
        s = "Share the storage of 1 item. No byte was changed; undo makes the copies separate again, and they take "
            "their space again.";
        break;
      default: return QString();
    }
    return Tr(s);
  }
  switch (Action) {
    case faDelete: s = "Delete %d items permanently."; break;
    case faRecycle: s = "Move %d items to Recycle Bin."; break;
    case faMove: s = "Move %d items to specified folder."; break;
    case faRename: s = "Rename %d items."; break;
    case faCreateLink: s = "Replace %d items with symbolic links."; break;
    case faHardLink: s = "Replace %d items with hard links."; break;
    case faShareStorage:
      s = "Share the storage of %d items. No byte was changed; undo makes the copies separate again, and they take "
          "their space again.";
      break;
    default: return QString();
  }
  // Grouped as every other count the window shows ("1,163").
  return Tr(s).replace("%d", FormatThousands(Count));
}

QString UndoStatusText(TFileItemAction LastType, int Failed, int Total, int Changed) {
  QString sentence;
  switch (LastType) {
    case faDelete:
    case faRecycle:
    case faCreateLink:
    case faHardLink: sentence = "%n item of %1 was not restored.|%n items of %1 were not restored."; break;
    case faShareStorage: sentence = "%n item of %1 was not separated.|%n items of %1 were not separated."; break;
    case faMove: sentence = "%n item of %1 was not moved back.|%n items of %1 were not moved back."; break;
    case faRename: sentence = "%n item of %1 was not renamed.|%n items of %1 were not renamed."; break;
    default: break;
  }
  const QString head = Tr("Action completed with the following warnings:") + "\n";
  const auto fill = [Total](const QString& Sentence, int Count) {
    QString filled = ZuqTranslatePlural(Sentence, Count);
    filled.replace("%1", FormatThousands(Total));
    return filled + " ";
  };
  QString text;
  if (!sentence.isEmpty() && (Failed > 0 || Changed == 0)) text += fill(sentence, Failed);
  if (Changed > 0)
    text += fill("%n item of %1 was changed after the action; its contents were kept.|"
                 "%n items of %1 were changed after the action; their contents were kept.",
                 Changed);
  return head + text + Tr("View error log");
}

bool UndoLastBatch(TScanEngine* Engine, TActionHistory& History) {
  if (!Engine || History.ActionNo <= 0) return false;
  int count = 0;
  TFileItemAction type = faNone;
  Engine->GetActionInfo(History.ActionNo, count, type);
  if (count > 0) {
    if (Settings.ShowConfMessages && UndoHooks.ConfirmUndo) {
      const QString text = Tr("You are about to UNDO the following action:") + "\n" +
                           UndoActionSentence(type, count) + "\n\n" + Tr("Do you want to proceed?");
      if (!UndoHooks.ConfirmUndo(text)) return false;
    }
    const auto idx = static_cast<std::size_t>(History.ActionNo - 1);
    const TDateTime started = idx < History.ActionTimes.size() ? History.ActionTimes[idx] : 0;
    while (!Engine->UndoAction(History.ActionNo, count, started)) {
      Engine->GetActionInfo(History.ActionNo, count, type);
      if (count == 0) break;
    }
  }
  --History.ActionNo;
  History.ActionTimes.resize(static_cast<std::size_t>(History.ActionNo));
  return true;
}

void EngineGetActionInfo(int ActionNo, int& AffectedCount, TFileItemAction& ActionType) {
  if (TScanEngine* e = GetScanEngine()) e->GetActionInfo(ActionNo, AffectedCount, ActionType);
}

bool EngineUndoAction(int ActionNo, int TotalCount, TDateTime ActionStarted) {
  TScanEngine* e = GetScanEngine();
  return e && e->UndoAction(ActionNo, TotalCount, ActionStarted);
}
