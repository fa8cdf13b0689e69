#include "engine/zuqMasterFolders.h"

#include <QFile>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "platform/zuqEntryNames.h"
#include "platform/zuqPaths.h"

namespace {

using TDevIno = twinlark::engine_detail::TDevIno;

// The identity of the folder or file at Path, links followed; {0, 0} when it cannot be read.
TDevIno IdentityOf(const QByteArray& Path, bool Folder) {
  struct stat St {};
  if (::stat(Path.constData(), &St) != 0) return {0, 0};
  if (Folder != S_ISDIR(St.st_mode)) return {0, 0};
  return {static_cast<std::uint64_t>(St.st_dev), static_cast<std::uint64_t>(St.st_ino)};
}

// Path with every link on the way resolved, as the kernel names it; Path itself when that cannot be told.
QByteArray Resolved(const QByteArray& Path) {
  char* Real = ::realpath(Path.constData(), nullptr);
  if (!Real) return Path;
  QByteArray Out(Real);
  std::free(Real);
  return Out;
}

QByteArray Parent(const QByteArray& Path) {
  const qsizetype Slash = Path.lastIndexOf('/');
  return Slash <= 0 ? QByteArray("/") : Path.left(Slash);
}

}  // namespace

TMasterFolders::TMasterFolders(const QStringList& Masters) : fMirrors(twinlark::platform::TMirrors::Current()) {
  twinlark::platform::TRealEntries Entries;
  for (const QString& M : Masters) {
    const QString N = twinlark::platform::NormaliseFolder(M);
    if (N.isEmpty() || !N.startsWith(QLatin1Char('/'))) continue;
    // As typed, spelled as its disk lists it, then every link resolved and spelled so again: on a disk that ignores
    // letter case a driver may give each spelling of a folder its own inode number.
    const QByteArray Typed = Entries.RealPath(QFile::encodeName(N));
    const QByteArray Real = Entries.RealPath(Resolved(Typed));
    bool Any = false;
    for (const QByteArray& P : {Typed, Real}) {
      const TDevIno Self = IdentityOf(P, true);
      if (Self.Ino == 0) continue;
      Any = true;
      fFolders.insert(Self);
      // A master seen through a mirror is also the folder the mirror shows, which the walk may reach directly.
      if (const TDevIno Source = SourceIdentity(Self.Dev, P); Source.Ino != 0) fFolders.insert(Source);
    }
    if (Any) fPaths.append(QFile::decodeName(Real));
  }
}

TMasterFolders::TDevIno TMasterFolders::SourceIdentity(std::uint64_t Device, const QByteArray& Path) const {
  if (!fMirrors.IsMirror(Device)) return {0, 0};
  const QByteArray Source = fMirrors.SourceOf(Device, Path);
  return Source.isEmpty() ? TDevIno{0, 0} : IdentityOf(Source, true);
}

bool TMasterFolders::IsMasterFolder(TDevIno Self, const QByteArray& Path) const {
  if (IsMasterIdentity(Self)) return true;
  // A folder of a mirror is the folder it shows: a master when that one is.
  const TDevIno Source = SourceIdentity(Self.Dev, Path);
  return Source.Ino != 0 && IsMasterIdentity(Source);
}

bool TMasterFolders::HoldsFolder(const QByteArray& Path) const {
  if (fFolders.empty() || !Path.startsWith('/')) return false;
  std::lock_guard<std::mutex> Lock(fLock);
  const std::string Key = Path.toStdString();
  if (const auto It = fHeld.find(Key); It != fHeld.end()) return It->second;
  const bool Held = Holds(Path, 0);
  fHeld.emplace(Key, Held);
  return Held;
}

bool TMasterFolders::Holds(const QByteArray& Path, int Depth) const {
  // Every folder on the way up from the real folder: a bind mount of a master shows its device and inode, and a
  // mirror's folder is the folder it shows, which is looked up the same way (a mirror of a mirror a few steps).
  for (QByteArray Cur = Resolved(Path);; Cur = Parent(Cur)) {
    const TDevIno Self = IdentityOf(Cur, true);
    if (Self.Ino != 0) {
      if (IsMasterIdentity(Self)) return true;
      if (Depth < 4 && fMirrors.IsMirror(Self.Dev)) {
        const QByteArray Source = fMirrors.SourceOf(Self.Dev, Cur);
        if (!Source.isEmpty() && Source != Cur && Holds(Source, Depth + 1)) return true;
      }
    }
    if (Cur == "/" || Cur.isEmpty()) return false;
  }
}

void TMasterFolders::AddMasterFile(std::uint64_t Device, std::uint64_t Inode) {
  if (Inode != 0) fFiles.insert({Device, Inode});
}

bool TMasterFolders::IsMasterFile(std::uint64_t Device, std::uint64_t Inode) const {
  return Inode != 0 && fFiles.count({Device, Inode}) != 0;
}

bool TMasterFolders::HoldsFile(const QByteArray& Path) const {
  if (fFolders.empty() || !Path.startsWith('/')) return false;
  struct stat St {};
  if (::lstat(Path.constData(), &St) == 0) {
    if (IsMasterFile(St.st_dev, St.st_ino)) return true;
    // Through a mirror: the file it shows.
    if (fMirrors.IsMirror(St.st_dev)) {
      const QByteArray Source = fMirrors.SourceOf(St.st_dev, Path);
      struct stat S {};
      if (!Source.isEmpty() && ::lstat(Source.constData(), &S) == 0 && IsMasterFile(S.st_dev, S.st_ino)) return true;
    }
  }
  return HoldsFolder(Parent(Path));
}
