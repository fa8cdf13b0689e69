// Process closing by name, the language defaults and files, and the resource reader.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "core/zuqUtilsShell.h"
#include "platform/zuqRegistry.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// Copies a system program under a name no other process has, so the test closes only what it started.
QString CopyProgram(TempTree& T, const QString& From, const QString& Name) {
  const QString to = T.path(Name);
  EXPECT_TRUE(QFile::copy(From, to));
  ::chmod(QFile::encodeName(to).constData(), 0700);
  return to;
}

bool Running(const QProcess& P) { return P.state() == QProcess::Running; }

}  // namespace

TEST(ShellUtilsTest, CloseProcessesByNameEndsOnlyMatchingProcessesOfThisUser) {
  TempTree t;
  const QString unique = QStringLiteral("tlsleep%1").arg(::getpid());
  const QString sleeper = CopyProgram(t, "/bin/sleep", unique);
  // A shell that ignores the polite request, so it has to be ended by force after the wait.
  const QString stubborn = CopyProgram(t, "/bin/sh", unique + "sh");

  QProcess a, b, c, other;
  a.start(sleeper, {"30"});
  b.start(sleeper, {"30"});
  c.start(stubborn, {"-c", "trap '' TERM; while :; do sleep 1; done"});
  other.start("/bin/sleep", {"30"});
  for (QProcess* p : {&a, &b, &c, &other}) ASSERT_TRUE(p->waitForStarted());
  QThread::msleep(100);  // let the shell set its trap

  EXPECT_EQ(FindProcessesByName(unique.toUpper()).size(), 2);  // ASCII letters compare without case
  EXPECT_TRUE(CloseProcessesByName(unique.toUpper()));
  EXPECT_TRUE(a.waitForFinished(3000));
  EXPECT_TRUE(b.waitForFinished(3000));
  EXPECT_TRUE(CloseProcessesByName(unique + "sh"));
  EXPECT_TRUE(c.waitForFinished(3000));
  EXPECT_EQ(c.exitStatus(), QProcess::CrashExit);  // killed, not ended by its own choice
  EXPECT_TRUE(Running(other));

  EXPECT_TRUE(CloseProcessesByName("no-such-program-anywhere"));  // nothing matched: nothing failed
  EXPECT_FALSE(CloseProcess(::getpid(), 10));                       // never this process
  other.kill();
  other.waitForFinished();
}

TEST(ShellUtilsTest, LanguageFilesBesideTheProgram) {
  TempTree t;
  const QString saved = ProgramFileName;
  ProgramFileName = t.path("bin/twinlark");
  EXPECT_TRUE(GetLanguageFiles().isEmpty());  // no folder
  t.write("bin/Languages/de.lng", "x");
  t.write("bin/Languages/RU.LNG", "x");
  t.write("bin/Languages/readme.txt", "x");
  t.mkdir("bin/Languages/folder.lng");
  QStringList got = GetLanguageFiles();
  got.sort();
  EXPECT_EQ(got, (QStringList{t.path("bin/Languages/RU.LNG"), t.path("bin/Languages/de.lng")}));
  ProgramFileName = saved;
}

TEST(ShellUtilsTest, DefaultLanguage) {
  // Without a machine-wide value the default is English.
  EXPECT_EQ(GetDefaultLanguage(), "en");

  TempTree t;
  const QString savedFolder = QFileInfo(TZuqRegistry::MachineStoreFileName()).absolutePath();
  TZuqRegistry::SetMachineStoreFolder(t.root());
  if (TZuqRegistry::MachineStoreFileName().isEmpty()) GTEST_SKIP() << "machine-wide store not available";
  QString user;
  GetUserLanguageName(user);
  const bool userKnown = QStringList{"de", "ru", "ua", "en", "pt", "br", "jp"}.contains(user.toLower());
  const std::vector<std::pair<QByteArray, QString>> cases{
      {"DE", "de"}, {"jp", "jp"}, {"fr", userKnown ? user.toLower() : "en"}, {"", userKnown ? user.toLower() : "en"}};
  for (const auto& [value, want] : cases) {
    QFile f(TZuqRegistry::MachineStoreFileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[SOFTWARE\\Twinlark]\nDefaultLang=" + value + "\n");
    f.close();
    EXPECT_EQ(GetDefaultLanguage(), want) << value.toStdString();
  }
  TZuqRegistry::SetMachineStoreFolder(savedFolder);
}

TEST(ShellUtilsTest, MissingResourceIsReported) {
  QByteArray s = "unchanged";
  EXPECT_FALSE(LoadResourceText("NoSuchResource", s));
  EXPECT_EQ(s, "unchanged");
}

TEST(ShellUtilsTest, AnotherUsersProcessIsNeverTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  // Wait until the child runs as the other user.
  const QString status = QStringLiteral("/proc/%1/status").arg(child);
  bool switched = false;
  for (int i = 0; i < 200 && !switched; ++i) {
    QFile f(status);
    if (f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && f.read(4096).contains("Uid:\t65534")) switched = true;
    else QThread::msleep(10);
  }
  ASSERT_TRUE(switched);
  EXPECT_FALSE(CloseProcess(child, 10));
  EXPECT_FALSE(FindProcessesByName("sleep").contains(child));
  EXPECT_EQ(::kill(child, 0), 0);  // still running
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}
