#pragma once
// A removable disk as a user plugs it in and out: a small image holding FAT through fusefat, exFAT through
// exfat-fuse on a loop device, or ext4 on a loop device, mounted on a folder of its own. Unmount() pulls it out;
// Mount() plugs it in again without changing a byte of it: fusefat and exfat-fuse number their files anew and keep
// their device number, ext4 comes back on a new loop device (a new device number, its inode numbers kept). Where
// /dev/fuse, a loop device, the tools or the mount are not available, Mounted() is false and Error() says why.
#include <QString>

namespace twinlark::test {

enum class TRemovableKind { FuseFat, ExfatFuse, Ext4Loop };

class RemovableVolume {
 public:
  explicit RemovableVolume(TRemovableKind Kind, int SizeMiB = 16);
  ~RemovableVolume();
  RemovableVolume(const RemovableVolume&) = delete;
  RemovableVolume& operator=(const RemovableVolume&) = delete;

  bool Mounted() const { return fMounted; }
  const QString& Error() const { return fError; }
  // Where it is mounted (or was last), without a trailing "/".
  const QString& Root() const { return fRoot; }
  // A new empty folder beside the volume's own mount folder, to mount it somewhere else.
  QString OtherFolder(const QString& Name) const;

  bool Unmount();
  // Mounts it again at At (empty: where it was). False, and Error() says why, when it is not mounted afterwards.
  bool Mount(const QString& At = QString());

 private:
  QString Attach();

  TRemovableKind fKind;
  QString fFolder;  // holds the image and the mount folders
  QString fImage;
  QString fRoot;
  QString fLoop;    // the loop device in use (exfat-fuse, ext4)
  QString fError;
  bool fMounted = false;
};

}  // namespace twinlark::test
