/*
 * Runs the stores' path calls on each path's exact bytes: every call turns the escaped text back
 * into bytes with Bytes, acts through POSIX calls, and turns any name it gets back into text with
 * Text. List reads a folder once with readdir and sorts each entry by an fstatat that does not
 * follow links, then by one that does when the entry is a link. ReadAll and Head read through a
 * descriptor from OpenRegularForReading, and WriteAtomic hands the bytes to the shared atomic
 * writer.
 */
#include "plugins/mail/zuqMailPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"
#include "platform/zuqFd.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqSystemError.h"

namespace mailpaths {

QByteArray Bytes(const QString& Path) { return UnescapeNativeBytes(Path); }

QString Text(QByteArrayView B) { return EscapeNativeBytes(B); }

QStringList List(const QString& Dir, unsigned Kinds, int* Err) {
  QStringList Out;
  if (Err) *Err = 0;
  const QByteArray D = Bytes(Dir);
  // A path whose bytes are empty lists nothing and leaves Err at 0, so it is not reported as a
  // folder that failed.
  if (D.isEmpty()) return Out;
  const std::unique_ptr<DIR, int (*)(DIR*)> H(::opendir(D.constData()), &::closedir);
  if (!H) {
    if (Err) *Err = errno;
    return Out;
  }
  // Each name is stat'ed relative to the open folder's descriptor, so no full path is built and
  // the same folder is looked at throughout.
  const int Fd = ::dirfd(H.get());
  while (const dirent* E = ::readdir(H.get())) {
    const char* N = E->d_name;
    if (std::strcmp(N, ".") == 0 || std::strcmp(N, "..") == 0) continue;
    if (N[0] == '.' && !(Kinds & lkHidden)) continue;
    struct stat St {};
    // An entry removed between readdir and this stat is skipped.
    if (::fstatat(Fd, N, &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool Take = false;
    if (S_ISLNK(St.st_mode)) {
      struct stat To {};
      // A link that cannot be followed has a missing or unreachable target, so only lkBrokenLinks
      // takes it; a link that resolves is taken only with lkFollow.
      if (::fstatat(Fd, N, &To, 0) != 0)
        Take = (Kinds & lkBrokenLinks) != 0;
      else if (Kinds & lkFollow)
        Take = ((Kinds & lkFiles) && S_ISREG(To.st_mode)) || ((Kinds & lkDirs) && S_ISDIR(To.st_mode));
    } else {
      Take = ((Kinds & lkFiles) && S_ISREG(St.st_mode)) || ((Kinds & lkDirs) && S_ISDIR(St.st_mode));
    }
    // The raw d_name bytes become text through Text, so a name that is not UTF-8 is kept in its
    // escaped form, not dropped.
    if (Take) Out << Text(QByteArrayView(N, static_cast<qsizetype>(std::strlen(N))));
  }
  // readdir's order depends on the file system; sorting makes the result stable.
  std::sort(Out.begin(), Out.end());
  return Out;
}

bool Stat(const QString& Path, struct stat& St) { return ::stat(Bytes(Path).constData(), &St) == 0; }

bool LStat(const QString& Path, struct stat& St) { return ::lstat(Bytes(Path).constData(), &St) == 0; }

bool Exists(const QString& Path) {
  struct stat St {};
  // lstat is used, so a broken symbolic link still counts as existing.
  return !Path.isEmpty() && LStat(Path, St);
}

bool IsDir(const QString& Path) {
  struct stat St {};
  return !Path.isEmpty() && Stat(Path, St) && S_ISDIR(St.st_mode);
}

bool IsSymLink(const QString& Path) {
  struct stat St {};
  return !Path.isEmpty() && LStat(Path, St) && S_ISLNK(St.st_mode);
}

QString Canonical(const QString& Path) {
  if (Path.isEmpty()) return {};
  // realpath with a null buffer allocates the result, which free releases; a path that cannot be
  // resolved gives an empty string.
  const std::unique_ptr<char, void (*)(void*)> R(::realpath(Bytes(Path).constData(), nullptr), &std::free);
  return R ? Text(QByteArrayView(R.get(), static_cast<qsizetype>(std::strlen(R.get())))) : QString();
}

std::int64_t ModifiedSecs(const QString& Path) {
  struct stat St {};
  return Stat(Path, St) ? static_cast<std::int64_t>(St.st_mtime) : 0;
}

bool Remove(const QString& Path) { return !Path.isEmpty() && ::unlink(Bytes(Path).constData()) == 0; }

bool ReadAll(const QString& Path, QByteArray& Data, qint64 MaxBytes, QString* Why) {
  int Err = 0;
  std::int64_t Size = 0;
  const twinlark::platform::TUniqueFd Fd(twinlark::platform::OpenRegularForReading(Bytes(Path), Err, false, &Size));
  if (!Fd.Valid()) {
    if (Why) *Why = Path + QStringLiteral(": ") + twinlark::platform::OpenErrorText(Err);
    return false;
  }
  // The size measured at open is checked before any buffer is allocated, so an oversized file is
  // refused without reading it.
  if (Size > MaxBytes) {
    if (Why) *Why = Path + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("larger than %1 MB")).arg(MaxBytes / (1024 * 1024));
    return false;
  }
  QByteArray Out;
  Out.resize(static_cast<qsizetype>(Size));
  qsizetype Got = 0;
  const auto TooLarge = [&] {
    if (Why) *Why = Path + QStringLiteral(": ") + ZuqTranslate(QStringLiteral("larger than %1 MB")).arg(MaxBytes / (1024 * 1024));
    return false;
  };
  for (;;) {
    if (Got == Out.size()) {
      // The size measured is read: a file that grew since is read on (within the limit) through a small probe, so
      // the buffer is not doubled for the end of file alone.
      char Probe[4096];
      const ssize_t More = ::read(Fd.Get(), Probe, sizeof Probe);
      if (More < 0 && errno == EINTR) continue;
      if (More < 0) {
        if (Why) *Why = Path + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno);
        return false;
      }
      if (More == 0) break;
      // A file that grows past the limit while it is read is refused: with a 10 MB limit, a file
      // measured at 9 MB that grows to 11 MB fails here.
      if (Got + More > MaxBytes) return TooLarge();
      Out.append(Probe, More);
      Got += More;
      continue;
    }
    const ssize_t N = ::read(Fd.Get(), Out.data() + Got, static_cast<size_t>(Out.size() - Got));
    if (N < 0) {
      if (errno == EINTR) continue;
      if (Why) *Why = Path + QStringLiteral(": ") + twinlark::platform::SystemErrorMessage(errno);
      return false;
    }
    if (N == 0) break;
    Got += N;
  }
  // A file that shrank ends with N == 0 before the buffer is full, and the unread tail is cut off
  // here.
  Out.truncate(Got);
  Data = std::move(Out);
  return true;
}

QByteArray Head(const QString& Path, qsizetype Max) {
  int Err = 0;
  const twinlark::platform::TUniqueFd Fd(twinlark::platform::OpenRegularForReading(Bytes(Path), Err));
  if (!Fd.Valid()) return {};
  QByteArray Out(Max, Qt::Uninitialized);
  qsizetype Got = 0;
  while (Got < Max) {
    const ssize_t N = ::read(Fd.Get(), Out.data() + Got, static_cast<size_t>(Max - Got));
    if (N < 0 && errno == EINTR) continue;
    // A read error ends the loop like end of file, so Head returns the bytes read so far and never
    // reports the error.
    if (N <= 0) break;
    Got += N;
  }
  Out.truncate(Got);
  return Out;
}

bool WriteAtomic(const QString& Path, const QByteArray& Data, QString* Why) {
  return ZuqWriteFileAtomicAt(Bytes(Path), Path, Data, Why);
}

}  // namespace mailpaths
