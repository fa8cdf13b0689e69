#include "platform/zuqVolumeId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/zuqFd.h"

namespace twinlark::platform {

namespace {

// File systems whose change time is set by the kernel at every write of a file and kept on the disk with it.
// Everything else is left out on purpose: FAT and exFAT keep no change time (and a second or two of modification
// time), NTFS and HFS+ as mounted here, FUSE file systems (their times are what the user-space driver says),
// network file systems (NFS, SMB, 9p, AFS, Ceph: another machine writes), overlays and stacked views (ecryptfs),
// and read-only images, whose UUID another image may share.
bool TimesShowWrites(std::uint64_t Magic) {
  switch (Magic) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0xCA451A4E:  // bcachefs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x3434:      // nilfs2
    case 0x2FC12FC1:  // zfs
      return true;
    default:
      return false;
  }
}

bool AllZero(const QByteArray& B) {
  for (char C : B)
    if (C != 0) return false;
  return true;
}

#ifndef FS_IOC_GETFSUUID
struct fsuuid2 {
  __u8 len;
  __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

QByteArray UuidFromFileSystem(int Fd) {
  fsuuid2 U{};
  if (::ioctl(Fd, FS_IOC_GETFSUUID, &U) != 0 || U.len == 0 || U.len > sizeof U.uuid) return {};
  const QByteArray B(reinterpret_cast<const char*>(U.uuid), U.len);
  return AllZero(B) ? QByteArray() : B;
}

// The by-uuid link that leads to the block device of Dev, where the system keeps such links.
QByteArray UuidFromLinks(dev_t Dev) {
  const QDir Links(QStringLiteral("/dev/disk/by-uuid"));
  if (!Links.exists()) return {};
  for (const QFileInfo& L : Links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    struct stat St {};
    if (::stat(QFile::encodeName(L.absoluteFilePath()).constData(), &St) != 0 || !S_ISBLK(St.st_mode)) continue;
    if (St.st_rdev != Dev) continue;
    QByteArray Text = QFile::encodeName(L.fileName());
    Text.replace('-', "");
    const QByteArray B = QByteArray::fromHex(Text);
    if (!B.isEmpty() && !AllZero(B)) return B;
  }
  return {};
}

}  // namespace

TVolumeId VolumeIdOf(int Fd) {
  TVolumeId V;
  struct statfs Fs {};
  struct stat St {};
  if (Fd < 0 || ::fstatfs(Fd, &Fs) != 0 || ::fstat(Fd, &St) != 0) return V;
  const auto Magic = static_cast<std::uint64_t>(static_cast<unsigned long>(Fs.f_type));
  V.TimesShowWrites = TimesShowWrites(Magic);
  if (!V.TimesShowWrites) return V;
  V.Uuid = UuidFromFileSystem(Fd);
  if (V.Uuid.isEmpty()) V.Uuid = UuidFromLinks(St.st_dev);
  if (V.Uuid.isEmpty() && (Magic == 0xEF53 || Magic == 0x9123683E)) {
    // ext4 and btrfs fold their UUID into f_fsid; other file systems build it from the device number.
    std::uint32_t Id[2];
    std::memcpy(Id, &Fs.f_fsid, sizeof Id);
    if (Id[0] != 0 || Id[1] != 0) V.Uuid = QByteArray("fsid:") + QByteArray(reinterpret_cast<const char*>(Id), sizeof Id);
  }
  return V;
}

TVolumeId VolumeIdOfPath(const QByteArray& Path) {
  // An O_PATH descriptor takes no ioctl: the folder is opened for reading.
  const TUniqueFd Dir(::open(Path.constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  return VolumeIdOf(Dir.Get());
}

}  // namespace twinlark::platform
