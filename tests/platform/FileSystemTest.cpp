// Attribute tests, file times and special paths of the Linux layer.
#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zuqFileSystem.h"
#include "platform/zuqSpecialPaths.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::TempTree;

namespace {
// Turns a path into the local 8-bit bytes that the platform calls take.
QByteArray N(const QString& P) { return QFile::encodeName(P); }
}  // namespace

// A five-byte file, a folder, a symbolic link to that folder and a dot-named file serve as the
// cases for the attribute readers.
TEST(FileSystem, AttributesOfFilesFoldersAndLinks) {
  TempTree T;
  const QByteArray File = N(T.write("a.txt", "hello"));
  const QByteArray Dir = N(T.mkdir("dir"));
  const QByteArray DirLink = N(T.path("dirlink"));
  ASSERT_EQ(::symlink(Dir.constData(), DirLink.constData()), 0);
  const QByteArray Hidden = N(T.write(".secret", ""));

  TFileAttributes A;
  ASSERT_EQ(ReadAttributes(File, A), 0);
  EXPECT_TRUE(A.Exists && A.IsRegular && !A.IsDirectory && !A.IsSymlink && !A.Hidden && !A.ReadOnly);
  EXPECT_EQ(A.Size, 5);
  EXPECT_EQ(A.HardLinks, 1u);
  EXPECT_EQ(A.Uid, ::getuid());

  // Mode 0444 takes write permission from everyone, so the file counts as read-only.
  ASSERT_EQ(::chmod(File.constData(), 0444), 0);
  EXPECT_TRUE(IsReadOnly(File));
  // A second name raises the file's link count to 2, which is what HasSeveralHardLinks reports.
  ASSERT_EQ(::link(File.constData(), N(T.path("b.txt")).constData()), 0);
  EXPECT_TRUE(HasSeveralHardLinks(File));
  EXPECT_FALSE(HasSeveralHardLinks(Dir));  // a folder's link count is no hard link

  // The link is described itself, not its target: IsDirectory stays false while
  // IsSymlinkToDirectory is set.
  ASSERT_EQ(ReadAttributes(DirLink, A), 0);
  EXPECT_TRUE(A.IsSymlink && A.IsSymlinkToDirectory && !A.IsDirectory);
  EXPECT_TRUE(IsSymbolicLinkToDirectory(DirLink));
  EXPECT_FALSE(IsSymbolicLinkToDirectory(Dir));
  EXPECT_TRUE(IsHidden(Hidden));

  // A missing path returns ENOENT and leaves Exists false; an empty path fails the same way.
  EXPECT_EQ(ReadAttributes(N(T.path("missing")), A), ENOENT);
  EXPECT_FALSE(A.Exists);
  EXPECT_EQ(ReadAttributes(QByteArray(), A), ENOENT);
}

TEST(FileSystem, HiddenNames) {
  const struct {
    const char* Path;
    bool Hidden;
  } Cases[] = {{"/a/.b", true}, {"/a/.b/", true}, {".b", true},  {"/a/b", false}, {"/a/b.", false},
               {"/", false},    {".", false},     {"..", false}, {"/a/..", false}, {"", false}};
  // Only a last name starting with a dot is hidden; a trailing slash is ignored, and ".", ".." and
  // "/" are not hidden.
  for (const auto& C : Cases) EXPECT_EQ(IsHiddenName(C.Path), C.Hidden) << C.Path;
}

TEST(FileSystem, FileTimesRoundTrip) {
  TempTree T;
  const QByteArray File = N(T.write("t.bin", "x"));
  TFileTimes Times;
  ASSERT_EQ(ReadFileTimes(File, Times), 0);
  Times.Modify = {1500000000, 123456789};
  Times.Access = {1400000000, 5};
  Times.Birth = {1, 0};  // never written
  ASSERT_EQ(WriteFileTimes(File, Times), 0);

  TFileTimes Back;
  ASSERT_EQ(ReadFileTimes(File, Back), 0);
  EXPECT_EQ(Back.Modify.tv_sec, 1500000000);
  EXPECT_EQ(Back.Modify.tv_nsec, 123456789);
  EXPECT_EQ(Back.Access.tv_sec, 1400000000);
  // Birth time is checked only where the file system reports one, and it must not be the 1 written
  // above.
  if (Back.HasBirth) {
    EXPECT_NE(Back.Birth.tv_sec, 1);
  }

  // Without following, a link gets its own times and the target keeps its own.
  const QByteArray Link = N(T.path("link"));
  ASSERT_EQ(::symlink(File.constData(), Link.constData()), 0);
  // A copy of the written times with only the modification time changed, so the link's time
  // differs from the target's.
  TFileTimes L = Times;
  L.Modify = {1600000000, 0};
  ASSERT_EQ(WriteFileTimes(Link, L, false), 0);
  ASSERT_EQ(ReadFileTimes(Link, Back, false), 0);
  EXPECT_EQ(Back.Modify.tv_sec, 1600000000);
  // Following the link reads the target, whose modification time is still the 1500000000 written
  // before.
  ASSERT_EQ(ReadFileTimes(Link, Back, true), 0);
  EXPECT_EQ(Back.Modify.tv_sec, 1500000000);

  EXPECT_EQ(ReadFileTimes(N(T.path("missing")), Back), ENOENT);
  EXPECT_EQ(WriteFileTimes(N(T.path("missing")), Times), ENOENT);
}

TEST(FileSystem, ErrnoText) {
  // The text is "[number] prefix - system message" for the error.
  EXPECT_EQ(ErrnoText(ENOENT, QStringLiteral("Cannot open")),
            QStringLiteral("[%1] Cannot open - %2").arg(ENOENT).arg(QString::fromLocal8Bit(::strerror(ENOENT))));
  // Without a prefix the text still opens with the bracketed error number.
  EXPECT_TRUE(ErrnoText(EEXIST).startsWith(QStringLiteral("[%1] ").arg(EEXIST)));
}

TEST(SpecialPaths, ContainmentIsAPrefixTestOnWholeNames) {
  const struct {
    const char* Path;
    const char* Folder;
    bool Inside;
  } Cases[] = {{"/usr", "/usr", true},       {"/usr/bin", "/usr", true},    {"/usr/", "/usr", true},
               {"/usrx", "/usr", false},     {"/home/usr", "/usr", false},  {"/a", "/", true},
               {"/usr/../etc", "/usr", false}, {"/USR", "/usr", false},      {"", "/usr", false}};
  for (const auto& C : Cases)
    EXPECT_EQ(PathIsInside(QString::fromUtf8(C.Path), QString::fromUtf8(C.Folder)), C.Inside) << C.Path;
}

TEST(SpecialPaths, SystemFoldersAndDefaultExclusions) {
  const QStringList Sys = SystemFolders();
  const QStringList Expected{"/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/run", "/sbin", "/sys", "/usr", "/var"};
  for (const QString& F : Expected) EXPECT_TRUE(Sys.contains(F)) << F.toStdString();
  // Every reported folder is one of the expected ones or a name beginning with /lib.
  for (const QString& F : Sys) EXPECT_TRUE(Expected.contains(F) || F.startsWith(QLatin1String("/lib"))) << F.toStdString();

  const QStringList Excl = DefaultExclusions();
  // The default exclusions begin with the system folders, in the same order.
  EXPECT_EQ(Excl.mid(0, Sys.size()), Sys);
  const QString Own = ProgramFolder();
  ASSERT_FALSE(Own.isEmpty());
  // The program's own folder must lie inside at least one exclusion.
  bool Covered = false;
  for (const QString& F : Excl) Covered = Covered || PathIsInside(Own, F);
  EXPECT_TRUE(Covered);
}

TEST(SpecialPaths, XdgFoldersIgnoreRelativeValues) {
  const QByteArray Saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "relative/share");
  // A relative XDG_DATA_HOME is ignored in favour of the home folder's .local/share; an absolute
  // one loses its trailing slash.
  EXPECT_EQ(DataHomeFolder(), HomeFolder() + QStringLiteral("/.local/share"));
  qputenv("XDG_DATA_HOME", "/somewhere/share/");
  EXPECT_EQ(DataHomeFolder(), QStringLiteral("/somewhere/share"));
  qputenv("XDG_DATA_HOME", Saved);
  // "/" keeps its only slash, while "/a//" loses every trailing slash.
  EXPECT_EQ(StripTrailingSlash(QStringLiteral("/")), QStringLiteral("/"));
  EXPECT_EQ(StripTrailingSlash(QStringLiteral("/a//")), QStringLiteral("/a"));
}
