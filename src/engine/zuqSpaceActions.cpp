#include "engine/zuqSpaceActions.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqActionSteps.h"
#include "engine/zuqScanEngineX.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqLease.h"
#include "platform/zuqLeftovers.h"
#include "platform/zuqOwnMetadata.h"
#include "platform/zuqPaths.h"

using twinlark::platform::TFileIdentity;
using twinlark::platform::TUniqueFd;
using twinlark::platform::TOwnMetadata;
using twinlark::platform::ReadOwnMetadata;
using twinlark::platform::ApplyOwnMetadata;
using twinlark::platform::EncodeOwn;
using twinlark::platform::DecodeOwn;
namespace steps = twinlark::actions;

TSpaceActionHooks SpaceActionHooks;

namespace {

QString Tr(const QString& S) { return ZuqTranslate(S); }
QString Display(const QByteArray& Native) { return QFile::decodeName(Native); }

std::int64_t Ns(const timespec& T) { return static_cast<std::int64_t>(T.tv_sec) * 1000000000LL + T.tv_nsec; }

constexpr unsigned long kMsdosMagic = 0x4d44UL;
constexpr unsigned long kExfatMagic = 0x2011BAB0UL;
constexpr unsigned long kBtrfsMagic = 0x9123683EUL;
constexpr unsigned long kXfsMagic = 0x58465342UL;
constexpr unsigned long kBcachefsMagic = 0xca451a4eUL;

unsigned long VolumeType(const QByteArray& Path) {
  struct statfs Fs {};
  return ::statfs(Path.constData(), &Fs) == 0 ? static_cast<unsigned long>(Fs.f_type) : 0;
}

QHash<const TFileItem*, TOwnMetadata>& HardLinkRecords() {
  static QHash<const TFileItem*, TOwnMetadata> Records;
  return Records;
}

// Each shared row's part of the space its run gave back, until its undo.
QHash<const TFileItem*, std::int64_t>& ShareGivenBack() {
  static QHash<const TFileItem*, std::int64_t> Parts;
  return Parts;
}

// A hidden name in the folder of Full for a name the action makes there for a moment.
QByteArray HiddenName(const QByteArray& Full, const char* Kind) {
  static std::atomic<std::uint32_t> Counter{0};
  const std::uint64_t n = (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++Counter) ^
                          static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
  return twinlark::platform::FolderOf(Full) + "/.twinlark-" + Kind + '-' +
         QByteArray::number(static_cast<qulonglong>(n), 16);
}

// The regular file at Path (never through a symbolic link) as it is now; false when it is not one.
bool StatNoFollow(const QByteArray& Path, struct stat& St) {
  const TUniqueFd fd(::open(Path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return fd.Valid() && ::fstat(fd.Get(), &St) == 0 && S_ISREG(St.st_mode);
}

bool IsFile(const struct stat& St, const TFileIdentity& Id) {
  return static_cast<std::uint64_t>(St.st_dev) == Id.Device && static_cast<std::uint64_t>(St.st_ino) == Id.Inode;
}

// Removes the name at Path while it is still a name of the file Id that has another name.
void RemoveExtraName(const QByteArray& Path, const TFileIdentity& Id) {
  struct stat st {};
  if (StatNoFollow(Path, st) && IsFile(st, Id) && st.st_nlink > 1) ::unlink(Path.constData());
}

// Removes the hidden name this action made for the kept copy's file (Id) while it still names that file: when the
// kept copy's own name went meanwhile, the hidden name would keep what its owner removed.
void RemoveOwnName(const QByteArray& Path, const TFileIdentity& Id) {
  struct stat st {};
  if (StatNoFollow(Path, st) && IsFile(st, Id)) ::unlink(Path.constData());
}

// The kernel's rule (fs.protected_hardlinks): a link to a file of another owner needs the right to read and write
// it, and never to a set-user-id or executable set-group-id file, unless the process may act as any owner.
bool ProtectedHardLinkForbids(const QByteArray& Path, const struct stat& Kept) {
  QFile F(QStringLiteral("/proc/sys/fs/protected_hardlinks"));
  if (!F.open(QIODevice::ReadOnly) || F.readAll().trimmed() != "1") return false;
  if (::geteuid() == 0 || Kept.st_uid == ::geteuid()) return false;
  if ((Kept.st_mode & S_ISUID) || ((Kept.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP))) return true;
  return ::faccessat(AT_FDCWD, Path.constData(), R_OK | W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0;
}

// The kept copy gained a name or lost one, which moved its change time on (Before: the file as it was, with Names
// names then). The rows and records of the file follow. With no name but its own row's, that row alone is the file's
// (most groups are pairs): it follows without a walk of the whole list, which a run over every pair would repeat.
void FollowKeptCopy(TScanEngine* Engine, PFileItem Item, PFileItem Original, const TFileIdentity& Before,
                    std::uint32_t Names) {
  if (!Engine || !Before.Known()) return;
  if (Names > 1 || !Original || !Original->Identity.SameFile(Before)) {
    FollowHardLinks(Engine, Item, Before, 2);
    return;
  }
  TFileIdentity now;
  bool regular = false;
  if (Original->Identity == Before &&
      twinlark::platform::ReadFileIdentity(Original->NativeFullName(), now, &regular) == 0 && regular &&
      now.SameFile(Before) && now.Size == Before.Size && now.ModifyNs == Before.ModifyNs)
    Original->Identity.ChangeNs = now.ChangeNs;
  FollowOriginalRecords(Before);
}

QString ProtectedReason() {
  return Tr("The kernel's protected_hardlinks rule forbids a hard link to this original (it belongs to another "
            "user who has not let this one write to it)");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Replace with Hard Link

QString HardLinkObstacle(const QByteArray& Duplicate, const QByteArray& Kept, int& Code) {
  struct stat d {}, k {};
  Code = 0;
  if (!StatNoFollow(Duplicate, d) || !StatNoFollow(Kept, k)) {
    Code = ENOENT;
    return Tr("The original of this group was changed or removed after the scan");
  }
  const unsigned long type = VolumeType(Duplicate);
  if (type == kMsdosMagic || type == kExfatMagic) {
    Code = EPERM;
    return Tr("FAT and exFAT volumes have no hard links");
  }
  if (d.st_dev != k.st_dev) {
    Code = EXDEV;
    return Tr("The file and its original lie on different file systems: a hard link cannot join them");
  }
  if (ProtectedHardLinkForbids(Kept, k)) {
    Code = EPERM;
    return ProtectedReason();
  }
  return QString();
}

void ReplaceDuplicateWithHardLink(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History,
                                  THardLinkRun* Run) {
  const QByteArray place = Item->NativeFullName();
  const PFileItem original = Engine ? Engine->OriginalItem(Item) : nullptr;
  const QByteArray kept = original ? original->NativeFullName() : QByteArray();
  bool done = false;
  TFileIdentity before;
  std::uint32_t links = 0;
  TOwnMetadata own;
  TFileIdentity keptAfter;
  int code = 0;
  if (steps::ReplacementObstacle(Engine, Item, original, before, links) != 0) {
    // Refused with the reason the checks set.
  } else if (const QString obstacle = HardLinkObstacle(place, kept, code); !obstacle.isEmpty()) {
    SetLastActionError(code, obstacle);
  } else if ([&] {
               struct stat k {};
               return StatNoFollow(kept, k) && IsFile(k, before);
             }()) {
    // One file under two names already: nothing to do and no space to give back, which no retry would change. The
    // row stays as it was.
    if (Run) Run->AlreadyOneFile.insert(Item);
    SetLastActionError(0);
    GetLogger().WriteLog("[Action]: " + Display(place) + ": " + Tr("is already a name of the file of") + " " +
                             Display(kept),
                         lsvInfo);
    return;
  } else {
    if (Engine) Engine->SaveFileTimes(Item);
    bool asked = false;
    steps::TReplaceGuard guard;
    struct stat keptArmed {};
    QString why;
    const QByteArray hidden = HiddenName(place, "link");
    std::uint64_t note = 0;
    int e = 0;
    if (!steps::AskReadOnlyQuestion(place, asked)) {
      // Left alone, with the reason the question gave.
    } else if ((e = guard.Arm(Engine, Item, original, asked, before, links, why)) != 0) {
      SetLastActionError(e, why);
    } else if (!StatNoFollow(kept, keptArmed) || !ReadOwnMetadata(place, own)) {
      SetLastActionError(ESTALE, Tr("The file was changed after the scan"));
    } else if ((note = twinlark::platform::NoteHardLinkSwap(place, hidden)),
               ::linkat(AT_FDCWD, kept.constData(), AT_FDCWD, hidden.constData(), 0) != 0) {
      const int err = errno;
      twinlark::platform::DropLeftover(note);
      const TUniqueFd keptFd(err == EPERM ? ::open(kept.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
      const bool marked = keptFd.Valid() && twinlark::platform::UnchangeableMark(keptFd.Get()) !=
                                                twinlark::platform::TFileMark::None;
      const QString reason =
          err == EPERM && marked
              ? Tr("The original is marked immutable or append-only (chattr +i/+a): no further name may be made for it")
          : err == EPERM && ::geteuid() == 0 ? Tr("The volume refuses a hard link to this original")
          : err == EPERM ? Tr("The volume, or the kernel's protected_hardlinks rule, refuses a hard link to this original")
          : err == EXDEV ? Tr("The file and its original lie on different mounts: a hard link cannot join them")
          : err == EMLINK
              ? Tr("The original has as many names as its file system allows; no further hard link can be made to it")
              : QString();
      SetLastActionError(err, reason);
    } else {
      // The new name must open the kept copy the guard saw, and the kept copy's change time follows the new name.
      struct stat h {};
      bool ok = StatNoFollow(hidden, h) && IsFile(h, guard.Kept()) && h.st_size == guard.Kept().Size &&
                Ns(h.st_mtim) == guard.Kept().ModifyNs && guard.FollowKept();
      int swapped = -1;
      if (ok) {
        swapped = ::renameat2(AT_FDCWD, hidden.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) == 0
                      ? 0
                      : errno;
        if (swapped == EINVAL || swapped == ENOSYS || swapped == EOPNOTSUPP)
          SetLastActionError(swapped, Tr("This volume cannot swap two names in one step; the file was left alone"));
        else if (swapped != 0)
          SetLastActionError(swapped);
      } else {
        SetLastActionError(ESTALE, Tr("The link would not lead to the original file"));
      }
      if (swapped == 0) {
        // The duplicate lies at the hidden name now, the kept copy holds its name: the last look before it goes.
        guard.FollowKept();
        const int held = guard.Holds(hidden, why);
        struct stat now {};
        const bool leads = held == 0 && StatNoFollow(place, now) && IsFile(now, guard.Kept());
        // The journal names the link, with the duplicate as it was, before the duplicate's file goes: a program
        // ended right after that still offers the name a copy of its own again at the next start.
        TJournalEntry going;
        if (leads) {
          going.Action = faHardLink;
          going.Place = place;
          going.Target = kept;
          going.Identity = {static_cast<std::uint64_t>(now.st_dev), static_cast<std::uint64_t>(now.st_ino),
                            static_cast<std::int64_t>(now.st_size), Ns(now.st_mtim), Ns(now.st_ctim)};
          going.Own = EncodeOwn(own);
          going.Pending = true;
          JournalActionStarts(going);
        }
        if (leads && ::unlink(hidden.constData()) == 0) {
          twinlark::platform::DropLeftover(note);
          SetLastActionError(0);
          done = true;
          if (twinlark::platform::ReadFileIdentity(place, keptAfter) != 0) keptAfter = TFileIdentity();
        } else {
          if (leads) JournalActionAbandoned(going);
          // Back as it was: the duplicate gets its name again, the new name of the kept copy goes.
          const int back =
              ::renameat2(AT_FDCWD, hidden.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) == 0 ? 0 : errno;
          if (back == 0) {
            RemoveOwnName(hidden, guard.Kept());
            twinlark::platform::DropLeftover(note);
            steps::PutTimeBack(place, guard.Duplicate());
          }
          if (held != 0)
            steps::GuardFired(back, hidden, why, held);
          else if (back != 0)
            SetLastActionError(back, Tr("The file was kept as ") + Display(hidden));
          else
            SetLastActionError(ESTALE, Tr("The link would not lead to the original file"));
        }
      } else {
        // The name made a moment ago goes again: a name of the kept copy, or of whatever took its name meanwhile,
        // which keeps its own name.
        struct stat made {};
        if (StatNoFollow(hidden, made) && (IsFile(made, guard.Kept()) || made.st_nlink > 1))
          ::unlink(hidden.constData());
        twinlark::platform::DropLeftover(note);
      }
    }
    // The program's own names moved the change time of the kept copy (and of the duplicate's other names) on: the
    // records of those names follow.
    FollowKeptCopy(Engine, Item, original, guard.KeptWhenArmed(), static_cast<std::uint32_t>(keptArmed.st_nlink));
    FollowHardLinks(Engine, Item, before, links);
  }
  steps::MarkProcessed(Item, done);
  ++Batch.TriedCount;
  if (done) {
    GetLogger().WriteLog("[Action]: " + Display(place) + " -> " + Tr("hard link to") + " " + Display(kept), lsvInfo);
    // The journal keeps the duplicate as it was, so that a later start can give the name its own copy again.
    TItemActionRecord& record = steps::BookAction(Item, faHardLink, Batch, History, place, kept, place, EncodeOwn(own));
    record.Replaced = before;
    record.ReplacedNames = links;
    record.Original = keptAfter;
    HardLinkRecords().insert(Item, own);
    // A file that had no other name gave its blocks back: what they took, as du and df count it.
    if (Engine && links <= 1) Engine->AddSpaceGivenBack(own.Allocated);
  } else {
    if (Engine) Engine->ReleaseFileTimes(Item);
    GetLogger().WriteLog("[Action]: " + Display(place) + ": " + Tr("Failed to replace file.") + " " +
                             GetLastActionErrorText(),
                         lsvWarning);
    ++Batch.FailCount;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Share Storage

QString ShareStorageObstacle(const QByteArray& Path) {
  switch (VolumeType(Path)) {
    case kBtrfsMagic:
    case kXfsMagic:
    case kBcachefsMagic:
      return QString();
    default:
      return Tr("This file system cannot share storage between files (btrfs, XFS with reflink and bcachefs can)");
  }
}

TDedupeResult DedupeFileRanges(int Src, int Dst, std::int64_t Size, std::int64_t RangeBytes) {
  TDedupeResult R;
  std::vector<char> buf(sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
  auto* req = reinterpret_cast<file_dedupe_range*>(buf.data());
  const auto readAhead = [&](std::int64_t Off) {
    if (Off >= Size) return;
    const std::int64_t len = std::min(RangeBytes, Size - Off);
    ::posix_fadvise(Src, Off, len, POSIX_FADV_WILLNEED);
    ::posix_fadvise(Dst, Off, len, POSIX_FADV_WILLNEED);
  };
  std::int64_t off = 0;
  readAhead(0);
  while (off < Size) {
    const std::int64_t len = std::min(RangeBytes, Size - off);
    // The next range is read while the kernel compares this one.
    readAhead(off + len);
    std::memset(buf.data(), 0, buf.size());
    req->src_offset = static_cast<__u64>(off);
    req->src_length = static_cast<__u64>(len);
    req->dest_count = 1;
    req->info[0].dest_fd = Dst;
    req->info[0].dest_offset = static_cast<__u64>(off);
    if (::ioctl(Src, FIDEDUPERANGE, req) != 0) {
      if (errno == EINTR) continue;
      R.Error = errno;
      return R;
    }
    const std::int32_t status = req->info[0].status;
    if (status < 0) {
      R.Error = -status;
      return R;
    }
    if (status == FILE_DEDUPE_RANGE_DIFFERS) {
      // Not shared, nothing changed: the next range is tried on its own.
      ++R.DifferentRanges;
      off += len;
      continue;
    }
    const auto got = static_cast<std::int64_t>(req->info[0].bytes_deduped);
    if (got <= 0) {
      R.Short = true;
      off += len;
      continue;
    }
    R.Deduped += got;
    off += std::min(got, len);  // a short answer: the rest of the range is tried again
  }
  return R;
}

namespace {

struct TExtent {
  std::uint64_t Logical = 0, Physical = 0, Length = 0;
  std::uint32_t Flags = 0;
};

// The extents of the open file Fd up to Size; false when the file system does not tell them. Nothing is handed to
// the disk first: a file with writes still on their way has extents not yet placed, which never count as shared.
bool ReadExtents(int Fd, std::int64_t Size, std::vector<TExtent>& Out) {
  constexpr unsigned kBatch = 128;
  std::vector<char> buf(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  auto* fm = reinterpret_cast<fiemap*>(buf.data());
  std::uint64_t start = 0;
  const auto end = static_cast<std::uint64_t>(Size);
  for (;;) {
    std::memset(buf.data(), 0, buf.size());
    fm->fm_start = start;
    fm->fm_length = end - start;
    fm->fm_flags = 0;
    fm->fm_extent_count = kBatch;
    if (::ioctl(Fd, FS_IOC_FIEMAP, fm) != 0) return false;
    if (fm->fm_mapped_extents == 0) return true;
    bool last = false;
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
      const fiemap_extent& e = fm->fm_extents[i];
      Out.push_back({e.fe_logical, e.fe_physical, e.fe_length, e.fe_flags});
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    const TExtent& l = Out.back();
    start = l.Logical + l.Length;
    if (last || start >= end) return true;
  }
}

}  // namespace

bool ExtentsAlreadyShared(int A, int B, std::int64_t Size) {
  if (Size <= 0) return false;
  std::vector<TExtent> a, b;
  if (!ReadExtents(A, Size, a) || !ReadExtents(B, Size, b) || b.empty()) return false;
  constexpr std::uint32_t unknown =
      FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_NOT_ALIGNED;
  std::uint64_t covered = 0;
  for (const TExtent& e : b) {
    if ((e.Flags & unknown) || !(e.Flags & FIEMAP_EXTENT_SHARED)) return false;
    // Every stretch of this extent must be the same stretch of A's blocks.
    std::uint64_t from = e.Logical;
    const std::uint64_t to = e.Logical + e.Length;
    for (const TExtent& k : a) {
      if (k.Logical + k.Length <= from || k.Logical >= to) continue;
      if (k.Logical > from || (k.Flags & unknown)) return false;
      if (k.Physical - k.Logical != e.Physical - e.Logical) return false;
      from = std::min(to, k.Logical + k.Length);
      if (from >= to) break;
    }
    if (from < to) return false;
    covered += e.Length;
  }
  return covered >= static_cast<std::uint64_t>(Size) || b.back().Flags & FIEMAP_EXTENT_LAST;
}

void TShareRun::Finish() {
  for (auto& [dev, v] : Volumes) {
    (void)dev;
    const TUniqueFd fd(::open(v.Path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // btrfs frees the blocks of a shared range when its transaction is handed to the disk.
    if (fd.Valid()) ::syncfs(fd.Get());
    struct statfs fs {};
    if (::statfs(v.Path.constData(), &fs) == 0)
      v.FreeAfter = static_cast<std::int64_t>(fs.f_bfree) * static_cast<std::int64_t>(fs.f_bsize);
  }
  // The rows' parts add up to the run's figure exactly: the last row takes what the rounding left.
  const std::int64_t freed = Freed();
  std::int64_t weight = 0, given = 0;
  for (const auto& [item, bytes] : Shared) weight += std::max<std::int64_t>(bytes, 1);
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < Shared.size(); ++i) {
    seen += std::max<std::int64_t>(Shared[i].second, 1);
    const std::int64_t upTo =
        i + 1 == Shared.size() ? freed : static_cast<std::int64_t>(static_cast<long double>(freed) * seen / weight);
    ShareGivenBack()[Shared[i].first] += upTo - given;
    given = upTo;
  }
  Shared.clear();
}

std::int64_t TShareRun::Freed() const {
  std::int64_t total = 0;
  for (const auto& [dev, v] : Volumes) {
    (void)dev;
    if (v.FreeAfter > v.FreeBefore) total += v.FreeAfter - v.FreeBefore;
  }
  return total;
}

namespace {

// One row of a Share Storage run: the checks and the booking run on the caller's thread, the look at the extents
// and the kernel's compare (Work) on a thread of the pool.
struct TShareJob {
  PFileItem Item = nullptr;
  PFileItem Original = nullptr;
  QByteArray Place, Kept;
  TFileIdentity Before;
  TUniqueFd Src, Dst;
  std::int64_t Size = 0;
  std::int64_t KeptChangeNs = 0;
  std::uint64_t KeptDevice = 0, KeptInode = 0;
  bool Refused = false;        // the checks refused it, for the reason in Refusal
  steps::TActionErrorState Refusal;
  bool AlreadyShared = false;  // told, not acted on
  TDedupeResult Result;
  bool Journaled = false;      // its pending line is in the undo journal
  std::atomic<bool> Finished{false};

  void Work() {
    if (ExtentsAlreadyShared(Src.Get(), Dst.Get(), Size))
      AlreadyShared = true;
    else
      Result = DedupeFileRanges(Src.Get(), Dst.Get(), Size);
    if (SpaceActionHooks.Shared) SpaceActionHooks.Shared(Item);
  }
};

// The journal's line of a file about to be shared: the duplicate as it is, and the original it shares with.
TJournalEntry ShareEntry(const TShareJob& J) {
  TJournalEntry E;
  E.Action = faShareStorage;
  E.Place = J.Place;
  E.Target = J.Kept;
  E.Identity = J.Before;
  E.Pending = true;
  return E;
}

// The checks of a row before anything is tried; false when the row is refused (or told as already shared) with
// nothing for the pool to do.
bool PrepareShare(TScanEngine* Engine, TShareJob& J, TShareRun& Run) {
  PFileItem Item = J.Item;
  J.Place = Item->NativeFullName();
  J.Original = Engine ? Engine->OriginalItem(Item) : nullptr;
  J.Kept = J.Original ? J.Original->NativeFullName() : QByteArray();
  std::uint32_t links = 0;
  struct stat d {}, k {};
  J.Refused = true;
  if (steps::ReplacementObstacle(Engine, Item, J.Original, J.Before, links) != 0) {
    // Refused with the reason the checks set.
  } else if (const QString why = ShareStorageObstacle(J.Place); !why.isEmpty()) {
    SetLastActionError(EOPNOTSUPP, why);
  } else if (!StatNoFollow(J.Place, d) || !StatNoFollow(J.Kept, k)) {
    SetLastActionError(ENOENT, Tr("The original of this group was changed or removed after the scan"));
  } else if (d.st_dev != k.st_dev) {
    SetLastActionError(EXDEV, Tr("The file and its original lie on different file systems: their storage cannot be "
                                 "shared"));
  } else {
    J.Src = TUniqueFd(::open(J.Kept.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    J.Dst = TUniqueFd(::open(J.Place.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sd {}, sk {};
    if (!J.Src.Valid() || !J.Dst.Valid()) {
      SaveLastActionError();
    } else if (::fstat(J.Dst.Get(), &sd) != 0 || !IsFile(sd, J.Before) || sd.st_size != J.Before.Size ||
               ::fstat(J.Src.Get(), &sk) != 0 || sk.st_dev != k.st_dev || sk.st_ino != k.st_ino ||
               sk.st_size != sd.st_size) {
      SetLastActionError(ESTALE, Tr("The file was changed after the scan"));
    } else if (sd.st_ino == sk.st_ino) {
      J.Refused = false;
      J.AlreadyShared = true;
      return false;
    } else if (sd.st_size == 0) {
      SetLastActionError(EINVAL, Tr("An empty file holds no storage to share"));
    } else {
      J.Refused = false;
      J.Size = sd.st_size;
      J.KeptChangeNs = Ns(sk.st_ctim);
      J.KeptDevice = static_cast<std::uint64_t>(sk.st_dev);
      J.KeptInode = static_cast<std::uint64_t>(sk.st_ino);
      auto& volume = Run.Volumes[static_cast<std::uint64_t>(sd.st_dev)];
      if (volume.Path.isEmpty()) {
        struct statfs fs {};
        volume.Path = J.Kept;
        // Writes still on their way would count against the space the run gives back.
        ::syncfs(J.Src.Get());
        if (::fstatfs(J.Src.Get(), &fs) == 0)
          volume.FreeBefore = static_cast<std::int64_t>(fs.f_bfree) * static_cast<std::int64_t>(fs.f_bsize);
      }
      return true;
    }
  }
  return false;
}

// The row's outcome, on the caller's thread: told as already shared, or booked as shared or failed.
void BookShare(TScanEngine* Engine, TShareJob& J, TActionBatch& Batch, TActionHistory& History, TShareRun& Run) {
  PFileItem Item = J.Item;
  bool done = false;
  if (J.Refused) steps::PutActionErrorState(J.Refusal);
  if (!J.Refused && !J.AlreadyShared && J.Dst.Valid()) {
    const TDedupeResult& result = J.Result;
    if (result.DifferentRanges > 0) {
      SetLastActionError(ESTALE, Tr("The kernel found this file's bytes different from its original's; both files "
                                    "keep their bytes (equal parts may be shared)"));
    } else if (result.Error != 0 && result.Deduped == 0) {
      const int e = result.Error;
      SetLastActionError(e, e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == EXDEV
                                ? Tr("This file system cannot share storage between these files")
                            : e == EPERM || e == EACCES
                                ? Tr("Only the file's owner, or one who may write to it, may share its storage")
                                : QString());
    } else if (result.Deduped == 0) {
      SetLastActionError(EAGAIN, Tr("The file system shared nothing of this file"));
    } else {
      done = true;
      SetLastActionError(0);
    }
    // Sharing changes no byte and, on most file systems, no time; where a change time moved on all the same,
    // the records of both files follow, so the next action is not refused as if the files had been written.
    struct stat ad {}, ak {};
    if (::fstat(J.Dst.Get(), &ad) == 0 && Ns(ad.st_ctim) != J.Before.ChangeNs) {
      const TFileIdentity was = J.Before;
      FollowHardLinks(Engine, nullptr, was, 2);
    }
    if (::fstat(J.Src.Get(), &ak) == 0 && Ns(ak.st_ctim) != J.KeptChangeNs) {
      TFileIdentity was;
      was = J.Original->Identity;
      if (was.Known() && was.SameFile(TFileIdentity{J.KeptDevice, J.KeptInode, 0, 0, 0}))
        FollowHardLinks(Engine, nullptr, was, 2);
    }
  }
  J.Src = TUniqueFd();
  J.Dst = TUniqueFd();
  // Nothing shared (or nothing to share): the line written before it went in flight goes; a shared file's own line
  // takes its place when it is booked below.
  if (J.Journaled && (J.AlreadyShared || !done)) JournalActionAbandoned(ShareEntry(J));
  if (J.AlreadyShared) {
    // Nothing to do and nothing gained: told, and the row stays as it was.
    ++Run.AlreadyShared;
    Run.AlreadySharedNames << Display(J.Place);
    if (Engine) Engine->NoteSharesStorage(Item);
    GetLogger().WriteLog("[Action]: " + Display(J.Place) + ": " + Tr("already shares its storage with") + " " +
                             Display(J.Kept),
                         lsvInfo);
    return;
  }
  steps::MarkProcessed(Item, done);
  ++Batch.TriedCount;
  if (done) {
    const TDedupeResult& result = J.Result;
    Run.SharedBytes += result.Deduped;
    Run.Shared.emplace_back(Item, result.Deduped);
    QString text = "[Action]: " + Display(J.Place) + " -> " + Tr("shares its storage with") + " " + Display(J.Kept);
    if (result.Error != 0 || result.Short) text += " (" + Tr("in part; the rest could not be shared") + ")";
    GetLogger().WriteLog(text, result.Error != 0 || result.Short ? lsvWarning : lsvInfo);
    steps::BookAction(Item, faShareStorage, Batch, History, J.Place, J.Kept, J.Place);
  } else {
    GetLogger().WriteLog("[Action]: " + Display(J.Place) + ": " + Tr("Storage not shared.") + " " +
                             GetLastActionErrorText(),
                         lsvWarning);
    ++Batch.FailCount;
  }
}

// A few threads that run the jobs handed to them, in the order given.
class TSharePool {
 public:
  explicit TSharePool(int Threads) {
    for (int i = 0; i < Threads; ++i) fThreads.emplace_back([this] { Run(); });
  }
  ~TSharePool() {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      fClosing = true;
    }
    fWake.notify_all();
    for (std::thread& T : fThreads) T.join();
  }
  void Add(TShareJob* J) {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      fQueue.push_back(J);
    }
    fWake.notify_one();
  }
  void WaitFor(TShareJob* J) {
    std::unique_lock<std::mutex> lock(fMutex);
    fDone.wait(lock, [J] { return J->Finished.load(); });
  }

 private:
  void Run() {
    for (;;) {
      TShareJob* J = nullptr;
      {
        std::unique_lock<std::mutex> lock(fMutex);
        fWake.wait(lock, [this] { return fClosing || !fQueue.empty(); });
        if (fQueue.empty()) return;
        J = fQueue.front();
        fQueue.pop_front();
      }
      J->Work();
      {
        const std::lock_guard<std::mutex> lock(fMutex);
        J->Finished = true;
      }
      fDone.notify_all();
    }
  }
  std::mutex fMutex;
  std::condition_variable fWake, fDone;
  std::deque<TShareJob*> fQueue;
  std::vector<std::thread> fThreads;
  bool fClosing = false;
};

}  // namespace

void ShareDuplicatesStorage(TScanEngine* Engine, const std::vector<PFileItem>& Items, TActionBatch& Batch,
                            TActionHistory& History, TShareRun& Run, const std::function<bool(PFileItem)>& Booked) {
  // Several files in flight: while the kernel compares one pair, the next pairs are read ahead and compared on
  // other threads. The window bounds the open descriptors; the rows are booked in the list's order.
  const int Threads = Items.size() > 1 ? kShareThreads : 0;
  const std::size_t Window = static_cast<std::size_t>(std::max(1, Threads * 4));
  TSharePool pool(Threads);
  std::deque<std::unique_ptr<TShareJob>> flight;
  bool stop = false;
  const auto bookFront = [&] {
    TShareJob& J = *flight.front();
    if (Threads > 0) pool.WaitFor(&J);
    BookShare(Engine, J, Batch, History, Run);
    if (Booked && !Booked(J.Item)) stop = true;
    flight.pop_front();
  };
  for (PFileItem Item : Items) {
    if (stop) break;
    auto J = std::make_unique<TShareJob>();
    J->Item = Item;
    TShareJob* raw = J.get();
    flight.push_back(std::move(J));
    if (!PrepareShare(Engine, *raw, Run)) {
      // Refused or told before anything was tried: its reason waits for its turn to be booked.
      if (raw->Refused) raw->Refusal = steps::TakeActionErrorState();
      raw->Finished = true;
    } else {
      // Noted before the kernel is asked: a program ended from here on leaves the file named for the next start.
      raw->Journaled = JournalActionStarts(ShareEntry(*raw));
      if (Threads > 0) {
        pool.Add(raw);
      } else {
        raw->Work();
        raw->Finished = true;
      }
    }
    while (!stop && !flight.empty() && (flight.size() >= Window || flight.front()->Finished.load())) bookFront();
  }
  // Files in flight are finished and booked, also after a stop: the kernel may have shared them already.
  while (!flight.empty()) bookFront();
}

void ShareDuplicateStorage(TScanEngine* Engine, PFileItem Item, TActionBatch& Batch, TActionHistory& History,
                           TShareRun& Run) {
  ShareDuplicatesStorage(Engine, {Item}, Batch, History, Run, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Undo

void DropHardLinkRecord(PFileItem Item) {
  HardLinkRecords().remove(Item);
  ShareGivenBack().remove(Item);
}

namespace {

// Gives the name at Place, a name of the file Now that has other names, a copy of its own with the metadata Own
// (when given): the copy is made under a hidden name and takes the name in one step; the name it replaces, another
// name of that file, goes. The reason when it could not (a full volume among them), empty when done; the name
// keeps what it showed until the copy is whole.
QString GiveNameOwnCopy(const QByteArray& Place, const struct stat& Now, const TOwnMetadata* Own, int& Applied) {
  Applied = 0;
  const QByteArray copy = HiddenName(Place, "undo");
  if (const int e = CopyFileNoReplace(Place, copy))
    return twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"));
  const auto discard = [&] { ::unlink(copy.constData()); };
  if (Own) Applied = ApplyOwnMetadata(copy, *Own);
  const TFileIdentity kept{static_cast<std::uint64_t>(Now.st_dev), static_cast<std::uint64_t>(Now.st_ino), 0, 0, 0};
  if (::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, Place.constData(), RENAME_EXCHANGE) != 0) {
    const QString why = twinlark::platform::ErrnoText(errno, Tr("Cannot write to destination file"));
    discard();
    return why;
  }
  struct stat moved {};
  if (!StatNoFollow(copy, moved) || !IsFile(moved, kept)) {
    // Someone put another file at the name meanwhile: it comes back, and the copy goes.
    ::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, Place.constData(), RENAME_EXCHANGE);
    discard();
    return Tr("The hard link was replaced by another file; it was left alone");
  }
  RemoveExtraName(copy, kept);
  return QString();
}

}  // namespace

namespace {

// The copies this undo gave names that were one file before their links, by that file (device, inode, size and
// modification time as the action saw it): a further name of it comes back as a name of the same copy.
struct TGivenCopy {
  QByteArray Path;
  TFileIdentity Now;
};
QHash<QByteArray, TGivenCopy>& GivenCopies() {
  static QHash<QByteArray, TGivenCopy> Copies;
  return Copies;
}
QByteArray CopyKey(const TFileIdentity& Id) {
  return QByteArray::number(static_cast<qulonglong>(Id.Device)) + ':' + QByteArray::number(static_cast<qulonglong>(Id.Inode)) +
         ':' + QByteArray::number(static_cast<qlonglong>(Id.Size)) + ':' +
         QByteArray::number(static_cast<qlonglong>(Id.ModifyNs));
}

// Gives the name at Place, a name of the file Now that has other names, as another name of the file at From (Copy:
// that file): a new name made under a hidden name takes the place in one step. Empty when done, else the reason.
QString GiveNameOfCopy(const QByteArray& Place, const struct stat& Now, const QByteArray& From, const TFileIdentity& Copy) {
  const QByteArray hidden = HiddenName(Place, "undo");
  struct stat from {};
  if (!StatNoFollow(From, from) || !IsFile(from, Copy)) return QStringLiteral("-");
  if (::linkat(AT_FDCWD, From.constData(), AT_FDCWD, hidden.constData(), 0) != 0) return QStringLiteral("-");
  const TFileIdentity kept{static_cast<std::uint64_t>(Now.st_dev), static_cast<std::uint64_t>(Now.st_ino), 0, 0, 0};
  if (::renameat2(AT_FDCWD, hidden.constData(), AT_FDCWD, Place.constData(), RENAME_EXCHANGE) != 0) {
    RemoveOwnName(hidden, Copy);
    return QStringLiteral("-");
  }
  struct stat moved {};
  if (!StatNoFollow(hidden, moved) || !IsFile(moved, kept)) {
    ::renameat2(AT_FDCWD, hidden.constData(), AT_FDCWD, Place.constData(), RENAME_EXCHANGE);
    RemoveOwnName(hidden, Copy);
    return Tr("The hard link was replaced by another file; it was left alone");
  }
  RemoveExtraName(hidden, kept);
  return QString();
}

}  // namespace

void ForgetHardLinkCopies() { GivenCopies().clear(); }

QString UndoHardLinkItem(TScanEngine* Engine, PFileItem Item, const QByteArray& Place) {
  TItemActionRecord rec;
  if (!FindItemActionRecord(Item, rec)) return Tr("Unknown action");
  // The name's folder as the action resolved it, opened without following a link put on the way since: a folder
  // replaced by a link is never written through.
  TPutBackFolder into;
  if (const int e = OpenPutBackFolder(Place, rec.Place == Place ? rec.Place : Place,
                                      rec.Place == Place ? rec.PlaceFolder : QByteArray(), into, false))
    return e == ELOOP ? FolderNowALinkText(into.LinkAt)
                      : twinlark::platform::ErrnoText(e, Tr("Cannot write to destination file"));
  const QByteArray at = into.Path;
  struct stat now {};
  if (!StatNoFollow(at, now) || (rec.Original.Known() && !IsFile(now, rec.Original)))
    return Tr("The hard link was replaced by another file; it was left alone");
  // The name is the file's only one now: it holds the bytes on its own already.
  if (now.st_nlink < 2)
    return Tr("The original's other names are gone; this name holds the file alone and was left as it is");
  const auto own = HardLinkRecords().constFind(Item);
  TFileIdentity keptBefore;
  twinlark::platform::ReadFileIdentity(at, keptBefore);
  // A further name of a file that had several: a name of the copy given to the first of them again.
  bool joined = false;
  if (rec.Replaced.Known()) {
    const auto given = GivenCopies().constFind(CopyKey(rec.Replaced));
    if (given != GivenCopies().constEnd()) {
      const QString why = GiveNameOfCopy(at, now, given->Path, given->Now);
      if (why.isEmpty())
        joined = true;
      else if (why != QStringLiteral("-"))
        return why;
    }
  }
  int applied = 0;
  if (!joined) {
    if (const QString why =
            GiveNameOwnCopy(at, now, own != HardLinkRecords().constEnd() ? &*own : nullptr, applied);
        !why.isEmpty())
      return why;
    TFileIdentity made;
    // The name undone first may be the one that was left alone last (links are undone newest first).
    if (rec.Replaced.Known() && twinlark::platform::ReadFileIdentity(at, made) == 0)
      GivenCopies().insert(CopyKey(rec.Replaced), TGivenCopy{Place, made});
  }
  // The list takes off what the link gave back.
  if (Engine && rec.ReplacedNames <= 1)
    Engine->AddSpaceGivenBack(-(own != HardLinkRecords().constEnd() ? own->Allocated : Item->Size));
  // The kept copy lost a name, which moved its change time on: the records of its other names follow.
  FollowKeptCopy(Engine, Item, Engine ? Engine->OriginalItem(Item) : nullptr, keptBefore,
                 static_cast<std::uint32_t>(now.st_nlink - 1));
  if (applied == EPERM)
    GetLogger().WriteLog("[Undo]: " + Display(Place) + ": " +
                             Tr("its owner could not be given back; the copy belongs to this user"),
                         lsvWarning);
  DropHardLinkRecord(Item);
  return QString();
}

TJournalRestore UndoJournalledHardLinks(const std::vector<TJournalEntry>& Entries) {
  TJournalRestore R;
  std::vector<TJournalEntry> dealtWith;
  for (const TJournalEntry& E : Entries) {
    if (E.Action != faHardLink) continue;
    const QString place = Display(E.Place);
    TOwnMetadata own;
    struct stat now {};
    if (E.Own.isEmpty() || !E.Identity.Known() || !DecodeOwn(E.Own, own)) {
      R.Failed << place + QStringLiteral(" -> ") + Tr("the duplicate's own metadata was not kept; it was left as it is");
    } else if (E.Pending && (!StatNoFollow(E.Place, now) || static_cast<std::uint64_t>(now.st_ino) != E.Identity.Inode)) {
      // The program ended before the duplicate's file went: the name was given back to it (a leftover of the
      // action), and nothing is left to undo.
    } else if (!StatNoFollow(E.Place, now) || static_cast<std::uint64_t>(now.st_ino) != E.Identity.Inode) {
      // Only a name of the kept file the action linked (its inode: the device number of a volume may change from
      // one mount to the next): whatever took the name since is not ours to replace.
      R.Failed << place + QStringLiteral(" -> ") + Tr("The hard link was replaced by another file; it was left alone");
    } else if (now.st_nlink < 2) {
      R.Failed << place + QStringLiteral(" -> ") +
                      Tr("The original's other names are gone; this name holds the file alone and was left as it is");
    } else if (TPutBackFolder into; OpenPutBackFolder(E.Place, E.Place, E.PlaceFolder, into, false) != 0) {
      // The name's folder is a symbolic link now (or gone): nothing is written through it.
      R.Failed << place + QStringLiteral(" -> ") +
                      (into.LinkAt.isEmpty() ? Tr("The hard link was replaced by another file; it was left alone")
                                             : FolderNowALinkText(into.LinkAt));
    } else {
      int applied = 0;
      const QString why = GiveNameOwnCopy(into.Path, now, &own, applied);
      if (!why.isEmpty()) {
        // A full volume or a refusal that may pass: the line stays for a later start.
        R.Unreachable << place + QStringLiteral(" -> ") + why;
        R.Kept.push_back(E);
        continue;
      }
      R.Done << place;
    }
    dealtWith.push_back(E);
  }
  JournalEntriesDealtWith(dealtWith);
  return R;
}

namespace {

// Writes each stretch of data of Fd (Size bytes) again with the bytes it holds (holes stay holes): a copy-on-write
// volume puts the written blocks anew. Lease: held over the file the whole time, asked before each chunk is read;
// once another program asks to open the file the rewrite stops there (every chunk written so far holds the bytes it
// held, and the opener waits for the lease). 0, or the errno value of a failed read or write with Broken false, or
// Broken true.
int RewriteInPlace(int Fd, off_t Size, const twinlark::platform::TFileLease& Lease, bool& Broken) {
  Broken = false;
  std::vector<char> buf(1 << 20);
  off_t data = 0;
  while (data < Size) {
    data = ::lseek(Fd, data, SEEK_DATA);
    if (data < 0) break;  // ENXIO: no data after here
    off_t hole = ::lseek(Fd, data, SEEK_HOLE);
    if (hole < 0) hole = Size;
    for (off_t off = data; off < hole;) {
      if (Lease.Broken()) {
        Broken = true;
        return 0;
      }
      const auto want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(buf.size()), hole - off));
      const ssize_t n = ::pread(Fd, buf.data(), want, off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      if (SpaceActionHooks.Rewriting) SpaceActionHooks.Rewriting(off);
      ssize_t w = 0;
      while (w < n) {
        const ssize_t m = ::pwrite(Fd, buf.data() + w, static_cast<size_t>(n - w), off + w);
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) return m < 0 ? errno : EIO;
        w += m;
      }
      off += n;
    }
    data = hole;
  }
  return 0;
}

}  // namespace

QString SeparateStorage(const QByteArray& Place, int* Code) {
  int dummy = 0;
  int& code = Code ? *Code : dummy;
  code = 0;
  // Another program that holds the file open for writing could write between a read and its write back: such a
  // file is left shared. A read lease tells it (and is given up at once: the rewrite needs a descriptor for writing).
  {
    twinlark::platform::TWatchedFile probe;
    if (!probe.Open(Place)) {
      code = probe.OpenError;
      return probe.OpenError == EINVAL ? Tr("Source file does not exist")
                                       : twinlark::platform::ErrnoText(probe.OpenError, Tr("The file cannot be read"));
    }
    if (twinlark::platform::RefusedForOpenFile(probe.Lease)) {
      code = ETXTBSY;
      return Tr("The file is open for writing in another program; its storage was left shared");
    }
  }
  const TUniqueFd fd(::open(Place.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    code = errno;
    return twinlark::platform::ErrnoText(code, Tr("The file cannot be written to"));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    code = ENOENT;
    return Tr("Source file does not exist");
  }
  // A write lease: refused while any other program holds the file open, broken by any open of it. While it is held
  // nobody else can write, so the bytes written back are the file's own, and the times put back are the latest.
  twinlark::platform::TFileLease lease(fd.Get(), twinlark::platform::TLeaseKind::Write);
  if (!lease.Held() && lease.Error() == EAGAIN) {
    code = ETXTBSY;
    return Tr("The file is open in another program; its storage was left shared");
  }
  const bool watched = lease.Held() && lease.TellsWriters();
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // XFS gives the file blocks of its own in place, in one call that holds the file's own lock (no write can fall in
  // between), but stamps it as written: the times go back only while nobody else could have written meanwhile.
  if (::fallocate(fd.Get(), FALLOC_FL_UNSHARE_RANGE, 0, st.st_size) == 0) {
    if (watched && !lease.Broken()) ::futimens(fd.Get(), times);
    return QString();
  }
  if (errno == ENOSPC || errno == EDQUOT) {
    code = errno;
    return twinlark::platform::ErrnoText(code, Tr("The file cannot be written to"));
  }
  // Elsewhere each stretch is written again, which only a held lease keeps free of other programs' writes.
  if (!watched) {
    code = lease.Held() ? EINVAL : lease.Error();
    return Tr("Its storage was left shared:") + " " +
           LeaseUnavailableReason(lease.Held() ? EINVAL : lease.Error());
  }
  bool broken = false;
  const int e = RewriteInPlace(fd.Get(), st.st_size, lease, broken);
  ::fsync(fd.Get());
  // Still under the lease: no other program's write can be newer than the time put back.
  ::futimens(fd.Get(), times);
  if (broken) {
    code = ETXTBSY;
    return Tr("Another program opened the file while its storage was made separate; the rest of it stays shared");
  }
  if (e != 0) {
    code = e;
    return twinlark::platform::ErrnoText(e, Tr("The file cannot be written to"));
  }
  return QString();
}

QString UndoShareStorageItem(PFileItem Item, const QByteArray& Place, TScanEngine* Engine) {
  TItemActionRecord rec;
  if (!FindItemActionRecord(Item, rec)) return Tr("Unknown action");
  // Only the very file the action left: another file at the name is not ours to write to.
  if (!StillTheActionsFile(rec, Place)) return Tr("The file was replaced after the action; it was left alone");
  QString why = SeparateStorage(Place);
  // The copy takes blocks of its own again: the row's part of what its run gave back is taken off again.
  if (why.isEmpty() && Engine) Engine->AddSpaceGivenBack(-ShareGivenBack().take(Item));
  return why;
}

namespace {

// True when some block of the open file Fd is shared with another file (FIEMAP); false when none is or the file
// system does not tell.
bool SharesAnyBlock(int Fd, std::int64_t Size) {
  std::vector<TExtent> extents;
  if (Size <= 0 || !ReadExtents(Fd, Size, extents)) return false;
  return std::any_of(extents.begin(), extents.end(), [](const TExtent& E) { return E.Flags & FIEMAP_EXTENT_SHARED; });
}

}  // namespace

TJournalRestore SeparateJournalledStorage(const std::vector<TJournalEntry>& Entries) {
  TJournalRestore R;
  std::vector<TJournalEntry> dealtWith;
  for (const TJournalEntry& E : Entries) {
    if (E.Action != faShareStorage) continue;
    dealtWith.push_back(E);
    const QString place = Display(E.Place);
    TFileIdentity now;
    bool regular = false;
    // The device number of a volume may change from one mount to the next (btrfs numbers its mounts anew); the
    // inode, size and modification time to the nanosecond still tell the file. Separating rewrites no byte.
    if (twinlark::platform::ReadFileIdentity(E.Place, now, &regular) != 0 || !regular ||
        (E.Identity.Known() && (now.Inode != E.Identity.Inode || now.Size != E.Identity.Size ||
                                now.ModifyNs != E.Identity.ModifyNs))) {
      R.Failed << place + QStringLiteral(" -> ") +
                      Tr("changed or replaced after the action; it was left as it is");
      continue;
    }
    {
      const TUniqueFd fd(::open(E.Place.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (fd.Valid() && !SharesAnyBlock(fd.Get(), now.Size)) {
        R.Done << place;
        continue;
      }
    }
    int code = 0;
    if (const QString why = SeparateStorage(E.Place, &code); why.isEmpty()) {
      R.Done << place;
    } else if (code == ENOSPC || code == EDQUOT || code == ETXTBSY) {
      // A full volume, or another program that has the file open: the file shares its storage as before, and the
      // line stays for a later start.
      R.Unreachable << place + QStringLiteral(" -> ") + why;
      R.Kept.push_back(E);
      dealtWith.pop_back();
    } else {
      R.Failed << place + QStringLiteral(" -> ") + why;
    }
  }
  JournalEntriesDealtWith(dealtWith);
  return R;
}
