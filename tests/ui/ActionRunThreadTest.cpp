// A run of an action in the window acts on its files on a thread of its own: the window serves its timers and draws
// its rows meanwhile, Stop (the start button, Escape, the window's close) lands after the file in hand, and a
// question a file raises is asked on the window's thread while the run waits for the answer. Each run is made slow
// by construction: every journal line the run writes waits a moment on the run's thread.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include "MainWindowFixture.h"
#include "engine/zuqUndoJournal.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainActionsLogic.h"

using namespace twinlark::test;

namespace {

// Scripted answers that note whether each question came on the window's thread; the failure report is cancelled.
class TThreadDialogs : public TScriptedDialogs {
 public:
  std::function<int(const QString& Msg)> Handler;  // answers a question itself when it returns >= 0
  bool AllOnWindowThread = true;
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    AllOnWindowThread = AllOnWindowThread && QThread::currentThread() == qApp->thread();
    const int R = TScriptedDialogs::MessageDlg(Msg, DlgType, Buttons);
    if (Handler) {
      const int Own = Handler(Msg);
      if (Own >= 0) return Own;
    }
    return Buttons.testFlag(mbRetry) ? mrCancel : R;
  }
  int MessageDlgCheck(const QString& Msg, const QString& CheckText, bool& AChecked, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons) override {
    AllOnWindowThread = AllOnWindowThread && QThread::currentThread() == qApp->thread();
    TScriptedDialogs::MessageDlgCheck(Msg, CheckText, AChecked, DlgType, Buttons);
    return mrCancel;
  }
};

class ActionRunThreadTest : public MainWindowFixture<TThreadDialogs> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.AutoRemoveResolved = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    for (int K = 0; K < Files; ++K) {
      const QByteArray Data = RandomBytes(500, 900 + K);
      Tree.write(QStringLiteral("a/f%1").arg(K), Data);
      Tree.write(QStringLiteral("b/f%1").arg(K), Data);
      // The copies under b are the younger ones: the rule checks them.
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Tree.path(QStringLiteral("a/f%1").arg(K))).constData(),
                            Old, 0),
                0);
    }
    // One copy is read-only from the start (its mode changed after the scan would make it another file): with the
    // questions on, a move asks about it.
    ASSERT_EQ(::chmod(QFile::encodeName(Tree.path("b/f7")).constData(), 0444), 0);
    QDir().mkpath(Tree.path("moved"));
    // The slow step: each line of the journal waits on the run's thread, and tells where it was written.
    UndoJournalHooks.Written = [this](const TJournalEntry&, bool Undone) {
      if (Undone) return;
      if (QThread::currentThread() == qApp->thread()) LineOnWindowThread = true;
      ++Lines;
      QThread::msleep(25);
    };
    OpenWindow();
    ScanFolder(Tree.root(), 2 * Files);
    Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Dlg.Calls.clear();
  }
  void TearDown() override {
    UndoJournalHooks.Written = nullptr;
    MainWindowFixture::TearDown();
  }
  void Trash() {
    Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      F.rbMoveToRecycleBin->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Main->Actions()->DeleteSelected();
  }
  void Move() {
    Dlg.DialogHandlers["TfmMove"] = [this](QDialog& D) {
      auto& F = static_cast<TfmMove&>(D);
      F.edFolder->setText(Tree.path("moved"));
      F.chkKFS->setChecked(false);
      F.Button1->click();
      return F.result();
    };
    Main->Actions()->MoveSelected();
  }
  void StopDuringARun(bool ByKey) {
    int TicksWhileRunning = 0, DoneAtStop = -1;
    QTimer Tick;
    Tick.setInterval(5);
    QObject::connect(&Tick, &QTimer::timeout, Main.get(), [&] {
      if (Lines == 0 || DoneAtStop >= 0) return;
      ++TicksWhileRunning;
      // The grid draws the rows the run changes (it takes them between two files).
      Grid()->viewport()->repaint();
      if (Lines < 6) return;
      DoneAtStop = Lines;
      if (ByKey)
        QTest::keyClick(Main.get(), Qt::Key_Escape);
      else
        QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
    });
    Tick.start();
    if (ByKey)
      Move();
    else
      Trash();
    Tick.stop();
    EXPECT_FALSE(LineOnWindowThread) << "the files were acted on on the window's thread";
    EXPECT_GE(TicksWhileRunning, 2) << "the window served no timer while the files went";
    ASSERT_GE(DoneAtStop, 6);
    // The file in hand is finished; no other is begun (one more where the run's thread began it between the count
    // read and the click, on a loaded machine).
    EXPECT_LE(Lines.load(), DoneAtStop + 2);
    EXPECT_EQ(CopiesLeft(), Files - Lines.load());
    ASSERT_FALSE(MessageBoxTexts().isEmpty());
    EXPECT_TRUE(MessageBoxTexts().last().contains("not tried: the run was stopped"))
        << MessageBoxTexts().last().toStdString();
    EXPECT_TRUE(Dlg.AllOnWindowThread);
    EXPECT_FALSE(Main->InterfaceDisabled());
  }
  int CopiesLeft() const { return QDir(Tree.path("b")).entryList(QDir::Files).size(); }

  static constexpr int Files = 60;
  static inline const timespec Old[2] = {{1500000000, 0}, {1500000000, 0}};
  std::atomic<int> Lines{0};
  std::atomic<bool> LineOnWindowThread{false};
};

}  // namespace

// While the files go, a timer of the window keeps firing and the grid draws its rows; Stop by the start button
// (a trash) and by Escape (a move) lands after the file in hand, and the rest stay where they are, named in the
// report as not tried.
TEST_F(ActionRunThreadTest, TheWindowAnswersDuringATrashAndItsStopButtonLandsAfterTheFileInHand) { StopDuringARun(false); }

TEST_F(ActionRunThreadTest, TheWindowAnswersDuringAMoveAndEscapeLandsAfterTheFileInHand) { StopDuringARun(true); }

// The read-only question of a file in the middle of a move is asked on the window's thread; the run waits for the
// answer (no file goes meanwhile), the grid draws its rows meanwhile, and the answer is what the run does.
TEST_F(ActionRunThreadTest, AQuestionOfAFileIsAskedOnTheWindowsThreadWhileTheRunWaits) {
  const QString ReadOnly = Tree.path("b/f7");
  Settings.ShowConfMessages = true;
  int Asked = 0;
  bool RunWaited = true;
  Dlg.Handler = [&](const QString& Msg) {
    if (!Msg.contains("READ ONLY")) return -1;
    ++Asked;
    const int Before = Lines;
    Grid()->viewport()->repaint();
    Pump(150);
    RunWaited = RunWaited && Lines == Before;
    return int(mrNo);
  };
  Move();
  EXPECT_EQ(Asked, 1) << MessageBoxTexts().join("\n---\n").toStdString();
  EXPECT_TRUE(RunWaited) << "files went while the question waited for its answer";
  EXPECT_TRUE(Dlg.AllOnWindowThread);
  EXPECT_FALSE(LineOnWindowThread);
  // Answered No: that file stays, every other one went.
  EXPECT_TRUE(QFile::exists(ReadOnly));
  EXPECT_EQ(CopiesLeft(), 1);
}

// The window's close during a run asks; answered Yes, the run stops after the file in hand, no report waits for an
// answer, and the window closes once the run has ended.
TEST_F(ActionRunThreadTest, ClosingTheWindowDuringARunStopsItAndCloses) {
  int DoneAtClose = -1;
  Dlg.Handler = [&](const QString& Msg) { return Msg.contains("A file action is in progress") ? int(mrYes) : -1; };
  QTimer Tick;
  Tick.setInterval(5);
  QObject::connect(&Tick, &QTimer::timeout, Main.get(), [&] {
    if (Lines < 6 || DoneAtClose >= 0) return;
    DoneAtClose = Lines;
    Main->close();
  });
  Tick.start();
  Trash();
  Tick.stop();
  ASSERT_GE(DoneAtClose, 6);
  EXPECT_LE(Lines.load(), DoneAtClose + 2);
  EXPECT_EQ(CopiesLeft(), Files - Lines.load());
  for (const QString& T : MessageBoxTexts()) EXPECT_FALSE(T.contains("not tried")) << T.toStdString();
  EXPECT_TRUE(WaitFor([&] { return Main->Exiting(); }, 10000));
}
