// The window's wait for long work on the results: the window keeps its events going, takes no clicks meanwhile,
// shows the progress window with Stop after a moment, and Escape or Stop ends the work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "engine/zuqLongWork.h"
#include "ui/zuqLongWorkWait.h"

namespace {

class LongWorkWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window.resize(300, 200);
    auto* L = new QVBoxLayout(&Window);
    Button = new QPushButton(QStringLiteral("Delete"), &Window);
    L->addWidget(Button);
    QObject::connect(Button, &QPushButton::clicked, [this] { ++Clicks; });
    Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
    InstallWorkWaiter(&Window);
  }
  void TearDown() override { InstallWorkWaiter(nullptr); }

  // Work that runs until it is stopped (at most 10 s), counting its steps as progress.
  static void Endless(TWorkProgress& P) {
    P.Total = 1000;
    for (int I = 0; I < 10000 && !P.Stopped(); ++I) {
      P.Done = I % 1000;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  QProgressDialog* Progress() const { return Window.findChild<QProgressDialog*>(QStringLiteral("dlgLongWork")); }

  QWidget Window;
  QPushButton* Button = nullptr;
  int Clicks = 0;
};

}  // namespace

TEST_F(LongWorkWaitTest, EscapeStopsTheWorkAndClicksWaitForItsEnd) {
  bool SawProgress = false;
  QTimer::singleShot(WorkProgressDelayMs + 150, &Window, [&] {
    SawProgress = Progress() && Progress()->isVisible();
    // Escape where a user's key goes: the progress window in front.
    QWidget* Front = QApplication::focusWidget() ? QApplication::focusWidget() : Progress();
    QTest::keyClick(Front, Qt::Key_Escape);
    QTest::mouseClick(Button, Qt::LeftButton);  // not served: the work reads what the button would change
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunLongWork(TLongWorkKind::lwFilter, LongWorkRows(), Endless));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
  EXPECT_TRUE(SawProgress);
  EXPECT_EQ(Clicks, 0);
  EXPECT_EQ(Progress(), nullptr);  // gone with the work
  QTest::mouseClick(Button, Qt::LeftButton);
  EXPECT_EQ(Clicks, 1);
}

TEST_F(LongWorkWaitTest, StopButtonStopsTheWorkAndShortWorkShowsNothing) {
  QTimer::singleShot(WorkProgressDelayMs + 150, &Window, [&] {
    ASSERT_NE(Progress(), nullptr);
    auto* Stop = Progress()->findChild<QPushButton*>();
    ASSERT_NE(Stop, nullptr);
    QTest::mouseClick(Stop, Qt::LeftButton);
  });
  EXPECT_FALSE(RunLongWork(TLongWorkKind::lwSort, LongWorkRows(), Endless));

  bool Ran = false;
  EXPECT_TRUE(RunLongWork(TLongWorkKind::lwSort, LongWorkRows(), [&](TWorkProgress&) { Ran = true; }));
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Progress(), nullptr);
}

// A count (the summary, the chart) shows its progress window without Stop, and Escape leaves it running: half a
// count is no figure to show.
TEST_F(LongWorkWaitTest, ACountOffersNoStopAndRunsToItsEnd) {
  bool SawStop = true;
  QTimer::singleShot(WorkProgressDelayMs + 150, &Window, [&] {
    ASSERT_NE(Progress(), nullptr);
    EXPECT_EQ(Progress()->labelText(), QStringLiteral("Counting the results..."));
    SawStop = Progress()->findChild<QPushButton*>() != nullptr && Progress()->findChild<QPushButton*>()->isVisible();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Progress(), Qt::Key_Escape);
  });
  int Steps = 0;
  EXPECT_TRUE(RunLongWork(TLongWorkKind::lwCount, LongWorkRows(), [&](TWorkProgress& P) {
    for (; Steps < 600 && !P.Stopped(); ++Steps) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  EXPECT_EQ(Steps, 600);
  EXPECT_FALSE(SawStop);
}
