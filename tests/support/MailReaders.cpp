#include "support/MailReaders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace twinlark::test {

namespace {

// Starts neomutt on a pseudo-terminal (it draws its screen there and reads its keys from the command line), waits
// until it quits and prints its exit code. argv: mailbox, folder for the piped messages (or, with a fourth
// argument "copy", the mbox to copy every message into), home folder.
const char* const NeomuttDriver = R"PY(
import os, pty, select, sys, time
box, out, home = sys.argv[1], sys.argv[2], sys.argv[3]
copy = len(sys.argv) > 4 and sys.argv[4] == 'copy'
sep = '--8f3a0c5e-twinlark-message-end--\\n'
# Every message, tagged, is piped undecoded in mailbox order to one shell command, each followed by a separator
# line no mail holds (one command for all: a command per message costs neomutt a tenth of a second each).
store = 'cat > %s/all' % out
if copy:
    cmd = ['neomutt', '-n', '-F', '/dev/null', '-f', box,
           '-e', 'set folder=%s spoolfile=%s quit=yes wait_key=no confirm_create=no confirm_append=no mbox_type=mbox '
                 'sort=mailbox-order delete=no move=no' % (home, box),
           '-e', 'push "<tag-pattern>~A<enter><tag-prefix><copy-message>%s<enter><quit>"' % out]
else:
    cmd = ['neomutt', '-n', '-F', '/dev/null', '-R', '-f', box,
           '-e', 'set folder=%s spoolfile=%s quit=yes wait_key=no pipe_split=no pipe_decode=no sort=mailbox-order '
                 'pipe_sep="\\n%s"' % (home, box, sep),
           '-e', 'push "<tag-pattern>~A<enter><tag-prefix><pipe-message>%s<enter><quit>"' % store]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update({'HOME': home, 'TERM': 'xterm', 'LC_ALL': 'C.UTF-8'})
    os.execvp(cmd[0], cmd)
deadline = time.time() + 60
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 1)
    if ready:
        try:
            if not os.read(fd, 65536):
                break
        except OSError:
            break
else:
    os.kill(pid, 9)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
)PY";

}  // namespace

bool ReadMboxWithNeomutt(const QString& File, std::vector<QByteArray>& Messages, QString& Error) {
  Messages.clear();
  if (QStandardPaths::findExecutable(QStringLiteral("neomutt")).isEmpty()) {
    Error = QStringLiteral("neomutt is not installed (scripts/install-deps.sh installs it)");
    return false;
  }
  QTemporaryDir Work;
  const QString Out = Work.filePath(QStringLiteral("out")), Home = Work.filePath(QStringLiteral("home"));
  QDir().mkpath(Out);
  QDir().mkpath(Home + QStringLiteral("/Mail"));
  QProcess P;
  // The system's interpreter when there is one: it starts at once, where a version manager's shim takes seconds.
  const QString Python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                            : QStringLiteral("python3");
  P.start(Python, {QStringLiteral("-c"), QString::fromLatin1(NeomuttDriver), File, Out, Home});
  if (!P.waitForFinished(90000) || P.exitCode() != 0 || P.readAllStandardOutput().trimmed() != "0") {
    Error = QStringLiteral("neomutt did not end normally: ") + QString::fromLocal8Bit(P.readAllStandardError());
    return false;
  }
  // Each message as neomutt pipes it alone among several: its bytes and a line feed (the separator's first byte).
  // A single message (neomutt then pipes it as it pipes an untagged one) comes without a separator.
  QFile F(Out + QStringLiteral("/all"));
  if (!F.exists()) return true;  // no message
  if (!F.open(QIODevice::ReadOnly)) {
    Error = F.fileName() + QStringLiteral(": cannot be read");
    return false;
  }
  const QByteArray All = F.readAll();
  const QByteArray Sep = "--8f3a0c5e-twinlark-message-end--\n";
  if (!All.isEmpty() && !All.contains(Sep)) {
    Messages.push_back(All);
    return true;
  }
  qsizetype From = 0;
  for (qsizetype At; (At = All.indexOf(Sep, From)) >= 0; From = At + Sep.size()) Messages.push_back(All.mid(From, At - From));
  if (From != All.size()) {
    Error = QStringLiteral("neomutt's output does not end with a separator");
    return false;
  }
  return true;
}

bool CopyWithNeomutt(const QString& Source, const QString& Target, QString& Error) {
  if (QStandardPaths::findExecutable(QStringLiteral("neomutt")).isEmpty()) {
    Error = QStringLiteral("neomutt is not installed (scripts/install-deps.sh installs it)");
    return false;
  }
  QTemporaryDir Work;
  const QString Home = Work.filePath(QStringLiteral("home"));
  QDir().mkpath(Home + QStringLiteral("/Mail"));
  QProcess P;
  const QString Python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                            : QStringLiteral("python3");
  P.start(Python, {QStringLiteral("-c"), QString::fromLatin1(NeomuttDriver), Source, Target, Home, QStringLiteral("copy")});
  if (!P.waitForFinished(90000) || P.exitCode() != 0 || P.readAllStandardOutput().trimmed() != "0" ||
      !QFile::exists(Target)) {
    Error = QStringLiteral("neomutt did not copy the mail: ") + QString::fromLocal8Bit(P.readAllStandardError());
    return false;
  }
  return true;
}

bool ReadVCardsWithLibrary(const QString& File, std::vector<TReadCard>& Cards, QString& Error) {
  Cards.clear();
  QProcess P;
  // The reader may be built with the sanitizers; what the library leaks is not ours to report.
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  P.setProcessEnvironment(Env);
  P.start(QStringLiteral(TWINLARK_VCARD_READER), {File});
  if (!P.waitForFinished(30000) || P.exitCode() != 0) {
    Error = File + QStringLiteral(": libvformat cannot read it (exit code %1)").arg(P.exitCode());
    return false;
  }
  const QJsonArray All = QJsonDocument::fromJson(P.readAllStandardOutput()).array();
  for (const QJsonValue V : All) {
    TReadCard C;
    C.Name = V[QStringLiteral("fn")].toString();
    for (const QJsonValue E : V[QStringLiteral("emails")].toArray()) C.Emails << E.toString();
    for (const QJsonValue T : V[QStringLiteral("tel")].toArray()) C.Phones << T.toString();
    Cards.push_back(C);
  }
  return true;
}

}  // namespace twinlark::test
