// Moving files to the desktop trash and back, and renaming without replacing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/zuqTrash.h"
#include "support/TestEnv.h"

using namespace twinlark::platform;
using twinlark::test::TempTree;

namespace {

QByteArray N(const QString& P) { return QFile::encodeName(P); }

bool Exists(const QByteArray& P) {
  struct stat St{};
  return ::lstat(P.constData(), &St) == 0;
}

// Plain system calls, so names that are not UTF-8 keep their bytes.
QByteArray ReadAll(const QByteArray& P) {
  const int Fd = ::open(P.constData(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return "<unreadable>";
  QByteArray Data;
  char Buf[4096];
  ssize_t Got;
  while ((Got = ::read(Fd, Buf, sizeof(Buf))) > 0) Data.append(Buf, Got);
  ::close(Fd);
  return Data;
}

void WriteBytes(const QByteArray& P, const QByteArray& Data) {
  const int Fd = ::open(P.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(Fd, 0) << P.toStdString();
  ASSERT_EQ(::write(Fd, Data.constData(), size_t(Data.size())), ssize_t(Data.size()));
  ::close(Fd);
}

// Builds a trash entry by hand: <Trash>/files/<Name> and its record naming Original.
void MakeEntry(const QByteArray& Trash, const QByteArray& Name, const QByteArray& Original) {
  QDir().mkpath(QFile::decodeName(Trash + "/files"));
  QDir().mkpath(QFile::decodeName(Trash + "/info"));
  WriteBytes(Trash + "/files/" + Name, "content");
  WriteBytes(Trash + "/info/" + Name + ".trashinfo",
             "[Trash Info]\nPath=" + Original.toPercentEncoding("/") + "\nDeletionDate=2020-01-01T00:00:00\n");
}

QByteArray Uid() { return QByteArray::number(static_cast<qulonglong>(::getuid())); }

}  // namespace

TEST(Trash, MoveAndRestoreKeepsNameBytes) {
  TempTree T;
  const QByteArray Root = N(T.root());
  const QByteArray Names[] = {"plain.txt", "with space.txt", "caf\xC3\xA9 \xC3\xBC.txt", "bad\xFF\xFE name.bin",
                              "100% sure#?.txt", "new\nline"};
  for (const QByteArray& Name : Names) {
    const QByteArray File = Root + "/" + Name;
    WriteBytes(File, "data of " + Name);
    const TTrashResult R = MoveToTrash(File);
    ASSERT_TRUE(R.Ok) << R.Message.toStdString();
    EXPECT_FALSE(Exists(File));
    EXPECT_TRUE(R.Entry.TrashedPath.startsWith(HomeTrashFolder() + "/files/")) << R.Entry.TrashedPath.toStdString();
    EXPECT_EQ(R.Entry.InfoPath, HomeTrashFolder() + "/info/" + R.Entry.TrashedPath.mid(R.Entry.TrashedPath.lastIndexOf('/') + 1) + ".trashinfo");
    EXPECT_EQ(ReadAll(R.Entry.TrashedPath), "data of " + Name);

    const QByteArray Info = ReadAll(R.Entry.InfoPath);
    const QRegularExpression Form(QStringLiteral("^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"));
    const auto M = Form.match(QString::fromLatin1(Info));
    ASSERT_TRUE(M.hasMatch()) << Info.toStdString();
    EXPECT_EQ(QByteArray::fromPercentEncoding(M.captured(1).toLatin1()), File);
    EXPECT_FALSE(M.captured(1).contains(QLatin1Char(' ')));

    const TTrashResult Back = RestoreFromTrash(R.Entry.TrashedPath, File);
    ASSERT_TRUE(Back.Ok) << Back.Message.toStdString();
    EXPECT_EQ(ReadAll(File), "data of " + Name);
    EXPECT_FALSE(Exists(R.Entry.TrashedPath));
    EXPECT_FALSE(Exists(R.Entry.InfoPath));
    ::unlink(File.constData());  // the tree's clean-up goes by display names and would miss undecodable bytes
  }
}

// A name too long for the trash is cut where a character ends, as the user sees it: a decomposed (NFD) letter
// keeps its accent, a name that is not UTF-8 is never cut inside a UTF-8 sequence, and the extension stays.
TEST(Trash, ALongNameIsCutBetweenCharactersAndKeepsItsExtension) {
  TempTree T;
  const QByteArray Root = N(T.root());
  const QByteArray Nfd = QByteArray("e\xCC\x81");  // "é" as "e" and a combining acute: three bytes
  struct TCase {
    QByteArray Stem, Ext;
  } Cases[] = {{Nfd.repeated(80), ".txt"}, {QByteArray("\xC3\xA9").repeated(120), ".jpeg"},
               {QByteArray("\xFF") + QByteArray("\xC3\xA9").repeated(120), ".bin"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Ext.toStdString());
    const QByteArray File = Root + "/" + C.Stem + C.Ext;
    WriteBytes(File, "long");
    const TTrashResult R = MoveToTrash(File);
    ASSERT_TRUE(R.Ok) << R.Message.toStdString();
    const QByteArray Name = R.Entry.TrashedPath.mid(R.Entry.TrashedPath.lastIndexOf('/') + 1);
    EXPECT_LE(Name.size(), 200);
    ASSERT_TRUE(Name.endsWith(C.Ext)) << Name.toStdString();
    const QByteArray Kept = Name.chopped(C.Ext.size());
    EXPECT_TRUE(C.Stem.startsWith(Kept));
    EXPECT_GT(Kept.size(), 150);
    if (C.Stem.startsWith(Nfd)) {
      EXPECT_EQ(Kept.size() % 3, 0);  // whole letters with their accents
    } else {
      EXPECT_FALSE(Kept.endsWith('\xC3'));  // never the first byte of a character without its second
    }
    ASSERT_TRUE(RestoreFromTrash(R.Entry.TrashedPath, File).Ok);
    EXPECT_EQ(ReadAll(File), "long");
    ::unlink(File.constData());
  }
}

TEST(Trash, SameNameTwiceGetsTwoEntries) {
  TempTree T;
  const QByteArray A = N(T.write("a/same.txt", "first"));
  const QByteArray B = N(T.write("b/same.txt", "second"));
  const TTrashResult RA = MoveToTrash(A);
  const TTrashResult RB = MoveToTrash(B);
  ASSERT_TRUE(RA.Ok && RB.Ok);
  EXPECT_NE(RA.Entry.TrashedPath, RB.Entry.TrashedPath);
  // The counter of a clash stands before the extension, so the entry keeps its type.
  const QString Second = QFileInfo(QFile::decodeName(RB.Entry.TrashedPath)).fileName();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^same\\.[0-9]+\\.txt$")).match(Second).hasMatch()) << Second.toStdString();
  // Each entry goes back only to the place it was recorded for.
  EXPECT_FALSE(RestoreFromTrash(RA.Entry.TrashedPath, B).Ok);
  ASSERT_TRUE(RestoreFromTrash(RB.Entry.TrashedPath, B).Ok);
  ASSERT_TRUE(RestoreFromTrash(RA.Entry.TrashedPath, A).Ok);
  EXPECT_EQ(ReadAll(A), "first");
  EXPECT_EQ(ReadAll(B), "second");
}

TEST(Trash, RestoreNeverOverwritesAFileThatReappeared) {
  TempTree T;
  const QByteArray File = N(T.write("doc.txt", "old"));
  const TTrashResult R = MoveToTrash(File);
  ASSERT_TRUE(R.Ok);
  WriteBytes(File, "new");
  const TTrashResult Back = RestoreFromTrash(R.Entry.TrashedPath, File);
  EXPECT_FALSE(Back.Ok);
  EXPECT_EQ(Back.Error, EEXIST);
  EXPECT_EQ(ReadAll(File), "new");
  EXPECT_EQ(ReadAll(R.Entry.TrashedPath), "old");
  EXPECT_TRUE(Exists(R.Entry.InfoPath));
}

TEST(Trash, RestoreRecreatesAFolderThatWasRemoved) {
  TempTree T;
  const QByteArray File = N(T.write("gone/deeper/doc.txt", "x"));
  const TTrashResult R = MoveToTrash(File);
  ASSERT_TRUE(R.Ok);
  ASSERT_TRUE(QDir(T.path("gone")).removeRecursively());
  ASSERT_TRUE(RestoreFromTrash(R.Entry.TrashedPath, File).Ok);
  EXPECT_EQ(ReadAll(File), "x");
}

TEST(Trash, SymbolicLinkIsTrashedItself) {
  TempTree T;
  const QByteArray Target = N(T.write("target.txt", "target"));
  const QByteArray Link = N(T.path("link"));
  ASSERT_EQ(::symlink(Target.constData(), Link.constData()), 0);
  const TTrashResult R = MoveToTrash(Link);
  ASSERT_TRUE(R.Ok);
  EXPECT_EQ(ReadAll(Target), "target");
  struct stat St{};
  ASSERT_EQ(::lstat(R.Entry.TrashedPath.constData(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  ASSERT_TRUE(RestoreFromTrash(R.Entry.TrashedPath, Link).Ok);
  ASSERT_EQ(::lstat(Link.constData(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
}

TEST(Trash, RefusesBadInput) {
  TempTree T;
  EXPECT_EQ(MoveToTrash("relative/file.txt").Error, EINVAL);
  EXPECT_EQ(MoveToTrash("").Error, EINVAL);
  EXPECT_EQ(MoveToTrash("/").Error, EINVAL);
  EXPECT_EQ(MoveToTrash(N(T.path("missing"))).Error, ENOENT);
  // "link/../f.txt" is real/f.txt to the system, not the f.txt beside link: such a path is refused, never
  // shortened by its text into another file's name.
  T.write("real/sub/x", "x");
  T.write("real/f.txt", "through the link");
  T.write("f.txt", "beside the link");
  ASSERT_EQ(::symlink(N(T.path("real/sub")).constData(), N(T.path("link")).constData()), 0);
  EXPECT_EQ(MoveToTrash(N(T.path("link")) + "/../f.txt").Error, EINVAL);
  EXPECT_EQ(MoveToTrash(N(T.path("real")) + "/./f.txt").Error, EINVAL);
  EXPECT_EQ(ReadAll(N(T.path("f.txt"))), "beside the link");
  EXPECT_EQ(ReadAll(N(T.path("real/f.txt"))), "through the link");
  EXPECT_FALSE(RestoreFromTrash("files/x", N(T.path("x"))).Ok);
  // A file outside every trash folder is never "restored".
  const QByteArray Other = N(T.write("notrash/files/x", "x"));
  EXPECT_EQ(RestoreFromTrash(Other, N(T.path("x"))).Error, EINVAL);
  EXPECT_TRUE(Exists(Other));
}

TEST(Trash, MissingDataFolderIsCreatedFirst) {
  TempTree T;
  const QByteArray Saved = qgetenv("XDG_DATA_HOME");
  const QByteArray Data = N(T.path("fresh/share"));
  qputenv("XDG_DATA_HOME", Data);
  const QByteArray File = N(T.write("f.txt", "f"));
  const TTrashResult R = MoveToTrash(File);
  qputenv("XDG_DATA_HOME", Saved);
  ASSERT_TRUE(R.Ok) << R.Message.toStdString();
  EXPECT_TRUE(R.Entry.TrashedPath.startsWith(Data + "/Trash/files/"));
  // Nothing lands in the current folder.
  EXPECT_FALSE(Exists(N(QDir::currentPath()) + "/files"));
  EXPECT_FALSE(Exists(N(QDir::currentPath()) + "/info"));
}

TEST(Trash, TopDirTrashFoldersFollowTheRules) {
  TempTree T;
  const QByteArray Top = N(T.mkdir("top"));
  const QByteArray Original = Top + "/doc.txt";

  // $topdir/.Trash-$uid owned by the user: accepted.
  MakeEntry(Top + "/.Trash-" + Uid(), "doc.txt", Original);
  EXPECT_TRUE(IsInTrash(Top + "/.Trash-" + Uid() + "/files/doc.txt"));
  TTrashResult R = RestoreFromTrash(Top + "/.Trash-" + Uid() + "/files/doc.txt", Original);
  ASSERT_TRUE(R.Ok) << R.Message.toStdString();
  ASSERT_EQ(::unlink(Original.constData()), 0);

  // A relative Path in a top-directory record is relative to the top directory.
  MakeEntry(Top + "/.Trash-" + Uid(), "rel.txt", "");
  WriteBytes(Top + "/.Trash-" + Uid() + "/info/rel.txt.trashinfo", "[Trash Info]\nPath=sub%20dir/rel.txt\n");
  R = RestoreFromTrash(Top + "/.Trash-" + Uid() + "/files/rel.txt", Top + "/sub dir/rel.txt");
  ASSERT_TRUE(R.Ok) << R.Message.toStdString();

  // $topdir/.Trash-$uid as a link: refused.
  const QByteArray Real = N(T.mkdir("elsewhere"));
  MakeEntry(Real, "doc.txt", Original);
  const QByteArray Top2 = N(T.mkdir("top2"));
  ASSERT_EQ(::symlink(Real.constData(), (Top2 + "/.Trash-" + Uid()).constData()), 0);
  R = RestoreFromTrash(Top2 + "/.Trash-" + Uid() + "/files/doc.txt", Top2 + "/doc.txt");
  EXPECT_FALSE(R.Ok);
  EXPECT_FALSE(Exists(Top2 + "/doc.txt"));

  // $topdir/.Trash/$uid: only when .Trash is sticky.
  const QByteArray Top3 = N(T.mkdir("top3"));
  MakeEntry(Top3 + "/.Trash/" + Uid(), "doc.txt", Top3 + "/doc.txt");
  ASSERT_EQ(::chmod((Top3 + "/.Trash").constData(), 0777), 0);
  EXPECT_FALSE(RestoreFromTrash(Top3 + "/.Trash/" + Uid() + "/files/doc.txt", Top3 + "/doc.txt").Ok);
  ASSERT_EQ(::chmod((Top3 + "/.Trash").constData(), 01777), 0);
  R = RestoreFromTrash(Top3 + "/.Trash/" + Uid() + "/files/doc.txt", Top3 + "/doc.txt");
  EXPECT_TRUE(R.Ok) << R.Message.toStdString();
  ASSERT_EQ(::chmod((Top3 + "/.Trash").constData(), 0700), 0);
}

// A file on another file system goes to that file system's own trash. Runs only where a second writable file
// system is at hand (/dev/shm); the trash folder made there is removed again.
TEST(Trash, FileOnAnotherFileSystem) {
  struct stat Shm{}, Home{};
  const QByteArray DataHome = HomeTrashFolder().chopped(6);
  if (::stat("/dev/shm", &Shm) != 0 || ::access("/dev/shm", W_OK) != 0 || ::stat(DataHome.constData(), &Home) != 0 ||
      Shm.st_dev == Home.st_dev)
    GTEST_SKIP() << "no second writable file system";
  const QByteArray UserTrash = "/dev/shm/.Trash-" + Uid();
  const bool HadTrash = Exists(UserTrash);
  const QByteArray File = "/dev/shm/twinlark-trash-test-" + QByteArray::number(::getpid());
  WriteBytes(File, "shm");
  const TTrashResult R = MoveToTrash(File);
  if (R.Ok) {
    EXPECT_TRUE(R.Entry.TrashedPath.startsWith("/dev/shm/.Trash")) << R.Entry.TrashedPath.toStdString();
    // A top-directory trash records the path relative to its top directory, so desktops can restore it.
    const QByteArray Info = ReadAll(R.Entry.InfoPath);
    const qsizetype At = Info.indexOf("\nPath=");
    ASSERT_GE(At, 0) << Info.toStdString();
    const QByteArray Recorded = QByteArray::fromPercentEncoding(Info.mid(At + 6, Info.indexOf('\n', At + 1) - At - 6));
    EXPECT_FALSE(Recorded.startsWith('/')) << Recorded.toStdString();
    const QByteArray Top = R.Entry.TrashedPath.left(R.Entry.TrashedPath.indexOf("/.Trash"));
    EXPECT_EQ(Top + "/" + Recorded, File);
    EXPECT_TRUE(RestoreFromTrash(R.Entry.TrashedPath, File).Ok);
    EXPECT_EQ(ReadAll(File), "shm");
  } else {
    ADD_FAILURE() << R.Message.toStdString();
  }
  // Renaming across file systems is reported, never done by copying.
  EXPECT_EQ(RenameNoReplace(File, DataHome + "/moved"), EXDEV);
  ::unlink(File.constData());
  if (!HadTrash) QDir(QFile::decodeName(UserTrash)).removeRecursively();
}

TEST(Trash, RenameNoReplace) {
  TempTree T;
  const QByteArray A = N(T.write("a", "a"));
  const QByteArray B = N(T.write("b", "b"));
  EXPECT_EQ(RenameNoReplace(A, B), EEXIST);
  EXPECT_EQ(ReadAll(A), "a");
  EXPECT_EQ(ReadAll(B), "b");
  EXPECT_EQ(RenameNoReplace(A, N(T.path("c"))), 0);
  EXPECT_FALSE(Exists(A));
  EXPECT_EQ(ReadAll(N(T.path("c"))), "a");
  EXPECT_EQ(RenameNoReplace(N(T.path("missing")), N(T.path("d"))), ENOENT);
  EXPECT_EQ(RenameNoReplace(QByteArray(), B), ENOENT);
}

// What lies in a trash folder, the user's own or a volume's: a path written with "." or ".." parts or a doubled "/"
// counts where it leads, and a folder merely named like a trash does not count. The user's trash follows the data
// folder when that changes while the program runs.
TEST(Trash, WhatLiesInATrashFolder) {
  const QByteArray Saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "/home/u/data");
  const struct {
    const char* Path;
    bool InTrash;
  } Cases[] = {
      {"/home/u/data/Trash/files/a.txt", true},
      {"/home/u/data/Trash", true},
      {"/home/u/data//Trash/./files/a.txt", true},
      {"/home/u/data/x/../Trash/files/a.txt", true},
      {"/home/u/data/Trash/../kept/a.txt", false},
      {"/home/u/data/Trashcan/a.txt", false},
      {"/home/u/data/TrashX", false},
      {"/media/stick/.Trash-1000/files/a.txt", true},
      {"/media/stick/.Trash/1000/files/a.txt", true},
      {"/media/stick/.Trash", true},
      {"/media/stick/.Trashy/a.txt", false},
      {"/media/stick/a.Trash/b", false},
      {"/media/stick/.Trash-1000/../a.txt", false},
      {"relative/.Trash/a.txt", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsInTrash(C.Path), C.InTrash) << C.Path;
  qputenv("XDG_DATA_HOME", "/home/u/other");
  EXPECT_FALSE(IsInTrash("/home/u/data/Trash/files/a.txt"));
  EXPECT_TRUE(IsInTrash("/home/u/other/Trash/files/a.txt"));
  qputenv("XDG_DATA_HOME", Saved);
}
