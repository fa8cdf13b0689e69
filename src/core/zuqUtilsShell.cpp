/*
 * Implements the single-instance lock in the per-display runtime folder, the bringing of a main
 * window to the front, the default language and the list of language files, resource loading, and
 * the finding and ending of this user's processes through /proc. The lock, the record of the
 * instance found running and the window activator live in function-local statics that the exported
 * functions share. CheckSingleInstance fills the record that RunningInstance returns, and
 * ActivateMainWindow uses the activator when the window has set one, otherwise a queue message.
 * Process closing opens a pidfd before checking the owner, then sends SIGTERM, waits, and sends
 * SIGKILL if needed.
 */
#include "core/zuqUtilsShell.h"

#include "core/zuqUtilsFs.h"  // ProgramFileName
#include "core/zuqUtilsQueue.h"
#include "platform/zuqRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Rewritten by each CheckSingleInstance that finds the lock taken; RunningInstance returns a copy
// of it.
TRunningInstance& RunningInstanceInfo() {
  static TRunningInstance info;
  return info;
}

// Null before the first check, after a check that found the lock taken or failed, and after
// ReleaseSingleInstance.
std::unique_ptr<QLockFile>& InstanceLock() {
  static std::unique_ptr<QLockFile> Lock;
  return Lock;
}

// Empty until the main window sets it; while it is empty, ActivateMainWindow posts the activate
// message instead.
std::function<void()>& MainWindowActivator() {
  static std::function<void()> Activator;
  return Activator;
}

// Real and effective user of a process from /proc/<pid>/status; false when it cannot be read.
bool ReadProcessUids(pid_t Pid, uid_t& Real, uid_t& Effective) {
  QFile f(QStringLiteral("/proc/%1/status").arg(Pid));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  // Files of /proc report no size: read until the end instead of asking for it.
  const QByteArray status = f.read(64 * 1024);
  // Only the first two fields of the "Uid:" line are read: "Uid:\t1000\t1000\t1000\t1000" is
  // simplified to "1000 1000 1000 1000", which gives Real 1000 and Effective 1000.
  for (const QByteArray& line : status.split('\n')) {
    if (line.startsWith("Uid:")) {
      const QList<QByteArray> parts = line.mid(4).simplified().split(' ');
      if (parts.size() < 2) return false;
      bool ok1 = false, ok2 = false;
      Real = static_cast<uid_t>(parts[0].toUInt(&ok1));
      Effective = static_cast<uid_t>(parts[1].toUInt(&ok2));
      return ok1 && ok2;
    }
  }
  return false;
}

bool IsOwnUsersProcess(pid_t Pid) {
  uid_t real = 0, eff = 0;
  // Both ids must equal this process's effective user, so a set-user-id program that this user
  // started is not counted as the user's own.
  return ReadProcessUids(Pid, real, eff) && real == ::geteuid() && eff == ::geteuid();
}

// The program file name of a process: the last part of its executable's path, or its command name when the
// executable cannot be read.
QByteArray ProcessImageName(pid_t Pid) {
  QByteArray buf(4096, '\0');
  const QByteArray exe = "/proc/" + QByteArray::number(Pid) + "/exe";
  const ssize_t n = ::readlink(exe.constData(), buf.data(), static_cast<size_t>(buf.size()));
  if (n > 0) {
    QByteArray target = buf.left(n);
    // The kernel appends " (deleted)" (10 bytes) once the executable file is gone:
    // "/opt/x/twinlark (deleted)" gives "twinlark".
    if (target.endsWith(" (deleted)")) target.chop(10);
    return target.mid(target.lastIndexOf('/') + 1);
  }
  QFile comm(QStringLiteral("/proc/%1/comm").arg(Pid));
  if (comm.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return comm.read(256).trimmed();
  return {};
}

QByteArray AsciiLower(QByteArray S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

bool ProcessIsZombieOrGone(pid_t Pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(Pid));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
  const QByteArray s = f.read(4096);
  // The command name in parentheses may itself hold ")" or blanks, so the state letter is taken
  // two bytes after the last ")". A state of Z or X, or a file that cannot be read, counts as
  // gone.
  const qsizetype close = s.lastIndexOf(')');
  return close < 0 || close + 2 >= s.size() || s[close + 2] == 'Z' || s[close + 2] == 'X';
}

int PidfdOpen(pid_t Pid) {
#ifdef SYS_pidfd_open
  // Without the syscall number in the headers this fails with ENOSYS, which makes callers fall
  // back to kill and /proc polling.
  return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
#else
  (void)Pid;
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int Fd, int Sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, Fd, Sig, nullptr, 0));
#else
  (void)Fd;
  (void)Sig;
  errno = ENOSYS;
  return -1;
#endif
}

// Waits up to WaitMs for the process to end (a zombie counts as ended: it runs no more).
bool WaitForEnd(int PidFd, pid_t Pid, int WaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    if (PidFd >= 0) {
      pollfd p{PidFd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
      // A pidfd becomes readable when the process ends. The remaining time is clamped at 0 because
      // a negative poll timeout would wait forever.
      const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r > 0) return true;
      if (r < 0 && errno == EINTR) continue;
      // On a timeout or another poll error, the /proc state decides.
      return ProcessIsZombieOrGone(Pid);
    }
    if (ProcessIsZombieOrGone(Pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Without a pidfd, /proc is checked every 10 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

bool CheckSingleInstance() {
  auto& lock = InstanceLock();
  // A repeated call while this process holds the lock succeeds without locking again.
  if (lock && lock->isLocked()) return true;
  const QString dir = TwinlarkRuntimeDir();
  // Without a safe runtime folder the start runs as the first instance, with no lock.
  if (dir.isEmpty()) return true;
  lock = std::make_unique<QLockFile>(dir + "/TWINLARK.lock");
  // The lock lives as long as the process; only a holder that died leaves a stale one (QLockFile checks its pid).
  lock->setStaleLockTime(0);
  if (lock->tryLock(0)) return true;
  // Only LockFailedError means another holder; any other error drops the lock and lets this start
  // run as the first.
  const bool otherInstance = lock->error() == QLockFile::LockFailedError;
  RunningInstanceInfo() = TRunningInstance{};
  // The folder is per display, so the holder runs on the display of this start.
  RunningInstanceInfo().Display = InstanceDisplayName();
  if (otherInstance) lock->getLockInfo(&RunningInstanceInfo().Pid, nullptr, nullptr);
  lock.reset();
  if (!otherInstance) return true;
  // No activator is set this early, so this posts the activate message to the holder's listener.
  ActivateMainWindow();
  return false;
}

TRunningInstance RunningInstance() { return RunningInstanceInfo(); }

QString HandOverNotice(const TRunningInstance& Instance, bool Handed, bool Taken) {
  // Said in English: a start that hands over ends before the settings and the language are read.
  const QString Who =
      QStringLiteral("Twinlark is already running for this user") +
      (Instance.Display.isEmpty() ? QString() : QStringLiteral(" on display %1").arg(Instance.Display)) +
      (Instance.Pid > 0 ? QStringLiteral(" (process %1)").arg(Instance.Pid) : QString());
  // Taken false takes precedence over Handed. With Display ":0" and Pid 4321, Who reads "… for
  // this user on display :0 (process 4321)".
  if (!Taken)
    return QStringLiteral("twinlark: %1; it did not take the folders handed to it; nothing was added, try again.\n")
        .arg(Who);
  return QStringLiteral("twinlark: %1; %2 This start ends here.\n")
      .arg(Who, Handed ? QStringLiteral("the folders of this start were handed to its window.")
                       : QStringLiteral("its window was asked to come to the front."));
}

void ReleaseSingleInstance() {
  auto& lock = InstanceLock();
  if (lock) lock->unlock();
  lock.reset();
}

void SetMainWindowActivator(std::function<void()> Activator) { MainWindowActivator() = std::move(Activator); }

void ActivateMainWindow() {
  if (const auto& a = MainWindowActivator()) {
    a();
    return;
  }
  // The result is ignored: when nobody listens, nothing happens.
  PostQueueMessage(ActivateMessageName);
}

void GetUserLanguageName(QString& S) {
  // A language without a two-letter code gives an empty string; the locale's part before "_" is
  // used then ("pt_BR" gives "pt").
  S = QLocale::languageToCode(QLocale::system().language(), QLocale::ISO639Part1);
  if (S.isEmpty()) S = QLocale::system().name().section('_', 0, 0);
}

void GetDefaultLanguage(QString& Code) {
  Code.clear();
  TZuqRegistry reg(TZuqRegRoot::LocalMachine);
  if (reg.OpenKeyReadOnly("SOFTWARE\\Twinlark")) {
    if (const auto v = reg.ReadString("DefaultLang")) {
      Code = v->toLower();
      // An unknown code is replaced by the user's locale. For example, "FR" becomes "fr", is not
      // in the list, and a German locale then gives "de". When the key or the value is missing,
      // Code stays empty and ends as "en".
      if (Code.isEmpty() || !QStringLiteral(",de,en,ru,ua,pt,br,jp,").contains("," + Code + ",")) {
        QString user;
        GetUserLanguageName(user);
        Code = user.toLower();
      }
    }
    reg.CloseKey();
  }
  static const QStringList known{"de", "ru", "ua", "en", "pt", "br", "jp"};
  if (!known.contains(Code)) Code = "en";
}

QString GetDefaultLanguage() {
  QString c;
  GetDefaultLanguage(c);
  return c;
}

QStringList GetLanguageFiles() {
  QStringList out;
  const QString program = ProgramFileName.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFileName;
  const QByteArray dir = QFile::encodeName(QFileInfo(program).absolutePath() + "/Languages");
  DIR* d = ::opendir(dir.constData());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const QByteArray name(e->d_name);
    // The size test rejects a bare ".lng". The suffix is compared without ASCII case, so "DE.LNG"
    // counts.
    if (name.size() < 5 || !AsciiLower(name).endsWith(".lng")) continue;
    const QByteArray full = dir + '/' + name;
    struct stat st {};
    // stat follows links, so a link to a file is listed and a link to a folder is not; an entry
    // that cannot be read is skipped.
    if (::stat(full.constData(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out.append(QFile::decodeName(full));
  }
  ::closedir(d);
  return out;
}

bool LoadResourceText(const QString& ResName, QByteArray& S) {
  // "about.txt" is opened as ":/about.txt"; a name that already starts with ":/" is kept as it is.
  QFile f(ResName.startsWith(":/") ? ResName : ":/" + ResName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  S = f.readAll();
  return true;
}

QList<pid_t> FindProcessesByName(const QString& ExeName) {
  QList<pid_t> out;
  const QByteArray name = AsciiLower(QFile::encodeName(ExeName));
  if (name.isEmpty()) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    bool ok = false;
    // Non-numeric entries such as "self" fail the conversion and are skipped.
    const pid_t pid = static_cast<pid_t>(QByteArray(e->d_name).toInt(&ok));
    if (!ok || pid <= 1 || pid == ::getpid()) continue;
    if (!IsOwnUsersProcess(pid)) continue;
    if (AsciiLower(ProcessImageName(pid)) == name) out.append(pid);
  }
  ::closedir(d);
  return out;
}

bool CloseProcess(pid_t Pid, int WaitMs) {
  // Never this process, and never the system's (or a container's) first process.
  if (Pid <= 1 || Pid == ::getpid()) return false;
  // A process handle first, then the checks: the identifier cannot be reused for another process meanwhile.
  const int pidfd = PidfdOpen(Pid);
  // ESRCH means the process has already ended, which counts as closed. Other failures return
  // false, except ENOSYS, which falls back to pid-based signals.
  if (pidfd < 0 && errno != ENOSYS) return errno == ESRCH;
  bool closed = false;
  if (IsOwnUsersProcess(Pid)) {
    // With a pidfd, the signal reaches the process that was opened even if its id has since been
    // reused.
    const auto send = [&](int Sig) { return pidfd >= 0 ? PidfdSendSignal(pidfd, Sig) : ::kill(Pid, Sig); };
    // ESRCH from the send means the process has already ended; WaitForEnd then confirms it. The
    // SIGKILL stage waits a fixed 2000 ms.
    if (send(SIGTERM) == 0 || errno == ESRCH) {
      closed = WaitForEnd(pidfd, Pid, WaitMs);
      if (!closed && (send(SIGKILL) == 0 || errno == ESRCH)) closed = WaitForEnd(pidfd, Pid, 2000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return closed;
}

bool CloseProcessesByName(const QString& ExeName) {
  const QList<pid_t> found = FindProcessesByName(ExeName);
  bool all = true;
  // Matches are walked in reverse of the order found; each gets 500 ms, and a failure does not
  // stop the rest.
  for (auto it = found.crbegin(); it != found.crend(); ++it)
    if (!CloseProcess(*it, 500)) all = false;
  return all;
}
