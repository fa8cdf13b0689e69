// The result grid over a real scan's results: check and radio cells toggled by mouse and keyboard, resolved
// rows refused, header clicks sorting through the engine with the arrow's states, and the row drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <stdexcept>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineXSelect.h"
#include "support/TestEnv.h"
#include "ui/zuqGridUtils.h"

namespace {

// Each test starts from a real scan of a fresh tree: the settings are reset, the engine scans and
// finishes, the model is filled with six rows, and a shown grid carries a header controller whose
// sort and check callbacks are recorded in Sorts and Checks.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSettingsUnit();
    // Settings are global, so each option a test may change is set again here before the scan
    // reads them.
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    Settings.CompareOptions = TZuqCompareOptions{};
    Settings.AutoSaveDuplicateList = false;
    Settings.AutoRemoveResolved = false;
    Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
    Settings.SetComparisonMode(0);
    SelectionHooks = TSelectionHooks();
    // Three groups of duplicates in two folders.
    for (const char* Dir : {"music", "backup"}) {
      // Each name gets the same size and third argument in both folders, giving three pairs and so
      // six rows; unique.txt has no twin and is not listed.
      Tree.writeRandom(QStringLiteral("%1/b-song.mp3").arg(QLatin1String(Dir)), 3000, 1);
      Tree.writeRandom(QStringLiteral("%1/a-photo.jpg").arg(QLatin1String(Dir)), 5000, 2);
      Tree.writeRandom(QStringLiteral("%1/c-report.pdf").arg(QLatin1String(Dir)), 7000, 3);
    }
    Tree.writeRandom(QStringLiteral("music/unique.txt"), 100, 9);
    CreateScanEngine();
    EngineSetIncludeFileMasks(QStringLiteral("*.*"));
    Paths = QStringList{Tree.root()};
    EngineSetIncludeFilePaths(&Paths);
    bool Finished = false;
    EngineSetOnFinishedScan([&Finished](const TScanEngineSummaryInfo&) { Finished = true; });
    EngineBuildFileList(&Model, Settings.ScanOptions);
    // WaitForScan only waits for the scan itself; the finished callback can come later, so the
    // event loop is pumped for up to 500 × 10 ms.
    ASSERT_TRUE(GetScanEngine()->WaitForScan(60000));
    for (int I = 0; I < 500 && !Finished; ++I) QTest::qWait(10);
    ASSERT_TRUE(Finished);
    UpdateGrid(&Model, -1, true);
    ASSERT_EQ(Model.RowCount(), 6);

    Grid = std::make_unique<TZuqGrid>();
    Grid->setObjectName(QStringLiteral("sgFileList"));
    Grid->setModel(&Model);
    Ctl = new THeaderClickController(Grid.get());
    // Sorts records the header section, and the engine is given that section minus one because
    // section 0 is the check column: a click on Name, section 1, sorts engine column 0.
    Ctl->SortGridProc = [this](int Col, bool Asc) {
      Sorts.emplace_back(Col, Asc);
      SortGrid(&Model, Col - 1, Asc ? soAsc : soDesc);
    };
    Ctl->OnSelectionChanged = [this](int Row, bool Checked) { Checks.emplace_back(Row, Checked); };
    Grid->resize(700, 300);
    Grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Grid.get()));
  }
  void TearDown() override {
    // The grid is destroyed before the engine is freed, and AutoRemoveResolved is put back because
    // the drawing test turns it on.
    Grid.reset();
    FreeScanEngine();
    Settings.AutoRemoveResolved = false;
  }

  // A negative Dx aims at the cell's centre; otherwise the point is Dx pixels from the cell's left
  // edge at mid-height, so 8 hits a radio box and 60 its text.
  QPoint CellPoint(int Row, int Col, int Dx = -1) {
    const QRect R = Grid->visualRect(Model.index(Row, Col));
    return Dx < 0 ? R.center() : QPoint(R.x() + Dx, R.center().y());
  }
  void ClickCell(int Row, int Col, int Dx = -1) {
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, Qt::NoModifier, CellPoint(Row, Col, Dx));
  }
  // The point is in the header viewport's coordinates: the section's middle, horizontally and
  // vertically.
  void ClickHeader(int Section) {
    TZuqHeaderView* H = Grid->Header();
    QTest::mouseClick(H->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(H->sectionViewportPosition(Section) + H->sectionSize(Section) / 2, H->height() / 2));
  }
  QStringList Names() {
    QStringList N;
    for (int R = 0; R < Model.RowCount(); ++R) N << Model.CellText(R, 1);
    return N;
  }

  twinlark::test::TempTree Tree;
  QStringList Paths;
  TResultGridModel Model;
  std::unique_ptr<TZuqGrid> Grid;
  THeaderClickController* Ctl = nullptr;
  std::vector<std::pair<int, bool>> Sorts;
  std::vector<std::pair<int, bool>> Checks;
};

}  // namespace

TEST_F(GridTest, CheckCellsToggleByMouseAndKeyboard) {
  // The check's starting state is read rather than assumed, so only the flip is tested.
  const bool Before = GetItemSelected(EngineItem(1));
  ClickCell(1, 0);
  EXPECT_EQ(GetItemSelected(EngineItem(1)), !Before);
  // GetCells takes the column first, then the row, and shows a check as "1" or "0".
  EXPECT_EQ(Grid->GetCells(0, 1), !Before ? QStringLiteral("1") : QStringLiteral("0"));
  ASSERT_EQ(Checks.size(), 1u);
  EXPECT_EQ(Checks[0], std::make_pair(1, !Before));

  // A click on a text cell selects the row and toggles nothing; the space bar toggles its check.
  ClickCell(2, 1);
  EXPECT_EQ(Grid->Selected(), 2);
  EXPECT_EQ(Checks.size(), 1u);
  const bool Row2 = GetItemSelected(EngineItem(2));
  QTest::keyClick(Grid.get(), Qt::Key_Space);
  EXPECT_EQ(GetItemSelected(EngineItem(2)), !Row2);
  QTest::keyClick(Grid.get(), Qt::Key_Space);
  EXPECT_EQ(GetItemSelected(EngineItem(2)), Row2);
  // Three reports: the mouse click and the two space presses.
  EXPECT_EQ(Checks.size(), 3u);

  // A resolved row's check is disabled: clicks and keys change nothing and report nothing.
  SetItemProcessed(EngineItem(3), true);
  // The processed callback is what lets the grid see row 3 as resolved.
  SetCustomGridDrawing(Grid.get(), EngineCheckRow, EngineCheckProcessed);
  const bool Row3 = GetItemSelected(EngineItem(3));
  ClickCell(3, 0);
  QTest::keyClick(Grid.get(), Qt::Key_Space);
  EXPECT_EQ(GetItemSelected(EngineItem(3)), Row3);
  EXPECT_EQ(Checks.size(), 3u);
  Grid->viewport()->repaint();  // the enabled state follows the row when it is painted
  EXPECT_FALSE(Ctl->CheckedCol()->CellEnabled(3));

  // Both indexes are bounds-checked: the column count itself is one past the last column, and row
  // 6 is one past the six rows.
  EXPECT_THROW(Grid->GetCells(Model.columnCount(), 0), std::out_of_range);
  try {
    Grid->GetCells(0, 6);
  } catch (const std::out_of_range& E) {
    EXPECT_STREQ(E.what(), "Row index, 6, out of bounds");
  }
}

TEST_F(GridTest, RadioCellsToggleOnTheirBoxAndByKeyboard) {
  auto* Radio = new TRadioColumn(Grid.get());
  std::vector<int> Reports;
  Radio->OnSelectionChanged = [&Reports](int Row) { Reports.push_back(Row); };
  Grid->SetRadioColumn(2, Radio);
  // GetChecks and SetChecks also take the column first; on a text column a write is ignored and a
  // read is false.
  EXPECT_FALSE(Grid->GetChecks(2, 0));
  EXPECT_FALSE(Grid->GetChecks(1, 0));  // a text column has no checks
  Grid->SetChecks(1, 0, true);
  EXPECT_FALSE(Grid->GetChecks(1, 0));

  ClickCell(0, 2, 8);  // on the box
  EXPECT_TRUE(Grid->GetChecks(2, 0));
  ClickCell(0, 2, 60);  // on the text: selects only
  EXPECT_TRUE(Grid->GetChecks(2, 0));
  QTest::keyClick(Grid.get(), Qt::Key_Space);
  EXPECT_FALSE(Grid->GetChecks(2, 0));
  // The box click and the space bar each report row 0 once; the click on the text reports nothing.
  EXPECT_EQ(Reports, (std::vector<int>{0, 0}));

  // Writing a text changes only the text.
  Grid->SetCellsDirectRadio(2, 1, QStringLiteral("1"));
  EXPECT_EQ(Grid->GetCellsDirectRadio(2, 1), QStringLiteral("1"));
  EXPECT_FALSE(Grid->GetChecks(2, 1));
  // Row 2 was never written, so it still shows the model's text.
  EXPECT_EQ(Grid->GetCellsDirectRadio(2, 2), Model.CellText(2, 2));
}

TEST_F(GridTest, HeaderClicksSortThroughTheEngine) {
  ClickHeader(1);  // Name
  ClickHeader(1);
  ClickHeader(1);
  ASSERT_EQ(Sorts.size(), 3u);
  // Clicks on the same header alternate between ascending and descending, starting ascending.
  EXPECT_EQ(Sorts[0], std::make_pair(1, true));
  EXPECT_EQ(Sorts[1], std::make_pair(1, false));
  EXPECT_EQ(Sorts[2], std::make_pair(1, true));
  QStringList N = Names();
  EXPECT_TRUE(std::is_sorted(N.begin(), N.end())) << N.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(Grid->Header()->ArrowSection(), 1);
  // The arrow path is checked as data; the ascending shape closes back to its starting point.
  EXPECT_EQ(Grid->Header()->ArrowPathData(), QStringLiteral("M 0,1 L 1,1 L 0.5,0 L 0,1 Z"));

  ClickHeader(1);
  N = Names();
  EXPECT_TRUE(std::is_sorted(N.rbegin(), N.rend())) << N.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(Grid->Header()->ArrowPathData(), QStringLiteral("M 0,0 L 1,0 L 0.5,1 Z"));
  // Another header always starts ascending; the check column's header sorts nothing.
  ClickHeader(2);
  EXPECT_EQ(Sorts.back(), std::make_pair(2, true));
  ClickHeader(0);
  // Five sorts: three on Name, one on section 2, and none for the check column's header.
  EXPECT_EQ(Sorts.size(), 5u);

  // Resetting the sort marks section 3 ascending.
  Ctl->ResetSorting();
  EXPECT_EQ(Ctl->HeaderItem(), 3);
  EXPECT_EQ(Grid->Header()->ArrowSection(), 3);
  EXPECT_TRUE(Grid->Header()->ArrowUp());
  // The arrow is drawn at the right end of its header.
  TZuqHeaderView* H = Grid->Header();
  const QImage Img = H->viewport()->grab().toImage();
  // The arrow column is sampled 11 pixels in from the section's right edge; at least four dark
  // pixels down that column show the arrow was painted there.
  const int ArrowX = H->sectionViewportPosition(3) + H->sectionSize(3) - 11;
  int Grey = 0;
  for (int Y = 0; Y < Img.height(); ++Y) Grey += qGray(Img.pixel(ArrowX, Y)) < 200 ? 1 : 0;
  EXPECT_GE(Grey, 4);
  // With only three columns, resetting finds no section 3: the header item becomes -1 while the
  // arrow keeps section 3.
  Model.SetColumns({TResultColumn::rcCheck, TResultColumn::rcName, TResultColumn::rcPath});
  Ctl->ResetSorting();
  EXPECT_EQ(Ctl->HeaderItem(), -1);
  EXPECT_EQ(Grid->Header()->ArrowSection(), 3);
}

TEST_F(GridTest, RowDrawingShadesGroupsAndMarksResolvedRows) {
  SetCustomGridDrawing(Grid.get(), EngineCheckRow, EngineCheckProcessed);
  int Shaded = -1, Plain = -1;
  // Each row is put in one of two slots by whether it is shaded, so each slot ends up holding the
  // last such row.
  for (int R = 0; R < Model.RowCount(); ++R) (EngineCheckRow(R) ? Shaded : Plain) = R;
  ASSERT_GE(Shaded, 0);
  ASSERT_GE(Plain, 0);
  // With no row selected, the selection highlight cannot hide the background colour.
  Grid->SetSelected(-1);
  auto Pixel = [this](int Row) {
    const QImage Img = Grid->viewport()->grab().toImage();
    const QRect R = Grid->visualRect(Model.index(Row, Model.columnCount() - 1));
    // The pixel is 3 pixels inside the last column's right edge, away from the cell text.
    return Img.pixelColor(R.right() - 3, R.center().y()).rgba();
  };
  EXPECT_EQ(Pixel(Shaded), GridShadedRowColor);
  EXPECT_EQ(Pixel(Plain), 0xFFFFFFFFu);
  SetItemProcessed(EngineItem(Plain), true);
  EXPECT_EQ(Pixel(Plain), 0xFFFFFFFFu);  // resolved rows keep their background while they stay listed
  Settings.AutoRemoveResolved = true;
  // A resolved row only takes its own colour once AutoRemoveResolved is on.
  EXPECT_EQ(Pixel(Plain), GridResolvedRowColor);
  ResetGridDrawing(Grid.get());
  // After the reset, a formerly shaded row paints plain white.
  EXPECT_EQ(Pixel(Shaded), 0xFFFFFFFFu);
}
