#pragma once
// A small FAT volume mounted through FUSE (fusefat), as exFAT and other user-space drivers mount removable disks:
// no no-replace rename, no hard links, no unnamed files, and names with ":", "?", "*", "<", ">" refused. Made from a
// fresh image with mkfs.fat and unmounted when the object goes; where /dev/fuse, the tools or the mount are not
// available, Mounted() is false and Error() says why.
#include <QString>

namespace twinlark::test {

class FatVolume {
 public:
  explicit FatVolume(int SizeMiB = 16);
  ~FatVolume();
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  bool Mounted() const { return fMounted; }
  const QString& Error() const { return fError; }
  // The mount point, without a trailing "/".
  QString Root() const { return fFolder + QStringLiteral("/mnt"); }
  // Unmounts the volume and mounts its image again, as a stick plugged in again: a new device number. False (and
  // Error() says why) when it is not mounted afterwards.
  bool Remount();

 private:
  QString Mount();

  QString fFolder;
  QString fError;
  bool fMounted = false;
};

}  // namespace twinlark::test
