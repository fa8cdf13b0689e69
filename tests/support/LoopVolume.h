#pragma once
// A file system of a given type (xfs with reflink, btrfs, vfat, ext4) made by its own mkfs in a fresh image file and
// mounted through a loop device below a new temporary folder; unmounted and removed when the object goes. Mounting
// needs root, the loop module and the type's mkfs; where any is missing, Mounted() is false and Error() says why.
#include <QString>

namespace twinlark::test {

class LoopVolume {
 public:
  LoopVolume(const QString& Type, int SizeMiB);
  ~LoopVolume();
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  bool Mounted() const { return fMounted; }
  const QString& Error() const { return fError; }
  // The mount point, without a trailing "/".
  QString Root() const { return fFolder + QStringLiteral("/mnt"); }
  const QString& Type() const { return fType; }
  // The image file the volume lives in.
  QString Image() const { return fFolder + QStringLiteral("/image"); }
  // Unmounts the volume and mounts its image again at the same place. False (and Error() says why) when it is not
  // mounted afterwards.
  bool Remount();

 private:
  QString fType;
  QString fFolder;
  QString fError;
  bool fMounted = false;
};

}  // namespace twinlark::test
