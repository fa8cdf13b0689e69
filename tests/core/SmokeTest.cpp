#include <gtest/gtest.h>
#include <QStandardPaths>
#include <QDir>

// The test environment must never point at the real user's folders.
TEST(TestEnvironment, UsesPrivateXdgFolders) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  EXPECT_TRUE(config.startsWith(qEnvironmentVariable("HOME"))) << config.toStdString();
  EXPECT_NE(QDir::homePath(), QString("/root"));
}
