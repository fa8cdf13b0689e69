// A real scan of a temporary tree through the main window: start, progress texts and ring, stop, the finish with
// the summary counters, sizes and the chart's categories, check marks by mouse and keyboard, sorting by every
// column, the category buttons and the search filter with its window, the notice before a new scan, the size
// check, clearing the results, and folder comparison with its masters left unselected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPieSeries>
#include <QPieSlice>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "MainWindowFixture.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsDate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineXSelect.h"
#include "support/CrcForge.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/dialogs/zuqDialogInfo.h"
#include "ui/dialogs/zuqSearchFilterDlg.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainLook.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqSummaryChart.h"

using twinlark::test::TScriptedDialogs;
using twinlark::test::Control;
using twinlark::test::TScriptedDialogsScope;

namespace {

bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 60000) {
  for (int Waited = 0; Waited < TimeoutMs; Waited += 10) {
    if (Done()) return true;
    QTest::qWait(10);
  }
  return Done();
}

class MainScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSettingsUnit();
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    Settings.CompareOptions = TZuqCompareOptions{};
    Settings.fMasterSelectMode = false;
    Settings.SetComparisonMode(0);
    Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    Settings.LaunchWizard = false;
    Settings.MaximizeOnStartup = false;
    Settings.KeepUserSettings = false;
    Settings.ShowConfMessages = false;
    Settings.ShowMsgGoToStep = false;
    Settings.AutoSaveDuplicateList = false;
    Settings.AutoRemoveResolved = false;
    Settings.ShowPreview = true;
    Settings.TurnOnTipMode = false;
    SelectionHooks = TSelectionHooks();
    fSavedFilter = SearchFilter;
    SearchFilter = TSearchFilterFiles();
    // Five groups in five categories, and one file without a copy.
    auto Copies = [this](const QString& Name, int Size, std::uint32_t Seed, const QStringList& Dirs) {
      for (const QString& D : Dirs) Tree.writeRandom(D + QLatin1Char('/') + Name, Size, Seed);
    };
    Copies(QStringLiteral("song.mp3"), 3000, 1, {"music", "backup"});
    Copies(QStringLiteral("photo.jpg"), 5000, 2, {"pictures", "backup", "backup/old"});
    Copies(QStringLiteral("report.pdf"), 7000, 3, {"docs", "backup"});
    Copies(QStringLiteral("bundle.zip"), 11000, 4, {"archive", "backup"});
    Copies(QStringLiteral("notes.xyz"), 1000, 5, {"misc", "backup"});
    Tree.writeRandom(QStringLiteral("misc/unique.txt"), 100, 9);
  }
  void TearDown() override {
    Main.reset();
    FreeScanEngine();
    SearchFilter = fSavedFilter;
    Settings.SetComparisonMode(0);
    Settings.fMasterSelectMode = false;
  }

  void OpenWindow() {
    Main = std::make_unique<TfmMain>();
    Main->resize(1280, 800);
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    S = Main->Scan();
    ASSERT_NE(S, nullptr);
  }
  void AddFolder(const QString& Rel, int Side = 1) {
    (Side == 1 ? Control<QListWidget>(Main.get(), "lbInclude") : Control<QListWidget>(Main.get(), "lbExclude"))
        ->addItem(Tree.path(Rel) + QLatin1Char('/'));
  }
  // Starts the scan with the main button and waits for its end (and the fade to the counters).
  void RunScan() {
    ASSERT_EQ(S->StartTag(), 0);
    QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return S->StartTag() == 0; }));
    ASSERT_TRUE(WaitUntil([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  }
  void ShowStep3() {
    QTest::mouseClick(Control<QPushButton>(Main.get(), "cbStep3"), Qt::LeftButton);
    ASSERT_EQ(Main->ActiveStep(), 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    QApplication::processEvents();
  }
  TZuqGrid* Grid() { return Control<TZuqGrid>(Main.get(), "sgFileList"); }
  QPoint CellPoint(int Row, int Col) {
    return Grid()->visualRect(S->Model()->index(Row, Col)).center();
  }
  void ClickCell(int Row, int Col, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
    Grid()->scrollTo(S->Model()->index(Row, Col));
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Mods, CellPoint(Row, Col));
  }
  void ClickHeader(int Section) {
    TZuqHeaderView* H = Grid()->Header();
    QTest::mouseClick(H->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(H->sectionViewportPosition(Section) + H->sectionSize(Section) / 2, H->height() / 2));
  }
  int Rows() { return S->Model()->RowCount(); }
  QStringList Column(int Col) {
    QStringList L;
    for (int R = 0; R < Rows(); ++R) L << S->Model()->CellText(R, Col);
    return L;
  }

  twinlark::test::TempTree Tree;
  TScriptedDialogs Dialogs;
  TScriptedDialogsScope Scope{Dialogs};
  std::unique_ptr<TfmMain> Main;
  TMainScan* S = nullptr;
  TSearchFilterFiles fSavedFilter;
};

}  // namespace

TEST_F(MainScanTest, ScanShowsProgressThenCountersAndChart) {
  OpenWindow();
  AddFolder(QString());
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  // The running look, before the end arrives.
  EXPECT_EQ(S->StartTag(), 1);
  EXPECT_EQ(Main->ActiveStep(), 2);
  EXPECT_EQ(Control<QPushButton>(Main.get(), "crbStart")->text(), "STOP  SCAN");
  EXPECT_FALSE(Control<QWidget>(Main.get(), "layStep2Body")->isHidden());
  EXPECT_TRUE(Control<QWidget>(Main.get(), "layStep2BodyZero")->isHidden());
  EXPECT_FALSE(Control<QWidget>(Main.get(), "layInfoTestimonials")->isHidden());
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbTestimonials")->text().startsWith('"'));
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbTestimSign")->text().startsWith("......"));
  EXPECT_FALSE(Control<QLabel>(Main.get(), "imgProgressAnim")->isHidden());
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "SCANNING");
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Scanning ...");
  EXPECT_TRUE(Control<QTimer>(Main.get(), "ScanTimer")->isActive());
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "cbStep1")->isEnabled());

  ASSERT_TRUE(WaitUntil([this] { return S->StartTag() == 0; }));
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "SCAN COMPLETE");
  EXPECT_EQ(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 100);
  EXPECT_EQ(Control<QPushButton>(Main.get(), "crbStart")->text(), "STEP 3: GO FIX THEM! ");
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Scan complete ");
  EXPECT_FALSE(Control<QTimer>(Main.get(), "ScanTimer")->isActive());
  EXPECT_FALSE(Control<QTimer>(Main.get(), "RemainingTimer")->isActive());
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "cbStep1")->isEnabled());
  EXPECT_TRUE(Main->FirstScan());
  EXPECT_FALSE(S->LastScanStopped());
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbScanNote")->isHidden());
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edScanNote")->isHidden());
  // The fade hands over to the counters.
  ASSERT_TRUE(WaitUntil([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  EXPECT_FALSE(Control<QWidget>(Main.get(), "layInfoResScan")->isHidden());
  EXPECT_TRUE(Control<QWidget>(Main.get(), "layInfoTestimonials")->isHidden());

  TScanEngineSummaryInfo Info;
  EngineGetSummaryInfo(Info);
  EXPECT_EQ(Info.DuplicateFiles, 6);
  EXPECT_EQ(Info.DuplicateSize, 3000 + 2 * 5000 + 7000 + 11000 + 1000);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountDupl")->text(), "6");
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbDuplicatesFilesF")->text(), "Duplicates Found");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), FormatThousands(Info.TotalFiles));
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbFilesScanned")->text(), "Files Scanned");
  QString Unit, Number;
  SplitFileSize(Unit, Number, Info.DuplicateSize);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountSpaceUsed")->text(), Number);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountSpaceUsedMetr")->text(), Unit.trimmed());
  EXPECT_EQ(Control<QLabel>(Main.get(), "edOriginalFiles")->text(), " 5 + 6");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSizeStats")->text(), " " + FormatFileSize(Info.DuplicateSize));
  EXPECT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text(), " " + QString::number(Info.TotalFiles));
  EXPECT_EQ(S->LastSummaryInfo().DuplicateItemsCount, 6);
  EXPECT_EQ(Settings.LastDuplicateItems, 6);
  EXPECT_EQ(Rows(), 11);

  // The chart: every listed item's share of all listed bytes (59,000), largest first.
  QPieSeries* Pie = Control<TSummaryChart>(Main.get(), "layChart")->Series1();
  ASSERT_EQ(Pie->count(), 5);
  const QStringList Names{"Archives", "Pictures", "Documents", "Music", "Other"};
  const double Shares[] = {37.29, 25.42, 23.73, 10.17, 3.39};
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ(Pie->slices()[I]->label(), Names[I]) << I;
    EXPECT_NEAR(Pie->slices()[I]->value(), Shares[I], 0.001) << I;
  }
  EXPECT_EQ(Pie->slices()[0]->color(), QColor::fromRgba(0xFFFF6EE3));
  EXPECT_EQ(Control<TSummaryChart>(Main.get(), "layChart")->LegendOrder(), std::vector<int>({1, 4, 2, 3, 6}));
  EXPECT_EQ(Control<TSummaryChart>(Main.get(), "layChart")->LegendValue(1)->text(), "37.29%");
  EXPECT_TRUE(Control<TSummaryChart>(Main.get(), "layChart")->LegendCell(5)->isHidden());  // no video
}

TEST_F(MainScanTest, ProgressRecordBecomesTextsAndRing) {
  OpenWindow();
  ASSERT_NE(GetScanEngine(), nullptr);
  auto Set = [](TScanEngineStatus Status, std::int64_t Current, bool Cancel, const QString& Path) {
    TScanEngineProgressInfo& P = GetScanEngine()->Progress();
    std::lock_guard<std::mutex> L(P.Lock);
    P.Status = Status;
    P.Total = 100;
    P.Current = Current;
    P.Scanned = 1234;
    P.Path = Path;
    P.Cancel = Cancel;
  };
  Set(esScanning, 0, false, "/data/music");
  S->UpdateScanProgress();
  EXPECT_EQ(Main->StatusInfo(), "/data/music");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Scanning ...");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text(), " 1,234");  // with the grouping every count has
  Set(esProcessing, 40, false, "/data/music/a.mp3");
  S->UpdateScanProgress();
  EXPECT_EQ(Main->StatusInfo(), "Processing: /data/music/a.mp3");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Processing ... (40%)");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "PROCESSING");
  EXPECT_EQ(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 40);
  EXPECT_EQ(Control<QProgressBar>(Main.get(), "pbProgress")->value(), 40);
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Processing ...");
  Set(esProcessing, 60, true, "/data/music/b.mp3");
  S->UpdateScanProgress();
  EXPECT_EQ(Main->StatusInfo(), "Stopping ...");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Stopping ... (60%)");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "STOPPING");
  // While the files are read the sort has not begun: the share read is the figure, and the countdown shows.
  EngineResetProgress();
  Set(esProcessing, 0, false, "/data/music/c.mp3");
  {
    TScanEngineProgressInfo& P = GetScanEngine()->Progress();
    std::lock_guard<std::mutex> L(P.Lock);
    P.ProcessingStarted = NowDateTime() - 20.0 / 86400.0;
    P.BytesToRead = 4000;
    P.BytesRead = 2000;
  }
  S->UpdateScanProgress();
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Processing ... (50%)");
  EXPECT_EQ(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 50);
  EXPECT_FALSE(Control<QLabel>(Main.get(), "lbTimeRemain")->isHidden());
  EXPECT_EQ(Control<QLabel>(Main.get(), "lbTimeRemain")->text(), "Time Remaining: " + FormatSeconds(20));
  Set(esBuildingList, 100, false, QString());
  S->UpdateScanProgress();
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Building list ... (100%)");
  EXPECT_EQ(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 100);
  // A finished file action shows its caption once on the next ring update.
  Control<QTimer>(Main.get(), "RunTimer")->setProperty("Tag", 2);
  S->SetProgressImage(150);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "MOVE COMPLETE");
  EXPECT_EQ(Control<QTimer>(Main.get(), "RunTimer")->property("Tag").toInt(), 0);
  EXPECT_EQ(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 100);
  EngineResetProgress();
}

TEST_F(MainScanTest, StopEndsTheScanThroughItsFinishedEvent) {
  // Music mode: the tag reader is held until the scan is told to stop, so the scan runs while the test clicks.
  Settings.SetComparisonMode(3);
  std::atomic<bool> Entered{false};
  const TScanEngineHooks Saved = TScanEngine::Hooks;
  TScanEngine::Hooks.BuildMusicTagKey = [&Entered](const QString&, QStringList& Tags, bool, QString& Key) {
    Entered = true;
    for (int I = 0; I < 3000 && !GetScanEngine()->IsScanCancelled(); ++I) QThread::msleep(5);
    Tags.clear();
    Key = QStringLiteral("same");
  };
  OpenWindow();
  AddFolder(QString());
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->clear();
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  EXPECT_TRUE(Control<QLineEdit>(Main.get(), "edIncFileTypes")
                  ->text()
                  .startsWith("*.M4A;"));  // the music masks when the edit was empty
  ASSERT_TRUE(WaitUntil([&Entered] { return Entered.load(); }, 10000));
  // A second click within a second is taken for a double click.
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  EXPECT_EQ(S->StartTag(), 1);
  QTest::qWait(1100);
  QTest::mouseClick(Control<QPushButton>(Main.get(), "btnStop"), Qt::LeftButton);
  EXPECT_EQ(S->StartTag(), 2);
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "STOPPING");
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtWait")->text(), "Stopping ...");
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Stopping ...");
  ASSERT_TRUE(WaitUntil([this] { return S->StartTag() == 0; }));
  // A stopped scan says so, with what it had looked at, and offers no one-click removal of its partial result.
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtProgressStatus")->text(), "SCAN STOPPED");
  EXPECT_LT(Control<TProgressRing>(Main.get(), "imgProgressBar")->Percent(), 100);  // it did not get through
  EXPECT_EQ(Control<QPushButton>(Main.get(), "cbStep2")->findChild<QLabel*>("lbStep2ProgressStat")->text(),
            "Scan stopped ");
  EXPECT_TRUE(S->LastScanStopped());
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbRescan")->isHidden());
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtStop")->text(), "Rescan");
  ASSERT_TRUE(WaitUntil([this] { return Control<QWidget>(Main.get(), "layProgress")->isHidden(); }, 5000));
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbScanNote")->isVisible());
  EXPECT_TRUE(Control<QLabel>(Main.get(), "lbScanNote")->text().startsWith("The scan was stopped after looking at " +
                                               FormatThousands(S->LastSummaryInfo().TotalItemsCount) + " files"))
      << Control<QLabel>(Main.get(), "lbScanNote")->text().toStdString();
  EXPECT_FALSE(
      Control<QPushButton>(Main.get(), "lbRemoveAll")->isVisibleTo(Control<QWidget>(Main.get(), "layRemoveSaveScan")));
  // (The files of the tree that are not music follow as left out by the masks.)
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edScanNote")->text().startsWith("Scan stopped: the results are incomplete."))
      << Control<QLabel>(Main.get(), "edScanNote")->text().toStdString();
  TScanEngine::Hooks = Saved;
}

TEST_F(MainScanTest, StartRefusals) {
  OpenWindow();
  // No folder.
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  ASSERT_EQ(Dialogs.Calls.size(), 1u);
  EXPECT_TRUE(Dialogs.Calls[0].Text.startsWith("No folders added!"));
  EXPECT_EQ(S->StartTag(), 0);
  // A maximum below the minimum: 1 MB against 900 KB.
  AddFolder(QString());
  Control<QCheckBox>(Main.get(), "chkMinSize")->setChecked(true);
  Control<QCheckBox>(Main.get(), "chkMaxSize")->setChecked(true);
  Control<QDoubleSpinBox>(Main.get(), "nbMinSize")->setValue(1);
  Control<QComboBox>(Main.get(), "cbMinSize")->setCurrentIndex(2);
  Control<QDoubleSpinBox>(Main.get(), "nbMaxSize")->setValue(900);
  Control<QComboBox>(Main.get(), "cbMaxSize")->setCurrentIndex(1);
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  ASSERT_EQ(Dialogs.Calls.size(), 2u);
  EXPECT_TRUE(Dialogs.Calls[1].Text.startsWith("Maximum file size must be greater than or equal"));
  EXPECT_EQ(S->StartTag(), 0);
  EXPECT_EQ(Main->ActiveStep(), 1);
}

// A folder typed in "Folder path:" that is a symbolic link to a folder is scanned through the link, with "Skip
// Symbolic Links to Folders" on: the option is for links met inside the walk, and one there is still not followed.
TEST_F(MainScanTest, ATypedFolderThatIsALinkIsScanned) {
  Settings.ScanOptions.Include(soSkipNtfsJunction);
  const QString Named = Tree.path("named");
  ASSERT_TRUE(QFile::link(Tree.path("backup"), Named));
  // A link inside leads to a third copy; it stays out.
  ASSERT_TRUE(QFile::link(Tree.path("pictures"), Tree.path("backup/pics-link")));
  OpenWindow();
  auto* Edit = Control<QLineEdit>(Main.get(), "cleDirectory");
  QTest::mouseClick(Edit, Qt::LeftButton);
  QTest::keyClicks(Edit, Named);
  QTest::keyClick(Edit, Qt::Key_Return);
  ASSERT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->count(), 1);
  RunScan();
  ShowStep3();
  QStringList Paths;
  for (int R = 0; R < Rows(); ++R) {
    QString P;
    GetItemFullName(EngineItem(R), P);
    Paths << P;
  }
  Paths.sort();
  EXPECT_EQ(Paths, QStringList({Named + "/old/photo.jpg", Named + "/photo.jpg"}));
  EXPECT_EQ(Dialogs.Calls.size(), 0u);
}

// With tips on, the pointer over "Modify Selection" in step 3 shows its guided tip, and over "MANAGE DUPLICATES"
// the tip of that button.
TEST_F(MainScanTest, ModifySelectionShowsItsGuidedTip) {
  Settings.TurnOnTipMode = true;
  OpenWindow();
  AddFolder(QString());
  RunScan();
  ShowStep3();
  ASSERT_GT(Rows(), 0);
  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  const auto Hover = [&](QWidget* W) {
    for (const QPoint& P : {QPoint(2, 2), QPoint(W->width() / 2, W->height() / 2)}) {
      const QPoint Global = W->mapToGlobal(P);
      QCursor::setPos(Global);
      QTest::mouseMove(Main.get(), Main->mapFromGlobal(Global));
      QApplication::processEvents();
    }
  };
  auto* Modify = Control<QPushButton>(Main.get(), "bDuplicates");
  auto* Manage = Control<QPushButton>(Main.get(), "bProcessSelection");
  // Wide, the button stands in the category bar; narrow, it moves up into the header beside Undo.
  for (const QSize Size : {QSize(1280, 800), QSize(885, 600)}) {
    SCOPED_TRACE(Size.width());
    Main->resize(Size);
    QTest::qWait(50);
    ASSERT_TRUE(Modify->isVisible());
    Hover(Manage);
    EXPECT_EQ(Main->Look()->ShownTip(), 8);
    Hover(Modify);
    EXPECT_EQ(Main->Look()->ShownTip(), 12);
    const TfmBalloonHint* Tip = CurrentBalloonHint();
    ASSERT_TRUE(Tip && Tip->isVisible());
  }
  EXPECT_EQ(Modify->parentWidget(), Control<QWidget>(Main.get(), "layStep3Buttons"));
}

TEST_F(MainScanTest, NoticeBeforeANewScanCanKeepTheResults) {
  OpenWindow();
  AddFolder(QString());
  RunScan();
  Settings.ShowConfMessages = true;
  Settings.ShowMsgGoToStep = true;
  QTest::qWait(1100);  // past the double-click guard
  // Cancel keeps the results and starts nothing.
  Dialogs.Answer(mrCancel);
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbRescan"), Qt::LeftButton);
  ASSERT_FALSE(Dialogs.Calls.empty());
  EXPECT_EQ(Dialogs.Calls.back().Kind, "ExecModal");
  EXPECT_EQ(Dialogs.Calls.back().Text, "TfmDialogInfo");
  EXPECT_EQ(S->StartTag(), 0);
  EXPECT_EQ(Rows(), 11);
  // Ok with "Do not show again" stores the choice and scans again.
  QTest::qWait(1100);
  Dialogs.DialogHandlers["TfmDialogInfo"] = [](QDialog& D) {
    auto& N = static_cast<TfmDialogInfo&>(D);
    N.chkNotAsk->setChecked(true);
    N.btnUncheck->click();
    return D.result();
  };
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbRescan"), Qt::LeftButton);
  EXPECT_FALSE(Settings.ShowMsgGoToStep);
  ASSERT_TRUE(WaitUntil([this] { return S->StartTag() == 0; }));
  EXPECT_EQ(Rows(), 11);
}

TEST_F(MainScanTest, ChecksByMouseAndKeyboard) {
  OpenWindow();
  AddFolder(QString());
  RunScan();
  ShowStep3();
  ASSERT_EQ(Rows(), 11);
  for (int R = 0; R < Rows(); ++R) ASSERT_FALSE(GetItemSelected(EngineItem(R)));
  // A click on the check cell.
  ClickCell(1, 0);
  EXPECT_TRUE(GetItemSelected(EngineItem(1)));
  EXPECT_EQ(S->Model()->CellText(1, 0), "1");
  const QString OneSize = FormatFileSize(GetItemSize(EngineItem(1)));
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSelected")->text(), " 1 / " + OneSize);
  // The space bar on the current row.
  ClickCell(4, 1);
  QTest::keyClick(Grid(), Qt::Key_Space);
  EXPECT_TRUE(GetItemSelected(EngineItem(4)));
  QTest::keyClick(Grid(), Qt::Key_Space);
  EXPECT_FALSE(GetItemSelected(EngineItem(4)));
  // Shift with a new current row checks the range from the previous row, which was unchecked.
  ClickCell(6, 1);
  ClickCell(8, 1, Qt::ShiftModifier);
  for (int R = 6; R <= 8; ++R) EXPECT_TRUE(GetItemSelected(EngineItem(R))) << R;
  EXPECT_FALSE(GetItemSelected(EngineItem(9)));
  // The check-all box selects every row; unchecking clears them.
  QTest::mouseClick(Control<QCheckBox>(Main.get(), "cbCheckAll"), Qt::LeftButton);
  for (int R = 0; R < Rows(); ++R) EXPECT_TRUE(GetItemSelected(EngineItem(R))) << R;
  EXPECT_TRUE(Control<QCheckBox>(Main.get(), "cbCheckAll")->isChecked());
  EXPECT_TRUE(Control<QLabel>(Main.get(), "edSelected")->text().startsWith(" 11 / "));
  ClickCell(2, 0);  // one row less: the box is no longer checked
  EXPECT_FALSE(Control<QCheckBox>(Main.get(), "cbCheckAll")->isChecked());
  QTest::mouseClick(Control<QCheckBox>(Main.get(), "cbCheckAll"), Qt::LeftButton);
  EXPECT_TRUE(Control<QCheckBox>(Main.get(), "cbCheckAll")->isChecked());
  QTest::mouseClick(Control<QCheckBox>(Main.get(), "cbCheckAll"), Qt::LeftButton);
  for (int R = 0; R < Rows(); ++R) EXPECT_FALSE(GetItemSelected(EngineItem(R))) << R;
}

TEST_F(MainScanTest, HeaderSortsByEveryColumn) {
  OpenWindow();
  AddFolder(QString());
  RunScan();
  ShowStep3();
  const int Columns = S->Model()->columnCount();
  ASSERT_GE(Columns, 6);
  for (int C = 1; C < Columns; ++C) {
    ClickHeader(C);
    const bool Up = Grid()->Header()->ArrowUp();
    EXPECT_EQ(Grid()->Header()->ArrowSection(), C);
    EXPECT_EQ(GetScanEngine()->fLastSortColumn, C - 1) << C;
    EXPECT_EQ(GetScanEngine()->fLastSortOrder, Up ? soAsc : soDesc) << C;
    ClickHeader(C);  // the other way round
    EXPECT_EQ(Grid()->Header()->ArrowUp(), !Up);
    EXPECT_EQ(GetScanEngine()->fLastSortOrder, Up ? soDesc : soAsc) << C;
  }
  // By name, ascending: the rows read in name order.
  ClickHeader(2);
  ClickHeader(1);
  if (!Grid()->Header()->ArrowUp()) ClickHeader(1);
  QStringList Names = Column(1);
  QStringList Sorted = Names;
  std::sort(Sorted.begin(), Sorted.end(), [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
  EXPECT_EQ(Names, Sorted);
  // By size, descending: the largest first.
  ClickHeader(4);
  if (Grid()->Header()->ArrowUp()) ClickHeader(4);
  EXPECT_EQ(GetItemSize(EngineItem(0)), 11000);
  EXPECT_EQ(GetItemSize(EngineItem(Rows() - 1)), 1000);
}

TEST_F(MainScanTest, CategoryButtonsAndSearchFilter) {
  OpenWindow();
  AddFolder(QString());
  RunScan();
  ShowStep3();
  QTest::mouseClick(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcPictures)), Qt::LeftButton);
  EXPECT_EQ(Rows(), 3);
  for (const QString& N : Column(1)) EXPECT_EQ(N, "photo.jpg");
  EXPECT_EQ(
      Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcPictures))->property("zuqStyle").toString(),
      "btnFileTpeStylePress");
  // The chart still shows every category of the results.
  EXPECT_EQ(Control<TSummaryChart>(Main.get(), "layChart")->Series1()->count(), 5);
  QTest::mouseClick(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcAllFiles)), Qt::LeftButton);
  EXPECT_EQ(Rows(), 11);

  // The search window: "Filter Duplicate List" with a name pattern.
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [](QDialog& D) {
    auto& F = static_cast<TfmSearchFilterDlg&>(D);
    F.edtFileNamePattern->setText(QStringLiteral("*.MP3"));
    F.btnFilter->click();
    return D.result();
  };
  QTest::mouseClick(Control<QPushButton>(Main.get(), "bEditFilter"), Qt::LeftButton);
  EXPECT_FALSE(Control<QWidget>(Main.get(), "pFilter")->isHidden());
  EXPECT_EQ(Control<QLabel>(Main.get(), "txtFilterLabel")->text(), "Filter by: '*.MP3'");
  EXPECT_EQ(Rows(), 2);
  // A category on top of the search filter applies both.
  QTest::mouseClick(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcPictures)), Qt::LeftButton);
  EXPECT_EQ(Rows(), 0);
  QTest::mouseClick(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcMusic)), Qt::LeftButton);
  EXPECT_EQ(Rows(), 2);
  QTest::mouseClick(Control<QPushButton>(Main.get(), "btnDisableFilter"), Qt::LeftButton);
  EXPECT_TRUE(Control<QWidget>(Main.get(), "pFilter")->isHidden());
  EXPECT_EQ(Rows(), 2);  // still the music category
  QTest::mouseClick(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(fcAllFiles)), Qt::LeftButton);
  EXPECT_EQ(Rows(), 11);

  // "Search" selects the next match and wraps around after the question; the window stays open meanwhile.
  std::vector<int> Hits;
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [this, &Hits](QDialog& D) {
    auto& F = static_cast<TfmSearchFilterDlg&>(D);
    F.edtFileNamePattern->setText(QStringLiteral("photo*"));
    for (int I = 0; I < 3; ++I) {
      F.btnSearch->click();
      Hits.push_back(Grid()->Selected());
    }
    Dialogs.Answer(mrYes);  // "Search Match Not Found": start from the top
    F.btnSearch->click();
    Hits.push_back(Grid()->Selected());
    F.btnCancel->click();
    return D.result();
  };
  ResetGridSelection(Grid());
  S->EditSearchFilter();
  ASSERT_EQ(Hits.size(), 4u);
  for (int Row : Hits) {
    ASSERT_GE(Row, 0);
    QString Name;
    GetItemName(EngineItem(Row), Name);
    EXPECT_EQ(Name, "photo.jpg");
  }
  EXPECT_LT(Hits[0], Hits[1]);
  EXPECT_LT(Hits[1], Hits[2]);
  EXPECT_EQ(Hits[3], Hits[0]);
  EXPECT_TRUE(Dialogs.Calls.back().Text.startsWith("Search Match Not Found."));
  EXPECT_TRUE(Control<QWidget>(Main.get(), "pFilter")->isHidden());
  EXPECT_EQ(Rows(), 11);
  EXPECT_EQ(SearchFilter.FileNamePattern(), "photo*");

  // The grid's context menu offers "Search / Filter", which runs deferred.
  QMenu* Menu = S->PrepareGridMenu(0);
  ASSERT_NE(Menu, nullptr);
  EXPECT_TRUE(Menu->actions().contains(Control<QAction>(Main.get(), "miSearchFilter")));
  bool Opened = false;
  Dialogs.DialogHandlers["TfmSearchFilterDlg"] = [&Opened](QDialog& D) {
    Opened = true;
    static_cast<TfmSearchFilterDlg&>(D).btnCancel->click();
    return D.result();
  };
  Control<QAction>(Main.get(), "miSearchFilter")->trigger();
  EXPECT_FALSE(Opened);
  EXPECT_TRUE(WaitUntil([&Opened] { return Opened; }, 2000));
}

TEST_F(MainScanTest, ClearResultsAsksAndEmptiesEverything) {
  OpenWindow();
  AddFolder(QString());
  RunScan();
  ShowStep3();
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbClearResults")->isHidden());
  Settings.ShowConfMessages = true;
  Dialogs.Answer(mrNo);
  S->crbClearResultsClick(Control<QPushButton>(Main.get(), "crbClearResults"));
  EXPECT_EQ(Dialogs.Calls.back().Text, "Are you sure you want to clear results?    ");
  EXPECT_EQ(Rows(), 11);
  Dialogs.Answer(mrYes);
  Control<QAction>(Main.get(), "miClearResults")->trigger();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(EngineRealItemCount(), 0);
  EXPECT_EQ(Control<TSummaryChart>(Main.get(), "layChart")->Series1()->count(), 0);
  EXPECT_EQ(Control<QLabel>(Main.get(), "edOriginalFiles")->text(), " 0 + 0");
  EXPECT_EQ(Control<QLabel>(Main.get(), "edSelected")->text(), " 0 / " + FormatFileSize(0));
  EXPECT_EQ(S->LastSummaryInfo().DuplicateItemsCount, 0);
  EXPECT_FALSE(Main->FirstScan());
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "crbClearResults")->isHidden());
}

TEST_F(MainScanTest, FolderComparisonLeavesTheMastersUnselected) {
  Settings.SetComparisonMode(10);
  Settings.fMasterSelectMode = true;
  OpenWindow();
  AddFolder(QStringLiteral("backup"), 1);   // the masters
  AddFolder(QStringLiteral("music"), 2);
  AddFolder(QStringLiteral("pictures"), 2);
  RunScan();
  ASSERT_GT(Rows(), 0);
  int Masters = 0, Others = 0;
  for (int R = 0; R < Rows(); ++R) {
    const PFileItem Item = EngineItem(R);
    if (Item->Master) {
      ++Masters;
      EXPECT_FALSE(GetItemSelected(Item)) << R;
    } else {
      ++Others;
      EXPECT_TRUE(GetItemSelected(Item)) << R;
    }
  }
  EXPECT_GT(Masters, 0);
  EXPECT_GT(Others, 0);
  // The main button goes to step 3 without an automatic selection; the check-all box says what it did.
  QTest::mouseClick(Control<QPushButton>(Main.get(), "crbStart"), Qt::LeftButton);
  EXPECT_EQ(Main->ActiveStep(), 3);
  Control<QCheckBox>(Main.get(), "cbCheckAll")->setChecked(false);
  Control<QCheckBox>(Main.get(), "cbCheckAll")->setChecked(true);
  EXPECT_TRUE(Dialogs.Calls.back().Text.startsWith("Master Select Mode is ON. Only non-master files were selected."));
  for (int R = 0; R < Rows(); ++R) EXPECT_EQ(GetItemSelected(EngineItem(R)), !EngineItem(R)->Master) << R;
}

// Two files of one size and one CRC-32 with different contents (the second's last bytes drawn anew and four
// bytes patched) are no group in the default mode nor in folder comparison: nothing is listed, nothing checked.
TEST_F(MainScanTest, DifferentFilesWithOneChecksumAreNoGroup) {
  using namespace twinlark::test;
  for (const auto& [Size, Tail] : {std::pair<qsizetype, qsizetype>{2000, 1000}, {200 << 10, 50 << 10}}) {
    const QByteArray A = RandomBytes(Size, static_cast<std::uint32_t>(Size));
    QByteArray B = A;
    B.replace(Size - Tail, Tail, RandomBytes(Tail, 7));
    B = ForgeCrc32(B, Size - 4, Crc32Of(A));
    ASSERT_EQ(Crc32Of(A), Crc32Of(B));
    Tree.write(QStringLiteral("forged/a/f%1").arg(Size), A);
    Tree.write(QStringLiteral("forged/b/f%1").arg(Size), B);
  }
  for (const std::uint8_t Mode : {std::uint8_t{0}, std::uint8_t{10}}) {
    SCOPED_TRACE(Mode);
    Settings.SetComparisonMode(Mode);
    Settings.fMasterSelectMode = Mode == 10;
    OpenWindow();
    AddFolder(QStringLiteral("forged/a"), 1);
    AddFolder(QStringLiteral("forged/b"), Mode == 10 ? 2 : 1);
    RunScan();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(EngineItemCount(), 0);
    for (int K = 0; K < EngineItemCount(); ++K) EXPECT_FALSE(GetItemSelected(EngineItem(K)));
    Main.reset();
    FreeScanEngine();
  }
}
