// The library-scanner framework's folder tree, scan run, grouping and hand-over, and the two picture-library
// scanners, which find no library on this system.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>
#include <thread>

#include "plugins/media/zuqScannerPictureBase.h"
#include "plugins/media/zuqScannerPicturePhotos.h"
#include "support/FakePlugins.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

TEST(PictureScannerTest, FolderPathsAndLookUps) {
  FakePhotoScanner S;
  TFolderBase* B = S.AddFolder(QStringLiteral("A\\B\\"));
  TFolderBase* A = S.AddFolder(QStringLiteral("A\\"));
  EXPECT_EQ(B->GetFolderPath(), QStringLiteral("A\\B\\"));
  EXPECT_EQ(B->GetParent(), A);
  EXPECT_EQ(S.FRootFolder->GetFolderPath(), QString());
  EXPECT_EQ(S.FindFolderByPath(QStringLiteral("A\\B\\")), B);
  EXPECT_EQ(S.FindFolderByPath(QStringLiteral("A\\B")), B);
  EXPECT_EQ(S.FindFolderByPath(QStringLiteral("A\\C\\")), nullptr);
  EXPECT_EQ(S.FindFolderByPath(QStringLiteral("a\\b\\")), nullptr);  // names match exactly
  EXPECT_EQ(S.FindFolderById(QStringLiteral("A\\B\\")), B);

  S.SetScanFolderPaths({QStringLiteral("A\\B\\"), QStringLiteral("Nope\\"), QStringLiteral("A\\B\\")});
  S.SetExcludeFolderPaths({QStringLiteral("A\\")});
  QStringList Paths{QStringLiteral("old")};
  S.GetScanFolderPaths(Paths);
  EXPECT_EQ(Paths, QStringList{QStringLiteral("A\\B\\")});
  S.GetExcludeFolderPaths(Paths);
  EXPECT_EQ(Paths, QStringList{QStringLiteral("A\\")});
}

TEST(PictureScannerTest, ScanGroupsEqualPicturesAndHandsThemOver) {
  FakePhotoScanner S;
  TFolderBase* Lib = S.AddFolder(QStringLiteral("Lib\\"));
  S.AddFolder(QStringLiteral("Lib\\Sub\\"));
  S.AddFolder(QStringLiteral("Lib\\Skip\\"));
  S.Pictures = {
      {QStringLiteral("Lib\\"), QStringLiteral("p1"), QStringLiteral("/x/1.jpg"), 100, 45000.0},
      {QStringLiteral("Lib\\Sub\\"), QStringLiteral("p2"), QStringLiteral("/x/2.jpg"), 100, 45001.0},
      {QStringLiteral("Lib\\"), QStringLiteral("p3"), QStringLiteral("/x/3.jpg"), 200, 45000.0},  // single
      {QStringLiteral("Lib\\"), QStringLiteral("p4"), QStringLiteral("/x/4.jpg"), 300, 45000.0},
      {QStringLiteral("Lib\\Sub\\"), QStringLiteral("p5"), QStringLiteral("/x/5.jpg"), 300, 45000.0},
      {QStringLiteral("Lib\\Skip\\"), QStringLiteral("p6"), QStringLiteral("/x/6.jpg"), 300, 45000.0},  // excluded
      {QStringLiteral("Lib\\"), QStringLiteral("p1"), QStringLiteral("/x/1b.jpg"), 100, 45000.0},  // same id
  };
  S.FScanFolders.Add(Lib);
  S.SetExcludeFolderPaths({QStringLiteral("Lib\\Skip\\")});
  int Completed = 0, Progress = 0;
  S.FOnScanComplete = [&](TScannerBase* Sender) {
    EXPECT_EQ(Sender, &S);
    ++Completed;
  };
  S.FOnScanProgress = [&](TScannerBase*, const TScanInfo&) { ++Progress; };
  S.StartScan();
  EXPECT_EQ(S.FScanInfo.Status, ssScanning);
  ASSERT_TRUE(WaitUntil([&] { return Completed == 1; }));
  EXPECT_FALSE(S.IsScanning());
  EXPECT_EQ(Progress, 5);

  ASSERT_EQ(S.FItems.Count(), 4);
  QStringList Order;
  for (const auto& I : S.FItems) Order << QStringLiteral("%1:%2").arg(I->FItemId).arg(I->FDuplicateGroup);
  // Group 1 (size 100): by folder path, then newest first; group 2 (size 300).
  EXPECT_EQ(Order, (QStringList{QStringLiteral("p1:1"), QStringLiteral("p2:1"), QStringLiteral("p4:2"),
                                QStringLiteral("p5:2")}));
  EXPECT_EQ(S.FSummaryInfo.TotalItemsCount, 5);
  EXPECT_EQ(S.FSummaryInfo.OriginalItemsCount, 2);
  EXPECT_EQ(S.FSummaryInfo.DuplicateItemsCount, 2);
  EXPECT_EQ(S.FSummaryInfo.OriginalItemsSize, 400);
  EXPECT_EQ(S.FSummaryInfo.DuplicateItemsSize, 400);
  EXPECT_EQ(S.GetPreviewFilePath(S.FItems[0].get()), QStringLiteral("/x/1.jpg"));
}

TEST(PictureScannerTest, LibraryScannersFindNothingHere) {
  auto MadeIPhoto = TScannerBase::Create<TScannerPictureIphoto>();
  auto MadePhotos = TScannerBase::Create<TScannerPicturePhotos>();
  TScannerPictureIphoto& IPhoto = *MadeIPhoto;
  TScannerPicturePhotos& Photos = *MadePhotos;
  for (TScannerPictureBase* S : {static_cast<TScannerPictureBase*>(&IPhoto), static_cast<TScannerPictureBase*>(&Photos)}) {
    EXPECT_EQ(S->FRootFolder->ChildCount(), 0);
    EXPECT_TRUE(S->FScanOptions->FScanInSubFolders);
    EXPECT_TRUE(S->CanPreviewFile());
    int Completed = 0;
    S->FOnScanComplete = [&](TScannerBase*) { ++Completed; };
    S->PictureOptions().FileSizeMin = 10;
    S->StartScan();
    ASSERT_TRUE(WaitUntil([&] { return Completed == 1; }));
    EXPECT_EQ(S->FItems.Count(), 0);
    EXPECT_EQ(S->FSummaryInfo.TotalItemsCount, 0);
  }
  TItemPictureBase Item;
  Item.FIsChecked = true;
  EXPECT_FALSE(Photos.DeleteItem(&Item));
  EXPECT_FALSE(Item.FIsDeleted);
  EXPECT_TRUE(IPhoto.DeleteItem(&Item));
  EXPECT_TRUE(Item.FIsDeleted);
  EXPECT_FALSE(Item.FIsChecked);
  EXPECT_EQ(Item.Tag, -1);
}

// Logs its life's hooks with what the scanner holds when each runs.
class HookedScanner : public TScannerBase {
 public:
  HookedScanner(QStringList& ALog, bool AFailTree) : TScannerBase(nullptr), Log(ALog), FailTree(AFailTree) {}
  ~HookedScanner() override { Log << QStringLiteral("destructor"); }

 protected:
  void AfterCreate() override {
    Log << QStringLiteral("AfterCreate folders=%1").arg(FRootFolder->ChildCount());
  }
  void BuildFoldersTree() override {
    Log << QStringLiteral("BuildFoldersTree");
    if (FailTree) throw std::runtime_error("no library");
    FRootFolder->AddNew(QStringLiteral("Lib"), QStringLiteral("lib"));
  }
  void BeforeDestroy() override {
    Log << QStringLiteral("BeforeDestroy tree=%1 options=%2 items=%3")
               .arg(FRootFolder ? "kept" : "freed", FScanOptions ? "kept" : "freed")
               .arg(FItems.Count());
  }

 private:
  QStringList& Log;
  bool FailTree;
};

TEST(PictureScannerTest, CreateAndDestroyRunTheLifeHooksInOrder) {
  QStringList Log;
  auto S = TScannerBase::Create<HookedScanner>(Log, false);
  EXPECT_EQ(Log, (QStringList{QStringLiteral("AfterCreate folders=0"), QStringLiteral("BuildFoldersTree")}));
  EXPECT_EQ(S->FRootFolder->ChildCount(), 1);
  S->FItems.Add(std::make_shared<TItemBase>());
  Log.clear();
  S.reset();
  EXPECT_EQ(Log, (QStringList{QStringLiteral("BeforeDestroy tree=freed options=freed items=0"),
                              QStringLiteral("destructor")}));

  // A tree that cannot be built fails the creation, and the half-made scanner is destroyed the same way.
  Log.clear();
  EXPECT_THROW(TScannerBase::Create<HookedScanner>(Log, true), std::runtime_error);
  EXPECT_EQ(Log, (QStringList{QStringLiteral("AfterCreate folders=0"), QStringLiteral("BuildFoldersTree"),
                              QStringLiteral("BeforeDestroy tree=freed options=freed items=0"),
                              QStringLiteral("destructor")}));
}

TEST(PictureScannerTest, FactoryGivesTheScannerOfTheModeOrTheTestsFake) {
  EXPECT_NE(dynamic_cast<TScannerPictureIphoto*>(CreatePictureScanner(6).get()), nullptr);
  EXPECT_NE(dynamic_cast<TScannerPicturePhotos*>(CreatePictureScanner(8).get()), nullptr);
  EXPECT_EQ(CreatePictureScanner(7), nullptr);
  SetPictureScannerFactory([](std::uint8_t) { return std::make_unique<FakePhotoScanner>(); });
  EXPECT_NE(dynamic_cast<FakePhotoScanner*>(CreatePictureScanner(8).get()), nullptr);
  SetPictureScannerFactory(nullptr);
  EXPECT_NE(dynamic_cast<TScannerPicturePhotos*>(CreatePictureScanner(8).get()), nullptr);
}

TEST(PictureScannerTest, ScannerDestroyedWhileItsScanRuns) {
  int Completed = 0;
  {
    FakePhotoScanner S;
    S.FScanFolders.Add(S.AddFolder(QStringLiteral("A\\")));
    S.FOnScanComplete = [&](TScannerBase*) { ++Completed; };
    S.StartScan();
  }
  // The pending hand-over died with the scanner.
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(Completed, 0);
}

TEST(PictureScannerTest, EventsReachTheUserInterfaceThreadWhoeverStartsTheScan) {
  std::unique_ptr<FakePhotoScanner> S;
  QThread* CompletedOn = nullptr;
  std::thread Worker([&] {
    S = std::make_unique<FakePhotoScanner>();
    S->FScanFolders.Add(S->AddFolder(QStringLiteral("A\\")));
    S->FOnScanComplete = [&](TScannerBase*) { CompletedOn = QThread::currentThread(); };
    S->StartScan();
  });
  Worker.join();
  ASSERT_TRUE(WaitUntil([&] { return CompletedOn != nullptr; }));
  EXPECT_EQ(CompletedOn, QCoreApplication::instance()->thread());

  // Destroyed on another thread: a hand-over still queued is dropped, not run on a freed scanner.
  int Completed = 0;
  S->FOnScanComplete = [&](TScannerBase*) { ++Completed; };
  S->StartScan();
  std::thread Destroyer([&] { S.reset(); });
  Destroyer.join();
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(Completed, 0);
}

TEST(PictureScannerTest, PictureItemTakesSizeAndDateFromItsFile) {
  TempTree Tree;
  const QString File = Tree.writeRandom(QStringLiteral("p.jpg"), 777, 3);
  TItemPictureBase Item;
  Item.SetFilePath(File);
  EXPECT_EQ(Item.FSize, 777);
  EXPECT_GT(Item.FDate, 40000.0);
  const TDateTime Date = Item.FDate;
  Item.SetFilePath(Tree.path(QStringLiteral("missing.jpg")));
  EXPECT_EQ(Item.FSize, -1);
  EXPECT_EQ(Item.FDate, Date);

  TItems Items;
  auto A = std::make_shared<TItemBase>();
  A->FItemId = QStringLiteral("u1");
  auto B = std::make_shared<TItemBase>();
  B->FItemId = QStringLiteral("u1");
  EXPECT_TRUE(Items.AddIfUnique(A));
  EXPECT_FALSE(Items.AddIfUnique(B));
  EXPECT_EQ(Items.Count(), 1);
}

}  // namespace

namespace {

// The duplicate order of pictures over real files: CRCs decide only when size and dimensions agree; a picture
// that cannot be read equals no other.
TEST(PictureCompareTest, CrcsDecideAmongPicturesOfEqualSizeAndDimensions) {
  TempTree Tree;
  const QByteArray Small = RandomBytes(10000, 1);
  QByteArray Big = RandomBytes(100000, 2);
  QByteArray BigTail = Big;
  BigTail[70000] = static_cast<char>(BigTail[70000] ^ 0x55);
  auto Item = [&](const QString& Name, const QByteArray* Data) {
    auto I = std::make_unique<TItemPictureBase>();
    I->SetFilePath(Data ? Tree.write(Name, *Data) : Tree.path(Name));
    I->FWidth = 10;
    I->FHeight = 10;
    return I;
  };
  auto A = Item(QStringLiteral("a"), &Small), B = Item(QStringLiteral("b"), &Small);
  EXPECT_EQ(ComparePictureItems(*A, *B), 0);
  // A file no longer than the short read is read once for both CRCs.
  EXPECT_TRUE(A->Crc32FullCalculated());
  EXPECT_EQ(A->Crc32Full(), A->Crc32Short());

  auto C = Item(QStringLiteral("c"), &Big), D = Item(QStringLiteral("d"), &BigTail);
  EXPECT_NE(ComparePictureItems(*C, *D), 0);
  EXPECT_EQ(C->Crc32Short(), D->Crc32Short());
  EXPECT_NE(C->Crc32Full(), D->Crc32Full());

  // A stored size larger than the file: the short CRC does not stand for the whole file.
  auto E = Item(QStringLiteral("e"), &Small);
  E->FSize = 20000;
  EXPECT_NE(E->Crc32Short(), 0u);
  EXPECT_FALSE(E->Crc32FullCalculated());

  // Two missing files of equal size and dimensions: never equal, ordered by path, after readable ones.
  auto M1 = Item(QStringLiteral("m1"), nullptr), M2 = Item(QStringLiteral("m2"), nullptr);
  M1->FSize = M2->FSize = A->FSize;
  EXPECT_LT(ComparePictureItems(*M1, *M2), 0);
  EXPECT_GT(ComparePictureItems(*M2, *M1), 0);
  EXPECT_GT(ComparePictureItems(*M1, *A), 0);
  EXPECT_LT(ComparePictureItems(*A, *M1), 0);
  EXPECT_EQ(ComparePictureItems(*M1, *M1), 0);  // the same file is its own duplicate
  EXPECT_EQ(M1->Crc32Full(), 0xFFFFFFFFu);
}

}  // namespace
