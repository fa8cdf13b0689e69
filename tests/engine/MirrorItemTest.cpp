// One file reached twice is one item, and the copy that stays is never taken away with its duplicate: a folder and
// its FUSE mirror (bindfs), an overlay's lower folder and its merged view, a bind mount (the control), two
// spellings of one name on a disk that ignores letter case (fusefat, exfat-fuse, the kernel's vfat where it
// mounts), and a union that passes inode numbers through. Judged by sha256sum of the folders before and after.
// Where a mount cannot be made the test says so; the last guard of the actions is tested everywhere through the
// seam that plays a file system taking the kept copy along.
#include "FileActionsFixture.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstring>
#include <memory>

#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <QUrl>

#include "engine/zuqComparers.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqLeftovers.h"
#include "plugins/media/zuqScanITunes.h"
#include "platform/zuqEntryNames.h"
#include "platform/zuqMountTable.h"
#include "platform/zuqTrash.h"
#include "support/FatVolume.h"
#include "support/ITunesFixture.h"
#include "support/MirrorMounts.h"

using twinlark::test::ITunesLibraryFixture;
using twinlark::test::MirrorMounts;
using twinlark::test::ScanITunesLibrary;
using twinlark::test::RandomBytes;

namespace {

enum class TAct { Delete, Trash, Move };
const TAct AllActs[] = {TAct::Delete, TAct::Trash, TAct::Move};
const char* ActName(TAct A) { return A == TAct::Delete ? "delete" : A == TAct::Trash ? "trash" : "move"; }

// "sha256  name" of every file below Folder (hidden ones too, the trash folders left out), as sha256sum gives it.
QString Manifest(const QString& Folder) {
  QStringList Files;
  QDirIterator It(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    // libfuse's stand-in for a removed file whose last close it has not yet been told of goes by itself.
    if (!F.contains("/.Trash") && !It.fileName().startsWith(QLatin1String(".fuse_hidden"))) Files << F;
  }
  Files.sort();
  if (Files.isEmpty()) return QString();
  QProcess P;
  P.setWorkingDirectory(Folder);
  QStringList Rel;
  for (const QString& F : Files) Rel << QDir(Folder).relativeFilePath(F);
  P.start("sha256sum", QStringList{"--"} + Rel);
  P.waitForFinished(30000);
  return QString::fromLocal8Bit(P.readAllStandardOutput());
}

}  // namespace

class MirrorItemTest : public FileActionsTest {
 protected:
  void TearDown() override {
    ProcessingHooks = TProcessingHooks();
    FileActionsTest::TearDown();
  }
  // Acts on Dup as the window does for one selected row, in a run of its own.
  bool Act(TAct A, PFileItem Dup, TActionBatch& B) {
    switch (A) {
      case TAct::Delete: return DeleteDuplicate(E, Dup, true, B, History);
      case TAct::Trash: return DeleteDuplicate(E, Dup, false, B, History);
      case TAct::Move: return MoveDuplicate(E, Dup, T.mkdir("dest"), false, B, History);
    }
    return false;
  }
  // The visible rows as full paths, sorted.
  QStringList Rows() const {
    QStringList L;
    for (int i = 0; i < E->ItemCount(); ++i) L << E->Item(i)->FullName();
    L.sort();
    return L;
  }
  void ScanFolders(const QStringList& Absolute) {
    E->ClearResults();
    E->IncludeFilePaths().clear();
    for (const QString& R : Absolute) E->IncludeFilePaths().append(R);
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    Settings.ScanOptions.Include(soScanSubdirs);
    Settings.ScanOptions.Exclude(soSkipTemp);
    Settings.AutoSaveDuplicateList = false;
    E->BuildFileList(Settings.ScanOptions);
    ASSERT_TRUE(E->WaitForScan(60000));
  }
};

// The last guard, on any file system: the seam takes the kept copy away right after the duplicate went. A
// permanent delete puts the file back and refuses the row; a trash or a move brings the file straight back and
// stops the run with the reason. Without the seam the same actions go through (the control).
TEST_F(MirrorItemTest, TheLastGuardPutsTheFileBackWhenTheKeptCopyWentWithIt) {
  for (const bool Away : {true, false})
    for (const TAct A : AllActs) {
      SCOPED_TRACE(std::string(ActName(A)) + (Away ? ", kept copy taken along" : ", control"));
      E->fFiles.Clear();
      const QString Dir = QStringLiteral("g-%1-%2").arg(ActName(A)).arg(Away);
      const QByteArray Data = RandomBytes(4000, 7);
      auto [o, d] = AddPair(Dir + "/kept.bin", Dir + "/dup.bin", Data);
      const QString Kept = T.path(Dir + "/kept.bin"), Dup = T.path(Dir + "/dup.bin");
      ProcessingHooks.AfterTakenAway = [&, Away](const QByteArray& K) {
        EXPECT_EQ(QFile::decodeName(K), Kept);
        if (Away) {
          ASSERT_TRUE(QFile::rename(Kept, Kept + ".away"));
        }
      };
      TActionBatch B;
      B.BatchTime = NowDateTime();
      Act(A, d, B);
      ProcessingHooks.AfterTakenAway = nullptr;
      if (Away) {
        ASSERT_TRUE(QFile::rename(Kept + ".away", Kept));
      }
      EXPECT_EQ(Read(Kept), Data);
      if (!Away) {
        EXPECT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
        EXPECT_FALSE(QFile::exists(Dup));
        EXPECT_TRUE(B.StopReason.isEmpty());
        continue;
      }
      EXPECT_FALSE(d->fProcessed);
      EXPECT_EQ(Read(Dup), Data);
      EXPECT_EQ(QDir(T.path(Dir)).entryList(QDir::Files | QDir::Hidden).size(), 2);  // nothing set aside is left
      EXPECT_TRUE(GetLastActionErrorText().contains("the copy that stays was removed or changed meanwhile"))
          << GetLastActionErrorText().toStdString();
      EXPECT_EQ(B.FailCount, 1);
      // Only a trash or a move stops the run: a refused permanent delete took nothing anywhere.
      EXPECT_EQ(B.StopReason.isEmpty(), A == TAct::Delete);
      if (A != TAct::Delete) {
        EXPECT_EQ(B.StopItem, d);
      }
    }
  EXPECT_TRUE(LogText().contains("the copy that stays was removed or changed meanwhile")) << LogText().toStdString();
  // Only the control's move arrived.
  EXPECT_EQ(QDir(T.path("dest")).entryList(QDir::Files | QDir::Hidden), QStringList({"dup.bin"}));
}

// A permanent delete killed while the duplicate lies aside under its hidden name (after the rename, before the
// removal): the next start gives the file its name back, and while that name is taken by another file the file
// stays where it is, named in the log at each start, until the name is free. Nothing is ever removed.
TEST_F(MirrorItemTest, AFileSetAsideByARemovalKilledMidwayGetsItsNameBackAtTheNextStart) {
  twinlark::platform::SetLeftoverJournalFolder(T.mkdir("journal"));
  const QByteArray Data = RandomBytes(4000, 9);
  const auto KilledMidway = [&](const QString& Dir) {
    E->fFiles.Clear();
    auto [o, d] = AddPair(Dir + "/kept.bin", Dir + "/dup.bin", Data);
    const pid_t Child = ::fork();
    if (Child == 0) {
      ProcessingHooks.AfterTakenAway = [](const QByteArray&) { ::_exit(0); };
      TActionBatch B;
      B.BatchTime = NowDateTime();
      Act(TAct::Delete, d, B);
      ::_exit(1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_EQ(WEXITSTATUS(Status), 0) << "the child reached the moment between the rename and the removal";
    ASSERT_FALSE(QFile::exists(T.path(Dir + "/dup.bin")));
    EXPECT_EQ(QDir(T.path(Dir)).entryList({".twinlark-aside-*"}, QDir::Files | QDir::Hidden).size(), 1);
  };
  KilledMidway("free");
  KilledMidway("taken");
  T.write("taken/dup.bin", "the user's new file");
  CleanUpActionLeftovers();
  EXPECT_EQ(Read(T.path("free/dup.bin")), Data);
  EXPECT_EQ(QDir(T.path("free")).entryList(QDir::Files | QDir::Hidden), QStringList({"dup.bin", "kept.bin"}));
  EXPECT_EQ(Read(T.path("taken/dup.bin")), QByteArray("the user's new file"));
  EXPECT_EQ(QDir(T.path("taken")).entryList(QDir::Files | QDir::Hidden).size(), 3);
  EXPECT_TRUE(LogText().contains("is still at")) << LogText().toStdString();
  ASSERT_TRUE(QFile::remove(T.path("taken/dup.bin")));
  CleanUpActionLeftovers();
  EXPECT_EQ(Read(T.path("taken/dup.bin")), Data);
  EXPECT_EQ(QDir(T.path("taken")).entryList(QDir::Files | QDir::Hidden), QStringList({"dup.bin", "kept.bin"}));
  EXPECT_EQ(QDir(T.path("journal")).entryList(QDir::Files | QDir::Hidden), QStringList());
  twinlark::platform::SetLeftoverJournalFolder(QString());
}

// A duplicate that is a hard link of the kept copy: its name going moves the change time of the one file both names
// share, which is no sign of the kept copy going with it. Each action goes through and the kept name keeps the bytes.
TEST_F(MirrorItemTest, AHardLinkOfTheKeptCopyIsTakenAwayWithoutARefusal) {
  for (const TAct A : AllActs) {
    SCOPED_TRACE(ActName(A));
    E->fFiles.Clear();
    const QString Dir = QStringLiteral("hl-%1").arg(ActName(A));
    const QString Kept = T.write(Dir + "/kept.bin", RandomBytes(1500, 13)), Dup = T.path(Dir + "/dup.bin");
    ASSERT_EQ(::link(QFile::encodeName(Kept).constData(), QFile::encodeName(Dup).constData()), 0);
    AddFile(Kept, 1, false);
    PFileItem d = AddFile(Dup, 1, true);
    TActionBatch B;
    B.BatchTime = NowDateTime();
    EXPECT_TRUE(Act(A, d, B)) << GetLastActionErrorText().toStdString();
    EXPECT_TRUE(B.StopReason.isEmpty()) << B.StopReason.toStdString();
    EXPECT_EQ(Read(Kept), RandomBytes(1500, 13));
    EXPECT_FALSE(QFile::exists(Dup));
  }
  EXPECT_FALSE(LogText().contains("The file was put back")) << LogText().toStdString();
}

// A volume whose names may be no longer than 143 bytes (eCryptfs), played through the naming seam: a duplicate
// with a long name is still removed, set aside under the hidden name without its own, and the kept copy stays.
TEST_F(MirrorItemTest, ALongNameOnAVolumeOfShortNamesIsStillRemoved) {
  twinlark::platform::NamingCalls().RenameNoReplace = [](const char* From, const char* To) {
    const char* Name = std::strrchr(To, '/');
    if (std::strlen(Name ? Name + 1 : To) > 143) {
      errno = ENAMETOOLONG;
      return -1;
    }
    return ::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE);
  };
  const QString Long = QString(120, QLatin1Char('n')) + ".bin";
  const QByteArray Data = RandomBytes(2000, 11);
  auto [o, d] = AddPair("long/kept.bin", "long/" + Long, Data);
  TActionBatch B;
  B.BatchTime = NowDateTime();
  Act(TAct::Delete, d, B);
  twinlark::platform::ResetNamingCalls();
  EXPECT_TRUE(d->fProcessed) << GetLastActionErrorText().toStdString();
  EXPECT_EQ(QDir(T.path("long")).entryList(QDir::Files | QDir::Hidden), QStringList({"kept.bin"}));
  EXPECT_EQ(Read(T.path("long/kept.bin")), Data);
}

// The mount table names a FUSE mirror's source folder and an overlay's folders; other mounts are no mirrors.
TEST_F(MirrorItemTest, TheMountTableTellsMirrorsAndTheirSources) {
  const QByteArray Table =
      "45 27 0:40 / /srv/view rw,relatime - fuse /srv/orig rw,user_id=0\n"
      "46 27 0:41 / /srv/m rw,relatime - overlay overlay rw,lowerdir=/srv/l1:/srv/l2,upperdir=/srv/u,workdir=/srv/w\n"
      "47 27 0:42 / /srv/my\\040usb rw - fuse.sshfs host:/x rw\n"
      "48 27 7:0 / /srv/ex rw shared:5 - fuseblk /dev/loop0 rw\n";
  const auto Entries = twinlark::platform::ParseMountInfo(Table);
  ASSERT_EQ(Entries.size(), 4u);
  EXPECT_EQ(Entries[2].MountPoint, "/srv/my usb");
  EXPECT_EQ(Entries[3].Type, "fuseblk");
  EXPECT_EQ(Entries[1].Device, makedev(0, 41));

  // On this system: a real mirror and overlay, where they can be mounted.
  MirrorMounts M;
  T.write("orig/a.bin", "a");
  T.write("l/b.bin", "b");
  T.write("u/c.bin", "c");
  const QString Why = M.Bindfs(T.path("orig"), T.path("view"));
  const QString Why2 = M.Overlay(T.path("l"), T.path("u"), T.path("w"), T.path("m"));
  const twinlark::platform::TMirrors Now = twinlark::platform::TMirrors::Current();
  const auto Dev = [](const QString& P) {
    struct stat St {};
    ::stat(QFile::encodeName(P).constData(), &St);
    return static_cast<std::uint64_t>(St.st_dev);
  };
  if (Why.isEmpty()) {
    EXPECT_TRUE(Now.IsMirror(Dev(T.path("view"))));
    EXPECT_EQ(Now.SourceOf(Dev(T.path("view")), QFile::encodeName(T.path("view/a.bin"))),
              QFile::encodeName(T.path("orig/a.bin")));
    // Reached through a link to the mirror, the file is still its source's.
    ASSERT_TRUE(QFile::link(T.path("view"), T.path("link")));
    EXPECT_EQ(Now.SourceOf(Dev(T.path("view")), QFile::encodeName(T.path("link/a.bin"))),
              QFile::encodeName(T.path("orig/a.bin")));
  }
  if (Why2.isEmpty()) {
    EXPECT_EQ(Now.SourceOf(Dev(T.path("m")), QFile::encodeName(T.path("m/b.bin"))), QFile::encodeName(T.path("l/b.bin")));
    EXPECT_EQ(Now.SourceOf(Dev(T.path("m")), QFile::encodeName(T.path("m/c.bin"))), QFile::encodeName(T.path("u/c.bin")));
  }
  EXPECT_FALSE(Now.IsMirror(Dev(T.path("orig"))));
  if (!Why.isEmpty() || !Why2.isEmpty())
    GTEST_SKIP() << "the parsed table is checked; on this system: " << Why.toStdString() << " " << Why2.toStdString();
}

namespace {

struct TMirrorKind {
  const char* Name;
  enum { Bindfs, BindfsCtimeFromMtime, Overlay, Bind } Kind;
};

}  // namespace

class MirrorKindTest : public MirrorItemTest, public ::testing::WithParamInterface<TMirrorKind> {
 protected:
  // Mounts the view of the source folder "src" at "view" (an overlay over "src" as its lower folder); the reason
  // when it cannot.
  QString MountView() {
    Src = T.mkdir("src");
    View = T.path("view");
    switch (GetParam().Kind) {
      case TMirrorKind::Bindfs: return fMounts.Bindfs(Src, View);
      // A view that shows each file's modification time as its change time, inode numbers passed through.
      case TMirrorKind::BindfsCtimeFromMtime: return fMounts.Bindfs(Src, View, {QStringLiteral("--ctime-from-mtime")});
      case TMirrorKind::Overlay: return fMounts.Overlay(Src, T.path("upper"), T.path("work"), View);
      case TMirrorKind::Bind: return fMounts.Bind(Src, View);
    }
    return QString();
  }
  void TearDown() override {
    E->ClearResults();
    MirrorItemTest::TearDown();
  }
  QString Src, View;
  MirrorMounts fMounts;
};

// Both the source and the view added as include folders: each file is one item, the real copy in the source is
// the one group, and no row is reached through the view; step 2 counts the files once. Then each action, handed
// the view's row as the duplicate of the source's (as a list that grouped them would), leaves every file readable
// through the source.
TEST_P(MirrorKindTest, TheSourceAndItsViewAreOneSetOfFiles) {
  if (const QString Why = MountView(); !Why.isEmpty())
    GTEST_SKIP() << GetParam().Name << " cannot be mounted here: " << Why.toStdString()
                 << " (the last guard is tested through its seam)";
  const QByteArray A = RandomBytes(5000, 1), B = RandomBytes(3000, 2);
  WritePair("src/a.bin", "src/sub/a-copy.bin", A);
  T.write("src/b.bin", B);
  for (const TAct Act : AllActs) T.write(QStringLiteral("src/act/%1.bin").arg(ActName(Act)), RandomBytes(2000, 10 + int(Act)));
  const QString Before = Manifest(Src);

  ScanFolders({Src, View});
  EXPECT_EQ(Rows(), QStringList({Src + "/a.bin", Src + "/sub/a-copy.bin"}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 6);
  // The scan tool in the content modes and the name mode: the real copy is the one group, or no group at all.
  for (const char* Mode : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("twinlark-scan --mode ") + Mode);
    QProcess P;
    P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"),
            {QStringLiteral("--all-files"), QStringLiteral("--mode"), QLatin1String(Mode), Src, View});
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    const QJsonObject Out = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
    EXPECT_EQ(Out["groups"].toArray().size(), Mode[0] == '2' ? 0 : 1);
    for (const QJsonValue& G : Out["groups"].toArray())
      for (const QJsonValue& V : G.toObject()["items"].toArray())
        EXPECT_TRUE(V.toObject()["path"].toString().startsWith(Src + "/")) << V.toObject()["path"].toString().toStdString();
  }

  // The actions, each on the view's name of a file whose kept copy is its source name.
  E->ClearResults();
  for (const TAct Act : AllActs) {
    SCOPED_TRACE(ActName(Act));
    const QString Name = QStringLiteral("act/%1.bin").arg(ActName(Act));
    const std::uint32_t G = 1 + std::uint32_t(Act);
    AddFile(Src + "/" + Name, G, false);
    PFileItem Dup = AddFile(View + "/" + Name, G, true);
    TActionBatch Run;
    Run.BatchTime = NowDateTime();
    this->Act(Act, Dup, Run);
    EXPECT_EQ(Read(Src + "/" + Name), RandomBytes(2000, 10 + int(Act)));
  }
  EXPECT_EQ(Manifest(Src), Before);
  // A FUSE mirror is no file system the checks before an action can see through: the last guard caught each one.
  if (GetParam().Kind == TMirrorKind::Bindfs) {
    EXPECT_EQ(
        LogText().count("[Action]: The file was put back: the copy that stays was removed or changed meanwhile"), 3)
        << LogText().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, MirrorKindTest,
                         ::testing::Values(TMirrorKind{"bindfs", TMirrorKind::Bindfs},
                                           TMirrorKind{"bindfs_ctime_from_mtime", TMirrorKind::BindfsCtimeFromMtime},
                                           TMirrorKind{"overlay", TMirrorKind::Overlay},
                                           TMirrorKind{"bind", TMirrorKind::Bind}),
                         [](const auto& I) { return std::string(I.param.Name); });

// One file mounted onto another name (mount --bind FILE NAME) keeps its device and inode, as a second hard link
// would: the mount table tells it. Scanned with its own folder, the bound name is no row and no group "1 + 1"; the
// real copy beside it still makes the one group, by its own name, in the content modes of the scan tool too; step
// 2 counts each file once. Each action handed the bound name as a duplicate of its own file leaves the bytes
// (sha256sum).
TEST_F(MirrorItemTest, AFileMountedOntoAnotherNameIsOneItem) {
  MirrorMounts M;
  const QByteArray Data = RandomBytes(3500, 21), Lone = RandomBytes(2500, 22);
  const QString Src = T.mkdir("fb-src"), Else = T.mkdir("fb-else");
  const QString A = T.write("fb-src/a.bin", Data), Copy = T.write("fb-src/sub/copy.bin", Data);
  const QString L = T.write("fb-src/lone.bin", Lone);
  if (const QString Why = M.BindFile(A, Else + "/b.bin"); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  if (const QString Why = M.BindFile(L, Else + "/lone-too.bin"); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  const QString Before = Manifest(Src);
  ScanFolders({Src, Else});
  EXPECT_EQ(Rows().join(", ").toStdString(), QStringList({A, Copy}).join(", ").toStdString());
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 3);
  // Reached through a symbolic link to the mount's folder, the bound names are still known for what they are.
  const QString Link = T.path("fb-link");
  ASSERT_TRUE(QFile::link(Else, Link));
  E->ClearResults();
  ScanFolders({Src, Link});
  EXPECT_EQ(Rows().join(", ").toStdString(), QStringList({A, Copy}).join(", ").toStdString());
  E->ClearResults();
  ScanFolders({Src, Else});
  for (const char* Mode : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("twinlark-scan --mode ") + Mode);
    QProcess P;
    P.start(QStringLiteral(TWINLARK_TOOLS_DIR "/twinlark-scan"),
            {QStringLiteral("--all-files"), QStringLiteral("--mode"), QLatin1String(Mode), Src, Else});
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    const QJsonObject Out = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
    // The name mode groups only equal names: the bound names differ from their files' names.
    EXPECT_EQ(Out["groups"].toArray().size(), Mode[0] == '2' ? 0 : 1);
    for (const QJsonValue& G : Out["groups"].toArray())
      for (const QJsonValue& V : G.toObject()["items"].toArray())
        EXPECT_TRUE(V.toObject()["path"].toString().startsWith(Src + "/")) << V.toObject()["path"].toString().toStdString();
  }
  // The two names as a list would pair them: no group left.
  E->ClearResults();
  AddFile(A, 1, false);
  AddFile(Else + "/b.bin", 1, true);
  TFileComparerSameItems Same;
  Same.fFiles = &E->fFiles;
  QuickSortFileItems(E->fFiles, Same);
  Same.FindDuplicates();
  EXPECT_EQ(E->ItemCount(), 0);
  for (const TAct Act : AllActs) {
    SCOPED_TRACE(ActName(Act));
    E->ClearResults();
    AddFile(A, 1, false);
    PFileItem Dup = AddFile(Else + "/b.bin", 1, true);
    TActionBatch Run;
    Run.BatchTime = NowDateTime();
    this->Act(Act, Dup, Run);
    EXPECT_EQ(Read(A), Data);
  }
  EXPECT_EQ(Manifest(Src), Before);
}

// A library (iTunes) that lists a file both by its own name and by a name the file is mounted onto lists it once:
// the real copy beside it is the one group, kept by the file's own name.
TEST_F(MirrorItemTest, ALibraryListingAFileByANameItIsMountedOntoListsItOnce) {
  MirrorMounts M;
  const QByteArray Song = RandomBytes(6000, 23);
  const QString Own = T.write("lib/Band/Song.mp3", Song), Copy = T.write("lib/Band/Copy.mp3", Song);
  const QString Bound = T.path("lib/Other/Mounted.mp3");
  if (const QString Why = M.BindFile(Own, Bound); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  const QStringList Locations = {Bound, Own, Copy};
  ITunesLibraryFixture::WriteTrackList(T, Locations);
  Settings.ScanOptions.Exclude(soSkipTemp);
  ASSERT_NO_FATAL_FAILURE(ScanITunesLibrary(E));
  QStringList Want{Copy, Own};
  Want.sort();
  EXPECT_EQ(Rows().join(", ").toStdString(), Want.join(", ").toStdString());
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);
  EXPECT_EQ(Read(Own), Song);
  E->ClearResults();
  ClearScannerPlugins();
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
}

// Real copies on two file systems of their own whose files carry the same inode numbers are two files: one group.
TEST_F(MirrorItemTest, CopiesOnTwoTmpfsWithEqualInodeNumbersStayOneGroup) {
  MirrorMounts M;
  for (const char* P : {"one", "two"})
    if (const QString Why = M.Tmpfs(T.path(P)); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  const QByteArray Data = RandomBytes(3000, 5);
  const QString A = T.write("one/same.bin", Data), B = T.write("two/same.bin", Data);
  struct stat Sa {}, Sb {};
  ::stat(QFile::encodeName(A).constData(), &Sa);
  ::stat(QFile::encodeName(B).constData(), &Sb);
  EXPECT_EQ(Sa.st_ino, Sb.st_ino);
  ScanFolders({T.path("one"), T.path("two")});
  EXPECT_EQ(Rows(), QStringList({A, B}));
}

// The mount table names a mirror's source as it was given at mount time. Renamed since, with copies made under its
// old name (cp -a keeps the modification time), the folder of that name holds other files: each is a real
// duplicate of the file the view shows, one group of two, never one item.
TEST_F(MirrorItemTest, CopiesUnderTheNameOfAMirrorsRenamedSourceStayOneGroup) {
  MirrorMounts M;
  const QString Src = T.mkdir("src"), View = T.path("view");
  const QByteArray Data = RandomBytes(4000, 7);
  T.write("src/x.bin", Data);
  if (const QString Why = M.Bindfs(Src, View); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  ASSERT_TRUE(QDir().rename(Src, T.path("src-old")));
  T.mkdir("src");
  ASSERT_EQ(QProcess::execute("cp", {"-a", T.path("src-old/x.bin"), Src + "/x.bin"}), 0);
  ScanFolders({Src, View});
  EXPECT_EQ(Rows(), QStringList({Src + "/x.bin", View + "/x.bin"}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);
}

// On a disk that tells letter case and Unicode form apart, names that differ only in them are different files: all
// four stay one group, and a permanent delete of two of them goes through, the other two kept.
TEST_F(MirrorItemTest, NamesDifferingOnlyInCaseOrFormOnACaseSensitiveDiskAreRealDuplicates) {
  const QByteArray Data = RandomBytes(2500, 12);
  const QString Nfc = QString::fromUtf8("caf\xc3\xa9.bin"), Nfd = QString::fromUtf8("cafe\xcc\x81.bin");
  const QStringList Names = {"A.bin", "a.bin", Nfc, Nfd};
  for (const QString& N : Names) T.write("cs/" + N, Data);
  if (QDir(T.path("cs")).entryList(QDir::Files).size() != 4) GTEST_SKIP() << "this disk folds names";
  ScanFolders({T.path("cs")});
  QStringList All;
  for (const QString& N : Names) All << T.path("cs/" + N);
  All.sort();
  ASSERT_EQ(Rows(), All);
  TActionBatch B;
  B.BatchTime = NowDateTime();
  for (const QString& Gone : {QStringLiteral("A.bin"), Nfd}) {
    PFileItem I = nullptr;
    for (int i = 0; i < E->ItemCount(); ++i)
      if (E->Item(i)->FullName() == T.path("cs/" + Gone)) I = E->Item(i);
    ASSERT_TRUE(I);
    I->fSelected = true;
    EXPECT_TRUE(Act(TAct::Delete, I, B)) << GetLastActionErrorText().toStdString();
  }
  EXPECT_EQ(QDir(T.path("cs")).entryList(QDir::Files | QDir::Hidden), QStringList({"a.bin", Nfc}));
  EXPECT_EQ(Read(T.path("cs/a.bin")), Data);
  EXPECT_EQ(Read(T.path("cs/" + Nfc)), Data);
}

// A union (mergerfs) names no folder in the mount table, yet each of its files is the file of one of its branches:
// the union and its branches added together give the real copies in the branches as the one group, and step 2
// counts each file once.
TEST_F(MirrorItemTest, AUnionAndItsBranchesAreOneSetOfFiles) {
  MirrorMounts M;
  const QByteArray Data = RandomBytes(3000, 8);
  const QString F = T.write("b1/d/f.bin", Data), G = T.write("b2/d/g.bin", Data);
  if (const QString Why = M.Mergerfs({T.path("b1"), T.path("b2")}, T.path("u"), "category.create=ff"); !Why.isEmpty())
    GTEST_SKIP() << Why.toStdString();
  ScanFolders({T.path("u"), T.path("b1"), T.path("b2")});
  EXPECT_EQ(Rows(), QStringList({F, G}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);
}

// A union that passes its branches' inode numbers through shows two different folders under one device and inode:
// the one left out is named in the skip note's record and in the log, with its path.
TEST_F(MirrorItemTest, AFolderLeftOutAsAlreadyScannedIsNamed) {
  MirrorMounts M;
  for (const char* P : {"b1", "b2"})
    if (const QString Why = M.Tmpfs(T.path(P)); !Why.isEmpty()) GTEST_SKIP() << Why.toStdString();
  T.write("b1/x/f.bin", RandomBytes(3000, 9));
  T.write("b2/y/f.bin", RandomBytes(3000, 9));
  if (const QString Why = M.Mergerfs({T.path("b1"), T.path("b2")}, T.path("u"), "use_ino,inodecalc=passthrough");
      !Why.isEmpty())
    GTEST_SKIP() << Why.toStdString();
  struct stat Sx {}, Sy {};
  ::stat(QFile::encodeName(T.path("u/x")).constData(), &Sx);
  ::stat(QFile::encodeName(T.path("u/y")).constData(), &Sy);
  if (Sx.st_ino != Sy.st_ino) GTEST_SKIP() << "this mergerfs does not pass the inode numbers through";
  Settings.LogEvents.Include(leFolderSkipped);
  GetLogger().StartLogging(T.path(".log"), Settings.LogEvents);
  ScanFolders({T.path("u")});
  const TScanSkipInfo& Skips = E->SkipInfo();
  EXPECT_EQ(Skips.RepeatedFolders, 1);
  EXPECT_TRUE(Skips.RepeatedExample == T.path("u/y") || Skips.RepeatedExample == T.path("u/x"))
      << Skips.RepeatedExample.toStdString();
  EXPECT_TRUE(LogText().contains(Skips.RepeatedExample + "\" was not scanned")) << LogText().toStdString();
}

namespace {

struct TCaseVolume {
  const char* Name;
  enum { FuseFat, ExfatFuse, KernelVfat } Kind;
};

}  // namespace

class CaseVolumeTest : public MirrorItemTest, public ::testing::WithParamInterface<TCaseVolume> {
 protected:
  QString Mount() {
    switch (GetParam().Kind) {
      case TCaseVolume::FuseFat:
        fFat = std::make_unique<twinlark::test::FatVolume>();
        if (!fFat->Mounted()) return fFat->Error();
        Root = fFat->Root();
        return QString();
      case TCaseVolume::ExfatFuse:
        Root = T.path("vol");
        return fMounts.ExfatFuse(T.path("ex.img"), 8, Root);
      case TCaseVolume::KernelVfat:
        Root = T.path("vol");
        return fMounts.KernelVfat(T.path("fat.img"), 8, Root);
    }
    return QString();
  }
  void TearDown() override {
    E->ClearResults();
    MirrorItemTest::TearDown();
    fFat.reset();
  }
  QString Root;
  MirrorMounts fMounts;
  std::unique_ptr<twinlark::test::FatVolume> fFat;
};

// A disk that ignores letter case: a file named twice in another case of its name, its folder's or both (as a
// library names it) is one row and no group, and each action handed the pair (trash, delete, move, link) leaves the
// volume as it was; two include folders differing only in case are one folder walked once; real copies still go.
TEST_P(CaseVolumeTest, TwoSpellingsOfOneFileAreOneItem) {
  if (const QString Why = Mount(); !Why.isEmpty())
    GTEST_SKIP() << GetParam().Name << " cannot be mounted here: " << Why.toStdString();
  const auto Put = [](const QString& P, const QByteArray& D) {
    QDir().mkpath(QFileInfo(P).absolutePath());
    QFile F(P);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(D);
  };
  const QByteArray Song = RandomBytes(6000, 3), Other = RandomBytes(4000, 4);
  Put(Root + "/Band/Song.mp3", Song);
  Put(Root + "/Band/Other.mp3", Other);
  Put(Root + "/Band/Copy.mp3", Other);
  // The names as the volume lists them; a put-back may store a name in the case it was reached by.
  const QString Before = Manifest(Root).toLower();

  ScanFolders({Root + "/Band", Root + "/band"});
  EXPECT_EQ(Rows(), QStringList({Root + "/Band/Copy.mp3", Root + "/Band/Other.mp3"}));
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 3);

  for (const char* Spelling : {"Band/SONG.MP3", "band/Song.mp3", "band/SONG.MP3"}) {
    SCOPED_TRACE(Spelling);
    // The two rows as a list names them: one item, no group.
    E->ClearResults();
    AddFile(Root + "/Band/Song.mp3", 1, false);
    AddFile(Root + "/" + Spelling, 1, true);
    TFileComparerSameItems Same;
    Same.fFiles = &E->fFiles;
    QuickSortFileItems(E->fFiles, Same);
    Same.FindDuplicates();
    EXPECT_EQ(E->ItemCount(), 0);
    EXPECT_EQ(Same.fRepeats, 1);
    // Handed to the actions as a pair all the same, none takes the file.
    for (const TAct A : AllActs) {
      SCOPED_TRACE(ActName(A));
      E->ClearResults();
      AddFile(Root + "/Band/Song.mp3", 1, false);
      PFileItem Dup = AddFile(Root + "/" + Spelling, 1, true);
      TActionBatch Run;
      Run.BatchTime = NowDateTime();
      Act(A, Dup, Run);
      EXPECT_FALSE(Dup->fProcessed);
      EXPECT_EQ(Read(Root + "/Band/Song.mp3"), Song);
    }
    E->ClearResults();
    AddFile(Root + "/Band/Song.mp3", 1, false);
    PFileItem Dup = AddFile(Root + "/" + Spelling, 1, true);
    TActionBatch Run;
    Run.BatchTime = NowDateTime();
    ReplaceDuplicateWithLink(E, Dup, Run, History);
    EXPECT_FALSE(Dup->fProcessed);
    EXPECT_EQ(Read(Root + "/Band/Song.mp3"), Song);
  }
  EXPECT_EQ(Manifest(Root).toLower(), Before);

  // Real copies on the same volume still go, each action with the kept copy seen to stay.
  for (const TAct A : AllActs) {
    SCOPED_TRACE(std::string("real copy, ") + ActName(A));
    const QString Dup = Root + "/Band/copy-" + ActName(A) + ".mp3";
    Put(Dup, Other);
    E->ClearResults();
    AddFile(Root + "/Band/Other.mp3", 1, false);
    PFileItem D = AddFile(Dup, 1, true);
    TActionBatch Run;
    Run.BatchTime = NowDateTime();
    Act(A, D, Run);
    EXPECT_TRUE(D->fProcessed) << GetLastActionErrorText().toStdString();
    EXPECT_FALSE(QFile::exists(Dup));
    EXPECT_EQ(Read(Root + "/Band/Other.mp3"), Other);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, CaseVolumeTest,
                         ::testing::Values(TCaseVolume{"fusefat", TCaseVolume::FuseFat},
                                           TCaseVolume{"exfat_fuse", TCaseVolume::ExfatFuse},
                                           TCaseVolume{"kernel_vfat", TCaseVolume::KernelVfat}),
                         [](const auto& I) { return std::string(I.param.Name); });

// A library that names one file of such a disk in two or three spellings (as a Mac wrote them) lists it once: the
// real copy beside it is the one group, and step 2 counts the files the volume holds.
TEST_P(CaseVolumeTest, ALibraryNamingOneFileTwiceListsItOnce) {
  if (const QString Why = Mount(); !Why.isEmpty())
    GTEST_SKIP() << GetParam().Name << " cannot be mounted here: " << Why.toStdString();
  const QByteArray Song = RandomBytes(6000, 3);
  for (const char* N : {"/Band/Song.mp3", "/Band/Copy.mp3"}) {
    QDir().mkpath(Root + "/Band");
    QFile F(Root + N);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Song);
  }
  const QString Before = Manifest(Root);
  const QStringList Locations = {Root + "/Band/Song.mp3", Root + "/band/SONG.MP3", Root + "/BAND/song.mp3",
                                 Root + "/Band/Copy.mp3"};
  ITunesLibraryFixture::WriteTrackList(T, Locations);
  ASSERT_NO_FATAL_FAILURE(ScanITunesLibrary(E));
  QStringList Folded;
  for (const QString& R : Rows()) Folded << R.toLower();
  Folded.sort();
  EXPECT_EQ(Folded.join(", ").toStdString(), (Root + "/band/copy.mp3, " + Root + "/band/song.mp3").toLower().toStdString());
  EXPECT_EQ(E->SummaryInfo().TotalFiles, 2);
  EXPECT_EQ(Manifest(Root), Before);
  E->ClearResults();
  ClearScannerPlugins();
  twinlark::test::ITunesLibraryFixture::ClearPathMap();
}
