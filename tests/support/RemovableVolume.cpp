/*
 * Simulates a removable disk on a small image file kept in its own temporary folder. The
 * constructor formats the image for the chosen kind and mounts it. Failures are stored in fError
 * rather than thrown. Mount and Unmount can then be called again and again, and for ext4 each
 * Mount attaches a fresh loop device. The destructor unmounts, frees the loop device and deletes
 * the folder, image included.
 */
#include "support/RemovableVolume.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twinlark::test {

namespace {

// Runs Program with Args; empty when it ended well, else what went wrong. Out: what it wrote.
QString Run(const QString& Program, const QStringList& Args, QString* Out = nullptr) {
  // Unlike output, only standard error forms the failure text, and Out is filled even when the
  // program fails.
  const QString Path = QStandardPaths::findExecutable(Program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  if (Path.isEmpty()) return Program + QStringLiteral(" is not installed");
  QProcess P;
  P.start(Path, Args);
  if (!P.waitForStarted(5000)) return Program + QStringLiteral(" did not start");
  if (!P.waitForFinished(30000)) {
    P.kill();
    P.waitForFinished(2000);
    return Program + QStringLiteral(" did not finish");
  }
  if (Out) *Out = QString::fromLocal8Bit(P.readAllStandardOutput()).trimmed();
  if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
    return Program + QStringLiteral(": ") + QString::fromLocal8Bit(P.readAllStandardError()).trimmed();
  return QString();
}

// The device of Folder differs from that of its parent folder: something is mounted on it.
bool IsMountedOn(const QString& Folder) {
  struct stat A {}, B {};
  return ::stat(QFile::encodeName(Folder).constData(), &A) == 0 &&
         ::stat(QFile::encodeName(Folder + QStringLiteral("/..")).constData(), &B) == 0 && A.st_dev != B.st_dev;
}

}  // namespace

RemovableVolume::RemovableVolume(TRemovableKind Kind, int SizeMiB) : fKind(Kind) {
  // Only the ext4 kind works without FUSE.
  if (Kind != TRemovableKind::Ext4Loop && ::access("/dev/fuse", R_OK | W_OK) != 0) {
    fError = QStringLiteral("/dev/fuse is not available: ") + QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
  char Template[] = "/tmp/twinlark-stick-XXXXXX";
  if (!::mkdtemp(Template)) {
    fError = QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  fFolder = QString::fromLocal8Bit(Template);
  fImage = fFolder + QStringLiteral("/disk.img");
  fRoot = fFolder + QStringLiteral("/STICK");
  QDir().mkpath(fRoot);
  {
    QFile F(fImage);
    if (!F.open(QIODevice::WriteOnly) || !F.resize(qint64(SizeMiB) << 20)) {
      fError = QStringLiteral("cannot make the image");
      return;
    }
  }
  switch (Kind) {
    case TRemovableKind::FuseFat:
      // FAT is written straight onto the image, while exFAT is written through a loop device
      // attached first, which Mount then reuses.
      fError = Run(QStringLiteral("mkfs.fat"), {fImage});
      break;
    case TRemovableKind::ExfatFuse:
      if ((fError = Attach()).isEmpty()) fError = Run(QStringLiteral("mkfs.exfat"), {fLoop});
      break;
    case TRemovableKind::Ext4Loop:
      fError = Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), fImage});
      break;
  }
  if (fError.isEmpty()) Mount();
}

QString RemovableVolume::Attach() {
  QString Dev;
  if (const QString E = Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), fImage}, &Dev);
      !E.isEmpty())
    return E;
  fLoop = Dev;
  return QString();
}

QString RemovableVolume::OtherFolder(const QString& Name) const {
  const QString F = fFolder + QLatin1Char('/') + Name;
  QDir().mkpath(F);
  return F;
}

bool RemovableVolume::Mount(const QString& At) {
  // An already mounted volume stays where it is, and At is ignored.
  if (fMounted) return true;
  if (!At.isEmpty()) fRoot = At;
  QString E;
  switch (fKind) {
    case TRemovableKind::FuseFat:
      E = Run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), fImage, fRoot});
      break;
    case TRemovableKind::ExfatFuse:
      E = Run(QStringLiteral("mount.exfat-fuse"), {fLoop, fRoot});
      break;
    case TRemovableKind::Ext4Loop: {
      // A new loop device while the old one is still attached: the volume comes back under a new device number.
      const QString Old = fLoop;
      E = Attach();
      if (E.isEmpty()) E = Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), fLoop, fRoot});
      if (!Old.isEmpty()) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), Old});
      break;
    }
  }
  // Polls for up to 100 × 20 ms = 2 s for the mount to show up.
  for (int I = 0; E.isEmpty() && I < 100 && !IsMountedOn(fRoot); ++I) ::usleep(20000);
  if (E.isEmpty() && !IsMountedOn(fRoot)) E = QStringLiteral("the mount did not appear");
  fError = E;
  fMounted = E.isEmpty();
  return fMounted;
}

bool RemovableVolume::Unmount() {
  if (!fMounted) return true;
  ::sync();
  const QByteArray Root = QFile::encodeName(fRoot);
  bool Gone = false;
  // A busy mount is retried for up to 100 × 50 ms = 5 s before being detached lazily.
  for (int I = 0; I < 100 && !Gone; ++I) {
    Gone = ::umount2(Root.constData(), 0) == 0;
    if (!Gone) ::usleep(50000);
  }
  if (!Gone) {
    std::fprintf(stderr, "%s is busy (%s): detached\n", Root.constData(), std::strerror(errno));
    ::umount2(Root.constData(), MNT_DETACH);
  }
  // A user-space driver ends once the kernel lets the mount go; the next mount waits for nothing.
  for (int I = 0; I < 100 && IsMountedOn(fRoot); ++I) ::usleep(20000);
  fMounted = false;
  return true;
}

RemovableVolume::~RemovableVolume() {
  // Unmount comes first and loop detach second, because both the image and the mount folder live
  // inside fFolder, which is removed last.
  Unmount();
  if (!fLoop.isEmpty()) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), fLoop});
  if (!fFolder.isEmpty()) QDir(fFolder).removeRecursively();
}

}  // namespace twinlark::test
