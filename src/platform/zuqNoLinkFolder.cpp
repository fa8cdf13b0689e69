#include "platform/zuqNoLinkFolder.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace twinlark::platform {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// openat2 with RESOLVE_NO_SYMLINKS; -1 with errno set, ENOSYS where the kernel (or a filter) has no such call.
int OpenNoSymlinks(const QByteArray& Folder) {
#ifdef SYS_openat2
  open_how How{};
  How.flags = kFolderFlags;
  How.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, Folder.constData(), &How, sizeof How));
#else
  (void)Folder;
  errno = ENOSYS;
  return -1;
#endif
}

// One step down: the folder Name in Dir, never through a link. ELOOP when Name is a link, ENOTDIR when it is some
// other file.
int Step(int Dir, const QByteArray& Name, bool Make, TUniqueFd& Next) {
  for (int Try = 0; Try < 2; ++Try) {
    Next.Reset(::openat(Dir, Name.constData(), kFolderFlags));
    if (Next.Valid()) {
      struct stat St {};
      if (::fstat(Next.Get(), &St) != 0) return errno;
      if (S_ISDIR(St.st_mode)) return 0;
      Next.Reset();
      return S_ISLNK(St.st_mode) ? ELOOP : ENOTDIR;
    }
    const int E = errno;
    if (E == ELOOP || E == ENOTDIR) {
      struct stat St {};
      if (::fstatat(Dir, Name.constData(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode)) return ELOOP;
      return E;
    }
    if (E != ENOENT || !Make || Try > 0) return E;
    // Made again relative to the folder above, so it lands in that folder whatever its path leads to now.
    if (::mkdirat(Dir, Name.constData(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return ENOENT;
}

}  // namespace

int OpenFolderWithoutLinks(const QByteArray& Folder, TUniqueFd& Out, bool Make, QByteArray* LinkAt) {
  Out.Reset();
  if (!Folder.startsWith('/')) return EINVAL;
  const QList<QByteArray> Parts = Folder.split('/');
  for (const QByteArray& Part : Parts)
    if (Part == "..") return EINVAL;  // the system resolves ".." after the folder it follows, not by the text
  // The kernel does the whole walk at once; where it cannot (an old kernel, a filter) or the path needs a closer
  // look (a link on the way to be named, a folder to be made), one step at a time.
  const int Fd = OpenNoSymlinks(Folder);
  if (Fd >= 0) {
    Out.Reset(Fd);
    return 0;
  }
  const int E = errno;
  if (E != ENOSYS && E != EPERM && E != E2BIG && E != EINVAL && E != EAGAIN && E != ELOOP && E != ENOENT &&
      E != ENOTDIR && E != EXDEV)
    return E;
  TUniqueFd Dir(::open("/", kFolderFlags));
  if (!Dir.Valid()) return errno;
  QByteArray Walked;
  for (const QByteArray& Part : Parts) {
    if (Part.isEmpty() || Part == ".") continue;
    Walked += '/' + Part;
    TUniqueFd Next;
    if (const int S = Step(Dir.Get(), Part, Make, Next)) {
      if (S == ELOOP && LinkAt) *LinkAt = Walked;
      return S;
    }
    Dir = std::move(Next);
  }
  Out = std::move(Dir);
  return 0;
}

QByteArray PathThroughFolder(int DirFd, const QByteArray& Name) {
  static const bool HaveProc = ::access("/proc/self/fd", X_OK) == 0;
  if (!HaveProc || DirFd < 0) return QByteArray();
  return "/proc/self/fd/" + QByteArray::number(DirFd) + '/' + Name;
}

QByteArray PathThroughFolderAsNamed(const QByteArray& Path) {
  static const QByteArray Prefix = "/proc/self/fd/";
  if (!Path.startsWith(Prefix)) return Path;
  const qsizetype Slash = Path.indexOf('/', Prefix.size());
  const QByteArray Link = Slash < 0 ? Path : Path.left(Slash);
  char Buf[PATH_MAX];
  const ssize_t N = ::readlink(Link.constData(), Buf, sizeof Buf);
  if (N <= 0 || Buf[0] != '/') return Path;
  QByteArray Named(Buf, N);
  if (Slash >= 0) Named += (Named == "/" ? Path.mid(Slash + 1) : Path.mid(Slash));
  return Named;
}

QByteArray ResolvedFolder(const QByteArray& Folder) {
  char* Real = ::realpath(Folder.constData(), nullptr);
  if (!Real) return QByteArray();
  QByteArray R(Real);
  std::free(Real);
  return R;
}

}  // namespace twinlark::platform
