// The Photos library scanner over a library built by the test: which versions become items with which files,
// the size window, the database that is locked or left unchanged, and the library search.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>

#include <chrono>
#include <map>

#include <sqlite3.h>

#include "plugins/media/zuqScannerPicturePhotos.h"
#include "support/FakePlugins.h"
#include "support/PhotosFixture.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

QByteArray Digest(const QString& Path) {
  QFile F(Path);
  F.open(QIODevice::ReadOnly);
  return QCryptographicHash::hash(F.readAll(), QCryptographicHash::Sha256);
}

struct PhotosScannerTest : ::testing::Test {
  TempTree Tree;
  PhotosLibrary Lib{Tree, QStringLiteral("Pictures/Mine.photoslibrary")};
  QByteArray Content = RandomBytes(2000, 7);
  // A scanner freed while its worker could still run leaves the shared stop flag set; reads here start afresh.
  void SetUp() override { ScanStopFlag = false; }

  QString Master(const QString& Rel) { return Tree.write(QStringLiteral("Pictures/Mine.photoslibrary/Masters/") + Rel, Content); }

  // uuid -> file path of every row read.
  std::map<QString, QString> Read(TScannerPicturePhotos& S, std::int64_t Min = 0, std::int64_t Max = 0) {
    auto* Library = dynamic_cast<TFolderPhotos*>(S.FRootFolder->GetChild(0));
    EXPECT_NE(Library, nullptr);
    TScanOptionsPictureBase Options;
    Options.FileSizeMin = Min;
    Options.FileSizeMax = Max;
    TItems Items;
    EXPECT_TRUE(ReadPhotosLibrary(*Library, Options, Items));
    std::map<QString, QString> Out;
    for (const auto& I : Items) Out[I->FItemId] = static_cast<TItemPictureBase&>(*I).FilePath();
    return Out;
  }
};

TEST_F(PhotosScannerTest, RowsBecomeItemsWithTheirFiles) {
  const QString L = Lib.Path();
  Master(QStringLiteral("2020/a/IMG_1.JPG"));
  Tree.write(QStringLiteral("Pictures/Mine.photoslibrary/Thumbnails/2020/c/v3/thumb_IMG_3_1024.JPG"), Content);
  Lib.Add({QStringLiteral("v1"), QStringLiteral("IMG_1.JPG"), QStringLiteral("2020/a/IMG_1.JPG"), 2000});
  // A folder named like the file keeps its name: only the trailing name is cut.
  Lib.Add({QStringLiteral("v2"), QStringLiteral("x.jpg"), QStringLiteral("x.jpg.d/x.jpg"), 2000});
  Lib.Add({QStringLiteral("v3"), QStringLiteral("IMG_3.JPG"), QStringLiteral("2020/c/IMG_3.JPG"), 2000, 100, 100, true});
  Lib.Add({QStringLiteral("v4"), QStringLiteral("IMG_4.JPG"), QStringLiteral("2020/d/IMG_4.JPG"), 2000, 100, 100, true});
  Lib.Add({QStringLiteral("v5"), QStringLiteral("r.jpg"), QStringLiteral("srv/photos/r.jpg"), 2000, 100, 100, false, true});
  // Left out: a master in the library's trash, a version in the album of the program's trash, missing
  // dimensions, no size, and paths that would leave the library.
  Lib.Add({QStringLiteral("t1"), QStringLiteral("T.JPG"), QStringLiteral("T.JPG"), 2000, 1, 1, false, false, true});
  Lib.Add({QStringLiteral("t2"), QStringLiteral("U.JPG"), QStringLiteral("U.JPG"), 2000, 1, 1, false, false, false, true});
  Lib.Add({QStringLiteral("n1"), QStringLiteral("W.JPG"), QStringLiteral("W.JPG"), 2000, std::nullopt, 100});
  Lib.Add({QStringLiteral("n2"), QStringLiteral("Z.JPG"), QStringLiteral("Z.JPG"), 0});
  Lib.Add({QStringLiteral("e1"), QStringLiteral("passwd"), QStringLiteral("../../../../etc/passwd"), 2000});
  Lib.Add({QStringLiteral("e2"), QStringLiteral("a.jpg"), QStringLiteral("../a.jpg"), 2000, 1, 1, true});
  // The same version twice is one item.
  Lib.Add({QStringLiteral("v1"), QStringLiteral("IMG_1.JPG"), QStringLiteral("2020/a/IMG_1.JPG"), 2000});

  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  TScannerPicturePhotos& S = *Made;
  const std::map<QString, QString> Want{
      {QStringLiteral("v1"), L + QStringLiteral("/Masters/2020/a/IMG_1.JPG")},
      {QStringLiteral("v2"), L + QStringLiteral("/Masters/x.jpg.d/x.jpg")},
      {QStringLiteral("v3"), L + QStringLiteral("/Thumbnails/2020/c/v3/thumb_IMG_3_1024.JPG")},
      {QStringLiteral("v4"), L + QStringLiteral("/Thumbnails/2020/d/v4/thumb_IMG_4.JPG")},
      {QStringLiteral("v5"), QStringLiteral("/srv/photos/r.jpg")},
  };
  EXPECT_EQ(Read(S), Want);
}

TEST_F(PhotosScannerTest, SizeLimitsAreExclusive) {
  for (int Size : {1000, 1001, 4999, 5000})
    Lib.Add({QString::number(Size), QStringLiteral("a.jpg"), QStringLiteral("a.jpg"), Size});
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  TScannerPicturePhotos& S = *Made;
  const auto Got = Read(S, 1000, 5000);
  EXPECT_EQ(Got.size(), 2u);
  EXPECT_TRUE(Got.count(QStringLiteral("1001")) && Got.count(QStringLiteral("4999")));
}

TEST_F(PhotosScannerTest, ScanGroupsCopiesAndLeavesTheLibraryUnchanged) {
  Master(QStringLiteral("a/1.jpg"));
  Master(QStringLiteral("b/1.jpg"));
  Tree.write(QStringLiteral("Pictures/Mine.photoslibrary/Masters/c/2.jpg"), RandomBytes(2000, 8));
  Lib.Add({QStringLiteral("u1"), QStringLiteral("1.jpg"), QStringLiteral("a/1.jpg"), 2000});
  Lib.Add({QStringLiteral("u2"), QStringLiteral("1.jpg"), QStringLiteral("b/1.jpg"), 2000});
  Lib.Add({QStringLiteral("u3"), QStringLiteral("2.jpg"), QStringLiteral("c/2.jpg"), 2000});
  // Two missing files of equal size and dimensions are no copies of each other.
  Lib.Add({QStringLiteral("m1"), QStringLiteral("gone1.jpg"), QStringLiteral("gone1.jpg"), 2000});
  Lib.Add({QStringLiteral("m2"), QStringLiteral("gone2.jpg"), QStringLiteral("gone2.jpg"), 2000});
  const QByteArray Before = Digest(Lib.Database());

  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  TScannerPicturePhotos& S = *Made;
  ASSERT_EQ(S.FRootFolder->ChildCount(), 1);
  S.SetScanFolderPaths({Lib.Path() + QStringLiteral("\\")});
  ASSERT_EQ(S.FScanFolders.Count(), 1);
  int Done = 0, Progress = 0;
  S.FOnScanComplete = [&](TScannerBase*) { ++Done; };
  S.FOnScanProgress = [&](TScannerBase*, const TScanInfo&) { ++Progress; };
  S.StartScan();
  ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
  ASSERT_EQ(S.FItems.Count(), 2);
  EXPECT_EQ(S.FItems[0]->FDuplicateGroup, 1);
  EXPECT_EQ(S.FItems[1]->FDuplicateGroup, 1);
  EXPECT_EQ(S.FSummaryInfo.TotalItemsCount, 5);
  EXPECT_EQ(S.FScanInfo.ItemsScanned, 5);
  EXPECT_EQ(Progress, 5);
  EXPECT_FALSE(S.DeleteItem(S.FItems[0].get()));
  EXPECT_FALSE(S.FItems[0]->FIsDeleted);
  EXPECT_EQ(Digest(Lib.Database()), Before);
  EXPECT_FALSE(QFile::exists(Lib.Database() + QStringLiteral("-journal")));

  // A new tree keeps the selection and the items' folders while the library is there ...
  S.RefreshFoldersTree();
  ASSERT_EQ(S.FItems.Count(), 2);
  EXPECT_EQ(S.FItems[0]->FFolder, S.FRootFolder->GetChild(0));
  EXPECT_EQ(S.FScanFolders.Count(), 1);
  EXPECT_EQ(S.FSummaryInfo.OriginalItemsCount, 1);
  EXPECT_EQ(S.FSummaryInfo.DuplicateItemsCount, 1);
  // ... and drops them, counting again, once it is gone.
  ASSERT_TRUE(QDir().rename(Lib.Path(), Tree.path(QStringLiteral("moved"))));
  S.RefreshFoldersTree();
  EXPECT_EQ(S.FItems.Count(), 0);
  EXPECT_EQ(S.FScanFolders.Count(), 0);
  EXPECT_EQ(S.FSummaryInfo.OriginalItemsCount, 0);
  EXPECT_EQ(S.FSummaryInfo.DuplicateItemsCount, 0);
  EXPECT_EQ(S.FSummaryInfo.DuplicateItemsSize, 0);
  EXPECT_EQ(S.FSummaryInfo.TotalItemsCount, 3);
}

// Every file below the library folder with its size, time and digest: what "left exactly as it was" means.
QStringList FolderState(const QString& ARoot) {
  QStringList Out;
  QDirIterator It(ARoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString P = It.next();
    const QFileInfo I(P);
    Out << P + QLatin1Char(' ') + QString::number(I.size()) + QLatin1Char(' ') +
               QString::number(I.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
               (I.isFile() ? QString::fromLatin1(Digest(P).toHex()) : QString());
  }
  Out.sort();
  return Out;
}

TEST_F(PhotosScannerTest, ReadingLeavesTheLibraryFolderExactlyAsItWas) {
  Master(QStringLiteral("a/1.jpg"));
  Lib.Add({QStringLiteral("u1"), QStringLiteral("1.jpg"), QStringLiteral("a/1.jpg"), 2000});
  const QStringList Before = FolderState(Lib.Path());
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  EXPECT_EQ(Read(*Made).size(), 1u);
  // No lock, journal, "-wal" or "-shm" file, and not one byte or time changed.
  EXPECT_EQ(FolderState(Lib.Path()), Before);
  EXPECT_FALSE(QFile::exists(Lib.Database() + QStringLiteral("-wal")));
  EXPECT_FALSE(QFile::exists(Lib.Database() + QStringLiteral("-shm")));
}

TEST_F(PhotosScannerTest, AWriteAheadLogIsReadFromAPrivateCopy) {
  // A library copied while its database was open: the newest rows live only in the "-wal" file.
  sqlite3* Holder = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(Lib.Database()).constData(), &Holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(Holder, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; SELECT count(*) FROM RKMaster;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  Master(QStringLiteral("a/1.jpg"));
  Lib.Add({QStringLiteral("u1"), QStringLiteral("1.jpg"), QStringLiteral("a/1.jpg"), 2000});
  Lib.Add({QStringLiteral("u2"), QStringLiteral("2.jpg"), QStringLiteral("a/2.jpg"), 2000});
  ASSERT_GT(QFileInfo(Lib.Database() + QStringLiteral("-wal")).size(), 0);
  const QStringList Before = FolderState(Lib.Path());
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  EXPECT_EQ(Read(*Made).size(), 2u);
  EXPECT_EQ(FolderState(Lib.Path()), Before);
  sqlite3_close(Holder);
}

TEST_F(PhotosScannerTest, AnUnreadableDatabaseIsToldAfterThreeTries) {
  PhotosRetryPauseMs = 1;
  QStringList Told;
  PhotosScannerHooks.Error = [&](const QString& T) { Told << T; };
  QFile::remove(Lib.Database());
  Tree.write(QStringLiteral("Pictures/Mine.photoslibrary/database/photos.db"), QByteArray(4096, 'x'));
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  auto* Library = dynamic_cast<TFolderPhotos*>(Made->FRootFolder->GetChild(0));
  ASSERT_NE(Library, nullptr);
  TItems Items;
  EXPECT_FALSE(ReadPhotosLibrary(*Library, TScanOptionsPictureBase(), Items));
  EXPECT_EQ(Items.Count(), 0);
  ASSERT_EQ(Told.size(), 1);
  EXPECT_TRUE(Told[0].contains(Lib.Database()));
  EXPECT_TRUE(Told[0].contains(QStringLiteral("not a database")));
  PhotosScannerHooks = {};
  PhotosRetryPauseMs = 500;
}

TEST_F(PhotosScannerTest, PicturesInAnExcludedFolderAreNotListed) {
  Master(QStringLiteral("keep/1.jpg"));
  Master(QStringLiteral("private/2.jpg"));
  Tree.write(QStringLiteral("outside/private/3.jpg"), Content);
  ASSERT_TRUE(QFile::link(Tree.path(QStringLiteral("outside/private")), Tree.path(QStringLiteral("outside/alias"))));
  Lib.Add({QStringLiteral("u1"), QStringLiteral("1.jpg"), QStringLiteral("keep/1.jpg"), 2000});
  Lib.Add({QStringLiteral("u2"), QStringLiteral("2.jpg"), QStringLiteral("private/2.jpg"), 2000});
  // A referenced master reached through a link into an excluded folder.
  Lib.Add({QStringLiteral("u3"), QStringLiteral("3.jpg"), Tree.path(QStringLiteral("outside/alias/3.jpg")).mid(1), 2000,
           100, 100, false, true});
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  auto* Library = dynamic_cast<TFolderPhotos*>(Made->FRootFolder->GetChild(0));
  TScanOptionsPictureBase Options;
  Options.ExcludedFolders = {Lib.Path() + QStringLiteral("/Masters/private"), Tree.path(QStringLiteral("outside/private"))};
  TScanOptionsPictureBase Copy;
  Copy.Assign(Options);  // the scan thread works on its own copy of the options
  TItems Items;
  ASSERT_TRUE(ReadPhotosLibrary(*Library, Copy, Items));
  ASSERT_EQ(Items.Count(), 1);
  EXPECT_EQ(Items[0]->FItemId, QStringLiteral("u1"));
}

TEST(PhotosLibrarySearchTest, FindsLibrariesButNeverInsideOne) {
  TempTree Tree;
  Tree.mkdir(QStringLiteral("Pictures/A.photoslibrary/database"));
  Tree.mkdir(QStringLiteral("Pictures/A.photoslibrary/Inner.photoslibrary"));
  Tree.mkdir(QStringLiteral("Pictures/deep/B.photoslibrary"));
  Tree.mkdir(QStringLiteral("Pictures/C.PHOTOSLIBRARY"));
  Tree.write(QStringLiteral("Pictures/A.photoslibrary/database/Library.apdb"), "x");
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  TScannerPicturePhotos& S = *Made;
  QStringList Names;
  for (int I = 0; I < S.FRootFolder->ChildCount(); ++I) Names << S.FRootFolder->GetChild(I)->FName;
  Names.sort();
  EXPECT_EQ(Names, (QStringList{Tree.path(QStringLiteral("Pictures/A.photoslibrary")),
                                Tree.path(QStringLiteral("Pictures/deep/B.photoslibrary"))}));
  auto* A = dynamic_cast<TFolderPhotos*>(S.FindFolderById(Tree.path(QStringLiteral("Pictures/A.photoslibrary"))));
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(A->FDatabasePath.endsWith(QStringLiteral("/database/Library.apdb")));

  // Adding a known library again adds nothing, by hand as well.
  EXPECT_EQ(S.AddLibrary(Tree.path(QStringLiteral("Pictures/A.photoslibrary/"))), nullptr);
  PhotosScannerHooks.PickLibrary = [&](QString& F) {
    F = Tree.path(QStringLiteral("Pictures/A.photoslibrary"));
    return true;
  };
  EXPECT_EQ(S.PickLibraryFile(), nullptr);
  PhotosScannerHooks = {};
}

TEST(PhotosLibrarySearchTest, WithoutLibrariesAddingOffersTheFolderDialog) {
  TempTree Tree;
  const QString Lib = Tree.mkdir(QStringLiteral("elsewhere/Z.photoslibrary"));
  auto Made = TScannerBase::Create<TScannerPicturePhotos>(Tree.path(QStringLiteral("Pictures")));
  TScannerPicturePhotos& S = *Made;
  ASSERT_EQ(S.FRootFolder->ChildCount(), 0);
  QStringList Asked;
  PhotosScannerHooks.Confirm = [&](const QString& T) {
    Asked << T;
    return Asked.size() > 1;  // Cancel first, Yes then
  };
  PhotosScannerHooks.PickLibrary = [&](QString& F) {
    F = Lib;
    return true;
  };
  EXPECT_EQ(S.AddScanFolderFromDialog(), nullptr);
  TFolderBase* Added = S.AddScanFolderFromDialog();
  ASSERT_NE(Added, nullptr);
  EXPECT_EQ(Added->FName, Lib);
  EXPECT_EQ(Asked.first(),
            QStringLiteral("Cannot find Photos library. Do You want to specify its location manually?"));
  EXPECT_EQ(S.FScanFolders.Count(), 1);
  PhotosScannerHooks = {};
}

}  // namespace
