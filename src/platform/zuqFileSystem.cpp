/*
 * Wraps statx, utimensat, fstatfs and the flags ioctl in small helpers that return 0 or an errno
 * value. ReadAttributes fills TFileAttributes for the entry itself and does not follow a final
 * link. The Is* helpers call it again on every use and give false when it fails. ReadFileIdentity
 * fills TFileIdentity through SetFileIdentity from a statx that skips cached data.
 */
#include "platform/zuqFileSystem.h"
#include "platform/zuqSystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace twinlark::platform {

namespace {

// An empty path gives ENOENT without a system call. AT_NO_AUTOMOUNT keeps a stat from mounting an
// automount point.
int Statx(const QByteArray& Path, int Flags, unsigned Mask, struct statx& Sx) {
  if (Path.isEmpty()) return ENOENT;
  if (::statx(AT_FDCWD, Path.constData(), Flags | AT_NO_AUTOMOUNT, Mask, &Sx) != 0) return errno;
  return 0;
}

// Trailing slashes are dropped first, so "/a/b//" gives "b". "/" stays "/", which IsHiddenName
// then excludes.
QByteArray LastName(const QByteArray& Path) {
  QByteArray P = Path;
  while (P.size() > 1 && P.endsWith('/')) P.chop(1);
  const qsizetype Slash = P.lastIndexOf('/');
  return Slash < 0 ? P : P.mid(Slash + 1);
}

timespec ToTimespec(const statx_timestamp& T) {
  timespec R{};
  R.tv_sec = static_cast<time_t>(T.tv_sec);
  R.tv_nsec = static_cast<long>(T.tv_nsec);
  return R;
}

}  // namespace

int ReadAttributes(const QByteArray& Path, TFileAttributes& Attr) {
  Attr = TFileAttributes();
  struct statx Sx{};
  const int Err = Statx(Path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID |
                                                       STATX_INO | STATX_SIZE, Sx);
  if (Err != 0) return Err;
  Attr.Exists = true;
  Attr.Mode = Sx.stx_mode;
  Attr.IsDirectory = S_ISDIR(Sx.stx_mode);
  Attr.IsRegular = S_ISREG(Sx.stx_mode);
  Attr.IsSymlink = S_ISLNK(Sx.stx_mode);
  Attr.Hidden = IsHiddenName(Path);
  // Only the owner's write bit is read: mode 0444 counts as read-only, and 0200 does not.
  Attr.ReadOnly = (Sx.stx_mode & S_IWUSR) == 0;
  Attr.HardLinks = Sx.stx_nlink;
  Attr.Size = static_cast<std::int64_t>(Sx.stx_size);
  // Major 8 and minor 1 give 0x800000001. This is not the makedev encoding that SetFileIdentity
  // uses, so the two Device values cannot be compared.
  Attr.Device = (static_cast<std::uint64_t>(Sx.stx_dev_major) << 32) | Sx.stx_dev_minor;
  Attr.Inode = Sx.stx_ino;
  Attr.Uid = Sx.stx_uid;
  if (Attr.IsSymlink) {
    struct statx T{};
    // The second statx follows the link. A dangling link leaves IsSymlinkToDirectory false.
    if (Statx(Path, 0, STATX_TYPE, T) == 0) Attr.IsSymlinkToDirectory = S_ISDIR(T.stx_mode);
  }
  return 0;
}

bool IsHiddenName(const QByteArray& Path) {
  const QByteArray Name = LastName(Path);
  return Name.size() > 0 && Name.startsWith('.') && Name != "." && Name != ".." && Name != "/";
}

bool IsHidden(const QByteArray& Path) {
  TFileAttributes A;
  return ReadAttributes(Path, A) == 0 && A.Hidden;
}

bool IsReadOnly(const QByteArray& Path) {
  TFileAttributes A;
  return ReadAttributes(Path, A) == 0 && A.ReadOnly;
}

bool IsSymbolicLink(const QByteArray& Path) {
  TFileAttributes A;
  return ReadAttributes(Path, A) == 0 && A.IsSymlink;
}

bool IsSymbolicLinkToDirectory(const QByteArray& Path) {
  TFileAttributes A;
  return ReadAttributes(Path, A) == 0 && A.IsSymlinkToDirectory;
}

// Only regular files count, so a folder's link count, which is usually above 1, never makes this
// true.
bool HasSeveralHardLinks(const QByteArray& Path) {
  TFileAttributes A;
  return ReadAttributes(Path, A) == 0 && A.IsRegular && A.HardLinks > 1;
}

int ReadFileTimes(const QByteArray& Path, TFileTimes& Times, bool FollowLinks) {
  Times = TFileTimes();
  struct statx Sx{};
  const int Err =
      Statx(Path, FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_BTIME, Sx);
  if (Err != 0) return Err;
  Times.Access = ToTimespec(Sx.stx_atime);
  Times.Modify = ToTimespec(Sx.stx_mtime);
  // Birth time is kept only when the file system reports it. Otherwise HasBirth stays false and
  // Birth stays default.
  if (Sx.stx_mask & STATX_BTIME) {
    Times.HasBirth = true;
    Times.Birth = ToTimespec(Sx.stx_btime);
  }
  return 0;
}

int WriteFileTimes(const QByteArray& Path, const TFileTimes& Times, bool FollowLinks) {
  if (Path.isEmpty()) return ENOENT;
  // Only the access and modify times are written; Birth is ignored.
  const timespec T[2] = {Times.Access, Times.Modify};
  if (::utimensat(AT_FDCWD, Path.constData(), T, FollowLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

unsigned FileIdentityStatxMask() {
  return STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
}

void SetFileIdentity(TFileIdentity& Id, const struct statx& Sx) {
  Id = TFileIdentity();
  constexpr unsigned Needed = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  // If any needed field is missing from the mask, Id stays default-constructed instead of being
  // partly filled.
  if ((Sx.stx_mask & Needed) != Needed) return;
  Id.Device = makedev(Sx.stx_dev_major, Sx.stx_dev_minor);
  Id.Inode = Sx.stx_ino;
  Id.Size = static_cast<std::int64_t>(Sx.stx_size);
  // For example, 5 s and 3 ns give 5000000003.
  Id.ModifyNs = Sx.stx_mtime.tv_sec * 1000000000LL + Sx.stx_mtime.tv_nsec;
  Id.ChangeNs = Sx.stx_ctime.tv_sec * 1000000000LL + Sx.stx_ctime.tv_nsec;
}

int ReadFileIdentity(const QByteArray& Path, TFileIdentity& Id, bool* IsRegular, std::uint32_t* Links,
                     std::uint64_t* MountId) {
  Id = TFileIdentity();
  if (IsRegular) *IsRegular = false;
  if (Links) *Links = 0;
  if (MountId) *MountId = 0;
  // STATX_MNT_ID_UNIQUE: a mount number the kernel never hands out again (older kernels leave it out of the mask).
  constexpr unsigned kMountIdUnique = 0x4000U;
  struct statx Sx{};
  // Always from the file system itself: a cached answer could hide a change made a moment ago.
  if (const int Err = Statx(Path, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                            FileIdentityStatxMask() | (MountId ? kMountIdUnique : 0U), Sx))
    return Err;
  SetFileIdentity(Id, Sx);
  if (IsRegular) *IsRegular = S_ISREG(Sx.stx_mode);
  if (Links) *Links = Sx.stx_nlink;
  // Kernels that leave the unique mount number out of the mask leave MountId at 0.
  if (MountId && (Sx.stx_mask & kMountIdUnique)) *MountId = Sx.stx_mnt_id;
  return 0;
}

QString ErrnoText(int Error, const QString& Sentence) {
  const QString Message = SystemErrorMessage(Error);
  // Error 2 with the sentence "Cannot open" gives "[2] Cannot open - " followed by the system's
  // message.
  if (Sentence.isEmpty()) return QStringLiteral("[%1] %2").arg(Error).arg(Message);
  return QStringLiteral("[%1] %2 - %3").arg(Error).arg(Sentence, Message);
}

// Gives false when fstatfs fails, so an unknown file system counts as a real one.
bool IsPseudoFileSystem(int DirFd) {
  struct statfs Fs {};
  if (::fstatfs(DirFd, &Fs) != 0) return false;
  switch (static_cast<unsigned long>(Fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case SECURITYFS_MAGIC:
    case TRACEFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case 0x42494e4d:  // binfmt_misc
    case 0xde5e81e4:  // efivarfs
      return true;
    default:
      return false;
  }
}

// Gives None for a bad descriptor or a file system without the flags ioctl. Immutable is checked
// before append-only and wins when both are set.
TFileMark UnchangeableMark(int Fd) {
  int flags = 0;
  if (Fd < 0 || ::ioctl(Fd, FS_IOC_GETFLAGS, &flags) != 0) return TFileMark::None;
  if (flags & FS_IMMUTABLE_FL) return TFileMark::Immutable;
  if (flags & FS_APPEND_FL) return TFileMark::AppendOnly;
  return TFileMark::None;
}

}  // namespace twinlark::platform
