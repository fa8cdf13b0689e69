// The screenshot tools' private home goes away with everything in it: names that are not UTF-8, read-only files
// and folders, and links, whose targets outside the home are left alone.
#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../tools/screenshots/ShotHome.h"

namespace {

void WriteFile(const QByteArray& Path, mode_t Mode) {
  const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
  ASSERT_GE(Fd, 0) << Path.constData();
  ASSERT_EQ(::write(Fd, "x", 1), 1);
  ::close(Fd);
}

TEST(PrivateHomeTest, RemovedWithOddNamesReadOnlyEntriesAndLinks) {
  QTemporaryDir Outside;
  const QByteArray Kept = QFile::encodeName(Outside.path()) + "/kept.txt";
  WriteFile(Kept, 0644);
  QByteArray Root;
  {
    TPrivateHome Home(QDir::tempPath() + QStringLiteral("/home-test-XXXXXX"));
    ASSERT_TRUE(Home.isValid());
    Root = QFile::encodeName(Home.path());
    ASSERT_EQ(::mkdir((Root + "/Odd").constData(), 0755), 0);
    WriteFile(Root + "/Odd/caf\xe9.dat", 0644);          // Windows-1252, not UTF-8
    WriteFile(Root + "/Odd/read-only.dat", 0444);
    ASSERT_EQ(::mkdir((Root + "/Odd/caf\xe9 folder").constData(), 0755), 0);
    WriteFile(Root + "/Odd/caf\xe9 folder/inner.dat", 0400);
    ASSERT_EQ(::chmod((Root + "/Odd/caf\xe9 folder").constData(), 0500), 0);
    ASSERT_EQ(::symlink(Outside.path().toLocal8Bit().constData(), (Root + "/link-out").constData()), 0);
    ASSERT_EQ(::chmod((Root + "/Odd").constData(), 0555), 0);
  }
  struct stat St {};
  EXPECT_NE(::lstat(Root.constData(), &St), 0) << "the home is left behind";
  EXPECT_EQ(::stat(Kept.constData(), &St), 0) << "a link's target outside the home was removed";
}

}  // namespace
