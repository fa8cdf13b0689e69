// Test entry point shared by every test binary: each run gets private XDG folders, so no test ever reads or
// writes the real user's settings, log, trash or runtime folder.
#include <QTemporaryDir>
#include <QDir>
#include <gtest/gtest.h>

#ifdef TWINLARK_GUI_TESTS
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#include "support/TestEnv.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  twinlark::test::SetupPrivateEnvironment(home.path());
#ifdef TWINLARK_GUI_TESTS
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  TestApp app(argc, argv);
  return RUN_ALL_TESTS();
}
