#pragma once
// Mounts that show one set of files twice or bend inode numbers, for tests of what one item is: a FUSE mirror of a
// folder (bindfs), an overlay over a lower folder, a bind mount, a tmpfs, a union (mergerfs) and an exFAT image
// through FUSE. Each call mounts or says why it cannot (the tool is missing, not root, no /dev/fuse); everything
// mounted is detached again when the object goes, also after a failed test.
#include <QString>
#include <QStringList>

#include <vector>

namespace twinlark::test {

class MirrorMounts {
 public:
  MirrorMounts() = default;
  ~MirrorMounts();
  MirrorMounts(const MirrorMounts&) = delete;
  MirrorMounts& operator=(const MirrorMounts&) = delete;

  // Each returns an empty text when Point now shows the mount, else why not.
  QString Bindfs(const QString& Source, const QString& Point, const QStringList& Options = {});
  QString Overlay(const QString& Lower, const QString& Upper, const QString& Work, const QString& Point);
  QString Bind(const QString& Source, const QString& Point);
  // One file mounted onto another name (mount --bind FILE NAME); NAME is made as an empty file when missing.
  QString BindFile(const QString& Source, const QString& Point);
  QString Tmpfs(const QString& Point);
  QString Mergerfs(const QStringList& Branches, const QString& Point, const QString& Options);
  // A fresh exFAT image of SizeMiB at Image on a loop device, mounted through exfat-fuse.
  QString ExfatFuse(const QString& Image, int SizeMiB, const QString& Point);
  // A fresh FAT image of SizeMiB at Image mounted by the kernel's vfat driver.
  QString KernelVfat(const QString& Image, int SizeMiB, const QString& Point);
  // A passthrough FUSE view of Source at Point (tests/support/cachingview.py, python3-fusepy), not named as a mirror
  // in the mount table. CacheSeconds > 0: the daemon answers attributes from a cache of its own for that long, as
  // sshfs does, and the kernel keeps entries and attributes as long; 0: libfuse's default caches only. ByInode: the
  // daemon opens each file by the inode it holds open, as a passthrough working on inodes does. KernelCache: the
  // kernel keeps a file's pages across opens (sshfs -o kernel_cache). Extra: further options of the view (its
  // --unplug-after and --unplug-flag play a stick pulled mid-way).
  QString CachingView(const QString& Source, const QString& Point, int CacheSeconds, bool ByInode = false,
                      bool KernelCache = false, const QStringList& Extra = {});

 private:
  QString Done(const QString& Point, const QString& Error);
  std::vector<QString> fPoints;
  std::vector<QString> fLoops;
};

}  // namespace twinlark::test
