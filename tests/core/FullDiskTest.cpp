// The settings folder on a full file system: the log and the settings file fail, the user is told once, no
// option changes because of it, and the next save after space returns writes everything.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utility>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "support/SmallDisk.h"

using twinlark::test::SmallDisk;

namespace {

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
    fSavedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Disk.Root()));
    SettingsHooks = TZuqSettingsHooks{};
    SettingsHooks.ShowWarning = [this](const QString& Text) { Warnings << Text; };
    GetLogger().StopLogging();
    InitSettingsUnit(QStringLiteral("/usr/bin/twinlark"));
    ASSERT_TRUE(Settings.fSettingsFile.startsWith(Disk.Root() + QLatin1Char('/')));
  }
  void TearDown() override {
    if (!Disk.Mounted()) return;
    GetLogger().StopLogging();
    QCoreApplication::processEvents();
    FinalizeSettingsUnit();
    SettingsHooks = TZuqSettingsHooks{};
    qputenv("XDG_CONFIG_HOME", fSavedConfigHome);
  }
  // The warnings shown so far, with those handed to the user-interface thread.
  QStringList TakeWarnings() {
    QCoreApplication::processEvents();
    return std::exchange(Warnings, {});
  }

  SmallDisk Disk;
  QStringList Warnings;
  QByteArray fSavedConfigHome;
};

}  // namespace

TEST_F(FullDiskTest, FailedLogAndSettingsWritesAreToldOnceAndChangeNoOption) {
  ASSERT_TRUE(Settings.EnableLogging);
  Disk.Fill();
  Settings.QuickTipIndex = 7;
  Settings.SaveSettings(false);
  const QStringList First = TakeWarnings();
  ASSERT_EQ(First.size(), 2) << First.join(" | ").toStdString();
  EXPECT_TRUE(First.filter(QStringLiteral("Unable to save program settings to \"") + Settings.fSettingsFile).size() == 1)
      << First.join(" | ").toStdString();
  EXPECT_TRUE(First.filter(QStringLiteral("Unable to write log \"")).size() == 1) << First.join(" | ").toStdString();
  EXPECT_TRUE(First.filter(QStringLiteral("No space left on device")).size() == 2) << First.join(" | ").toStdString();
  EXPECT_TRUE(Settings.EnableLogging);
  EXPECT_FALSE(QFileInfo::exists(Settings.fSettingsFile));

  // Still full: every later save tries again, quietly.
  Settings.QuickTipIndex = 8;
  Settings.SaveSettings(false);
  GetLogger().WriteLog(QStringLiteral("more"), lsvInfo);
  EXPECT_TRUE(TakeWarnings().isEmpty());

  // Space returns before the program ends: the next save writes every change, logging still on.
  Disk.Free();
  Settings.SaveSettings(false);
  EXPECT_TRUE(TakeWarnings().isEmpty());
  TZuqIniFile Saved(Settings.fSettingsFile);
  ASSERT_TRUE(Saved.Load());
  EXPECT_EQ(Saved.ReadString("Logging", "Enable", "-"), QStringLiteral("1"));
  EXPECT_EQ(Saved.ReadString("Preferences", "QuickTipIndex", "-"), QStringLiteral("8"));

  // A failure after a good save is told again.
  Disk.Fill();
  Settings.SaveSettings(false);
  EXPECT_EQ(TakeWarnings().filter(QStringLiteral("Unable to save program settings")).size(), 1);
}
