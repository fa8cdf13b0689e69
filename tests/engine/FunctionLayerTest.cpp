// The function layer without and with an engine, and the result-grid model over the engine's visible items.
#include <stdexcept>

#include "ResultsTestSupport.h"
#include "core/zuqUtilsFormat.h"

TEST(FunctionLayerWithoutEngine, NeutralAnswers) {
  ASSERT_EQ(GetScanEngine(), nullptr);
  EXPECT_EQ(EngineItemCount(), 0);
  EXPECT_EQ(EngineRealItemCount(), 0);
  EXPECT_EQ(EngineItem(0), nullptr);
  EXPECT_FALSE(EngineItemValid(0));
  EXPECT_FALSE(EngineCheckRow(0));
  EXPECT_FALSE(EngineCheckProcessed(0));
  EXPECT_FALSE(IsCleanupRunning());
  EXPECT_FALSE(IsScanRunning());
  EXPECT_EQ(EngineIncludeFilePaths(), nullptr);
  QString Error;
  EngineSetCompareMode(1, {}, Error);
  EXPECT_EQ(Error, QStringLiteral("Uninitialized engine"));
  TScanEngineSummaryInfo Info;
  Info.TotalFiles = 7;
  EngineGetSummaryInfo(Info);
  EXPECT_EQ(Info.TotalFiles, 7);
  int Sel = 5, Active = 5;
  QString Size = QStringLiteral("x");
  EngineGetSelectedInfo(Sel, Active, Size);
  EXPECT_EQ(Sel, 0);
  EXPECT_TRUE(Size.isEmpty());
  bool Found = true;
  EXPECT_EQ(EngineGetStatsByCategory(fcMusic, Found), 0.0);
  EXPECT_TRUE(Found);  // untouched
  TResultGridModel Grid;
  UpdateGrid(&Grid, -1, true);  // harmless without an engine
  SortGrid(&Grid, 0, soAsc);
  EngineCleanResolved(&Grid);
  EXPECT_EQ(EngineSaveToFile(QStringLiteral("/nonexistent/x.dup")), 0);
  EXPECT_FALSE(EngineLoadFromFile(&Grid, QStringLiteral("/nonexistent/x.dup")));
  EXPECT_EQ(PluginAddScanFolder(), -1);
  EXPECT_EQ(PluginMoveSelected(), 0);
  TScanInfo Scan;
  Scan.ItemsScanned = 3;
  PhotoGetScanInfo(Scan);
  EXPECT_EQ(Scan.ItemsScanned, 0);
  TScanEngineStatusInfo Status;
  Status.Path = QStringLiteral("/stale");
  Status.FilesScanned = 9;
  Status.Cancel = true;
  EngineGetCurrentProgress(Status);  // cleared, not left as it was
  EXPECT_TRUE(Status.Path.isEmpty());
  EXPECT_EQ(Status.FilesScanned, 0);
  EXPECT_FALSE(Status.Cancel);
  EXPECT_EQ(Grid.CellText(0, 1), QString());
}

TEST(FunctionLayerWithoutEngine, ItemAccessorsAcceptNull) {
  QString S = QStringLiteral("x");
  GetItemFullName(nullptr, S);
  EXPECT_TRUE(S.isEmpty());
  EXPECT_EQ(GetItemCategory(nullptr), fcOther);
  EXPECT_EQ(GetItemDupGroup(nullptr), 0u);
  EXPECT_EQ(GetItemMusicTags(nullptr), nullptr);
  SetItemName(nullptr, QStringLiteral("n"));
  SetItemProcessed(nullptr, true);

  TFileItem It;
  struct {
    const char* Path;
    std::uint8_t Mode;
    const char* Expected;
  } Cases[] = {{"/a/b", 0, "/a/b"}, {"/a/b", 1, "/a/b/"}, {"/a/b", 2, "/a/b"},
               {"/a/b/", 0, "/a/b/"}, {"/a/b/", 1, "/a/b/"}, {"/a/b/", 2, "/a/b"}};
  for (const auto& C : Cases) {
    It.Path = QString::fromLatin1(C.Path);
    GetItemPath(&It, C.Mode, S);
    EXPECT_EQ(S, QString::fromLatin1(C.Expected)) << C.Path << " mode " << int(C.Mode);
  }
  It.Path = QStringLiteral("/a");
  It.Name = QStringLiteral("f.txt");
  GetItemFullName(&It, S);
  EXPECT_EQ(S, QStringLiteral("/a/f.txt"));
}

TEST_F(ResultsTest, ForwardingRoutinesReachTheEngine) {
  AddAll({{"a", "/d", 1}, {"b", "/d", 1, 10, 1, false, true}, {"c", "/d", 2}});
  EXPECT_EQ(EngineItemCount(), 3);
  EXPECT_EQ(EngineItem(1)->Name, QStringLiteral("b"));
  EXPECT_THROW(EngineItem(3), std::exception);
  EXPECT_TRUE(EngineCheckProcessed(1));
  EXPECT_FALSE(EngineCheckRow(-1));
  EXPECT_EQ(EngineOriginalItem(E->Item(1)), E->Item(0));
  EngineSetFileSizeMin(5);
  EXPECT_EQ(E->FileSizeMin, 5);
  QStringList Paths;
  EngineFillPathList(Paths);
  EXPECT_EQ(Paths.size(), 3);
  EngineClearResults();
  EXPECT_EQ(EngineItemCount(), 0);
}

TEST_F(ResultsTest, UpdateGridRefillsOrRewritesOneRow) {
  TResultGridModel Grid;
  UpdateGrid(&Grid, -1, true);  // no items: an empty grid, no error
  EXPECT_EQ(Grid.RowCount(), 0);
  EXPECT_THROW(UpdateGrid(&Grid, 0, true), std::out_of_range);

  AddAll({{"a", "/d", 1}, {"b", "/d", 1}, {"c", "/d", 2}});
  EXPECT_THROW(UpdateGrid(&Grid, 3, true), std::out_of_range);
  int Resets = 0, Changed = 0, Repaints = 0;
  QObject::connect(&Grid, &QAbstractItemModel::modelReset, [&] { ++Resets; });
  QObject::connect(&Grid, &QAbstractItemModel::dataChanged, [&] { ++Changed; });
  QObject::connect(&Grid, &TResultGridModel::repaintRequested, [&] { ++Repaints; });
  UpdateGrid(&Grid, 1, false);  // the grid has fewer rows: a whole refill
  EXPECT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Resets, 1);

  E->fSelectedItem = E->Item(2);
  Grid.SetSelectedRow(0);
  UpdateGrid(&Grid, 1, false);  // one row: the selection stays
  EXPECT_EQ(Changed, 1);
  EXPECT_EQ(Grid.SelectedRow(), 0);
  UpdateGrid(&Grid, -1, true);  // a refill selects the remembered item's row again
  EXPECT_EQ(Grid.SelectedRow(), 2);
  EXPECT_EQ(Repaints, 1);
}

TEST_F(ResultsTest, FileCellsAndRowPredicates) {
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  PFileItem A = Add({"a.mp3", "/music", 12, 2048, 45000.5, true, false, false, 5});
  A->MusicTags = new TMusicTagsInfo{"Song", "Band", "", "3", "", "", "", "256 kbps"};
  Add({"b.mp3", "/music", 12, 2048, 45000.5, false, true, false, 2});
  using enum TResultColumn;
  TResultGridModel Grid;
  Grid.SetColumns({rcCheck, rcName, rcPath, rcGroup, rcSize, rcModified, rcITunes, rcWMP, rcTitle, rcBitRate});
  UpdateGrid(&Grid, -1, false);
  ASSERT_EQ(Grid.columnCount(), 10);
  EXPECT_EQ(Grid.CellText(0, 0), QStringLiteral("1"));
  EXPECT_EQ(Grid.CellText(0, 1), QStringLiteral("a.mp3"));
  EXPECT_EQ(Grid.CellText(0, 2), QStringLiteral("/music"));
  EXPECT_EQ(Grid.CellText(0, 3), QStringLiteral("12"));
  EXPECT_EQ(Grid.CellText(0, 4), QStringLiteral("2 KiB"));
  EXPECT_TRUE(Grid.CellText(0, 5).endsWith(QStringLiteral(" 12:00:00")));
  // The date follows the window's language; the CSV's cell keeps the system's form.
  SetShownNumberLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(Grid.CellText(0, 5), QStringLiteral("15.03.2023 12:00:00"));
  SetShownNumberLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(Grid.CellText(0, 5).replace(QChar(0x202F), QLatin1Char(' ')), QStringLiteral("3/15/2023 12:00:00 PM"));
  EXPECT_EQ(Grid.ExportCellText(0, 5), QDateTime(QDate(2023, 3, 15), QTime(12, 0)).toString(GetDateTimeFormat(true)));
  SetShownNumberLocale(QLocale());
  EXPECT_EQ(Grid.CellText(0, 6), QStringLiteral("iT"));
  EXPECT_EQ(Grid.CellText(0, 7), QStringLiteral("WM"));
  EXPECT_EQ(Grid.CellText(0, 8), QStringLiteral("Song"));
  EXPECT_EQ(Grid.CellText(0, 9), QStringLiteral("256 kbps"));
  // MediaInfo 2 (iPhoto) shows neither library; an item without tags shows empty tag cells.
  EXPECT_EQ(Grid.CellText(1, 6), QString());
  EXPECT_EQ(Grid.CellText(1, 7), QString());
  EXPECT_EQ(Grid.CellText(1, 8), QString());
  EXPECT_EQ(Grid.CellText(1, 9), QString());

  E->Item(0)->SortGroup = 1;
  E->Item(1)->SortGroup = 2;
  EXPECT_TRUE(Grid.data(Grid.index(0, 3), TResultGridModel::ShadedRole).toBool());
  EXPECT_FALSE(Grid.data(Grid.index(1, 3), TResultGridModel::ShadedRole).toBool());
  EXPECT_TRUE(Grid.data(Grid.index(1, 3), TResultGridModel::ResolvedRole).toBool());
  EXPECT_FALSE(Grid.flags(Grid.index(1, 0)).testFlag(Qt::ItemIsUserCheckable));

  // Ticking the check cell goes through the selection setter.
  EXPECT_TRUE(Grid.setData(Grid.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(A->fSelected);
  EXPECT_FALSE(Grid.setData(Grid.index(1, 0), Qt::Checked, Qt::CheckStateRole));  // processed
  Settings.ScanOptions.Exclude(soShowDupInMediaLib);
  EXPECT_EQ(Grid.CellText(0, 6), QString());  // library columns follow the setting
}

TEST_F(ResultsTest, MailAndContactLayouts) {
  SetMode(4);
  PFileItem M = Add({"", "/Inbox", 3, 10});
  M->Emails = new TEmailInfo;
  M->Emails->Subject = QStringLiteral("Hello");
  M->Emails->From = QStringLiteral("ann@example.org");
  TResultGridModel Mail;
  Mail.SetColumns(TResultGridModel::DefaultColumns(4, false));
  UpdateGrid(&Mail, -1, false);
  EXPECT_EQ(Mail.CellText(0, 1), QStringLiteral("Hello"));
  EXPECT_EQ(Mail.CellText(0, 2), QStringLiteral("/Inbox"));
  EXPECT_EQ(Mail.CellText(0, 4), QStringLiteral("3"));
  EXPECT_EQ(Mail.CellText(0, 5), QStringLiteral("ann@example.org"));

  const auto Contacts = TResultGridModel::DefaultColumns(5, false);
  ASSERT_EQ(Contacts.size(), 9u);
  EXPECT_EQ(Contacts[5], TResultColumn::rcName);
  EXPECT_EQ(Contacts[8], TResultColumn::rcAddress3);
}

TEST_F(ResultsTest, LoadFailureKeepsResultsAndRefillsTheGrid) {
  AddAll({{"b", "/d", 2}, {"a", "/d", 1}});
  TResultGridModel Grid;
  QString Error;
  EXPECT_FALSE(EngineLoadFromFile(&Grid, QStringLiteral("/nonexistent/none.dup"), &Error));
  // The cause, with the file.
  EXPECT_TRUE(Error.startsWith(QStringLiteral("/nonexistent/none.dup: ")) && Error.contains("No such file"))
      << Error.toStdString();
  EXPECT_EQ(Names(), "a,b");  // sorted by group (data column 2) when no sort was done yet
  EXPECT_EQ(Grid.RowCount(), 2);
  EXPECT_EQ(E->SummaryInfo().OriginalFiles, 2);
}

TEST_F(ResultsTest, FreeScanEngineLeavesNoEngineBehind) {
  FreeScanEngine();
  EXPECT_EQ(GetScanEngine(), nullptr);
  FreeScanEngine();  // a second call is harmless
  CreateScanEngine();
  E = GetScanEngine();
  EXPECT_NE(E, nullptr);
}
