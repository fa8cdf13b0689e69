/*
 * Finds the user's and the system's well-known folders, each returned cleaned and without a
 * trailing slash. The standard user folders come from QStandardPaths. The XDG base folders come
 * from their environment variables, with a fallback below the home folder. The program's folder
 * comes from Qt or from the process's executable link. DefaultExclusions joins the system folders
 * with the program's folder.
 */
#include "platform/zuqSpecialPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace twinlark::platform {

namespace {

QString Writable(QStandardPaths::StandardLocation L) {
  const QString P = QStandardPaths::writableLocation(L);
  return P.isEmpty() ? QString() : StripTrailingSlash(QDir::cleanPath(P));
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + Fallback.
QString XdgFolder(const char* Variable, const char* Fallback) {
  const QString V = qEnvironmentVariable(Variable);
  // A relative value is passed over for the fallback: with XDG_CACHE_HOME unset and the home
  // "/home/u", CacheFolder gives "/home/u/.cache".
  if (!V.isEmpty() && QDir::isAbsolutePath(V)) return StripTrailingSlash(QDir::cleanPath(V));
  const QString Home = HomeFolder();
  if (Home.isEmpty()) return QString();
  return StripTrailingSlash(QDir::cleanPath(Home + QLatin1Char('/') + QLatin1String(Fallback)));
}

}  // namespace

QStringList SystemFolders() {
  // /lib always; /lib32, /lib64, /libx32 and the like only where this machine has them.
  QStringList Libs;
  if (DIR* D = ::opendir("/")) {
    while (dirent* E = ::readdir(D)) {
      const QString Name = QFile::decodeName(E->d_name);
      // Every root entry whose name starts with "lib" counts, whatever its type. "lib" itself is
      // left out here because it is put first below.
      if (Name.startsWith(QLatin1String("lib")) && Name != QLatin1String("lib")) Libs << QLatin1Char('/') + Name;
    }
    ::closedir(D);
  }
  // Sorting before the prepend keeps "/lib" first and puts the others in a fixed order, such as
  // "/lib32" before "/lib64".
  std::sort(Libs.begin(), Libs.end());
  Libs.prepend(QStringLiteral("/lib"));
  QStringList L{QStringLiteral("/bin"), QStringLiteral("/boot"), QStringLiteral("/dev"), QStringLiteral("/etc")};
  L << Libs;
  L << QStringLiteral("/proc") << QStringLiteral("/run") << QStringLiteral("/sbin") << QStringLiteral("/sys")
    << QStringLiteral("/usr") << QStringLiteral("/var");
  return L;
}

QString ProgramFolder() {
  // Without a QCoreApplication, the executable link under /proc is read instead.
  if (QCoreApplication::instance()) {
    const QString D = QCoreApplication::applicationDirPath();
    if (!D.isEmpty()) return StripTrailingSlash(QDir::cleanPath(D));
  }
  char Buf[PATH_MAX];
  // One byte is held back and the length N is passed on, since readlink does not end the text with
  // a zero. A failure or an empty result gives an empty string.
  const ssize_t N = ::readlink("/proc/self/exe", Buf, sizeof(Buf) - 1);
  if (N <= 0) return QString();
  return StripTrailingSlash(QFileInfo(QFile::decodeName(QByteArray(Buf, int(N)))).absolutePath());
}

QStringList DefaultExclusions() {
  QStringList L = SystemFolders();
  const QString Own = ProgramFolder();
  if (!Own.isEmpty()) {
    bool Inside = false;
    for (const QString& F : L)
      if (PathIsInside(Own, F)) Inside = true;
    if (!Inside) L << Own;
  }
  return L;
}

QString DocumentsFolder() { return Writable(QStandardPaths::DocumentsLocation); }
QString MusicFolder() { return Writable(QStandardPaths::MusicLocation); }
QString PicturesFolder() { return Writable(QStandardPaths::PicturesLocation); }
QString VideosFolder() { return Writable(QStandardPaths::MoviesLocation); }
QString DesktopFolder() { return Writable(QStandardPaths::DesktopLocation); }
QString HomeFolder() {
  const QString H = QDir::homePath();
  return H.isEmpty() ? QString() : StripTrailingSlash(QDir::cleanPath(H));
}
QString TempFolder() { return StripTrailingSlash(QDir::cleanPath(QDir::tempPath())); }
QString CacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }
QString DataHomeFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }
QString ConfigHomeFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

}  // namespace twinlark::platform
