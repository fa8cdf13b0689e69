// The main window as a user of this desktop meets it: the grid's keys, the buttons that follow the mode and the
// list, a dropped desktop folder, the file manager's fallbacks, the tip balloon, the preview after an action, the
// words in English and German, and texts that are never cut, on real temporary files with scripted answers.
#define QTEST_QPA_MOUSE_HANDLING  // clicks go through the window, as a user's do
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QStyle>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "MainWindowFixture.h"
#include "support/FakePlugins.h"
#include "core/zuqSettings.h"
#include "plugins/media/zuqScannerBase.h"
#include "core/zuqTranslate.h"
#include "platform/zuqSpecialPaths.h"
#include "platform/zuqTrash.h"
#include "ui/zuqDialogHooks.h"
#include "ui/dialogs/zuqCheckSelection.h"
#include "ui/dialogs/zuqDeleteDlg.h"
#include "engine/zuqUndo.h"
#include "ui/zuqUndoForm.h"
#include "ui/zuqMainWidgets.h"
#include "ui/dialogs/zuqDialogInfo.h"
#include "ui/dialogs/zuqMediaDlg.h"
#include "ui/dialogs/zuqMoveDlg.h"
#include "ui/dialogs/zuqRenameDlg.h"
#include "ui/dialogs/zuqSelectCustomFolder.h"
#include "ui/dialogs/zuqDuplicatesResolveWizard.h"
#include "ui/dialogs/zuqFilePropertiesDlg.h"
#include "ui/dialogs/zuqSearchFilterDlg.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainLists.h"
#include "ui/zuqMainLook.h"
#include "ui/zuqMainPreview.h"
#include "ui/zuqSummaryChart.h"

using namespace twinlark::test;

namespace {
QWidget* Main_(QWidget* W) { return W->window(); }
}  // namespace

namespace {

QString ShippedLanguages() { return QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"); }

// The texts of Root's visible labels, buttons and entry boxes that do not fit their widgets ("name: text").
QStringList ClippedTexts(QWidget* Root) {
  QStringList R;
  for (QWidget* W : Root->findChildren<QWidget*>()) {
    if (!W->isVisibleTo(Root) || W->width() <= 0) continue;
    const QString Name = W->objectName() + QStringLiteral(": ");
    if (auto* L = qobject_cast<QLabel*>(W)) {
      const QString Text = L->text();
      if (Text.isEmpty() || L->wordWrap() || Qt::mightBeRichText(Text)) continue;
      int Need = 0;
      for (const QString& Line : Text.split(u'\n')) Need = std::max(Need, L->fontMetrics().horizontalAdvance(Line));
      if (L->contentsRect().width() - 2 * L->margin() < Need) R << Name + Text;
    } else if (auto* B = qobject_cast<QAbstractButton*>(W)) {
      if (!B->text().isEmpty() && B->width() < B->sizeHint().width()) R << Name + B->text();
    } else if (qobject_cast<QDateEdit*>(W) || qobject_cast<QComboBox*>(W)) {
      if (W->width() < W->sizeHint().width()) R << Name + QStringLiteral("(%1 < %2)").arg(W->width()).arg(W->sizeHint().width());
    }
  }
  return R;
}

// Every text of Root a user can read: labels, buttons, menu items, window titles.
QStringList ShownTexts(QWidget* Root) {
  QStringList R{Root->windowTitle()};
  for (QLabel* L : Root->findChildren<QLabel*>()) R << L->text();
  for (QAbstractButton* B : Root->findChildren<QAbstractButton*>()) R << B->text();
  for (QAction* A : Root->findChildren<QAction*>()) R << A->text();
  R.removeAll(QString());
  return R;
}

class DesktopWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.KeepUserSettings = false;
    Settings.AutoRemoveResolved = false;
    Settings.DisableSafetyLock = false;
    Settings.TurnOnTipMode = false;
    Settings.ScanOptions.Exclude(soRemoveEmpty);
    RecordShellCalls([](const QUrl& U) { return U.toString(); });
    // The mail and contact modes open with stand-in scanners (this system has no mail program of theirs).
    SetOlScannerFactory([](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
      if (C == TOlScannerClass::OlExContactScanner || C == TOlScannerClass::OlContactScanner ||
          C == TOlScannerClass::OlContactScanner2010)
        return std::make_shared<FakeContactScanner>();
      return std::make_shared<FakeMailScanner>();
    });
    const QByteArray One = RandomBytes(3000, 1), Two = RandomBytes(2000, 2);
    A1 = Tree.write("a/one.txt", One);
    B1 = Tree.write("b/one.txt", One);
    C1 = Tree.write("c/sub/one.txt", One);
    A2 = Tree.write("a/two.pdf", Two);
    B2 = Tree.write("b/two (copy).pdf", Two);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    TLanguageController::Finalize();
  }
  void Open(std::uint8_t Mode = 0, int Width = 1048, int Height = 766) {
    Settings.SetComparisonMode(Mode);
    OpenWindow(Width, Height);
  }
  void ScanTree() {
    if (!Main) Open();
    ScanFolder(Tree.root(), 5);
  }
  void SetCurrent(const QString& Path) { Grid()->SetSelected(RowOf(Path)); }
  QStringList SelectedPaths() const {
    QStringList L;
    for (int R = 0; R < Model()->RowCount(); ++R) {
      QString S;
      GetItemFullName(EngineItem(R), S);
      if (GetItemSelected(EngineItem(R))) L << S;
    }
    L.sort();
    return L;
  }
  static QStringList Sorted(QStringList L) {
    L.sort();
    return L;
  }
  void German() {
    Settings.TranslationLanguageCode = QStringLiteral("de");
    TLanguageController::Initialize(ShippedLanguages());
    ASSERT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));
  }
  void English() {
    Settings.TranslationLanguageCode = QStringLiteral("en");
    TLanguageController::Initialize(ShippedLanguages());
  }

  QString A1, B1, C1, A2, B2;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Commands

TEST_F(DesktopWindowTest, CtrlSMarksTheFolderAndCtrlShiftSItsSubfoldersToo) {
  ScanTree();
  SetCurrent(B1);
  Control<QTableView>(Main.get(), "sgFileList")->setFocus();
  QTest::keyClick(Control<QTableView>(Main.get(), "sgFileList"), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(SelectedPaths(), Sorted({B1, B2}));
  EngineUnSelectAll(Model());
  SetCurrent(C1);
  QTest::keyClick(Control<QTableView>(Main.get(), "sgFileList"), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(SelectedPaths(), QStringList{C1});
  // In step 1 the grid is hidden and the keys do nothing.
  EngineUnSelectAll(Model());
  Main->SetActiveStep(1, true);
  QTest::keyClick(Main.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(SelectedPaths().isEmpty());
}

TEST_F(DesktopWindowTest, ExportListOnlyWithRows) {
  Open();
  QPushButton* Export = Control<QPushButton>(Main.get(), "bExport");
  EXPECT_FALSE(Export->isEnabled());
  ScanTree();
  EXPECT_TRUE(Export->isEnabled());
  Main->ClearResults();
  EXPECT_FALSE(Export->isEnabled());
  // Even when asked, an empty list writes no report.
  Main->Lists()->ExportCommand(0);
  for (const TDialogCall& C : Dlg.Calls) EXPECT_NE(C.Kind, QStringLiteral("PickSaveFile"));
}

TEST_F(DesktopWindowTest, ImportButtonsServeTheFileModesOnly) {
  for (const int Mode : {0, 1, 2, 3, 10, 4, 5, 7, 9, 11}) {
    SCOPED_TRACE(Mode);
    Open(static_cast<std::uint8_t>(Mode));
    const bool Files = Mode <= 3 || Mode == 10;
    EXPECT_EQ(Control<QPushButton>(Main.get(), "crbImportList")->isEnabled(), Files);
    EXPECT_EQ(Control<QPushButton>(Main.get(), "crbImportListStep2")->isEnabled(), Files);
    Main.reset();
  }
  // A switch of the mode in the open window follows too.
  Open(0);
  Settings.SetComparisonMode(4);
  Main->CheckMode(false);
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbImportList")->isEnabled());
}

TEST_F(DesktopWindowTest, CategoryBarFollowsTheMode) {
  const struct {
    int Mode;
    bool Buttons;
    bool ArchivesEnabled;
    const char* Note;
  } Cases[] = {{0, true, true, nullptr},
               {4, false, true, nullptr},
               {5, false, true, nullptr},
               {7, true, false, nullptr},
               {8, false, true, "PHOTOS MODE ONLY DISPLAYS PHOTOS"},
               {6, false, true, "IPHOTO MODE ONLY DISPLAYS PHOTOS"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode);
    Open(static_cast<std::uint8_t>(C.Mode));
    Main->SetActiveStep(3, true);
    EXPECT_EQ(Control<QLabel>(Main.get(), "lbSortYourRes")->isVisible(), C.Buttons);
    for (int B = 0; B <= 6; ++B)
      EXPECT_EQ(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(B))->isVisible(), C.Buttons) << B;
    for (int B : {1, 2, 6})
      EXPECT_EQ(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(B))->isEnabled(), C.ArchivesEnabled)
          << B;
    EXPECT_TRUE(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(3))->isEnabled());
    EXPECT_EQ(Control<QLabel>(Main.get(), "lbIPhotoModeOnly")->isVisible(), C.Note != nullptr);
    if (C.Note) EXPECT_EQ(Control<QLabel>(Main.get(), "lbIPhotoModeOnly")->text(), QString::fromLatin1(C.Note));
    // The step's controls stay: the category bar itself is shown; mail and contacts have no preview panel.
    EXPECT_TRUE(Control<QWidget>(Main.get(), "Category")->isVisible());
    if (C.Mode == 4 || C.Mode == 5) EXPECT_FALSE(Control<QWidget>(Main.get(), "PreviewPanel")->isVisible());
    Main.reset();
  }
}

TEST_F(DesktopWindowTest, DroppedDesktopFolderIsThatFolder) {
  Open();
  const QString Desktop = twinlark::platform::DesktopFolder();
  ASSERT_FALSE(Desktop.isEmpty());
  ASSERT_TRUE(QDir().mkpath(Desktop));
  QMimeData Data;
  Data.setUrls({QUrl::fromLocalFile(Desktop)});
  Main->DropFolders(1, &Data);
  QStringList Expected{Desktop.endsWith(u'/') ? Desktop : Desktop + u'/'};
  EXPECT_EQ(Main->FolderListItems(1), Expected);
}

// ---------------------------------------------------------------------------------------------------------
// The desktop's programs and their fallbacks

TEST_F(DesktopWindowTest, WithoutAFileManagerThePropertiesBoxAndTheFolderProgram) {
  ScanTree();
  QStringList Warnings;
  ShellGuiHooks.ShowWarning = [&](const QString& T) { Warnings << T; };
  // No file manager answers on the bus.
  ShellGuiHooks.RunProcess = [this](const QString& Program, const QStringList& Args, int) {
    Opened << Program + ' ' + Args.join(' ');
    return 1;
  };
  QMap<QString, QString> Shown;
  Dlg.DialogHandlers["TfmFileProperties"] = [&](QDialog& D) {
    auto& Box = static_cast<TfmFileProperties&>(D);
    for (const char* N : {"lbName", "lbFolder", "lbSize", "lbModified", "lbOwner", "lbMode", "lbCreated"})
      Shown[QLatin1String(N)] = Box.Value(N) ? Box.Value(N)->text() : QStringLiteral("<none>");
    return int(mrOk);
  };
  ASSERT_TRUE(QFile::setPermissions(A1, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
  SetCurrent(A1);
  Main->Actions()->miFilePropertiesClick();
  ASSERT_FALSE(Shown.isEmpty());
  EXPECT_EQ(Shown["lbName"], QStringLiteral("one.txt"));
  EXPECT_EQ(Shown["lbFolder"], QFileInfo(A1).absolutePath());
  EXPECT_TRUE(Shown["lbSize"].contains(QStringLiteral("3,000"))) << Shown["lbSize"].toStdString();
  EXPECT_TRUE(Shown["lbMode"].startsWith(QStringLiteral("-rw-r----- (640)"))) << Shown["lbMode"].toStdString();
  EXPECT_FALSE(Shown["lbModified"].isEmpty());
  EXPECT_FALSE(Shown["lbOwner"].isEmpty());
  EXPECT_TRUE(Warnings.isEmpty());

  // The folder goes to its default program when no file manager shows it.
  Opened.clear();
  Main->Actions()->miOpenFileFolderClick();
  EXPECT_TRUE(Opened.contains(EncodedFileUrl(QFileInfo(A1).absolutePath()))) << Opened.join('|').toStdString();
  EXPECT_TRUE(Warnings.isEmpty());

  // When nothing can show them, the user is told.
  ShellGuiHooks.OpenUrl = [](const QUrl&) { return false; };
  Main->Actions()->miOpenFileFolderClick();
  ASSERT_EQ(Warnings.size(), 1);
  EXPECT_TRUE(Warnings[0].contains(QFileInfo(A1).absolutePath()));
  Shown.clear();
  ASSERT_TRUE(QFile::remove(A1));
  Main->Actions()->miFilePropertiesClick();
  EXPECT_TRUE(Shown.isEmpty());
  ASSERT_EQ(Warnings.size(), 2);
  EXPECT_TRUE(Warnings[1].contains(A1));
}

TEST_F(DesktopWindowTest, AReportNoProgramOpensIsStillSavedAndSaysWhere) {
  ScanTree();
  // The desktop's opener runs and fails, as xdg-open does when no program takes the file.
  ShellGuiHooks.OpenUrl = nullptr;
  ShellGuiHooks.OpenerProgram = QStringLiteral("false");
  const QString Report = Tree.path("report.txt");
  EXPECT_TRUE(Main->Lists()->ExportList(Report, 0));
  EXPECT_TRUE(QFileInfo(Report).size() > 0);
  WaitFor([this] { return !MessageBoxTexts().isEmpty(); });  // told when the opener has ended
  const QStringList Messages = MessageBoxTexts();
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].contains(Report));
}

namespace {

// The desktop's opener as a program: it notes its argument beside itself and ends with Exit, after Wait (a
// shell time) when given, as an opener does that waits for the program it started.
QString FakeOpener(TempTree& T, const char* Name, int Exit, const char* Wait = nullptr) {
  QByteArray Script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n";
  if (Wait) Script += QByteArray("sleep ") + Wait + "\n";
  Script += "exit " + QByteArray::number(Exit) + "\n";
  const QString P = T.write(QStringLiteral("openers/") + QLatin1String(Name), Script);
  QFile::setPermissions(P, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return P;
}

}  // namespace

TEST_F(DesktopWindowTest, EveryOpenerThatFailsIsToldWithThePathHoweverLate) {
  Settings.ShowPreview = true;
  ScanTree();
  ShellGuiHooks.OpenUrl = nullptr;  // the desktop's opener is a program
  ShellGuiHooks.RunProcess = [](const QString&, const QStringList&, int) { return 1; };  // no "Open With" portal
  TempTree Openers;
  const QString Fast = FakeOpener(Openers, "fails", 3), Late = FakeOpener(Openers, "fails-late", 4, "3.5");
  const QString TrashFiles = QFile::decodeName(twinlark::platform::HomeTrashFolder()) + QStringLiteral("/files");
  SetCurrent(A1);
  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  ASSERT_TRUE(WaitFor([&] { return Preview->isVisible() && Preview->GetPreviewFileName() == A1; }, 5000));
  const auto RowCenter = [this] {
    return Grid()->visualRect(Model()->index(RowOf(A1), 1)).center();
  };
  // An item of the row's context menu, opened with a right click on the row.
  const auto MenuItem = [&](const char* Item) {
    QMenu* Menu = Control<QMenu>(Main.get(), "pmForFileList");
    QTest::mouseClick(Grid()->viewport(), Qt::RightButton, {}, RowCenter());
    ASSERT_TRUE(WaitFor([&] { return Menu->isVisible(); }, 2000)) << Item;
    QAction* A = Control<QAction>(Main.get(), Item);
    ASSERT_TRUE(A->isEnabled() && Menu->actions().contains(A)) << Item;
    Menu->hide();
    A->trigger();
  };
  const struct {
    const char* Name;
    std::function<void()> Use;
    QString Path;
  } Controls[] = {
      {"Open file with associated program", [&] { MenuItem("miOpenFileWithAssocProg"); }, A1},
      {"Open with ...", [&] { MenuItem("miOpenWith"); }, A1},
      {"Open Trash", [&] { MenuItem("miOpenRecycleBin"); }, TrashFiles},
      {"double click on the row", [&] { QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, RowCenter()); }, A1},
      {"double click on the preview", [&] { QTest::mouseDClick(Preview, Qt::LeftButton, {}, QPoint(5, 5)); }, A1},
  };
  const auto Told = [&](const QString& Path) { return QStringLiteral("No program could open it:\n") + Path + QStringLiteral("    "); };

  // An opener that fails at once.
  ShellGuiHooks.OpenerProgram = Fast;
  for (const auto& C : Controls) {
    SCOPED_TRACE(C.Name);
    Dlg.Calls.clear();
    C.Use();
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxTexts().isEmpty(); }, 5000));
    Pump(100);
    EXPECT_EQ(MessageBoxTexts(), QStringList{Told(C.Path)});
    ASSERT_EQ(Grid()->currentIndex().row(), RowOf(A1));
  }

  // One that fails after 3.5 s: the window goes on meanwhile (all five run side by side before any has failed),
  // and each failure is told when it comes.
  QFile::remove(Openers.path("openers/opened"));
  ShellGuiHooks.OpenerProgram = Late;
  Dlg.Calls.clear();
  // After a failed check the late openers still end (and report) within this test, not in the next one.
  struct TLetOpenersEnd {
    ~TLetOpenersEnd() {
      if (::testing::Test::HasFailure()) Pump(8000);
    }
  } LetOpenersEnd;
  const auto Started = [&] {
    QFile F(Openers.path("openers/opened"));
    return F.open(QIODevice::ReadOnly) ? F.readAll().count('\n') : 0;
  };
  for (const auto& C : Controls) {
    const qsizetype Before = Started();
    C.Use();
    ASSERT_TRUE(WaitFor([&] { return Started() > Before; }, 3000)) << C.Name;
  }
  EXPECT_TRUE(MessageBoxTexts().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return MessageBoxTexts().size() == 5; }, 15000)) << MessageBoxTexts().join('|').toStdString();
  QStringList Want;
  for (const auto& C : Controls) Want << Told(C.Path);
  QStringList Got = MessageBoxTexts();
  Want.sort();
  Got.sort();
  EXPECT_EQ(Got, Want);
}

// ---------------------------------------------------------------------------------------------------------
// Tips and preview

TEST_F(DesktopWindowTest, TipBalloonKeepsItsCloseClickAndStaysClosed) {
  Settings.TurnOnTipMode = true;
  ScanTree();
  Pump(50);
  // Step 3 opened with its tip over the grid.
  TfmBalloonHint* B = CurrentBalloonHint();
  ASSERT_NE(B, nullptr);
  ASSERT_TRUE(B->isVisible());
  SetCurrent(A2);
  const int Row = Grid()->Selected();
  // A click on the close mark closes it and leaves the row beneath alone.
  const QPoint Close = B->mapTo(Main.get(), B->CloseRect().center().toPoint());
  QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, Close);
  Pump(50);
  EXPECT_FALSE(B->isVisible());
  EXPECT_EQ(Grid()->Selected(), Row);
  // It does not come back after the next visit to step 3.
  Main->SetActiveStep(1, true);
  Main->SetActiveStep(3, true);
  Pump(50);
  EXPECT_FALSE(B->isVisible());

  // Another tip: gone with a step change and when a menu opens. A tip over another control is a new balloon.
  QPushButton* Undo = Control<QPushButton>(Main.get(), "btnUndo");
  Main->Look()->ShowTipBalloon(Undo, QPointF(5, 5), atRightTop, 13);
  B = CurrentBalloonHint();
  ASSERT_NE(B, nullptr);
  ASSERT_TRUE(B->isVisible());
  Main->SetActiveStep(1, true);
  EXPECT_FALSE(B->isVisible());
  Main->SetActiveStep(3, true);
  Main->Look()->ShowTipBalloon(Undo, QPointF(5, 5), atRightTop, 13);
  B = CurrentBalloonHint();
  ASSERT_NE(B, nullptr);
  ASSERT_TRUE(B->isVisible());
  Control<QMenu>(Main.get(), "pmDuplicates")->popup(Main->mapToGlobal(QPoint(10, 10)));
  EXPECT_FALSE(B->isVisible());
  Control<QMenu>(Main.get(), "pmDuplicates")->hide();
}

TEST_F(DesktopWindowTest, PreviewOfTheCurrentRowComesBackAfterAnAction) {
  Settings.ShowPreview = true;
  ScanTree();
  SetCurrent(A2);
  ASSERT_TRUE(WaitFor(
      [this] {
        return Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget() ==
               Control<TFilePreview>(Main.get(), "PreviewBackground");
      },
      5000));
  // An action redraws the summary chart; the row's preview is then built again.
  EngineSelectAll(Model());
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(RowOf(B1)), true);
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  Main->Actions()->DeleteSelected();
  ASSERT_FALSE(QFileInfo::exists(B1));
  SetCurrent(A2);
  EXPECT_TRUE(WaitFor(
      [this] {
        return Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget() ==
               Control<TFilePreview>(Main.get(), "PreviewBackground");
      },
      5000));
  // A redraw of the chart alone (as every action and list command ends) hands the place back too.
  Main->Scan()->DrawPieChart(true);
  EXPECT_EQ(Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget(),
            Control<TSummaryChart>(Main.get(), "layChart"));
  EXPECT_TRUE(WaitFor(
      [this] {
        return Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget() ==
               Control<TFilePreview>(Main.get(), "PreviewBackground");
      },
      5000));
  // Undo with the undo button: the chart stands in while it runs, then the current row is previewed again
  // without a new selection.
  Control<QPushButton>(Main.get(), "btnUndo")->click();
  ASSERT_TRUE(QFileInfo::exists(B1));
  EXPECT_EQ(Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget(),
            Control<TSummaryChart>(Main.get(), "layChart"));
  EXPECT_TRUE(WaitFor(
      [this] {
        return Control<QStackedWidget>(Main.get(), "layPreviewStack")->currentWidget() ==
               Control<TFilePreview>(Main.get(), "PreviewBackground");
      },
      5000));
}

// The user's way to step 3 after a scan, then a click on the first row: its preview shows at the first click.
TEST_F(DesktopWindowTest, TheFirstRowIsPreviewedAtTheFirstClick) {
  Settings.ShowPreview = true;
  Open();
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->clear();
  Main->AddIncludeFolder(Tree.root());
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  Control<QPushButton>(Main.get(), "crbNextResolve")->click();
  Pump(50);
  ASSERT_EQ(Main->ActiveStep(), 3);
  auto* Stack = Control<QStackedWidget>(Main.get(), "layPreviewStack");
  auto* Preview = Control<TFilePreview>(Main.get(), "PreviewBackground");
  const QRect First = Grid()->visualRect(Model()->index(0, 1));
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, First.center());
  EXPECT_EQ(Grid()->Selected(), 0);
  EXPECT_TRUE(WaitFor([&] { return Stack->currentWidget() == Preview; }, 5000));
}

// ---------------------------------------------------------------------------------------------------------
// Words and figures

TEST_F(DesktopWindowTest, LinuxWordsInEnglishAndGerman) {
  const struct {
    const char* Language;
    const char* Forbidden;
  } Languages[] = {{"en", "Recycle Bin|\\bdrives?\\b|antivirus|Windows"}, {"de", "Laufwerk|Virenscanner|Windows"}};
  for (const auto& L : Languages) {
    SCOPED_TRACE(L.Language);
    if (QLatin1String(L.Language) == QLatin1String("de"))
      German();
    else
      English();
    Open();
    ScanTree();
    Main->Actions()->ComposeSelectionMenu();
    TfmDelete Delete;
    TfmDuplicatesResolveWizard Wizard(Model());
    const QRegularExpression Bad(QString::fromLatin1(L.Forbidden), QRegularExpression::CaseInsensitiveOption);
    for (QWidget* Root : std::initializer_list<QWidget*>{Main.get(), &Delete, &Wizard})
      for (QString T : ShownTexts(Root)) {
        T.remove(QStringLiteral("Google Drive"));
        EXPECT_FALSE(Bad.match(T).hasMatch()) << T.toStdString();
      }
    // Texts of the core pass through the same table.
    EXPECT_FALSE(Bad.match(ZuqTranslate(QStringLiteral("Move %d items to Recycle Bin."))).hasMatch());
    Main.reset();
    TLanguageController::Finalize();
  }
  English();
  Open();
  EXPECT_EQ(Control<QLabel>(Main.get(), "Text5")->text(), QStringLiteral(" Disk Space Usage:"));
  Main.reset();
  German();
  Open();
  EXPECT_EQ(Control<QLabel>(Main.get(), "Text5")->text(), QStringLiteral(" Speicherplatz der Duplikate:"));
}

// The grid's context menu speaks German whole, its "Open with ..." and the three "Remove ... from results" too.
TEST_F(DesktopWindowTest, GridMenuInGerman) {
  German();
  ScanTree();
  SetCurrent(A1);
  QMenu* Menu = Control<QMenu>(Main.get(), "pmForFileList");
  QTest::mouseClick(Grid()->viewport(), Qt::RightButton, {}, Grid()->visualRect(Model()->index(RowOf(A1), 1)).center());
  ASSERT_TRUE(WaitFor([&] { return Menu->isVisible(); }, 2000));
  QStringList Shown;
  for (QAction* A : Menu->actions())
    if (!A->isSeparator() && A->isVisible()) Shown << A->text();
  Menu->hide();
  for (const char* De : {"Öffnen mit ...", "Diesen Ordner aus den Ergebnissen entfernen",
                             "Diesen Ordner und seine Unterordner aus den Ergebnissen entfernen",
                             "Diesen Dateityp (Erweiterung) aus den Ergebnissen entfernen"})
    EXPECT_TRUE(Shown.contains(QString::fromUtf8(De))) << De << " in " << Shown.join(" | ").toStdString();
  for (const char* English : {"Open with ...", "Remove this folder from results",
                              "Remove this folder and subfolders from results",
                              "Remove this file type (extension) from results"})
    EXPECT_FALSE(Shown.contains(QString::fromLatin1(English))) << English;
}

// Enter in the move dialog's folder field answers Yes, with Yes's own checks: an empty field is refused.
TEST_F(DesktopWindowTest, EnterInTheMoveFolderFieldConfirms) {
  TfmMove M;
  M.show();
  M.edFolder->setText(QString());
  QTest::keyClick(M.edFolder, Qt::Key_Return);
  EXPECT_EQ(M.result(), 0);
  EXPECT_TRUE(M.isVisible());
  EXPECT_EQ(MessageBoxTexts(), QStringList{"Folder must be specified"});  // and no folder picker
  EXPECT_TRUE(Dlg.Calls.size() == 1 && Dlg.Calls[0].Kind == "MessageDlg");
  const QString Dest = Tree.path("moved here");
  M.edFolder->setText(Dest);
  QTest::keyClick(M.edFolder, Qt::Key_Return);
  EXPECT_EQ(M.result(), mrYes);
  EXPECT_TRUE(QFileInfo(Dest).isDir());
}

// The step buttons are reached with Tab and show a ring then; START SCAN and the grid's header check box show
// the focus frame when reached with the keyboard, none after a click.
TEST_F(DesktopWindowTest, KeyboardFocusIsVisible) {
  ScanTree();
  Main->SetActiveStep(1, true);
  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  auto Looks = [](QWidget* W) { return W->grab().toImage(); };
  // Tab goes round the window's controls until W has the focus; false when it never comes.
  auto TabTo = [this](QWidget* W) {
    for (int I = 0; I < 200 && !W->hasFocus(); ++I) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Main.get(), Qt::Key_Tab);
    return W->hasFocus();
  };
  for (const char* Name : {"cbStep2", "crbStart"}) {
    SCOPED_TRACE(Name);
    auto* W = Control<QWidget>(Main.get(), Name);
    ASSERT_TRUE(W->isVisible());
    const QImage Plain = Looks(W);
    ASSERT_TRUE(TabTo(W));
    EXPECT_NE(Looks(W), Plain);
  }
  Main->SetActiveStep(3, true);
  auto* Check = Control<QCheckBox>(Main.get(), "cbCheckAll");
  ASSERT_TRUE(Check->isVisible());
  const QImage Plain = Looks(Check);
  ASSERT_TRUE(TabTo(Check));
  EXPECT_NE(Looks(Check), Plain);
}

// Step 2's space counter takes the width its number and unit need: "56.00 GB" stays clear of the divider
// beside it.
TEST_F(DesktopWindowTest, SpaceCounterStaysClearOfItsDivider) {
  ScanTree();
  Main->SetActiveStep(2, true);
  TSummaryInfo Info;
  Info.TotalItemsCount = 1200;
  Info.DuplicateItemsCount = 340;
  Info.DuplicateItemsSize = 56LL * 1024 * 1024 * 1024;
  Main->Scan()->SetLastSummaryInfo(Info);
  Main->Scan()->UpdateScanCounters();
  Pump(50);
  auto* Number = Control<QLabel>(Main.get(), "txtCountSpaceUsed");
  auto* Unit = Control<QLabel>(Main.get(), "txtCountSpaceUsedMetr");
  auto* Divider = Control<QWidget>(Main.get(), "lnSacResultR");
  ASSERT_EQ(Number->text(), "56.00");
  ASSERT_EQ(Unit->text(), "GiB");
  const auto Inked = [](QLabel* L) {
    const int W = L->fontMetrics().horizontalAdvance(L->text());
    const QRect R = QStyle::alignedRect(L->layoutDirection(), L->alignment(), QSize(W, L->height()), L->rect());
    return QRect(L->mapTo(Main_(L), R.topLeft()), R.size());
  };
  const auto LineRight = [&] { return Divider->mapTo(Main_(Divider), QPoint(0, 0)).x() + Divider->width() - 1; };
  // The step's layout settles after its animation, later on a busy machine: it is judged once it has had time to.
  for (int Wait = 0; Wait < 100 && Inked(Number).left() < LineRight() + 10; ++Wait) Pump(50);
  EXPECT_GE(Inked(Number).left(), LineRight() + 10);
  EXPECT_GE(Number->width(), Number->fontMetrics().horizontalAdvance(Number->text()));
  EXPECT_GE(Unit->width(), Unit->fontMetrics().horizontalAdvance(Unit->text()));
}

// ---------------------------------------------------------------------------------------------------------
// Texts that are never cut

TEST_F(DesktopWindowTest, EveryWindowShowsItsTextsWhole) {
  for (const char* Language : {"en", "de"}) {
    SCOPED_TRACE(Language);
    if (QLatin1String(Language) == QLatin1String("de"))
      German();
    else
      English();
    // The main window at its smallest, at step 1 and with results at step 3.
    Open(0, 885, 600);
    Pump(50);
    EXPECT_EQ(ClippedTexts(Main.get()), QStringList());
    ScanTree();
    Pump(100);
    EXPECT_EQ(ClippedTexts(Main.get()), QStringList());
    const std::vector<std::function<QDialog*()>> Dialogs = {
        [] { return new TfmSearchFilterDlg; },
        [this] { return new TfmFileProperties(A1); },
        [] { return new TfmCheckSelection; },
        [] { return new TfmDelete; },
        [] { return new TfmDialogInfo; },
        [this] { return new TfmDuplicatesResolveWizard(Model()); },
        [] { return new TfmMediaDialog; },
        [] { return new TfmMove; },
        [] { return new TfmRename; },
        [] { return new TfmSelectCustomFolder; },
    };
    for (const auto& Make : Dialogs) {
      std::unique_ptr<QDialog> D(Make());
      D->show();
      Pump(20);
      EXPECT_EQ(ClippedTexts(D.get()), QStringList()) << D->objectName().toStdString();
    }
    Main.reset();
    TLanguageController::Finalize();
  }
}

TEST_F(DesktopWindowTest, GridCutsPathsInTheMiddleAndShowsThemWhole) {
  QFile Src(A1);
  ASSERT_TRUE(Src.open(QIODevice::ReadOnly));
  const QString Deep = Tree.write("a very long folder name/with another long folder below it/and one more/one.txt",
                                  Src.readAll());
  Open(0, 885, 600);
  ScanFolder(Tree.root(), 6);
  TZuqGrid* G = Grid();
  const int PathCol = Model()->ColumnIndex(TResultColumn::rcPath);
  const QModelIndex I = Model()->index(RowOf(Deep), PathCol);
  const QString Path = I.data().toString();
  const QRect Cell = G->visualRect(I);
  ASSERT_GT(G->fontMetrics().horizontalAdvance(Path), Cell.width()) << "the path must not fit its cell";
  const QString Shown = G->CellPainter()->ShownText(I, Cell, G->font());
  ASSERT_NE(Shown, Path);
  // The start and the end of the path stay; the middle goes.
  EXPECT_TRUE(Shown.startsWith(Path.left(4))) << Shown.toStdString();
  EXPECT_TRUE(Shown.endsWith(Path.right(4))) << Shown.toStdString();
  EXPECT_EQ(G->CellPainter()->ToolTipText(I, Cell, G->font()), Path);
  // A whole text has no tooltip.
  const QModelIndex Group = Model()->index(0, Model()->ColumnIndex(TResultColumn::rcGroup));
  EXPECT_TRUE(G->CellPainter()->ToolTipText(Group, G->visualRect(Group), G->font()).isEmpty());
  // The modification time shows whole at the column's width.
  const QModelIndex Time = Model()->index(0, Model()->ColumnIndex(TResultColumn::rcModified));
  EXPECT_EQ(G->CellPainter()->ShownText(Time, G->visualRect(Time), G->font()), Time.data().toString());
}

TEST_F(DesktopWindowTest, HeaderAtTheSmallestWindow) {
  for (const char* Language : {"en", "de"}) {
  SCOPED_TRACE(Language);
  if (QLatin1String(Language) == QLatin1String("de"))
    German();
  else
    English();
  Open(0, 885, 600);
  ScanTree();
  Pump(50);
  // "Step 3:" announces a description; without one shown it reads "Step 3".
  auto* Caption = Control<QPushButton>(Main.get(), "cbStep3")->findChild<QLabel*>(QStringLiteral("lbcbStep3"));
  auto* Descr = Control<QPushButton>(Main.get(), "cbStep3")->findChild<QLabel*>(QStringLiteral("lbcbStep3Descr"));
  ASSERT_TRUE(Caption && Descr);
  EXPECT_EQ(Caption->text().endsWith(u':'), Descr->isVisible() && !Descr->text().trimmed().isEmpty())
      << Caption->text().toStdString();
  // Clear Results keeps its width under the mouse (its hover text and status line shown), here and wider.
  for (const int Width : {885, 1048}) {
    Main->resize(Width, 600);
    Pump(50);
    QPushButton* Clear = Control<QPushButton>(Main.get(), "crbClearResults");
    const int Before = Clear->width();
    QTest::mouseMove(Main->windowHandle(), Clear->mapTo(Main.get(), Clear->rect().center()));
    Pump(400);
    EXPECT_EQ(Clear->width(), Before) << Width;
    QTest::mouseMove(Main->windowHandle(), QPoint(5, Main->height() - 5));
    Pump(100);
    EXPECT_EQ(Clear->width(), Before) << Width;
  }
  Main.reset();
  TLanguageController::Finalize();
  }
}

TEST(SummaryChartTest, AWholeCircleHasNoLineFromTheCentre) {
  TSummaryChart Chart;
  Chart.resize(300, 400);
  Chart.show();
  Chart.SetSlices({MainScanLogic::TPieStatInfo{3, 100.0, QStringLiteral("Music")}});
  Pump(50);
  const QImage Img = Chart.grab().toImage();
  // Walk up from the pie's centre: every point of the radius has the slice's colour, no border line.
  auto* View = Chart.findChild<QWidget*>(QStringLiteral("StatsChart"));
  ASSERT_NE(View, nullptr);
  const QPoint Centre = View->mapTo(&Chart, View->rect().center());
  const QColor Fill = Img.pixelColor(Centre);
  int Off = 0;
  for (int Y = Centre.y() - 5; Y > Centre.y() - 60; --Y) {
    const QColor C = Img.pixelColor(Centre.x(), Y);
    if (std::abs(C.red() - Fill.red()) + std::abs(C.green() - Fill.green()) + std::abs(C.blue() - Fill.blue()) > 60)
      ++Off;
  }
  EXPECT_EQ(Off, 0);
}

// Counts said as a person would in both languages: the trash question names how many files, the undo question
// says "1 item" or "2 items"; the ring's status word shows whole in German too, and the step-2 signature is
// translated.
TEST_F(DesktopWindowTest, CountsAndRingTextsInBothLanguages) {
  const struct {
    const char* Language;
    const char* One;
    const char* Two;
    const char* Question;
    const char* Many;
    const char* Move;
    const char* MoveOne;
    const char* PermanentOne;
  } Cases[] = {
      {"en", "Move 1 item to the Trash.", "Move 2 items to the Trash.",
       "Do you really want to move the 1,151 selected files to the Trash?", "Move 1,163 items to the Trash.",
       "Do you really want to move the 1,151 selected files?", "Do you really want to move the selected file?",
       "Do you really want to delete the selected file permanently?"},
      {"de", "1 Element in den Papierkorb verschieben.", "2 Elemente in den Papierkorb verschieben.",
       "Möchten Sie die 1.151 ausgewählten Dateien wirklich in den Papierkorb verschieben?",
       "1.163 Elemente in den Papierkorb verschieben.", "Möchten Sie die 1.151 ausgewählten Dateien wirklich verschieben?",
       "Möchten Sie die ausgewählte Datei wirklich verschieben?",
       "Möchten Sie die ausgewählte Datei wirklich endgültig löschen?"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Language);
    if (QLatin1String(C.Language) == QLatin1String("de"))
      German();
    else
      English();
    EXPECT_EQ(UndoActionSentence(faRecycle, 1), QString::fromUtf8(C.One));
    EXPECT_EQ(UndoActionSentence(faRecycle, 2), QString::fromUtf8(C.Two));
    EXPECT_EQ(UndoActionSentence(faRecycle, 1163), QString::fromUtf8(C.Many));  // grouped as every count
    {
      TfmMove M;
      M.SetFileCount(1151);
      EXPECT_EQ(M.Text1->text(), QString::fromUtf8(C.Move));
      M.SetFileCount(1);
      EXPECT_EQ(M.Text1->text(), QString::fromUtf8(C.MoveOne));
    }
    TfmDelete D;
    D.SetFileCount(1151);
    EXPECT_EQ(D.Text1->text(), QString::fromUtf8(C.Question));
    // The question says what the chosen action does: a click on the other choice changes it, and back.
    D.SetFileCount(1);
    D.show();
    D.rbDeletePermanently->click();
    EXPECT_EQ(D.Text1->text(), QString::fromUtf8(C.PermanentOne));
    D.rbMoveToRecycleBin->click();
    D.SetFileCount(1151);
    EXPECT_EQ(D.Text1->text(), QString::fromUtf8(C.Question));
    // The question of a large count is read whole in the dialog's fixed size: its lines have room, above the
    // buttons.
    D.SetFileCount(1234567);
    D.show();
    Pump(50);
    EXPECT_LE(D.Text1->heightForWidth(D.Text1->width()), D.Text1->height()) << D.Text1->text().toStdString();
    EXPECT_TRUE(D.rect().contains(QRect(D.Text1->mapTo(&D, QPoint(0, 0)), D.Text1->size())));
    EXPECT_LE(D.Text1->mapTo(&D, QPoint(0, D.Text1->height())).y(), D.bYes->mapTo(&D, QPoint(0, 0)).y());
    D.hide();
    // The undo report's head, with every sentence it can hold at large counts, has room for its lines.
    TfmUndo U;
    U.SetStatusText(UndoStatusText(faDelete, 123456, 234567, 111111));
    U.show();
    Pump(50);
    EXPECT_LE(U.StatusText->heightForWidth(U.StatusText->width()), U.StatusText->height())
        << U.StatusText->text().toStdString();
    U.hide();

    Open(0, 1024, 740);
    ScanTree();
    Main->SetActiveStep(2, true);
    auto* Status = Control<MainWidgets::TShrinkLabel>(Main.get(), "txtProgressStatus");
    Status->setText(TranslateText(QStringLiteral("SCAN COMPLETE")));
    for (QWidget* W = Status; W && W != Main.get(); W = W->parentWidget()) W->setVisible(true);
    Pump(50);
    QFont F = Status->font();
    F.setPixelSize(Status->FittedPixelSize());
    EXPECT_LE(QFontMetrics(F).horizontalAdvance(Status->text()), Status->contentsRect().width());
    EXPECT_GE(Status->FittedPixelSize(), 12);
    const QString Sign = Control<QLabel>(Main.get(), "lbTestimSign")->text();
    EXPECT_FALSE(Sign.contains(QRegularExpression("\\bA (home|weekend|music|small)|An office")) &&
                 QLatin1String(C.Language) == QLatin1String("de"))
        << Sign.toStdString();
    Main.reset();
  }
}

// A delete run that leaves files says what it did not do, in the words of the run: a trash run that its files
// were not moved to the trash, a permanent one that they were not deleted.
TEST_F(DesktopWindowTest, AFailedDeleteRunSaysWhatItDidNotDo) {
  const struct {
    const char* Language;
    bool Permanent;
    const char* Said;
  } Cases[] = {
      {"en", false, "1 file of 2 was not moved to the Trash."},
      {"en", true, "1 file of 2 was not deleted."},
      {"de", false, "1 Datei von 2 wurde nicht in den Papierkorb verschoben."},
      {"de", true, "1 Datei von 2 wurde nicht gelöscht."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Language) + (C.Permanent ? " delete" : " trash"));
    if (QLatin1String(C.Language) == QLatin1String("de"))
      German();
    else
      English();
    const QByteArray One = RandomBytes(3000, 1);
    for (const char* Name : {"a/one.txt", "b/one.txt", "c/sub/one.txt"}) Tree.write(Name, One);
    Open();
    ScanTree();
    EngineUnSelectAll(Model());
    for (const QString& P : {B1, C1}) SetItemSelected(EngineItem(RowOf(P)), true);
    // c/sub/one.txt changes after the scan: the run leaves it.
    Tree.write("c/sub/one.txt", RandomBytes(3000, 99));
    const bool Permanent = C.Permanent;
    Dlg.DialogHandlers["TfmDelete"] = [Permanent](QDialog& D) {
      auto& F = static_cast<TfmDelete&>(D);
      (Permanent ? F.rbDeletePermanently : F.rbMoveToRecycleBin)->setChecked(true);
      F.bYes->click();
      return F.result();
    };
    Dlg.Calls.clear();
    Dlg.Answer(mrCancel);  // the report: no retry
    Control<QPushButton>(Main.get(), "crbDeleteChecked")->click();
    ASSERT_TRUE(WaitFor([&] { return !MessageBoxTexts().isEmpty(); }, 5000));
    const QString Said = MessageBoxTexts().constFirst();
    EXPECT_TRUE(Said.startsWith(QString::fromUtf8(C.Said))) << Said.toStdString();
    EXPECT_FALSE(QFile::exists(B1));
    EXPECT_TRUE(QFile::exists(C1));
    // The trash is shared by the tests: what went there comes back.
    if (!C.Permanent) {
      Control<QPushButton>(Main.get(), "btnUndo")->click();
      EXPECT_TRUE(WaitFor([&] { return QFile::exists(B1); }, 5000));
    }
    Main.reset();
    TLanguageController::Finalize();
  }
}

// The clear-results menu's "Clear resolved duplicates from the list" speaks the window's language from the start
// and follows a change of language made while the window is open.
TEST_F(DesktopWindowTest, ClearResolvedItemFollowsTheLanguage) {
  German();
  ScanTree();
  QAction* Item = Control<QAction>(Main.get(), "miCleanResolved2");
  const QString De = QStringLiteral("Erledigte Duplikate aus der Liste entfernen");
  const QString En = QStringLiteral("Clear resolved duplicates from the list");
  EXPECT_EQ(Item->text(), De);
  LanguageController()->SetLanguage(QStringLiteral("en"));
  EXPECT_EQ(Item->text(), En);
  LanguageController()->SetLanguage(QStringLiteral("de"));
  EXPECT_EQ(Item->text(), De);
  // The menu as the user opens it, from the Clear Results button.
  Control<QPushButton>(Main.get(), "crbClearResults")->click();
  QMenu* Menu = Control<QMenu>(Main.get(), "pmClearResults");
  ASSERT_TRUE(WaitFor([&] { return Menu->isVisible(); }, 2000));
  QStringList Shown;
  for (QAction* A : Menu->actions())
    if (!A->isSeparator() && A->isVisible()) Shown << A->text();
  Menu->hide();
  EXPECT_TRUE(Shown.contains(De)) << Shown.join(" | ").toStdString();
  EXPECT_FALSE(Shown.contains(En));
}

// Undo looks as it acts: under a modal window it cannot be clicked and looks disabled; once the window goes it
// is Undo again.
TEST_F(DesktopWindowTest, UndoLooksDisabledUnderAModalWindow) {
  ScanTree();
  EngineUnSelectAll(Model());
  SetItemSelected(EngineItem(RowOf(B1)), true);
  Dlg.DialogHandlers["TfmDelete"] = [](QDialog& D) {
    auto& F = static_cast<TfmDelete&>(D);
    F.rbMoveToRecycleBin->setChecked(true);
    F.bYes->click();
    return F.result();
  };
  auto* Undo = Control<QPushButton>(Main.get(), "btnUndo");
  Control<QPushButton>(Main.get(), "crbDeleteChecked")->click();
  ASSERT_TRUE(WaitFor([&] { return !QFile::exists(B1) && Undo->isEnabled(); }, 5000));
  for (int Round = 0; Round < 2; ++Round) {
    QDialog Modal(Main.get());
    Modal.setModal(true);
    Modal.show();
    Pump(50);
    EXPECT_FALSE(Undo->isEnabled()) << Round;
    Modal.hide();
    Pump(50);
    EXPECT_TRUE(Undo->isEnabled()) << Round;
  }
  QTest::mouseClick(Undo, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] { return QFile::exists(B1); }, 5000));
  EXPECT_FALSE(Undo->isEnabled());  // nothing left to undo
}

// Figures follow the window's language, also after a change while the window is open: German groups thousands
// with "." and writes decimals with "," in the step-2 counters, the grid's sizes and the status bar, English as
// it always did. An export keeps the system's figures whatever the window speaks.
TEST_F(DesktopWindowTest, FiguresFollowTheLanguage) {
  const QByteArray Big = RandomBytes(1536 * 1024, 7);  // 1.50 MiB
  const QString BigA = Tree.write("a/big.bin", Big);
  Tree.write("b/big.bin", Big);
  const struct {
    const char* Language;
    const char* Count;
    const char* Space;
    const char* Size;
    const char* Status;
  } Cases[] = {
      {"en", "1,200", "56.00", "1.50 MiB", "^ \\d+\\.\\d\\d MiB$"},
      {"de", "1.200", "56,00", "1,50 MiB", "^ \\d+,\\d\\d MiB$"},
  };
  German();
  Open();
  ScanFolder(Tree.root(), 7);
  const QString Csv = Tree.path("export.csv");
  for (const char* Switch : {"", "en", "de"}) {
    if (*Switch) LanguageController()->SetLanguage(QString::fromLatin1(Switch));
    const auto& C = LanguageController()->CurrentLanguageCode() == QLatin1String("de") ? Cases[1] : Cases[0];
    SCOPED_TRACE(C.Language);
    const QModelIndex SizeCell = Model()->index(RowOf(BigA), Model()->ColumnIndex(TResultColumn::rcSize));
    EXPECT_EQ(SizeCell.data().toString(), QString::fromLatin1(C.Size));
    const QString Status = Control<QLabel>(Main.get(), "edSizeStats")->text();
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(C.Status)).match(Status).hasMatch()) << Status.toStdString();
    TSummaryInfo Info;
    Info.TotalItemsCount = 1200;
    Info.DuplicateItemsCount = 340;
    Info.DuplicateItemsSize = 56LL * 1024 * 1024 * 1024;
    Main->Scan()->SetLastSummaryInfo(Info);
    Main->Scan()->UpdateScanCounters();
    EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountFilesScaned")->text(), QString::fromLatin1(C.Count));
    EXPECT_EQ(Control<QLabel>(Main.get(), "txtCountSpaceUsed")->text(), QString::fromLatin1(C.Space));
    // The export: the size with the system's decimal separator, in either language.
    ASSERT_TRUE(Main->Lists()->ExportList(Csv, 0));
    QFile F(Csv);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QString Machine = QLocale().toString(1.5, 'f', 2) + QStringLiteral(" MiB");
    EXPECT_TRUE(QString::fromUtf8(F.readAll()).contains(Machine)) << Machine.toStdString();
  }
}

// The step-3 header keeps one look at a width, in English and in German (whose labels are longer): as the window
// grows a pixel at a time each of its parts (Export List and Modify Selection in the header or beside the
// categories, the labels of Clear Results and Undo, the step's description) changes at most once, and the window
// shrunk back shows at each width the look it had on the way up. At the default size the look stays put.
TEST_F(DesktopWindowTest, Step3HeaderKeepsOneLookAtEveryWidth) {
  for (const char* Language : {"en", "de"}) {
    SCOPED_TRACE(Language);
    if (QLatin1String(Language) == QLatin1String("de"))
      German();
    else
      English();
    Open(0, MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);
    ScanTree();
    Pump(50);
    auto* Export = Control<QPushButton>(Main.get(), "bExport");
    auto* Block = Control<QWidget>(Main.get(), "layStep3ContrBtns");
    auto* Clear = Control<QPushButton>(Main.get(), "crbClearResults");
    auto* Undo = Control<QPushButton>(Main.get(), "btnUndo");
    auto* Descr = Control<QPushButton>(Main.get(), "cbStep3")->findChild<QLabel*>(QStringLiteral("lbcbStep3Descr"));
    ASSERT_NE(Descr, nullptr);
    auto Look = [&] {
      QCoreApplication::processEvents();
      return QString::fromLatin1("%1%2%3%4")
          .arg(Export->parentWidget() == Block ? 'B' : 'h')
          .arg(Clear->text().isEmpty() ? 'i' : 'C')
          .arg(Undo->text().isEmpty() ? 'i' : 'U')
          .arg(Descr->isVisible() ? 'D' : 'd');
    };
    auto At = [&](int W) {
      Main->resize(W, MainLogic::MainDefaultHeight);
      return Look();
    };
    const int Default = MainLogic::MainDefaultWidth;
    const QString DefaultLook = At(Default);
    for (const int W : {Default + 1, Default, Default - 1, Default, Default + 1, Default})
      EXPECT_EQ(At(W), W == Default ? DefaultLook : At(W)) << W;
    EXPECT_EQ(At(Default), DefaultLook);
    std::map<int, QString> Up;
    for (int W = 885; W <= 1400; ++W) Up[W] = At(W);
    std::vector<int> Switches;
    for (int Part = 0; Part < 4; ++Part) {
      int Changes = 0;
      for (int W = 886; W <= 1400; ++W)
        if (Up[W][Part] != Up[W - 1][Part]) {
          ++Changes;
          Switches.push_back(W);
        }
      EXPECT_LE(Changes, 1) << "part " << Part;
    }
    EXPECT_EQ(Up[1400], QStringLiteral("BCUD"));  // a wide window shows everything
    // Clear Results keeps its caption at the default size and 1024 pixels wide, in both languages.
    EXPECT_EQ(Up[Default][1], QLatin1Char('C'));
    EXPECT_EQ(Up[1024][1], QLatin1Char('C'));
    // Shrinking back over each switch point, a pixel at a time.
    QStringList Back;
    for (const int P : Switches)
      for (int W = std::min(P + 6, 1400); W >= std::max(P - 6, 885); --W)
        if (const QString L = At(W); L != Up[W]) Back << QStringLiteral("%1: %2 up, %3 down").arg(W).arg(Up[W], L);
    EXPECT_EQ(Back, QStringList());
    Main.reset();
    TLanguageController::Finalize();
  }
}
