#include "core/zuqUtilsQueue.h"

#include "core/zuqUtilsFs.h"  // ProgramFileName

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

int QueueMessageId = 0;

namespace {

// What the last QueueCommandLine of this process left for FinishQueueHandOver.
struct THandOver {
  QList<QByteArray> Entries;  // the queue files written
  bool Taken = false;         // the running instance took the queue message
};
THandOver& LastHandOver() {
  static THandOver h;
  return h;
}

constexpr char kMenuBaseName[] = "twinlark-find-duplicate-files";
constexpr char kMenuCaption[] = "Find Duplicate Files";
constexpr qsizetype kMaxQueuedArgBytes = 64 * 1024;  // a folder path; anything longer is not ours

// Makes Dir (one level) with mode 0700 and checks it is a real folder of this user that nobody else can enter.
bool EnsurePrivateDir(const QByteArray& Dir) {
  if (::mkdir(Dir.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(Dir.constData(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(Dir.constData(), 0700) != 0) return false;
  return true;
}

bool WriteAll(int Fd, const QByteArray& Data) {
  const char* p = Data.constData();
  qsizetype left = Data.size();
  while (left > 0) {
    const ssize_t n = ::write(Fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Writes Data to Path through an exclusive temporary beside it, so a reader never sees half an entry.
bool WriteFileAtomic(const QByteArray& Path, const QByteArray& Data, mode_t Mode) {
  const QByteArray tmp = Path + ".tmp" + QByteArray::number(::getpid());
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, Mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, Data);
  ok = (::fchmod(fd, Mode) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.constData(), Path.constData()) == 0;
  if (!ok) ::unlink(tmp.constData());
  return ok;
}

QString DataHome() {
  QString d = qEnvironmentVariable("XDG_DATA_HOME");
  if (d.isEmpty() || !QDir::isAbsolutePath(d)) d = QDir::homePath() + "/.local/share";
  return d;
}

QString QueueDir() {
  const QString rt = TwinlarkRuntimeDir();
  return rt.isEmpty() ? QString() : rt + "/Queue";
}

// Joins a relative argument to the working folder and drops "." and ".." parts lexically (byte-exact).
QByteArray MakeAbsolute(const QByteArray& Arg) {
  if (Arg.startsWith('/')) return Arg;
  QByteArray cwd;
  cwd.resize(PATH_MAX);
  if (!::getcwd(cwd.data(), static_cast<size_t>(cwd.size()))) return Arg;
  cwd.truncate(static_cast<qsizetype>(std::strlen(cwd.constData())));
  QList<QByteArray> parts;
  for (const QByteArray& p : (cwd + '/' + Arg).split('/')) {
    if (p.isEmpty() || p == ".") continue;
    if (p == "..") {
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts.append(p);
  }
  QByteArray out;
  for (const QByteArray& p : parts) out += '/' + p;
  return out.isEmpty() ? QByteArray("/") : out;
}

bool IsWaitSwitch(const QByteArray& Arg) {
  const QByteArray a = Arg.toLower();
  return a == "-wait" || a == "/wait";
}

// Parses "<pid>_<position>"; false for any other name (temporaries, strangers).
bool ParseEntryName(const QByteArray& Name, qint64& Pid, qint64& Pos) {
  const qsizetype us = Name.indexOf('_');
  if (us <= 0 || us == Name.size() - 1) return false;
  bool ok1 = false, ok2 = false;
  Pid = Name.left(us).toLongLong(&ok1);
  Pos = Name.mid(us + 1).toLongLong(&ok2);
  return ok1 && ok2 && Pid >= 0 && Pos >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Companion-program handshake

void StartHelperListener() {}
void StopHelperListener() {}

bool RequestHelperSymLink(const QString& LinkName, const QString& OriginalName) {
  return RequestHelperSymLink(QFile::encodeName(LinkName), QFile::encodeName(OriginalName));
}

bool RequestHelperSymLink(const QByteArray& link, const QByteArray& target) {
  if (link.isEmpty() || target.isEmpty()) {
    errno = EINVAL;
    return false;
  }
  // symlinkat never replaces an existing name (EEXIST).
  return ::symlinkat(target.constData(), AT_FDCWD, link.constData()) == 0;
}

QString EscapeDesktopExecArg(const QString& Arg) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool needQuote = Arg.isEmpty();
  for (QChar c : Arg)
    if (reserved.contains(c)) needQuote = true;
  QString quoted;
  if (needQuote) {
    quoted = "\"";
    for (QChar c : Arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  } else {
    quoted = Arg;
  }
  // Field codes: a literal "%" is written "%%".
  quoted.replace("%", "%%");
  // Then the escapes of a string value of the file format.
  QString out;
  for (QChar c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

namespace {

// One argument for a POSIX shell or GLib's shell-like parser: single-quoted, with "'" written as '\''.
QString ShellQuote(const QString& Arg) {
  QString s = Arg;
  s.replace("'", "'\\''");
  return "'" + s + "'";
}

bool WriteMenuFile(const QString& Path, const QString& Text, mode_t Mode) {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  return WriteFileAtomic(QFile::encodeName(Path), Text.toUtf8(), Mode);
}

}  // namespace

TShellMenuFiles ShellContextMenuFiles() {
  const QString data = DataHome();
  TShellMenuFiles f;
  f.DesktopEntry = data + "/applications/" + kMenuBaseName + ".desktop";
  f.DolphinMenu = data + "/kio/servicemenus/" + kMenuBaseName + ".desktop";
  f.NemoAction = data + "/nemo/actions/" + kMenuBaseName + ".nemo_action";
  f.NautilusScript = data + "/nautilus/scripts/" + kMenuCaption;
  return f;
}

bool EnableShellContextMenu(const QString& ProgramPath) {
  QString program = ProgramPath;
  if (program.isEmpty()) program = ProgramFileName;
  if (program.isEmpty()) program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) return false;
  // The file formats are UTF-8 text: a path that does not survive the round trip cannot be written into them.
  const QByteArray native = QFile::encodeName(program);
  if (QFile::decodeName(native) != program || program.toUtf8() != native ||
      program.contains(QChar(0)) || program.contains('\r') || program.contains('\n'))
    return false;

  const TShellMenuFiles f = ShellContextMenuFiles();
  const QString exec = EscapeDesktopExecArg(program) + " %f";
  bool ok = true;

  ok &= WriteMenuFile(f.DesktopEntry,
                      QString("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=inode/directory;\n"
                              "NoDisplay=true\nTerminal=false\n")
                          .arg(kMenuCaption, exec),
                      0644);
  // Dolphin only runs service menus of the user's folder that are executable.
  ok &= WriteMenuFile(f.DolphinMenu,
                      QString("[Desktop Entry]\nType=Service\nName=%1\nMimeType=inode/directory;\n"
                              "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\nActions=findDuplicateFiles;\n\n"
                              "[Desktop Action findDuplicateFiles]\nName=%1\nIcon=edit-find\nExec=%2\n")
                          .arg(kMenuCaption, exec),
                      0755);
  ok &= WriteMenuFile(f.NemoAction,
                      QString("[Nemo Action]\nName=%1\nComment=%1\nExec=%2 %F\nSelection=s\nExtensions=dir;\n")
                          .arg(kMenuCaption, ShellQuote(program).replace("%", "%%")),
                      0644);
  // Nautilus runs executable scripts of its scripts folder with the chosen items as arguments.
  ok &= WriteMenuFile(f.NautilusScript,
                      QString("#!/bin/sh\n# Opens the chosen folder in Twinlark.\nexec %1 \"$@\"\n")
                          .arg(ShellQuote(program)),
                      0755);
  return ok;
}

bool DisableShellContextMenu() {
  const TShellMenuFiles f = ShellContextMenuFiles();
  bool ok = true;
  for (const QString& p : {f.DesktopEntry, f.DolphinMenu, f.NemoAction, f.NautilusScript}) {
    if (::unlink(QFile::encodeName(p).constData()) != 0 && errno != ENOENT) ok = false;
  }
  return ok;
}

bool IsShellContextMenuInstalled() {
  struct stat st {};
  return ::lstat(QFile::encodeName(ShellContextMenuFiles().DesktopEntry).constData(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------------------------------------
// Command-line queue

QString InstanceDisplayName() {
  // The window goes to X11 when both are there (as the start-up chooses), so DISPLAY names it first.
  QString d = qEnvironmentVariable("DISPLAY");
  if (!d.isEmpty()) {
    // ":0" and ":0.0" are one display: the screen number after the display's does not count.
    const qsizetype colon = d.lastIndexOf(':');
    const qsizetype dot = d.indexOf('.', colon < 0 ? 0 : colon);
    if (colon >= 0 && dot > colon) d.truncate(dot);
    return d;
  }
  return qEnvironmentVariable("WAYLAND_DISPLAY");
}

QString TwinlarkRuntimeDir() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QDir::isAbsolutePath(base))
    base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (base.isEmpty()) return QString();
  // One instance per user and display: the runtime folder is the user's for all of their logins, and a second
  // login on another display gets a window of its own. The display's name is kept to safe characters.
  QString display = InstanceDisplayName();
  for (QChar& c : display) {
    if (!(c.isLetterOrNumber() || c == ':' || c == '.' || c == '-' || c == '_') || c.unicode() > 127) c = '_';
  }
  if (display.size() > 64) display.truncate(64);
  const QString dir = base + (display.isEmpty() ? QStringLiteral("/Twinlark") : QStringLiteral("/Twinlark-") + display);
  if (!EnsurePrivateDir(QFile::encodeName(dir))) return QString();
  return dir;
}

QString QueueSocketPath() {
  const QString rt = TwinlarkRuntimeDir();
  return rt.isEmpty() ? QString() : rt + "/" + QueueMessageName;
}

bool QueueCommandLine(const QList<QByteArray>& Args) {
  QueueMessageId = 1;
  LastHandOver() = THandOver{};
  if (Args.isEmpty()) return true;
  bool allWritten = false;
  QList<QByteArray> entries;
  const QString dir = QueueDir();
  if (!dir.isEmpty() && EnsurePrivateDir(QFile::encodeName(dir))) {
    allWritten = true;
    const QByteArray pid = QByteArray::number(::getpid());
    bool afterWait = false;
    for (qsizetype i = 0; i < Args.size(); ++i) {
      QByteArray arg = Args[i];
      if (arg.contains("::")) {
        afterWait = false;
        continue;
      }
      // The start-up switch and its number go to the reader unchanged; everything else is a folder.
      if (IsWaitSwitch(arg)) {
        afterWait = true;
      } else if (afterWait) {
        afterWait = false;
      } else if (!arg.isEmpty()) {
        arg = MakeAbsolute(arg);
      }
      const QByteArray name = QFile::encodeName(dir) + '/' + pid + '_' + QByteArray::number(i + 1);
      if (WriteFileAtomic(name, arg, 0600)) entries.append(name);
      else allWritten = false;
    }
  }
  // Told also when nothing could be written: the running instance then finds nothing new.
  const bool taken = PostQueueMessage(QueueMessageName);
  LastHandOver() = THandOver{entries, taken};
  return allWritten;
}

bool FinishQueueHandOver(int WaitMs) {
  THandOver& h = LastHandOver();
  if (h.Entries.isEmpty() || h.Taken) return true;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < WaitMs) {
    QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(WaitMs - clock.elapsed(), 0, 100)));
    if (PostQueueMessage(QueueMessageName)) {
      h.Taken = true;
      return true;
    }
  }
  for (const QByteArray& name : h.Entries) ::unlink(name.constData());
  h.Entries.clear();
  return false;
}

bool QueueCommandLine(int argc, char** argv) {
  QList<QByteArray> args;
  for (int i = 1; i < argc; ++i) args.append(QByteArray(argv[i]));
  return QueueCommandLine(args);
}

QList<QByteArray> TakeQueuedCommandLineRaw() {
  QList<QByteArray> out;
  const QString dir = QueueDir();
  if (dir.isEmpty()) return out;
  const QByteArray d = QFile::encodeName(dir);
  if (!EnsurePrivateDir(d)) return out;
  DIR* dh = ::opendir(d.constData());
  if (!dh) return out;
  struct Entry {
    qint64 Pid, Pos;
    QByteArray Name;
  };
  QList<Entry> entries;
  while (dirent* e = ::readdir(dh)) {
    const QByteArray name(e->d_name);
    Entry en{0, 0, name};
    if (ParseEntryName(name, en.Pid, en.Pos)) entries.append(en);
  }
  ::closedir(dh);
  std::sort(entries.begin(), entries.end(), [](const Entry& A, const Entry& B) {
    return A.Pid != B.Pid ? A.Pid < B.Pid : A.Pos < B.Pos;
  });
  for (const Entry& e : entries) {
    const QByteArray path = d + '/' + e.Name;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
          st.st_size <= kMaxQueuedArgBytes) {
        QByteArray data;
        data.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        while (got < data.size()) {
          const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += n;
        }
        data.truncate(got);
        if (!data.isEmpty()) out.append(data);
      }
      ::close(fd);
    }
    ::unlink(path.constData());
  }
  return out;
}

QStringList TakeQueuedCommandLine() {
  QStringList out;
  for (const QByteArray& a : TakeQueuedCommandLineRaw()) out.append(QFile::decodeName(a));
  return out;
}

namespace {

constexpr int kAnswerWaitMs = 2000;

// Waits up to WaitMs for the listener's answer line; true when it is QueueMessageTaken.
bool ReadAnswer(int Fd, int WaitMs) {
  QByteArray answer;
  QElapsedTimer clock;
  clock.start();
  while (!answer.contains('\n') && answer.size() <= 16) {
    const qint64 left = WaitMs - clock.elapsed();
    if (left <= 0) return false;
    pollfd p{Fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[16];
    const ssize_t n = ::recv(Fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // closed unanswered
    answer.append(buf, n);
  }
  return answer.left(answer.indexOf('\n')).trimmed() == QueueMessageTaken;
}

}  // namespace

bool TQueueMessageParser::Feed(const char* Data, qsizetype Size, QList<TQueueMessage>& Out) {
  if (fRefused) return false;
  qsizetype pos = 0;
  while (pos < Size) {
    const auto* nl = static_cast<const char*>(std::memchr(Data + pos, '\n', static_cast<size_t>(Size - pos)));
    const qsizetype end = nl ? nl - Data : Size;
    if (fLine.size() + (end - pos) > MaxLineBytes) {
      fRefused = true;
      fLine.clear();
      return false;
    }
    fLine.append(Data + pos, end - pos);
    if (!nl) break;
    const QByteArray line = fLine.trimmed();
    fLine.clear();
    Out.append(line == QueueMessageName      ? TQueueMessage::QueueAdd
               : line == ActivateMessageName ? TQueueMessage::Activate
                                             : TQueueMessage::Unknown);
    pos = end + 1;
  }
  return true;
}

bool PostQueueMessage(const QByteArray& Message) {
  const QString path = QueueSocketPath();
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (native.size() >= static_cast<qsizetype>(sizeof(addr.sun_path))) return false;
  std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A listener that takes neither the connection nor the line within a second is not answering.
  const timeval limit {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  const QByteArray line = Message + '\n';
  const char* p = line.constData();
  qsizetype left = line.size();
  while (ok && left > 0) {
    // MSG_NOSIGNAL: a listener that went away must not end this process with SIGPIPE.
    const ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EINTR) ok = false;
      continue;
    }
    p += n;
    left -= n;
  }
  // Written is not taken: a listener that is full or gone closes the connection unread. Its answer says so.
  if (ok) ok = ReadAnswer(fd, kAnswerWaitMs);
  ::close(fd);
  return ok;
}

bool PeerIsSameUser(qintptr SocketDescriptor) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(SocketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return len == sizeof(cred) && cred.uid == ::geteuid();
}
