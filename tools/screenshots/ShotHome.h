#pragma once
// The screenshot tools run the windows in a private home of their own, so no user's settings, trash or
// thumbnails are read or changed: the standard folders below it and the XDG variables pointing at them.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

inline void UsePrivateHome(const QString& H, std::initializer_list<const char*> Extra = {}) {
  for (const char* Sub : {"config", "data", "cache", "runtime"}) QDir(H).mkpath(QString::fromLatin1(Sub));
  for (const char* Sub : Extra) QDir(H).mkpath(QString::fromLatin1(Sub));
  QFile::setPermissions(H + QStringLiteral("/runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("HOME", H.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (H + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (H + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (H + QStringLiteral("/cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (H + QStringLiteral("/runtime")).toLocal8Bit());
}

// The options every screenshot tool takes: --out FOLDER (docs/screenshots) and --lang CODE (en).
inline void ReadShotOptions(int argc, char** argv, QString& Out, QString& Lang) {
  Out = QStringLiteral("docs/screenshots");
  Lang = QStringLiteral("en");
  for (int I = 1; I + 1 < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
}

// Removes a folder and everything below it by byte names (a name that is not UTF-8 does not survive a QString, so
// QDir::removeRecursively leaves it and its folders behind), giving a read-only folder back its owner's rights
// first and a read-only file its write bit. Symbolic links are removed, never followed.
inline bool RemoveTreeByBytes(int ParentFd, const char* Name) {
  struct stat St {};
  if (::fstatat(ParentFd, Name, &St, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(St.st_mode)) {
    if (::unlinkat(ParentFd, Name, 0) == 0) return true;
    if (S_ISREG(St.st_mode)) ::fchmodat(ParentFd, Name, (St.st_mode & 07777) | S_IWUSR, 0);
    return ::unlinkat(ParentFd, Name, 0) == 0;
  }
  ::fchmodat(ParentFd, Name, (St.st_mode & 07777) | S_IRWXU, 0);
  const int Fd = ::openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return false;
  DIR* D = ::fdopendir(Fd);
  if (!D) {
    ::close(Fd);
    return false;
  }
  bool Ok = true;
  while (dirent* E = ::readdir(D)) {
    if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0) continue;
    Ok = RemoveTreeByBytes(::dirfd(D), E->d_name) && Ok;
  }
  ::closedir(D);
  return ::unlinkat(ParentFd, Name, AT_REMOVEDIR) == 0 && Ok;
}

// A tool's private home, removed with all it holds when the tool ends.
class TPrivateHome {
 public:
  explicit TPrivateHome(const QString& Template) : fDir(Template) { fDir.setAutoRemove(false); }
  ~TPrivateHome() {
    if (fDir.isValid()) RemoveTreeByBytes(AT_FDCWD, QFile::encodeName(fDir.path()).constData());
  }
  TPrivateHome(const TPrivateHome&) = delete;
  TPrivateHome& operator=(const TPrivateHome&) = delete;
  bool isValid() const { return fDir.isValid(); }
  QString path() const { return fDir.path(); }

 private:
  QTemporaryDir fDir;
};
