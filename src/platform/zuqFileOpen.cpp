#include "platform/zuqFileOpen.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zuqFileSystem.h"

namespace twinlark::platform {

int OpenPath(const QByteArray& Path, int Flags, mode_t Mode) {
  if (Path.isEmpty() || Path.contains('\0')) {
    errno = ENOENT;
    return -1;
  }
  if (Path.size() < PATH_MAX) {
    const int Fd = ::open(Path.constData(), Flags, Mode);
    if (Fd >= 0 || errno != ENAMETOOLONG) return Fd;
  }
  // Piece by piece: every piece ends at a "/" and fits the limit; a name alone never exceeds NAME_MAX.
  int Dir = AT_FDCWD;
  const auto CloseDir = [&Dir]() {
    if (Dir != AT_FDCWD) {
      const int Saved = errno;
      ::close(Dir);
      errno = Saved;
    }
  };
  qsizetype Pos = 0;
  const qsizetype N = Path.size();
  if (Path.startsWith('/')) {
    Dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) return -1;
    while (Pos < N && Path[Pos] == '/') ++Pos;
  }
  while (N - Pos >= PATH_MAX) {
    const qsizetype Cut = Path.lastIndexOf('/', Pos + PATH_MAX - 2);
    if (Cut <= Pos) {
      CloseDir();
      errno = ENAMETOOLONG;
      return -1;
    }
    const QByteArray Piece = Path.mid(Pos, Cut - Pos);
    const int Next = ::openat(Dir, Piece.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    CloseDir();
    if (Next < 0) return -1;
    Dir = Next;
    Pos = Cut + 1;
    while (Pos < N && Path[Pos] == '/') ++Pos;
  }
  const int Fd = ::openat(Dir, Pos < N ? Path.constData() + Pos : ".", Flags, Mode);
  CloseDir();
  return Fd;
}

namespace {

// The checks of a file opened for reading (Fd, or -1 with the open's error in Err): a regular file, its
// length into Size.
int CheckedRegular(int Fd, int& Err, std::int64_t* Size) {
  if (Fd < 0) return -1;
  Err = CheckRegular(Fd, Size);
  if (Err != 0) {
    ::close(Fd);
    return -1;
  }
  // O_NONBLOCK stays: reads of a regular file never wait for it, and clearing it would cost a call per file.
  return Fd;
}

constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// O_NOATIME is refused (EPERM) on a file of another owner unless the process may change any file's times. Files
// of one owner come together (a folder, a tree of system files), so after a refusal a thread opens its next files
// without the flag and tries it again only now and then, instead of paying two opens for every file it does not
// own.
constexpr int NoAtimeRetryAfter = 64;
thread_local int tNoAtimeSkip = 0;

template <typename TOpen>
int OpenWithFlags(bool NoAtime, TOpen&& Open) {
  if (NoAtime) {
    if (tNoAtimeSkip == 0) {
      const int Fd = Open(ReadFlags | O_NOATIME);
      if (Fd >= 0 || errno != EPERM) return Fd;
      tNoAtimeSkip = NoAtimeRetryAfter;
    } else {
      --tNoAtimeSkip;
    }
  }
  return Open(ReadFlags);
}

// An entry name of a folder: one name, no "/".
bool IsEntryName(const QByteArray& Name) { return !Name.isEmpty() && !Name.contains('\0') && !Name.contains('/'); }

}  // namespace

int CheckRegular(int Fd, std::int64_t* Size) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return errno;
  if (!S_ISREG(St.st_mode)) return ErrNotRegularFile;
  if (Size) *Size = static_cast<std::int64_t>(St.st_size);
  return 0;
}

int OpenForReading(const QByteArray& Path, int& Err, bool NoAtime) {
  const int Fd = OpenWithFlags(NoAtime, [&](int Flags) { return OpenPath(Path, Flags); });
  Err = Fd < 0 ? errno : 0;
  return Fd;
}

int OpenForReadingAt(int DirFd, const QByteArray& Name, int& Err, bool NoAtime) {
  if (!IsEntryName(Name)) {
    Err = ENOENT;
    return -1;
  }
  const int Fd = OpenWithFlags(NoAtime, [&](int Flags) { return ::openat(DirFd, Name.constData(), Flags); });
  Err = Fd < 0 ? errno : 0;
  return Fd;
}

int OpenRegularForReading(const QByteArray& Path, int& Err, bool NoAtime, std::int64_t* Size) {
  const int Fd = OpenForReading(Path, Err, NoAtime);
  return CheckedRegular(Fd, Err, Size);
}

int OpenRegularForReadingAt(int DirFd, const QByteArray& Name, int& Err, bool NoAtime, std::int64_t* Size) {
  const int Fd = OpenForReadingAt(DirFd, Name, Err, NoAtime);
  return CheckedRegular(Fd, Err, Size);
}

bool ReadWholeRegularFile(const QByteArray& Path, std::size_t Chunk, std::int64_t MaxSize,
                          const std::function<void(const char*, std::size_t)>& Sink) {
  const int Fd = OpenPath(Path, ReadFlags | O_NOFOLLOW);
  if (Fd < 0) return false;
  std::int64_t Size = 0;
  bool Ok = CheckRegular(Fd, &Size) == 0 && (MaxSize < 0 || Size <= MaxSize);
  if (Ok) {
    QByteArray Buf(static_cast<qsizetype>(Chunk), Qt::Uninitialized);
    for (;;) {
      const ssize_t N = ::read(Fd, Buf.data(), Chunk);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) Ok = false;
      if (N <= 0) break;
      Sink(Buf.constData(), static_cast<std::size_t>(N));
    }
  }
  ::close(Fd);
  return Ok;
}

QString OpenErrorText(int Err, const QString& Sentence) {
  if (Err != ErrNotRegularFile) return ErrnoText(Err, Sentence);
  const QString Text = QStringLiteral("not a regular file (a pipe, socket, device or folder stands in its place)");
  return Sentence.isEmpty() ? Text : Sentence + QStringLiteral(" - ") + Text;
}

}  // namespace twinlark::platform
