// The command-line queue, the single-instance lock with activation, the in-process symbolic links and the
// file-manager folder entries.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/zuqUtilsQueue.h"
#include "core/zuqQueueListener.h"
#include "core/zuqUtilsShell.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

constexpr char kChildRuntimeVar[] = "TWINLARK_QUEUE_CHILD_RUNTIME";

// Runs Fn with the working folder set to Dir.
template <class F>
void InFolder(const QString& Dir, F Fn) {
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Dir));
  Fn();
  QDir::setCurrent(old);
}

bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 10000) {
  QDeadlineTimer t(TimeoutMs);
  while (!Done() && !t.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return Done();
}

// Sends Message from another thread while this one runs the listener's events; the sender's result.
bool PostAndPump(const QByteArray& Message) {
  std::atomic<int> result{-1};
  std::thread sender([&] { result = PostQueueMessage(Message) ? 1 : 0; });
  PumpUntil([&] { return result >= 0; });
  sender.join();
  return result == 1;
}

mode_t ModeOf(const QString& P) {
  struct stat st {};
  ::lstat(QFile::encodeName(P).constData(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(QueueTest, QueuesArgumentsAbsoluteAndInOrder) {
  TempTree t;
  t.mkdir("work/sub");
  const QByteArray odd("caf\xe9 dir");  // not UTF-8: must come back byte for byte
  InFolder(t.path("work"), [&] {
    ASSERT_TRUE(QueueCommandLine(QList<QByteArray>{"sub/../sub/./x", "::{20D04FE0-3AEA-1069}", "-wait", "5",
                                                   "/abs/folder", odd, "/wait", "7"}));
  });
  const QString work = QFileInfo(t.path("work")).canonicalFilePath();
  const QList<QByteArray> got = TakeQueuedCommandLineRaw();
  const QList<QByteArray> want{QFile::encodeName(work + "/sub/x"), "-wait", "5", "/abs/folder",
                               QFile::encodeName(work) + "/" + odd, "/wait", "7"};
  EXPECT_EQ(got, want);
  // The entries are gone once taken; the queue folder is the user's alone.
  EXPECT_TRUE(TakeQueuedCommandLineRaw().isEmpty());
  EXPECT_EQ(ModeOf(TwinlarkRuntimeDir()), 0700u);
  EXPECT_EQ(ModeOf(TwinlarkRuntimeDir() + "/Queue"), 0700u);
}

TEST(QueueTest, EntriesAreNamedBySenderAndPositionAndSorted) {
  const QString q = TwinlarkRuntimeDir() + "/Queue";
  QDir().mkpath(q);
  // Entries of two earlier senders (written as the sender does), plus a stranger's file that is not an entry.
  for (const auto& [name, value] : std::vector<std::pair<QString, QByteArray>>{
           {"900_2", "/b"}, {"12_1", "/first"}, {"900_10", "/c"}, {"900_1", "/a"}, {"notes.txt", "/x"}}) {
    QFile f(q + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(value);
  }
  EXPECT_EQ(TakeQueuedCommandLine(), (QStringList{"/first", "/a", "/b", "/c"}));
  EXPECT_TRUE(QFile::exists(q + "/notes.txt"));
  QFile::remove(q + "/notes.txt");

  ASSERT_TRUE(QueueCommandLine(QList<QByteArray>{"/only"}));
  EXPECT_TRUE(QFile::exists(q + QStringLiteral("/%1_1").arg(::getpid())));
  EXPECT_EQ(TakeQueuedCommandLine(), QStringList{"/only"});
}

TEST(QueueTest, StartWithoutArgumentsWritesNothing) {
  QueueMessageId = 0;
  EXPECT_TRUE(QueueCommandLine(QList<QByteArray>{}));
  EXPECT_NE(QueueMessageId, 0);
  EXPECT_TRUE(TakeQueuedCommandLine().isEmpty());
}

TEST(QueueTest, ListenerDispatchesQueueAndActivateMessages) {
  TQueueListener listener;
  int queued = 0, activated = 0;
  listener.OnQueueAdd = [&] { ++queued; };
  listener.OnActivate = [&] { ++activated; };
  ASSERT_TRUE(listener.Start());
  EXPECT_EQ(ModeOf(QueueSocketPath()) & 077, 0u);

  EXPECT_TRUE(PostAndPump(QueueMessageName));
  EXPECT_TRUE(PostAndPump(ActivateMessageName));
  EXPECT_FALSE(PostAndPump("SOMETHING_ELSE"));  // not ours: not taken
  EXPECT_TRUE(PumpUntil([&] { return queued == 1 && activated == 1; }));

  listener.Stop();
  EXPECT_FALSE(PostQueueMessage(QueueMessageName));
  // A socket file left behind by an instance that died does not keep the next one from listening.
  QFile stale(QueueSocketPath());
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  EXPECT_TRUE(listener.Start());
}

TEST(QueueTest, MessageLinesAreSplitWhereverTheBytesBreak) {
  struct TCase {
    QByteArray Bytes;
    QList<TQueueMessage> Want;
    bool Refused;
  };
  const QByteArray longLine(TQueueMessageParser::MaxLineBytes + 1, 'x');
  const std::vector<TCase> cases{
      {"ZUQ_QUEUE_ADD\n", {TQueueMessage::QueueAdd}, false},
      {" ZUQ_ACTIVATE\r\nZUQ_QUEUE_ADD\nSOMETHING\n\n",
       {TQueueMessage::Activate, TQueueMessage::QueueAdd, TQueueMessage::Unknown, TQueueMessage::Unknown}, false},
      {"ZUQ_QUEUE_ADD", {}, false},  // no end yet
      {longLine + "\nZUQ_QUEUE_ADD\n", {}, true},
      {"ZUQ_ACTIVATE\n" + longLine, {TQueueMessage::Activate}, true},
  };
  for (const TCase& c : cases) {
    // Whole, and one byte at a time: the same messages.
    for (qsizetype step : {c.Bytes.size(), qsizetype(1)}) {
      TQueueMessageParser parser;
      QList<TQueueMessage> got;
      for (qsizetype at = 0; at < c.Bytes.size(); at += step)
        parser.Feed(c.Bytes.constData() + at, std::min(step, c.Bytes.size() - at), got);
      EXPECT_EQ(got, c.Want) << c.Bytes.toStdString();
      EXPECT_EQ(parser.Refused(), c.Refused) << c.Bytes.toStdString();
      EXPECT_LE(parser.PendingBytes(), TQueueMessageParser::MaxLineBytes);
    }
  }
}

namespace {

int OpenDescriptorCount() { return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

// Connects without sending anything; -1 when no descriptor is left or the listener's queue is full.
int ConnectIdle(const QByteArray& Path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, Path.constData(), static_cast<size_t>(Path.size()));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the listener has closed its end of Fd.
bool ClosedByPeer(int Fd) {
  pollfd p{Fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(Fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

// A careless client of the same user opens connections and sends nothing, as many as the descriptors allow: the
// listener holds only a few of them and only briefly (the rest of the process keeps its descriptors), keeps
// listening when an accept fails for want of a descriptor, and takes the next real message.
TEST(QueueTest, IdleConnectionsUnderALowDescriptorLimitDoNotEndListening) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker probes memory through a pipe of its own; with every descriptor taken it
  // reads a sound object as a broken one, so this flood runs in the plain build only.
  GTEST_SKIP() << "the sanitizers need spare descriptors";
#endif
  TQueueListener listener;
  int queued = 0;
  listener.OnQueueAdd = [&] { ++queued; };
  ASSERT_TRUE(listener.Start());
  const QByteArray path = QFile::encodeName(QueueSocketPath());

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(OpenDescriptorCount() + 48);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Rounds of connecting until no descriptor is left, each followed by the listener's turn to accept.
  std::vector<int> idle;
  int listenerHeld = 0;
  for (int round = 0; round < 20; ++round) {
    for (int fd; idle.size() < 400 && (fd = ConnectIdle(path)) >= 0;) idle.push_back(fd);
    PumpUntil([] { return false; }, 50);
    listenerHeld = std::max(listenerHeld, listener.ConnectionCount());
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

  EXPECT_GT(idle.size(), 40u);
  EXPECT_LE(listenerHeld, TQueueListener::MaxConnections);
  EXPECT_TRUE(listener.IsListening());
  EXPECT_TRUE(QFileInfo::exists(QueueSocketPath()));
  // Connections that send nothing are closed after a short time.
  EXPECT_TRUE(PumpUntil([&] { return std::all_of(idle.begin(), idle.end(), ClosedByPeer); }));
  for (int fd : idle) ::close(fd);

  EXPECT_TRUE(PostAndPump(QueueMessageName));
  EXPECT_TRUE(PumpUntil([&] { return queued == 1; }));
}

// Written is not taken: a listener that never reads the message, or closes the connection unread, makes the
// sender report it; a hand-over whose message was never taken removes what it queued.
TEST(QueueTest, AMessageThatWasNotTakenIsReportedAndItsEntriesRemoved) {
  const QByteArray path = QFile::encodeName(QueueSocketPath());
  ::unlink(path.constData());
  const int mute = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(mute, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(mute, 8), 0);
  EXPECT_FALSE(PostQueueMessage(QueueMessageName));  // connected, written, never read
  ::close(mute);
  ::unlink(path.constData());

  // Nobody listens (the running instance's listener is gone).
  ASSERT_TRUE(QueueCommandLine(QList<QByteArray>{"/handed/over"}));
  EXPECT_FALSE(FinishQueueHandOver(300));
  EXPECT_TRUE(TakeQueuedCommandLine().isEmpty());
}

TEST(QueueTest, PeerCredentialsAreThisUser) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_TRUE(PeerIsSameUser(sv[0]));
  ::close(sv[0]);
  ::close(sv[1]);
  EXPECT_FALSE(PeerIsSameUser(-1));
}

// A second start of the program (this test binary run again) hands a relative folder to the first instance:
// it arrives absolute, and the second start asks the first one for its window instead of running.
TEST(QueueTest, SecondProcessHandsFolderToFirstInstance) {
  const QByteArray childRuntime = qgetenv(kChildRuntimeVar);
  if (!childRuntime.isEmpty()) {
    // The second process: share the first one's runtime folder, as two starts by one user do.
    qputenv("XDG_RUNTIME_DIR", childRuntime);
    EXPECT_FALSE(CheckSingleInstance());
    EXPECT_TRUE(QueueCommandLine(QList<QByteArray>{"photos/../photos/2024", "-wait", "3"}));
    // The first instance is still starting: the message is offered again until it listens.
    EXPECT_TRUE(FinishQueueHandOver(20000));
    ActivateMainWindow();
    return;
  }

  TempTree t;
  t.mkdir("cwd/photos/2024");
  ASSERT_TRUE(CheckSingleInstance());
  int activated = 0, queued = 0;
  SetMainWindowActivator([&] { ++activated; });
  TQueueListener listener;
  listener.OnQueueAdd = [&] { ++queued; };
  listener.OnActivate = [&] { ActivateMainWindow(); };

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildRuntimeVar, qEnvironmentVariable("XDG_RUNTIME_DIR"));
  child.setProcessEnvironment(env);
  child.setWorkingDirectory(t.path("cwd"));
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=QueueTest.SecondProcessHandsFolderToFirstInstance"});
  ASSERT_TRUE(child.waitForStarted());
  // Listening starts only once the second process has queued its folder and found nobody listening.
  const QString entry = TwinlarkRuntimeDir() + QStringLiteral("/Queue/%1_1").arg(child.processId());
  EXPECT_TRUE(PumpUntil([&] { return QFileInfo::exists(entry) || child.state() == QProcess::NotRunning; }));
  ASSERT_TRUE(listener.Start());
  EXPECT_TRUE(PumpUntil([&] { return child.state() == QProcess::NotRunning && queued >= 1 && activated >= 1; }));
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

  EXPECT_EQ(TakeQueuedCommandLine(),
            (QStringList{QFileInfo(t.path("cwd")).canonicalFilePath() + "/photos/2024", "-wait", "3"}));
  SetMainWindowActivator(nullptr);
  ReleaseSingleInstance();
}

TEST(QueueTest, SymbolicLinksAreMadeInProcessWithoutReplacing) {
  TempTree t;
  const QString orig = t.write("orig.txt", "data");
  const QString link = t.path("link.txt");
  StartHelperListener();
  ASSERT_TRUE(RequestHelperSymLink(link, orig));
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), orig);
  const QString taken = t.write("taken.txt", "keep");
  errno = 0;
  EXPECT_FALSE(RequestHelperSymLink(taken, orig));
  EXPECT_EQ(errno, EEXIST);
  StopHelperListener();
  QFile f(taken);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "keep");
}

TEST(QueueTest, DesktopExecArgumentsAreEscaped) {
  const std::vector<std::pair<QString, QString>> cases{
      {"/usr/bin/twinlark", "/usr/bin/twinlark"},
      {"/opt/My App/twinlark", "\"/opt/My App/twinlark\""},
      // Inside quotes: \" \` \$ \\ ; then the string-value escape doubles every backslash.
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
      {"/opt/$HOME`x`", "\"/opt/\\\\$HOME\\\\`x\\\\`\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeDesktopExecArg(in), want) << in.toStdString();
}

TEST(QueueTest, FolderEntryFilesAreWrittenAndRemoved) {
  const QString program = "/opt/My App/it's \"twin\"lark";
  ASSERT_TRUE(EnableShellContextMenu(program));
  EXPECT_TRUE(IsShellContextMenuInstalled());
  const TShellMenuFiles f = ShellContextMenuFiles();
  EXPECT_TRUE(f.DesktopEntry.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + "/applications/"));

  QFile desktop(f.DesktopEntry);
  ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(desktop.readAll());
  EXPECT_TRUE(text.contains("Name=Find Duplicate Files\n"));
  EXPECT_TRUE(text.contains("MimeType=inode/directory;\n"));
  EXPECT_TRUE(text.contains("Exec=\"/opt/My App/it's \\\\\"twin\\\\\"lark\" %f\n")) << text.toStdString();

  QFile dolphin(f.DolphinMenu);
  ASSERT_TRUE(dolphin.open(QIODevice::ReadOnly));
  const QByteArray service = dolphin.readAll();
  EXPECT_TRUE(service.contains("X-KDE-ServiceTypes=KonqPopupMenu/Plugin"));
  // The main group needs its own name to be a valid desktop entry, besides the action's.
  const QByteArray mainGroup = service.left(service.indexOf("[Desktop Action"));
  EXPECT_TRUE(mainGroup.contains("\nName=Find Duplicate Files\n")) << service.toStdString();
  EXPECT_NE(ModeOf(f.DolphinMenu) & 0100, 0u);
  EXPECT_TRUE(QFile::exists(f.NemoAction));
  EXPECT_NE(ModeOf(f.NautilusScript) & 0100, 0u);

  // The Nautilus script hands the chosen folder to the program as one argument, however the path is spelled.
  const QByteArray script = [&] {
    QFile s(f.NautilusScript);
    s.open(QIODevice::ReadOnly);
    return s.readAll();
  }();
  EXPECT_TRUE(script.contains("exec '/opt/My App/it'\\''s \"twin\"lark' \"$@\""));

  EXPECT_TRUE(DisableShellContextMenu());
  EXPECT_FALSE(IsShellContextMenuInstalled());
  for (const QString& p : {f.DesktopEntry, f.DolphinMenu, f.NemoAction, f.NautilusScript})
    EXPECT_FALSE(QFile::exists(p));
  EXPECT_TRUE(DisableShellContextMenu());  // nothing left to remove is no failure
}

TEST(QueueTest, NautilusScriptRunsProgramWithFolder) {
  TempTree t;
  // A stand-in program whose path needs quoting; it records the arguments it was started with.
  const QString program = t.path("my prog's");
  {
    QFile p(program);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
  }
  ::chmod(QFile::encodeName(program).constData(), 0700);
  ASSERT_TRUE(EnableShellContextMenu(program));
  QProcess sh;
  sh.start(ShellContextMenuFiles().NautilusScript, {"/some folder/with $dollar"});
  ASSERT_TRUE(sh.waitForFinished(5000));
  QFile args(t.path("args.txt"));
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll(), "/some folder/with $dollar\n");
  DisableShellContextMenu();
}

// The lock is the user's for each display: a second login of the same user on another display (also one without
// XDG_RUNTIME_DIR, as in a container or after su) starts a window of its own, while a second start on the same
// display, written ":N" or ":N.0", finds the running instance and learns its process.
TEST(QueueTest, OneInstanceForEachDisplayOfTheUser) {
  constexpr char kChildVar[] = "TWINLARK_QUEUE_CHILD_FIRST";
  const QByteArray childExpects = qgetenv(kChildVar);
  if (!childExpects.isEmpty()) {
    // The parent's runtime folder, or none ("-"), in place of the private one every test binary starts with.
    const QByteArray runtime = qgetenv(kChildRuntimeVar);
    runtime == "-" ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);
    // Without it Qt's runtime folder lies in the temporary folder, which two logins share.
    qputenv("TMPDIR", qgetenv("TWINLARK_QUEUE_PARENT_TMP"));
    EXPECT_EQ(CheckSingleInstance(), childExpects == "first");
    if (childExpects == "second") EXPECT_EQ(RunningInstance().Pid, qgetenv("TWINLARK_QUEUE_PARENT_PID").toLongLong());
    ReleaseSingleInstance();
    return;
  }
  const QByteArray savedDisplay = qgetenv("DISPLAY"), savedWayland = qgetenv("WAYLAND_DISPLAY"),
                   savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  // Displays of this run alone: the runtime folder without XDG_RUNTIME_DIR is shared with every other test.
  const QByteArray display = ":" + QByteArray::number(7000 + ::getpid() % 50000);
  const QByteArray other = ":" + QByteArray::number(7000 + (::getpid() + 1) % 50000);
  for (const bool withRuntime : {true, false}) {
    SCOPED_TRACE(withRuntime ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
    if (!withRuntime) qunsetenv("XDG_RUNTIME_DIR");
    qputenv("DISPLAY", display);
    qunsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(TwinlarkRuntimeDir().isEmpty());
    EXPECT_TRUE(TwinlarkRuntimeDir().endsWith("/Twinlark-" + QString::fromLatin1(display)));
    ASSERT_TRUE(CheckSingleInstance());
    const struct {
      QByteArray Display;
      const char* Expect;
    } Starts[] = {{other, "first"}, {display, "second"}, {display + ".0", "second"}};
    for (const auto& S : Starts) {
      QProcess child;
      auto env = QProcessEnvironment::systemEnvironment();
      env.insert("DISPLAY", QString::fromLatin1(S.Display));
      env.insert(kChildVar, S.Expect);
      env.insert(kChildRuntimeVar, withRuntime ? QString::fromLocal8Bit(savedRuntime) : QStringLiteral("-"));
      env.insert("TWINLARK_QUEUE_PARENT_PID", QString::number(::getpid()));
      env.insert("TWINLARK_QUEUE_PARENT_TMP", qEnvironmentVariable("TMPDIR"));
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QueueTest.OneInstanceForEachDisplayOfTheUser"});
      ASSERT_TRUE(child.waitForFinished(20000));
      const QByteArray out = child.readAll();
      EXPECT_EQ(child.exitCode(), 0) << S.Display.constData() << "\n" << out.constData();
      EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
    ReleaseSingleInstance();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
  }
  savedDisplay.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", savedDisplay);
  if (!savedWayland.isNull()) qputenv("WAYLAND_DISPLAY", savedWayland);
}

// What a start that hands over says on standard error: that the program runs, on which display, in which process,
// and what became of this start's folders.
TEST(QueueTest, AHandOverSaysWhichInstanceTookIt) {
  const TRunningInstance I{4312, QStringLiteral(":1")};
  EXPECT_EQ(HandOverNotice(I, true, true),
            QStringLiteral("twinlark: Twinlark is already running for this user on display :1 (process 4312); the folders "
                           "of this start were handed to its window. This start ends here.\n"));
  EXPECT_TRUE(HandOverNotice(I, false, true).contains(QStringLiteral("its window was asked to come to the front.")));
  EXPECT_TRUE(HandOverNotice(I, true, false).contains(QStringLiteral("did not take the folders handed to it")));
  EXPECT_EQ(HandOverNotice(TRunningInstance{}, true, true),
            QStringLiteral("twinlark: Twinlark is already running for this user; the folders of this start were handed to "
                           "its window. This start ends here.\n"));
}
