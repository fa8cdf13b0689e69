/*
 * Gives a test a tiny tmpfs of its own. The constructor makes a private folder under /tmp and
 * mounts a size-limited tmpfs on it. Fill writes a filler file until writes stop succeeding, Free
 * unlinks that file, and the destructor detaches the mount and removes the folder. When mkdtemp or
 * the mount fails, fError holds the errno text and fMounted stays false.
 */
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace twinlark::test {

SmallDisk::SmallDisk(int SizeKiB) {
  char Template[] = "/tmp/twinlark-small-disk-XXXXXX";
  if (!::mkdtemp(Template)) {
    fError = QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  fRoot = QString::fromLocal8Bit(Template);
  // With the default of 256 this gives "size=256k,mode=0700", so the file system holds 256 KiB and
  // only the owner can enter its root.
  const QByteArray Options = "size=" + QByteArray::number(SizeKiB) + "k,mode=0700";
  if (::mount("tmpfs", Template, "tmpfs", MS_NOSUID | MS_NODEV, Options.constData()) != 0) {
    fError = QStringLiteral("mounting a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
    ::rmdir(Template);
    return;
  }
  fMounted = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts lazily, even while a test still holds files open, so the rmdir that
  // follows meets the now empty mount-point folder.
  if (fMounted) ::umount2(QFile::encodeName(fRoot).constData(), MNT_DETACH);
  if (!fRoot.isEmpty()) ::rmdir(QFile::encodeName(fRoot).constData());
}

void SmallDisk::Fill() {
  const QByteArray Name = QFile::encodeName(fRoot + QStringLiteral("/.filler"));
  const int Fd = ::open(Name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (Fd < 0) return;
  static const char Block[4096] = {};
  // Whole blocks first, then single bytes for what a partly used block may still take.
  for (std::size_t Size : {sizeof Block, std::size_t(1)}) {
    for (;;) {
      // EINTR retries the same write. A zero or negative result, such as ENOSPC, ends the current
      // block size and moves on to single bytes.
      const ssize_t N = ::write(Fd, Block, Size);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
    }
  }
  ::close(Fd);
}

void SmallDisk::Free() { ::unlink(QFile::encodeName(fRoot + QStringLiteral("/.filler")).constData()); }

}  // namespace twinlark::test
