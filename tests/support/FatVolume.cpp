#include "support/FatVolume.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace twinlark::test {

namespace {

// Runs Program with Args; empty when it ended well, else what went wrong.
QString Run(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.setProcessChannelMode(QProcess::MergedChannels);
  P.start(Program, Args);
  if (!P.waitForStarted(5000)) return Program + QStringLiteral(" did not start");
  if (!P.waitForFinished(20000)) {
    P.kill();
    P.waitForFinished(2000);
    return Program + QStringLiteral(" did not finish");
  }
  if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
    return Program + QStringLiteral(": ") + QString::fromLocal8Bit(P.readAll()).trimmed();
  return QString();
}

// Unmounts a FUSE mount: fusermount (fuse) or fusermount3 (fuse3), whichever is installed; Lazy detaches it even
// while busy.
void Unmount(const QString& Root, bool Lazy) {
  QString Tool = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
  if (Tool.isEmpty()) Tool = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
  if (Tool.isEmpty()) Tool = QStringLiteral("umount");
  QStringList Args = {QStringLiteral("-u"), Root};
  if (Tool == QLatin1String("umount")) Args = {Root};
  if (Lazy) Args.prepend(Tool == QLatin1String("umount") ? QStringLiteral("-l") : QStringLiteral("-z"));
  Run(Tool, Args);
}

}  // namespace

FatVolume::FatVolume(int SizeMiB) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    fError = QStringLiteral("/dev/fuse is not available: ") + QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  const QString MkFs = QStandardPaths::findExecutable(QStringLiteral("mkfs.fat"), {"/usr/sbin", "/sbin", "/usr/bin"});
  const QString FuseFat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
  if (MkFs.isEmpty() || FuseFat.isEmpty()) {
    fError = QStringLiteral("mkfs.fat (dosfstools) or fusefat is not installed");
    return;
  }
  char Template[] = "/tmp/twinlark-fat-XXXXXX";
  if (!::mkdtemp(Template)) {
    fError = QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  fFolder = QString::fromLocal8Bit(Template);
  const QString Image = fFolder + QStringLiteral("/fat.img");
  QDir().mkpath(Root());
  {
    QFile F(Image);
    if (!F.open(QIODevice::WriteOnly) || !F.resize(qint64(SizeMiB) << 20)) {
      fError = QStringLiteral("cannot make the image");
      return;
    }
  }
  if (const QString E = Run(MkFs, {Image}); !E.isEmpty()) {
    fError = E;
    return;
  }
  if (const QString E = Mount(); !E.isEmpty()) {
    fError = E;
    return;
  }
  fMounted = true;
}

QString FatVolume::Mount() {
  const QString FuseFat = QStandardPaths::findExecutable(QStringLiteral("fusefat"));
  const QString Image = fFolder + QStringLiteral("/fat.img");
  if (const QString E = Run(FuseFat, {QStringLiteral("-o"), QStringLiteral("rw+"), Image, Root()}); !E.isEmpty())
    return QStringLiteral("mounting through FUSE: ") + E;
  // The mount is there once the folder lies on a FUSE file system.
  struct statfs Fs {};
  for (int I = 0; I < 100; ++I) {
    if (::statfs(QFile::encodeName(Root()).constData(), &Fs) == 0 && Fs.f_type == 0x65735546) return QString();
    ::usleep(20000);
  }
  Unmount(Root(), true);
  return QStringLiteral("the FUSE mount did not appear");
}

bool FatVolume::Remount() {
  if (!fMounted) return false;
  const QByteArray RootName = QFile::encodeName(Root());
  struct stat Before {};
  ::stat(RootName.constData(), &Before);
  Unmount(Root(), false);
  struct statfs Fs {};
  for (int I = 0; I < 100; ++I) {
    if (::statfs(RootName.constData(), &Fs) == 0 && Fs.f_type != 0x65735546) break;
    ::usleep(20000);
  }
  // The device number just freed is taken by small mounts meanwhile, so the volume comes back under another one, as
  // a stick plugged in again after another disk took its number. Numbers are handed out lowest first, and other
  // mounts may free lower ones at the same moment, so small mounts are added until one holds the freed number (or
  // some other mount took it).
  QList<QByteArray> Holds;
  for (int I = 0; I < 32; ++I) {
    const QByteArray Hold = QFile::encodeName(fFolder + QStringLiteral("/hold%1").arg(I));
    ::mkdir(Hold.constData(), 0700);
    if (::mount("tmpfs", Hold.constData(), "tmpfs", 0, "size=64k") != 0) break;
    Holds << Hold;
    struct stat Held {};
    if (::stat(Hold.constData(), &Held) == 0 && Held.st_dev == Before.st_dev) break;
  }
  fError = Mount();
  for (const QByteArray& Hold : Holds) ::umount2(Hold.constData(), MNT_DETACH);
  fMounted = fError.isEmpty();
  return fMounted;
}

FatVolume::~FatVolume() {
  if (fMounted) {
    Unmount(Root(), false);
    struct statfs Fs {};
    if (::statfs(QFile::encodeName(Root()).constData(), &Fs) == 0 && Fs.f_type == 0x65735546) Unmount(Root(), true);
  }
  if (!fFolder.isEmpty()) QDir(fFolder).removeRecursively();
}

}  // namespace twinlark::test
