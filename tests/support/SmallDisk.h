#pragma once
// A small file system of its own (tmpfs) for tests of a full disk: mounted on a new folder, filled to the last
// block on request, emptied again, and unmounted when the object goes. Mounting needs root; where it is not
// permitted Mounted() is false and the test skips.
#include <QString>

namespace twinlark::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of SizeKiB below a fresh temporary folder.
  explicit SmallDisk(int SizeKiB = 256);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return fMounted; }
  // Why the mount failed, for the skip message.
  const QString& Error() const { return fError; }
  // The mount point, without a trailing "/".
  const QString& Root() const { return fRoot; }
  // Writes a filler file until the file system reports no space left.
  void Fill();
  // Removes the filler.
  void Free();

 private:
  QString fRoot;
  QString fError;
  bool fMounted = false;
};

}  // namespace twinlark::test
