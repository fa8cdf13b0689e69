/*
 * Builds a loop-mounted volume in steps, each needed by the next: root check, mkfs lookup,
 * temporary folder, image file, mkfs run, mount. A failing step leaves its message in fError and
 * returns with fMounted false. The destructor therefore unmounts only what got mounted and removes
 * only what was made.
 */
#include "support/LoopVolume.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace twinlark::test {

namespace {

// Runs Program with Args; empty when it ended well, else what it said.
QString Run(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  // Only standard error feeds the message, and a run that outlives two minutes counts as failed.
  if (!P.waitForFinished(120000)) return Program + QStringLiteral(": did not finish");
  if (P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0) return QString();
  return Program + QStringLiteral(": ") + QString::fromLocal8Bit(P.readAllStandardError()).trimmed();
}

// Searches only these four folders, not PATH, and returns empty when the tool is in none of them.
QString FindTool(const QString& Name) {
  const QString Found = QStandardPaths::findExecutable(Name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                             QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
  return Found;
}

}  // namespace

LoopVolume::LoopVolume(const QString& Type, int SizeMiB) : fType(Type) {
  if (::geteuid() != 0) {
    fError = QStringLiteral("a loop mount needs root");
    return;
  }
  const QString Mkfs = FindTool(QStringLiteral("mkfs.") + Type);
  if (Mkfs.isEmpty()) {
    fError = QStringLiteral("mkfs.") + Type + QStringLiteral(" is not installed");
    return;
  }
  char Template[] = "/tmp/twinlark-loop-XXXXXX";
  if (!::mkdtemp(Template)) {
    fError = QString::fromLocal8Bit(std::strerror(errno));
    return;
  }
  fFolder = QString::fromLocal8Bit(Template);
  const QString Image = fFolder + QStringLiteral("/image");
  QDir().mkpath(Root());
  {
    QFile F(Image);
    // The size is widened to 64 bits before the shift, since 4096 MiB shifted by 20 would overflow
    // an int; 16 gives 16777216 bytes.
    if (!F.open(QIODevice::WriteOnly) || !F.resize(qint64(SizeMiB) << 20)) {
      fError = QStringLiteral("cannot make the image: ") + F.errorString();
      return;
    }
  }
  QStringList Args;
  // Every listed type gets -q. xfs also enables reflink and ext4 gets -F to force it; any other
  // type, such as vfat, gets only the image argument.
  if (Type == QLatin1String("xfs")) Args << QStringLiteral("-q") << QStringLiteral("-m") << QStringLiteral("reflink=1");
  if (Type == QLatin1String("btrfs")) Args << QStringLiteral("-q");
  if (Type == QLatin1String("ext4")) Args << QStringLiteral("-q") << QStringLiteral("-F");
  if (const QString E = Run(Mkfs, Args << Image); !E.isEmpty()) {
    fError = E;
    return;
  }
  if (const QString E = Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), Image, Root()});
      !E.isEmpty()) {
    fError = E;
    return;
  }
  fMounted = true;
}

bool LoopVolume::Remount() {
  if (!fMounted) return false;
  if (const QString E = Run(QStringLiteral("umount"), {Root()}); !E.isEmpty()) {
    fError = E;
    return false;
  }
  // Cleared between the two steps, so a failed mount leaves Mounted() false and the destructor
  // does not try to unmount again.
  fMounted = false;
  if (const QString E = Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), Image(), Root()});
      !E.isEmpty()) {
    fError = E;
    return false;
  }
  fMounted = true;
  return true;
}

LoopVolume::~LoopVolume() {
  if (fMounted) Run(QStringLiteral("umount"), {Root()});
  if (!fFolder.isEmpty()) {
    QFile::remove(fFolder + QStringLiteral("/image"));
    // rmdir removes only empty folders, so these two stay when the unmount did not succeed.
    QDir().rmdir(Root());
    QDir().rmdir(fFolder);
  }
}

}  // namespace twinlark::test
