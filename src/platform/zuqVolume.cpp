#include "platform/zuqVolume.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <QHash>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <sys/statfs.h>
#include <time.h>

#include "platform/zuqMountTable.h"
#include "platform/zuqPaths.h"

namespace twinlark::platform {

namespace {

qint64 MonotonicMs() {
  timespec T{};
  ::clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<qint64>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

// The mount table, read again once the system says it changed (poll on the open mountinfo file reports a mount or
// an unmount since the last poll) or when it names no mount of the device asked for: an action that notes thousands
// of files reads it once, not once per file.
struct TTableCache {
  std::mutex Lock;
  std::shared_ptr<const std::vector<TMountEntry>> Table = std::make_shared<const std::vector<TMountEntry>>();
  qint64 ReadAtMs = -1;
  int WatchFd = -2;  // -2: not opened yet, -1: cannot be watched (read every time)
};

bool TableChanged(TTableCache& C) {
  if (C.WatchFd == -2) C.WatchFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (C.WatchFd < 0) return true;
  pollfd P{C.WatchFd, POLLPRI, 0};
  if (::poll(&P, 1, 0) < 0) return true;
  return (P.revents & (POLLPRI | POLLERR)) != 0;
}

TTableCache& Cache() {
  static TTableCache C;
  return C;
}

std::shared_ptr<const std::vector<TMountEntry>> Table(std::uint64_t Device, bool Fresh) {
  TTableCache& C = Cache();
  const std::lock_guard<std::mutex> G(C.Lock);
  const qint64 Now = MonotonicMs();
  // Asked every time, so a change is never left pending for a later call.
  const bool Changed = TableChanged(C);
  bool Stale = Fresh || Changed || C.ReadAtMs < 0;
  if (!Stale && Device != 0) {
    Stale = true;
    for (const TMountEntry& M : *C.Table)
      if (M.Device == Device) {
        Stale = false;
        break;
      }
  }
  if (Stale) {
    C.Table = std::make_shared<const std::vector<TMountEntry>>(ReadMountTable());
    C.ReadAtMs = Now;
  }
  return C.Table;
}

// Path with the links on its way resolved; the last name itself is kept (a link stays the link).
QByteArray Resolved(const QByteArray& Path, bool IsFolder) {
  char Buf[PATH_MAX];
  if (IsFolder) return ::realpath(Path.constData(), Buf) ? QByteArray(Buf) : QByteArray();
  const QByteArray Folder = FolderOf(Path);
  if (!::realpath(Folder.constData(), Buf)) return QByteArray();
  const QByteArray F(Buf);
  const QByteArray Name = Path.mid(Path.lastIndexOf('/') + 1);
  return F == "/" ? "/" + Name : F + '/' + Name;
}

// Rel ("" or "/a/b") under Folder.
QByteArray Under(const QByteArray& Folder, const QByteArray& Rel) {
  if (Rel.isEmpty()) return Folder;
  return Folder == "/" ? Rel : Folder + Rel;
}

// The part of Path below Folder ("" or "/a/b").
QByteArray Below(const QByteArray& Path, const QByteArray& Folder) {
  return Folder == "/" ? (Path == "/" ? QByteArray() : Path) : Path.mid(Folder.size());
}

}  // namespace

bool IsAtOrBelow(const QByteArray& Path, const QByteArray& Folder) {
  if (Folder.isEmpty()) return false;
  if (Folder == "/") return Path.startsWith('/');
  return Path == Folder || Path.startsWith(Folder + '/');
}

namespace {

// The mount that holds the entry Path, read from the mount table and the file system.
TVolumeInfo VolumeOfUncached(const QByteArray& Path) {
  TVolumeInfo V;
  struct stat St {};
  if (Path.isEmpty() || ::lstat(Path.constData(), &St) != 0) return V;
  const QByteArray Real = Resolved(Path, S_ISDIR(St.st_mode));
  if (Real.isEmpty()) return V;
  const auto Device = static_cast<std::uint64_t>(St.st_dev);
  const auto Held = Table(Device, false);
  const std::vector<TMountEntry>& T = *Held;
  // The deepest mount on the way to the entry; of its device where the table tells it (a bind mount of the same
  // disk over a folder shows the same device as the disk), the later of two mounts on one folder (the one on top).
  const TMountEntry* Best = nullptr;
  bool BestOfDevice = false;
  for (const TMountEntry& M : T) {
    if (!IsAtOrBelow(Real, M.MountPoint)) continue;
    const bool OfDevice = M.Device == Device;
    if (!Best || (OfDevice && !BestOfDevice) ||
        (OfDevice == BestOfDevice && M.MountPoint.size() >= Best->MountPoint.size())) {
      Best = &M;
      BestOfDevice = OfDevice;
    }
  }
  if (!Best) return V;
  V.MountPoint = Best->MountPoint;
  V.Type = Best->Type;
  V.Source = Best->Source;
  V.Root = Best->Root.isEmpty() ? QByteArray("/") : Best->Root;
  V.MountId = MountIdOf(Real);
  struct statfs Fs {};
  if (::statfs(Real.constData(), &Fs) == 0) {
    std::uint32_t Parts[2] = {0, 0};
    static_assert(sizeof(Fs.f_fsid) == sizeof(Parts));
    std::memcpy(Parts, &Fs.f_fsid, sizeof(Parts));
    V.FsId = (static_cast<std::uint64_t>(Parts[0]) << 32) | Parts[1];
  }
  return V;
}

// What a folder's path led to when it was last asked, and what was found for it: an action of thousands of files in
// a few folders resolves each folder and looks its volume up once, not once per file. An entry holds while the path
// still leads to the very folder (device and inode) on the very mount (its number) it led to then, so a folder
// swapped for a link to another one, or a volume mounted or unmounted on the way, is looked up again.
struct TFolderSeen {
  std::uint64_t Device = 0, Inode = 0, MountId = 0;
  QByteArray Real;
  TVolumeInfo Volume;
};

struct TFolderCache {
  std::mutex Lock;
  QHash<QByteArray, TFolderSeen> Seen;
};

TFolderCache& Folders() {
  static TFolderCache C;
  return C;
}

constexpr unsigned kMountIdMask = 0x4000U /* STATX_MNT_ID_UNIQUE */ | STATX_MNT_ID;

// The folder, device, inode and mount an entry stands for, asked of the file system (Follow: a link is followed).
bool EntryKey(const QByteArray& Path, bool Follow, struct statx& Sx) {
  Sx = {};
  return ::statx(AT_FDCWD, Path.constData(), (Follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT,
                 STATX_TYPE | STATX_INO | kMountIdMask, &Sx) == 0 &&
         (Sx.stx_mask & STATX_INO) && (Sx.stx_mask & kMountIdMask);
}

std::uint64_t DeviceOf(const struct statx& Sx) { return makedev(Sx.stx_dev_major, Sx.stx_dev_minor); }

// The folder Folder leads to now (Key: its statx, taken by the caller), from the cache while it still leads there.
TFolderSeen SeenFolder(const QByteArray& Folder, const struct statx& Key) {
  TFolderCache& C = Folders();
  {
    const std::lock_guard<std::mutex> G(C.Lock);
    const auto It = C.Seen.constFind(Folder);
    if (It != C.Seen.constEnd() && It->Device == DeviceOf(Key) && It->Inode == Key.stx_ino &&
        It->MountId == Key.stx_mnt_id)
      return *It;
  }
  TFolderSeen F;
  F.Device = DeviceOf(Key);
  F.Inode = Key.stx_ino;
  F.MountId = Key.stx_mnt_id;
  F.Real = Resolved(Folder, true);
  if (!F.Real.isEmpty()) F.Volume = VolumeOfUncached(F.Real);
  // Resolved or looked up while the folder was swapped: not kept, asked again the next time.
  struct statx Again {};
  if (F.Real.isEmpty() || !EntryKey(Folder, true, Again) || DeviceOf(Again) != F.Device || Again.stx_ino != F.Inode ||
      Again.stx_mnt_id != F.MountId)
    return F;
  const std::lock_guard<std::mutex> G(C.Lock);
  if (C.Seen.size() >= 4096) C.Seen.clear();
  C.Seen.insert(Folder, F);
  return F;
}

}  // namespace

TVolumeInfo VolumeOf(const QByteArray& Path) {
  struct statx Entry {};
  if (Path.isEmpty() || !EntryKey(Path, false, Entry)) return VolumeOfUncached(Path);
  if (S_ISDIR(Entry.stx_mode)) return SeenFolder(Path, Entry).Volume;
  const QByteArray Folder = FolderOf(Path);
  struct statx Key {};
  // A file mounted onto its name (a file bind mount) is a mount of its own.
  if (Folder == Path || !EntryKey(Folder, true, Key) || DeviceOf(Key) != DeviceOf(Entry) ||
      Key.stx_mnt_id != Entry.stx_mnt_id)
    return VolumeOfUncached(Path);
  return SeenFolder(Folder, Key).Volume;
}

QByteArray RealFolder(const QByteArray& Folder) {
  struct statx Key {};
  if (Folder.isEmpty() || !EntryKey(Folder, true, Key)) return Resolved(Folder, true);
  if (!S_ISDIR(Key.stx_mode)) return QByteArray();
  return SeenFolder(Folder, Key).Real;
}

TVolumeInfo VolumeOfNearest(const QByteArray& Path, QByteArray* Existing) {
  QByteArray Up = Path;
  struct statx Entry {};
  bool Found = false;
  for (;;) {
    Found = ::statx(AT_FDCWD, Up.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_INO | kMountIdMask, &Entry) == 0;
    if (Found || Up == FolderOf(Up)) break;
    Up = FolderOf(Up);
  }
  if (Existing) *Existing = Up;
  // The folder found (the usual case: the place a file left) is asked no second time.
  if (Found && S_ISDIR(Entry.stx_mode) && (Entry.stx_mask & STATX_INO) && (Entry.stx_mask & kMountIdMask))
    return SeenFolder(Up, Entry).Volume;
  return VolumeOf(Up);
}

std::vector<QByteArray> PlacesOnOtherMounts(const TVolumeInfo& Was, const QByteArray& Path) {
  std::vector<QByteArray> Out;
  if (!Was.Known() || !IsAtOrBelow(Path, Was.MountPoint)) return Out;
  const QByteArray InVolume = Under(Was.Root.isEmpty() ? QByteArray("/") : Was.Root, Below(Path, Was.MountPoint));
  const auto Held = Table(0, true);
  for (const TMountEntry& M : *Held) {
    if (M.Type != Was.Type || M.MountPoint == Was.MountPoint) continue;
    const QByteArray Root = M.Root.isEmpty() ? QByteArray("/") : M.Root;
    if (!IsAtOrBelow(InVolume, Root)) continue;
    const QByteArray Candidate = Under(M.MountPoint, Below(InVolume, Root));
    if (std::find(Out.begin(), Out.end(), Candidate) == Out.end()) Out.push_back(Candidate);
  }
  return Out;
}

std::uint64_t MountIdOf(const QByteArray& Path) {
  // STATX_MNT_ID_UNIQUE: a mount number the kernel never hands out again (older kernels leave it out of the mask).
  constexpr unsigned kMountIdUnique = 0x4000U;
  struct statx Sx {};
  if (Path.isEmpty() ||
      ::statx(AT_FDCWD, Path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMountIdUnique, &Sx) != 0 ||
      !(Sx.stx_mask & kMountIdUnique))
    return 0;
  return Sx.stx_mnt_id;
}

bool InodesHoldAcrossMounts(const QByteArray& Path) {
  struct statfs Fs {};
  QByteArray Up = Path;
  while (::statfs(Up.constData(), &Fs) != 0) {
    if (Up == FolderOf(Up)) return true;
    Up = FolderOf(Up);
  }
  switch (static_cast<unsigned long>(Fs.f_type)) {
    case 0x4d44UL:      // MSDOS_SUPER_MAGIC (FAT in the kernel)
    case 0x2011BAB0UL:  // EXFAT_SUPER_MAGIC
    case 0x65735546UL:  // FUSE_SUPER_MAGIC (fusefat, exfat-fuse and every other user-space file system)
      return false;
    default:
      return true;
  }
}

}  // namespace twinlark::platform
