// The window's Undo puts its files back on a thread of its own: the window serves its timers and draws its rows
// meanwhile, the ring and the status line follow the share of files put back, Stop (the start button) lands after
// the file in hand and leaves the rest to a later Undo (and in the undo journal), and the window's close asks as it
// does during an action. Each undo is made slow by construction: every journal line of a file put back waits a
// moment on the undo's thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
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
#include "ui/zuqDialogHooks.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainActionsLogic.h"

using namespace twinlark::test;

namespace {

class TUndoDialogs : public TScriptedDialogs {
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
    return R;
  }
};

class UndoRunThreadTest : public MainWindowFixture<TUndoDialogs> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.AutoRemoveResolved = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    for (int K = 0; K < Files; ++K) {
      const QByteArray Data = RandomBytes(64, 300 + K);
      Tree.write(QStringLiteral("a/f%1").arg(K), Data);
      Tree.write(QStringLiteral("b/f%1").arg(K), Data);
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Tree.path(QStringLiteral("a/f%1").arg(K))).constData(),
                            Old, 0),
                0);
    }
    // The slow step: each file put back waits on the undo's thread, and tells where it was written.
    UndoJournalHooks.Written = [this](const TJournalEntry&, bool Undone) {
      if (!Undone) return;
      if (QThread::currentThread() == qApp->thread()) LineOnWindowThread = true;
      ++Back;
      QThread::msleep(3);
    };
    OpenWindow();
    ScanFolder(Tree.root(), 2 * Files);
    Main->Actions()->RunSelectionRule(MainActionsLogic::TSelectionRule::KeepOldest);
    Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      F.rbMoveToRecycleBin->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Main->Actions()->DeleteSelected();
    ASSERT_EQ(CopiesLeft(), 0);
    Dlg.Calls.clear();
  }
  void TearDown() override {
    UndoJournalHooks.Written = nullptr;
    MainWindowFixture::TearDown();
  }
  int CopiesLeft() const { return QDir(Tree.path("b")).entryList(QDir::Files).size(); }
  // The entries of the journal no undo has taken back yet.
  int OpenInJournal() const { return static_cast<int>(ReadUndoJournal(UndoJournalFile()).size()); }
  QPushButton* UndoButton() const { return Control<QPushButton>(Main.get(), "btnUndo"); }

  static constexpr int Files = 300;
  static inline const timespec Old[2] = {{1500000000, 0}, {1500000000, 0}};
  std::atomic<int> Back{0};
  std::atomic<bool> LineOnWindowThread{false};
};

}  // namespace

// Undo of a 300-file Trash through the Undo button: while the files come back the window serves a 5 ms timer and
// draws the grid, the ring shows the share done and the status line names the Undo; Stop on the start button lands
// after the file in hand, the user is told, the rest stay in the Trash and open in the journal, and the Undo button
// offers them again and brings them back.
TEST_F(UndoRunThreadTest, StopDuringAnUndoLeavesTheRestForTheNextUndo) {
  ASSERT_TRUE(UndoButton()->isEnabled());
  int TicksWhileRunning = 0, BackAtStop = -1, BackAtClick = -1, RingAtStop = -1;
  QString WaitAtStop;
  QTimer Tick;
  Tick.setInterval(5);
  QObject::connect(&Tick, &QTimer::timeout, Main.get(), [&] {
    if (Back == 0 || BackAtStop >= 0) return;
    ++TicksWhileRunning;
    Grid()->viewport()->repaint();
    if (Back < 100) return;
    BackAtStop = Back;
    RingAtStop = Control<QProgressBar>(Main.get(), "pbProgress")->value();
    WaitAtStop = Control<QLabel>(Main.get(), "txtWait")->text();
    QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
    BackAtClick = Back;  // Stop has been asked for once the click returns
  });
  Tick.start();
  QTest::mouseClick(UndoButton(), Qt::LeftButton);
  Tick.stop();
  EXPECT_FALSE(LineOnWindowThread) << "the files were put back on the window's thread";
  EXPECT_GE(TicksWhileRunning, 5) << "the window served no timer while the files came back";
  ASSERT_GE(BackAtStop, 100);
  // The ring follows the files put back (its figure is taken up to 50 ms late).
  EXPECT_GE(RingAtStop, 20);
  EXPECT_LE(RingAtStop, BackAtStop * 100 / Files);
  EXPECT_TRUE(WaitAtStop.startsWith("Undo: taking files back out of the Trash")) << WaitAtStop.toStdString();
  // At most the file in hand (and the one whose line was being written) comes back after Stop.
  EXPECT_LE(Back.load(), BackAtClick + 2);
  const int First = Back;
  EXPECT_EQ(CopiesLeft(), First);
  EXPECT_EQ(OpenInJournal(), Files - First);
  ASSERT_FALSE(MessageBoxTexts().isEmpty());
  EXPECT_TRUE(MessageBoxTexts().last().contains(QStringLiteral("Undo stopped: %1 of 300 files were put back").arg(First)))
      << MessageBoxTexts().last().toStdString();
  EXPECT_TRUE(Dlg.AllOnWindowThread);
  EXPECT_FALSE(Main->InterfaceDisabled());

  // The rest is offered again, and comes back.
  ASSERT_TRUE(UndoButton()->isEnabled());
  Settings.ShowConfMessages = true;
  QTest::mouseClick(UndoButton(), Qt::LeftButton);
  EXPECT_TRUE(MessageBoxTexts().join('\n').contains(QStringLiteral("Move %1 items to Recycle Bin").arg(Files - First)))
      << MessageBoxTexts().join("\n---\n").toStdString();
  EXPECT_EQ(CopiesLeft(), Files);
  EXPECT_EQ(OpenInJournal(), 0);
  EXPECT_FALSE(UndoButton()->isEnabled());
}

// The window's close during an Undo asks its own question; answered Yes, the undo stops after the file in hand, no
// report waits for an answer, and the window closes once the undo has ended.
TEST_F(UndoRunThreadTest, ClosingTheWindowDuringAnUndoAsksStopsAndCloses) {
  int BackAtClose = -1;
  QString Asked;
  Dlg.Handler = [&](const QString& Msg) {
    if (!Msg.contains("in progress")) return -1;
    Asked = Msg;
    return int(mrYes);
  };
  QTimer Tick;
  Tick.setInterval(5);
  QObject::connect(&Tick, &QTimer::timeout, Main.get(), [&] {
    if (Back < 30 || BackAtClose >= 0) return;
    BackAtClose = Back;
    Main->close();
  });
  Tick.start();
  QTest::mouseClick(UndoButton(), Qt::LeftButton);
  Tick.stop();
  ASSERT_GE(BackAtClose, 30);
  EXPECT_TRUE(Asked.startsWith("An Undo is in progress.")) << Asked.toStdString();
  EXPECT_LE(Back.load(), BackAtClose + 2);
  EXPECT_EQ(CopiesLeft(), Back.load());
  for (const QString& T : MessageBoxTexts()) EXPECT_FALSE(T.contains("Undo stopped")) << T.toStdString();
  EXPECT_TRUE(WaitFor([&] { return Main->Exiting(); }, 10000));
}
