// Special folders, path tests and the removal of folders that hold nothing of value.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "platform/zuqTrash.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// Encodes a path into the local 8-bit file name form that QFile uses, so the POSIX calls below get
// the same bytes Qt would.
QByteArray N(const QString& P) { return QFile::encodeName(P); }

// Uses lstat, so a symbolic link counts as existing even when its target is gone, and a link is
// never looked through; the link tests rely on this.
bool Exists(const QString& P) {
  struct stat St{};
  return ::lstat(N(P).constData(), &St) == 0;
}

// Runs a block with chosen scan options and puts the previous ones back.
class ScanOptionsScope {
 public:
  // Saves the global Settings.ScanOptions before overwriting them and writes them back in the
  // destructor; declared inside a loop body, it restores them after every iteration.
  explicit ScanOptionsScope(TZuqScanOptions Options) : fSaved(Settings.ScanOptions) { Settings.ScanOptions = Options; }
  ~ScanOptionsScope() { Settings.ScanOptions = fSaved; }

 private:
  TZuqScanOptions fSaved;
};

TZuqScanOptions Options(std::initializer_list<TZuqScanOption> L) {
  TZuqScanOptions O;
  for (const auto M : L) O.Include(M);
  return O;
}

}  // namespace

// Expected: the "\\?\" prefix is stripped, "\\?\UNC\" becomes a plain "\\server\share" path, and
// anything without the prefix comes back unchanged, a POSIX path or the empty string included.
TEST(UtilsFs, RemoveLongPathPrefix) {
  const struct {
    const char* In;
    const char* Out;
  } Cases[] = {{"\\\\?\\C:\\x", "C:\\x"},
               {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
               {"\\\\srv\\share", "\\\\srv\\share"},
               {"C:\\x", "C:\\x"},
               {"/home/u/x", "/home/u/x"},
               {"", ""}};
  for (const auto& C : Cases) EXPECT_EQ(RemoveLongPathPrefix(QString::fromUtf8(C.In)), QString::fromUtf8(C.Out)) << C.In;
}

TEST(UtilsFs, SpecialFolderLists) {
  const QStringList Sys = TZuqSpecialFolders::GetSystemDirectories();
  for (const char* F : {"/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/run", "/sbin", "/sys", "/usr", "/var"})
    EXPECT_TRUE(Sys.contains(QString::fromUtf8(F))) << F;
  EXPECT_EQ(TZuqSpecialFolders::GetSystemDirectories(), Sys);  // cached

  const QStringList Excl = TZuqSpecialFolders::GetDefaultExclusions();
  for (const QString& F : Sys) EXPECT_TRUE(Excl.contains(F)) << F.toStdString();

  // The expected path is cleaned with QDir::cleanPath, so the returned lists must hold cleaned
  // paths for the comparison to match.
  EXPECT_TRUE(TZuqSpecialFolders::GetAppDirectories().contains(QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME"))));
  EXPECT_TRUE(TZuqSpecialFolders::GetTempDirectories().contains(QDir::cleanPath(QDir::tempPath())));

  // The test gives the process a private home: the user's folders lie in it.
  const QString Home = QDir::cleanPath(qEnvironmentVariable("HOME"));
  // Only the first entry of each list is checked; adding "/" to Home makes a sibling such as
  // "/home/u2" fail against a home of "/home/u", and rejects the home folder itself.
  for (const QStringList& L : {TZuqSpecialFolders::GetDocumentsDirectory(), TZuqSpecialFolders::GetMusicDirectory(),
                               TZuqSpecialFolders::GetPicturesDirectory(), TZuqSpecialFolders::GetVideosDirectory()}) {
    ASSERT_FALSE(L.isEmpty());
    EXPECT_TRUE(L.first().startsWith(Home + QLatin1Char('/'))) << L.first().toStdString();
  }
  // The home directory is expected to equal the cleaned XDG_CONFIG_HOME value, not HOME.
  EXPECT_EQ(TZuqSpecialFolders::GetUserHomeDirectory(), QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME")));

  const QStringList Drives = GetLocalDrives();
  ASSERT_FALSE(Drives.isEmpty());
  EXPECT_EQ(Drives.first(), QStringLiteral("/"));
  EXPECT_EQ(Drives.count(QStringLiteral("/")), 1);
  EXPECT_TRUE(HasSymbolicLinkPrivilege());
}

TEST(UtilsFs, CheckSpecialPathName) {
  TempTree T;
  const QString Plain = T.mkdir("usr/share");  // "/usr" in the middle of a path is no system folder
  const QString Hidden = T.mkdir(".hidden");
  // Reason is set to -1 before every call, so a case that expects -1 proves the function left
  // Reason unwritten.
  const qint16 Untouched = -1;

  // System folders and their subfolders, with or without a trailing slash, give reason 2 only
  // under soSkipSysAppFolders, and "/" does not; an existing hidden folder gives reason 7 unless
  // soIncludeHidden is set; a path that does not exist is not special in any case.
  const struct {
    QString Path;
    TZuqScanOptions Opts;
    bool Special;
    qint16 Reason;
  } Cases[] = {
      {QStringLiteral("/"), Options({soSkipSysAppFolders}), false, Untouched},
      {QStringLiteral("/usr/share"), Options({soSkipSysAppFolders}), true, 2},
      {QStringLiteral("/usr"), Options({soSkipSysAppFolders, soIncludeHidden}), true, 2},
      {QStringLiteral("/etc/"), Options({soSkipSysAppFolders}), true, 2},
      {QStringLiteral("/usr/share"), Options({}), false, Untouched},
      {Plain, Options({soSkipSysAppFolders}), false, Untouched},
      {Hidden, Options({soSkipSysAppFolders}), true, 7},
      {Hidden, Options({}), true, 7},
      {Hidden, Options({soIncludeHidden}), false, Untouched},
      {T.path(".missing"), Options({}), false, Untouched},
      {T.path(".missing"), Options({soSkipSysAppFolders}), false, Untouched},
      {qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/app"), Options({soSkipSysAppFolders}), false,
       Untouched},  // cannot be read: not special
  };
  for (const auto& C : Cases) {
    ScanOptionsScope Scope(C.Opts);
    // Reset for each case, so a value left by an earlier case cannot pass a later check.
    qint16 Reason = Untouched;
    EXPECT_EQ(TZuqSpecialFolders::CheckSpecialPathName(C.Path, Reason), C.Special) << C.Path.toStdString();
    EXPECT_EQ(Reason, C.Reason) << C.Path.toStdString();
  }

  // An application folder (the user's data folder) counts as reason 2.
  QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/app"));
  // Now that the folder exists, the path that was not special in the table above is special with
  // reason 2.
  ScanOptionsScope Scope(Options({soSkipSysAppFolders, soIncludeHidden}));
  int Reason = 0;
  EXPECT_TRUE(TZuqSpecialFolders::CheckSpecialPathName(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/app"), Reason));
  EXPECT_EQ(Reason, 2);
}

TEST(UtilsFs, PathTests) {
  TempTree T;
  const QString Dir = T.mkdir("dir");
  const QString File = T.write("file.txt", "x");
  const QString Linked = T.write("linked.txt", "y");
  // link() gives linked.txt a second name, so its link count is 2, while file.txt keeps a count of
  // 1.
  ASSERT_EQ(::link(N(Linked).constData(), N(T.path("linked2.txt")).constData()), 0);
  ASSERT_EQ(::symlink(N(Dir).constData(), N(T.path("dirlink")).constData()), 0);
  ASSERT_EQ(::symlink(N(File).constData(), N(T.path("filelink")).constData()), 0);
  // "nowhere" does not exist, so this link dangles, yet it must still count as a reparse point.
  ASSERT_EQ(::symlink("nowhere", N(T.path("dangling")).constData()), 0);
  const QString Hidden = T.write(".hidden", "z");

  // A link to a folder is both a junction and a reparse point, trailing slash or not; a link to a
  // file, or a dangling one, is a reparse point only; a missing path and "/" report false on every
  // test.
  const struct {
    QString Path;
    bool Hidden, Junction, Reparse, HardLinks;
  } Cases[] = {
      {Dir, false, false, false, false},
      {File, false, false, false, false},
      {Linked, false, false, false, true},
      {T.path("dirlink"), false, true, true, false},
      {T.path("dirlink/"), false, true, true, false},
      {T.path("filelink"), false, false, true, false},
      {T.path("dangling"), false, false, true, false},
      {Hidden, true, false, false, false},
      {T.path(".missing"), false, false, false, false},
      {QStringLiteral("/"), false, false, false, false},
  };
  for (const auto& C : Cases) {
    const std::string P = C.Path.toStdString();
    EXPECT_EQ(IsPathHidden(C.Path), C.Hidden) << P;
    EXPECT_EQ(IsDirectoryJunction(C.Path), C.Junction) << P;
    EXPECT_EQ(IsReparsePoint(C.Path), C.Reparse) << P;
    EXPECT_EQ(HasMultipleHardLinks(C.Path), C.HardLinks) << P;
  }

  // Recognised trash paths: under the home trash folder, and under a mount's ".Trash-1000" or
  // ".Trash/1000"; a name that merely starts with "Trash" is not one.
  EXPECT_TRUE(IsPathInTrash(QString::fromUtf8(twinlark::platform::HomeTrashFolder()) + QStringLiteral("/files/a")));
  EXPECT_TRUE(IsPathInTrash(QStringLiteral("/media/usb/.Trash-1000/files/a")));
  EXPECT_TRUE(IsPathInTrash(QStringLiteral("/media/usb/.Trash/1000")));
  EXPECT_FALSE(IsPathInTrash(QStringLiteral("/media/usb/Trashy/a")));
  EXPECT_FALSE(IsPathInTrash(Dir));
}

TEST(UtilsFs, DeleteEmptyFolderRemovesOnlyWorthlessFiles) {
  TempTree T;
  EXPECT_TRUE(zuqDeleteEmptyFolder(T.path("missing")));

  const QString Empty = T.mkdir("empty");
  EXPECT_TRUE(zuqDeleteEmptyFolder(Empty));
  EXPECT_FALSE(Exists(Empty));

  // Thumbs.db, an empty file, an empty read-only file with an upper-case ".TMP" ending and a
  // Desktop.ini with content are all worthless: the folder goes, even when named with a trailing
  // slash.
  const QString Junk = T.mkdir("junk");
  T.write("junk/Thumbs.db", "thumbs");
  T.write("junk/zero.txt", "");
  T.write("junk/x.TMP", "");
  T.write("junk/Desktop.ini", "[.ShellClassInfo]");
  ::chmod(N(T.path("junk/x.TMP")).constData(), 0444);
  EXPECT_TRUE(zuqDeleteEmptyFolder(Junk + QStringLiteral("/")));
  EXPECT_FALSE(Exists(Junk));

  const QString Valuable = T.mkdir("valuable");
  T.write("valuable/Thumbs.db", "thumbs");
  const QString Text = T.write("valuable/note.txt", "1");
  ::chmod(N(Text).constData(), 0444);
  // One byte in note.txt makes it a file of value: the call returns false and deletes nothing, not
  // even the Thumbs.db that was removed from the junk folder.
  EXPECT_FALSE(zuqDeleteEmptyFolder(Valuable));
  EXPECT_TRUE(Exists(T.path("valuable/Thumbs.db")));
  EXPECT_TRUE(Exists(Text));
  struct stat St{};
  ASSERT_EQ(::stat(N(Text).constData(), &St), 0);
  // The 07777 mask keeps only the permission bits and drops the file type bits.
  EXPECT_EQ(St.st_mode & 07777, 0444u);  // permissions are never changed

  // A subfolder keeps the folder, but its worthless files go and the result is true.
  const QString WithSub = T.mkdir("withsub/sub");
  T.write("withsub/a.tmp", "");
  EXPECT_TRUE(zuqDeleteEmptyFolder(T.path("withsub")));
  // The empty subfolder is kept as well, so removal does not reach into subfolders.
  EXPECT_TRUE(Exists(WithSub));
  EXPECT_FALSE(Exists(T.path("withsub/a.tmp")));
}

// A name ending in ".tmp" says nothing of what the file holds: a download or an editor's copy in progress, or the
// last copy of a group whose duplicate beside it was just deleted. A temporary file with contents keeps the
// folder.
TEST(UtilsFs, DeleteEmptyFolderKeepsTemporaryFilesWithContents) {
  TempTree T;
  const QString Folder = T.mkdir("photos");
  T.write("photos/Thumbs.db", "thumbs");
  const QString Kept = T.write("photos/holiday.jpg.tmp", "the only copy left");
  // The same ending as the empty a.tmp removed above, but with content: the call returns false and
  // even Thumbs.db stays.
  EXPECT_FALSE(zuqDeleteEmptyFolder(Folder));
  EXPECT_TRUE(Exists(Kept));
  EXPECT_TRUE(Exists(T.path("photos/Thumbs.db")));
}

TEST(UtilsFs, DeleteEmptyFolderNeverFollowsLinks) {
  TempTree T;
  // A link to a folder that holds only worthless files: neither the link nor the folder behind it is touched.
  T.write("target/Thumbs.db", "thumbs");
  T.write("target/zero", "");
  ASSERT_EQ(::symlink(N(T.path("target")).constData(), N(T.path("link")).constData()), 0);
  // Both spellings are tried because a trailing slash makes a path lookup go through the link to
  // "target"; each must leave the link, the target and its files alone.
  for (const QString& P : {T.path("link"), T.path("link/")}) {
    EXPECT_FALSE(zuqDeleteEmptyFolder(P)) << P.toStdString();
    EXPECT_TRUE(Exists(T.path("link")));
    EXPECT_TRUE(Exists(T.path("target/Thumbs.db")));
    EXPECT_TRUE(Exists(T.path("target/zero")));
  }

  // A link named like a temporary file inside the folder goes, the file it points at stays.
  const QString Precious = T.write("precious.doc", "keep me");
  T.mkdir("folder");
  ASSERT_EQ(::symlink(N(Precious).constData(), N(T.path("folder/cache.tmp")).constData()), 0);
  // The link goes and the folder with it, while the read of precious.doc below shows its content
  // was not touched through the link.
  EXPECT_TRUE(zuqDeleteEmptyFolder(T.path("folder")));
  EXPECT_FALSE(Exists(T.path("folder")));
  QFile F(Precious);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  EXPECT_EQ(F.readAll(), QByteArray("keep me"));

  // A link to a file of value counts as a file of value: nothing is deleted.
  T.mkdir("folder2");
  T.write("folder2/zero", "");
  ASSERT_EQ(::symlink(N(Precious).constData(), N(T.path("folder2/doc")).constData()), 0);
  EXPECT_FALSE(zuqDeleteEmptyFolder(T.path("folder2")));
  EXPECT_TRUE(Exists(T.path("folder2/zero")));
}

TEST(UtilsFs, RestoreFromRecycleBinUsesTheRecordedEntry) {
  TempTree T;
  const QString File = T.write("docs/report.txt", "report");
  const auto R = twinlark::platform::MoveToTrash(N(File));
  ASSERT_TRUE(R.Ok) << R.Message.toStdString();
  const QString Trashed = QFile::decodeName(R.Entry.TrashedPath);
  // A path other than the recorded origin returns false; the later successful call shows that the
  // trashed entry stayed where it was.
  EXPECT_FALSE(RestoreFromRecycleBin(T.path("docs/other.txt"), Trashed));
  EXPECT_TRUE(RestoreFromRecycleBin(File, Trashed));
  EXPECT_TRUE(Exists(File));
  EXPECT_FALSE(Exists(Trashed));
  EXPECT_FALSE(RestoreFromRecycleBin(File, Trashed));  // already back
}
