#include "platform/zuqMountTable.h"

#include <QFile>

#include "platform/zuqPaths.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace twinlark::platform {

namespace {

// mountinfo writes a space, tab, newline and backslash of a path as a three-digit octal escape.
QByteArray Unescape(const QByteArray& S) {
  QByteArray Out;
  Out.reserve(S.size());
  for (int i = 0; i < S.size(); ++i) {
    if (S[i] == '\\' && i + 3 < S.size()) {
      const QByteArray Oct = S.mid(i + 1, 3);
      bool Ok = Oct.size() == 3;
      for (char C : Oct) Ok = Ok && C >= '0' && C <= '7';
      if (Ok) {
        Out += static_cast<char>(Oct.toInt(nullptr, 8));
        i += 3;
        continue;
      }
    }
    Out += S[i];
  }
  return Out;
}

bool IsFolder(const QByteArray& Path) {
  struct stat St {};
  return ::stat(Path.constData(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool Exists(const QByteArray& Path) {
  struct stat St {};
  return ::lstat(Path.constData(), &St) == 0;
}

std::int64_t Ns(const timespec& T) { return T.tv_sec * 1000000000LL + T.tv_nsec; }

// A mirror passes its source's file through: the same size, modification and change time. The source named in the
// mount table is only the text given at mount time: the folder may have been renamed since and another, holding
// copies, made under that name (a copy keeps the modification time, never the change time). An entry of another
// file is no source of the view's file.
bool SameFileShown(const QByteArray& InView, const QByteArray& InSource) {
  struct stat V {}, S {};
  if (::lstat(InView.constData(), &V) != 0 || ::lstat(InSource.constData(), &S) != 0) return false;
  if (S_ISDIR(V.st_mode) || S_ISDIR(S.st_mode)) return S_ISDIR(V.st_mode) && S_ISDIR(S.st_mode);
  if (V.st_size != S.st_size || Ns(V.st_mtim) != Ns(S.st_mtim)) return false;
  // A view may show a change time of its own (bindfs --ctime-from-mtime shows the modification time there); one
  // that passes the inode number through still names the very file, which a copy never shares while the file
  // it was copied from is there.
  return Ns(V.st_ctim) == Ns(S.st_ctim) || V.st_ino == S.st_ino;
}

// One option of an overlay's super options ("lowerdir=/a:/b"); a comma or colon inside a path is escaped with a
// backslash.
QByteArray OverlayOption(const QByteArray& Options, const QByteArray& Name) {
  const QByteArray Key = Name + '=';
  int At = Options.startsWith(Key) ? 0 : Options.indexOf(',' + Key);
  if (At < 0) return QByteArray();
  if (At > 0) ++At;
  QByteArray Value;
  for (int i = At + Key.size(); i < Options.size() && Options[i] != ','; ++i) {
    if (Options[i] == '\\' && i + 1 < Options.size()) Value += Options[i++];
    Value += Options[i];
  }
  return Value;
}

std::vector<QByteArray> SplitLowerDirs(const QByteArray& Value) {
  std::vector<QByteArray> Out;
  QByteArray Cur;
  for (int i = 0; i < Value.size(); ++i) {
    if (Value[i] == '\\' && i + 1 < Value.size()) {
      Cur += Value[++i];
    } else if (Value[i] == ':') {
      if (!Cur.isEmpty()) Out.push_back(Cur);
      Cur.clear();
    } else {
      Cur += Value[i];
    }
  }
  if (!Cur.isEmpty()) Out.push_back(Cur);
  return Out;
}

bool IsNetworkType(const QByteArray& Type) {
  for (const char* T : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "9p", "afs", "fuse.sshfs", "fuse.rclone"})
    if (Type == T) return true;
  return false;
}

}  // namespace

std::vector<TMountEntry> ParseMountInfo(const QByteArray& Text) {
  std::vector<TMountEntry> Table;
  for (const QByteArray& Line : Text.split('\n')) {
    // id parent major:minor root mountpoint options [optional fields...] - type source superoptions
    const QList<QByteArray> F = Line.split(' ');
    if (F.size() < 10) continue;
    int Dash = -1;
    for (int i = 6; i < F.size(); ++i)
      if (F[i] == "-") {
        Dash = i;
        break;
      }
    if (Dash < 0 || Dash + 3 > F.size()) continue;
    const QList<QByteArray> MM = F[2].split(':');
    if (MM.size() != 2) continue;
    TMountEntry E;
    E.Device = static_cast<std::uint64_t>(makedev(MM[0].toUInt(), MM[1].toUInt()));
    E.Root = Unescape(F[3]);
    E.MountPoint = Unescape(F[4]);
    E.Type = Unescape(F[Dash + 1]);
    E.Source = Unescape(F[Dash + 2]);
    if (Dash + 3 < F.size()) E.SuperOptions = Unescape(F[Dash + 3]);
    Table.push_back(std::move(E));
  }
  return Table;
}

std::vector<TMountEntry> ReadMountTable() {
  QFile F(QStringLiteral("/proc/self/mountinfo"));
  if (!F.open(QIODevice::ReadOnly)) return {};
  return ParseMountInfo(F.readAll());
}

TMirrors::TMirrors(const std::vector<TMountEntry>& Table) {
  for (const TMountEntry& E : Table) {
    if (!E.MountPoint.startsWith('/')) continue;
    TView V;
    V.Device = E.Device;
    V.MountPoint = E.MountPoint;
    if (E.Type == "fuse.mergerfs") {
      // A union names no folder in the mount table ("1:2"); it tells its branches on its control file, and a file
      // of the union is the file of the first branch that holds it.
      // Older versions name them as "srcmounts", newer ones only as "branches", each with its mode ("/a=RW").
      char Buf[8192];
      const QByteArray Control = E.MountPoint + "/.mergerfs";
      ssize_t N = ::getxattr(Control.constData(), "user.mergerfs.srcmounts", Buf, sizeof Buf);
      const bool WithModes = N <= 0;
      if (WithModes) N = ::getxattr(Control.constData(), "user.mergerfs.branches", Buf, sizeof Buf);
      if (N <= 0) continue;
      for (QByteArray B : QByteArray(Buf, int(N)).split(':')) {
        if (WithModes && B.lastIndexOf('=') > 0) B.truncate(B.lastIndexOf('='));
        if (B.startsWith('/') && IsFolder(B)) V.Sources.push_back(B);
      }
    } else if (E.Type == "fuse" || E.Type.startsWith("fuse.")) {
      // A FUSE file system that names a folder as its source shows that folder (a device or a remote name is no
      // folder of this system: fuseblk and sshfs are left out).
      if (E.Root != "/" || !E.Source.startsWith('/') || !IsFolder(E.Source)) continue;
      V.Sources.push_back(E.Source);
    } else if (E.Type == "overlay") {
      if (E.Root != "/") continue;
      const QByteArray Upper = OverlayOption(E.SuperOptions, "upperdir");
      if (Upper.startsWith('/')) V.Sources.push_back(Upper);
      for (const QByteArray& L : SplitLowerDirs(OverlayOption(E.SuperOptions, "lowerdir")))
        if (L.startsWith('/')) V.Sources.push_back(L);
    } else {
      continue;
    }
    if (!V.Sources.empty()) fViews.push_back(std::move(V));
  }
  AddFileBinds(Table);
}

TMirrors TMirrors::Current() { return TMirrors(ReadMountTable()); }

void TMirrors::AddFileBinds(const std::vector<TMountEntry>& Table) {
  for (const TMountEntry& B : Table) {
    // A mount of a single file shows a file below its file system's root. Network file systems are not looked
    // at: a look at a mount point whose server is gone could hang the scan.
    if (!B.MountPoint.startsWith('/') || B.Root == "/" || IsNetworkType(B.Type)) continue;
    struct stat At {};
    // The mount point as it is reached now: the file the last mount there shows.
    if (::stat(B.MountPoint.constData(), &At) != 0 || S_ISDIR(At.st_mode)) continue;
    // The same file in a mount of its file system that shows a folder holding it.
    for (const TMountEntry& E : Table) {
      if (&E == &B || E.Device != B.Device || !E.MountPoint.startsWith('/')) continue;
      QByteArray Rest;
      if (E.Root == "/")
        Rest = B.Root;
      else if (B.Root.startsWith(E.Root + '/'))
        Rest = B.Root.mid(E.Root.size());
      else
        continue;
      const QByteArray Candidate = (E.MountPoint == "/" ? QByteArray() : E.MountPoint) + Rest;
      if (Candidate == B.MountPoint) continue;
      struct stat St {};
      if (::lstat(Candidate.constData(), &St) != 0 || !S_ISREG(St.st_mode) || St.st_dev != At.st_dev ||
          St.st_ino != At.st_ino)
        continue;
      fFileBinds.emplace_back(B.MountPoint, Candidate);
      break;
    }
  }
}

QByteArray TMirrors::BoundFileSource(const QByteArray& Path) const {
  for (const auto& [Point, Source] : fFileBinds)
    if (Point == Path) return Source;
  return QByteArray();
}

bool TMirrors::IsMirror(std::uint64_t Device) const {
  for (const TView& V : fViews)
    if (V.Device == Device) return true;
  return false;
}

QByteArray TMirrors::SourceOf(std::uint64_t Device, const QByteArray& Path) const {
  QByteArray P = Path;
  std::uint64_t Dev = Device;
  bool Mapped = false;
  // A mirror of a mirror is followed a few steps, never round a circle.
  for (int Step = 0; Step < 8; ++Step) {
    // A file mounted onto another name is the file it shows.
    if (const QByteArray Bound = BoundFileSource(P); !Bound.isEmpty()) {
      P = Bound;
      Mapped = true;
      struct stat St {};
      if (::lstat(FolderOf(P).constData(), &St) != 0) break;
      Dev = static_cast<std::uint64_t>(St.st_dev);
      continue;
    }
    const TView* Found = nullptr;
    for (const TView& V : fViews) {
      if (V.Device != Dev) continue;
      if (P == V.MountPoint || V.MountPoint == "/" || P.startsWith(V.MountPoint + '/')) {
        if (!Found || V.MountPoint.size() > Found->MountPoint.size()) Found = &V;
      }
    }
    if (!Found && Step == 0 && !Mapped) {
      // Reached by another way (a link to the mirror, or to a folder inside it): the folder as the kernel names it.
      char Real[PATH_MAX];
      if (::realpath(FolderOf(P).constData(), Real)) {
        const QByteArray R = QByteArray(Real) + '/' + P.mid(P.lastIndexOf('/') + 1);
        if (R != P) {
          P = R;
          continue;
        }
      }
    }
    if (!Found) break;
    const QByteArray Rest = Found->MountPoint == "/" ? P : P.mid(Found->MountPoint.size());
    QByteArray Next;
    for (const QByteArray& S : Found->Sources) {
      const QByteArray Candidate = (S == "/" ? QByteArray() : S) + Rest;
      if (Exists(Candidate) && SameFileShown(P, Candidate)) {
        Next = Candidate.isEmpty() ? QByteArray("/") : Candidate;
        break;
      }
    }
    if (Next.isEmpty()) return QByteArray();
    P = Next;
    Mapped = true;
    struct stat St {};
    if (::lstat(FolderOf(P).constData(), &St) != 0) break;
    Dev = static_cast<std::uint64_t>(St.st_dev);
  }
  return Mapped ? P : QByteArray();
}

}  // namespace twinlark::platform
