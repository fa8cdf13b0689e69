#include "core/zuqUtilsFs.h"

#include "platform/zuqFileSystem.h"
#include "platform/zuqSpecialPaths.h"
#include "platform/zuqTrash.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace plat = twinlark::platform;

QString ProgramFileName;

namespace {

// One lock guards the first filling of every cache; afterwards the lists are only read.
QMutex gCacheLock;

void AddFolder(QStringList& List, const QString& Folder) {
  if (!Folder.isEmpty() && !List.contains(Folder)) List << Folder;
}

// A cached list, built again while it is empty.
QStringList Cached(QStringList& Cache, const std::function<QStringList()>& Build) {
  QMutexLocker Lock(&gCacheLock);
  if (Cache.isEmpty()) Cache = Build();
  return Cache;
}

QString CachedText(QString& Cache, bool& Done, const std::function<QString()>& Build) {
  QMutexLocker Lock(&gCacheLock);
  if (!Done) {
    Cache = Build();
    Done = true;
  }
  return Cache;
}

QStringList gSystemDirs, gAppDirs, gTempDirs, gDocumentsDirs, gVideosDirs, gMusicDirs, gPicturesDirs;
QString gCommonAppData, gUserHome, gWinDir, gWinSystemDir;
bool gCommonAppDataDone = false, gUserHomeDone = false, gWinDirDone = false, gWinSystemDirDone = false;

QStringList OneFolder(const QString& Folder) {
  QStringList L;
  AddFolder(L, Folder);
  return L;
}

bool IsInsideAny(const QString& Path, const QStringList& Folders) {
  for (const QString& F : Folders)
    if (plat::PathIsInside(Path, F)) return true;
  return false;
}

// Files that hold nothing of value in a folder left behind: "desktop.ini", "Thumbs.db" in any case, and links named
// "*.tmp". A regular "*.tmp" file with contents is kept: the name says nothing of what it holds (a download in
// progress, or the last copy of a group whose duplicate beside it was just removed).
bool IsDisposableName(const QByteArray& Name, bool IsLink) {
  const QByteArray L = Name.toLower();
  return (IsLink && L.endsWith(".tmp")) || L == "desktop.ini" || L == "thumbs.db";
}

// Decodes the octal escapes (\040 for a blank) of a field of /proc/self/mountinfo.
QByteArray UnescapeMountField(const QByteArray& F) {
  QByteArray R;
  for (qsizetype i = 0; i < F.size(); ++i) {
    if (F[i] == '\\' && i + 3 < F.size()) {
      const QByteArray Oct = F.mid(i + 1, 3);
      bool Ok = false;
      const int V = Oct.toInt(&Ok, 8);
      if (Ok && Oct.size() == 3) {
        R += char(V);
        i += 3;
        continue;
      }
    }
    R += F[i];
  }
  return R;
}

}  // namespace

QStringList TZuqSpecialFolders::GetSystemDirectories() {
  return Cached(gSystemDirs, [] { return plat::SystemFolders(); });
}

QStringList TZuqSpecialFolders::GetAppDirectories() {
  return Cached(gAppDirs, [] {
    QStringList L;
    AddFolder(L, plat::ProgramFolder());
    AddFolder(L, QStringLiteral("/opt"));
    AddFolder(L, plat::DataHomeFolder());
    AddFolder(L, plat::ConfigHomeFolder());
    return L;
  });
}

QStringList TZuqSpecialFolders::GetTempDirectories() {
  return Cached(gTempDirs, [] {
    QStringList L;
    AddFolder(L, plat::TempFolder());
    AddFolder(L, QStringLiteral("/var/tmp"));
    AddFolder(L, plat::CacheFolder());
    return L;
  });
}

QStringList TZuqSpecialFolders::GetDocumentsDirectory() {
  return Cached(gDocumentsDirs, [] { return OneFolder(plat::DocumentsFolder()); });
}

QStringList TZuqSpecialFolders::GetVideosDirectory() {
  return Cached(gVideosDirs, [] { return OneFolder(plat::VideosFolder()); });
}

QStringList TZuqSpecialFolders::GetMusicDirectory() {
  return Cached(gMusicDirs, [] { return OneFolder(plat::MusicFolder()); });
}

QStringList TZuqSpecialFolders::GetPicturesDirectory() {
  return Cached(gPicturesDirs, [] { return OneFolder(plat::PicturesFolder()); });
}

QStringList TZuqSpecialFolders::GetDefaultExclusions() { return plat::DefaultExclusions(); }

QString TZuqSpecialFolders::GetCommonAppDataDirectory() {
  return CachedText(gCommonAppData, gCommonAppDataDone, [] {
    struct stat St{};
    return ::stat("/usr/share", &St) == 0 && S_ISDIR(St.st_mode) ? QStringLiteral("/usr/share") : QString();
  });
}

QString TZuqSpecialFolders::GetUserHomeDirectory() {
  return CachedText(gUserHome, gUserHomeDone, [] { return plat::ConfigHomeFolder(); });
}

QString TZuqSpecialFolders::GetWinDir() {
  return CachedText(gWinDir, gWinDirDone, [] { return QStringLiteral("/usr"); });
}

QString TZuqSpecialFolders::GetWinSystemDir() {
  return CachedText(gWinSystemDir, gWinSystemDirDone, [] { return QStringLiteral("/usr/bin"); });
}

QString TZuqSpecialFolders::GetSpecialDir(int aID) {
  if (aID < QStandardPaths::DesktopLocation || aID > QStandardPaths::PublicShareLocation) return QString();
  const QString P = QStandardPaths::writableLocation(static_cast<QStandardPaths::StandardLocation>(aID));
  return P.isEmpty() ? QString() : plat::StripTrailingSlash(P);
}

QString TZuqSpecialFolders::GetRecyclerName() {
  return QStringLiteral(".Trash-") + QString::number(::getuid());
}

namespace {
std::mutex gChecksLock;
// Reached through a function, so that it is constructed before the settings install their source at start.
std::function<TZuqSpecialFolders::TSpecialPathChecks()>& ChecksSource() {
  static std::function<TZuqSpecialFolders::TSpecialPathChecks()> Source;
  return Source;
}
}  // namespace

void TZuqSpecialFolders::SetSpecialPathChecks(std::function<TSpecialPathChecks()> Source) {
  std::lock_guard<std::mutex> Lock(gChecksLock);
  ChecksSource() = std::move(Source);
}

bool TZuqSpecialFolders::CheckSpecialPathName(const QString& APath, qint16& ReasonCode) {
  TSpecialPathChecks Checks;
  {
    std::lock_guard<std::mutex> Lock(gChecksLock);
    if (ChecksSource()) Checks = ChecksSource()();
  }
  const QString P = RemoveLongPathPrefix(APath);
  if (P.isEmpty() || plat::StripTrailingSlash(P) == QLatin1String("/")) return false;
  const QByteArray Native = QFile::encodeName(P);
  plat::TFileAttributes Attr;
  bool AttrRead = false;
  if (Checks.SkipSysAppFolders) {
    if (plat::ReadAttributes(Native, Attr) != 0) return false;
    AttrRead = true;
    // There is no system attribute here; the system and application folders are matched by containment.
    if (IsInsideAny(P, GetSystemDirectories()) || IsInsideAny(P, GetAppDirectories())) {
      ReasonCode = ReasonSystemOrAppFolder;
      return true;
    }
  }
  if (Checks.IncludeHidden) return false;
  if (!AttrRead && plat::ReadAttributes(Native, Attr) != 0) return false;
  if (Attr.Hidden) {
    ReasonCode = ReasonHiddenFolder;
    return true;
  }
  return false;
}

bool TZuqSpecialFolders::CheckSpecialPathName(const QString& APath, int& ReasonCode) {
  qint16 R = 0;
  if (!CheckSpecialPathName(APath, R)) return false;
  ReasonCode = R;
  return true;
}

bool IsPathHidden(const QString& Path) { return IsPathHidden(QFile::encodeName(RemoveLongPathPrefix(Path))); }
bool IsPathHidden(const QByteArray& NativePath) { return plat::IsHidden(NativePath); }

bool IsDirectoryJunction(const QString& Path) { return IsDirectoryJunction(QFile::encodeName(Path)); }
bool IsDirectoryJunction(const QByteArray& NativePath) {
  return plat::IsSymbolicLinkToDirectory(plat::StripTrailingSlash(NativePath));
}

bool HasMultipleHardLinks(const QString& FileName) { return HasMultipleHardLinks(QFile::encodeName(FileName)); }
bool HasMultipleHardLinks(const QByteArray& NativeFileName) { return plat::HasSeveralHardLinks(NativeFileName); }

bool IsReparsePoint(const QString& FileName) { return IsReparsePoint(QFile::encodeName(FileName)); }
bool IsReparsePoint(const QByteArray& NativeFileName) {
  return plat::IsSymbolicLink(plat::StripTrailingSlash(NativeFileName));
}

bool HasSymbolicLinkPrivilege() { return true; }

void GetLocalDrives(QStringList& Drives) {
  Drives.clear();
  QFile F(QStringLiteral("/proc/self/mountinfo"));
  if (!F.open(QIODevice::ReadOnly)) {
    Drives << QStringLiteral("/");
    return;
  }
  const QByteArray All = F.readAll();
  // The root file system is always local, even where it is an overlay (containers) rather than a disk.
  QList<QByteArray> Mounts{QByteArray("/")};
  for (const QByteArray& Line : All.split('\n')) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    const QList<QByteArray> Fields = Line.split(' ');
    const qsizetype Dash = Fields.indexOf("-");
    if (Fields.size() < 5 || Dash < 0 || Dash + 2 >= Fields.size()) continue;
    const QByteArray Root = UnescapeMountField(Fields[3]);
    const QByteArray Point = UnescapeMountField(Fields[4]);
    const QByteArray Type = Fields[Dash + 1];
    const QByteArray Source = UnescapeMountField(Fields[Dash + 2]);
    // Disk file systems only: no pseudo, network, optical or loop-mounted image file systems, and no bind mount
    // of a subfolder (it would list the same files twice).
    if (Root != "/" || !Source.startsWith("/dev/") || Source.startsWith("/dev/loop")) continue;
    if (Type == "iso9660" || Type == "udf" || Type == "squashfs" || Type.startsWith("fuse.")) continue;
    struct statvfs Vfs{};
    if (::statvfs(Point.constData(), &Vfs) != 0 || Vfs.f_blocks == 0) continue;
    if (!Mounts.contains(Point)) Mounts << Point;
  }
  for (const QByteArray& M : Mounts) Drives << QFile::decodeName(M);
}

QStringList GetLocalDrives() {
  QStringList D;
  GetLocalDrives(D);
  return D;
}

bool IsPathInTrash(const QString& Path) { return plat::IsInTrash(QFile::encodeName(Path)); }

bool RestoreFromRecycleBin(const QString& FileName, const QString& TrashedPath) {
  return RestoreFromRecycleBin(QFile::encodeName(FileName), QFile::encodeName(TrashedPath));
}

bool RestoreFromRecycleBin(const QByteArray& NativeFileName, const QByteArray& NativeTrashedPath) {
  return plat::RestoreFromTrash(NativeTrashedPath, NativeFileName).Ok;
}

bool zuqDeleteEmptyFolder(const QString& Path) { return zuqDeleteEmptyFolder(QFile::encodeName(Path)); }

bool zuqDeleteEmptyFolder(const QByteArray& NativePath) {
  if (NativePath.isEmpty()) return false;
  // Without the trailing "/" the last name is looked at itself, never through a link.
  const QByteArray Path = plat::StripTrailingSlash(NativePath);
  struct stat St{};
  if (::lstat(Path.constData(), &St) != 0) return errno == ENOENT;
  if (!S_ISDIR(St.st_mode)) return false;  // a link (never followed) or a file: nothing to do

  const int Fd = ::open(Path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return false;
  DIR* D = ::fdopendir(Fd);
  if (!D) {
    ::close(Fd);
    return false;
  }
  struct stat Opened{};
  if (::fstat(Fd, &Opened) != 0 || Opened.st_dev != St.st_dev || Opened.st_ino != St.st_ino) {
    ::closedir(D);
    return false;
  }
  QList<QByteArray> Disposable;
  bool HasSubfolder = false;
  bool Valuable = false;
  while (dirent* E = ::readdir(D)) {
    const QByteArray Name(E->d_name);
    if (Name == "." || Name == "..") continue;
    struct stat Entry{};
    if (::fstatat(Fd, E->d_name, &Entry, AT_SYMLINK_NOFOLLOW) != 0) {
      Valuable = true;  // cannot tell what it is: keep everything
      break;
    }
    if (S_ISDIR(Entry.st_mode)) {
      HasSubfolder = true;
      continue;
    }
    const bool FileLike = S_ISREG(Entry.st_mode) || S_ISLNK(Entry.st_mode);
    if (FileLike && ((S_ISREG(Entry.st_mode) && Entry.st_size == 0) || IsDisposableName(Name, S_ISLNK(Entry.st_mode)))) {
      Disposable << Name;
      continue;
    }
    Valuable = true;
    break;
  }
  if (Valuable) {
    ::closedir(D);
    return false;
  }
  bool Ok = true;
  for (const QByteArray& Name : Disposable)
    if (::unlinkat(Fd, Name.constData(), 0) != 0 && errno != ENOENT) Ok = false;
  ::closedir(D);
  if (HasSubfolder || !Ok) return Ok;
  // rmdir never follows a link in the last name.
  return ::rmdir(Path.constData()) == 0;
}

bool IsValidFileName(const QByteArray& Name) {
  return !Name.isEmpty() && Name != "." && Name != ".." && !Name.contains('/') && !Name.contains('\0');
}
