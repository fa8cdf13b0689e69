/*
 * Puts up each kind of mount for a test and keeps track of it so that it can be taken down again.
 * Each method first checks what it needs (root, a usable /dev/fuse), creates the mount point, and
 * then mounts either by a direct mount(2) call or by running an external tool. A mount point is
 * recorded through Done only when the mount worked. For tools that run as user-space mounts,
 * success also requires that the point's device number changed. The destructor detaches every
 * recorded point, newest first, and then frees the loop devices it attached.
 */
#include "support/MirrorMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace twinlark::test {

namespace {

// The program is looked up only in these four system folders, not on the caller's PATH. Output and
// errors are merged, so a failure message carries whatever the tool printed. Out gets the trimmed
// text only on success.
QString Run(const QString& Program, const QStringList& Args, QString* Out = nullptr) {
  const QString Exe = QStandardPaths::findExecutable(Program, {"/usr/bin", "/bin", "/usr/sbin", "/sbin"});
  if (Exe.isEmpty()) return Program + QStringLiteral(" is not installed");
  QProcess P;
  P.setProcessChannelMode(QProcess::MergedChannels);
  P.start(Exe, Args);
  if (!P.waitForStarted(5000)) return Program + QStringLiteral(" did not start");
  // A tool still running after 20 s is killed and given 2 s to be reaped, so no stray process
  // outlives the test.
  if (!P.waitForFinished(20000)) {
    P.kill();
    P.waitForFinished(2000);
    return Program + QStringLiteral(" did not finish");
  }
  const QString Text = QString::fromLocal8Bit(P.readAll()).trimmed();
  if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) return Program + QStringLiteral(": ") + Text;
  if (Out) *Out = Text;
  return QString();
}

// Gives 0 when stat fails. Callers compare this value before and after mounting, and an unchanged
// device means nothing was mounted on the point.
dev_t DeviceOf(const QString& Path) {
  struct stat St {};
  return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? St.st_dev : 0;
}

QString NotRoot() {
  return ::geteuid() == 0 ? QString() : QStringLiteral("mounting needs root");
}

// Both read/write access to /dev/fuse and root are required. The first missing one is the reason
// given.
QString NoFuse() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    return QStringLiteral("/dev/fuse is not available: ") + QString::fromLocal8Bit(std::strerror(errno));
  return NotRoot();
}

}  // namespace

// Newest first, so a mount made below an earlier mount point is detached before the one beneath
// it. MNT_DETACH lets this go through even while files are still open.
MirrorMounts::~MirrorMounts() {
  for (auto It = fPoints.rbegin(); It != fPoints.rend(); ++It)
    ::umount2(QFile::encodeName(*It).constData(), MNT_DETACH);
  // Loop devices are freed only after the mounts that used them are gone.
  for (const QString& L : fLoops) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), L});
}

// Records Point only when Error is empty, so the destructor never detaches a point that was not
// mounted.
QString MirrorMounts::Done(const QString& Point, const QString& Error) {
  if (!Error.isEmpty()) return Error;
  fPoints.push_back(Point);
  return QString();
}

QString MirrorMounts::Bindfs(const QString& Source, const QString& Point, const QStringList& Options) {
  if (const QString E = NoFuse(); !E.isEmpty()) return E;
  QDir().mkpath(Point);
  // Taken after mkpath, so the stat succeeds. The tool's exit status alone is not taken as proof
  // that the mount is there.
  const dev_t Before = DeviceOf(Point);
  const QString E = Run(QStringLiteral("bindfs"), Options + QStringList{Source, Point});
  if (E.isEmpty() && DeviceOf(Point) == Before) return QStringLiteral("the bindfs mount did not appear");
  return Done(Point, E);
}

QString MirrorMounts::Overlay(const QString& Lower, const QString& Upper, const QString& Work, const QString& Point) {
  if (const QString E = NotRoot(); !E.isEmpty()) return E;
  for (const QString& F : {Lower, Upper, Work, Point}) QDir().mkpath(F);
  // The option string reads, for example, "lowerdir=/r/low,upperdir=/r/up,workdir=/r/work".
  const QByteArray Options = QFile::encodeName(QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(Lower, Upper, Work));
  if (::mount("overlay", QFile::encodeName(Point).constData(), "overlay", 0, Options.constData()) != 0)
    return QStringLiteral("overlay: ") + QString::fromLocal8Bit(std::strerror(errno));
  return Done(Point, QString());
}

QString MirrorMounts::Bind(const QString& Source, const QString& Point) {
  if (const QString E = NotRoot(); !E.isEmpty()) return E;
  QDir().mkpath(Point);
  if (::mount(QFile::encodeName(Source).constData(), QFile::encodeName(Point).constData(), nullptr, MS_BIND, nullptr) != 0)
    return QStringLiteral("bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
  return Done(Point, QString());
}

QString MirrorMounts::BindFile(const QString& Source, const QString& Point) {
  if (const QString E = NotRoot(); !E.isEmpty()) return E;
  // A bind mount needs an existing file as its target, so an empty one is created here. It is
  // closed when F goes out of scope.
  if (!QFile::exists(Point)) {
    QDir().mkpath(QFileInfo(Point).absolutePath());
    QFile F(Point);
    if (!F.open(QIODevice::WriteOnly)) return QStringLiteral("cannot make the file to mount onto");
  }
  if (::mount(QFile::encodeName(Source).constData(), QFile::encodeName(Point).constData(), nullptr, MS_BIND, nullptr) != 0)
    return QStringLiteral("bind mount of a file: ") + QString::fromLocal8Bit(std::strerror(errno));
  return Done(Point, QString());
}

QString MirrorMounts::Tmpfs(const QString& Point) {
  if (const QString E = NotRoot(); !E.isEmpty()) return E;
  QDir().mkpath(Point);
  // The tmpfs is capped at 4 MiB.
  if (::mount("tmpfs", QFile::encodeName(Point).constData(), "tmpfs", 0, "size=4m") != 0)
    return QStringLiteral("tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
  return Done(Point, QString());
}

QString MirrorMounts::Mergerfs(const QStringList& Branches, const QString& Point, const QString& Options) {
  if (const QString E = NoFuse(); !E.isEmpty()) return E;
  QDir().mkpath(Point);
  const dev_t Before = DeviceOf(Point);
  // The branches are joined for mergerfs, for example {"/a", "/b"} becomes "/a:/b".
  const QString E = Run(QStringLiteral("mergerfs"), {QStringLiteral("-o"), Options, Branches.join(':'), Point});
  if (E.isEmpty() && DeviceOf(Point) == Before) return QStringLiteral("the mergerfs mount did not appear");
  return Done(Point, E);
}

QString MirrorMounts::ExfatFuse(const QString& Image, int SizeMiB, const QString& Point) {
  if (const QString E = NoFuse(); !E.isEmpty()) return E;
  {
    QFile F(Image);
    // SizeMiB << 20 turns mebibytes into bytes, for example 16 becomes 16777216. The qint64 cast
    // keeps the shift from overflowing an int. The inner scope closes the file before mkfs writes
    // to it.
    if (!F.open(QIODevice::WriteOnly) || !F.resize(qint64(SizeMiB) << 20)) return QStringLiteral("cannot make the image");
  }
  if (const QString E = Run(QStringLiteral("mkfs.exfat"), {Image}); !E.isEmpty()) return E;
  QString Loop;
  // losetup -f --show attaches the first free loop device and prints its name, which lands in
  // Loop.
  if (const QString E = Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), Image}, &Loop);
      !E.isEmpty())
    return E;
  // Recorded before the mount is tried, so the destructor frees the loop device even when the
  // mount fails.
  fLoops.push_back(Loop);
  QDir().mkpath(Point);
  const dev_t Before = DeviceOf(Point);
  const QString E = Run(QStringLiteral("mount.exfat-fuse"), {Loop, Point});
  if (E.isEmpty() && DeviceOf(Point) == Before) return QStringLiteral("the exfat-fuse mount did not appear");
  return Done(Point, E);
}

QString MirrorMounts::KernelVfat(const QString& Image, int SizeMiB, const QString& Point) {
  if (const QString E = NotRoot(); !E.isEmpty()) return E;
  {
    QFile F(Image);
    if (!F.open(QIODevice::WriteOnly) || !F.resize(qint64(SizeMiB) << 20)) return QStringLiteral("cannot make the image");
  }
  if (const QString E = Run(QStringLiteral("mkfs.fat"), {Image}); !E.isEmpty()) return E;
  QDir().mkpath(Point);
  // The return value is mount's own error text, and on success Done records the point.
  return Done(Point, Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), QStringLiteral("-t"),
                                                   QStringLiteral("vfat"), Image, Point}));
}

QString MirrorMounts::CachingView(const QString& Source, const QString& Point, int CacheSeconds, bool ByInode,
                                  bool KernelCache, const QStringList& Extra) {
  if (const QString E = NoFuse(); !E.isEmpty()) return E;
  // The system's Python, where the Debian package of fusepy is, before another one first on the path.
  const QString Python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStringLiteral("python3");
  QString Missing;
  // A failing import means the module cannot be loaded by this interpreter.
  if (!Run(Python, {QStringLiteral("-c"), QStringLiteral("import fusepy")}, &Missing).isEmpty())
    return QStringLiteral("python3-fusepy is not installed");
  QDir().mkpath(Point);
  const dev_t Before = DeviceOf(Point);
  // The script path is built at compile time from the TWINLARK_TEST_DATA_DIR macro.
  QStringList Args{QStringLiteral(TWINLARK_TEST_DATA_DIR "/../support/cachingview.py"), Source, Point};
  if (CacheSeconds > 0) Args << QStringLiteral("--cache") << QString::number(CacheSeconds);
  if (ByInode) Args << QStringLiteral("--by-inode");
  if (KernelCache) Args << QStringLiteral("--kernel-cache");
  Args << Extra;
  // Run waits for the interpreter to exit. The device check afterwards decides whether a view is
  // in place.
  const QString E = Run(Python, Args);
  if (E.isEmpty() && DeviceOf(Point) == Before) return QStringLiteral("the passthrough view did not appear");
  return Done(Point, E);
}

}  // namespace twinlark::test
