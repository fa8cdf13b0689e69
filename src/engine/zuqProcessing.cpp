#include "engine/zuqProcessing.h"
#include "engine/zuqActionSteps.h"
#include "core/zuqModes.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsQueue.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqUndoJournal.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqSoundPrint.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileCopy.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqLease.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqMountTable.h"
#include "platform/zuqOwnMetadata.h"
#include "platform/zuqTrash.h"
#include "platform/zuqVolume.h"
#include "platform/zuqPaths.h"
#include "platform/zuqSystemError.h"

// Notes the print of the file an action has just put at Path, read through the guard's descriptor Fd; the record of
// that action takes it while the file is unchanged (RecordStateAfterAction).
void NotePrintAhead(int Fd, const QByteArray& Path);

TProcessingHooks ProcessingHooks;

namespace {

int gReadOnlyAnswer = 0;
int gLastError = 0;
QString gLastErrorReason;
bool gLastAnswerLost = false;
bool gLastGone = false;
bool gLastInTrash = false;

QHash<const TFileItem*, TItemActionRecord>& ActionRecords() {
  static QHash<const TFileItem*, TItemActionRecord> Records;
  return Records;
}

// The records by the files they name (device and inode of the group's original and of the file the action left),
// so that following one file's change time looks at that file's records alone, however many the run made. A record
// is indexed at the first look-up after it was made: the action that makes it sets those two right after.
class TActionRecordIndex {
 public:
  void Made(const TFileItem* Item) { fFresh.push_back(Item); }
  // Before a record is replaced or dropped: its names leave the index.
  void Leaves(const TFileItem* Item, const TItemActionRecord& R) {
    for (const twinlark::platform::TFileIdentity* Id : {&R.Original, &R.Moved}) {
      if (!Id->Known()) continue;
      const auto It = fByFile.find(KeyOf(*Id));
      if (It == fByFile.end()) continue;
      std::erase(It->second, Item);
      if (It->second.empty()) fByFile.erase(It);
    }
  }
  // The items whose records name the file Id.
  const std::vector<const TFileItem*>* Of(const twinlark::platform::TFileIdentity& Id) {
    TakeFresh();
    const auto It = fByFile.find(KeyOf(Id));
    return It == fByFile.end() ? nullptr : &It->second;
  }
  std::uint64_t LookedAt = 0;
  void Shrink() {
    if (fByFile.empty()) fByFile = {};
    else fByFile.rehash(0);
    fFresh.shrink_to_fit();
  }

 private:
  using TKey = std::pair<std::uint64_t, std::uint64_t>;
  struct THashKey {
    std::size_t operator()(const TKey& K) const noexcept {
      return std::hash<std::uint64_t>()(K.first * 0x9E3779B97F4A7C15ULL ^ K.second);
    }
  };
  static TKey KeyOf(const twinlark::platform::TFileIdentity& Id) { return {Id.Device, Id.Inode}; }
  void TakeFresh() {
    for (const TFileItem* Item : fFresh) {
      const auto R = ActionRecords().constFind(Item);
      if (R == ActionRecords().constEnd()) continue;
      for (const twinlark::platform::TFileIdentity* Id : {&R->Original, &R->Moved}) {
        if (!Id->Known()) continue;
        std::vector<const TFileItem*>& Items = fByFile[KeyOf(*Id)];
        if (std::find(Items.begin(), Items.end(), Item) == Items.end()) Items.push_back(Item);
      }
    }
    fFresh.clear();
  }
  std::unordered_map<TKey, std::vector<const TFileItem*>, THashKey> fByFile;
  std::vector<const TFileItem*> fFresh;
};

TActionRecordIndex& RecordIndex() {
  static TActionRecordIndex Index;
  return Index;
}

QString Tr(const QString& S) { return ZuqTranslate(S); }

// Where the action left the file of Record.
QByteArray PlaceAfterAction(const TItemActionRecord& Record) {
  return Record.Action == faRecycle ? Record.TrashedPath : Record.Target;
}

bool IsCloudMode(TScanEngine* Engine) {
  return ::IsCloudMode(Engine ? Engine->CompareMode() : Settings.ComparisonMode());
}

IScannerPluginPtr ActivePlugin() {
  IScannerPluginPtr p;
  GetActiveScannerPlugin(p);
  return p;
}

// The last name of a native path and the folder before it.
using twinlark::platform::FolderOf;

// The extension with its dot (from the last "."), as the numbering and the affix use it.
void SplitExt(const QByteArray& Name, QByteArray& Base, QByteArray& Ext) {
  const qsizetype dot = Name.lastIndexOf('.');
  if (dot < 0) {
    Base = Name;
    Ext.clear();
  } else {
    Base = Name.left(dot);
    Ext = Name.mid(dot);
  }
}

bool PathExists(const QByteArray& Path) {
  struct stat st {};
  return ::lstat(Path.constData(), &st) == 0;
}

QString Display(const QByteArray& Native) { return QFile::decodeName(Native); }

QString ItemFolderSlash(PFileItem Item) {
  // A cloud file's folder is a display path of backslash separators: its name follows one more of them.
  const QChar sep = Item->fVirtualFile && Item->Path.startsWith(u'\\') ? QChar(u'\\') : QChar(u'/');
  // The log names a folder that is not UTF-8 by its bytes, each one outside UTF-8 as "\xHH".
  const QString folder = Item->NativePath.isNull() ? Item->Path.Text() : EscapeNativeBytes(Item->NativeFolder());
  return folder.endsWith(sep) ? folder : folder + sep;
}

// The item's name as the log gives it (see ItemFolderSlash).
QString ItemLogName(PFileItem Item) {
  return Item->NativeName.isNull() ? Item->Name.ToString() : EscapeNativeBytes(Item->NativeFileName());
}

void SetProcessed(PFileItem Item, bool Value) {
  Item->fProcessed = Value;
  if (Value && Item->fSelected) FileItemSetSelected(Item, false);
  // A processed item is never selected, whatever the setter decided.
  if (Value) Item->fSelected = false;
}

// The batch bookkeeping shared by the four actions, after an item succeeded.
void BookBatch(PFileItem Item, TFileItemAction Action, TActionBatch& Batch, TActionHistory& History) {
  if (Batch.NewBatch) {
    Batch.NewBatch = false;
    ++History.ActionNo;
    History.ActionTimes.resize(static_cast<std::size_t>(History.ActionNo));
    History.ActionTimes[static_cast<std::size_t>(History.ActionNo - 1)] = Batch.BatchTime;
  }
  Item->ActionGroup = History.ActionNo;
  Item->ActionType = Action;
}

}  // namespace

TJournalEntry JournalEntryOf(const TItemActionRecord& Record) {
  TJournalEntry E;
  E.Action = Record.Action;
  E.Place = Record.Place;
  E.Target = Record.Target;
  E.Trashed = Record.TrashedPath;
  for (const TCreatedFolder& F : Record.Folders) E.Folders.push_back({F.Path, F.Device, F.Inode});
  E.Identity = Record.Moved;
  E.Print = Record.MovedPrint;
  E.TrashDate = Record.TrashDate;
  E.PlaceFolder = Record.PlaceFolder;
  return E;
}

namespace {

// Nanoseconds of a stat time.
std::int64_t Ns(const timespec& T) { return static_cast<std::int64_t>(T.tv_sec) * 1000000000LL + T.tv_nsec; }

// After: where the action left the file, noted as it stands now (RecordStateAfterAction) before the journal's
// line is written, so the line tells that very file.
// PlaceFolder, when given, is ResolvedPlaceFolder(Place) as the action resolved it right before it ran.
TItemActionRecord& Remember(PFileItem Item, TFileItemAction Action, const QByteArray& Place, const QByteArray& Target,
                            const QByteArray& Trashed = QByteArray(), std::vector<TCreatedFolder> Folders = {},
                            const QByteArray& After = QByteArray(), const QByteArray* PlaceFolder = nullptr,
                            const QByteArray& Own = QByteArray()) {
  TItemActionRecord r;
  r.Place = Place;
  r.Target = Target;
  r.TrashedPath = Trashed;
  r.Action = Action;
  r.Folders = std::move(Folders);
  if (!Item->fVirtualFile) r.PlaceFolder = PlaceFolder ? *PlaceFolder : ResolvedPlaceFolder(Place);
  if (!After.isEmpty()) RecordStateAfterAction(r, After);
  // The file's new place goes to the disk once, when the file got there; the delete's bookkeeping that follows
  // a trash run or a delete only adds the original to the record. Only a file on this system is noted (a library's
  // track is one); a cloud file is put back on the service's own pages: nothing at the next start could.
  const auto Earlier = ActionRecords().constFind(Item);
  if (!(Item->fVirtualFile && IsCloudMode(nullptr)) &&
      (Earlier == ActionRecords().constEnd() || Earlier->Action != r.Action || Earlier->Place != r.Place ||
       Earlier->TrashedPath != r.TrashedPath)) {
    TJournalEntry Line = JournalEntryOf(r);
    Line.PlaceFolderResolved = !Item->fVirtualFile;
    // The times the scan saw go back with the file when a later start puts it back.
    if (Item->PFileTimes) {
      Line.ScanTimesKnown = true;
      Line.ScanAccessNs = Ns(Item->PFileTimes->ExactAccess);
      Line.ScanModifyNs = Ns(Item->PFileTimes->ExactWrite);
    }
    Line.Own = Own;
    JournalActionDone(Line);
  }
  if (Earlier != ActionRecords().constEnd()) RecordIndex().Leaves(Item, *Earlier);
  RecordIndex().Made(Item);
  return *ActionRecords().insert(Item, r);
}

// The journal's line written before a file leaves Place for Target, with the file as it is then.
TJournalEntry PendingEntry(TFileItemAction Action, const QByteArray& Place, const QByteArray& Target,
                           const twinlark::platform::TFileIdentity& Before) {
  TJournalEntry E;
  E.Action = Action;
  E.Place = Place;
  E.Target = Target;
  E.Identity = Before;
  E.Pending = true;
  return E;
}

void StartMediaSync(PFileItem Item, TActionBatch& Batch) {
  if (ItemNeedsMediaLibSync(Item) && !Batch.SyncStarted) Batch.SyncStarted = InitMediaLibSync();
}

QString ErrorData(const QString& Sentence, const QString& Extra = QString()) {
  return "[" + QString::number(GetLastActionError()) + "] " + Tr(Sentence) + Extra + " - " + GetLastActionErrorText();
}

void LogError(TZuqLogEvent Event, const QString& FilePath, const QString& FileName, const QString& Data) {
  if (Settings.LogEvents.Contains(Event)) GetLogger().LogEvent(leError, FilePath, FileName, Data);
}

// Makes a file that is not a symbolic link writable for its owner; true when its mode was changed, with the
// mode it had in OldMode.
bool MakeWritable(const QByteArray& Path, mode_t& OldMode) {
  const int fd = ::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    bool changed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      OldMode = st.st_mode & 07777;
      changed = ::fchmod(fd, OldMode | S_IWUSR) == 0;
    }
    ::close(fd);
    return changed;
  }
  // Unreadable for its owner too: change the mode by name, but only of a regular file seen just now.
  struct stat st {};
  if (::lstat(Path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  OldMode = st.st_mode & 07777;
  return ::fchmodat(AT_FDCWD, Path.constData(), OldMode | S_IWUSR, 0) == 0;
}

// An action that made a read-only file writable and then failed leaves the file as read-only as it found it.
void PutModeBack(const QByteArray& Path, mode_t Mode) {
  struct stat st {};
  if (::lstat(Path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == (Mode | S_IWUSR))
    ::fchmodat(AT_FDCWD, Path.constData(), Mode, 0);
}

// Plug-in (cloud) forms of the primitives. A refusal keeps the plug-in's reason (a file changed at the service
// since the scan), so the report names it instead of a disk error.
void SetPluginActionError(bool Done, const IScannerPluginPtr& p, const QString& Err) {
  if (Done) {
    SetLastActionError(0);
    return;
  }
  QString Why = Err;
  auto* Base = dynamic_cast<TScannerPlugin*>(p.get());
  if (Base && Why.isEmpty()) Why = Base->LastActionError();
  SetLastActionError(EIO, Why.isEmpty() ? QString() : Tr(Why));
  gLastAnswerLost = Base && Base->LastActionAnswerLost();
  gLastGone = Base && Base->LastActionGone();
}
bool PluginDelete(PFileItem Item) {
  const IScannerPluginPtr p = ActivePlugin();
  QString err;
  const bool Done = p && Item->fVirtualFile && p->SupportsDeleteFiles() && p->DeleteFile(Item->fVirtualFile, err);
  SetPluginActionError(Done, p, err);
  return Done;
}
bool PluginTrash(PFileItem Item) {
  const IScannerPluginPtr p = ActivePlugin();
  const bool Done = p && Item->fVirtualFile && p->MoveFileToTrash(Item->fVirtualFile);
  SetPluginActionError(Done, p, QString());
  return Done;
}
bool PluginRename(PFileItem Item, const QString& NewName) {
  const IScannerPluginPtr p = ActivePlugin();
  QString err;
  const bool Done = p && Item->fVirtualFile && p->SupportsRenameFiles() && p->RenameFile(Item->fVirtualFile, NewName, err);
  SetPluginActionError(Done, p, err);
  return Done;
}
bool PluginMove(PFileItem Item, const QString& DestFolder) {
  const IScannerPluginPtr p = ActivePlugin();
  QString err;
  const bool Done =
      p && Item->fVirtualFile && p->SupportsMoveFiles() && p->MoveFile(Item->fVirtualFile, nullptr, DestFolder, err);
  SetPluginActionError(Done, p, err);
  return Done;
}

// Cloud groups: the copy that stays is read again at the service before a duplicate is removed or moved, as a
// local original is looked at again (StayObstacle). Empty when some member that stays still holds the scanned
// content there, or when no member stays; else the reason, and the plug-in's own words go to the log.
QString CloudStayObstacle(TScanEngine* Engine, PFileItem Item, bool* Unread = nullptr) {
  if (!Engine) return QString();
  const IScannerPluginPtr p = ActivePlugin();
  auto* Base = dynamic_cast<TScannerPlugin*>(p.get());
  bool anyStays = false, itself = false, unknown = false;
  const QString key = Base && Item->fVirtualFile ? Base->GetItemKey(Item->fVirtualFile) : QString();
  for (PFileItem m : Engine->GroupRows(Item->DupGroup)) {
    if (m == Item || m->fSelected || m->fProcessed) continue;
    anyStays = true;
    // The same file at the service (listed in two folders) is no copy that stays.
    if (m->fVirtualFile && (m->fVirtualFile == Item->fVirtualFile ||
                            (!key.isEmpty() && Base->GetItemKey(m->fVirtualFile) == key))) {
      itself = true;
      continue;
    }
    QString why;
    if (Base && m->fVirtualFile && Base->KeptFileHolds(m->fVirtualFile, Item->fVirtualFile, why)) return QString();
    unknown = unknown || (Base && m->fVirtualFile && Base->KeptFileUnknown());
  }
  if (Unread) *Unread = !itself && unknown;
  if (itself) return Tr("Left alone: the copy that stays is this very item, reached twice");
  // Not known to have changed: the service did not let it be read (the log has its answer).
  if (unknown)
    return Tr("The original of this group could not be read again at the service, so this file was left alone");
  return anyStays ? Tr("The original of this group was changed or removed after the scan") : QString();
}

// A mail or card row whose group keeps only rows that are this very item (one place reached under two paths):
// removing it would remove the copy that stays. Logged; true when it is left alone.
bool KeptCopyIsItself(TScanEngine* Engine, PFileItem Item) {
  if (!Engine || !Item || !Item->Emails || Item->Emails->PlaceInode == 0) return false;
  const TEmailInfo& e = *Item->Emails;
  bool itself = false;
  for (PFileItem m : Engine->GroupRows(Item->DupGroup)) {
    if (m == Item || m->fSelected || m->fProcessed) continue;
    if (m->Emails && m->Emails->PlaceInode == e.PlaceInode && m->Emails->PlaceDevice == e.PlaceDevice &&
        m->Emails->PlacePart == e.PlacePart)
      itself = true;
    else
      return false;
  }
  if (itself)
    GetLogger().WriteLog(QStringLiteral("[Action]: %1%2: ").arg(Item->Path, e.Subject.isEmpty() ? Item->Name : e.Subject) +
                             Tr("Left alone: the copy that stays is this very item, reached twice"),
                         lsvError);
  return itself;
}

using TInodeKey = QPair<quint64, quint64>;
TInodeKey InodeKey(const struct stat& St) { return {quint64(St.st_dev), quint64(St.st_ino)}; }

// The places of the symbolic links made by the link action, by the device and inode they lead to: however a later
// list names that file (another path to it, a folder reached through a link), it is found.
QHash<TInodeKey, QList<QByteArray>>& LinkPlaces() {
  static QHash<TInodeKey, QList<QByteArray>> Places;
  return Places;
}

bool SameInode(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// True when A and B are one name of one file: the same name in the same folder, however the folders were reached
// (a path listed twice, a folder seen through a link). Two hard links are two names and do not count; when it
// cannot be told, they do.
bool IsSameEntry(const QByteArray& A, const QByteArray& B) {
  struct stat a {}, b {};
  if (::lstat(A.constData(), &a) != 0 || ::lstat(B.constData(), &b) != 0 || !SameInode(a, b)) return false;
  if (a.st_nlink <= 1) return true;
  if (A.mid(A.lastIndexOf('/') + 1) != B.mid(B.lastIndexOf('/') + 1)) return false;
  struct stat fa {}, fb {};
  if (::stat(FolderOf(A).constData(), &fa) != 0 || ::stat(FolderOf(B).constData(), &fb) != 0) return true;
  return SameInode(fa, fb);
}

// IsSameEntry, where both files were just read (ANow, BNow: their identities then): two inodes are never one name, so
// only names of one inode are asked again.
bool IsSameEntryOf(const QByteArray& A, const twinlark::platform::TFileIdentity& ANow, const QByteArray& B,
                   const twinlark::platform::TFileIdentity& BNow) {
  if (ANow.Known() && BNow.Known() && !ANow.SameFile(BNow)) return false;
  return IsSameEntry(A, B);
}

// The path a symbolic link holds, made absolute against the link's folder; empty when it cannot be read.
QByteArray LinkTarget(const QByteArray& Link) {
  QByteArray target(4096, '\0');
  const ssize_t n = ::readlink(Link.constData(), target.data(), static_cast<size_t>(target.size()));
  if (n <= 0 || n >= target.size()) return QByteArray();
  target.truncate(n);
  return target.startsWith('/') ? target : FolderOf(Link) + '/' + target;
}

// True while a symbolic link made by an earlier link action still leads to File: the link holds no contents of
// its own, so File is the last copy behind it. Another hard link of the same file is another name, which the
// link does not need.
bool IsLinkedByEarlierAction(const QByteArray& File) {
  if (LinkPlaces().isEmpty()) return false;
  struct stat f {};
  if (::lstat(File.constData(), &f) != 0 || !S_ISREG(f.st_mode)) return false;
  const auto it = LinkPlaces().constFind(InodeKey(f));
  if (it == LinkPlaces().constEnd()) return false;
  for (const QByteArray& place : *it) {
    struct stat l {}, t {};
    if (::lstat(place.constData(), &l) != 0 || !S_ISLNK(l.st_mode) || ::stat(place.constData(), &t) != 0 ||
        !SameInode(f, t))
      continue;
    const QByteArray target = LinkTarget(place);
    if (target.isEmpty() || IsSameEntry(target, File)) return true;
  }
  return false;
}

// True when the members of Item's group hold the same bytes, as the group was formed: every group of a content
// mode; in the music-tag and library modes a group of items without tags, which were grouped by their contents
// (a key never meets a content), and every group of a library whose plug-in reads no tags (compared by content).
// A group formed by the tags' key may hold other bytes.
bool GroupSharesBytes(TScanEngine* Engine, PFileItem Item) {
  const std::uint8_t mode = Engine ? Engine->CompareMode() : Settings.ComparisonMode();
  if (::IsContentMode(mode)) return true;
  const bool library = IsMediaLibraryMode(mode);
  if (!library && !IsMusicTagsMode(mode)) return false;
  if (library) {
    const IScannerPluginPtr p = ActivePlugin();
    if (!p || !p->SupportsMusicTags()) return true;
  }
  return Item && Item->AudioTagValues.isEmpty();
}

using twinlark::platform::TUniqueFd;

int OpenNoFollow(const QByteArray& Path) {
  return ::open(Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// False for a file-system type whose inode and times do not prove a file holds the bytes seen before: FAT and
// exFAT keep the times of a file written in place and put back; a FUSE view and a network share answer from
// caches of their own (a daemon's attribute cache survives the file's going at its source).
bool TypeTellsBytes(unsigned long Type) {
  switch (Type) {
    case 0x4d44UL:      // MSDOS_SUPER_MAGIC
    case 0x2011BAB0UL:  // EXFAT_SUPER_MAGIC
    case 0x65735546UL:  // FUSE_SUPER_MAGIC (fuseblk too)
    case 0x6969UL:      // NFS_SUPER_MAGIC
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x01021997UL:  // V9FS
      return false;
    default:
      return true;
  }
}

// A FUSE view or a network share may keep a file's pages in the kernel from before another program rewrote it at
// its source (sshfs kernel_cache, a cache=yes mount): they are dropped, so the next read asks the file system.
void DropCachedPages(int Fd) {
  struct statfs fs {};
  if (::fstatfs(Fd, &fs) == 0 && !TypeTellsBytes(static_cast<unsigned long>(fs.f_type)))
    ::posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
}

constexpr qsizetype kCompareChunk = 1 << 20;

// Reads a whole chunk at At (short reads are continued), so both sides of a comparison stay in step.
ssize_t FillChunk(int Fd, QByteArray& Buf, off_t At) {
  ssize_t got = 0;
  while (got < Buf.size()) {
    const ssize_t n = ::pread(Fd, Buf.data() + got, static_cast<size_t>(Buf.size() - got), At + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// True when the open files A and B hold the same bytes from their start, read through the descriptors, never from
// pages a view's kernel cache kept.
bool SameBytes(int A, int B) {
  DropCachedPages(A);
  DropCachedPages(B);
  QByteArray ba(kCompareChunk, Qt::Uninitialized), bb(kCompareChunk, Qt::Uninitialized);
  for (off_t at = 0;; at += kCompareChunk) {
    const ssize_t na = FillChunk(A, ba, at), nb = FillChunk(B, bb, at);
    if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.constData(), bb.constData(), static_cast<size_t>(na)) != 0)
      return false;
    if (na < kCompareChunk) return true;
    if (ProcessingHooks.BetweenChunks) ProcessingHooks.BetweenChunks(at + na);
  }
}

}  // namespace

QString LeaseUnavailableReason(int Err) {
  if (Err == EACCES || Err == EPERM)
    return Tr("it belongs to another user, so other programs' writes to it cannot be watched");
  return Tr("its file system does not tell whether another program writes to it");
}

QString UnchangeableText(twinlark::platform::TFileMark Mark) {
  switch (Mark) {
    case twinlark::platform::TFileMark::Immutable:
      return Tr("The file is marked immutable (chattr +i): no one may remove, rename or change it until the mark is "
                "taken off; it was left alone");
    case twinlark::platform::TFileMark::AppendOnly:
      return Tr("The file is marked append-only (chattr +a): no one may remove, rename or replace it until the mark "
                "is taken off; it was left alone");
    default:
      return QString();
  }
}

bool SameFileContents(const QByteArray& A, const QByteArray& B) {
  const TUniqueFd a(OpenNoFollow(A));
  const TUniqueFd b(a.Valid() ? OpenNoFollow(B) : -1);
  struct stat sa {}, sb {};
  if (!a.Valid() || !b.Valid() || ::fstat(a.Get(), &sa) != 0 || ::fstat(b.Get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
      !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
    return false;
  return SameInode(sa, sb) || SameBytes(a.Get(), b.Get());
}

namespace {

// The item's folder is absolute and its name is one name in it: the file acted on is the one the list shows.
bool IsPlainItemPath(PFileItem Item) {
  const QByteArray folder = Item->NativeFolder();
  if (!folder.startsWith('/') || folder.contains('\0')) return false;
  // No part of it is "." or "..".
  for (qsizetype start = 1; start <= folder.size();) {
    qsizetype end = folder.indexOf('/', start);
    if (end < 0) end = folder.size();
    const QByteArrayView part(folder.constData() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return IsValidFileName(Item->NativeFileName());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Unit state

void SetReadOnlyAnswer(int Answer) { gReadOnlyAnswer = Answer; }
int GetReadOnlyAnswer() { return gReadOnlyAnswer; }

void SaveLastActionError() {
  gLastError = errno;
  gLastErrorReason.clear();
  gLastAnswerLost = false;
  gLastGone = false;
  gLastInTrash = false;
}

void SetLastActionError(int Code, const QString& Reason) {
  gLastError = Code;
  gLastErrorReason = Reason;
  gLastAnswerLost = false;
  gLastGone = false;
  gLastInTrash = false;
}

int GetLastActionError() { return gLastError; }

namespace twinlark::actions {
TActionErrorState TakeActionErrorState() {
  return {gLastError, gLastErrorReason, gLastAnswerLost, gLastGone, gLastInTrash};
}
void PutActionErrorState(const TActionErrorState& State) {
  gLastError = State.Code;
  gLastErrorReason = State.Reason;
  gLastAnswerLost = State.AnswerLost;
  gLastGone = State.Gone;
  gLastInTrash = State.InTrash;
}
}  // namespace twinlark::actions

bool GetLastActionAnswerLost() { return gLastAnswerLost; }
bool GetLastActionGone() { return gLastGone; }
bool GetLastActionInTrash() { return gLastInTrash; }

QString GetLastActionErrorText() {
  if (!gLastErrorReason.isEmpty()) return gLastErrorReason;
  return twinlark::platform::SystemErrorMessage(gLastError);
}

// ---------------------------------------------------------------------------------------------------------
// Checks and primitives

namespace {

// The read-only question; with MakeItWritable an allowed file loses its read-only bit, and MadeWritable (when
// given) gets the mode the file had, or stays unset when nothing changed.
// Asked (when given) tells whether a question was shown: whatever was checked before it is checked again.
// ReadOnly (when given) tells whether the file was found read-only.
bool AskReadOnly(const QByteArray& NativeFileName, bool MakeItWritable, std::optional<mode_t>* MadeWritable = nullptr,
                 bool* Asked = nullptr, bool* ReadOnly = nullptr) {
  if (Asked) *Asked = false;
  if (ReadOnly) *ReadOnly = true;  // unknown: whoever asks looks again
  struct stat st {};
  if (::lstat(NativeFileName.constData(), &st) != 0) return true;
  if (ReadOnly) *ReadOnly = S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
  // A link's own bits mean nothing, and its target is not ours to change.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return true;
  int answer = gReadOnlyAnswer;
  if (gReadOnlyAnswer == 0) {
    if (!Settings.ShowConfMessages) {
      gReadOnlyAnswer = mrYesToAll;
    } else {
      const QString text = Display(NativeFileName) + Tr(" is marked as READ ONLY.") + "\n" +
                           Tr("Do you really want to process a read only file?") + "     ";
      FlushUndoJournal();  // the question may wait long: the lines of the files done so far are written first
      answer = ProcessingHooks.ConfirmReadOnly ? ProcessingHooks.ConfirmReadOnly(text) : mrNo;
      if (Asked) *Asked = true;
      if (answer == mrNoToAll || answer == mrYesToAll) gReadOnlyAnswer = answer;
    }
  }
  if (gReadOnlyAnswer == mrYesToAll || answer == mrYes) {
    mode_t old = 0;
    if (MakeItWritable && MakeWritable(NativeFileName, old) && MadeWritable) *MadeWritable = old;
    return true;
  }
  SetLastActionError(EACCES, Tr("The file is read-only and was left alone"));
  return false;
}

timespec NsToTimespec(std::int64_t Ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(Ns / 1000000000LL);
  long ns = static_cast<long>(Ns % 1000000000LL);
  if (ns < 0) {
    ns += 1000000000L;
    --t.tv_sec;
  }
  t.tv_nsec = ns;
  return t;
}

// CheckItemUnchanged, handing back what it found: the file's identity now and how many names the file has.
int CheckItemFile(PFileItem Item, QString& Reason, twinlark::platform::TFileIdentity& Now, std::uint32_t& Links,
                  std::uint64_t* MountId = nullptr) {
  Reason.clear();
  if (!IsPlainItemPath(Item)) {
    Reason = Tr("The file's folder or name is not a plain path");
    return EINVAL;
  }
  bool regular = false;
  if (const int e = twinlark::platform::ReadFileIdentity(Item->NativeFullName(), Now, &regular, &Links, MountId))
    return e;
  if (!regular || (Item->Identity.Known() && !Now.SameFile(Item->Identity))) {
    Reason = Tr("The file was replaced after the scan");
    return ESTALE;
  }
  if (Item->Identity.Known()) {
    // Same inode: any write since the scan moved the change time on, even when the old times were put back.
    if (Now != Item->Identity) {
      Reason = Tr("The file was changed after the scan");
      return ESTALE;
    }
    return 0;
  }
  // Read from a result file: only the listed size and date are known, the date to about a second.
  const double diffSecs = std::fabs(TimespecToDateTime(NsToTimespec(Now.ModifyNs)) - Item->Modified) * 86400.0;
  if (Now.Size != Item->Size || diffSecs > 1.0) {
    Reason = Tr("The file was changed after the scan");
    return ESTALE;
  }
  return 0;
}

// CheckItemFile of the file an action is about to touch: a master file (found in a master folder, lying in one now
// by whatever path, or another name of one) is refused first, whoever selected it.
int CheckActedFile(TScanEngine* Engine, PFileItem Item, QString& Reason, twinlark::platform::TFileIdentity& Now,
                   std::uint32_t& Links, std::uint64_t* MountId = nullptr) {
  if (Engine ? Engine->IsMasterFileNow(Item) : Item->Master) {
    Reason = Tr("The file was left alone: it is a master file");
    return EPERM;
  }
  return CheckItemFile(Item, Reason, Now, Links, MountId);
}

}  // namespace

bool ConfirmReadOnlyFile(const QByteArray& NativeFileName) { return AskReadOnly(NativeFileName, true); }

bool ConfirmReadOnlyFile(const QString& FileName) { return ConfirmReadOnlyFile(QFile::encodeName(FileName)); }

int CheckItemUnchanged(PFileItem Item, QString& Reason) {
  twinlark::platform::TFileIdentity now;
  std::uint32_t links = 0;
  return CheckItemFile(Item, Reason, now, links);
}

namespace {

// True when the scan of this run took the identity of Item's file (not a saved list's load): only then do its inode
// and times stand for the bytes the scan compared.
bool IdentityTakenByScan(PFileItem Item) { return Item->Identity.Known() && !Item->IdentityFromList; }

// True when Item's and Original's names are one name of one file (IsSameEntry: a path listed twice, a folder seen
// through a link), asked of the disk only where the scan did not tell them apart as two files: two files the scan
// told apart are one name now only if one of them was replaced since, which the checks of the file and of the copy
// that stays refuse.
bool ListedTwice(PFileItem Item, PFileItem Original) {
  if (IdentityTakenByScan(Item) && IdentityTakenByScan(Original) && !Item->Identity.SameFile(Original->Identity))
    return false;
  return IsSameEntry(Item->NativeFullName(), Original->NativeFullName());
}

// True when the file at Path, of Links names, has no name left in its file system: one mounted onto another name
// (mount --bind FILE NAME) whose own name was since removed or saved over by a rename, or one kept open. Its bytes
// go when it is unmounted or closed. A FUSE view or network share may report no names for a file that has them.
bool NamelessFile(const QByteArray& Path, std::uint32_t Links);

// What a check has just read of a file (the duplicate about to be acted on, or the copy that stays), handed to the
// step right after it when nothing stands between the two (no question shown, no change made by the program), so the
// same file is not asked of the disk twice in a row. The guard still asks both files once more after the change.
struct TFreshLook {
  PFileItem Item = nullptr;  // whose file was read; none: nothing to hand on
  twinlark::platform::TFileIdentity Now;
  std::uint32_t Links = 0;
  std::uint64_t Mount = 0;
};

// True when Stayer, a member of Item's group that is to stay, still holds the group's contents apart from Item:
// it is the file the scan saw (an item read from a result file: a regular file of the listed size and date), it
// is not Item's own name seen again (a path listed twice, a folder reached through a link, a link to Item), and
// with CompareBytes it holds the same bytes as Item's file.
// ItemNow, when given, is Item's file as just read. Without it, a stayer found unchanged is another name than Item's
// when the scan saw them as two files (ListedTwice).
bool StayerHolds(PFileItem Stayer, PFileItem Item, bool CompareBytes,
                 const twinlark::platform::TFileIdentity* ItemNow = nullptr, TFreshLook* Look = nullptr) {
  if (!Stayer || Stayer == Item) return false;
  QString reason;
  twinlark::platform::TFileIdentity now;
  std::uint32_t links = 0;
  std::uint64_t mount = 0;
  if (CheckItemFile(Stayer, reason, now, links, Look ? &mount : nullptr) != 0) return false;
  const QByteArray stayer = Stayer->NativeFullName(), item = Item->NativeFullName();
  if (NamelessFile(stayer, links) ||
      (ItemNow ? IsSameEntryOf(stayer, now, item, *ItemNow) : ListedTwice(Item, Stayer)))
    return false;
  if (CompareBytes && !SameFileContents(item, stayer)) return false;
  if (Look) *Look = {Stayer, now, links, mount};
  return true;
}

// True when Item's file lies in a trash folder: a copy there goes when the trash is emptied, so it keeps nothing.
bool InTrashFolder(PFileItem Item) { return Item && twinlark::platform::IsInTrash(Item->NativeFullName()); }

QString KeptInTrashReason() {
  return Tr("The file was left alone: the copy that stays lies in a trash folder, which may be emptied");
}

// Why an action that leaves the group's contents to the members that stay (permanent delete, trash, link) may not
// go on: some member is to stay, yet none of them still holds the contents. Empty when one does, or when no
// member is to stay (every copy was chosen). Without a record of the scan (a result file), the content modes
// compare the bytes before a permanent delete. With TakesAway (the duplicate's contents go), a member in a trash
// folder does not count: once the trash is emptied nothing would hold them.
QString StayObstacle(TScanEngine* Engine, PFileItem Item, bool Permanent, bool TakesAway = true,
                     const twinlark::platform::TFileIdentity* ItemNow = nullptr, TFreshLook* KeptLook = nullptr) {
  if (KeptLook) *KeptLook = TFreshLook();
  if (!Engine) return QString();
  const bool sharesBytes = GroupSharesBytes(Engine, Item);
  bool anyStays = false, inTrash = false;
  for (PFileItem m : Engine->GroupRows(Item->DupGroup)) {
    if (m == Item || m->fSelected || m->fProcessed) continue;
    anyStays = true;
    const bool bytes = Permanent && sharesBytes && !(IdentityTakenByScan(Item) && IdentityTakenByScan(m));
    if (!StayerHolds(m, Item, bytes, ItemNow, KeptLook)) continue;
    if (!TakesAway || !InTrashFolder(m) || InTrashFolder(Item)) return QString();
    inTrash = true;
  }
  if (KeptLook) *KeptLook = TFreshLook();
  if (inTrash) return KeptInTrashReason();
  return anyStays ? Tr("The original of this group was changed or removed after the scan") : QString();
}

// Why deleting Item (permanently or to the trash) would lose what the group keeps: 0, or an errno value with the
// reason (empty when the system's message says it).
// ItemLook, KeptLook, when given: what the checks read of the file and of the copy that stays (set when 0 is
// returned), for the steps right after that need no second look.
int DeleteObstacle(TScanEngine* Engine, PFileItem Item, PFileItem Original, bool Permanent, QString& Reason,
                   TFreshLook* ItemLook = nullptr, TFreshLook* KeptLook = nullptr) {
  if (ItemLook) *ItemLook = TFreshLook();
  if (KeptLook) *KeptLook = TFreshLook();
  twinlark::platform::TFileIdentity now;
  std::uint32_t links = 0;
  std::uint64_t mount = 0;
  if (const int e = CheckActedFile(Engine, Item, Reason, now, links, ItemLook ? &mount : nullptr)) return e;
  const QByteArray full = Item->NativeFullName();
  if (Original && ListedTwice(Item, Original)) {
    Reason = Tr("The file was left alone: the original is this very file, listed twice");
    return EBUSY;
  }
  if (IsLinkedByEarlierAction(full)) {
    Reason = Tr("The file was left alone: a symbolic link made by an earlier action points to this file");
    return EBUSY;
  }
  Reason = StayObstacle(Engine, Item, Permanent, true, &now, KeptLook);
  if (!Reason.isEmpty()) return ESTALE;
  if (ItemLook) *ItemLook = {Item, now, links, mount};
  return 0;
}

// False on a volume where a file's inode and times do not prove it holds the bytes seen before (TypeTellsBytes).
// Mount: the number of the mount Path was just read on, never used again for another mount while the system runs
// (0: unknown); a mount's file-system type never changes, so each mount is asked once.
bool IdentityTellsBytes(const QByteArray& Path, std::uint64_t Mount = 0) {
  static std::mutex Lock;
  static QHash<std::uint64_t, bool> Known;
  if (Mount != 0) {
    const std::lock_guard<std::mutex> g(Lock);
    if (const auto it = Known.constFind(Mount); it != Known.constEnd()) return *it;
  }
  struct statfs Fs {};
  if (::statfs(Path.constData(), &Fs) != 0) return false;
  const bool tells = TypeTellsBytes(static_cast<unsigned long>(Fs.f_type));
  if (Mount != 0) {
    const std::lock_guard<std::mutex> g(Lock);
    Known.insert(Mount, tells);
  }
  return tells;
}

bool NamelessFile(const QByteArray& Path, std::uint32_t Links) { return Links == 0 && IdentityTellsBytes(Path); }

// True when folders A and B lie on one mount, where a rename keeps the file's inode; false when they do not or the
// system cannot tell (a rename between two mounts of one file system fails and the move copies instead).
bool FoldersOnOneMount(const QByteArray& A, const QByteArray& B) {
  struct statx sa {}, sb {};
  if (::statx(AT_FDCWD, A.constData(), 0, STATX_MNT_ID, &sa) != 0 ||
      ::statx(AT_FDCWD, B.constData(), 0, STATX_MNT_ID, &sb) != 0)
    return false;
  if (!(sa.stx_mask & STATX_MNT_ID) || !(sb.stx_mask & STATX_MNT_ID)) return false;
  return sa.stx_mnt_id == sb.stx_mnt_id;
}

// The last guard of an action that takes a duplicate away (permanent delete, trash, move, link): armed after every
// question, right before the duplicate is set aside, and asked once it lies aside, before anything is committed. It
// asks no cache: both files are opened without following a link and their descriptors asked, so a name a cache
// still shows but the file system no longer holds fails to open. The file aside must be the very file checked, and
// the copy that stays still there, another file, holding the same bytes; where inode and times cannot tell that
// (a volume whose times do not move on a write, a FUSE view or network share with caches of its own, a row whose
// identity this run's scan did not take, a file copied to another volume), the bytes are compared.
// The guard's code when another program opened the duplicate or the kept copy for writing: a failed row, never a
// stopped run (nothing was taken along).
constexpr int kWriterCame = ETXTBSY;

struct TLastGuard {
  QByteArray Kept;                                 // the copy that stays; empty when no member of the group stays
  twinlark::platform::TFileIdentity KeptBefore;    // that copy right before the duplicate is set aside
  twinlark::platform::TFileIdentity ItemBefore;    // the duplicate, checked, right before it is set aside
  bool SharesInode = false;  // the kept copy is a hard link of the duplicate: another name of one file
  // The duplicate's volume keeps a file's inode number and modification time through a rename (fusefat gives the
  // renamed file the time of the rename; there the size and the bytes tell instead).
  bool RenameKeepsIdentity = true;
  // The kept copy lies on a volume whose answers may come from a cache or a daemon (FUSE, a network share).
  bool KeptOnView = false;
  bool SharesBytes = false;  // the group's members hold the same bytes (a content mode)
  bool CompareBytes = false;
  // A move between two mounts of one file system (a bind mount) copies the file, not renames it: there a new inode
  // on the same device is the copy, told by its bytes as on another volume. Within one mount the inode must hold.
  bool MayBeCopy = false;
  // A move: the mount the file lay on before it moved (0: unknown). The file at its new place on another mount may
  // be a copy (MayBeCopy), as above.
  std::uint64_t SourceMount = 0;
  // The group was formed by the music tags' key, which copies of other bytes share: the duplicate's and the kept
  // copy's keys are read again, with the options of the scan, and must still be one key.
  bool MatchTags = false;
  TMusicTagsOptions TagOptions;
  // The duplicate and the kept copy, each open under a read lease from the arming to the end of the action: another
  // program that holds either open for writing refuses the arming, and one that opens either for writing meanwhile
  // waits for the action's end and fails the guard, so no write of it lands in a file the action takes away.
  std::shared_ptr<twinlark::platform::TWatchedFile> ItemWatch, KeptWatch;
  bool Armed() const { return !Kept.isEmpty(); }
  // 0 when the action may be committed; otherwise an errno value with the reason in Why. Aside: where the
  // duplicate lies now (its hidden name, its place in the trash, where it was moved).
  int Holds(const QByteArray& Aside, QString& Why) const;
};

QString KeptCopyReason() {
  return Tr("The file was put back: the copy that stays was removed or changed meanwhile, or is this very file under "
            "another path");
}

// Opens Path for the guard: for reading, or, where its mode lets no one but root read it, as a path only, which still
// asks the file system for the entry and tells the file's identity, but gives no bytes (Readable false).
int OpenForGuard(const QByteArray& Path, bool& Readable) {
  Readable = true;
  const int fd = OpenNoFollow(Path);
  if (fd >= 0 || errno != EACCES) return fd;
  Readable = false;
  return ::open(Path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The fields of a stat the guard compares, from a statx answer.
static struct stat StatOf(const struct statx& sx) {
  struct stat St {};
  St.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  St.st_ino = sx.stx_ino;
  St.st_mode = sx.stx_mode;
  St.st_nlink = sx.stx_nlink;
  St.st_size = static_cast<off_t>(sx.stx_size);
  St.st_mtim = {sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec)};
  St.st_ctim = {sx.stx_ctime.tv_sec, static_cast<long>(sx.stx_ctime.tv_nsec)};
  return St;
}

// fstat of Fd, with the number of the mount it lies on where the system gives one never used again (0 otherwise).
bool FstatWithMount(int Fd, struct stat& St, std::uint64_t& Mount) {
  constexpr unsigned kMountIdUnique = 0x4000U;  // STATX_MNT_ID_UNIQUE
  struct statx sx {};
  Mount = 0;
  if (Fd < 0 || ::statx(Fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | kMountIdUnique, &sx) != 0 ||
      (sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS)
    return Fd >= 0 && ::fstat(Fd, &St) == 0;
  St = StatOf(sx);
  if (sx.stx_mask & kMountIdUnique) Mount = sx.stx_mnt_id;
  return true;
}

// lstat of Path by statx, with the number of its mount (as FstatWithMount) where Mount is given.
bool StatNoFollow(const QByteArray& Path, struct stat& St, std::uint64_t* Mount) {
  constexpr unsigned kMountIdUnique = 0x4000U;  // STATX_MNT_ID_UNIQUE
  struct statx sx {};
  if (Mount) *Mount = 0;
  if (::statx(AT_FDCWD, Path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_BASIC_STATS | (Mount ? kMountIdUnique : 0U), &sx) != 0 ||
      (sx.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS)
    return false;
  St = StatOf(sx);
  if (Mount && (sx.stx_mask & kMountIdUnique)) *Mount = sx.stx_mnt_id;
  return true;
}

int TLastGuard::Holds(const QByteArray& Aside, QString& Why) const {
  if (ProcessingHooks.AfterTakenAway && Armed()) ProcessingHooks.AfterTakenAway(Kept);
  // A writer's open waits for the lease: nothing was written, and the row fails alone (the run goes on).
  if (ItemWatch && ItemWatch->Lease.Broken()) {
    Why = Tr("The file was put back: another program opened it for writing while it was acted on");
    return kWriterCame;
  }
  if (KeptWatch && KeptWatch->Lease.Broken()) {
    Why = Tr("The file was put back: another program opened the copy that stays for writing while it was acted on");
    return kWriterCame;
  }
  // A file on a local volume whose bytes need no compare (the usual case) is asked by its name alone, without
  // following a link: the leases' descriptors already keep both files from other programs' writes, and a local
  // name tells what a descriptor opened on it would. A view (whose names a cache may answer for), a compare of the
  // bytes and a check of the tags open both files as below.
  if (!KeptOnView && RenameKeepsIdentity && !CompareBytes && !MatchTags) {
    struct stat sa {}, sk {};
    std::uint64_t mount = 0;
    const bool asked = StatNoFollow(Aside, sa, SourceMount != 0 ? &mount : nullptr);
    const bool mayBeCopy = MayBeCopy || (SourceMount != 0 && (mount == 0 || mount != SourceMount));
    const bool sameVolume = asked && static_cast<std::uint64_t>(sa.st_dev) == ItemBefore.Device &&
                            !(mayBeCopy && static_cast<std::uint64_t>(sa.st_ino) != ItemBefore.Inode);
    if (!(SharesBytes && !sameVolume && !SharesInode)) {
      if (!asked || !S_ISREG(sa.st_mode) || sa.st_size != ItemBefore.Size ||
          (sameVolume && (static_cast<std::uint64_t>(sa.st_ino) != ItemBefore.Inode ||
                          Ns(sa.st_mtim) != ItemBefore.ModifyNs))) {
        Why = Tr("The file was put back: it was changed or replaced while it was acted on");
        return ESTALE;
      }
      if (!Armed()) return 0;
      if (!StatNoFollow(Kept, sk, nullptr) || !S_ISREG(sk.st_mode) || (!SharesInode && SameInode(sa, sk)) ||
          static_cast<std::uint64_t>(sk.st_dev) != KeptBefore.Device ||
          static_cast<std::uint64_t>(sk.st_ino) != KeptBefore.Inode || sk.st_size != KeptBefore.Size ||
          Ns(sk.st_mtim) != KeptBefore.ModifyNs || (!SharesInode && Ns(sk.st_ctim) != KeptBefore.ChangeNs)) {
        Why = KeptCopyReason();
        return EBUSY;
      }
      return 0;
    }
  }
  bool readA = true, readK = true;
  const TUniqueFd a(OpenForGuard(Aside, readA));
  struct stat sa {};
  bool mayBeCopy = MayBeCopy, asked = false;
  if (SourceMount != 0) {
    std::uint64_t mount = 0;
    asked = FstatWithMount(a.Get(), sa, mount);
    mayBeCopy = mayBeCopy || mount == 0 || mount != SourceMount;
  } else {
    asked = ::fstat(a.Get(), &sa) == 0;
  }
  const bool sameVolume = asked && static_cast<std::uint64_t>(sa.st_dev) == ItemBefore.Device &&
                          !(mayBeCopy && static_cast<std::uint64_t>(sa.st_ino) != ItemBefore.Inode);
  if (!a.Valid() || !S_ISREG(sa.st_mode) || sa.st_size != ItemBefore.Size ||
      (sameVolume && RenameKeepsIdentity &&
       (static_cast<std::uint64_t>(sa.st_ino) != ItemBefore.Inode || Ns(sa.st_mtim) != ItemBefore.ModifyNs))) {
    Why = Tr("The file was put back: it was changed or replaced while it was acted on");
    return ESTALE;
  }
  if (!Armed()) return 0;
  const TUniqueFd k(OpenForGuard(Kept, readK));
  struct stat sk {};
  if (!k.Valid() || ::fstat(k.Get(), &sk) != 0 || !S_ISREG(sk.st_mode) || (!SharesInode && SameInode(sa, sk)) ||
      static_cast<std::uint64_t>(sk.st_dev) != KeptBefore.Device ||
      static_cast<std::uint64_t>(sk.st_ino) != KeptBefore.Inode || sk.st_size != KeptBefore.Size ||
      Ns(sk.st_mtim) != KeptBefore.ModifyNs || (!SharesInode && Ns(sk.st_ctim) != KeptBefore.ChangeNs) ||
      (sk.st_nlink == 0 && !KeptOnView)) {
    Why = KeptCopyReason();
    return EBUSY;
  }
  // A view that reaches its files by the inodes it holds open (a passthrough on inodes) still opens the old name of
  // a file renamed at its source, passing the source's inode number through: the same number, size and time under
  // the view's device is the file set aside itself.
  if (KeptOnView && !SharesInode && sk.st_dev != sa.st_dev && sk.st_ino == sa.st_ino && sk.st_size == sa.st_size &&
      Ns(sk.st_mtim) == Ns(sa.st_mtim)) {
    Why = KeptCopyReason();
    return EBUSY;
  }
  // A copy to another volume is a new file: only its bytes tell it holds what the kept copy holds.
  const bool needBytes = (CompareBytes || (SharesBytes && !sameVolume)) && !SharesInode;
  if (needBytes && (!readA || !readK)) {
    Why = Tr("The file was put back: it or the copy that stays cannot be read to compare their bytes");
    return EACCES;
  }
  if (needBytes && (sk.st_size != sa.st_size || !SameBytes(a.Get(), k.Get()))) {
    Why = Tr("The file was put back: it and the copy that stays no longer hold the same bytes");
    return ESTALE;
  }
  if (needBytes) {
    // Another program may have written to the copy that stays while it was read: it is asked once more right before
    // the change is committed, by its descriptor, and on a volume whose answers may come from a cache or whose
    // times do not tell a write, by all its bytes read again: a write to any chunk already compared shows, wherever
    // it lands and whatever times it put back. (The duplicate's change time moved with its own setting aside, which
    // a view may tell only now.)
    struct stat sk2 {}, sa2 {};
    const bool timesBlind = KeptOnView || !RenameKeepsIdentity || !sameVolume;
    if (::fstat(k.Get(), &sk2) != 0 || ::fstat(a.Get(), &sa2) != 0 || sk2.st_size != sk.st_size ||
        Ns(sk2.st_mtim) != Ns(sk.st_mtim) || Ns(sk2.st_ctim) != Ns(sk.st_ctim) || sa2.st_size != sa.st_size ||
        Ns(sa2.st_mtim) != Ns(sa.st_mtim) ||
        (timesBlind && !SameBytes(a.Get(), k.Get()))) {
      Why = Tr("The file was put back: the copy that stays was written to while it was compared");
      return ESTALE;
    }
  }
  if (MatchTags) {
    QString keyA, keyK;
    BuildMusicTagKey(Aside, nullptr, true, keyA, TagOptions);
    BuildMusicTagKey(Kept, nullptr, true, keyK, TagOptions);
    if (keyA.isEmpty() || MusicTagKeyFolded(keyA) != MusicTagKeyFolded(keyK)) {
      Why = Tr("The file was put back: its music tags and those of the copy that stays no longer match");
      return ESTALE;
    }
  }
  return 0;
}

// Arms the guard with Kept (the member of the group that stays, its file at KeptPath) for Item, whose file is
// ItemNow right before it is set aside. 0, or an errno value with the reason when that copy is not the file the
// scan saw. KeptNow, when given, is that copy as just read and checked (CheckItemFile); RenameKeeps, when not
// negative, is IdentityTellsBytes of Item's file as just asked.
int ArmGuardOnly(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& ItemNow, PFileItem Kept,
               const QByteArray& KeptPath, TLastGuard& G, QString& Why,
               const twinlark::platform::TFileIdentity* KeptNow = nullptr, int RenameKeeps = -1,
               std::uint64_t KeptMount = 0) {
  G = TLastGuard();
  G.ItemBefore = ItemNow;
  G.RenameKeepsIdentity = RenameKeeps >= 0 ? RenameKeeps != 0 : IdentityTellsBytes(Item->NativeFullName());
  bool regular = KeptNow != nullptr;
  if (KeptNow) {
    G.KeptBefore = *KeptNow;
  } else if (twinlark::platform::ReadFileIdentity(KeptPath, G.KeptBefore, &regular) != 0 || !regular) {
    Why = Tr("The original of this group was changed or removed after the scan");
    return ESTALE;
  }
  G.Kept = KeptPath;
  G.SharesInode = G.KeptBefore.SameFile(ItemNow);
  G.SharesBytes = GroupSharesBytes(Engine, Item);
  G.KeptOnView = !IdentityTellsBytes(KeptPath, KeptNow ? KeptMount : 0);
  G.CompareBytes = G.SharesBytes && (!IdentityTakenByScan(Item) || !IdentityTakenByScan(Kept) ||
                                     !G.RenameKeepsIdentity || G.KeptOnView);
  const std::uint8_t mode = Engine ? Engine->CompareMode() : Settings.ComparisonMode();
  G.MatchTags = !G.SharesBytes && !G.SharesInode && (IsMusicTagsMode(mode) || IsMediaLibraryMode(mode)) &&
                !Item->AudioTagValues.isEmpty();
  // A list read from a result file was found with the options of the settings.
  G.TagOptions = Engine && !Engine->Request().MusicTags.IsEmpty() ? Engine->Request().MusicTags
                                                                  : Settings.MusicTagsOptions;
  // Similar pictures differ in bytes: both are read again and must still be the pictures grouped.
  if (Engine && IsPicturesMode(Engine->CompareMode()) && !G.SharesInode)
    return twinlark::pictures::PicturesStillGrouped(Item->NativeFullName(), ItemNow, Item->Picture.get(), KeptPath,
                                                    G.KeptBefore, Kept->Picture.get(), Settings.PictureSimilarity, Why);
  // The same music differs in bytes too: both files are decoded again and must still sound the same.
  if (Engine && IsSoundMode(Engine->CompareMode()) && !G.SharesInode)
    return twinlark::sounds::SoundsStillGrouped(Item->NativeFullName(), ItemNow, Item->Sound.get(), KeptPath,
                                                G.KeptBefore, Kept->Sound.get(), Settings.SoundSimilarity, Why);
  return 0;
}

// Arms the guard with the first member of Item's group that is to stay and still holds the scanned file; unarmed
// when no member stays (every copy was chosen). Members that stay but of which none holds the file any more (one
// saved anew while a question was shown) refuse the action: the duplicate may be the last copy of those bytes.
// ItemMount: the mount Item's file was read on as ItemNow (0: unknown).
// KeptLook: a member that stays as a check read it right before (nothing between): that member is not asked again.
int ArmLastGuardOnly(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& ItemNow,
                     TLastGuard& G, QString& Why, std::uint64_t ItemMount = 0, const TFreshLook* KeptLook = nullptr) {
  G = TLastGuard();
  G.ItemBefore = ItemNow;
  G.RenameKeepsIdentity = IdentityTellsBytes(Item->NativeFullName(), ItemMount);
  if (!Engine || !Item || Item->DupGroup == 0) return 0;
  bool anyStays = false;
  // A member in a trash folder is watched only when no other one holds the file.
  const std::vector<PFileItem> rows = Engine->GroupRows(Item->DupGroup);
  for (const bool trashToo : {false, true})
    for (PFileItem m : rows) {
      if (m == Item || m->fSelected || m->fProcessed) continue;
      anyStays = true;
      if (!trashToo && InTrashFolder(m) && !InTrashFolder(Item)) continue;
      QString reason;
      twinlark::platform::TFileIdentity now;
      std::uint32_t links = 0;
      std::uint64_t mount = 0;
      if (KeptLook && KeptLook->Item == m && KeptLook->Now.Known()) {
        now = KeptLook->Now;
        links = KeptLook->Links;
        mount = KeptLook->Mount;
      } else if (CheckItemFile(m, reason, now, links, &mount) != 0) {
        continue;
      }
      const QByteArray path = m->NativeFullName();
      if (NamelessFile(path, links) || IsSameEntryOf(path, now, Item->NativeFullName(), ItemNow)) continue;
      // The copy as just checked against the scan is the one the guard watches: no other read stands between.
      return ArmGuardOnly(Engine, Item, ItemNow, m, path, G, Why, &now, G.RenameKeepsIdentity ? 1 : 0, mount);
    }
  if (!anyStays) return 0;
  Why = Tr("The original of this group was changed or removed after the scan");
  return ESTALE;
}

// Opens Path under a read lease for the guard. 0, or an errno value with the reason: the file is open for writing in
// another program (the lease refused), or the name no longer leads to the file Id. Where the platform gives no lease
// the file is watched as before (times, and the kept copy's bytes read again whole) and the log says why.
// OnView: the file lies on a volume whose answers may come from a cache or a daemon (TypeTellsBytes false), where a
// lease sees no writer at the source.
int WatchForWriters(const QByteArray& Path, const twinlark::platform::TFileIdentity& Id, bool IsKept, bool OnView,
                    std::shared_ptr<twinlark::platform::TWatchedFile>& Out, QString& Why) {
  auto W = std::make_shared<twinlark::platform::TWatchedFile>();
  struct stat st {};
  const bool opened = W->Open(Path);
  if (!opened && (W->OpenError == EACCES || W->OpenError == EPERM)) {
    // Readable by no one but its owner's rules: no lease either; the guard asks it by its path alone.
    GetLogger().WriteLog("[Action]: " + Display(Path) + ": " +
                             Tr("not watched for other programs' writes during the action:") + " " +
                             LeaseUnavailableReason(EACCES),
                         lsvInfo);
    return 0;
  }
  // The descriptor was asked as it was opened.
  if (opened) st = W->St;
  if (!opened || static_cast<std::uint64_t>(st.st_ino) != Id.Inode ||
      static_cast<std::uint64_t>(st.st_dev) != Id.Device) {
    Why = IsKept ? Tr("The original of this group was changed or removed after the scan")
                 : Tr("The file was changed after the scan");
    return ESTALE;
  }
  if (twinlark::platform::RefusedForOpenFile(W->Lease)) {
    Why = IsKept ? Tr("The copy that stays is open for writing in another program; the file was left alone")
                 : Tr("The file is open for writing in another program; it was left alone");
    return EBUSY;
  }
  if (!W->Lease.Held() || (OnView && !W->Lease.TellsWriters()))
    GetLogger().WriteLog("[Action]: " + Display(Path) + ": " +
                             Tr("not watched for other programs' writes during the action:") + " " +
                             LeaseUnavailableReason(W->Lease.Held() ? EINVAL : W->Lease.Error()),
                         lsvInfo);
  Out = std::move(W);
  return 0;
}

int WatchGuarded(PFileItem Item, TLastGuard& G, QString& Why) {
  if (!Item || Item->fVirtualFile) return 0;
  if (const int e =
          WatchForWriters(Item->NativeFullName(), G.ItemBefore, false, !G.RenameKeepsIdentity, G.ItemWatch, Why))
    return e;
  if (const QString marked =
          G.ItemWatch ? UnchangeableText(twinlark::platform::UnchangeableMark(G.ItemWatch->Fd.Get())) : QString();
      !marked.isEmpty()) {
    Why = marked;
    return EPERM;
  }
  if (G.Armed() && !G.SharesInode)
    if (const int e = WatchForWriters(G.Kept, G.KeptBefore, true, G.KeptOnView, G.KeptWatch, Why)) return e;
  return 0;
}

int ArmGuardOn(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& ItemNow, PFileItem Kept,
               const QByteArray& KeptPath, TLastGuard& G, QString& Why,
               const twinlark::platform::TFileIdentity* KeptNow = nullptr, int RenameKeeps = -1,
               std::uint64_t KeptMount = 0) {
  if (const int e = ArmGuardOnly(Engine, Item, ItemNow, Kept, KeptPath, G, Why, KeptNow, RenameKeeps, KeptMount))
    return e;
  return WatchGuarded(Item, G, Why);
}

int ArmLastGuard(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& ItemNow, TLastGuard& G,
                 QString& Why, std::uint64_t ItemMount = 0, const TFreshLook* KeptLook = nullptr) {
  if (const int e = ArmLastGuardOnly(Engine, Item, ItemNow, G, Why, ItemMount, KeptLook)) return e;
  return WatchGuarded(Item, G, Why);
}

// A file put back where it was holds the bytes it had, but a volume that stamps a rename with the time (fusefat)
// gave it a new modification time: the one it had is set again.
void PutBackTime(const QByteArray& Full, const twinlark::platform::TFileIdentity& Before) {
  struct stat st {};
  if (!Before.Known() || ::lstat(Full.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != Before.Size ||
      Ns(st.st_mtim) == Before.ModifyNs)
    return;
  // The access time as it is (not UTIME_OMIT, which fusefat does not take).
  const timespec times[2] = {st.st_atim, NsToTimespec(Before.ModifyNs)};
  ::utimensat(AT_FDCWD, Full.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Set when the last guard put a file back: the run that acted stops with this reason.
QString gKeptCopyWent;

// Fires the guard: Item's file was brought back (Back: 0, or why it could not be, in which case the file is at
// Where); Why is the guard's reason.
void KeptCopyWent(int Back, const QByteArray& Where, const QString& Why, int Code) {
  QString reason = Why;
  if (Back != 0)
    reason = Tr("The last check before the change failed, and the file could not be put back; it is now at") + " " +
             Display(Where) + " (" + twinlark::platform::SystemErrorMessage(Back) + ")";
  if (Back != 0 || Code != kWriterCame) gKeptCopyWent = reason;
  SetLastActionError(Back != 0 ? Back : Code, reason);
  GetLogger().WriteLog("[Action]: " + reason, lsvWarning);
}

// Sets the engine's look at the copy that stays for one cloud trash or delete, and clears it after. Taken: the
// plug-in runs it after its own check of the file and right before its removing request, so that nothing stands
// between the look and the request.
class TRemovalLook {
 public:
  TRemovalLook(TScannerPlugin* Base, TScannerPlugin::TBeforeRemoval Look)
      : fBase(Base), fTaken(Base && Base->SetBeforeRemoval(std::move(Look))) {}
  ~TRemovalLook() {
    if (fTaken) fBase->SetBeforeRemoval(nullptr);
  }
  TRemovalLook(const TRemovalLook&) = delete;
  TRemovalLook& operator=(const TRemovalLook&) = delete;
  bool Taken() const { return fTaken; }

 private:
  TScannerPlugin* fBase;
  bool fTaken;
};

// A cloud file that could not be brought back from the service's trash: told as in that trash, unless the way back
// lost its answer (then where it is is not known) or found it deleted for good by another client.
void TellNotPutBack(TScannerPlugin* Base, int Code, const QString& InTrash, const QString& Why) {
  const bool lost = Base && Base->LastActionAnswerLost();
  const bool gone = !lost && Base && Base->LastActionGone();
  // The plug-in's words for a lost answer say what was asked and what could not be read.
  SetLastActionError(Code, lost ? Tr(Why) : gone ? Tr("no longer at the service") : InTrash);
  gLastAnswerLost = lost;
  gLastGone = gone;
  gLastInTrash = !lost && !gone;
}

// After a cloud delete for good, the group's copy that stays is read again at the service: another client may have
// removed or changed it while the delete was on its way. Nothing can come back then, but the run stops and says so.
void LookAfterDelete(TScanEngine* Engine, PFileItem Item) {
  bool unread = false;
  QString went = CloudStayObstacle(Engine, Item, &unread);
  if (unread) went = CloudStayObstacle(Engine, Item, &unread);
  if (went.isEmpty()) return;
  const QString reason =
      unread ? Tr("The file was deleted, but the original of this group could not be read again at the service "
                  "afterwards; look at it on the service's page")
             : Tr("The file was deleted, but the original of this group was changed or removed at the service "
                  "meanwhile");
  gKeptCopyWent = reason;
  SetLastActionError(0);
  GetLogger().WriteLog("[Action]: " + Item->FullName() + ": " + reason, lsvWarning);
}

// A cloud trash or delete. The duplicate is checked at the service first, then the group's copy that stays is read
// again, and the removing request follows at once; a copy that stays that changed or went leaves the duplicate
// where it is. Once the service took the duplicate, the copy that stays is read again: another client may have
// removed or changed it while the request was on its way; then a trashed duplicate is brought back from the
// service's trash and its row refused, and the run stops (gKeptCopyWent). A permanent delete goes through the
// service's trash where the plug-in allows it, and leaves it (with the same order of looks) only while the copy that
// stays is there. True when the file went as asked.
bool CloudDeleteGuarded(TScanEngine* Engine, PFileItem Item, bool Permanent) {
  const IScannerPluginPtr p = ActivePlugin();
  auto* Base = dynamic_cast<TScannerPlugin*>(p.get());
  const bool viaTrash = Permanent && Base && Base->PurgesFromTrash();
  QString before;
  bool beforeUnread = false, purging = false;
  const auto look = [&] {
    before = CloudStayObstacle(Engine, Item, &beforeUnread);
    // Out of the trash the file cannot come back: a copy that could not be read (a refusal, a token to renew) is
    // asked once more before the file is brought back instead.
    if (purging && beforeUnread) before = CloudStayObstacle(Engine, Item, &beforeUnread);
    return before.isEmpty();
  };
  // A removal the plug-in does not offer is refused without its request: the look is the engine's own then.
  const bool asksPlugin = !(Permanent && !viaTrash) || (p && p->SupportsDeleteFiles());
  const TRemovalLook removalLook(asksPlugin ? Base : nullptr, look);
  if (!removalLook.Taken() && !look()) {
    SetLastActionError(ESTALE, before);
    return false;
  }
  if (!(Permanent && !viaTrash ? PluginDelete(Item) : PluginTrash(Item))) {
    // Left alone by the look: nothing was sent.
    if (!before.isEmpty()) SetLastActionError(ESTALE, before);
    return false;
  }
  if (Permanent && !viaTrash) {
    LookAfterDelete(Engine, Item);
    return true;
  }
  bool unread = false;
  QString went;
  if (viaTrash) {
    purging = true;
    if (!removalLook.Taken() && !look()) {
      went = before;
      unread = beforeUnread;
    } else {
      QString err;
      if (Base->PurgeFileFromTrash(Item->fVirtualFile, err)) {
        SetPluginActionError(true, p, err);
        LookAfterDelete(Engine, Item);
        return true;
      }
      SetPluginActionError(false, p, err);
      went = before;
      unread = beforeUnread;
      if (went.isEmpty()) {
        // Not deleted from the trash: back where it was, so the row is as it stood and may be tried again; a lost
        // answer whose outcome is unknown is told as such and left alone.
        if (GetLastActionAnswerLost()) return false;
        const int code = GetLastActionError();
        const QString reason = GetLastActionErrorText();
        QString why;
        if (!Base->PutBackFile(Item->fVirtualFile, why))
          TellNotPutBack(Base, EIO,
                         Tr("The file was moved to the service's trash, but could not be deleted from it") + " (" +
                             reason + ")",
                         why);
        else
          SetLastActionError(code, reason);
        return false;
      }
    }
  } else {
    went = CloudStayObstacle(Engine, Item, &unread);
    // A copy that could not be read (a refusal, a token to renew) is asked once more before anything comes back.
    if (unread) went = CloudStayObstacle(Engine, Item, &unread);
    if (went.isEmpty()) return true;
  }
  QString why, reason;
  const bool back = Base && Base->PutBackFile(Item->fVirtualFile, why);
  if (!back && unread && !viaTrash) {
    // Neither the copy that stays nor the way back could be reached (a lost sign-in): the file is in the trash as
    // asked, and the run stops with the reason.
    reason = Tr("The file was moved to the service's trash, but the original of this group could not be read again "
                "afterwards; look at both on the service's page");
    gKeptCopyWent = reason;
    SetLastActionError(0);
    GetLogger().WriteLog("[Action]: " + Item->FullName() + ": " + reason, lsvWarning);
    return true;
  }
  if (back) {
    reason = unread ? Tr("The file was put back: the original of this group could not be read again at the service "
                         "after this file went")
                    : Tr("The file was put back: the original of this group was changed or removed at the service "
                         "while this file was acted on");
    SetLastActionError(ESTALE, reason);
  } else {
    reason = Tr("The original of this group was changed or removed at the service while this file was acted on, "
                "and the file could not be put back; it is in the service's trash") +
             (why.isEmpty() ? QString() : " (" + Tr(why) + ")");
    TellNotPutBack(Base, ESTALE, reason, why);
  }
  gKeptCopyWent = reason;
  GetLogger().WriteLog("[Action]: " + Item->FullName() + ": " + reason, lsvWarning);
  return false;
}

// After a cloud move: the file still exists, so nothing comes back; but when the copy that stays went meanwhile the
// run stops and says so.
void CloudMoveWatched(TScanEngine* Engine, PFileItem Item) {
  bool unread = false;
  QString went = CloudStayObstacle(Engine, Item, &unread);
  if (unread) went = CloudStayObstacle(Engine, Item, &unread);
  if (went.isEmpty()) return;
  gKeptCopyWent = unread ? Tr("The file was moved, but the original of this group could not be read again at the "
                              "service afterwards; look at it on the service's page")
                         : Tr("The file was moved, but the original of this group was changed or removed at the service "
                              "meanwhile");
  GetLogger().WriteLog("[Action]: " + Item->FullName() + ": " + gKeptCopyWent, lsvWarning);
}

// A hidden name in the duplicate's own folder to set it aside under while the kept copy is looked at. It carries
// the file's own name where that fits, so that a file left there by a process killed in that moment is recognised;
// a volume whose names are shorter than 255 bytes (eCryptfs) may take it only without.
QByteArray AsideName(const QByteArray& Full, bool WithOwnName = true) {
  static std::atomic<std::uint32_t> Counter{0};
  static const auto Pid = static_cast<std::uint64_t>(::getpid());
  const std::uint64_t n = (Pid << 32) ^ (++Counter) ^
                          static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
  QByteArray Aside = ".twinlark-aside-" + QByteArray::number(static_cast<qulonglong>(n), 16);
  const QByteArray Name = Full.mid(Full.lastIndexOf('/') + 1);
  if (WithOwnName && Aside.size() + 1 + Name.size() <= 255) Aside += '-' + Name;
  return FolderOf(Full) + '/' + Aside;
}

// Sets Full aside under a hidden name in its own folder (never replacing a name), noted first in the journal of
// leftovers: a program killed while the file is aside gives it its name back at the next start. 0 with the name
// and the note, or an errno value.
// Known: the file at Full as just read (it is noted as that, not asked again).
int SetAside(const QByteArray& Full, QByteArray& Aside, std::uint64_t& Note,
             const twinlark::platform::TFileIdentity* Known = nullptr) {
  const auto note = [&] {
    return Known && Known->Known()
               ? twinlark::platform::NoteSetAside(Full, Aside, Known->Device, Known->Inode, Known->ModifyNs)
               : twinlark::platform::NoteSetAside(Full, Aside);
  };
  Aside = AsideName(Full);
  Note = note();
  int e = twinlark::platform::RenameNoReplace(Full, Aside);
  if (e == ENAMETOOLONG) {
    twinlark::platform::DropLeftover(Note);
    Aside = AsideName(Full, false);
    Note = note();
    e = twinlark::platform::RenameNoReplace(Full, Aside);
  }
  if (e != 0) twinlark::platform::DropLeftover(Note);
  return e;
}

// Removes Full for good once the guard holds: the file is set aside first, the guard asked, then the file removed;
// otherwise the file is put back (PutBack set) and the removal refused. True when the file was removed.
bool UnlinkWatched(const QByteArray& Full, const TLastGuard& Guard, bool& PutBack) {
  PutBack = false;
  QByteArray aside;
  std::uint64_t note = 0;
  if (const int e = SetAside(Full, aside, note, &Guard.ItemBefore)) {
    SetLastActionError(e, Tr("The file could not be set aside before its removal"));
    return false;
  }
  QString why;
  if (const int code = Guard.Holds(aside, why)) {
    const int back = twinlark::platform::RenameNoReplace(aside, Full);
    if (back == 0) {
      twinlark::platform::DropLeftoverLater(note);
      PutBackTime(Full, Guard.ItemBefore);
      PutBack = true;
    }
    KeptCopyWent(back, aside, why, code);
    return false;
  }
  if (::unlink(aside.constData()) == 0) {
    twinlark::platform::DropLeftoverLater(note);
    SetLastActionError(0);
    return true;
  }
  SaveLastActionError();
  const int gone = GetLastActionError();
  if (twinlark::platform::RenameNoReplace(aside, Full) == 0) {
    twinlark::platform::DropLeftoverLater(note);
    PutBackTime(Full, Guard.ItemBefore);
    PutBack = true;
  }
  SetLastActionError(gone);
  return false;
}

void FollowOwnChange(PFileItem Item, const twinlark::platform::TFileIdentity& Before);

// After a trash: unless the guard holds, the file comes straight back from the trash (Item's record of it follows the
// program's own moves). True when the trash may stand.
bool TrashWatched(PFileItem Item, const QByteArray& Full, const QByteArray& Trashed, const TLastGuard& Guard) {
  QString why;
  const int code = Guard.Holds(Trashed, why);
  if (code == 0) return true;
  const twinlark::platform::TTrashResult r = twinlark::platform::RestoreFromTrash(Trashed, Full);
  if (r.Ok) {
    PutBackTime(Full, Guard.ItemBefore);
    FollowOwnChange(Item, Guard.ItemBefore);
  }
  KeptCopyWent(r.Ok ? 0 : (r.Error ? r.Error : EIO), Trashed, why, code);
  return false;
}

// The program itself renamed the file of Item, which it had just found unchanged (Before): the change time moved on.
// The record follows while the name holds the recorded inode, size and modification time.
void FollowOwnChange(PFileItem Item, const twinlark::platform::TFileIdentity& Before) {
  if (!Before.Known() || !(Item->Identity == Before)) return;
  twinlark::platform::TFileIdentity now;
  bool regular = false;
  if (twinlark::platform::ReadFileIdentity(Item->NativeFullName(), now, &regular) == 0 && regular &&
      now.SameFile(Before) && now.Size == Before.Size && now.ModifyNs == Before.ModifyNs)
    Item->Identity.ChangeNs = now.ChangeNs;
}

// What runs between the read-only question and the change it guards. The answer may come long after the checks
// (a program may have saved the file or its kept copy anew meanwhile): when a question was shown, Recheck runs
// again; then the file is checked once more, an allowed read-only file is made writable (MadeWritable: the mode it
// had) when MakeItWritable, and the last guard is armed on the file as it is now (Before), watching Kept at KeptPath
// when given, else the first member of the group that stays. 0, or an errno value with the reason in Why; nothing
// is changed then but the mode. Fresh: Before and Links were read by CheckItemFile right before the question, so
// without a question nothing stands between that check and this one, which is left out.
int RecheckAndArm(TScanEngine* Engine, PFileItem Item, bool Asked, const std::function<int(QString&)>& Recheck,
                  bool MakeItWritable, std::optional<mode_t>& MadeWritable, twinlark::platform::TFileIdentity& Before,
                  std::uint32_t& Links, TLastGuard& Guard, QString& Why, PFileItem Kept = nullptr,
                  const QByteArray& KeptPath = QByteArray(), bool Fresh = false, std::uint64_t* ItemMount = nullptr,
                  const TFreshLook* KeptLook = nullptr) {
  // A question stood between the checks and this step: what they read of the copy that stays is read again.
  if (Asked) KeptLook = nullptr;
  if (Asked && Recheck)
    if (const int e = Recheck(Why)) return e;
  std::uint64_t ownMount = 0;
  std::uint64_t& mount = ItemMount ? *ItemMount : ownMount;
  if (Asked || !Fresh || !Before.Known())
    if (const int e = CheckItemFile(Item, Why, Before, Links, &mount)) return e;
  const QByteArray full = Item->NativeFullName();
  struct stat st {};
  mode_t old = 0;
  if (MakeItWritable && ::lstat(full.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 &&
      MakeWritable(full, old)) {
    MadeWritable = old;
    KeptLook = nullptr;  // the kept copy may be another name of this very file
    // The program's own change moved the change time of the file and of its other names on.
    const twinlark::platform::TFileIdentity checked = Before;
    FollowOwnChange(Item, checked);
    FollowHardLinks(Engine, Item, checked, Links);
    if (const int e = CheckItemFile(Item, Why, Before, Links, &mount)) return e;
  }
  return Kept ? ArmGuardOn(Engine, Item, Before, Kept, KeptPath, Guard, Why)
              : ArmLastGuard(Engine, Item, Before, Guard, Why, mount, KeptLook);
}

}  // namespace

void FollowOriginalRecords(const twinlark::platform::TFileIdentity& Before) {
  if (!Before.Known()) return;
  TActionRecordIndex& index = RecordIndex();
  const std::vector<const TFileItem*>* items = index.Of(Before);
  if (!items) return;
  for (const TFileItem* item : *items) {
    ++index.LookedAt;
    const auto found = ActionRecords().find(item);
    if (found == ActionRecords().end()) continue;
    TItemActionRecord& r = *found;
    // Another name of a file an earlier action left somewhere: the program's own change moved its change time on.
    if (r.Moved == Before) {
      twinlark::platform::TFileIdentity now;
      bool regular = false;
      if (twinlark::platform::ReadFileIdentity(PlaceAfterAction(r), now, &regular) == 0 && regular &&
          now.SameFile(Before) && now.Size == Before.Size && now.ModifyNs == Before.ModifyNs)
        r.Moved.ChangeNs = now.ChangeNs;
    }
    if (!(r.Original == Before)) continue;
    twinlark::platform::TFileIdentity now;
    bool regular = false;
    if (twinlark::platform::ReadFileIdentity(r.Target, now, &regular) == 0 && regular && now.SameFile(Before) &&
        now.Size == Before.Size && now.ModifyNs == Before.ModifyNs)
      r.Original.ChangeNs = now.ChangeNs;
  }
}

// The program itself renamed or removed a name of a file it had just found unchanged (Before, with Links names):
// that moved the change time of the file's other names on. The records of those names that matched Before follow,
// as long as each name still holds the recorded inode, size and modification time.
void FollowHardLinks(TScanEngine* Engine, PFileItem Item, const twinlark::platform::TFileIdentity& Before,
                     std::uint32_t Links) {
  if (!Engine || !Before.Known() || Links <= 1) return;
  for (PFileItem m : Engine->RowsOfFile(Before.Device, Before.Inode)) {
    if (m == Item || !(m->Identity == Before)) continue;
    FollowOwnChange(m, Before);
  }
  FollowOriginalRecords(Before);
}

bool IsValidAffix(const QString& Affix) {
  return Affix != "." && Affix != ".." && !Affix.contains('/') && !Affix.contains(QChar(0));
}

int MakeFolderPath(const QByteArray& Folder, std::vector<TCreatedFolder>* Created) {
  if (Folder.isEmpty()) return ENOENT;
  struct stat st {};
  if (::stat(Folder.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const QByteArray parent = FolderOf(Folder);
  if (parent != Folder) {
    if (const int e = MakeFolderPath(parent, Created)) return e;
  }
  if (::mkdir(Folder.constData(), 0777) != 0) return errno == EEXIST ? 0 : errno;
  if (Created && ::lstat(Folder.constData(), &st) == 0)
    Created->push_back({Folder, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        twinlark::platform::NoteLeftover(twinlark::platform::TLeftoverKind::Folder, Folder)});
  return 0;
}

void CleanUpActionLeftovers() {
  QList<twinlark::platform::TLeftoverRemoved> waiting;
  const QList<twinlark::platform::TLeftoverRemoved> removed = twinlark::platform::CleanUpLeftovers(&waiting);
  for (const twinlark::platform::TLeftoverRemoved& r : waiting) {
    if (r.Kind == twinlark::platform::TLeftoverKind::SetAside) {
      // Told each start until the file has its name again: the user may free the name or take the file.
      GetLogger().WriteLog(Tr("A file an interrupted removal set aside is still at %1: its own name %2 is taken or "
                              "cannot be reached now")
                               .arg(Display(r.Path), Display(r.OwnName)),
                           lsvWarning);
      continue;
    }
    GetLogger().WriteLog(QStringLiteral("An interrupted action left %1 on a volume that cannot be reached now; it is "
                                        "removed once the volume is back.")
                             .arg(Display(r.Path)),
                         lsvInfo);
  }
  for (const twinlark::platform::TLeftoverRemoved& r : removed) {
    QString text;
    switch (r.Kind) {
      case twinlark::platform::TLeftoverKind::PartialCopy:
        text = Tr("Removed a partial copy left by an interrupted action:");
        break;
      case twinlark::platform::TLeftoverKind::Placeholder:
        text = Tr("Removed an empty file that held a name for an interrupted action:");
        break;
      case twinlark::platform::TLeftoverKind::Folder:
        text = Tr("Removed an empty folder made by an interrupted move:");
        break;
      case twinlark::platform::TLeftoverKind::SetAside:
        text = Tr("Gave its name back to a file an interrupted removal had set aside:");
        break;
      case twinlark::platform::TLeftoverKind::HardLinkSwap:
        text = Tr("Gave its name back to a file an interrupted hard link had set aside:");
        break;
      case twinlark::platform::TLeftoverKind::TrashRecord:
        text = Tr("Removed a trash record of a file an interrupted action never moved to the trash:");
        break;
    }
    GetLogger().WriteLog(text + " " + Display(r.Path), lsvInfo);
  }
}

int CopyFileNoReplace(const QByteArray& From, const QByteArray& To) {
  return twinlark::platform::CopyFileNoReplace(From, To);
}

int MoveFileNoReplace(const QByteArray& From, const QByteArray& To, twinlark::platform::TLinkedCopies* Links) {
  return twinlark::platform::MoveFileNoReplace(From, To, Links);
}

bool RecycleSingleFile(const QByteArray& NativeFileName, QByteArray& TrashedPath) {
  const twinlark::platform::TTrashResult r = twinlark::platform::MoveToTrash(NativeFileName);
  if (!r.Ok) {
    SetLastActionError(r.Error);
    return false;
  }
  SetLastActionError(0);
  TrashedPath = r.Entry.TrashedPath;
  return true;
}

bool RecycleSingleFile(const QString& FileName) {
  QByteArray trashed;
  return RecycleSingleFile(QFile::encodeName(FileName), trashed);
}

bool RecycleFile(const QStringList& FileNames, bool Silent) {
  (void)Silent;  // the trash shows no dialogs of its own
  bool all = true;
  for (const QString& f : FileNames)
    if (!RecycleSingleFile(f)) all = false;
  return all;
}

namespace {

// Moves the file at Path (Before: as it is now) to the trash with the journal's line written before it leaves its
// place: a program killed once it is in the trash still has it tracked.
bool RecycleTracked(const QByteArray& Path, const twinlark::platform::TFileIdentity& Before, QByteArray& TrashedPath) {
  TJournalEntry going;
  const auto abandon = [&] {
    if (!going.Trashed.isEmpty()) JournalActionAbandoned(going);
    going.Trashed.clear();
  };
  const twinlark::platform::TTrashResult r = twinlark::platform::MoveToTrash(Path, [&](const QByteArray& To) {
    abandon();  // the name before was taken: the file did not go there
    going = PendingEntry(faRecycle, Path, QByteArray(), Before);
    going.Trashed = To;
    JournalActionStarts(going);
  });
  if (!r.Ok) {
    abandon();
    SetLastActionError(r.Error);
    return false;
  }
  SetLastActionError(0);
  TrashedPath = r.Entry.TrashedPath;
  return true;
}

}  // namespace

void RecycleItems(TScanEngine* Engine, const std::vector<PFileItem>& Items, TActionBatch* Batch,
                  const std::function<void(std::size_t Done)>& Progress) {
  std::size_t handled = 0;
  for (PFileItem item : Items) {
    if (Progress) Progress(handled);
    ++handled;
    if (ProcessingHooks.StopRequested && ProcessingHooks.StopRequested()) break;
    if (Batch && !Batch->StopReason.isEmpty()) break;
    if (!item || item->fProcessed) continue;
    QString reason;
    // The file and the copy that stays as the checks read them: the guard is armed on these right away.
    TFreshLook itemLook, keptLook;
    if (const int e = DeleteObstacle(Engine, item, Engine ? Engine->OriginalItem(item) : nullptr, false, reason,
                                     &itemLook, &keptLook)) {
      SetLastActionError(e, reason);
      continue;  // DeleteDuplicate reports it
    }
    const twinlark::platform::TFileIdentity before = itemLook.Now;
    const std::uint32_t links = itemLook.Links;
    TLastGuard guard;
    if (const int e = ArmLastGuard(Engine, item, before, guard, reason, itemLook.Mount, &keptLook)) {
      SetLastActionError(e, reason);
      continue;  // DeleteDuplicate reports it
    }
    if (Engine) Engine->SaveFileTimes(item);
    QByteArray trashed;
    gKeptCopyWent.clear();
    const bool went = RecycleTracked(item->NativeFullName(), before, trashed);
    if (went && !TrashWatched(item, item->NativeFullName(), trashed, guard)) {
      if (Engine) Engine->ReleaseFileTimes(item);
      if (Batch) {
        Batch->StopReason = gKeptCopyWent;
        Batch->StopItem = item;
      }
      gKeptCopyWent.clear();
      break;
    }
    if (went) {
      item->Recycled = true;
      // The record's print of the file in the trash, through the guard's descriptor of it (no second open).
      if (guard.ItemWatch) NotePrintAhead(guard.ItemWatch->Fd.Get(), trashed);
      Remember(item, faRecycle, item->NativeFullName(), QByteArray(), trashed, {}, trashed);
      FollowHardLinks(Engine, item, before, links);
    } else if (Engine) {
      Engine->ReleaseFileTimes(item);
    }
  }
}

bool DeleteRefused(TScanEngine* Engine, PFileItem Item, bool Permanent) {
  if (!Item || Item->Recycled) return false;
  QString reason;
  if (IsCloudMode(Engine) && Item->fVirtualFile) return false;  // asked of the service when it acts
  return DeleteObstacle(Engine, Item, Engine ? Engine->OriginalItem(Item) : nullptr, Permanent, reason) != 0;
}

bool CountDeleteRefusal(TScanEngine* Engine, PFileItem Item, bool Permanent, TActionBatch& Batch) {
  if (!Item || Item->Recycled || Item->fProcessed || (IsCloudMode(Engine) && Item->fVirtualFile)) return false;
  QString reason;
  const int refused =
      DeleteObstacle(Engine, Item, Engine ? Engine->OriginalItem(Item) : nullptr, Permanent, reason);
  if (refused == 0) return false;
  SetLastActionError(refused, reason);
  ++Batch.TriedCount;
  ++Batch.FailCount;
  LogError(leFileDeleted, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to delete file."));
  return true;
}

QString DeleteRefusalReason(TScanEngine* Engine, PFileItem Item, bool Permanent) {
  if (!Item || Item->Recycled || (IsCloudMode(Engine) && Item->fVirtualFile)) return QString();
  QString reason;
  const int refused = DeleteObstacle(Engine, Item, Engine ? Engine->OriginalItem(Item) : nullptr, Permanent, reason);
  if (refused == 0) return QString();
  return reason.isEmpty() ? twinlark::platform::SystemErrorMessage(refused) : reason;
}

// ---------------------------------------------------------------------------------------------------------
// One item

namespace {

// DeleteItemFile right after DeleteObstacle found nothing against it: ItemLook and KeptLook are what that read of the
// file and of the copy that stays (nothing stood between), which are not asked again.
void DeleteItemFileChecked(TScanEngine* Engine, PFileItem Item, bool Permanent, const TFreshLook* ItemLook,
                           const TFreshLook* KeptLook) {
  if (!Item->Recycled && Engine) Engine->SaveFileTimes(Item);
  const QByteArray full = Item->NativeFullName();
  const QString fullText = Item->FullName();
  const bool media = Item->Category == fcMusic || Item->Category == fcVideo;
  if (media) {
    Item->PlayLists.reset();
    if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncDeleteFromWMP(fullText, Item);
  }

  bool done = false;
  if (IsCloudMode(Engine) && Item->fVirtualFile) {
    done = CloudDeleteGuarded(Engine, Item, Permanent);
  } else if (Item->Recycled && !Permanent) {
    done = true;  // already went in the combined trash run
    SetLastActionError(0);
  } else {
    QString reason;
    twinlark::platform::TFileIdentity before;
    std::uint32_t links = 0;
    std::uint64_t mount = 0;
    int checked = 0;
    if (ItemLook && ItemLook->Item == Item && ItemLook->Now.Known()) {
      before = ItemLook->Now;
      links = ItemLook->Links;
      mount = ItemLook->Mount;
    } else {
      checked = CheckActedFile(Engine, Item, reason, before, links, &mount);
    }
    if (const int e = checked) {
      SetLastActionError(e, reason);
    } else if (Permanent) {
      std::optional<mode_t> madeWritable;
      bool asked = false, readOnly = true;
      if (AskReadOnly(full, false, nullptr, &asked, &readOnly)) {
        TLastGuard guard;
        const auto recheck = [&](QString& Why) {
          return DeleteObstacle(Engine, Item, Engine ? Engine->OriginalItem(Item) : nullptr, true, Why);
        };
        bool putBack = false;
        // A file found writable right before, with no question between, needs no second look at its mode.
        QByteArray own;
        if (const int e = RecheckAndArm(Engine, Item, asked, recheck, asked || readOnly, madeWritable, before, links,
                                        guard, reason, nullptr, QByteArray(), true, &mount, KeptLook)) {
          SetLastActionError(e, reason);
        } else {
          // What the file is beyond its bytes, read through the guard's own descriptor of it: undo gives it back.
          twinlark::platform::TOwnMetadata m;
          if (guard.ItemWatch ? twinlark::platform::ReadOwnMetadataOf(guard.ItemWatch->Fd.Get(), m)
                              : twinlark::platform::ReadOwnMetadata(full, m)) {
            if (madeWritable) m.Mode = *madeWritable;
            own = twinlark::platform::EncodeOwn(m);
          }
          done = UnlinkWatched(full, guard, putBack);
        }
        if (!done && madeWritable) PutModeBack(full, *madeWritable);
        // Set aside and put back, or made writable and back: the program's own change, which a retry is not told as
        // a change after the scan.
        if (!done && (madeWritable || putBack)) FollowOwnChange(Item, before);
        if (done) {
          // The file the name belonged to and how many names it had: undo makes the name again as a name of that
          // file while another one is left.
          TItemActionRecord& gone = Remember(Item, faDelete, full, QByteArray());
          gone.Replaced = before;
          gone.ReplacedNames = links;
          gone.Own = own;
        }
        FollowHardLinks(Engine, Item, before, links);
      }
    } else {
      QByteArray trashed;
      TLastGuard guard;
      if (const int e = ArmLastGuard(Engine, Item, before, guard, reason, mount, KeptLook))
        SetLastActionError(e, reason);
      else
        done = RecycleTracked(full, before, trashed) && TrashWatched(Item, full, trashed, guard);
      if (done && guard.ItemWatch) NotePrintAhead(guard.ItemWatch->Fd.Get(), trashed);
      if (done) Remember(Item, faRecycle, full, QByteArray(), trashed, {}, trashed);
      FollowHardLinks(Engine, Item, before, links);
    }
  }
  SetProcessed(Item, done);

  if (media) {
    if (done && ItemNeedsSyncWithLibrary(Item, MediaInfoITunes)) {
      SyncDeleteFromITunes(fullText, Item);
    } else if (!done) {
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncAddToWMP(fullText, Item);
      Item->PlayLists.reset();
    }
  }
  if (!done && Engine) Engine->ReleaseFileTimes(Item);
}

}  // namespace

void DeleteItemFile(TScanEngine* Engine, PFileItem Item, bool Permanent) {
  DeleteItemFileChecked(Engine, Item, Permanent, nullptr, nullptr);
}

void RenameItemFile(TScanEngine* Engine, PFileItem Item, const QByteArray& NewName) {
  if (Engine) Engine->SaveFileTimes(Item);
  const QByteArray folder = Item->NativeFolder();
  const QByteArray oldFull = Item->NativeFullName();
  const QByteArray newFull = folder + '/' + NewName;
  const QString oldText = Item->FullName(), newText = Display(newFull);
  const bool sync = ItemNeedsMediaLibSync(Item);
  if (sync) {
    Item->PlayLists.reset();
    if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncDeleteFromWMP(oldText, Item);
  }

  bool done = false;
  if (!IsValidFileName(NewName)) {
    SetLastActionError(EINVAL, Tr("The new name is not a valid file name"));
  } else if (IsCloudMode(Engine) && Item->fVirtualFile) {
    done = PluginRename(Item, Display(NewName));
  } else {
    QString reason;
    twinlark::platform::TFileIdentity before;
    std::uint32_t links = 0;
    if (const int e = CheckActedFile(Engine, Item, reason, before, links)) {
      SetLastActionError(e, reason);
    } else {
      const TJournalEntry going = PendingEntry(faRename, oldFull, newFull, before);
      JournalActionStarts(going);
      const int e2 = twinlark::platform::RenameNoReplace(oldFull, newFull);
      if (e2 != 0) JournalActionAbandoned(going);
      SetLastActionError(e2);
      done = e2 == 0;
      FollowHardLinks(Engine, Item, before, links);
    }
  }
  SetProcessed(Item, done);

  if (sync) {
    if (done) {
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncAddToWMP(newText, Item);
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoITunes)) SyncRenameInITunes(oldText, newText);
    } else if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) {
      SyncAddToWMP(oldText, Item);
    }
    Item->PlayLists.reset();
  }
  if (Engine) {
    if (done) {
      if (!IsCloudMode(Engine)) Engine->RestoreFileTimes(Item, newFull);
    } else {
      Engine->ReleaseFileTimes(Item);
    }
  }
}

void RenameItemFile(TScanEngine* Engine, PFileItem Item, const QString& NewName) {
  RenameItemFile(Engine, Item, QFile::encodeName(NewName));
}

namespace {

// MoveItemFile, handing back the file as it was checked right before it moved and how many names it had (unknown
// when it was never checked), and its folder as resolved for the journal (PlaceFolder, unset when not resolved).
// KeptLook: the copy that stays as the check right before read it (nothing between), not asked again.
void MoveItemFileChecked(TScanEngine* Engine, PFileItem Item, QByteArray& NewPath,
                         twinlark::platform::TLinkedCopies* Copies, twinlark::platform::TFileIdentity& Checked,
                         std::uint32_t& CheckedNames, std::optional<QByteArray>& PlaceFolder,
                         const TFreshLook* KeptLook = nullptr) {
  Checked = twinlark::platform::TFileIdentity();
  CheckedNames = 0;
  PlaceFolder.reset();
  if (Engine) Engine->SaveFileTimes(Item);
  const bool cloud = IsCloudMode(Engine) && Item->fVirtualFile;
  const QByteArray source = Item->NativeFullName();
  const QString sourceText = Item->FullName();
  // A cloud file's name may hold "/": its folder is what stands before the name, not before the last "/".
  const QByteArray name = Item->NativeFileName();
  const QByteArray dir = cloud && NewPath.startsWith('\\') && NewPath.endsWith('\\' + name)
                             ? NewPath.left(NewPath.size() - name.size())
                         : cloud && NewPath.endsWith('/' + name) ? NewPath.left(NewPath.size() - name.size() - 1)
                                                                 : FolderOf(NewPath);
  QByteArray base, ext;
  SplitExt(Item->NativeFileName(), base, ext);
  qint64 n = 1;
  const auto nextName = [&] { NewPath = dir + '/' + base + '(' + QByteArray::number(n++) + ')' + ext; };
  // A taken name is told by the move itself, which never replaces one (EEXIST below): the next number then.

  const bool sync = ItemNeedsMediaLibSync(Item);
  if (sync) {
    Item->PlayLists.reset();
    if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncDeleteFromWMP(sourceText, Item);
  }

  bool done = false;
  std::shared_ptr<twinlark::platform::TWatchedFile> printFrom;
  if (cloud) {
    // The plug-in takes the folder the file is to go to: the parent folder of the new path.
    done = PluginMove(Item, Display(dir));
    if (done) CloudMoveWatched(Engine, Item);
  } else {
    QString reason;
    twinlark::platform::TFileIdentity before;
    std::uint32_t links = 0;
    bool asked = false;
    std::optional<mode_t> unchangedMode;  // a move needs no write permission on the file itself
    TLastGuard watch;
    const auto recheck = [&](QString& Why) {
      Why = StayObstacle(Engine, Item, false, false);
      return Why.isEmpty() ? 0 : ESTALE;
    };
    std::uint64_t mount = 0;
    const int checked = CheckActedFile(Engine, Item, reason, before, links, &mount);
    if (checked == 0) {
      Checked = before;
      CheckedNames = links;
    }
    if (checked != 0) {
      SetLastActionError(checked, reason);
    } else if (!AskReadOnly(source, false, nullptr, &asked)) {
      // Left alone, with the reason the question gave.
    } else if (const int e3 = RecheckAndArm(Engine, Item, asked, recheck, false, unchangedMode, before, links, watch,
                                            reason, nullptr, QByteArray(), true, &mount, KeptLook)) {
      SetLastActionError(e3, reason);
    } else {
      Checked = before;
      CheckedNames = links;
      // The journal knows where the file goes before it leaves its place: a program killed once the new name is
      // there still has the file tracked.
      TJournalEntry going;
      // The file's folder as the system resolves it now, noted with the line before the move and with the record.
      PlaceFolder = ResolvedPlaceFolder(source);
      const auto moveTracked = [&] {
        going = PendingEntry(faMove, source, NewPath, before);
        going.PlaceFolder = *PlaceFolder;
        going.PlaceFolderResolved = true;
        JournalActionStarts(going);
        const int e = ::MoveFileNoReplace(source, NewPath, Copies);
        if (e != 0) JournalActionAbandoned(going);
        return e;
      };
      int e2 = moveTracked();
      // Someone took the name since it was tested: the next number, never the taken name.
      for (int tries = 0; e2 == EEXIST && tries < 1000; ++tries) {
        nextName();
        while (PathExists(NewPath)) nextName();
        e2 = moveTracked();
      }
      SetLastActionError(e2,
                         e2 == ESTALE ? Tr("The file changed while it was copied and was left in place") : QString());
      done = e2 == 0;
      QString why;
      // Where the mount the file was read on is known, the file at its new place tells its own mount (Holds).
      watch.SourceMount = mount;
      if (mount == 0) watch.MayBeCopy = !FoldersOnOneMount(FolderOf(source), FolderOf(NewPath));
      const int code = done ? watch.Holds(NewPath, why) : 0;
      // The guard's descriptor of the file stays open for the record's print, read once the times are back.
      if (done && code == 0) printFrom = watch.ItemWatch;
      if (code != 0) {
        // The last check failed once the file had moved: it goes straight back where it was.
        const int back = ::MoveFileNoReplace(NewPath, source, nullptr);
        if (back == 0) {
          JournalActionAbandoned(going);
          PutBackTime(source, watch.ItemBefore);
          FollowOwnChange(Item, watch.ItemBefore);
        }
        KeptCopyWent(back, NewPath, why, code);
        done = false;
      }
      FollowHardLinks(Engine, Item, before, links);
    }
  }
  SetProcessed(Item, done);

  const QString newText = Display(NewPath);
  if (sync) {
    if (done) {
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) SyncAddToWMP(newText, Item);
      if (ItemNeedsSyncWithLibrary(Item, MediaInfoITunes)) SyncRenameInITunes(sourceText, newText);
    } else if (ItemNeedsSyncWithLibrary(Item, MediaInfoWMP)) {
      SyncAddToWMP(sourceText, Item);
    }
    Item->PlayLists.reset();
  }
  if (Engine) {
    if (done) {
      if (!cloud) Engine->RestoreFileTimes(Item, NewPath);
    } else {
      Engine->ReleaseFileTimes(Item);
    }
  }
  // The record's and the journal's print of the file at its new place, through the guard's descriptor (no second
  // open); the record takes it only while the file is still exactly the one read.
  if (done && printFrom) NotePrintAhead(printFrom->Fd.Get(), NewPath);
}

}  // namespace

void MoveItemFile(TScanEngine* Engine, PFileItem Item, QByteArray& NewPath,
                  twinlark::platform::TLinkedCopies* Copies) {
  twinlark::platform::TFileIdentity checked;
  std::uint32_t names = 0;
  std::optional<QByteArray> placeFolder;
  MoveItemFileChecked(Engine, Item, NewPath, Copies, checked, names, placeFolder);
}

void MoveItemFile(TScanEngine* Engine, PFileItem Item, QString& NewPath) {
  QByteArray p = QFile::encodeName(NewPath);
  MoveItemFile(Engine, Item, p);
  NewPath = Display(p);
}

// ---------------------------------------------------------------------------------------------------------
// Per-duplicate actions

bool DeleteDuplicate(TScanEngine* Engine, PFileItem Item, bool Permanent, TActionBatch& Batch,
                     TActionHistory& History) {
  const PFileItem original = Engine ? Engine->OriginalItem(Item) : nullptr;
  StartMediaSync(Item, Batch);
  const bool cloud = IsCloudMode(Engine) && Item->fVirtualFile;
  QString obstacle;
  int refused = 0;
  TFreshLook itemLook, keptLook;
  gKeptCopyWent.clear();
  if (Batch.StopItem == Item && !Batch.StopReason.isEmpty()) {
    // The run's trash of this very file brought it back already.
    obstacle = Batch.StopReason;
    refused = EBUSY;
  } else if (cloud) {
    // The copy that stays is read again at the service right before the removing request (CloudDeleteGuarded).
  } else if (!Item->Recycled) {
    refused = DeleteObstacle(Engine, Item, original, Permanent, obstacle, &itemLook, &keptLook);
  }
  if (refused == 0) {
    DeleteItemFileChecked(Engine, Item, Permanent, &itemLook, &keptLook);
  } else {
    SetLastActionError(refused, obstacle);
    Item->fProcessed = false;
  }
  ++Batch.TriedCount;
  // A trash that took the kept copy along stops the run; a local permanent delete refused the row before anything
  // went, a cloud one stops the run too.
  if ((!Permanent || cloud) && !gKeptCopyWent.isEmpty() && Batch.StopReason.isEmpty()) {
    Batch.StopReason = gKeptCopyWent;
    Batch.StopItem = Item;
  }
  gKeptCopyWent.clear();
  if (!Item->fProcessed) {
    LogError(leFileDeleted, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to delete file."));
    ++Batch.FailCount;
    return false;
  }
  const TFileItemAction action = Permanent ? faDelete : faRecycle;
  BookBatch(Item, action, Batch, History);
  Item->TargetPath = original ? original->FullName() : QString();
  TItemActionRecord rec;
  const bool had = FindItemActionRecord(Item, rec);
  TItemActionRecord& record = Remember(Item, action, Item->NativeFullName(),
                                       original ? original->NativeFullName() : QByteArray(),
                                       had && rec.Action == faRecycle ? rec.TrashedPath : QByteArray());
  if (original) record.Original = original->Identity;
  if (had && rec.Action == faDelete) {
    record.Replaced = rec.Replaced;
    record.ReplacedNames = rec.ReplacedNames;
    record.Own = rec.Own;
  }
  if (had && rec.Action == faRecycle) {
    record.Moved = rec.Moved;
    record.MovedPrint = rec.MovedPrint;
    record.TrashDate = rec.TrashDate;
  }
  if (Settings.LogEvents.Contains(leFileDeleted)) GetLogger().LogEvent(leFileDeleted, ItemFolderSlash(Item), ItemLogName(Item), QString());
  return true;
}

namespace {

// Removes the folders the run made from entry From of its list on (deepest first) while each is still the folder
// that was made and is empty, and forgets them: a later move that needs one makes it again.
void RemoveFoldersMadeSince(TActionBatch& Batch, std::size_t From) {
  while (Batch.CreatedFolders.size() > From) {
    const TCreatedFolder f = Batch.CreatedFolders.back();
    Batch.CreatedFolders.pop_back();
    twinlark::platform::DropLeftover(f.Note);
    struct stat st {};
    if (::lstat(f.Path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != f.Device || static_cast<std::uint64_t>(st.st_ino) != f.Inode)
      continue;
    ::rmdir(f.Path.constData());  // fails, and keeps the folder, when something is in it
  }
}

}  // namespace

bool MoveDuplicate(TScanEngine* Engine, PFileItem Item, const QString& DestFolder, bool KeepFolderStructure,
                   TActionBatch& Batch, TActionHistory& History) {
  if (Batch.TriedCount == 0) CleanUpActionLeftovers();
  StartMediaSync(Item, Batch);
  ++Batch.TriedCount;
  const bool cloud = IsCloudMode(Engine) && Item->fVirtualFile;
  QByteArray dest = QFile::encodeName(DestFolder);
  while (dest.size() > 1 && dest.endsWith('/')) dest.chop(1);
  // An empty destination would be the root folder, a relative one the program's working folder: neither was chosen.
  if (!cloud && !dest.startsWith('/')) {
    SetLastActionError(EINVAL, Tr("The destination folder is not an absolute path"));
    LogError(leFileMoved, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to move file.", ":"));
    ++Batch.FailCount;
    return false;
  }
  // The original itself under a second name in the list: moving it would take the group's kept copy away.
  const PFileItem original = Engine ? Engine->OriginalItem(Item) : nullptr;
  if (!cloud && original && ListedTwice(Item, original)) {
    SetLastActionError(EBUSY, Tr("The file was left alone: the original is this very file, listed twice"));
    Item->fProcessed = false;
    LogError(leFileMoved, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to move file.", ":"));
    ++Batch.FailCount;
    return true;
  }
  TFreshLook keptLook;  // the copy that stays as the check below read it
  {
    // Moving a duplicate away leaves its group to the copies that stay: one of them must still hold what the scan
    // compared (at the service, for a cloud file), or the user would be moving away the contents they meant to keep.
    const QString obstacle =
        cloud ? CloudStayObstacle(Engine, Item) : StayObstacle(Engine, Item, false, false, nullptr, &keptLook);
    if (!obstacle.isEmpty()) {
      SetLastActionError(ESTALE, obstacle);
      Item->fProcessed = false;
      LogError(leFileMoved, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to move file.", ":"));
      ++Batch.FailCount;
      return true;
    }
  }
  QByteArray newFolder;
  const std::size_t madeBefore = Batch.CreatedFolders.size();
  // Once this file's move is over, the folders made for it hold it or are gone: no longer a leftover to look for.
  struct TFolderNotes {
    TActionBatch& B;
    std::size_t From;
    ~TFolderNotes() {
      for (std::size_t i = From; i < B.CreatedFolders.size(); ++i) {
        twinlark::platform::DropLeftover(B.CreatedFolders[i].Note);
        B.CreatedFolders[i].Note = 0;
      }
    }
  } folderNotes{Batch, madeBefore};
  if (KeepFolderStructure) {
    // The item's folder below the destination: /music/rock moved to /backup becomes /backup/music/rock.
    QByteArray folder = Item->NativeFolder();
    while (folder.startsWith('/')) folder.remove(0, 1);
    newFolder = (dest == "/" ? QByteArray() : dest) + '/' + folder;
    while (newFolder.size() > 1 && newFolder.endsWith('/')) newFolder.chop(1);
    if (!cloud) {
      // A folder of ".." parts would lead out of the destination.
      if (!IsPlainItemPath(Item)) {
        SetLastActionError(EINVAL, Tr("The file's folder or name is not a plain path"));
        ++Batch.FailCount;
        return false;
      }
      if (const int e = MakeFolderPath(newFolder, &Batch.CreatedFolders)) {
        RemoveFoldersMadeSince(Batch, madeBefore);
        SetLastActionError(e);
        ++Batch.FailCount;
        return false;
      }
    }
  } else {
    newFolder = dest;
  }
  // A cloud folder is a display path of backslashes: the name joins it in the same form.
  QByteArray newPath = cloud && newFolder.startsWith('\\')
                           ? (newFolder.endsWith('\\') ? newFolder : newFolder + '\\') + Item->NativeFileName()
                           : (newFolder == "/" ? QByteArray() : newFolder) + '/' + Item->NativeFileName();

  // The file as it is before the move and how many names it has: undo joins a copy left on another file system
  // with a name of the file that stayed.
  // (Read by the move's own check right before the file moves; read here only where this run copied files.)
  twinlark::platform::TFileIdentity before;
  std::uint32_t names = 0;
  // A further name of a file this run copied to another file system becomes a name of that copy: the new name moves
  // the copy's change time on, which the earlier move's record follows.
  twinlark::platform::TFileIdentity copyBefore;
  if (!cloud && !Batch.Copies.Copies.isEmpty()) {
    twinlark::platform::ReadFileIdentity(Item->NativeFullName(), before, nullptr, &names);
    if (const auto it = Batch.Copies.Copies.constFind({before.Device, before.Inode}); it != Batch.Copies.Copies.constEnd())
      twinlark::platform::ReadFileIdentity(it->Path, copyBefore);
  }
  QString exceptionText;
  bool threw = false;
  gKeptCopyWent.clear();
  std::optional<QByteArray> placeFolder;
  try {
    twinlark::platform::TFileIdentity checked;
    std::uint32_t checkedNames = 0;
    MoveItemFileChecked(Engine, Item, newPath, cloud ? nullptr : &Batch.Copies, checked, checkedNames, placeFolder,
                        &keptLook);
    if (checked.Known()) {
      before = checked;
      names = checkedNames;
    }
  } catch (const std::exception& E) {
    exceptionText = QString::fromUtf8(E.what());
    threw = true;
    Item->fProcessed = false;
  }
  if (!gKeptCopyWent.isEmpty()) {
    Batch.StopReason = gKeptCopyWent;
    Batch.StopItem = Item;
    gKeptCopyWent.clear();
  }

  if (Item->fProcessed) {
    BookBatch(Item, faMove, Batch, History);
    Item->TargetPath = Display(newPath);
    // The folders of this run that lead to the file's new place, deepest first: undo removes those of them that
    // are empty, and no other folder.
    std::vector<TCreatedFolder> made;
    for (QByteArray f = FolderOf(newPath); f.size() > 1; f = FolderOf(f)) {
      const auto it = std::find_if(Batch.CreatedFolders.begin(), Batch.CreatedFolders.end(),
                                   [&](const TCreatedFolder& C) { return C.Path == f; });
      if (it == Batch.CreatedFolders.end()) break;
      made.push_back(*it);
    }
    TItemActionRecord& record = Remember(Item, faMove, Item->NativeFullName(), newPath, QByteArray(), std::move(made),
                                         cloud ? QByteArray() : newPath, placeFolder ? &*placeFolder : nullptr);
    if (!cloud) {
      record.Replaced = before;
      record.ReplacedNames = names;
      if (copyBefore.Known() && record.Moved.SameFile(copyBefore)) FollowOriginalRecords(copyBefore);
    }
    if (Settings.LogEvents.Contains(leFileMoved))
      GetLogger().LogEvent(leFileMoved, ItemFolderSlash(Item), ItemLogName(Item), " -> " + Item->TargetPath);
    return true;
  }
  // The folders made for this file alone hold nothing now: no undo would ever find them.
  if (!cloud) RemoveFoldersMadeSince(Batch, madeBefore);
  LogError(leFileMoved, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to move file.", ":" + exceptionText));
  ++Batch.FailCount;
  return !threw;
}

void RenameDuplicate(TScanEngine* Engine, PFileItem Item, const QString& Affix, bool AsOriginal, bool AsPrefix,
                     TActionBatch& Batch, TActionHistory& History) {
  StartMediaSync(Item, Batch);
  const QByteArray folder = Item->NativeFolder();
  const QByteArray affix = QFile::encodeName(Affix);
  const PFileItem original = Engine ? Engine->OriginalItem(Item) : nullptr;
  const auto affixed = [&](const QByteArray& Name) {
    if (AsPrefix) return affix + Name;
    QByteArray base, ext;
    SplitExt(Name, base, ext);
    return base + affix + ext;
  };

  QByteArray newName;
  bool alreadyNamed = false;
  if (!IsValidAffix(Affix)) {
    SetLastActionError(EINVAL, Tr("The affix may not contain \"/\" or be \".\" or \"..\""));
    Item->fProcessed = false;
  } else if (!(IsCloudMode(Engine) && Item->fVirtualFile) && original &&
             IsSameEntry(Item->NativeFullName(), original->NativeFullName())) {
    // The original itself under a second name in the list: renaming it would change the kept copy.
    SetLastActionError(EBUSY, Tr("The file was left alone: the original is this very file, listed twice"));
    Item->fProcessed = false;
  } else {
    if (AsOriginal && original && original->NativeFolder() != folder &&
        original->NativeFileName() == Item->NativeFileName()) {
      // The duplicate already bears the original's name.
      newName = Item->NativeFileName();
      alreadyNamed = true;
    } else if (AsOriginal) {
      const QByteArray name = original ? original->NativeFileName() : Item->NativeFileName();
      newName = PathExists(folder + '/' + name) ? affixed(name) : name;
    } else {
      newName = affixed(Item->NativeFileName());
    }
    if (alreadyNamed) {
      QString reason;
      const int e = CheckItemUnchanged(Item, reason);
      SetLastActionError(e, reason);
      SetProcessed(Item, e == 0);
    } else {
      QByteArray base, ext;
      SplitExt(newName, base, ext);
      for (int j = 1; j <= 99 && PathExists(folder + '/' + newName); ++j)
        newName = base + '(' + QByteArray::number(j) + ')' + ext;
      RenameItemFile(Engine, Item, newName);
    }
  }
  ++Batch.TriedCount;

  if (Item->fProcessed) {
    BookBatch(Item, faRename, Batch, History);
    const QByteArray target = folder + '/' + newName;
    Item->TargetPath = Display(target);
    Remember(Item, faRename, Item->NativeFullName(), target, QByteArray(), {},
             IsCloudMode(Engine) && Item->fVirtualFile ? QByteArray() : target);
    if (Settings.LogEvents.Contains(leFileRenamed))
      GetLogger().LogEvent(leFileRenamed, ItemFolderSlash(Item), ItemLogName(Item), " -> " + Display(newName));
  } else {
    LogError(leFileRenamed, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to rename file."));
    ++Batch.FailCount;
  }
}

namespace {

// Where a link to the kept copy at Kept is to lead: the file itself rather than a view of it. A kept copy reached
// through a mirror the mount table knows (bindfs, an overlay, a union), or a single file mounted onto another name,
// is linked at its source path, since a link into the view, or to the name the file is mounted onto, leads nowhere
// or to another file once it is unmounted.
QByteArray LinkTargetFor(const QByteArray& Kept) {
  struct stat st {};
  if (::lstat(Kept.constData(), &st) != 0) return Kept;
  const twinlark::platform::TMirrors mirrors = twinlark::platform::TMirrors::Current();
  if (!mirrors.IsMirror(static_cast<std::uint64_t>(st.st_dev)) && !mirrors.HasFileBinds()) return Kept;
  char* real = ::realpath(FolderOf(Kept).constData(), nullptr);
  if (!real) return Kept;
  QByteArray folder(real);
  std::free(real);
  if (folder == "/") folder.clear();
  const QByteArray source =
      mirrors.SourceOf(static_cast<std::uint64_t>(st.st_dev), folder + '/' + Kept.mid(Kept.lastIndexOf('/') + 1));
  return source.isEmpty() ? Kept : source;
}

// True when opening through the link at Link reaches the kept copy at Target, the file the guard saw (Kept).
bool LinkLeadsTo(const QByteArray& Link, const QByteArray& Target, const twinlark::platform::TFileIdentity& Kept) {
  int through = ::open(Link.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (through < 0 && errno == EACCES) through = ::open(Link.constData(), O_PATH | O_CLOEXEC);
  const TUniqueFd l(through);
  bool readable = true;
  const TUniqueFd t(OpenForGuard(Target, readable));
  struct stat sl {}, st {};
  return l.Valid() && t.Valid() && ::fstat(l.Get(), &sl) == 0 && ::fstat(t.Get(), &st) == 0 && S_ISREG(sl.st_mode) &&
         SameInode(sl, st) && static_cast<std::uint64_t>(st.st_dev) == Kept.Device &&
         static_cast<std::uint64_t>(st.st_ino) == Kept.Inode && st.st_size == Kept.Size;
}

// Removes the link at Link when it is still the one made to Target.
void RemoveOwnLink(const QByteArray& Link, const QByteArray& Target) {
  struct stat st {};
  if (::lstat(Link.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  QByteArray held(4096, '\0');
  const ssize_t n = ::readlink(Link.constData(), held.data(), static_cast<size_t>(held.size()));
  if (n > 0 && held.left(n) == Target) ::unlink(Link.constData());
}

}  // namespace

void ReplaceDuplicateWithLink(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History) {
  const QByteArray link = Item->NativeFullName();
  const PFileItem original = Engine ? Engine->OriginalItem(Item) : nullptr;
  bool done = false;
  QString reason;
  twinlark::platform::TFileIdentity before;
  std::uint32_t links = 0;
  std::optional<mode_t> madeWritable;
  QByteArray target, trashedKept;
  TLastGuard guard;
  // The copy that stays must still hold what the scan compared, before the question and again after it.
  const auto keptHolds = [&](QString& Why) {
    const bool bytes = GroupSharesBytes(Engine, Item) && !(IdentityTakenByScan(Item) && IdentityTakenByScan(original));
    if (StayerHolds(original, Item, bytes)) return 0;
    // A link to a file that is gone, different or the duplicate itself would lose the duplicate's contents.
    Why = Tr("The original of this group was changed or removed after the scan");
    return ESTALE;
  };
  bool asked = false;
  if (!original) {
    SetLastActionError(ENOENT, Tr("The group has no original file left"));
  } else if (const int e = CheckActedFile(Engine, Item, reason, before, links)) {
    SetLastActionError(e, reason);
  } else if (!original->NativeFullName().startsWith('/')) {
    SetLastActionError(EINVAL, Tr("The original file has no absolute path"));
  } else if (target = LinkTargetFor(original->NativeFullName());
             IsSameEntry(link, original->NativeFullName()) || IsSameEntry(link, target)) {
    // A link to itself would hold nothing.
    SetLastActionError(EINVAL, Tr("The file was left alone: the original is this very file, listed twice"));
  } else if (const int e2 = keptHolds(reason)) {
    SetLastActionError(e2, reason);
  } else if (!InTrashFolder(Item) && (InTrashFolder(original) || twinlark::platform::IsInTrash(target))) {
    // A link into the trash leads nowhere once the trash is emptied.
    SetLastActionError(EBUSY, KeptInTrashReason());
  } else {
    // The times and mode are kept for undo; a read-only file is made writable only once every check after the
    // question passed, and undo puts it back as it was before that.
    if (Engine) Engine->SaveFileTimes(Item);
    QByteArray aside, trashed;
    std::uint64_t note = 0;
    int e3 = 0, r = 0;
    // A group whose members need not hold the same bytes (names, tags): the replaced file is kept in the Trash, and
    // Undo takes it back from there; the original's bytes are not the duplicate's.
    const bool keepReplaced = !GroupSharesBytes(Engine, Item);
    if (!AskReadOnly(link, false, nullptr, &asked)) {
      // Left alone, with the reason the question gave.
    } else if ((e3 = RecheckAndArm(Engine, Item, asked, keptHolds, true, madeWritable, before, links, guard, reason,
                                   original, target)) != 0) {
      SetLastActionError(e3, reason);
    } else if (!keepReplaced && (r = SetAside(link, aside, note)) != 0) {
      SetLastActionError(r, Tr("The file could not be set aside before its removal"));
    } else if (keepReplaced && (r = [&] {
                 const twinlark::platform::TTrashResult t = twinlark::platform::MoveToTrash(link);
                 trashed = t.Ok ? t.Entry.TrashedPath : QByteArray();
                 return t.Ok ? 0 : (t.Error ? t.Error : EIO);
               }()) != 0) {
      // Its bytes are its own (the group need not hold one content): it goes only where Undo can take it from.
      SetLastActionError(r, Tr("The file could not be moved to the Trash, where Undo could take it back from"));
    } else {
      if (keepReplaced) aside = trashed;
      QString why;
      const int code = guard.Holds(aside, why);
      bool made = false;
      if (code == 0) {
        made = RequestHelperSymLink(link, target);
        SaveLastActionError();
        // The kept file goes only once opening through the new link reaches the kept copy just checked.
        done = made && LinkLeadsTo(link, target, guard.KeptBefore);
        if (made && !done) SetLastActionError(ESTALE, Tr("The link would not lead to the original file"));
      }
      if (done && keepReplaced) {
        trashedKept = trashed;
        SetLastActionError(0);
        LinkPlaces()[TInodeKey(guard.KeptBefore.Device, guard.KeptBefore.Inode)].append(link);
      } else if (done) {
        // Left noted when it cannot be removed: each start names where it lies.
        if (::unlink(aside.constData()) == 0) twinlark::platform::DropLeftover(note);
        SetLastActionError(0);
        LinkPlaces()[TInodeKey(guard.KeptBefore.Device, guard.KeptBefore.Inode)].append(link);
      } else {
        const QString failed = GetLastActionErrorText();
        const int failedCode = GetLastActionError();
        if (made) RemoveOwnLink(link, target);
        int back = 0;
        if (keepReplaced) {
          const twinlark::platform::TTrashResult tr = twinlark::platform::RestoreFromTrash(trashed, link);
          back = tr.Ok ? 0 : (tr.Error ? tr.Error : EIO);
        } else {
          back = twinlark::platform::RenameNoReplace(aside, link);
        }
        if (back == 0) {
          if (!keepReplaced) twinlark::platform::DropLeftover(note);
          PutBackTime(link, guard.ItemBefore);
        }
        if (madeWritable) PutModeBack(back != 0 ? aside : link, *madeWritable);
        if (code != 0) {
          KeptCopyWent(back, aside, why, code);
          gKeptCopyWent.clear();  // nothing went anywhere: the run goes on with the next file
        } else if (back != 0) {
          SetLastActionError(back, Tr("The file was kept as ") + Display(aside));
        } else {
          SetLastActionError(failedCode, failedCode == ESTALE ? failed : QString());
        }
        if (back == 0) FollowOwnChange(Item, before);
      }
    }
    if (madeWritable && (e3 != 0 || r != 0)) {
      PutModeBack(link, *madeWritable);
      FollowOwnChange(Item, before);
    }
    FollowHardLinks(Engine, Item, before, links);
  }
  SetProcessed(Item, done);
  ++Batch.TriedCount;

  if (done) {
    if (Settings.LogEvents.Contains(leSymLink))
      GetLogger().LogEvent(leSymLink, ItemFolderSlash(original), ItemLogName(original), " -> " + Display(link));
    BookBatch(Item, faCreateLink, Batch, History);
    Item->TargetPath = Display(target);
    TItemActionRecord& record = Remember(Item, faCreateLink, link, target, trashedKept);
    if (!trashedKept.isEmpty()) record.TrashDate = twinlark::platform::TrashDeletionDate(trashedKept);
    record.Replaced = before;
    record.ReplacedNames = links;
    record.Original = target == original->NativeFullName() ? twinlark::platform::TFileIdentity(original->Identity)
                                                           : guard.KeptBefore;
  } else {
    if (Engine) Engine->ReleaseFileTimes(Item);
    LogError(leSymLink, ItemFolderSlash(Item), ItemLogName(Item), ErrorData("Failed to replace file."));
    ++Batch.FailCount;
  }
}

void DeleteSourceItem(TScanEngine* Engine, PFileItem Item, int& TriedCount, int& FailCount) {
  ++TriedCount;
  const std::uint8_t mode = Engine ? Engine->CompareMode() : Settings.ComparisonMode();
  try {
    if (KeptCopyIsItself(Engine, Item)) {
      Item->fProcessed = false;
    } else if (IsPhotoLibraryMode(mode)) {
      Item->fProcessed = PhotoDeleteItem(Item);
    } else {
      // The scanner logs a row its store refused and keeps it: only a row it reports deleted is done.
      PluginDeleteItem(Item);
      Item->fProcessed = PluginDeleteFile(Item);
    }
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QString::fromUtf8(E.what()), lsvError);
    Item->fProcessed = false;
  }
  if (Item->fProcessed) {
    SetProcessed(Item, true);
  } else {
    ++FailCount;
  }
}

void DeleteSourceItems(TScanEngine* Engine, const std::vector<PFileItem>& Items, int& TriedCount, int& FailCount) {
  const std::uint8_t mode = Engine ? Engine->CompareMode() : Settings.ComparisonMode();
  std::vector<PFileItem> Go;
  for (PFileItem Item : Items) {
    if (!KeptCopyIsItself(Engine, Item)) {
      Go.push_back(Item);
      continue;
    }
    ++TriedCount;
    ++FailCount;
  }
  if (!IsPhotoLibraryMode(mode) && PluginDeleteItems(Go)) {
    for (PFileItem Item : Go) {
      ++TriedCount;
      Item->fProcessed = PluginDeleteFile(Item);
      if (Item->fProcessed)
        SetProcessed(Item, true);
      else
        ++FailCount;
    }
    return;
  }
  for (PFileItem Item : Go) DeleteSourceItem(Engine, Item, TriedCount, FailCount);
}

// ---------------------------------------------------------------------------------------------------------

bool FindItemActionRecord(PFileItem Item, TItemActionRecord& Record) {
  const auto it = ActionRecords().constFind(Item);
  if (it == ActionRecords().constEnd()) return false;
  // Only a record made at the item's present place, for the action the item holds, counts: an item freed and
  // another made at the same address does not inherit it.
  if (it->Place != Item->NativeFullName() || it->Action != Item->ActionType) return false;
  if (!it->Target.isEmpty() && Display(it->Target) != Item->TargetPath) return false;
  Record = *it;
  return true;
}

void DropItemActionRecord(PFileItem Item) {
  const auto it = ActionRecords().constFind(Item);
  if (it == ActionRecords().constEnd()) return;
  RecordIndex().Leaves(Item, *it);
  ActionRecords().erase(it);
}

void ShrinkActionRecords(TScanEngine* Engine) {
  // An item whose rare record holds nothing any more (an undo took back the times and the action it held) goes back
  // to having none: a large run leaves no record per file behind.
  const int Count = Engine ? Engine->ItemCount() : 0;
  for (int I = 0; I < Count; ++I) {
    const PFileItem Item = Engine->ItemValid(I) ? Engine->Item(I) : nullptr;
    if (!Item || !Item->fRare) continue;
    const TFileItemRare& R = *Item->fRare;
    if (R.AudioTagValues.isEmpty() && R.TargetPath.isEmpty() && R.NativeName.isNull() && R.NativePath.isNull() &&
        !R.VirtualFile && !R.PlayLists && !R.PhotoScannerItem && !R.Picture && !R.Sound && !R.MusicTags &&
        !R.Emails && !R.PFileTimes && R.ActionGroup == 0 && R.ActionType == faNone && !R.Recycled)
      Item->fRare.reset();
  }
  QHash<const TFileItem*, TItemActionRecord>& Records = ActionRecords();
  // A table only grows: one sized for the run's files stays so after its records went, unless shrunk.
  if (Records.isEmpty())
    Records = QHash<const TFileItem*, TItemActionRecord>();
  else if (Records.size() * 4 < Records.capacity())
    Records.squeeze();
  RecordIndex().Shrink();
}

std::uint64_t ActionRecordsLookedAt() { return RecordIndex().LookedAt; }

namespace {
// The print of a file an action has just put at Path, read through the descriptor the guard held on it while it was
// there (no second open of the file), with the file as it was read: taken by the record only while the file is
// still exactly that one.
struct TPrintAhead {
  QByteArray Path;
  twinlark::platform::TFileIdentity Id;
  QByteArray Print;
};
TPrintAhead& PrintAhead() {
  static TPrintAhead P;
  return P;
}
}  // namespace

void NotePrintAhead(int Fd, const QByteArray& Path) {
  TPrintAhead& P = PrintAhead();
  P = TPrintAhead();
  if (Fd < 0) return;
  P.Print = FilePrintOf(Fd, P.Id);
  if (!P.Print.isEmpty()) P.Path = Path;
}

void RecordStateAfterAction(TItemActionRecord& Record, const QByteArray& Place) {
  Record.Moved = twinlark::platform::TFileIdentity();
  Record.MovedPrint.clear();
  bool regular = false;
  if (Place.isEmpty() || twinlark::platform::ReadFileIdentity(Place, Record.Moved, &regular) != 0 || !regular) {
    Record.Moved = twinlark::platform::TFileIdentity();
    return;
  }
  // Shared storage changed no byte and its undo writes none: the file's identity tells it, and a second read of
  // every shared file for a print would cost as much as the sharing. A hard link's name is another name of the kept
  // file, known by its inode: an edit through either name belongs to both.
  TPrintAhead Ahead;
  std::swap(Ahead, PrintAhead());
  if (Record.Moved.Size <= kFilePrintLimit && Record.Action != faShareStorage && Record.Action != faHardLink)
    Record.MovedPrint =
        !Ahead.Path.isEmpty() && Ahead.Path == Place && Ahead.Id == Record.Moved ? Ahead.Print : FilePrint(Place);
  if (Record.Action == faRecycle) Record.TrashDate = twinlark::platform::TrashDeletionDate(Place);
}

namespace {

// False on a volume whose times do not tell a write: FAT and exFAT, and any user-space file system (fusefat keeps
// the inode, the modification and the change time of a file written in place).
bool TimesTellWrites(const QByteArray& Path) {
  struct statfs Fs {};
  if (::statfs(Path.constData(), &Fs) != 0) return true;
  switch (static_cast<unsigned long>(Fs.f_type)) {
    case 0x4d44UL:      // MSDOS_SUPER_MAGIC
    case 0x2011BAB0UL:  // EXFAT_SUPER_MAGIC
    case 0x65735546UL:  // FUSE_SUPER_MAGIC
      return false;
    default:
      return true;
  }
}

}  // namespace

bool UnchangedSinceAction(const TItemActionRecord& Record, const QByteArray& Place, bool PutBack) {
  const twinlark::platform::TFileIdentity& was = Record.Moved;
  if (!was.Known()) return false;
  twinlark::platform::TFileIdentity now;
  bool regular = false;
  if (twinlark::platform::ReadFileIdentity(Place, now, &regular) != 0 || !regular || now.Size != was.Size)
    return false;
  const auto samePrint = [&] { return !Record.MovedPrint.isEmpty() && FilePrint(Place) == Record.MovedPrint; };
  const bool sameTime = now.SameFile(was) && now.ModifyNs == was.ModifyNs;
  if (PutBack) {
    // Renamed or copied back by the user: the bytes tell, or for a large file its inode and modification time.
    return Record.MovedPrint.isEmpty() ? sameTime : samePrint();
  }
  // Mounted again (a stick plugged in again, an image on another loop device): a new device number, often new
  // inode numbers; the file's own time and bytes tell. A volume that numbers its files anew at every mount (FAT,
  // exFAT, a user-space driver) may come back with the same device number: its inode numbers tell nothing.
  const bool inodesHold = twinlark::platform::InodesHoldAcrossMounts(Place);
  if (now.Device != was.Device || (!now.SameFile(was) && !inodesHold)) {
    if (now.ModifyNs != was.ModifyNs) return false;
    if (!Record.MovedPrint.isEmpty()) return samePrint();
    // Too large for its bytes to be taken: its change time, and its inode where inode numbers hold.
    return now.ChangeNs == was.ChangeNs && (!inodesHold || now.Inode == was.Inode);
  }
  if (!sameTime) return false;
  // Where a write leaves the times as they were, only the bytes tell.
  if (!Record.MovedPrint.isEmpty() && !TimesTellWrites(Place)) return samePrint();
  // Nobody can set the change time: while it stands, nothing was written. Once it moved on, only the bytes tell.
  return now.ChangeNs == was.ChangeNs || samePrint();
}

bool StillTheActionsFile(const TItemActionRecord& Record, const QByteArray& Place) {
  const twinlark::platform::TFileIdentity& was = Record.Moved;
  if (!was.Known()) return true;  // nothing recorded to tell by
  twinlark::platform::TFileIdentity now;
  bool regular = false;
  if (twinlark::platform::ReadFileIdentity(Place, now, &regular) != 0 || !regular) return false;
  if (now.Device == was.Device && (now.Inode == was.Inode || twinlark::platform::InodesHoldAcrossMounts(Place)))
    return now.Inode == was.Inode;
  return now.Size == was.Size && now.ModifyNs == was.ModifyNs && !Record.MovedPrint.isEmpty() &&
         FilePrint(Place) == Record.MovedPrint;
}

void FollowUndoneItem(PFileItem Item) {
  if (!Item || !Item->Identity.Known()) return;
  const twinlark::platform::TFileIdentity was = Item->Identity;
  twinlark::platform::TFileIdentity now;
  bool regular = false;
  if (twinlark::platform::ReadFileIdentity(Item->NativeFullName(), now, &regular) != 0 || !regular) return;
  // The dates restored by undo hold about a microsecond of precision.
  constexpr std::int64_t slackNs = 2000;
  if (now.Size != was.Size || std::llabs(now.ModifyNs - was.ModifyNs) > slackNs) return;
  Item->Identity = now;
}

QByteArray ItemNativeTarget(PFileItem Item) {
  TItemActionRecord r;
  if (FindItemActionRecord(Item, r) && !r.Target.isEmpty()) return r.Target;
  return QFile::encodeName(Item->TargetPath);
}

void EngineSaveFileTimes(PFileItem AItem) {
  if (TScanEngine* e = GetScanEngine()) e->SaveFileTimes(AItem);
}
void EngineReleaseFileTimes(PFileItem AItem) {
  if (TScanEngine* e = GetScanEngine()) e->ReleaseFileTimes(AItem);
}
void EngineRestoreFileTimes(PFileItem AItem, const QString& ATarget) {
  if (TScanEngine* e = GetScanEngine()) e->RestoreFileTimes(AItem, ATarget);
}

// ---------------------------------------------------------------------------------------------------------
// The shared steps, for the actions of their own units (zuqActionSteps.h).

namespace twinlark::actions {

int ReplacementObstacle(TScanEngine* Engine, PFileItem Item, PFileItem Original, TFileIdentity& Before,
                        std::uint32_t& Links) {
  QString reason;
  if (!Original) {
    SetLastActionError(ENOENT, Tr("The group has no original file left"));
    return ENOENT;
  }
  if (const int e = CheckActedFile(Engine, Item, reason, Before, Links)) {
    SetLastActionError(e, reason);
    return e;
  }
  const QByteArray kept = Original->NativeFullName();
  if (!kept.startsWith('/')) {
    SetLastActionError(EINVAL, Tr("The original file has no absolute path"));
    return EINVAL;
  }
  if (IsSameEntry(Item->NativeFullName(), kept)) {
    SetLastActionError(EINVAL, Tr("The file was left alone: the original is this very file, listed twice"));
    return EINVAL;
  }
  if (const int e = KeptCopyHolds(Engine, Item, Original, reason)) {
    SetLastActionError(e, reason);
    return e;
  }
  if (!InTrashFolder(Item) && InTrashFolder(Original)) {
    SetLastActionError(EBUSY, KeptInTrashReason());
    return EBUSY;
  }
  return 0;
}

int KeptCopyHolds(TScanEngine* Engine, PFileItem Item, PFileItem Original, QString& Why) {
  const bool bytes = GroupSharesBytes(Engine, Item) && !(IdentityTakenByScan(Item) && IdentityTakenByScan(Original));
  if (StayerHolds(Original, Item, bytes)) return 0;
  Why = Tr("The original of this group was changed or removed after the scan");
  return ESTALE;
}

bool AskReadOnlyQuestion(const QByteArray& Path, bool& Asked) { return AskReadOnly(Path, false, nullptr, &Asked); }

struct TReplaceGuard::TImpl {
  TLastGuard Guard;
  TFileIdentity Armed;
};

TReplaceGuard::TReplaceGuard() : d(std::make_unique<TImpl>()) {}
TReplaceGuard::~TReplaceGuard() = default;

int TReplaceGuard::Arm(TScanEngine* Engine, PFileItem Item, PFileItem Original, bool Asked, TFileIdentity& Before,
                       std::uint32_t& Links, QString& Why) {
  std::optional<mode_t> unchanged;
  const auto recheck = [&](QString& W) { return KeptCopyHolds(Engine, Item, Original, W); };
  const int e = RecheckAndArm(Engine, Item, Asked, recheck, false, unchanged, Before, Links, d->Guard, Why, Original,
                              Original->NativeFullName());
  d->Armed = e == 0 ? d->Guard.KeptBefore : TFileIdentity();
  return e;
}

const TFileIdentity& TReplaceGuard::KeptWhenArmed() const { return d->Armed; }

const TFileIdentity& TReplaceGuard::Kept() const { return d->Guard.KeptBefore; }
const TFileIdentity& TReplaceGuard::Duplicate() const { return d->Guard.ItemBefore; }

bool TReplaceGuard::FollowKept() {
  TFileIdentity now;
  bool regular = false;
  TFileIdentity& was = d->Guard.KeptBefore;
  if (twinlark::platform::ReadFileIdentity(d->Guard.Kept, now, &regular) != 0 || !regular || !now.SameFile(was) ||
      now.Size != was.Size || now.ModifyNs != was.ModifyNs)
    return false;
  was.ChangeNs = now.ChangeNs;
  return true;
}

int TReplaceGuard::Holds(const QByteArray& Aside, QString& Why) const { return d->Guard.Holds(Aside, Why); }

void GuardFired(int Back, const QByteArray& Where, const QString& Why, int Code) {
  KeptCopyWent(Back, Where, Why, Code);
  gKeptCopyWent.clear();  // nothing went anywhere: the run goes on with the next file
}

void PutTimeBack(const QByteArray& Path, const TFileIdentity& Before) { PutBackTime(Path, Before); }

TItemActionRecord& BookAction(PFileItem Item, TFileItemAction Action, TActionBatch& Batch, TActionHistory& History,
                              const QByteArray& Place, const QByteArray& Target, const QByteArray& After,
                              const QByteArray& Own) {
  SetProcessed(Item, true);
  BookBatch(Item, Action, Batch, History);
  Item->TargetPath = Display(Target);
  return Remember(Item, Action, Place, Target, QByteArray(), {}, After, nullptr, Own);
}

void MarkProcessed(PFileItem Item, bool Done) { SetProcessed(Item, Done); }

QString LogFolder(PFileItem Item) { return ItemFolderSlash(Item); }
QString LogName(PFileItem Item) { return ItemLogName(Item); }

}  // namespace twinlark::actions
