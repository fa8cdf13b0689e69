// The engine object without a scan: modes, masks and folder lists, the item list's ownership, the summary,
// the progress poll and its remaining-time damping, and the comparer sort on hand-made items.
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cmath>

#include "ScanEngineTestSupport.h"
#include "engine/zuqComparers.h"
#include "support/TestEnv.h"

using namespace twinlark::test;

namespace {

class ScanEngine : public ScanEngineFixture {};

TDateTime SecondsAgo(double S) {
  const QDateTime N = QDateTime::currentDateTime();
  const double Local = static_cast<double>(N.toSecsSinceEpoch() + N.offsetFromUtc()) +
                       static_cast<double>(N.time().msec()) / 1000.0;
  return (Local - S) / 86400.0 + 25569.0;
}

TEST_F(ScanEngine, CompareModes) {
  TScanEngine E(20, {});
  EXPECT_EQ(E.CompareMode(), 0);
  EXPECT_NE(dynamic_cast<TFileComparerCRC*>(E.FileComparer()), nullptr);
  QString Err;
  E.SetCompareMode(1, {}, Err);
  EXPECT_TRUE(Err.isEmpty());
  EXPECT_NE(dynamic_cast<TFileComparerBBB*>(E.FileComparer()), nullptr);
  EXPECT_EQ(Settings.ComparisonMode(), 1);
  // No mail scanner can be obtained: the previous mode stays, in the engine and in the settings.
  E.SetCompareMode(4, {}, Err);
  EXPECT_TRUE(Err.contains(QStringLiteral("\"Emails\" scan mode.")));
  EXPECT_TRUE(Err.contains(QStringLiteral("Previous scan mode will be restored.")));
  EXPECT_EQ(E.CompareMode(), 1);
  EXPECT_EQ(Settings.ComparisonMode(), 1);
  // Both the new and the previous mode failing ends in mode 0 instead of recursing.
  TScanEngine::Hooks.AcquirePhotoScanner = [](TScanEngine&) { return false; };
  TScanEngine F(6, {});
  EXPECT_EQ(F.CompareMode(), 0);
  F.SetCompareMode(8, {}, Err);
  EXPECT_EQ(F.CompareMode(), 0);
  E.SetCompareMode(2, {coExtension}, Err);
  EXPECT_TRUE(E.FileComparer()->fCompareOptions.Contains(coExtension));
}

TEST_F(ScanEngine, MasksAndFolderLists) {
  TScanEngine E(0, {});
  E.SetIncludeFileMasks(QStringLiteral(" *.jpg; *.png ;*.gif "));
  EXPECT_EQ(E.IncludeFileMasks(), QStringLiteral("*.jpg;*.png;*.gif"));
  EXPECT_EQ(E.fIncludeFileMasks.size(), 3);
  E.SetExcludeFileMasks(QString());
  EXPECT_TRUE(E.fExcludeFileMasks.isEmpty());
  EXPECT_THROW(E.GetFileMasks(2), std::runtime_error);
  EXPECT_THROW(E.GetFilePaths(5), std::runtime_error);
  const QStringList L{"/a", "/b"};
  E.SetFilePaths(2, &L);
  EXPECT_EQ(E.IncludeFilePaths(), L);
  E.SetFilePaths(2, nullptr);
  EXPECT_TRUE(E.IncludeFilePaths().isEmpty());
  E.fExecuting = true;
  EXPECT_THROW(E.SetIncludeFileMasks(QStringLiteral("*.x")), std::runtime_error);
  EXPECT_THROW(E.SetFilePaths(3, &L), std::runtime_error);
  EXPECT_EQ(E.IncludeFileMasks(), QStringLiteral("*.jpg;*.png;*.gif"));
  E.fExecuting = false;
}

TEST_F(ScanEngine, ItemsListsAndSummary) {
  TScanEngine E(0, {});
  const std::uint32_t Groups[] = {1, 1, 2, 3, 3, 3, 7};
  for (std::uint32_t G : Groups) {
    auto* I = new TFileItem;
    I->DupGroup = I->SortGroup = G;
    I->Size = G * 10;
    I->Path = QStringLiteral("/p");
    I->Name = QStringLiteral("n%1").arg(E.ItemCount());
    E.fFiles.Add(I);
  }
  E.RecalcSummary();
  EXPECT_EQ(E.SummaryInfo().OriginalFiles, 4);
  EXPECT_EQ(E.SummaryInfo().OriginalSize, 10 + 20 + 30 + 70);
  EXPECT_EQ(E.SummaryInfo().DuplicateFiles, 3);
  EXPECT_EQ(E.SummaryInfo().DuplicateSize, 10 + 30 + 30);
  EXPECT_TRUE(E.CheckRow(0));
  EXPECT_FALSE(E.CheckRow(2));
  EXPECT_FALSE(E.CheckRow(99));
  EXPECT_THROW(E.Item(7), std::runtime_error);
  // The original of a group is its first item neither selected nor processed.
  E.Item(0)->fSelected = true;
  EXPECT_EQ(E.OriginalItem(E.Item(1)), E.Item(1));
  E.Item(1)->fProcessed = true;
  EXPECT_EQ(E.OriginalItem(E.Item(0)), nullptr);
  EXPECT_EQ(E.OriginalItem(nullptr), nullptr);
  // Moving an item between lists with removal handling off keeps it alive.
  E.fDisableRemoveNotification = true;
  PFileItem Moved = E.fFiles[6];
  E.fFiles.Delete(6);
  E.fFilesHiddenByFilter.Add(Moved);
  E.fDisableRemoveNotification = false;
  EXPECT_EQ(E.RealItemCount(), 7);
  EXPECT_EQ(E.fFilesHiddenByFilter[0]->Name, QStringLiteral("n6"));
  E.ClearResults();
  EXPECT_EQ(E.RealItemCount(), 0);
  EXPECT_EQ(E.SummaryInfo().OriginalFiles, 0);
}

TEST_F(ScanEngine, ProgressPollAndRemainingTime) {
  TScanEngine E(0, {});
  E.ResetProgress();
  TScanEngineStatusInfo Info;
  E.GetCurrentProgress(Info);
  EXPECT_EQ(Info.PercentComplete, 0);
  EXPECT_EQ(Info.TimeRemainingInSeconds, -1);
  {
    std::lock_guard<std::mutex> L(E.Progress().Lock);
    E.Progress().Total = 100;
    E.Progress().Current = 350;  // the expected count is an estimate: more comparisons can happen
  }
  E.GetCurrentProgress(Info);
  EXPECT_EQ(Info.PercentComplete, 100);

  // Remaining time: the stored estimate holds until four polls in a row move the same way.
  E.ResetProgress();
  E.fTimeStarted = SecondsAgo(100);
  const auto Poll = [&](std::int64_t Current) {
    {
      std::lock_guard<std::mutex> L(E.Progress().Lock);
      E.Progress().Total = 100000;
      E.Progress().Current = Current;
    }
    E.GetCurrentProgress(Info);
    return Info.TimeRemainingInSeconds;
  };
  const int First = Poll(50000);
  EXPECT_GT(First, 0);
  // Fewer comparisons done later gives a higher raw estimate each time.
  EXPECT_EQ(Poll(40000), First);
  EXPECT_EQ(Poll(30000), First);
  EXPECT_EQ(Poll(20000), First);
  const int Fourth = Poll(10000);
  EXPECT_GT(Fourth, First);
  EXPECT_NE(Fourth, First);
  E.ResetProgress();
}

// While the comparers read, the sort has counted nothing: the share read (bytes, or files where a comparer
// counts files) is the figure when it is ahead, and the countdown goes on at the reading's pace so far.
TEST_F(ScanEngine, ReadingGivesTheProcessingItsFigureAndCountdown) {
  TScanEngine E(0, {});
  E.ResetProgress();
  struct {
    TScanEngineStatus Status;
    std::int64_t Current, BytesRead, FilesCompared;
    int Percent;
  } Cases[] = {
      {esProcessing, 0, 250, 0, 25},     // a quarter of the bytes read
      {esProcessing, 0, 250, 6, 60},     // more of the files compared than of the bytes read
      {esProcessing, 800, 250, 6, 80},   // the sort is ahead
      {esProcessing, 0, 5000, 0, 100},   // more read than foreseen (a file grew) is all of it
      {esScanning, 0, 250, 6, 0},        // the walk has no figure
  };
  for (const auto& C : Cases) {
    {
      std::lock_guard<std::mutex> L(E.Progress().Lock);
      E.Progress().Status = C.Status;
      E.Progress().Total = 1000;
      E.Progress().Current = C.Current;
      E.Progress().BytesToRead = 1000;
      E.Progress().BytesRead = C.BytesRead;
      E.Progress().FilesToCompare = 10;
      E.Progress().FilesCompared = C.FilesCompared;
    }
    TScanEngineStatusInfo Info;
    E.GetCurrentProgress(Info);
    EXPECT_EQ(Info.PercentComplete, C.Percent) << C.Current << " " << C.BytesRead << " " << C.FilesCompared;
  }
  // 30 seconds for a quarter: 90 more for the rest.
  E.ResetProgress();
  {
    std::lock_guard<std::mutex> L(E.Progress().Lock);
    E.Progress().Status = esProcessing;
    E.Progress().ProcessingStarted = SecondsAgo(30);
    E.Progress().BytesToRead = 4000;
    E.Progress().BytesRead = 1000;
  }
  TScanEngineStatusInfo Info;
  E.GetCurrentProgress(Info);
  EXPECT_EQ(Info.PercentComplete, 25);
  EXPECT_NEAR(Info.TimeRemainingInSeconds, 90, 2);
  E.ResetProgress();
  EXPECT_EQ(E.Progress().BytesRead.load(), 0);
  EXPECT_EQ(E.Progress().BytesToRead.load(), 0);
}

TEST_F(ScanEngine, SameItemsOrderAndDoubleListing) {
  TFileItemList L;
  L.SetNotify([](PFileItem I, TListNotification A) {
    if (A == TListNotification::lnDeleted) delete I;
  });
  const auto Add = [&](std::uint32_t G, bool Master, const char* Path, const char* Name) {
    auto* I = new TFileItem;
    I->DupGroup = G;
    I->Master = Master;
    I->Path = QString::fromLatin1(Path);
    I->Name = QString::fromLatin1(Name);
    L.Add(I);
  };
  Add(2, false, "/b", "x");
  Add(1, false, "/z", "x");
  Add(1, true, "/m", "x");
  Add(2, false, "/a", "x");
  Add(2, false, "/b", "x");  // the same file twice
  TFileComparerSameItems C;
  C.fFiles = &L;
  QuickSortFileItems(L, C);
  C.FindDuplicates();
  QStringList Got;
  for (PFileItem I : L.List()) Got << QStringLiteral("%1:%2").arg(I->DupGroup).arg(I->FullName());
  EXPECT_EQ(Got, (QStringList{"1:/m/x", "1:/z/x", "2:/a/x", "2:/b/x"}));
}

// The last guard of the grouping: two rows that are one name of one file, however its folder was reached (here a
// symbolic link to the folder; a bind mount gives the same device and inode), are one row, and a group left with
// one file is none. Two hard links are two names: each is a copy of its own and stays. Mail rows are known by the
// place their scanner gives (RowsOfOneItem below).
TEST_F(ScanEngine, SameItemsNeverGroupsAFileWithItself) {
  TempTree T;
  T.write("d/a.txt", "same");
  T.write("d/c.txt", "same");
  ASSERT_EQ(::link(QFile::encodeName(T.path("d/a.txt")).constData(), QFile::encodeName(T.path("d/h.txt")).constData()), 0);
  ASSERT_TRUE(QFile::link(T.path("d"), T.path("l")));
  TFileItemList L;
  L.SetNotify([](PFileItem I, TListNotification A) {
    if (A == TListNotification::lnDeleted) delete I;
  });
  const auto Add = [&](std::uint32_t G, const QString& Folder, const char* Name) {
    auto* I = new TFileItem;
    I->DupGroup = G;
    I->Path = T.path(Folder);
    I->Name = QString::fromLatin1(Name);
    L.Add(I);
  };
  Add(1, "d", "a.txt");
  Add(1, "l", "a.txt");  // a.txt again: its group has one file and goes
  Add(2, "d", "a.txt");
  Add(2, "l", "a.txt");  // dropped; d/c.txt is a real copy
  Add(2, "d", "c.txt");
  Add(3, "d", "a.txt");
  Add(3, "d", "h.txt");  // a hard link: a name of its own
  TFileComparerSameItems C;
  C.fFiles = &L;
  QuickSortFileItems(L, C);
  C.FindDuplicates();
  QStringList Got;
  for (PFileItem I : L.List()) Got << QStringLiteral("%1:%2").arg(I->DupGroup).arg(QDir(T.root()).relativeFilePath(I->FullName()));
  EXPECT_EQ(Got, (QStringList{"2:d/a.txt", "2:d/c.txt", "3:d/a.txt", "3:d/h.txt"}));
}

// A file at a service is known by the service's own id: listed in two folders (a drive's file with two parents) it
// is one file, never its own duplicate.
TEST_F(ScanEngine, SameItemsKnowsAFileAtAServiceByItsId) {
  struct TFile : IVirtualFile {
    explicit TFile(QString Id) : Id(std::move(Id)) {}
    void SetData(TVirtualFileCachePtr) override {}
    TVirtualFileCachePtr GetData() const override { return nullptr; }
    IVirtualFolderPtr ParentFolder() const override { return nullptr; }
    QString DisplayName() const override { return Id; }
    QString Id;
  };
  TFileItemList L;
  L.SetNotify([](PFileItem I, TListNotification A) {
    if (A == TListNotification::lnDeleted) delete I;
  });
  const auto Add = [&](std::uint32_t G, const char* Folder, const char* Id) {
    auto* I = new TFileItem;
    I->DupGroup = G;
    I->Path = QString::fromLatin1(Folder);
    I->Name = QStringLiteral("x.txt");
    I->fVirtualFile = std::make_shared<TFile>(QString::fromLatin1(Id));
    L.Add(I);
  };
  Add(1, "/Drive/a", "id1");
  Add(1, "/Drive/b", "id1");  // the same file under its second parent: the group goes
  Add(2, "/Drive/a", "id2");
  Add(2, "/Drive/c", "id3");
  TFileComparerSameItems C;
  C.fFiles = &L;
  C.fServiceKey = [](PFileItem I) { return I->fVirtualFile->DisplayName().toUtf8(); };
  QuickSortFileItems(L, C);
  C.FindDuplicates();
  QStringList Got;
  for (PFileItem I : L.List()) Got << QStringLiteral("%1:%2").arg(I->DupGroup).arg(QString(I->Path));
  EXPECT_EQ(Got, (QStringList{"2:/Drive/a", "2:/Drive/c"}));
}

TEST(OneItem, RowsOfOneItemTable) {
  struct TRow {
    const char* Name;
    std::vector<std::uint32_t> Groups;
    std::vector<int> Selves;  // 0: unknown; equal numbers: one item
    std::vector<char> Drop;
  };
  const std::vector<TRow> Rows = {
      {"one item twice: the group goes", {1, 1}, {7, 7}, {1, 1}},
      {"a repeat beside a real copy", {1, 1, 1}, {7, 8, 7}, {0, 0, 1}},
      {"the same item in two groups is no repeat", {1, 1, 2, 2}, {7, 8, 7, 9}, {0, 0, 0, 0}},
      {"unknown selves are never one item", {1, 1}, {0, 0}, {0, 0}},
      {"three names of one item and one copy", {4, 4, 4, 4}, {5, 5, 5, 6}, {0, 1, 1, 0}},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::vector<char> Got = RowsOfOneItem(
        R.Groups.size(), [&](std::size_t i) { return R.Groups[i]; },
        [&](std::size_t i, TItemSelf& S) {
          S = {1, static_cast<std::uint64_t>(R.Selves[i]), "x"};
          return R.Selves[i] != 0;
        });
    EXPECT_EQ(Got, R.Drop);
  }
}

TEST_F(ScanEngine, DetectCategory) {
  EXPECT_EQ(TScanEngine::DetectCategory("a.mp2"), fcMusic);
  EXPECT_EQ(TScanEngine::DetectCategory("a.tar.GZ"), fcArchives);
  EXPECT_EQ(TScanEngine::DetectCategory("x/a.pdf"), fcDocuments);
  EXPECT_EQ(TScanEngine::DetectCategory("a.Jpeg"), fcPictures);
  EXPECT_EQ(TScanEngine::DetectCategory("a.mkv"), fcVideo);
  EXPECT_EQ(TScanEngine::DetectCategory("noext"), fcOther);
  EXPECT_EQ(TScanEngine::DetectCategory("dir.d/noext"), fcOther);
}

}  // namespace

namespace {

// A file scan tells its step with the step's own share: the share counts only what the step itself read, never
// goes back when the estimate of what is left grows, and a step once left is never entered again. The time left
// is told only while the bytes to read are known.
TEST_F(ScanEngine, EachStepHasItsOwnShareThatOnlyGrows) {
  TScanEngine E(0, {});
  E.ResetProgress();
  TScanEngineProgressInfo& P = E.Progress();
  TScanEngineStatusInfo Info;
  const auto Poll = [&] {
    E.GetCurrentProgress(Info);
    return Info.PhasePercent;
  };
  {
    std::lock_guard<std::mutex> L(P.Lock);
    P.Status = esScanning;
  }
  EXPECT_EQ(Poll(), -1);  // the walk cannot know how many folders are still to come
  EXPECT_EQ(Info.Phase, spWalk);
  EXPECT_EQ(Info.PhaseSecondsLeft, -1);
  {
    std::lock_guard<std::mutex> L(P.Lock);
    P.Status = esProcessing;
    P.Total = 1000;
  }
  P.BytesRead = 500;  // read before this step (another step's bytes)
  P.BytesToRead = 500;
  P.EnterPhase(spReading);
  P.BytesToRead = 1500;
  P.BytesRead = 750;
  EXPECT_EQ(Poll(), 25);
  EXPECT_EQ(Info.Phase, spReading);
  EXPECT_EQ(Info.PhaseSecondsLeft, -1);  // too early to tell a pace
  P.BytesToRead = 3500;  // more to read than first thought: the share stays where it was
  EXPECT_EQ(Poll(), 25);
  P.BytesRead = 2500;
  EXPECT_EQ(Poll(), 66);
  {
    // A third of the bytes in 20 seconds: 40 more for the rest.
    std::lock_guard<std::mutex> L(P.Lock);
    P.PhaseStarted = SecondsAgo(20);
  }
  P.BytesRead = 1500;
  P.BytesToRead = 3500;
  Poll();
  EXPECT_EQ(Info.PhasePercent, 66);  // the share told before stands
  EXPECT_NEAR(Info.PhaseSecondsLeft, 40, 2);
  P.EnterPhase(spSizes);  // a step already passed
  EXPECT_EQ(Poll(), 66);
  EXPECT_EQ(Info.Phase, spReading);
  P.EnterPhase(spGrouping);
  {
    std::lock_guard<std::mutex> L(P.Lock);
    P.Current = 300;
  }
  EXPECT_EQ(Poll(), 30);
  EXPECT_EQ(Info.Phase, spGrouping);
  EXPECT_EQ(Info.PhaseSecondsLeft, -1);
  {
    std::lock_guard<std::mutex> L(P.Lock);
    P.Current = 5000;  // more comparisons than foreseen: never 100 % before the step ends
  }
  EXPECT_EQ(Poll(), 99);
  E.ResetProgress();
  EXPECT_EQ(Poll(), -1);
  EXPECT_EQ(Info.Phase, spWalk);
}

}  // namespace
