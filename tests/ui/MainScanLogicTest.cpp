// The scan decisions of the main window without a window: the start button's checks, size limits, progress
// texts and countdown, the summary counters, pie entries and legend layout, range check marks, the grid's
// context menu, filters and find-next over a real scan, the please-wait stack and the quote rotation.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <limits>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "support/TestEnv.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainScanLogic.h"

using namespace MainScanLogic;

namespace {
constexpr double Second = 1.0 / 86400.0;

TStartInput IdleInput() {
  TStartInput In;
  In.Now = 45000.0;
  In.LastClick = 0;
  In.IncludeCount = 1;
  return In;
}
}  // namespace

TEST(MainScanStart, SizeLimitsSaturate) {
  EXPECT_EQ(SizeLimitBytes(2, 3), 2147483648LL);
  EXPECT_EQ(SizeLimitBytes(1.9, 2), 1048576);  // whole part only
  EXPECT_EQ(SizeLimitBytes(900, 1), 921600);
  EXPECT_EQ(SizeLimitBytes(-4, 1), 0);
  EXPECT_EQ(SizeLimitBytes(0, 3), 0);
  // A number box allows 999,999,986,991,104: in GB that is far past 64 bits.
  constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(SizeLimitBytes(999999986991104.0, 3), Max);
  EXPECT_EQ(SizeLimitBytes(8589934592.0, 3), Max);   // 2^33 GB = 2^63 bytes: one past the largest
  EXPECT_EQ(SizeLimitBytes(8589934591.0, 3), 8589934591LL * 1073741824LL);
  EXPECT_EQ(SizeLimitBytes(1e30, 0), Max);
}

TEST(MainScanStart, OrderOfChecks) {
  // Step 3 comes before everything else, even before a conflicting size pair.
  TStartInput In = IdleInput();
  In.ActiveStep = 2;
  In.LastDuplicateCount = 3;
  In.MinChecked = In.MaxChecked = true;
  In.MinValue = 1;
  In.MinUnit = 2;
  In.MaxValue = 900;
  In.MaxUnit = 1;
  EXPECT_EQ(PlanStartClick(In).Action, TStartAction::GoToStep3);
  // ... but not from "Rescan": then the size message (1 MB minimum, 900 KB maximum).
  In.FromRescan = true;
  TStartPlan P = PlanStartClick(In);
  EXPECT_EQ(P.Action, TStartAction::SizeError);
  EXPECT_FALSE(P.RecordClick);
  // The size check comes before the double-click guard, which comes before stop.
  In.MaxValue = 2;
  In.MaxUnit = 2;
  In.StartTag = 1;
  In.LastClick = In.Now - Second / 2;
  EXPECT_EQ(PlanStartClick(In).Action, TStartAction::Ignored);
  In.LastClick = In.Now - 2 * Second;
  P = PlanStartClick(In);
  EXPECT_EQ(P.Action, TStartAction::Stop);
  EXPECT_TRUE(P.RecordClick);
  // A running worker without the tag stops as well.
  In.StartTag = 0;
  In.ScanThreadRunning = true;
  EXPECT_EQ(PlanStartClick(In).Action, TStartAction::Stop);
  In.ScanThreadRunning = false;
  In.IncludeCount = 0;
  EXPECT_EQ(PlanStartClick(In).Action, TStartAction::NoFolders);
  In.IncludeCount = 2;
  P = PlanStartClick(In);
  EXPECT_EQ(P.Action, TStartAction::Start);
  EXPECT_FALSE(P.AskNotice);
  In.ShowConfMessages = In.ShowMsgGoToStep = In.FirstScan = true;
  EXPECT_TRUE(PlanStartClick(In).AskNotice);
  In.ShowMsgGoToStep = false;
  EXPECT_FALSE(PlanStartClick(In).AskNotice);
}

TEST(MainScanStart, PathsAndMasks) {
  const TScanPaths M = ScanPaths(true, {"/m1/"}, {"/f1/", "/f2/"});
  EXPECT_EQ(M.Include, QStringList({"/m1/", "/f1/", "/f2/"}));
  EXPECT_EQ(M.Master, QStringList({"/m1/"}));
  EXPECT_TRUE(M.Exclude.isEmpty());
  const TScanPaths P = ScanPaths(false, {"/a/"}, {"/a/b/"});
  EXPECT_EQ(P.Include, QStringList({"/a/"}));
  EXPECT_EQ(P.Exclude, QStringList({"/a/b/"}));
  EXPECT_TRUE(P.Master.isEmpty());
  EXPECT_TRUE(DefaultIncludeMask(3).startsWith("*.M4A;"));
  EXPECT_EQ(DefaultIncludeMask(0), "*.*");
}

TEST(MainScanLook, ButtonsAndCaptions) {
  EXPECT_EQ(Step2StartButton(1, 5).Text, "STOP  SCAN");
  EXPECT_EQ(Step2StartButton(2, 0).Style, "crbStartBlueStyle");
  EXPECT_EQ(Step2StartButton(0, 5).Text, "STEP 3: GO FIX THEM! ");
  EXPECT_EQ(Step2StartButton(0, 0).Text, "START  SCAN");
  EXPECT_EQ(Step2StartButton(0, 0).Style, "crbStartGreenStyle");
  EXPECT_EQ(Step4Caption(9, false), "Deleting files    ");
  EXPECT_EQ(Step4Caption(10, true), "Scan complete ");
  for (int Tag = 0; Tag <= 12; ++Tag)
    EXPECT_EQ(StopAreaVisible(Tag), Tag == 0 || Tag == 5 || Tag == 6 || Tag > 10) << Tag;
}

TEST(MainScanProgress, TextsByStatus) {
  TScanEngineStatusInfo I;
  I.Path = "/data/photos";
  I.FilesScanned = 42;
  I.EngineStatus = esScanning;
  TProgressTexts R = ProgressTexts(I);
  EXPECT_EQ(R.StatusText, "/data/photos");
  EXPECT_EQ(R.WaitText, "Scanning ...");
  EXPECT_EQ(R.ProgressStatus, "SCANNING");
  EXPECT_EQ(R.Percent, -1);
  EXPECT_EQ(R.FilesScanned, " 42");
  // The cancel flag shows "Stopping ..." before the engine's status changes.
  I.Cancel = true;
  R = ProgressTexts(I);
  EXPECT_EQ(R.StatusText, "Stopping ...");
  EXPECT_EQ(R.ProgressStatus, "STOPPING");
  I.Cancel = false;
  I.EngineStatus = esProcessing;
  I.PercentComplete = 37;
  R = ProgressTexts(I);
  EXPECT_EQ(R.StatusText, "Processing: /data/photos");
  EXPECT_EQ(R.WaitText, "Processing ... (37%)");
  EXPECT_EQ(R.Step2Caption, "Processing ...");
  EXPECT_EQ(R.Percent, 37);
  I.Cancel = true;
  EXPECT_EQ(ProgressTexts(I).WaitText, "Stopping ... (37%)");
  I.PercentComplete = 100;
  EXPECT_FALSE(ProgressTexts(I).Changed);
  I.EngineStatus = esBuildingList;
  R = ProgressTexts(I);
  EXPECT_EQ(R.WaitText, "Building list ... (100%)");
  EXPECT_EQ(R.Percent, 100);
  EXPECT_FALSE(R.FilesScannedSet);
  I.EngineStatus = esStopping;
  R = ProgressTexts(I);
  EXPECT_EQ(R.Percent, 0);
  EXPECT_EQ(R.Step2Caption, "Stopping ...");
}

TEST(MainScanProgress, PhotoStatusAndElapsed) {
  TScanInfo S;
  S.ScanPath = "Album";
  S.PercentComplete = 300;  // the low byte
  S.ItemsScanned = 7;
  TScanEngineStatusInfo E;
  E.Cancel = true;
  E.TimeRemainingInSeconds = 50;
  ScanInfoToStatusInfo(S, E);  // no state yet
  EXPECT_EQ(E.EngineStatus, esScanning);
  EXPECT_EQ(E.PercentComplete, 44);
  EXPECT_FALSE(E.Cancel);
  EXPECT_EQ(E.TimeRemainingInSeconds, 0);
  const std::pair<TScanStatus, TScanEngineStatus> Map[] = {
      {ssScanning, esScanning}, {ssProcessing, esProcessing}, {ssBuildingList, esBuildingList},
      {ssStopping, esStopping}};
  for (auto [From, To] : Map) {
    S.Status = From;
    ScanInfoToStatusInfo(S, E);
    EXPECT_EQ(E.EngineStatus, To);
  }
  EXPECT_EQ(FormatElapsed(0), "00:00:00");
  EXPECT_EQ(FormatElapsed(3725 * Second), "01:02:05");
  EXPECT_EQ(FormatElapsed(1 + 3 * 3600 * Second), "03:00:00");  // hours modulo 24
}

TEST(MainScanProgress, Countdown) {
  TRemainingTime R;
  R.Reset();
  TScanEngineStatusInfo I;
  I.PercentComplete = 10;
  I.TimeRemainingInSeconds = 0;
  EXPECT_FALSE(R.Update(I));  // no estimate: never shown
  I.TimeRemainingInSeconds = 90;
  EXPECT_TRUE(R.Update(I));
  EXPECT_EQ(R.TimeRemain(), 90);
  R.Tick();
  R.Tick();
  EXPECT_EQ(R.Text(), "Time Remaining: 00:01:28");
  R.Update(I);  // the same estimate again does not restart it
  EXPECT_EQ(R.TimeRemain(), 88);
  I.TimeRemainingInSeconds = 60;
  R.Update(I);
  EXPECT_EQ(R.TimeRemain(), 60);
  I.PercentComplete = 98;
  I.TimeRemainingInSeconds = 500;
  EXPECT_TRUE(R.Update(I));  // stays visible, not refreshed
  EXPECT_EQ(R.TimeRemain(), 60);
  for (int K = 0; K < 70; ++K) R.Tick();
  EXPECT_EQ(R.TimeRemain(), 0);
}

TEST(MainScanProgress, RingAndActionCaptions) {
  EXPECT_EQ(ProgressImage(150, 0).Percent, 100);
  EXPECT_EQ(ProgressImage(-3, 0).Percent, 0);
  EXPECT_FALSE(ProgressImage(50, 0).StatusSet);
  const TProgressImage Move = ProgressImage(0, 2);
  EXPECT_EQ(Move.Status, "MOVE COMPLETE");
  EXPECT_EQ(Move.RunTag, 0);  // shown once
  const TProgressImage Busy = ProgressImage(40, 9);
  EXPECT_EQ(Busy.Status, "PROCESSING");
  EXPECT_EQ(Busy.RunTag, 9);
  EXPECT_FALSE(ProgressImage(0, 11).StatusSet);
}

TEST(MainScanSummary, Counters) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TSummaryInfo S;
  S.TotalItemsCount = 1234567;
  S.DuplicateItemsCount = 1;
  S.DuplicateItemsSize = 0;
  TScanCounters C = ScanCounters(S, 0);
  EXPECT_EQ(C.Scanned, "1,234,567");
  EXPECT_EQ(C.ScannedCaption, "Files Scanned");
  EXPECT_EQ(C.DuplicatesCaption, "Duplicate Found");
  EXPECT_EQ(C.SpaceNumber + " " + C.SpaceUnit, FormatFileSize(0));
  EXPECT_TRUE(C.RemoveSaveVisible);
  EXPECT_TRUE(C.SaveScanVisible);
  S.TotalItemsCount = 1;
  S.DuplicateItemsCount = 0;
  C = ScanCounters(S, 5);
  EXPECT_EQ(C.ScannedCaption, "Contact Scanned");
  EXPECT_EQ(C.DuplicatesCaption, "Duplicates Found");
  EXPECT_FALSE(C.RemoveSaveVisible);
  EXPECT_FALSE(C.SaveScanVisible);
  EXPECT_EQ(ScanCounters(S, 12).ScannedCaption, "Email Scanned");
  EXPECT_TRUE(ScanCounters(S, 10).SaveScanVisible);
  EXPECT_EQ(CounterWidth(20, 50), 186);
  EXPECT_EQ(CounterWidth(300, 50), 305);
  EXPECT_EQ(OriginalsText(3, 4), " 3 + 4");
  EXPECT_EQ(CountText(12), " 12");
  // Every count the window shows has the locale's grouping, as the step-2 counters have.
  EXPECT_EQ(OriginalsText(1234, 64427), " 1,234 + 64,427");
  EXPECT_EQ(CountText(132294), " 132,294");
  S.TotalItemsCount = 132294;
  S.DuplicateItemsCount = 64427;
  C = ScanCounters(S, 0);
  EXPECT_EQ(C.Scanned, "132,294");
  EXPECT_EQ(C.Duplicates, "64,427");
  TScanEngineSummaryInfo E{10, 3, 300, 4, 400};
  const TScanEngineSummaryInfo Back = ToEngineSummaryInfo(ToSummaryInfo(E));
  EXPECT_EQ(Back.DuplicateSize, 400);
  EXPECT_EQ(Back.OriginalFiles, 3);
  QLocale::setDefault(QLocale::system());
}

TEST(MainScanChart, PercentAndOrder) {
  EXPECT_EQ(FormatPercent(12.5), "12.5%");
  EXPECT_EQ(FormatPercent(33.33), "33.33%");
  EXPECT_EQ(FormatPercent(7), "7%");
  EXPECT_EQ(FormatPercent(0), "0%");
  EXPECT_EQ(PieCompare({1, 40.0004, ""}, {2, 40.0, ""}), 0);
  EXPECT_EQ(PieCompare({1, 41, ""}, {2, 40.0, ""}), 1);
  EXPECT_EQ(PieCompare({1, 39, ""}, {2, 40.0, ""}), -1);

  // Shares from the "engine": music 33.333, pictures 66.667, video has items but no bytes, the rest none.
  auto Stats = [](TFilterCategory C, bool& Found) -> double {
    switch (C) {
      case fcMusic: Found = true; return 33.333;
      case fcPictures: Found = true; return 66.667;
      case fcVideo: Found = true; return 0;
      default: return 0;
    }
  };
  TStatsCache Cache = EmptyStatsCache();
  std::vector<TPieStatInfo> E = PieEntries(true, Stats, Cache);
  ASSERT_EQ(E.size(), 3u);
  EXPECT_EQ(E[0].id, 4);
  EXPECT_DOUBLE_EQ(E[0].Value, 66.67);
  EXPECT_EQ(E[1].id, 3);
  EXPECT_DOUBLE_EQ(E[1].Value, 33.33);
  EXPECT_EQ(E[2].id, 5);  // a 0 % slice after a scan
  EXPECT_EQ(E[0].Name, "Pictures");
  EXPECT_DOUBLE_EQ(Cache[5], 0);
  EXPECT_EQ(Cache[1], -1);
  EXPECT_EQ(LegendEntries(Cache).size(), 3u);
  // Redrawn from the cache the 0 % category drops out and is forgotten.
  E = PieEntries(false, nullptr, Cache);
  EXPECT_EQ(E.size(), 2u);
  EXPECT_EQ(Cache[5], -1);
  EXPECT_EQ(LegendEntries(Cache).size(), 2u);
  EXPECT_EQ(CategoryColor(1), 0xFFFF6EE3u);
  EXPECT_STREQ(CategoryLegendValue(1), "lbLegArhiveVal");
}

TEST(MainScanChart, LegendLayout) {
  TLegendLayout L = LegendLayout(6, 300, 400);
  EXPECT_EQ(L.Columns, 3);
  EXPECT_EQ(L.Rows, 2);
  EXPECT_EQ(L.LegendHeight, 164);
  EXPECT_EQ(L.CenteredWidth, 240);
  EXPECT_FALSE(L.Hidden);
  EXPECT_TRUE(LegendLayout(6, 300, 150).Hidden);
  L = LegendLayout(6, 480, 100);
  EXPECT_EQ(L.Rows, 1);
  EXPECT_EQ(L.LegendHeight, 100);
  EXPECT_FALSE(L.Hidden);
  L = LegendLayout(3, 10, 1000);  // narrower than one cell: one column
  EXPECT_EQ(L.Columns, 1);
  EXPECT_EQ(L.Rows, 3);
}

TEST(MainScanGrid, ContextMenuPacking) {
  TFileListMenuInput In;
  In.Mode = 0;
  In.HasRows = true;
  In.Row = 2;
  In.ItemValid = true;
  In.FileExists = true;
  In.HasExtension = true;
  TFileListMenu M = FileListMenu(In);
  EXPECT_TRUE(M.Popup);
  EXPECT_EQ(M.Packed.first(), "miFileProperties");
  EXPECT_TRUE(M.Packed.contains("miDivider3"));
  EXPECT_EQ(M.Packed.last(), "miSearchFilter");
  // "Import last scan results" is shown greyed beside "Import duplicate list from file".
  EXPECT_TRUE(M.Greyed.contains("miLastScan"));
  EXPECT_LT(M.Packed.indexOf("miLoadFromFile"), M.Packed.indexOf("miLastScan"));

  // A click below the last row: no open, delete or remove; save and import follow the plug-in test only.
  In.Row = -1;
  In.ItemValid = false;
  M = FileListMenu(In);
  for (const char* Off : {"miFileProperties", "miOpenFileWithAssocProg", "miDeleteFile", "miRemoveByFolder"})
    EXPECT_FALSE(M.Enabled.contains(Off)) << Off;
  EXPECT_TRUE(M.Enabled.contains("miSaveToFile"));
  EXPECT_FALSE(M.Packed.contains("miDivider2"));

  // Music mode: the bit-rate items and their divider.
  In.Mode = 3;
  M = FileListMenu(In);
  EXPECT_TRUE(M.Packed.contains("miLargestFL"));
  EXPECT_TRUE(M.Packed.contains("miDivider5"));

  // Empty grid without a plug-in: the import menu.
  In.Mode = 0;
  In.HasRows = false;
  In.LastScanFileExists = true;
  M = FileListMenu(In);
  EXPECT_TRUE(M.LoadListMenu);
  EXPECT_TRUE(M.LoadLastEnabled);
  In.ScannerPluginActive = true;
  EXPECT_FALSE(FileListMenu(In).Popup);

  // Contacts: a processed row can neither be opened nor deleted; no search filter there.
  In = TFileListMenuInput();
  In.Mode = 5;
  In.HasRows = true;
  In.ItemValid = true;
  In.ItemProcessed = true;
  M = FileListMenu(In);
  EXPECT_FALSE(M.Enabled.contains("miDeleteFile"));
  EXPECT_FALSE(M.Enabled.contains("miSearchFilter"));
  const TFileListMenu A = AddressCellMenu(true);
  EXPECT_FALSE(A.Enabled.contains("miOpenFileWithAssocProg"));
  EXPECT_TRUE(A.Enabled.contains("miOpenFileFolder"));
  EXPECT_TRUE(AddressCellMenu(false).Packed.contains("miDeleteFile"));
  EXPECT_FALSE(A.Packed.contains("miFileProperties"));
}

TEST(MainScanGrid, RangeRows) {
  EXPECT_EQ(RangeRows(-1, 4), std::vector<int>({4}));
  EXPECT_EQ(RangeRows(2, 5), std::vector<int>({2, 3, 4, 5}));
  EXPECT_EQ(RangeRows(5, 3), std::vector<int>({5, 4, 3}));
  EXPECT_TRUE(CheckAllState(3, 3));
  EXPECT_FALSE(CheckAllState(0, 0));
  EXPECT_FALSE(CheckAllState(2, 3));
}

TEST(MainScanWait, Stack) {
  TWaitProgressStack S;
  S.Push("first");
  S.Push("second");
  EXPECT_EQ(S.StatusText(), "first");  // the oldest text that is not empty
  EXPECT_FALSE(S.Pop());
  EXPECT_EQ(S.StatusText(), "first");
  EXPECT_TRUE(S.Pop());
  EXPECT_EQ(S.Count(), 0);
  S.Push("");
  S.Push("inner");
  EXPECT_EQ(S.StatusText(), "inner");
  S.Clear();
  S.Push("");
  EXPECT_TRUE(S.StatusText().isEmpty());
  EXPECT_TRUE(S.Pop());
  EXPECT_TRUE(S.Pop());  // a pop without a level is harmless
  EXPECT_EQ(S.Count(), 0);
}

TEST(MainScanQuotes, RotationAndLines) {
  SetNextQuoteIndex(3);
  EXPECT_EQ(TakeQuoteIndex(), 3);
  EXPECT_EQ(TakeQuoteIndex(), 4);
  EXPECT_EQ(TakeQuoteIndex(), 0);  // after the fifth the first again
  EXPECT_EQ(NextQuoteIndex(), 1);
  EXPECT_EQ(QuoteLineCount(100, 200), 1);
  EXPECT_EQ(QuoteLineCount(460, 200), 3);  // 2.3 times as wide
  EXPECT_EQ(QuoteLineCount(400, 200), 2);
  EXPECT_EQ(QuoteLineCount(400, 0), 1);   // a label without width yet
  EXPECT_EQ(QuoteLineCount(400, -5), 1);
  for (int I = 0; I < QuoteCount; ++I) {
    EXPECT_GT(QString::fromLatin1(Quote(I).Text).size(), 20);
    EXPECT_FALSE(QString::fromLatin1(Quote(I).Sign).isEmpty());
  }
}

TEST(MainScanReports, ImportedListFolders) {
  const struct {
    QStringList Items;
    QStringList Folders;
  } Cases[] = {
      {{}, {}},
      // Nested folders give their outermost; trailing slashes and repeats are folded.
      {{"/d/pics/2024", "/d/pics", "/d/pics/", "/d/notes"}, {"/d/notes", "/d/pics"}},
      // A sibling whose name extends another's is no subfolder of it.
      {{"/a b", "/a", "/a/x", "/ab/c"}, {"/a", "/a b", "/ab/c"}},
      {{"/", "/etc", "/home/u"}, {"/"}},
      {{"", "/x"}, {"/x"}},
  };
  for (const auto& C : Cases) EXPECT_EQ(ImportedListFolders(C.Items), C.Folders) << C.Items.join('|').toStdString();
}

// Filters and find-next over the engine's items of a real scan.
class MainScanEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.write("a/song.mp3", QByteArray(3000, 'm'));
    Tree.write("b/song.mp3", QByteArray(3000, 'm'));
    Tree.write("a/photo.jpg", QByteArray(1000, 'p'));
    Tree.write("b/photo copy.jpg", QByteArray(1000, 'p'));
    Tree.write("c/photo.jpg", QByteArray(1000, 'p'));
    Tree.write("a/lone.txt", QByteArray(10, 't'));
    InitSettingsUnit();
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    Settings.fMasterSelectMode = false;
    Settings.SetComparisonMode(0);
    Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
    CreateScanEngine();
    EngineSetIncludeFileMasks("*.*");
    EngineSetExcludeFileMasks("");
    QStringList Inc{Tree.root() + "/"};
    EngineSetIncludeFilePaths(&Inc);
    EngineBuildFileList(&Grid, Settings.ScanOptions);
    GetScanEngine()->WaitForScan(60000);
    UpdateGrid(&Grid, -1, false);
  }
  void TearDown() override { FreeScanEngine(); }
  twinlark::test::TempTree Tree;
  TResultGridModel Grid;
};

TEST_F(MainScanEngineTest, FiltersAndFindNext) {
  ASSERT_EQ(EngineItemCount(), 5);
  ASSERT_EQ(Grid.RowCount(), 5);
  RefreshFilter(&Grid, fcMusic, false);
  EXPECT_EQ(Grid.RowCount(), 2);
  // A search filter on top of the category, then the category again with the panel shown: both apply.
  TSearchFilterFiles Saved = SearchFilter;
  SearchFilter.SetFileNamePattern("song*");
  RefreshFilter(&Grid, fcPictures, true);
  EXPECT_EQ(Grid.RowCount(), 0);
  RefreshFilter(&Grid, fcMusic, true);
  EXPECT_EQ(Grid.RowCount(), 2);
  EngineCloseFilterResults(&Grid);
  RefreshFilter(&Grid, fcAllFiles, false);
  EXPECT_EQ(Grid.RowCount(), 5);

  // Find-next compares the file name only: "a*" never matches through the folder "a".
  SearchFilter.SetFileNamePattern("photo*");
  int From = 0;
  int Hits = 0;
  while (FindNextMatch(&Grid, From, SearchFilter)) {
    ++Hits;
    QString Name;
    GetItemName(EngineItem(Grid.SelectedRow()), Name);
    EXPECT_TRUE(Name.startsWith("photo"));
  }
  EXPECT_EQ(Hits, 3);
  From = 99;
  EXPECT_FALSE(FindNextMatch(&Grid, From, SearchFilter));
  SearchFilter.SetFileNamePattern("a*");
  From = 0;
  EXPECT_FALSE(FindNextMatch(&Grid, From, SearchFilter));
  SearchFilter = Saved;
}

TEST_F(MainScanEngineTest, RangeCheckFollowsFirstRow) {
  // From row 1 down to 3: row 1 is unchecked, so the range is checked.
  auto Rows = ApplyRangeCheck(1, 3);
  EXPECT_EQ(Rows.size(), 3u);
  for (int R = 1; R <= 3; ++R) EXPECT_TRUE(GetItemSelected(EngineItem(R))) << R;
  EXPECT_FALSE(GetItemSelected(EngineItem(0)));
  // Starting on a checked row clears the whole range, upwards too.
  ApplyRangeCheck(3, 0);
  for (int R = 0; R <= 3; ++R) EXPECT_FALSE(GetItemSelected(EngineItem(R))) << R;
  // Without a previous row only the clicked one changes; rows past the list are skipped.
  ApplyRangeCheck(-1, 4);
  EXPECT_TRUE(GetItemSelected(EngineItem(4)));
  EXPECT_EQ(ApplyRangeCheck(4, 9).size(), 1u);
  EXPECT_FALSE(SetRowChecked(17, true));
  EXPECT_TRUE(SetRowChecked(0, true));
  EXPECT_TRUE(GetItemSelected(EngineItem(0)));
}

// What a finished scan says under its figures: a stopped scan and the folders and files its walk left out,
// each with its count and in the singular or plural, and where the list of them is.
TEST(MainScanOutcome, NoteOfAStoppedScanAndOfWhatWasLeftOut) {
  TScanSkipInfo None;
  TScanSkipInfo Some;
  Some.TempFolders = 1;
  Some.UnreadableFolders = 2;
  Some.EmptyFiles = 1234;
  // A picture scan stopped while it read the pictures: it says how many it read of those it found.
  TScanSkipInfo Pictures;
  Pictures.PicturesRead = 1939;
  Pictures.PicturesFound = 3186;
  const struct {
    bool Stopped;
    const TScanSkipInfo& Skips;
    bool LogLists;
    const char* Note;
    const char* Status;
  } Cases[] = {
      {false, None, false, "", ""},
      {true, None, false, "The scan was stopped after looking at 5,000 files: these results are incomplete.",
       "Scan stopped: the results are incomplete."},
      {true, Pictures, false,
       "The scan was stopped after reading 1,939 of 3,186 pictures: these results are incomplete.",
       "Scan stopped: the results are incomplete."},
      {false, Some, true,
       "Not scanned: 1 temporary folder, 2 unreadable folders, 1,234 empty files. See the options; the log lists "
       "them.",
       "Not scanned: 1 temporary folder, 2 unreadable folders, 1,234 empty files."},
      {true, Some, false,
       "The scan was stopped after looking at 5,000 files: these results are incomplete.\nNot scanned: 1 temporary "
       "folder, 2 unreadable folders, 1,234 empty files. See the options; logging of skipped folders and files "
       "lists them.",
       "Scan stopped: the results are incomplete.  Not scanned: 1 temporary folder, 2 unreadable folders, 1,234 "
       "empty files."},
  };
  // Files left out by name or flag, each kind in the singular and the plural.
  TScanSkipInfo Files;
  Files.SystemFiles = 1;
  Files.CompressedFiles = 2;
  Files.MaskFiles = 1;
  EXPECT_EQ(ScanStatusNote(false, Files), "Not scanned: 1 system file, 2 compressed files, 1 file outside the file masks.");
  Files.SystemFiles = 3;
  Files.CompressedFiles = 1;
  Files.MaskFiles = 12000;
  EXPECT_EQ(ScanStatusNote(false, Files),
            "Not scanned: 3 system files, 1 compressed file, 12,000 files outside the file masks.");
  // A service's items without content, by the kinds the source names, after the walk's own.
  TScanSkipInfo Cloud;
  Cloud.UnreadableFolders = 1;
  Cloud.SourceKinds = {{QStringLiteral("%1 Google Slides presentation"), QStringLiteral("%1 Google Slides presentations"), 2},
                       {QStringLiteral("%1 shortcut"), QStringLiteral("%1 shortcuts"), 1},
                       {QStringLiteral("%1 drawing"), QStringLiteral("%1 drawings"), 0}};
  EXPECT_TRUE(Cloud.Any());
  EXPECT_EQ(ScanStatusNote(false, Cloud), "Not scanned: 1 unreadable folder, 2 Google Slides presentations, 1 shortcut.");
  // A library from another computer: how many tracks, where the first would be, and the keys that map it.
  TScanSkipInfo Foreign;
  Foreign.NoLocalFiles = 50000;
  Foreign.NoLocalExample = QStringLiteral("/Users/anna/Music/a.mp3");
  EXPECT_EQ(ScanNote(false, 0, Foreign, false),
            "50,000 tracks of the library have no file on this system, the first at \"/Users/anna/Music/a.mp3\". A "
            "library from another computer needs its folders mapped to local ones: the keys ITunesPathFrom1 (the "
            "library's folder) and ITunesPathTo1 (the folder here) in the [Sources] section of the settings file.");
  EXPECT_EQ(ScanStatusNote(false, Foreign), "50,000 tracks have no file on this system (ITunesPathFrom1/ITunesPathTo1).");
  // Tracks on a drive that is not mounted: each top folder missing or empty with its tracks, the most first, the
  // rest in one line; a key of the table that matches no location is told, and the advice to set one is not
  // repeated once keys are set.
  TScanSkipInfo Drives;
  Drives.NoLocalFiles = 1012;
  Drives.NoLocalExample = QStringLiteral("/media/usb/a.mp3");
  Drives.PathKeys = 1;
  Drives.UnusedPathKeys = QStringList{QStringLiteral("ITunesPathFrom1=file:///Volumes/Music/")};
  // Only a folder that is empty or stands where drives are mounted is asked about as a drive; the tracks missing
  // from folders that are there close the list, so its figures add up to the total.
  Drives.MissingFolders = {{QStringLiteral("/media/usb"), false, 7}, {QStringLiteral("/mnt/disk"), true, 1000},
                           {QStringLiteral("/a"), false, 1}, {QStringLiteral("/run/media/anna/b"), false, 1},
                           {QStringLiteral("/Users"), false, 1}, {QStringLiteral("/d"), false, 1}, {QStringLiteral("/e"), false, 1}};
  Drives.MissingFromPresentFolders = 0;
  EXPECT_EQ(ScanNote(false, 0, Drives, false),
            "1,012 tracks of the library have no file on this system, the first at \"/media/usb/a.mp3\".\n"
            "1,000 tracks under /mnt/disk, which is empty: a drive not mounted?\n"
            "7 tracks under /media/usb, which does not exist: a drive not mounted?\n"
            "1 track under /a, which does not exist.\n"
            "1 track under /run/media/anna/b, which does not exist: a drive not mounted?\n"
            "1 track under /Users, which does not exist.\n"
            "2 more tracks under 2 other folders that are missing or empty.\n"
            "The key ITunesPathFrom1=file:///Volumes/Music/ matches no track location of the library: it names the "
            "library's folder as the library writes it (a file: URL as its Music Folder key, or a path such as "
            "/Users/anna/Music).");
  EXPECT_EQ(ScanStatusNote(false, Drives),
            "1,012 tracks have no file on this system: 1,000 under /mnt/disk (empty), 7 under /media/usb (missing), "
            "5 more.  ITunesPathFrom1 matches no track location.")
      << ScanStatusNote(false, Drives).toStdString();
  Drives.NoLocalFiles = 1013;
  Drives.MissingFromPresentFolders = 1;
  EXPECT_TRUE(ScanNote(false, 0, Drives, false)
                  .contains("2 more tracks under 2 other folders that are missing or empty.\n"
                            "1 track is missing from its folder, which is there.\n"))
      << ScanNote(false, 0, Drives, false).toStdString();
  EXPECT_EQ(ScanStatusNote(false, Drives),
            "1,013 tracks have no file on this system: 1,000 under /mnt/disk (empty), 7 under /media/usb (missing), "
            "5 more, 1 in folders that are there.  ITunesPathFrom1 matches no track location.");
  Drives.NoLocalFiles = 1012;
  Drives.MissingFromPresentFolders = 0;
  // A folder left out as one already scanned under another path is named with both paths.
  TScanSkipInfo Repeated;
  Repeated.RepeatedFolders = 1;
  Repeated.RepeatedExample = QStringLiteral("/srv/union/y");
  Repeated.RepeatedFirst = QStringLiteral("/srv/union/x");
  EXPECT_EQ(ScanNote(false, 0, Repeated, true),
            "Not scanned: 1 folder already scanned under another path. See the options; the log lists them.\n"
            "\"/srv/union/y\" was not scanned: it has the device and inode of \"/srv/union/x\", which was scanned.");
  for (const auto& C : Cases) {
    EXPECT_EQ(ScanNote(C.Stopped, 5000, C.Skips, C.LogLists), QString::fromUtf8(C.Note));
    EXPECT_EQ(ScanStatusNote(C.Stopped, C.Skips), QString::fromUtf8(C.Status));
  }
  EXPECT_FALSE(OfferRemoveAll(true));
  EXPECT_EQ(Step2IdleCaption(true, true), "Scan stopped ");
  // Items found but never compared: counted with the first cause, in the words of the mode, and the scan is
  // never called complete.
  TScanSkipInfo Unread;
  Unread.UnreadableFiles = 15;
  Unread.UnreadableReason = QStringLiteral("503 Service Unavailable");
  Unread.Mode = cmDropbox;
  EXPECT_EQ(Step2IdleCaption(true, false, Unread), "Scan incomplete, files unread ");
  EXPECT_EQ(Step2IdleCaption(true, true, Unread), "Scan stopped ");
  EXPECT_EQ(FinishedStatus(false, true), "SCAN INCOMPLETE");
  EXPECT_EQ(ScanNote(false, 16, Unread, false),
            "15 files could not be read and were not compared; the first: 503 Service Unavailable");
  EXPECT_EQ(ScanStatusNote(false, Unread), "15 files unread (see the log).");
  Unread.UnreadableFiles = 1;
  Unread.Mode = cmEmails;
  EXPECT_EQ(Step2IdleCaption(true, false, Unread), "Scan incomplete, messages unread ");
  EXPECT_EQ(ScanNote(false, 16, Unread, false),
            "1 message could not be read and was not compared: 503 Service Unavailable");
  Unread.UnreadableFolders = 2;
  Unread.UnreadableFiles = 0;
  EXPECT_EQ(Step2IdleCaption(true, false, Unread), "Scan complete, folders unread ");
  EXPECT_EQ(FinishedStatus(true), "SCAN STOPPED");
}

// On a German screen the notes of step 2 and the status line of step 3 are German whole, whatever was left out, in
// the singular and the plural and in each mode's words: no phrase of the English text is left in them (a text
// without its line in the language file would be), and a drive is named in this desktop's words.
TEST(MainScanOutcome, NotesAreGermanWhole) {
  std::vector<std::pair<bool, TScanSkipInfo>> Cases;
  for (const int N : {1, 3}) {
    TScanSkipInfo S;
    S.TempFolders = S.SystemFolders = S.TrashFolders = S.UnreadableFolders = S.EmptyFiles = S.TempFiles = N;
    S.MaskFiles = S.SystemFiles = S.CompressedFiles = S.HiddenFiles = S.HiddenFolders = S.SymLinks = N;
    S.HardLinkFiles = S.SizeLimitFiles = S.SpecialFiles = S.NoTagFiles = N;
    for (const int Mode : {cmCrcAndSize, cmEmails, cmContacts}) {
      S.Mode = static_cast<std::uint8_t>(Mode);
      S.UnreadableFiles = N;
      S.UnreadableReason = (N == 1 ? QString() : QStringLiteral("/x/y.bin"));
      Cases.push_back({N == 1, S});
    }
    TScanSkipInfo Library;
    Library.Mode = cmITunes;
    Library.NoLocalFiles = 5 * N;
    Library.NoLocalExample = QStringLiteral("/media/usb/a.mp3");
    Library.RefusedLocations = N;
    Library.RefusedExample = QStringLiteral("file:///a/../b.mp3");
    Cases.push_back({false, Library});  // no folder named, no key set
    Library.PathKeys = 1;
    Library.UnusedPathKeys = QStringList{QStringLiteral("ITunesPathFrom1=file:///Volumes/Music/")};
    Cases.push_back({false, Library});  // a key set that matches nothing
    for (int F = 0; F < 8; ++F)
      Library.MissingFolders.push_back({QStringLiteral("/media/d%1").arg(F), F % 2 == 1, F < 2 ? N : 1});
    Library.MissingFolders.push_back({QStringLiteral("/Users"), false, N});
    Library.MissingFromPresentFolders = N;
    Cases.push_back({N == 3, Library});
  }
  // The phrases of an English text: its parts between punctuation, without figures, paths and keys, of two
  // words at least (a single word such as "Video" may be the same in German).
  const auto Phrases = [](const QString& English) {
    QStringList Out;
    for (QString Part : English.split(QRegularExpression(QStringLiteral("[\n.,:;()\"]|  ")), Qt::SkipEmptyParts)) {
      Part.remove(QRegularExpression(QStringLiteral("\\S*[0-9/=]\\S*")));
      Part = Part.simplified();
      if (Part.count(QLatin1Char(' ')) >= 1) Out << Part;
    }
    return Out;
  };
  const QString Saved = Settings.TranslationLanguageCode;
  for (const auto& [Stopped, Skips] : Cases) {
    const QString EnNote = ScanNote(Stopped, 4000, Skips, Stopped);
    const QString EnStatus = ScanStatusNote(Stopped, Skips);
    Settings.TranslationLanguageCode = QStringLiteral("de");
    TLanguageController::Initialize(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"));
    ASSERT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));
    const QString DeNote = ScanNote(Stopped, 4000, Skips, Stopped);
    const QString DeStatus = ScanStatusNote(Stopped, Skips);
    TLanguageController::Finalize();
    Settings.TranslationLanguageCode = Saved;
    for (const auto& [En, De] : {std::pair{EnNote, DeNote}, std::pair{EnStatus, DeStatus}}) {
      ASSERT_FALSE(En.isEmpty());
      for (const QString& Phrase : Phrases(En))
        EXPECT_FALSE(De.contains(Phrase)) << "\"" << Phrase.toStdString() << "\" in " << De.toStdString();
      EXPECT_FALSE(De.contains(QStringLiteral("Laufwerk"))) << De.toStdString();
    }
  }
}

namespace {

// A file scan's step is named with its own share; the time left shows only while the step can tell it.
TEST(MainScanProgress, FileScanStepsAndTheirTimeLeft) {
  TScanEngineStatusInfo I;
  I.EngineStatus = esProcessing;
  I.Path = "/data/a.bin";
  I.FilesScanned = 42;
  I.PercentComplete = 100;  // the old figure is no longer what the window shows for a file scan
  const struct {
    TScanPhase Phase;
    int Share;
    const char* Wait;
  } Cases[] = {
      {spSizes, -1, "Grouping files by size ..."},
      {spReading, 37, "Reading files ... (37%)"},
      {spByteCompare, 100, "Comparing bytes ... (100%)"},
      {spGrouping, 5, "Grouping duplicates ... (5%)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Wait);
    I.Phase = C.Phase;
    I.PhasePercent = C.Share;
    const TProgressTexts R = ProgressTexts(I);
    EXPECT_TRUE(R.Changed);
    EXPECT_EQ(R.WaitText, C.Wait);
    EXPECT_EQ(R.Percent, std::max(C.Share, 0));
    EXPECT_TRUE(R.StatusText.endsWith(": /data/a.bin"));
    EXPECT_EQ(R.FilesScanned, " 42");
  }
  TRemainingTime T;
  T.Reset();
  I.Phase = spReading;
  I.PhaseSecondsLeft = 75;
  EXPECT_TRUE(T.Update(I));
  EXPECT_EQ(T.TimeRemain(), 75);
  I.Phase = spGrouping;  // the sort cannot tell its time honestly
  I.PhaseSecondsLeft = -1;
  I.TimeRemainingInSeconds = 300;
  EXPECT_FALSE(T.Update(I));
  EXPECT_FALSE(T.Visible());
}

}  // namespace
