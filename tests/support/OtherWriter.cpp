/*
 * Runs a second process that holds a file open, used to test how the code under test copes with
 * another writer. Start forks a child that talks to the parent over two pipes. On "ready", the
 * child sends one byte: the result of its open, or under Breaking the result of its lease probe.
 * On "go", the parent releases the child, and closing that pipe is the signal. Finish closes "go"
 * and reaps the child, and the destructor kills a child that was never finished. MarkersLost then
 * checks the child's log against the file.
 */
#include "support/OtherWriter.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace twinlark::test {

// Paths are encoded here, in the parent, so the forked child needs no Qt calls.
OtherWriter::OtherWriter(const QString& Path, int Flags, const QByteArray& Marker, const QString& LogPath)
    : fPath(QFile::encodeName(Path)), fMarker(Marker), fLog(QFile::encodeName(LogPath)), fFlags(Flags) {}

// A child never finished is still blocked on the go pipe. It is killed and reaped so that no
// zombie is left.
OtherWriter::~OtherWriter() {
  if (fPid > 0) {
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
  }
  if (fGo >= 0) ::close(fGo);
  if (fReady >= 0) ::close(fReady);
}

namespace {

// Retries on EINTR and continues after short writes. Any other failure ends the child with status
// 3, which Finish reports as false.
void WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(3);
    Data += n;
    Size -= static_cast<size_t>(n);
  }
}

}  // namespace

bool OtherWriter::Start(bool Breaking) {
  int go[2], ready[2];
  if (::pipe(go) != 0 || ::pipe(ready) != 0) return false;
  // Everything the child needs is made before the fork: after it, only system calls.
  const QByteArray path = fPath, marker = fMarker, log = fLog;
  const int flags = fFlags;
  fPid = ::fork();
  if (fPid == 0) {
    // Nothing of the test's own stays open in the other program (a lock held through an inherited descriptor would
    // be held by it).
    for (int Fd = 3; Fd < 4096; ++Fd)
      if (Fd != go[0] && Fd != ready[1]) ::close(Fd);
    // answer[0] carries the open's result (0 or errno), and answer[1] carries the lease probe's
    // result.
    signed char answer[2] = {0, 0};
    // The file is found once, by its name; every open after goes to that file through /proc, wherever its name goes
    // meanwhile (an action sets a file aside under another name).
    const int held = ::open(path.constData(), O_PATH | O_CLOEXEC);
    char byFd[64];
    // For example, held 5 gives "/proc/self/fd/5".
    std::snprintf(byFd, sizeof byFd, "/proc/self/fd/%d", held);
    const char* at = held >= 0 ? byFd : path.constData();
    if (Breaking) {
      const int probe = ::open(at, flags | O_NONBLOCK | O_CLOEXEC);
      // With O_NONBLOCK, EWOULDBLOCK means a lease was found and its break has started, which is
      // reported as 1.
      answer[1] = probe < 0 && errno == EWOULDBLOCK ? 1 : 0;
      if (probe >= 0) ::close(probe);
      // Under Breaking, the parent hears back before the blocking open, so the lease holder can
      // give the lease up while the child waits at the open.
      WriteAll(ready[1], reinterpret_cast<char*>(&answer[1]), 1);
    }
    const int fd = ::open(at, flags | O_CLOEXEC);
    // The errno is limited to 1..126 so it fits a signed char, and anything else is sent as 127.
    answer[0] = static_cast<signed char>(fd < 0 ? (errno > 0 && errno < 127 ? errno : 127) : 0);
    if (!Breaking) WriteAll(ready[1], reinterpret_cast<char*>(&answer[0]), 1);
    char c = 0;
    // read returns 0 once the parent closes its end. Only EINTR is retried.
    while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
    }
    if (fd < 0) ::_exit(Breaking ? 2 : 1);
    if (!marker.isEmpty()) {
      // This is the offset where the marker starts, for example a 100-byte file and an 8-byte
      // marker are logged as "100 8".
      const off_t at = ::lseek(fd, 0, SEEK_END);
      WriteAll(fd, marker.constData(), static_cast<size_t>(marker.size()));
      ::fsync(fd);
      if (!log.isEmpty()) {
        const int l = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        char line[64];
        const int len = std::snprintf(line, sizeof line, "%lld %d\n", static_cast<long long>(at), int(marker.size()));
        if (l >= 0) {
          WriteAll(l, line, static_cast<size_t>(len));
          WriteAll(l, marker.constData(), static_cast<size_t>(marker.size()));
          WriteAll(l, "\n", 1);
          ::close(l);
        }
      }
    }
    ::close(fd);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);
  fGo = go[1];
  fReady = ready[0];
  if (fPid < 0) return false;
  signed char answer = 0;
  // A child that died before answering gives 0 bytes, so Start returns false.
  if (::read(fReady, &answer, 1) != 1) return false;
  if (Breaking) {
    // Under Breaking, Start reports success whatever the real open did. An open that failed shows
    // up as a false result from Finish (exit 2).
    fFoundLease = answer == 1;
    return true;
  }
  fOpenError = answer;
  return answer == 0;
}

bool OtherWriter::Finish() {
  if (fPid <= 0) return false;
  if (fGo >= 0) {
    ::close(fGo);
    fGo = -1;
  }
  int status = 0;
  const pid_t r = ::waitpid(fPid, &status, 0);
  fPid = -1;
  // True only for a normal exit with status 0.
  return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each log entry is a "offset length" line, then the marker's bytes, then a newline. The function
// returns -1 when either file cannot be opened.
int MarkersLost(const QString& Path, const QString& LogPath) {
  QFile L(LogPath), F(Path);
  if (!L.open(QIODevice::ReadOnly)) return -1;
  if (!F.open(QIODevice::ReadOnly)) return -1;
  const QByteArray data = F.readAll();
  int lost = 0;
  while (!L.atEnd()) {
    const QList<QByteArray> head = L.readLine().trimmed().split(' ');
    // A malformed header stops the count there.
    if (head.size() != 2) break;
    const qint64 at = head[0].toLongLong();
    const int len = head[1].toInt();
    const QByteArray marker = L.read(len);
    L.readLine();
    // An offset past the end of the file yields a short slice, which counts as lost.
    if (data.mid(at, len) != marker) ++lost;
  }
  return lost;
}

}  // namespace twinlark::test
