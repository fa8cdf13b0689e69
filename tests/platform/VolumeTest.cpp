// A folder's real path and volume, looked up once for the many files of one folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include "platform/zuqVolume.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::TempTree;

// The folder a path leads to is resolved again once the path leads elsewhere: a link on the way turned to another
// folder, a folder swapped for a link, a link swapped for a plain folder. A file's volume is its folder's.
TEST(Volume, AFolderIsResolvedAgainOnceItsPathLeadsElsewhere) {
  TempTree T;
  const QByteArray Root = QFile::encodeName(QDir(T.root()).canonicalPath());
  for (const char* D : {"/one/sub", "/two/sub", "/mid/sub"}) ASSERT_TRUE(QDir().mkpath(QFile::decodeName(Root + D)));
  const QByteArray Way = Root + "/way", Sub = Way + "/sub";
  ASSERT_EQ(::symlink((Root + "/one").constData(), Way.constData()), 0);
  EXPECT_EQ(RealFolder(Sub), Root + "/one/sub");
  EXPECT_EQ(RealFolder(Sub), Root + "/one/sub");

  ASSERT_EQ(::unlink(Way.constData()), 0);
  ASSERT_EQ(::symlink((Root + "/two").constData(), Way.constData()), 0);
  EXPECT_EQ(RealFolder(Sub), Root + "/two/sub");

  // The link gives way to a folder of its own.
  ASSERT_EQ(::unlink(Way.constData()), 0);
  ASSERT_EQ(::rename((Root + "/mid").constData(), Way.constData()), 0);
  EXPECT_EQ(RealFolder(Sub), Sub);

  // That folder is moved away and a link to another one takes its name.
  ASSERT_EQ(::rename(Way.constData(), (Root + "/moved").constData()), 0);
  ASSERT_EQ(::symlink((Root + "/one").constData(), Way.constData()), 0);
  EXPECT_EQ(RealFolder(Sub), Root + "/one/sub");

  ASSERT_EQ(::unlink(Way.constData()), 0);
  EXPECT_TRUE(RealFolder(Sub).isEmpty());

  QFile F(QFile::decodeName(Root + "/one/sub/f.txt"));
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.close();
  const TVolumeInfo File = VolumeOf(Root + "/one/sub/f.txt"), Folder = VolumeOf(Root + "/one/sub");
  EXPECT_TRUE(File.Known());
  EXPECT_EQ(File.MountPoint, Folder.MountPoint);
  EXPECT_EQ(File.MountId, Folder.MountId);
  EXPECT_EQ(VolumeOfNearest(Root + "/one/sub/gone.txt").MountPoint, Folder.MountPoint);
}
