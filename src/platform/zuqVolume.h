#pragma once
// Where a file's volume is mounted, so that a record of a file left on a volume can tell later whether that volume
// is the one at the same place again, is not mounted, has another volume mounted over a folder of the path, or is
// mounted somewhere else now (a stick plugged in again and mounted under another name). Paths are native byte
// strings.
#include <QByteArray>

#include <cstdint>
#include <vector>

namespace twinlark::platform {

struct TVolumeInfo {
  QByteArray MountPoint;  // where the mount is attached ("/media/u/STICK")
  QByteArray Type;        // "ext4", "vfat", "fuse.fusefat", "fuseblk", ...
  QByteArray Source;      // "/dev/sdb1", "fusefat", ...
  QByteArray Root;        // the folder of its file system the mount shows ("/" for a whole volume)
  std::uint64_t FsId = 0;  // statfs's f_fsid (from the volume's UUID on ext4; 0 where the file system gives none)
  // Where the mount of the file's old place was attached, when a record notes it (the place may lie on another
  // volume than the file now).
  QByteArray PlaceMountPoint;
  // The mount's own number where the system gives one that is never used again while it runs (0: unknown): equal
  // numbers tell the very same mount, never unmounted between. Not kept beyond this run.
  std::uint64_t MountId = 0;
  bool Known() const { return !MountPoint.isEmpty(); }
};

// The mount that holds the entry Path (a symbolic link itself is not followed; links on the way to it are). An
// unknown volume when Path does not exist or the mount table cannot be read. A folder's volume is looked up once while
// its path leads to the same folder on the same mount (see RealFolder).
TVolumeInfo VolumeOf(const QByteArray& Path);
// The folder Folder leads to, with every link on the way resolved (realpath); empty when it leads to no folder. Asked
// for many files of one folder, it is resolved again only once the path leads to another folder or mount.
QByteArray RealFolder(const QByteArray& Folder);
// The mount of the nearest folder on the way to Path that exists (Path itself when it exists); Existing is that
// folder.
TVolumeInfo VolumeOfNearest(const QByteArray& Path, QByteArray* Existing = nullptr);

// Where the entry Path of the volume Was (Path under Was.MountPoint) shows now on each other mount of the same
// kind that shows its folder: candidates to judge, never proof that they are that file.
std::vector<QByteArray> PlacesOnOtherMounts(const TVolumeInfo& Was, const QByteArray& Path);

// The unique number of the mount that holds the entry Path (see TVolumeInfo::MountId); 0 where the system gives none.
std::uint64_t MountIdOf(const QByteArray& Path);

// False on a volume that numbers its files anew at every mount (FAT and exFAT, in the kernel or through a
// user-space driver, and any user-space file system): there an equal inode number tells nothing, and another one
// does not tell another file.
bool InodesHoldAcrossMounts(const QByteArray& Path);

// Path is Folder or lies inside it (both absolute, clean).
bool IsAtOrBelow(const QByteArray& Path, const QByteArray& Folder);

}  // namespace twinlark::platform
