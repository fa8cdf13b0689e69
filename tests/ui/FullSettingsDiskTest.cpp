// The main window with its settings folder on a full file system: a failed save is told once while the program
// runs, a log that cannot be written once, and a save that still fails when the window closes is told before
// it goes, with no promise of a later save.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <csignal>

#include "MainWindowFixture.h"
#include "core/zuqScanLog.h"
#include "platform/zuqIniFile.h"
#include "support/SmallDisk.h"
#include "ui/zuqDialogHooks.h"

namespace twinlark::test {

namespace {

// Scripted answers that also note whether the main window was still shown when each message came.
class TShownDialogs : public TScriptedDialogs {
 public:
  std::function<bool()> WindowShown;
  QStringList ShownAtMessage;
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    if (WindowShown && WindowShown()) ShownAtMessage << Msg;
    return TScriptedDialogs::MessageDlg(Msg, DlgType, Buttons);
  }
};

class FullSettingsDiskTest : public MainWindowFixture<TShownDialogs> {
 protected:
  void SetUp() override {
    if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
    fSavedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Disk.Root()));
    GetLogger().StopLogging();
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.EnableLogging = true;
    Settings.KeepUserSettings = true;
    Settings.SaveSettings(false);
    ASSERT_TRUE(SettingsFile().startsWith(Disk.Root() + QLatin1Char('/')));
    Dlg.WindowShown = [this] { return Main && Main->isVisible(); };
  }
  void TearDown() override {
    if (!Disk.Mounted()) return;
    MainWindowFixture::TearDown();
    GetLogger().StopLogging();
    QCoreApplication::processEvents();
    qputenv("XDG_CONFIG_HOME", fSavedConfigHome);
  }
  QStringList Told(const QString& Part) {
    QCoreApplication::processEvents();  // the log's warning comes through the event loop
    return MessageBoxTexts().filter(Part);
  }

  SmallDisk Disk;
  QByteArray fSavedConfigHome;
};

}  // namespace

TEST_F(FullSettingsDiskTest, ChangesThatCannotBeSavedAreToldBeforeTheWindowCloses) {
  OpenWindow();
  Disk.Fill();
  Settings.QuickTipIndex = 5;
  Settings.SaveSettings(false);
  // More than the last page of the log file can still take.
  for (int I = 0; I < 100; ++I) GetLogger().WriteLog(QString(100, QLatin1Char('a')), lsvInfo);
  Settings.QuickTipIndex = 6;
  Settings.SaveSettings(false);
  for (int I = 0; I < 100; ++I) GetLogger().WriteLog(QString(100, QLatin1Char('b')), lsvInfo);
  // Each failure once, and no promise that the next change will be saved.
  const QStringList Log = Told(QStringLiteral("Unable to write log"));
  ASSERT_EQ(Log.size(), 1) << MessageBoxTexts().join('|').toStdString();
  // The cause is the system's, never a bare "Unknown error".
  EXPECT_TRUE(Log[0].contains(QStringLiteral(": No space left on device"))) << Log[0].toStdString();
  EXPECT_FALSE(Log[0].contains(QStringLiteral("nknown error"))) << Log[0].toStdString();
  const QStringList Running = Told(QStringLiteral("Unable to save program settings"));
  ASSERT_EQ(Running.size(), 1) << MessageBoxTexts().join('|').toStdString();
  EXPECT_FALSE(Running[0].contains(QStringLiteral("next change")));
  // The settings file is named once, with the reason beside it.
  EXPECT_EQ(Running[0].count(SettingsFile()), 1) << Running[0].toStdString();
  EXPECT_TRUE(Running[0].contains(QStringLiteral("No space left on device"))) << Running[0].toStdString();

  // Closing: the save fails again, and the user hears of it while the window is still there.
  Main->AddIncludeFolder(Tree.mkdir(QStringLiteral("kept")) + QLatin1Char('/'));
  EXPECT_TRUE(Main->close());
  const QStringList AtClose = Told(QStringLiteral("Unable to save program settings"));
  ASSERT_EQ(AtClose.size(), 2) << MessageBoxTexts().join('|').toStdString();
  EXPECT_TRUE(AtClose[1].contains(QStringLiteral("lost when the program closes"))) << AtClose[1].toStdString();
  EXPECT_EQ(AtClose[1].count(SettingsFile()), 1) << AtClose[1].toStdString();
  EXPECT_TRUE(Dlg.ShownAtMessage.contains(AtClose[1]));
  EXPECT_EQ(Told(QStringLiteral("Unable to write log")).size(), 1);
}

TEST_F(FullSettingsDiskTest, ClosingWithSpaceAgainWritesWhatEarlierSavesCouldNot) {
  Settings.KeepUserSettings = false;  // the close itself has nothing of its own to store
  OpenWindow();
  Disk.Fill();
  Settings.QuickTipIndex = 9;
  Settings.SaveSettings(false);
  ASSERT_EQ(Told(QStringLiteral("Unable to save program settings")).size(), 1);
  Disk.Free();
  EXPECT_TRUE(Main->close());
  EXPECT_EQ(Told(QStringLiteral("Unable to save program settings")).size(), 1);
  TZuqIniFile Saved(SettingsFile());
  ASSERT_TRUE(Saved.Load());
  EXPECT_EQ(Saved.ReadString("Preferences", "QuickTipIndex", "-"), QStringLiteral("9"));
}

// A session that ends (a logout) leaves nobody to answer a box: changes that cannot be saved then go to the log
// only, and the window closes without waiting for an answer.
TEST_F(FullSettingsDiskTest, ALogoutWithChangesThatCannotBeSavedWaitsForNobody) {
  OpenWindow();
  Disk.Fill();
  Settings.QuickTipIndex = 5;
  Settings.SaveSettings(false);
  const qsizetype Before = Told(QStringLiteral("Unable to save program settings")).size();
  Main->AddIncludeFolder(Tree.mkdir(QStringLiteral("kept")) + QLatin1Char('/'));
  Main->CloseBySignal(SIGTERM);
  for (int I = 0; I < 100 && Main->isVisible(); ++I) QCoreApplication::processEvents();
  EXPECT_FALSE(Main->isVisible());
  EXPECT_EQ(Told(QStringLiteral("Unable to save program settings")).size(), Before)
      << MessageBoxTexts().join('|').toStdString();
}

}  // namespace twinlark::test
