// A logout during a move, a trash run or an undo: the real window, in a child process of this test binary, gets
// SIGTERM at a fixed file; the next start (this process, the same settings folder) tells what was moved where and
// puts it back. The tree is judged by a manifest of paths and SHA-256 sums that sha256sum computes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <QScopeGuard>
#include <sys/mount.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqFileSystem.h"
#include "platform/zuqTrash.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqProgram.h"
#include "MainWindowFixture.h"

using namespace twinlark::test;

namespace {

// What the child does and when the signal comes.
constexpr const char* KindVar = "TWINLARK_SESSION_KIND";
constexpr const char* RootVar = "TWINLARK_SESSION_ROOT";  // the parent's private home (XDG folders)
constexpr const char* TreeVar = "TWINLARK_SESSION_TREE";  // the folder the test acts on

constexpr const char* KillVar = "TWINLARK_SESSION_KILL_AT";  // the file whose new name brings SIGKILL

constexpr int Files = 40;
constexpr int SignalAt = 8;        // the move's and the trash run's file that brings SIGTERM
constexpr int UndoFiles = 12;
constexpr int UndoSignalAt = 3;    // the undo's file that brings it

// "sha256  ./path" lines of every file below Folder, sorted by path, as find and sha256sum give them.
QString Manifest(const QString& Folder) {
  QProcess P;
  P.setWorkingDirectory(Folder);
  P.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find . -type f -print0 | sort -z | xargs -0r sha256sum")});
  P.waitForFinished(30000);
  return QString::fromUtf8(P.readAllStandardOutput());
}

// The sum sha256sum gives for one file.
QString Sha256(const QString& Path) {
  QProcess P;
  P.start(QStringLiteral("sha256sum"), {QStringLiteral("-b"), Path});
  P.waitForFinished(30000);
  return QString::fromUtf8(P.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QStringList FilesBelow(const QString& Folder) {
  QStringList L;
  QDirIterator It(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (It.hasNext()) L << It.next();
  L.sort();
  return L;
}

QString LogText(const QString& Folder) {
  QString All;
  for (const QString& F : FilesBelow(Folder)) {
    QFile Log(F);
    if (Log.open(QIODevice::ReadOnly)) All += ZuqDecodeText(Log.readAll());  // UTF-16 with its byte-order mark
  }
  return All;
}

// A kill at the moment a file's new name appears (in the move's folder or the trash), before the action's own line
// is written: the naming calls pass through and count.
int gKillAt = 0, gNamed = 0;
int (*gRename)(const char*, const char*) = nullptr;
int (*gLink)(int, const char*, int, const char*, int) = nullptr;
void KillOnName(const char* To) {
  const QByteArray T(To);
  // A copy to another volume names its finished file relative to the folder's descriptor, and a put-back names it
  // through its folder opened without following links (/proc/self/fd/<n>/<name>).
  if (T.endsWith(".bin") &&
      (T.contains("/moved/") || T.contains("/files/") || T.contains("/src/dup/") || T.startsWith("/proc/self/fd/") ||
       !T.contains('/')) &&
      ++gNamed == gKillAt)
    ::raise(SIGKILL);
}
int RenameThenKill(const char* From, const char* To) {
  const int R = gRename(From, To);
  if (R == 0) KillOnName(To);
  return R;
}
int LinkThenKill(int FromDir, const char* From, int ToDir, const char* To, int Flags) {
  const int R = gLink(FromDir, From, ToDir, To, Flags);
  if (R == 0) KillOnName(To);
  return R;
}

// The session ends while the start-up's "Put them back now?" is shown: the signal comes, and the question goes
// unanswered as a dialog closed by the window's close does.
class TSignalAtQuestion : public TScriptedDialogs {
 public:
  int Asked = 0;
  int MessageDlg(const QString& Msg, TMsgDlgType Type, TMsgDlgButtons Buttons) override {
    if (!Msg.contains(QStringLiteral("Put them back now?"))) return TScriptedDialogs::MessageDlg(Msg, Type, Buttons);
    ++Asked;
    ::raise(SIGTERM);
    return mrCancel;
  }
};

class SessionEndTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    // The child works in the parent's settings, log, trash and tree.
    if (!qEnvironmentVariableIsEmpty(RootVar)) SetupPrivateEnvironment(qEnvironmentVariable(RootVar));
    MainWindowFixture::SetUp();
    Settings.EnableLogging = true;
  }
  static QString Work() { return qEnvironmentVariable(TreeVar); }

  // The parent: a tree of pairs (keep/fN, dup/fN), the child run, and what it left.
  QString MakeTree(const QString& Base, int N) {
    for (int I = 0; I < N; ++I) {
      const QByteArray Bytes = RandomBytes(3000 + I, 500 + I);
      Tree.write(QStringLiteral("%1/src/keep/f%2.bin").arg(Base).arg(I), Bytes);
      Tree.write(QStringLiteral("%1/src/dup/sub%2/f%3.bin").arg(Base).arg(I % 3).arg(I), Bytes);
    }
    QDir().mkpath(Tree.path(Base + "/logs"));
    return Tree.path(Base);
  }
  void RunChild(const QString& Kind, const QString& Work, int KillAt = 0) {
    QProcess Child;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    if (KillAt > 0) Env.insert(KillVar, QString::number(KillAt));
    Env.insert(KindVar, Kind);
    Env.insert(RootVar, QFileInfo(qEnvironmentVariable("HOME")).absolutePath());
    Env.insert(TreeVar, Work);
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Child.setProcessEnvironment(Env);
    Child.setProcessChannelMode(QProcess::MergedChannels);
    Child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionEndTest.ChildRun")});
    ASSERT_TRUE(Child.waitForFinished(120000));
    const QString Out = QString::fromUtf8(Child.readAll());
    if (KillAt > 0) {
      ASSERT_EQ(Child.exitStatus(), QProcess::CrashExit) << Out.toStdString();
      return;
    }
    ASSERT_EQ(Child.exitStatus(), QProcess::NormalExit) << Out.toStdString();
    ASSERT_EQ(Child.exitCode(), 0) << Out.toStdString();
    ASSERT_TRUE(Out.contains("[  PASSED  ] 1 test")) << Out.toStdString();
  }
  // The next start: the window's start-up sequence asks, Yes puts the files back.
  void NextStart(const QString& Work) {
    Settings.LogDirectory = Work + "/logs";
    Dlg.Answer(mrYes);
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 2; }, 20000)) << MessageBoxTexts().join("|").toStdString();
  }
};

}  // namespace

// The child: the real window with the program's own signal handling; the signal is raised when the journal has
// taken a fixed file. Skipped unless the test below starts it.
TEST_F(SessionEndTest, ChildRun) {
  const QString Kind = qEnvironmentVariable(KindVar);
  if (Kind.isEmpty()) GTEST_SKIP() << "run by the other tests of SessionEndTest in a child process";
  const QString W = Work();
  Settings.LogDirectory = W + "/logs";
  if (!qEnvironmentVariableIsEmpty(KillVar)) {
    gKillAt = qEnvironmentVariableIntValue(KillVar);
    gRename = twinlark::platform::NamingCalls().RenameNoReplace;
    gLink = twinlark::platform::NamingCalls().Link;
    twinlark::platform::NamingCalls().RenameNoReplace = RenameThenKill;
    twinlark::platform::NamingCalls().Link = LinkThenKill;
  }
  if (Kind == "putback") {
    // The start-up's put-back, answered Yes; the kill comes as a file is back at its place.
    ASSERT_TRUE(QFile::copy(W + "/journal.copy", DefaultUndoJournalFile()));
    Dlg.Answer(mrYes);
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 2; }, 20000));
    return;
  }
  if (Kind == "question") {
    // The journal the move's run left (the fixture's set-up removed the file).
    ASSERT_TRUE(QFile::copy(W + "/journal.copy", DefaultUndoJournalFile()));
    TSignalAtQuestion Question;
    SetDialogs(&Question);
    ShowWindow();  // the hooks are in place before the start-up asks
    InstallMainWindowHooks(Main.get());
    ASSERT_TRUE(WaitFor([&] { return Main->Exiting() || !Main->isVisible(); }, 20000));
    RemoveMainWindowHooks();
    Main.reset();
    SetDialogs(&Dlg);
    EXPECT_EQ(Question.Asked, 1);
    return;
  }
  OpenWindow();
  InstallMainWindowHooks(Main.get());
  const int N = Kind == "undo" ? UndoFiles : Files;
  ScanFolder(W + "/src", 2 * N);
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R) {
    QString S;
    GetItemFullName(EngineItem(R), S);
    if (S.contains("/dup/")) SetItemSelected(EngineItem(R), true);
  }
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(W + "/moved");
    F.chkKFS->setChecked(true);
    F.Button1->click();
    return F.result();
  };
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  int Done = 0, Undone = 0;
  const bool RaiseOnUndo = Kind == "undo";
  UndoJournalHooks.Written = [&](const TJournalEntry&, bool IsUndo) {
    if (gKillAt > 0) return;
    if (IsUndo ? ++Undone == UndoSignalAt && RaiseOnUndo : ++Done == SignalAt && !RaiseOnUndo) ::raise(SIGTERM);
  };
  if (Kind == "trash")
    Main->Actions()->DeleteSelected();
  else
    Main->Actions()->MoveSelected();
  if (Kind == "undo") {
    ASSERT_EQ(Done, UndoFiles);
    Main->Actions()->UndoLastAction();
  }
  ASSERT_TRUE(WaitFor([&] { return Main->Exiting(); }, 20000));
  UndoJournalHooks.Written = nullptr;
  RemoveMainWindowHooks();
  // No question was left for a session that has ended.
  for (const QString& T : MessageBoxTexts()) ADD_FAILURE() << T.toStdString();
}

TEST_F(SessionEndTest, ASignalDuringAMoveOrTrashStopsAfterTheFileInHandAndTheNextStartPutsItBack) {
  for (const QString Kind : {QStringLiteral("move"), QStringLiteral("trash")}) {
    SCOPED_TRACE(Kind.toStdString());
    const QString W = MakeTree(Kind, Files);
    const QString Before = Manifest(W + "/src");
    ASSERT_EQ(Before.count('\n'), 2 * Files);
    RunChild(Kind, W);
    // The action stopped after the file in hand: SignalAt files went, every other one stayed.
    const QStringList Left = FilesBelow(W + "/src/dup");
    EXPECT_EQ(Left.size(), Files - SignalAt);
    QStringList Gone;
    for (int I = 0; I < Files; ++I) {
      const QString P = W + QStringLiteral("/src/dup/sub%1/f%2.bin").arg(I % 3).arg(I);
      if (!Left.contains(P)) Gone << P;
    }
    ASSERT_EQ(Gone.size(), SignalAt);
    if (Kind == "move") EXPECT_EQ(FilesBelow(W + "/moved").size(), SignalAt);
    // The log has the counts and names every file that went, with where it went.
    const QString Log = LogText(W + "/logs");
    EXPECT_TRUE(Log.contains("SIGTERM received")) << Log.toStdString();
    EXPECT_TRUE(Log.contains(QStringLiteral("stopped because the session ends, after %1 of %2 files: %1 done, 0 failed, %3 not tried")
                                 .arg(SignalAt)
                                 .arg(Files)
                                 .arg(Files - SignalAt)))
        << Log.toStdString();
    for (const QString& P : Gone) EXPECT_TRUE(Log.contains(P + " -> ")) << P.toStdString();
    ASSERT_TRUE(QFile::exists(DefaultUndoJournalFile()));

    NextStart(W);
    const QStringList Said = MessageBoxTexts();
    EXPECT_TRUE(Said[0].contains(QStringLiteral("while %1 files of its actions could still be undone").arg(SignalAt)))
        << Said[0].toStdString();
    for (const QString& P : Gone) EXPECT_TRUE(Said[0].contains(P + " -> ")) << P.toStdString();
    EXPECT_TRUE(Said[1].startsWith("Action completed successfully!")) << Said[1].toStdString();
    EXPECT_EQ(Manifest(W + "/src"), Before);
    EXPECT_TRUE(FilesBelow(W + "/moved").isEmpty());
    // The folders the move made went with the files.
    EXPECT_FALSE(QFileInfo::exists(W + "/moved/sub0")) << "moved folders left behind";
    EXPECT_FALSE(QFile::exists(DefaultUndoJournalFile()));
    Main.reset();
    Dlg.Calls.clear();
  }
}

// SIGKILL the moment a file's new name appears, before the action's line (a move on one disk, one to a tmpfs, a
// trash run), at a file drawn at random: the next start offers exactly the files that are away from their places,
// and Yes gives the tree back byte for byte with nothing left in the move's folder or the trash.
TEST_F(SessionEndTest, AKillTheMomentAFileIsAtItsNewNameLeavesItOfferedAndPutBack) {
  const unsigned Seed = static_cast<unsigned>(::time(nullptr));
  SCOPED_TRACE(Seed);
  std::srand(Seed);
  for (const QString Kind : {QStringLiteral("move"), QStringLiteral("tmpfs"), QStringLiteral("trash")}) {
    const int KillAt = 1 + std::rand() % Files;
    SCOPED_TRACE((Kind + " killed at file " + QString::number(KillAt)).toStdString());
    const QString W = MakeTree("kill-" + Kind, Files);
    const QString Before = Manifest(W + "/src");
    // What earlier tests of the same process left in the trash is not this run's.
    const QString TrashFiles = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    const QStringList TrashBefore = FilesBelow(TrashFiles);
    QByteArray Moved = QFile::encodeName(W + "/moved");
    if (Kind == "tmpfs") {
      QDir().mkpath(W + "/moved");
      if (::mount("tmpfs", Moved.constData(), "tmpfs", 0, "size=8m") != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs here: the move to another volume is not tried\n");
        continue;
      }
    }
    const auto Unmount = qScopeGuard([&] {
      if (Kind == "tmpfs") ::umount2(Moved.constData(), MNT_DETACH);
    });
    RunChild(Kind == "trash" ? "trash" : "move", W, KillAt);
    QStringList Away;
    for (int I = 0; I < Files; ++I) {
      const QString P = W + QStringLiteral("/src/dup/sub%1/f%2.bin").arg(I % 3).arg(I);
      if (!QFileInfo::exists(P)) Away << P;
    }
    // On one disk the file is away once its new name is there; from another volume its copy is whole then, and the
    // source goes right after.
    EXPECT_EQ(Away.size(), Kind == "tmpfs" ? KillAt - 1 : KillAt);
    Away.sort();
    if (Away.isEmpty()) continue;
    // The journal holds exactly the files that are away.
    QStringList Held;
    for (const TJournalEntry& E : ReadUndoJournal(DefaultUndoJournalFile())) Held << QFile::decodeName(E.Place);
    Held.sort();
    EXPECT_EQ(Held, Away);
    // The next start puts them back and is killed on its way; the start after it offers what is still away.
    const int PutBackKillAt = 1 + std::rand() % Away.size();
    SCOPED_TRACE(("put-back killed at file " + QString::number(PutBackKillAt)).toStdString());
    QFile::remove(W + "/journal.copy");
    ASSERT_TRUE(QFile::copy(DefaultUndoJournalFile(), W + "/journal.copy"));
    RunChild("putback", W, PutBackKillAt);
    QStringList StillAway;
    for (const QString& P : Away)
      if (!QFileInfo::exists(P)) StillAway << P;
    EXPECT_EQ(StillAway.size(), Away.size() - PutBackKillAt);
    // From another volume the file killed on its way back is whole at its place and still where the move put it:
    // offered once more, and Yes ends its move back.
    const int Offered = StillAway.size() + (Kind == "tmpfs" ? 1 : 0);
    if (Offered == 0) {
      EXPECT_EQ(Manifest(W + "/src"), Before);
      EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
      continue;
    }
    NextStart(W);
    const QStringList Again = MessageBoxTexts();
    EXPECT_TRUE(Again[0].contains(Offered == 1 ? QStringLiteral("while 1 file of its actions")
                                               : QStringLiteral("while %1 files of its actions").arg(Offered)))
        << Again[0].toStdString();
    EXPECT_TRUE(Again[1].startsWith("Action completed successfully!")) << Again[1].toStdString();
    EXPECT_EQ(Manifest(W + "/src"), Before);
    QStringList Stray = FilesBelow(W + "/moved") + FilesBelow(TrashFiles);
    for (const QString& F : TrashBefore) Stray.removeOne(F);
    EXPECT_EQ(Stray.size(), Kind == "tmpfs" ? 1 : 0) << Stray.join('\n').toStdString();
    Main.reset();
    Dlg.Calls.clear();
  }
}

// The journal of another copy of the program that still runs (another session on the same home folder, whose
// single-instance lock lies elsewhere; flock(1) holds its lock here): a start neither offers its files nor changes
// it, and that start's close leaves it as it was; once the other copy has ended, the next start offers them.
TEST_F(SessionEndTest, AJournalAnotherRunningCopyHoldsIsNeitherOfferedNorChanged) {
  if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) GTEST_SKIP() << "flock(1) is not installed";
  const QString W = MakeTree("held", Files);
  RunChild("move", W);
  const QString Journal = DefaultUndoJournalFile();
  QFile J(Journal);
  ASSERT_TRUE(J.open(QIODevice::ReadOnly));
  const QByteArray Bytes = J.readAll();
  J.close();
  ASSERT_FALSE(Bytes.isEmpty());
  const QString Moved = Manifest(W + "/moved");

  QProcess Other;  // holds the lock until its input ends
  Other.start(QStringLiteral("flock"), {Journal + QStringLiteral(".lock"), QStringLiteral("cat")});
  ASSERT_TRUE(Other.waitForStarted());
  ASSERT_TRUE(WaitFor([&] {
    return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), Journal + QStringLiteral(".lock"),
                                                        QStringLiteral("true")}) == 1;
  }, 10000));
  Settings.LogDirectory = W + "/logs";
  Dlg.Answer(mrYes);
  OpenWindow();
  const QTimer* Check = Main->findChild<QTimer*>(QStringLiteral("CheckTimer"));
  ASSERT_TRUE(Check);
  ASSERT_TRUE(WaitFor([&] { return !Check->isActive(); }, 20000));
  QCoreApplication::processEvents();
  for (const QString& T : MessageBoxTexts()) EXPECT_FALSE(T.contains("Put them back now?")) << T.toStdString();
  EXPECT_TRUE(LogText(W + "/logs").contains("belongs to another running copy of the program"));
  Main.reset();
  Dlg.Calls.clear();
  ASSERT_TRUE(J.open(QIODevice::ReadOnly));
  EXPECT_EQ(J.readAll(), Bytes);
  J.close();
  EXPECT_EQ(Manifest(W + "/moved"), Moved);

  Other.closeWriteChannel();
  ASSERT_TRUE(Other.waitForFinished(10000));
  NextStart(W);
  EXPECT_TRUE(MessageBoxTexts()[0].contains(QStringLiteral("while %1 files of its actions could still be undone").arg(SignalAt)))
      << MessageBoxTexts()[0].toStdString();
  EXPECT_TRUE(FilesBelow(W + "/moved").isEmpty());
  Main.reset();
  Dlg.Calls.clear();
}

TEST_F(SessionEndTest, ASignalDuringAnUndoLeavesTheRestForTheNextStart) {
  const QString W = MakeTree("undo", UndoFiles);
  const QString Before = Manifest(W + "/src");
  RunChild("undo", W);
  // UndoSignalAt files came back before the signal stopped the undo; the others are still moved.
  EXPECT_EQ(FilesBelow(W + "/src/dup").size(), UndoSignalAt);
  EXPECT_EQ(FilesBelow(W + "/moved").size(), UndoFiles - UndoSignalAt);
  const QString Log = LogText(W + "/logs");
  EXPECT_TRUE(Log.contains(QStringLiteral("Undo stopped because the session ends: %1 of %2 files were put back")
                               .arg(UndoSignalAt)
                               .arg(UndoFiles)))
      << Log.toStdString();

  NextStart(W);
  EXPECT_TRUE(MessageBoxTexts()[0].contains(
      QStringLiteral("while %1 files of its actions could still be undone").arg(UndoFiles - UndoSignalAt)));
  EXPECT_EQ(Manifest(W + "/src"), Before);
  EXPECT_TRUE(FilesBelow(W + "/moved").isEmpty());
}

// A logout while the start-up asks "Put them back now?" is no answer: the record stays, and the start after it
// offers the same files and puts them back.
TEST_F(SessionEndTest, ASignalWhileThePutBackQuestionIsShownKeepsTheRecordForTheNextStart) {
  const QString W = MakeTree("question", Files);
  const QString Before = Manifest(W + "/src");
  RunChild("move", W);
  const QStringList Moved = FilesBelow(W + "/moved");
  ASSERT_EQ(Moved.size(), SignalAt);
  ASSERT_EQ(ReadUndoJournal(DefaultUndoJournalFile()).size(), std::size_t(SignalAt));
  ASSERT_TRUE(QFile::copy(DefaultUndoJournalFile(), W + "/journal.copy"));
  RunChild("question", W);
  EXPECT_TRUE(LogText(W + "/logs").contains("The session ended before the question was answered"));
  EXPECT_EQ(FilesBelow(W + "/moved"), Moved);
  ASSERT_EQ(ReadUndoJournal(DefaultUndoJournalFile()).size(), std::size_t(SignalAt));

  NextStart(W);
  EXPECT_TRUE(MessageBoxTexts()[0].contains(QStringLiteral("while %1 files of its actions could still be undone").arg(SignalAt)))
      << MessageBoxTexts()[0].toStdString();
  EXPECT_TRUE(MessageBoxTexts()[1].startsWith("Action completed successfully!")) << MessageBoxTexts()[1].toStdString();
  EXPECT_EQ(Manifest(W + "/src"), Before);
  EXPECT_TRUE(FilesBelow(W + "/moved").isEmpty());
}

// What no start can put back (a file deleted for good) is told once with its reason and never offered: the
// question counts and names only the moved file, Yes puts that one back, and the start after it tells nothing.
TEST_F(SessionEndTest, ADeleteForGoodIsToldOnceAndNeverOffered) {
  const QString W = Tree.path("told");
  Tree.write("told/moved/m.bin", "moved away");
  Tree.write("told/keep/d.bin", "the kept copy");
  QDir().mkpath(W + "/src");
  QDir().mkpath(W + "/logs");
  TJournalEntry M;
  M.Action = faMove;
  M.Place = QFile::encodeName(W + "/src/m.bin");
  M.Target = QFile::encodeName(W + "/moved/m.bin");
  ASSERT_EQ(twinlark::platform::ReadFileIdentity(M.Target, M.Identity), 0);
  TJournalEntry D;
  D.Action = faDelete;
  D.Place = QFile::encodeName(W + "/src/d.bin");
  D.Target = QFile::encodeName(W + "/keep/d.bin");
  SetUndoJournalFile(DefaultUndoJournalFile());
  ASSERT_TRUE(JournalActionDone(D));
  ASSERT_TRUE(JournalActionDone(M));
  SetUndoJournalFile(QString());

  Settings.LogDirectory = W + "/logs";
  Dlg.Answer(mrOk);
  Dlg.Answer(mrYes);
  OpenWindow();
  ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 3; }, 20000)) << MessageBoxTexts().join("|").toStdString();
  const QStringList Said = MessageBoxTexts();
  EXPECT_TRUE(Said[0].contains(W + "/src/d.bin -> deleted for good; a copy of it is \"" + W + "/keep/d.bin\""))
      << Said[0].toStdString();
  EXPECT_FALSE(Said[0].contains("Put them back now?"));
  EXPECT_TRUE(Said[1].contains("while 1 file of its actions could still be undone")) << Said[1].toStdString();
  EXPECT_FALSE(Said[1].contains("d.bin")) << Said[1].toStdString();
  EXPECT_TRUE(Said[2].startsWith("Action completed successfully!")) << Said[2].toStdString();
  EXPECT_TRUE(QFile::exists(W + "/src/m.bin"));
  Main.reset();
  Dlg.Calls.clear();

  OpenWindow();
  const QTimer* Check = Main->findChild<QTimer*>(QStringLiteral("CheckTimer"));
  ASSERT_TRUE(Check);
  ASSERT_TRUE(WaitFor([&] { return !Check->isActive(); }, 20000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(MessageBoxTexts().isEmpty()) << MessageBoxTexts().join("|").toStdString();
}

// A close the user confirmed ends the undo history: the next start has nothing to offer.
TEST_F(SessionEndTest, AClosedWindowLeavesNoJournal) {
  const QString W = MakeTree("closed", 2);
  Settings.LogDirectory = W + "/logs";
  OpenWindow();
  ScanFolder(W + "/src", 4);
  Dlg.DialogHandlers["TfmMove"] = [&](QDialog& D) {
    auto& F = static_cast<TfmMove&>(D);
    F.edFolder->setText(W + "/moved");
    F.Button1->click();
    return F.result();
  };
  EngineUnSelectAll(Model());
  for (int R = 0; R < Model()->RowCount(); ++R) {
    QString S;
    GetItemFullName(EngineItem(R), S);
    if (S.contains("/dup/")) SetItemSelected(EngineItem(R), true);
  }
  Main->Actions()->MoveSelected();
  EXPECT_EQ(ReadUndoJournal(DefaultUndoJournalFile()).size(), 2u);
  ASSERT_TRUE(Main->close());
  EXPECT_FALSE(QFile::exists(DefaultUndoJournalFile()));
}

// The next start's answers. No: the files stay where the move put them, and neither that start's close nor the
// start after it offers them again. Yes while two old places are taken by other files: those files are kept as
// they are (sha256sum), their moved copies stay where the move put them, the report names the two, and every
// other file is back.
TEST_F(SessionEndTest, AnsweredNoTheFilesStayAndAreNotOfferedAgainAndYesNeverPutsBackOverAFile) {
  {
    SCOPED_TRACE("No");
    const QString W = MakeTree("no", Files);
    RunChild("move", W);
    const QString Moved = Manifest(W + "/moved");
    ASSERT_EQ(FilesBelow(W + "/moved").size(), SignalAt);
    Settings.LogDirectory = W + "/logs";
    Dlg.Answer(mrNo);
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 1; }, 20000));
    EXPECT_TRUE(MessageBoxTexts()[0].contains("Put them back now?"));
    EXPECT_EQ(Manifest(W + "/moved"), Moved);
    EXPECT_EQ(FilesBelow(W + "/src/dup").size(), Files - SignalAt);
    EXPECT_TRUE(ReadUndoJournal(DefaultUndoJournalFile()).empty());
    Dlg.Answer(mrYes);
    ASSERT_TRUE(Main->close());
    Main.reset();
    Dlg.Calls.clear();
    EXPECT_FALSE(QFile::exists(DefaultUndoJournalFile()));
    // The start after that asks nothing about them.
    OpenWindow();
    const QTimer* Check = Main->findChild<QTimer*>(QStringLiteral("CheckTimer"));
    ASSERT_TRUE(Check);
    ASSERT_TRUE(WaitFor([&] { return !Check->isActive(); }, 20000));
    QCoreApplication::processEvents();
    for (const QString& T : MessageBoxTexts()) EXPECT_FALSE(T.contains("Put them back now?")) << T.toStdString();
    EXPECT_EQ(Manifest(W + "/moved"), Moved);
    Main.reset();
    Dlg.Calls.clear();
  }
  {
    SCOPED_TRACE("Yes with places taken");
    const QString W = MakeTree("taken", Files);
    RunChild("move", W);
    QStringList Gone;
    for (int I = 0; I < Files; ++I) {
      const QString P = W + QStringLiteral("/src/dup/sub%1/f%2.bin").arg(I % 3).arg(I);
      if (!QFile::exists(P)) Gone << P;
    }
    ASSERT_EQ(Gone.size(), SignalAt);
    // Two old places hold new files of the user now.
    const QStringList Taken = {Gone[0], Gone[SignalAt - 1]};
    QStringList TakenSums;
    for (const QString& P : Taken) {
      QFile F(P);
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write("the user's own new file at " + P.toUtf8());
      F.close();
      TakenSums << Sha256(P);
    }
    NextStart(W);
    const QStringList Said = MessageBoxTexts();
    EXPECT_TRUE(Said[1].contains(QStringLiteral("2 items of %1 were not moved back").arg(SignalAt))) << Said[1].toStdString();
    for (const QString& P : Taken) EXPECT_TRUE(Said[1].contains(P + " -> ")) << Said[1].toStdString();
    for (int I = 0; I < Taken.size(); ++I)
      EXPECT_EQ(Sha256(Taken[I]), TakenSums[I]) << Taken[I].toStdString();
    // The two moved copies stayed; the rest are back at their places.
    EXPECT_EQ(FilesBelow(W + "/moved").size(), 2);
    EXPECT_EQ(FilesBelow(W + "/src/dup").size(), Files);
    // Their records stay for a later start, once the places are free again.
    QStringList Held;
    for (const TJournalEntry& E : ReadUndoJournal(DefaultUndoJournalFile())) Held << QFile::decodeName(E.Place);
    Held.sort();
    QStringList TakenSorted = Taken;
    TakenSorted.sort();
    EXPECT_EQ(Held, TakenSorted);
  }
}

// A journal of 1,200 moves whose lines a killed start left twice (it took another copy's journal in and was
// killed before that journal went), with a damaged line among them: the question counts each file once, as every
// other count of the window is written.
TEST_F(SessionEndTest, ALongJournalFoundTwiceIsCountedOnceWithGroupedFigures) {
  constexpr int Moves = 1200;
  const QString W = Tree.path("long");
  QDir().mkpath(W + "/moved");
  QDir().mkpath(W + "/logs");
  const QString Other = QFileInfo(DefaultUndoJournalFile()).absolutePath() + "/undo-2.journal";
  SetUndoJournalFile(Other);
  for (int I = 0; I < Moves; ++I) {
    TJournalEntry M;
    M.Action = faMove;
    M.Place = QFile::encodeName(W + QStringLiteral("/src/f%1.bin").arg(I));
    M.Target = QFile::encodeName(W + QStringLiteral("/moved/f%1.bin").arg(I));
    {
      QFile F(QFile::decodeName(M.Target));
      ASSERT_TRUE(F.open(QIODevice::WriteOnly));
      F.write(QByteArray::number(I));
    }
    ASSERT_EQ(twinlark::platform::ReadFileIdentity(M.Target, M.Identity), 0);
    ASSERT_TRUE(JournalActionDone(M));
  }
  SetUndoJournalFile(QString());
  {
    QFile In(Other);
    ASSERT_TRUE(In.open(QIODevice::ReadOnly));
    QFile Out(DefaultUndoJournalFile());
    ASSERT_TRUE(Out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Out.write("A\t2\tdamaged\n" + In.readAll());
  }

  Settings.LogDirectory = W + "/logs";
  Dlg.Answer(mrNo);
  OpenWindow();
  ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() >= 1; }, 20000));
  const QString Said = MessageBoxTexts()[0];
  EXPECT_TRUE(Said.contains("while 1,200 files of its actions could still be undone")) << Said.toStdString();
  EXPECT_TRUE(Said.contains("... and 1,190 more (the log names them all).")) << Said.toStdString();
  EXPECT_FALSE(QFile::exists(Other));
  Main.reset();
  QFile::remove(DefaultUndoJournalFile());
}
