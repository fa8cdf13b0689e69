// The dead-track cleaner window as the user meets it: Start lists the dead tracks by their whole paths in a
// window that can be resized, the list is copied and saved as text, and closing the window while the library
// is still being read ends at once.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "plugins/media/ui/zuqCleaner.h"
#include "plugins/media/zuqCleanerCore.h"
#include "support/FakeMediaLibrary.h"
#include "support/FakePlugins.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

struct CleanerWindowTest : ::testing::Test {
  void SetUp() override {
    ClearCleanerMessages();
  }
  void TearDown() override {
    CleanerConnectHook = nullptr;
    ClearCleanerMessages();
  }
};

QStringList Lines(const QListWidget* L) {
  QStringList Out;
  for (int I = 0; I < L->count(); ++I) Out << L->item(I)->text();
  return Out;
}

TEST_F(CleanerWindowTest, ListsWholePathsThatCanBeCopiedAndSaved) {
  TempTree Tree;
  FakeMediaLibrary Lib;
  const QString Deep = Tree.path(QStringLiteral("a folder with a long name/and another one below it/dead track.mp3"));
  Lib.addTrack(Deep);
  Lib.addTrack(Tree.write(QStringLiteral("alive.mp3"), "x"));
  TScriptedDialogs D;
  TScriptedDialogsScope Scope(D);
  TfmCleaner W;
  EXPECT_LT(W.minimumSize().width(), W.maximumSize().width());  // the window can be resized
  EXPECT_FALSE(W.txtInfo->text().contains(QStringLiteral("delete"), Qt::CaseInsensitive));
  W.bStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !W.Running() && !W.Timer1->isActive(); }, 20000));
  const QStringList Shown = Lines(W.lbMessageLog);
  ASSERT_TRUE(Shown.contains(Deep)) << Shown.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(Shown.last(), QStringLiteral("1 dead track found. The library file is not changed."));
  EXPECT_EQ(W.bStart->text(), QStringLiteral("Start"));

  // The paths only, without the status lines around them.
  W.bCopy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Deep + QLatin1Char('\n'));
  const QString Saved = Tree.path(QStringLiteral("dead.txt"));
  D.AnswerPaths({Saved});
  W.bSave->click();
  QFile F(Saved);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(F.readAll()), Deep + QLatin1Char('\n'));
}

// A library copied from another computer: every one of its tracks is dead, and all of them are listed, in
// order, each tick of the window taking what has come.
TEST_F(CleanerWindowTest, ListsThousandsOfDeadTracksWhole) {
  TempTree Tree;
  FakeMediaLibrary Lib;
  QStringList Want;
  for (int I = 0; I < 5000; ++I) Want.prepend(Lib.addTrack(QStringLiteral("/Users/anna/Music/%1.mp3").arg(I))->Location);
  TfmCleaner W;
  W.bStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !W.Running() && !W.Timer1->isActive(); }, 60000));
  EXPECT_EQ(W.ListText(), Want.join(QLatin1Char('\n')) + QLatin1Char('\n'));
  EXPECT_EQ(W.ProgressBar->value(), 100);
  // The paths, the lines around them, and where they went missing: "/Users" is not on this system, and no place
  // where drives are mounted, so no drive is asked about.
  EXPECT_EQ(W.lbMessageLog->count(), 5000 + 4);
  EXPECT_EQ(W.lbMessageLog->item(W.lbMessageLog->count() - 2)->text(),
            QStringLiteral("5,000 tracks under /Users, which does not exist."));
  EXPECT_EQ(W.lbMessageLog->item(W.lbMessageLog->count() - 1)->text(),
            QStringLiteral("5,000 dead tracks found. The library file is not changed."));
}

TEST_F(CleanerWindowTest, ClosingWhileTheLibraryIsReadEndsAtOnce) {
  std::atomic<bool> Reading{false};
  // A reading that only a stop ends (as a large library file's reading does).
  CleanerConnectHook = [&]() -> IiTunesPtr {
    Reading = true;
    while (!CleanerCancelFlag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw EMediaLibUnavailable("reading the library was cancelled");
  };
  TfmCleaner W;
  W.bStart->click();
  while (!Reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  W.bClose->click();  // returns only when the worker has ended
  EXPECT_FALSE(W.isVisible());
  EXPECT_TRUE(CleanerCancelFlag);
}

}  // namespace
