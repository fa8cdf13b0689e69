// Result lists, reports, the preview pane and the look of the main window, headless on real files: saving the
// list and the scan and importing both back, the refusals of a saved scan, the last scan's list, the three
// reports from the export menu, the preview of real files through the pane with its switch, the guided tips on
// and off, and the step-3 layout at two window widths and in German.
#include <gtest/gtest.h>

#include <cstdio>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QThread>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <thread>
#include <iterator>
#include <memory>

#include <unistd.h>

#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqSavedScan.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqUnits.h"
#include "MainWindowFixture.h"
#include "support/CompressedNamesSeam.h"
#include "support/SmallDisk.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqFilePreview.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqLongWorkWait.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainLists.h"
#include "ui/zuqMainLook.h"
#include "ui/zuqMainLookLogic.h"
#include "ui/dialogs/zuqTips.h"
#include "core/zuqCommaText.h"
#include "ui/zuqMainPreview.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqSummaryChart.h"
#include "ui/zuqUtilsGui.h"

using namespace twinlark::test;

namespace {

QByteArray Png(int W, int H) {
  QImage I(W, H, QImage::Format_RGB32);
  I.fill(QColor(40, 120, 200));
  QByteArray B;
  QBuffer Buf(&B);
  Buf.open(QIODevice::WriteOnly);
  I.save(&Buf, "PNG");
  return B;
}

// Scripted answers that also run OnMessage as each message comes, to look at the window behind it.
class TWatchingDialogs : public TScriptedDialogs {
 public:
  std::function<void()> OnMessage;
  int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) override {
    if (OnMessage) OnMessage();
    return TScriptedDialogs::MessageDlg(Msg, DlgType, Buttons);
  }
};

class MainListsTest : public MainWindowFixture<TWatchingDialogs> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    InstallDialogHooks();
    Settings.KeepUserSettings = false;
    Settings.ShowPreview = true;
    Settings.TurnOnTipMode = false;
    Settings.AutoSaveDupsDirectory = Tree.path(QStringLiteral("autosave"));
    QDir().mkpath(Settings.AutoSaveDupsDirectory);
    Settings.SaveSettings(false);
    RecordShellCalls([](const QUrl& U) { return U.toLocalFile(); });
    const QByteArray Picture = Png(64, 48);
    Tree.write("scan/pics/blue.png", Picture);
    Tree.write("scan/backup/blue.png", Picture);
    const QByteArray Text = "first line\nsecond line\n";
    Tree.write("scan/notes/todo.txt", Text);
    Tree.write("scan/backup/todo.txt", Text);
    const QByteArray Blob = RandomBytes(3000, 7);
    Tree.write("scan/data/blob.zzq", Blob);
    Tree.write("scan/backup/blob.zzq", Blob);
    Tree.write("scan/unique.bin", RandomBytes(500, 9));
    Out = Tree.path(QStringLiteral("out"));
    QDir().mkpath(Out);
  }
  void TearDown() override {
    Main.reset();
    HideBalloonHint();
    FreeBalloonHint();
    if (LanguageController()) LanguageController()->SetLanguage(QStringLiteral("en"));
    MainWindowFixture::TearDown();
  }

  void Open(int Width = 1048, int Height = 766) {
    InitLanguages();
    OpenWindow(Width, Height);
  }
  void ScanTree() {
    if (!Main) Open();
    ScanFolder(Tree.path(QStringLiteral("scan")), 6);
  }
  TMainLists* Lists() const { return Main->Lists(); }
  QStringList Messages() {
    const QStringList R = MessageBoxTexts();
    Dlg.Calls.clear();
    return R;
  }
  static int PositionOfMode(std::uint8_t Mode) {
    for (int P = 0; P < MainLogic::ScanModeMenuItemCount; ++P)
      if (MainLogic::ScanModeForMenuPosition(P) == Mode) return P;
    return -1;
  }
  QString ModeCaption(std::uint8_t Mode) {
    return TranslateText(QString::fromLatin1(MainLogic::ScanModeMenuItemCaption(MainLogic::ScanModeCaptionPosition(Mode))));
  }
  // The language files of the program; the window registers its texts with the controller when it is built.
  static void InitLanguages() {
    if (!LanguageController()) TLanguageController::Initialize(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../Languages"));
  }
  void UseGerman() {
    ASSERT_NE(LanguageController(), nullptr);
    LanguageController()->SetLanguage(QStringLiteral("de"));
    ASSERT_EQ(LanguageController()->CurrentLanguageCode(), QStringLiteral("de"));
  }

  QString Out;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Saved lists and scans

TEST_F(MainListsTest, SaveListAndScanThenImportBoth) {
  ScanTree();
  // Options that a saved scan must bring back, members 12 and 13 of the scan options among them.
  Settings.ScanOptions.Include(soShowDupInMediaLib);
  Settings.ScanOptions.Exclude(soSkipMacApp);
  Settings.ScanOptions.Include(soRemoveEmpty);
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->setText(QStringLiteral("*.png;*.txt;*.zzq;"));
  const TZuqScanOptions Saved = Settings.ScanOptions;

  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->SaveDuplicateList();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list saved successfully.    ")});
  EXPECT_TRUE(QFileInfo(Out + QStringLiteral("/list.dup")).isFile());

  Dlg.AnswerPaths({Out + QStringLiteral("/weekly.old.ssc")});
  Lists()->SaveScan();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Saved successfully.    ")});
  EXPECT_TRUE(QFileInfo(Out + QStringLiteral("/weekly.old.ssc")).isFile());
  EXPECT_TRUE(QFileInfo(Out + QStringLiteral("/weekly.old.dup")).isFile());

  // Everything changes: another mode (through the scan-mode menu), other options, lists and masks.
  Main->ClearResults();
  Main->miScanModeCommonClick(PositionOfMode(10));
  ASSERT_EQ(Settings.ComparisonMode(), 10);
  Settings.ScanOptions = TZuqScanOptions::FromBits(SavedScanDefaultScanOptions);
  Control<QListWidget>(Main.get(), "lbInclude")->clear();
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->setText(QStringLiteral("*.jpg;"));

  // The list comes back on its own: step 3 with every row, nothing to undo.
  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->ImportListFromFile();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});
  EXPECT_EQ(Model()->RowCount(), 6);
  EXPECT_EQ(Main->ActiveStep(), 3);
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->isEnabled());
  EXPECT_FALSE(Main->InterfaceDisabled());

  // The saved scan restores mode, options, folders and masks, then its list; caption, settings and engine agree.
  Main->ClearResults();
  Dlg.AnswerPaths({Out + QStringLiteral("/weekly.old.ssc")});
  Lists()->ImportSavedScan();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});
  EXPECT_EQ(Settings.ComparisonMode(), 0);
  ASSERT_NE(GetScanEngine(), nullptr);
  EXPECT_EQ(GetScanEngine()->CompareMode(), 0);
  EXPECT_EQ(Control<QLabel>(Main.get(), "lcScanModeCaption")->text(), ModeCaption(0));
  EXPECT_EQ(Settings.ScanOptions, Saved);
  EXPECT_TRUE(Settings.ScanOptions.Contains(soShowDupInMediaLib));
  EXPECT_FALSE(Settings.ScanOptions.Contains(soSkipMacApp));
  EXPECT_EQ(Main->FolderListItems(1), QStringList{Tree.path(QStringLiteral("scan"))});
  EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), QStringLiteral("*.png;*.txt;*.zzq;"));
  EXPECT_EQ(Model()->RowCount(), 6);
  // The restored set-up is the program's settings now.
  Settings.ScanOptions = TZuqScanOptions();
  Settings.LoadSettings(true);
  EXPECT_EQ(Settings.ScanOptions, Saved);
}

// Rows a list cannot hold (a name with "[,]", a name that is not UTF-8) are counted and named in the save's
// message (the name that is not UTF-8 by its bytes), which names the log that lists them; loaded again, the group
// they leave with one file is no group, and nothing claims files scanned.
TEST_F(MainListsTest, SavedListSaysWhatItLeftOutAndLoadsNoGroupOfOne) {
  const QByteArray Same = RandomBytes(1500, 21);
  Tree.write("scan/odd/a[,]b.dat", Same);
  Tree.write("scan/backup/ab.dat", Same);
  Tree.write("scan/bytes/x.dat", Same);
  const QByteArray Bytes = QFile::encodeName(Tree.path(QStringLiteral("scan/bytes/")));
  ASSERT_EQ(std::rename((Bytes + "x.dat").constData(), (Bytes + "n\xff.dat").constData()), 0);
  Open();
  ScanFolder(Tree.path(QStringLiteral("scan")), 9);
  Dlg.AnswerPaths({Out + QStringLiteral("/odd.dup")});
  Lists()->SaveDuplicateList();
  const QStringList Said = Messages();
  ASSERT_EQ(Said.size(), 1);
  const QString Log = GetLogger().LogFileName();
  ASSERT_FALSE(Log.isEmpty());
  EXPECT_TRUE(Said[0].startsWith(QStringLiteral("Duplicate list saved without 2 of its rows: "))) << Said[0].toStdString();
  EXPECT_TRUE(Said[0].contains(QStringLiteral("The log names each row left out:\n") + Log)) << Said[0].toStdString();
  // Each name left out on a line of its own.
  QStringList Lines = Said[0].split(QLatin1Char('\n'));
  for (QString& L : Lines) L = L.trimmed();
  EXPECT_TRUE(Lines.contains(Tree.path(QStringLiteral("scan/odd/a[,]b.dat")))) << Said[0].toStdString();
  EXPECT_TRUE(Lines.contains(Tree.path(QStringLiteral("scan/bytes/")) + QStringLiteral("n\\xFF.dat"))) << Said[0].toStdString();
  QFile F(Log);
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QString LogText = QString::fromUtf16(reinterpret_cast<const char16_t*>(F.readAll().constData()));
  EXPECT_TRUE(LogText.contains(Tree.path(QStringLiteral("scan/odd/a[,]b.dat"))));
  EXPECT_TRUE(LogText.contains(Tree.path(QStringLiteral("scan/bytes/")) + QStringLiteral("n\\xFF.dat")));

  Main->ClearResults();
  Dlg.AnswerPaths({Out + QStringLiteral("/odd.dup")});
  Lists()->ImportListFromFile();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});
  EXPECT_EQ(Model()->RowCount(), 6);
  EXPECT_EQ(RowOf(Tree.path(QStringLiteral("scan/backup/ab.dat"))), -1);
  EXPECT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text(), QStringLiteral(" 0"));
  EXPECT_EQ(Control<QLabel>(Main.get(), "edOriginalFiles")->text(), QStringLiteral(" 3 + 3"));
}

// A list the window cannot read says why in its message: the file and the limit the file passed.
TEST_F(MainListsTest, AListThatCannotBeReadSaysWhy) {
  Open();
  const QString Name = Out + QStringLiteral("/long.dup");
  {
    QFile F(Name);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(DupFile::Pack(QByteArray(DupFile::VersionLine) + "\r\n" + QByteArray(2 << 20, 'x')));
  }
  Dlg.AnswerPaths({Name});
  Lists()->ImportListFromFile();
  const QStringList Said = Messages();
  ASSERT_EQ(Said.size(), 1);
  EXPECT_TRUE(Said[0].startsWith(QStringLiteral("Failed to load duplicate list.\n\n") + Name + QStringLiteral(": ")))
      << Said[0].toStdString();
  EXPECT_TRUE(Said[0].contains(QStringLiteral("line 2 is longer than 1048576 bytes"))) << Said[0].toStdString();
}

// Each cause a list is refused for, in English and in German: the message names the file and the cause in the
// window's language, and the results on screen (their rows, their step, the step-2 caption) stay as they were.
TEST_F(MainListsTest, ARefusedListTellsItsCauseInEitherLanguageAndLeavesTheResults) {
  ScanTree();
  ASSERT_EQ(Model()->RowCount(), 6);
  const QByteArray Head = QByteArray(DupFile::VersionLine) + "\r\n";
  QByteArray Fields28;
  for (int I = 0; I < 28; ++I) Fields28 += "x[,]";
  QByteArray NotANumber = "a.txt[,]/tmp[,]0[,][,]many[,]";
  for (int I = 5; I < DupFile::FieldCount; ++I) NotANumber += "0[,]";
  QByteArray BadCheck = DupFile::Pack(Head);
  BadCheck[BadCheck.size() - 1] = static_cast<char>(BadCheck.back() ^ 0x5A);  // the stream's own check sum
  const struct {
    const char* Name;
    QByteArray Bytes;
    const char* English;
    const char* German;
  } Cases[] = {
      {"trailing.dup", DupFile::Pack(Head) + "more", "more data follows the end of the compressed stream",
       "auf das Ende der komprimierten Daten folgen weitere Daten"},
      {"damaged.dup", BadCheck, "the compressed data is damaged (zlib -3)",
       "die komprimierten Daten sind beschädigt (zlib -3)"},
      {"cut.dup", DupFile::Pack(Head).chopped(4), "the compressed data is cut off",
       "die komprimierten Daten sind abgeschnitten"},
      {"short.dup", QByteArray("abc"), "the file is too short", "die Datei ist zu kurz"},
      {"version.dup", DupFile::Pack("[Version 3]\r\n"), "the first line is not \"[Version 4]\"",
       "die erste Zeile ist nicht \"[Version 4]\""},
      {"fields.dup", DupFile::Pack(Head + Fields28 + "\r\n"), "line 2: the line has 28 fields, not 29",
       "Zeile 2: die Zeile hat 28 Felder statt 29"},
      {"size.dup", DupFile::Pack(Head + NotANumber + "\r\n"), "line 2: field Size is not a number",
       "Zeile 2: das Feld Size ist keine Zahl"},
  };
  auto* Caption = Main->findChild<QLabel*>(QStringLiteral("lbStep2ProgressStat"));
  ASSERT_NE(Caption, nullptr);
  for (const bool German : {false, true}) {
    if (German) UseGerman();
    const QString CaptionBefore = Caption->text();
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (German ? " de" : " en"));
      const QString Name = Out + QLatin1Char('/') + QLatin1String(C.Name);
      Tree.write(QStringLiteral("out/") + QLatin1String(C.Name), C.Bytes);
      Dlg.AnswerPaths({Name});
      Lists()->ImportListFromFile();
      const QStringList Said = Messages();
      ASSERT_EQ(Said.size(), 1);
      const QString Head = German ? QStringLiteral("Die Duplikatliste konnte nicht geladen werden.")
                                  : QStringLiteral("Failed to load duplicate list.");
      EXPECT_EQ(Said[0], Head + QStringLiteral("\n\n") + Name + QStringLiteral(": ") +
                             QString::fromUtf8(German ? C.German : C.English) + QStringLiteral("    "));
      EXPECT_EQ(Model()->RowCount(), 6);
      EXPECT_EQ(Main->ActiveStep(), 3);
      EXPECT_EQ(Caption->text(), CaptionBefore);
      EXPECT_NE(RowOf(Tree.path(QStringLiteral("scan/notes/todo.txt"))), -1);
      EXPECT_FALSE(Main->InterfaceDisabled());
    }
  }
}

// An export onto a full disk: the box names the file and the system's reason, in the window's language, and
// nothing is opened.
TEST_F(MainListsTest, AnExportOntoAFullDiskNamesTheFileAndTheReason) {
  SmallDisk Disk(256);
  if (!Disk.Mounted()) GTEST_SKIP() << Disk.Error().toStdString();
  ScanTree();
  Disk.Fill();
  for (const bool German : {false, true}) {
    if (German) UseGerman();
    Opened.clear();
    const QString Path = Disk.Root() + QStringLiteral("/report.html");
    Dlg.AnswerPaths({Path});
    Control<QAction>(Main.get(), "miHTML")->trigger();
    const QStringList Said = Messages();
    ASSERT_EQ(Said.size(), 1);
    const QString Reason = German ? QStringLiteral("Kein Speicherplatz mehr auf dem Gerät")
                                  : QStringLiteral("No space left on device");
    EXPECT_TRUE(Said[0].startsWith(German ? QStringLiteral("Speichern fehlgeschlagen.\n\n")
                                          : QStringLiteral("Failed to save.\n\n")))
        << Said[0].toStdString();
    EXPECT_TRUE(Said[0].contains(Path + QStringLiteral(": [28] ") + Reason)) << Said[0].toStdString();
    EXPECT_TRUE(Opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path));
  }
}

TEST_F(MainListsTest, SavedScanKeepsAFolderNameWithALineBreakWhole) {
  ScanTree();
  // Beside "a\nb" lies "a", which a split name would turn into.
  const QString Odd = Tree.mkdir(QStringLiteral("other/a\nb"));
  Tree.mkdir(QStringLiteral("other/a"));
  Main->AddExcludeFolder(Odd);
  ASSERT_EQ(Main->FolderListItems(2), QStringList{Odd});
  Dlg.AnswerPaths({Out + QStringLiteral("/odd.ssc")});
  Lists()->SaveScan();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Saved successfully.    ")});

  Control<QListWidget>(Main.get(), "lbExclude")->clear();
  Dlg.AnswerPaths({Out + QStringLiteral("/odd.ssc")});
  Lists()->ImportSavedScan();
  EXPECT_EQ(Main->FolderListItems(2), QStringList{Odd});
  EXPECT_EQ(Main->FolderListItems(1), QStringList{Tree.path(QStringLiteral("scan"))});
}

TEST_F(MainListsTest, SavedScanRefusals) {
  ScanTree();
  Dlg.AnswerPaths({Out + QStringLiteral("/good.ssc")});
  Lists()->SaveScan();
  Messages();
  Main->miScanModeCommonClick(PositionOfMode(10));
  const TZuqScanOptions Before = Settings.ScanOptions;
  const int Rows = Model()->RowCount();

  // Capitals in the extension, a mode that does not exist, a value that is no number, a file that is no ini:
  // "Failed to load." before anything is applied.
  QFile::copy(Out + QStringLiteral("/good.ssc"), Out + QStringLiteral("/upper.SSC"));
  auto Write = [this](const char* Name, const QByteArray& Data) {
    QFile F(Out + QLatin1Char('/') + QLatin1String(Name));
    F.open(QIODevice::WriteOnly);
    F.write(Data);
    return F.fileName();
  };
  const QStringList Hostile = {
      Out + QStringLiteral("/upper.SSC"),
      Write("mode.ssc", "[File Search]\r\nComparisonMode=99\r\nScanOptions=0\r\n"),
      Write("text.ssc", "[File Search]\r\nComparisonMode=0\r\nScanOptions=lots\r\n"),
      Write("number.ssc", "[File Search]\r\nComparisonMode=12abc\r\n"),
  };
  for (const QString& F : Hostile) {
    Dlg.AnswerPaths({F});
    Lists()->ImportSavedScan();
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Failed to load.    ")}) << F.toStdString();
    EXPECT_EQ(Settings.ComparisonMode(), 10) << F.toStdString();
    EXPECT_EQ(Settings.ScanOptions, Before) << F.toStdString();
    EXPECT_EQ(Model()->RowCount(), Rows) << F.toStdString();
  }
}

TEST_F(MainListsTest, LastScanListAndTheImportMenu) {
  ScanTree();
  const QString Last = LastScanFileName(Settings);
  Dlg.AnswerPaths({Last});
  Lists()->SaveDuplicateList();
  Messages();

  Lists()->crbImportListClick(Control<QPushButton>(Main.get(), "crbImportList"));
  QMenu* M = Control<QMenu>(Main.get(), "pmLoadList");
  EXPECT_EQ(M->actions(),
            (QList<QAction*>{Control<QAction>(Main.get(), "miLoad"), Control<QAction>(Main.get(), "miLoadLast"),
                             Control<QAction>(Main.get(), "miLoadSaveAllScan2")}));
  EXPECT_TRUE(Control<QAction>(Main.get(), "miLoadLast")->isEnabled());
  M->hide();

  Main->ClearResults();
  Lists()->ImportLastScan();
  EXPECT_EQ(Model()->RowCount(), 6);
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});

  // Not offered in music mode, even with the file there; gone files do nothing.
  Main->miScanModeCommonClick(PositionOfMode(3));
  Lists()->crbImportListClick(nullptr);
  EXPECT_FALSE(Control<QAction>(Main.get(), "miLoadLast")->isEnabled());
  QFile::remove(Last);
  Lists()->ImportLastScan();
  EXPECT_TRUE(Messages().isEmpty());
}

// An import reports over the list it loaded: step 3 is shown when the message comes, no "Stop Scan" was ever
// offered for the load, and the status bar counts the list's files.
TEST_F(MainListsTest, ImportReportsOverItsList) {
  ScanTree();
  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->SaveDuplicateList();
  Messages();
  Main->ClearResults();
  Main->SetActiveStep(1, true);
  ASSERT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text(), QStringLiteral(" 0"));
  int StepAtMessage = -1;
  bool StopShownAtMessage = true;
  Dlg.OnMessage = [&] {
    StepAtMessage = Main->ActiveStep();
    StopShownAtMessage = !Control<QWidget>(Main.get(), "layStopScan")->isHidden();
  };
  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->ImportListFromFile();
  EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});
  EXPECT_EQ(StepAtMessage, 3);
  EXPECT_FALSE(StopShownAtMessage);
  // A list scanned nothing: its six rows are not "files scanned".
  EXPECT_EQ(Control<QLabel>(Main.get(), "edFilesScanned")->text(), QStringLiteral(" 0"));
}

// A long list is imported with its reading, its sort, its counts, its folders and its chart on workers while the
// window keeps serving its events; what it shows is what the same list shows when it is imported at once.
TEST_F(MainListsTest, ALongListImportsOnWorkersWhileTheWindowAnswers) {
  Open();
  // 20,000 rows in groups of two (names that hardly compress, so the file is long enough for a reader of its
  // own, and each file made empty: a missing one is shown as resolved), written as a saved list and cleared.
  TScanEngine* E = GetScanEngine();
  ASSERT_NE(E, nullptr);
  static const char* const Ext[] = {".jpg", ".mp3", ".pdf", ".zip", ".mkv", ".txt"};
  std::uint32_t Seed = 93;
  const auto Next = [&Seed] { return Seed = Seed * 1664525u + 1013904223u; };
  const QString Root = Tree.path(QStringLiteral("list"));
  for (int D = 0; D < 40; ++D) QDir().mkpath(Root + QStringLiteral("/d%1").arg(D));
  for (int I = 0; I < 20000; ++I) {
    auto* It = new TFileItem;
    It->Name = QStringLiteral("%1%2").arg(Next(), 8, 16, QLatin1Char('0')).arg(QLatin1String(Ext[I / 2 % 6]));
    It->Path = Root + QStringLiteral("/d%1").arg(Next() % 40);
    const int Fd = ::open(QFile::encodeName(It->Path.Text() + u'/' + It->Name.ToString()).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0);
    ::close(Fd);
    It->DupGroup = It->SortGroup = static_cast<std::uint32_t>(1 + I / 2);
    It->Size = 1000 + I / 2;
    It->Modified = 45000.0 + (Next() % 1000);
    It->Category = TScanEngine::DetectCategory(It->Name);
    E->fFiles.Add(It);
  }
  const QString List = Out + QStringLiteral("/long.dup");
  EngineSaveToFile(List);
  ASSERT_GT(QFileInfo(List).size(), 256 << 10);
  Main->ClearResults();

  struct TShown {
    int Rows = 0;
    QString Originals, Sizes, Selected;
    QStringList Dirs;
    MainScanLogic::TStatsCache Chart{};
  };
  const auto Import = [&] {
    Lists()->LoadDuplicateList(List);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Duplicate list imported successfully.    ")});
    TShown S;
    S.Rows = Main->Scan()->Model()->RowCount();
    S.Originals = Control<QLabel>(Main.get(), "edOriginalFiles")->text();
    S.Sizes = Control<QLabel>(Main.get(), "edSizeStats")->text();
    S.Selected = Control<QLabel>(Main.get(), "edSelected")->text();
    S.Dirs = Main->Scan()->ExportInfo().Dirs;
    S.Chart = Main->Scan()->StatsCache();
    return S;
  };
  const TShown Direct = Import();
  EXPECT_EQ(Direct.Rows, 20000);
  EXPECT_EQ(Direct.Dirs.size(), 40);

  // The same list again, every part of it long: the work goes to a thread of its own while this thread serves
  // its events.
  std::vector<TLongWorkKind> Kinds;
  SetLongWorkRows(1000);
  SetWorkWaiter([&](TLongWorkKind Kind, TWorkProgress& P, const std::function<void()>& Work) {
    Kinds.push_back(Kind);
    std::atomic<bool> Finished{false};
    std::thread Worker([&] {
      Work();
      Finished = true;
    });
    while (!Finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Worker.join();
    return !P.Stopped();
  });
  const TShown OnWorkers = Import();
  SetLongWorkRows(50000);
  InstallWorkWaiter(Main.get());
  for (TLongWorkKind K : {TLongWorkKind::lwImport, TLongWorkKind::lwSort, TLongWorkKind::lwCount})
    EXPECT_NE(std::find(Kinds.begin(), Kinds.end(), K), Kinds.end()) << static_cast<int>(K);
  EXPECT_EQ(OnWorkers.Rows, Direct.Rows);
  EXPECT_EQ(OnWorkers.Originals, Direct.Originals);
  EXPECT_EQ(OnWorkers.Sizes, Direct.Sizes);
  EXPECT_EQ(OnWorkers.Selected, Direct.Selected);
  EXPECT_EQ(OnWorkers.Dirs, Direct.Dirs);
  EXPECT_EQ(OnWorkers.Chart, Direct.Chart);
  EXPECT_GT(*std::max_element(Direct.Chart.begin() + 1, Direct.Chart.end()), 0.0);
}

// While a scan fills the engine's lists nothing may replace them or switch the mode: the import buttons are off,
// and the import commands, the window's clearing and the engine itself refuse.
TEST_F(MainListsTest, NothingReplacesTheResultsWhileAScanRuns) {
  ScanTree();
  const QString Last = LastScanFileName(Settings);
  Dlg.AnswerPaths({Last});
  Lists()->SaveDuplicateList();
  Dlg.AnswerPaths({Out + QStringLiteral("/other.dup")});
  Lists()->SaveDuplicateList();
  // A saved scan of another mode, with its list beside it.
  QFile Ssc(Out + QStringLiteral("/other.ssc"));
  ASSERT_TRUE(Ssc.open(QIODevice::WriteOnly));
  Ssc.write("[File Search]\r\nComparisonMode=1\r\n");
  Ssc.close();
  Messages();

  // The next scan's worker waits in its walk until the test lets it go.
  const TScanEngineHooks SavedHooks = TScanEngine::Hooks;
  std::atomic<bool> Held{false}, Go{false};
  TScanEngine::Hooks.FolderWalked = [&](TScanEngine&, const QString&) {
    Held = true;
    for (int I = 0; I < 12000 && !Go; ++I) QThread::msleep(5);
  };
  struct TLetGo {
    std::atomic<bool>& Go;
    const TScanEngineHooks& Saved;
    ~TLetGo() {
      Go = true;
      if (GetScanEngine()) GetScanEngine()->WaitForScan(60000);
      TScanEngine::Hooks = Saved;
    }
  } LetGo{Go, SavedHooks};
  Pump(1100);  // past the start button's double-click guard
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbRescan"));
  ASSERT_TRUE(WaitFor([&] { return Held.load(); }));
  ASSERT_TRUE(IsScanRunning());
  ASSERT_EQ(Main->ActiveStep(), 2);

  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbImportList")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbImportListStep2")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "crbImportListStep2")->isHidden());

  const QString Busy = QStringLiteral("Scan is already in progress. Please wait until the scan is finished and try again.    ");
  const std::function<void()> Commands[] = {
      [&] { Lists()->ImportLastScan(); },
      [&] {
        Dlg.AnswerPaths({Out + QStringLiteral("/other.dup")});
        Lists()->ImportListFromFile();
      },
      [&] {
        Dlg.AnswerPaths({Ssc.fileName()});
        Lists()->ImportSavedScan();
      },
      [&] { Main->ClearResults(); },
  };
  for (std::size_t I = 0; I < std::size(Commands); ++I) {
    Commands[I]();
    const QStringList Shown = Messages();
    if (I < 3) EXPECT_EQ(Shown, QStringList{Busy}) << I;
    EXPECT_TRUE(IsScanRunning()) << I;
    EXPECT_TRUE(Main->InterfaceDisabled()) << I;
    EXPECT_EQ(Main->ActiveStep(), 2) << I;
    EXPECT_EQ(Main->Scan()->StartTag(), 1) << I;
    EXPECT_EQ(Settings.ComparisonMode(), 0) << I;
    EXPECT_EQ(GetScanEngine()->CompareMode(), 0) << I;
  }
  // The engine refuses on its own as well.
  EXPECT_FALSE(GetScanEngine()->ClearResults());
  QString Error;
  GetScanEngine()->SetCompareMode(1, Settings.CompareOptions, Error);
  EXPECT_FALSE(Error.isEmpty());
  EXPECT_EQ(GetScanEngine()->CompareMode(), 0);

  // The scan ends with its own results, and the buttons are back.
  Go = true;
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning(); }));
  EXPECT_EQ(Model()->RowCount(), 6);
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "crbImportList")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "crbImportListStep2")->isEnabled());
}

// ---------------------------------------------------------------------------------------------------------
// Reports

TEST_F(MainListsTest, ExportMenuWritesAndOpensTheThreeReports) {
  ScanTree();
  ASSERT_EQ(Control<QMenu>(Main.get(), "pmExportList")->actions(),
            (QList<QAction*>{Control<QAction>(Main.get(), "miTXT"), Control<QAction>(Main.get(), "miCSV"),
                             Control<QAction>(Main.get(), "miHTML")}));
  const struct {
    QAction* Item;
    const char* Name;
    QByteArray Start;
  } Kinds[] = {{Control<QAction>(Main.get(), "miCSV"), "r.csv", QByteArray("\xEF\xBB\xBF")},
               {Control<QAction>(Main.get(), "miHTML"), "r.html", QByteArray("<!DOCTYPE HTML")},
               {Control<QAction>(Main.get(), "miTXT"), "r.txt", QByteArray("\xFF\xFE")}};
  for (const auto& K : Kinds) {
    const QString Path = Out + QLatin1Char('/') + QLatin1String(K.Name);
    Dlg.AnswerPaths({Path});
    K.Item->trigger();
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly)) << K.Name;
    const QByteArray Data = F.readAll();
    EXPECT_TRUE(Data.startsWith(K.Start)) << K.Name;
    EXPECT_TRUE(Opened.contains(Path)) << K.Name;
  }
  EXPECT_TRUE(Messages().isEmpty());
  // The HTML report names every row's file.
  QFile H(Out + QStringLiteral("/r.html"));
  ASSERT_TRUE(H.open(QIODevice::ReadOnly));
  EXPECT_TRUE(H.readAll().contains("todo.txt"));

  // A file that cannot be written: a message, and nothing is opened.
  Opened.clear();
  Dlg.AnswerPaths({Out + QStringLiteral("/missing/folder/r.csv")});
  Control<QAction>(Main.get(), "miCSV")->trigger();
  const QStringList Said = Messages();
  ASSERT_EQ(Said.size(), 1);
  // The box names the folder that is missing and the system's reason.
  EXPECT_EQ(Said[0], QStringLiteral("Failed to save.\n\n") + Out +
                         QStringLiteral("/missing/folder: [2] No such file or directory    "));
  EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(MainListsTest, HtmlReportAfterAnImportNamesTheListsFolders) {
  ScanTree();
  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->SaveDuplicateList();
  Messages();
  // The list is of the scan just made, whose folder was the tree's "scan"; the report names the list's own
  // folders after the import, not the folder of the scan that ran before it.
  Main->ClearResults();
  Dlg.AnswerPaths({Out + QStringLiteral("/list.dup")});
  Lists()->ImportListFromFile();
  ASSERT_EQ(Model()->RowCount(), 6);
  Dlg.AnswerPaths({Out + QStringLiteral("/r.html")});
  Control<QAction>(Main.get(), "miHTML")->trigger();
  QFile H(Out + QStringLiteral("/r.html"));
  ASSERT_TRUE(H.open(QIODevice::ReadOnly));
  const QString Html = QString::fromUtf8(H.readAll());
  for (const char* Folder : {"scan/pics", "scan/backup", "scan/notes", "scan/data"})
    EXPECT_TRUE(Html.contains(QStringLiteral("<li>") + Tree.path(QLatin1String(Folder)) + QStringLiteral("</li>"))) << Folder;
  EXPECT_FALSE(Html.contains(QStringLiteral("<li>") + Tree.path(QStringLiteral("scan")) + QStringLiteral("</li>")));
  EXPECT_FALSE(Html.contains(QStringLiteral("<li>") + Tree.path(QStringLiteral("scan")) + QStringLiteral("/</li>")));
}

// ---------------------------------------------------------------------------------------------------------
// Preview pane

TEST_F(MainListsTest, PreviewOfRealFilesThroughThePane) {
  ScanTree();
  TMainPreview* P = Main->Preview();
  TFilePreview* Pane = Control<TFilePreview>(Main.get(), "PreviewBackground");
  ASSERT_FALSE(Control<QWidget>(Main.get(), "PreviewPanel")->isHidden());
  EXPECT_TRUE(Control<QPushButton>(Main.get(), "btnPreview")->isChecked());
  EXPECT_EQ(Control<QLabel>(Main.get(), "cbHeaderPwP")->text(), QStringLiteral("Preview"));

  const struct {
    const char* File;
    TPreviewKind Kind;
  } Cases[] = {{"scan/pics/blue.png", pkPicture}, {"scan/notes/todo.txt", pkText}, {"scan/data/blob.zzq", pkIcon}};
  for (const auto& C : Cases) {
    const QString Path = Tree.path(QLatin1String(C.File));
    const int Row = RowOf(Path);
    ASSERT_GE(Row, 0) << C.File;
    Grid()->SetSelected(Row);
    P->UpdatePreview();
    ASSERT_TRUE(WaitFor([&] { return Pane->GetPreviewFileName() == Path && !Pane->IsBuilding(); })) << C.File;
    EXPECT_EQ(Pane->GetPreviewKind(), C.Kind) << C.File;
    EXPECT_TRUE(Pane->isVisibleTo(Control<QWidget>(Main.get(), "PreviewPanel")));
    EXPECT_FALSE(
        Control<TSummaryChart>(Main.get(), "layChart")->isVisibleTo(Control<QWidget>(Main.get(), "PreviewPanel")));
  }

  // Moving quickly through the rows builds one preview, for the last row.
  Pane->ResetFilePreview();
  QSignalSpy Shown(Pane, &TFilePreview::previewShown);
  for (int R = 0; R < Model()->RowCount(); ++R) {
    Grid()->SetSelected(R);
    P->UpdatePreview();
    Pump(20);
  }
  QString Last;
  GetItemFullName(EngineItem(Model()->RowCount() - 1), Last);
  ASSERT_TRUE(WaitFor([&] { return Pane->GetPreviewFileName() == Last && !Pane->IsBuilding(); }));
  Pump(400);
  EXPECT_EQ(Shown.count(), 1);

  // No preview while the window is locked.
  Pane->ResetFilePreview();
  Main->DisableInterface();
  P->UpdatePreview();
  Pump(400);
  EXPECT_EQ(Pane->GetPreviewKind(), pkNone);
  Main->EnableInterface();
}

TEST_F(MainListsTest, PreviewSwitchSavesOnlyOnTheUsersClick) {
  ScanTree();
  // A resize and a step change apply the stored state and save nothing.
  Settings.ShowPreview = false;  // in memory only
  Main->resize(1200, 800);
  Main->SetActiveStep(1, true);
  Main->SetActiveStep(3, true);
  Pump(50);
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnPreview")->isChecked());
  EXPECT_TRUE(Control<QWidget>(Main.get(), "PreviewPanel")->isHidden());
  Settings.LoadSettings(true);
  EXPECT_TRUE(Settings.ShowPreview);

  // The user's click stores and saves it.
  Main->SetActiveStep(3, true);
  ASSERT_TRUE(Control<QPushButton>(Main.get(), "btnPreview")->isChecked());
  Control<QPushButton>(Main.get(), "btnPreview")->click();
  EXPECT_TRUE(Control<QWidget>(Main.get(), "PreviewPanel")->isHidden());
  Settings.ShowPreview = true;
  Settings.LoadSettings(true);
  EXPECT_FALSE(Settings.ShowPreview);
  Control<QPushButton>(Main.get(), "btnPreview")->click();
  EXPECT_FALSE(Control<QWidget>(Main.get(), "PreviewPanel")->isHidden());
  Settings.LoadSettings(true);
  EXPECT_TRUE(Settings.ShowPreview);

  // Without a drag the panel stays within a third of the data area.
  Main->resize(1500, 800);
  Pump(50);
  EXPECT_LE(Control<QWidget>(Main.get(), "PreviewPanel")->width(),
            Control<QSplitter>(Main.get(), "PreviewSplitter")->width() / 3 + 1);
}

// ---------------------------------------------------------------------------------------------------------
// Tips, hover texts and layout

// A category button filters the list: the pointer on it says so in the status bar, and the bar shows its figures
// again once the pointer has gone on, over another control or off the window, with the mouse as a user moves it.
// With the preview open at the default size and 1024 pixels wide, every column of the grid is in view: the path
// column, shortened in its middle, gives way, and the last column is whole beside the vertical scroll bar; with
// room again the path column has its own width back.
TEST_F(MainListsTest, EveryGridColumnInViewBesideThePreview) {
  ScanTree();
  QHeaderView* H = Grid()->horizontalHeader();
  const int Last = H->count() - 1;
  const int PathColumn = Model()->ColumnIndex(TResultColumn::rcPath);
  ASSERT_GT(Last, PathColumn);
  const int Wide = [&] {
    Main->resize(1600, 800);
    Pump(100);
    return H->sectionSize(PathColumn);
  }();
  if (!Control<QPushButton>(Main.get(), "btnPreview")->isChecked()) Control<QPushButton>(Main.get(), "btnPreview")->click();
  for (const int Width : {MainLogic::MainDefaultWidth, 1024}) {
    Main->resize(Width, MainLogic::MainDefaultHeight);
    Pump(100);
    EXPECT_EQ(Grid()->horizontalScrollBar()->maximum(), 0) << Width;
    EXPECT_LE(H->sectionViewportPosition(Last) + H->sectionSize(Last), Grid()->viewport()->width()) << Width;
    EXPECT_GE(H->sectionSize(Last), QFontMetrics(Grid()->font()).horizontalAdvance(Model()->CellText(0, Last))) << Width;
    EXPECT_LT(H->sectionSize(PathColumn), Wide) << Width;
  }
  Main->resize(1600, 800);
  Pump(100);
  EXPECT_EQ(H->sectionSize(PathColumn), Wide);
}

// At the window's default size, preview open, each mode's own column is whole in view in both languages (the
// Similarity of Similar Pictures, the Title of Music Scan): the path column gives way, then the name column. Where
// the mode's columns all fit (every mode but Music Scan's many tags), no column is behind the edge.
TEST_F(MainListsTest, EachModesOwnColumnInViewAtTheDefaultSize) {
  ScanTree();
  if (!Control<QPushButton>(Main.get(), "btnPreview")->isChecked()) Control<QPushButton>(Main.get(), "btnPreview")->click();
  QHeaderView* H = Grid()->horizontalHeader();
  const struct {
    std::uint8_t Mode;
    TResultColumn Own;
    bool AllFit;
  } Modes[] = {{0, TResultColumn::rcModified, true},
               {10, TResultColumn::rcModified, true},
               {14, TResultColumn::rcSimilarity, true},
               {3, TResultColumn::rcTitle, false}};
  for (const bool German : {false, true}) {
    if (German) UseGerman();
    for (const auto& M : Modes) {
      SCOPED_TRACE(std::to_string(M.Mode) + (German ? " de" : " en"));
      Main->miScanModeCommonClick(PositionOfMode(M.Mode));
      ASSERT_EQ(Settings.ComparisonMode(), M.Mode);
      Main->SetActiveStep(3, true);
      Main->resize(MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);
      Pump(100);
      const int Own = Model()->ColumnIndex(M.Own);
      ASSERT_GE(Own, 0);
      EXPECT_GE(H->sectionViewportPosition(Own), 0);
      EXPECT_LE(H->sectionViewportPosition(Own) + H->sectionSize(Own), Grid()->viewport()->width());
      const QString Caption = Model()->headerData(Own, Qt::Horizontal, Qt::DisplayRole).toString();
      EXPECT_GE(H->sectionSize(Own), QFontMetrics(H->font()).horizontalAdvance(Caption)) << Caption.toStdString();
      if (M.AllFit) EXPECT_EQ(Grid()->horizontalScrollBar()->maximum(), 0);
    }
  }
  // With room again the name and path columns have their own widths back.
  Main->miScanModeCommonClick(PositionOfMode(14));
  Main->SetActiveStep(3, true);
  Main->resize(MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);
  Pump(100);
  const int Name = Model()->ColumnIndex(TResultColumn::rcName), Path = Model()->ColumnIndex(TResultColumn::rcPath);
  EXPECT_LT(H->sectionSize(Name), 193);
  Main->resize(1600, 800);
  Pump(100);
  EXPECT_EQ(H->sectionSize(Name), 193);
  EXPECT_EQ(H->sectionSize(Path), 280);
  Main->miScanModeCommonClick(PositionOfMode(0));
}

TEST_F(MainListsTest, CategoryButtonSaysItShowsAndTheStatusBarComesBack) {
  ScanTree();
  Main->resize(1024, 740);
  Pump(100);
  QPushButton* Documents = nullptr;
  for (QPushButton* B : Main->findChildren<QPushButton*>())
    if (B->property("Tag").toInt() == 3 && B->parentWidget() && B->parentWidget()->objectName() == QLatin1String("Category"))
      Documents = B;
  ASSERT_NE(Documents, nullptr);
  QWindow* Win = Main->windowHandle();
  const auto MoveTo = [Win, this](QWidget* W, QPoint P) {
    QTest::mouseMove(Win, W->mapTo(Main.get(), P));
    Pump(150);
  };
  MoveTo(Grid(), Grid()->rect().center());  // the pointer comes into the window
  for (QWidget* Away : {static_cast<QWidget*>(Grid()), static_cast<QWidget*>(Control<QLabel>(Main.get(), "edSizeStats"))}) {
    MoveTo(Documents, Documents->rect().center());
    EXPECT_EQ(Main->StatusInfo(), QStringLiteral("Show only Documents"));
    MoveTo(Documents, QPoint(3, Documents->height() / 2));  // over its caption's margin
    MoveTo(Away, Away->rect().center());
    EXPECT_TRUE(Main->StatusInfo().isEmpty()) << Main->StatusInfo().toStdString();
    EXPECT_TRUE(Control<QLabel>(Main.get(), "edSizeStats")->isVisible());
  }
  // A click on it filters; the pointer leaving afterwards clears the text too.
  MoveTo(Documents, Documents->rect().center());
  QTest::mouseClick(Documents, Qt::LeftButton);
  Pump(200);
  MoveTo(Grid(), Grid()->rect().center());
  EXPECT_TRUE(Main->StatusInfo().isEmpty()) << Main->StatusInfo().toStdString();
}

TEST_F(MainListsTest, TipsOnAndOff) {
  ScanTree();
  TMainLook* L = Main->Look();
  QPushButton* Undo = Control<QPushButton>(Main.get(), "btnUndo");
  auto Enter = [](QWidget* W) {
    QEnterEvent E(QPointF(3, 3), QPointF(3, 3), W->mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(W, &E);
  };
  auto Leave = [](QWidget* W) {
    QEvent E(QEvent::Leave);
    QCoreApplication::sendEvent(W, &E);
  };
  auto BalloonShown = [] { return CurrentBalloonHint() && CurrentBalloonHint()->isVisible(); };

  // Off: the short hover text in the status bar, no balloon.
  Enter(Undo);
  EXPECT_EQ(Main->StatusInfo(), QStringLiteral("Undo last operation"));
  EXPECT_FALSE(BalloonShown());
  Leave(Undo);
  EXPECT_TRUE(Main->StatusInfo().isEmpty());

  // On: the balloon, which holds the preview back until it is hidden.
  Settings.TurnOnTipMode = true;
  Enter(Undo);
  EXPECT_EQ(L->ShownTip(), 13);
  EXPECT_TRUE(BalloonShown());
  EXPECT_TRUE(Main->Preview()->BalloonNeedClearPrew());
  Leave(Undo);
  EXPECT_FALSE(BalloonShown());
  EXPECT_FALSE(Main->Preview()->BalloonNeedClearPrew());

  Enter(Control<QPushButton>(Main.get(), "btnPreview"));
  EXPECT_EQ(L->ShownTip(), 10);
  Leave(Control<QPushButton>(Main.get(), "btnPreview"));
  Enter(Control<QToolButton>(Main.get(), "btnHelp"));
  EXPECT_EQ(L->ShownTip(), 15);
  // One "&" in the title, as in the text of tip 14.
  EXPECT_EQ(CurrentBalloonHint()->lbTitleBalloon->text(), QStringLiteral("OPTIONS & SETTINGS"));
  Leave(Control<QToolButton>(Main.get(), "btnHelp"));

  // The start button says nothing during a scan.
  Control<QPushButton>(Main.get(), "crbStart")->setProperty("Tag", 1);
  Enter(Control<QPushButton>(Main.get(), "crbStart"));
  EXPECT_EQ(L->ShownTip(), 0);
  Control<QPushButton>(Main.get(), "crbStart")->setProperty("Tag", 0);

  // Tip 1 is a text balloon in German too.
  UseGerman();
  Main->SetActiveStep(1, true);
  Enter(Control<QPushButton>(Main.get(), "btnDirectory"));
  EXPECT_EQ(L->ShownTip(), 1);
  ASSERT_TRUE(BalloonShown());
  EXPECT_EQ(CurrentBalloonHint()->BalloonTitle(), QStringLiteral("Ordner auswählen"));
  Leave(Control<QPushButton>(Main.get(), "btnDirectory"));
}

// Every control a tip names in quotes ("..." or German „...“) is one the window shows, under that name, in
// English and in German: a button, a label, a menu item, a field's hint or an entry of the mask list ("OK" is
// the mask selector's).
TEST_F(MainListsTest, TipsNameTheControlsTheWindowShows) {
  // What the window shows in step 1, and in step 3 with results (the header's menu then offers "Open Assistant").
  Open();
  QStringList Shown[2];
  const auto Collect = [&](QStringList& Into) {
    Into << QStringLiteral("OK");
    for (QAbstractButton* B : Main->findChildren<QAbstractButton*>()) Into << B->text();
    for (QLabel* L : Main->findChildren<QLabel*>()) Into << L->text();
    for (QAction* A : Main->findChildren<QAction*>()) Into << A->text();
    for (QLineEdit* E : Main->findChildren<QLineEdit*>()) Into << E->placeholderText();
    for (const QString& Entry : DecodeCommaText(Settings.IncludeFileMasks)) Into << Entry.section(QStringLiteral(" | "), 0, 0);
  };
  const auto Language = [&](bool InGerman) {
    if (InGerman)
      UseGerman();
    else
      LanguageController()->SetLanguage(QStringLiteral("en"));
  };
  for (const bool InGerman : {false, true}) {
    Language(InGerman);
    Collect(Shown[InGerman]);
  }
  ScanTree();
  for (const bool InGerman : {false, true}) {
    Language(InGerman);
    emit Control<QMenu>(Main.get(), "pmHelp")->aboutToShow();
    Collect(Shown[InGerman]);
  }
  for (const bool InGerman : {false, true}) {
    Language(InGerman);
    SCOPED_TRACE(InGerman ? "de" : "en");
    QStringList Texts;
    for (int Tip = 1; Tip <= 15; ++Tip) Texts << TranslateText(QString::fromLatin1(MainLook::Tip(Tip).Text));
    Texts << BuildQuickTips();
    // German quotes in its own marks.
    const QRegularExpression Quoted(QString::fromUtf8("\"([^\"]+)\"|„([^“]+)“"));
    int Names = 0;
    for (const QString& Text : Texts)
      for (const QRegularExpressionMatch& M : Quoted.globalMatch(Text)) {
        ++Names;
        const QString Name = M.captured(1).isEmpty() ? M.captured(2) : M.captured(1);
        EXPECT_TRUE(std::any_of(Shown[InGerman].begin(), Shown[InGerman].end(),
                                [&](const QString& S) { return S.trimmed().compare(Name, Qt::CaseInsensitive) == 0; }))
            << Name.toStdString() << " in: " << Text.toStdString();
      }
    EXPECT_GE(Names, 10);
  }
}

// A tip the user closed with its close mark stays closed: not again on the path edit, nor after a folder typed
// there and added with Enter.
TEST_F(MainListsTest, AClosedTipStaysClosed) {
  Settings.TurnOnTipMode = true;
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  TMainLook* L = Main->Look();
  auto* Path = Control<QLineEdit>(Main.get(), "cleDirectory");
  auto Enter = [](QWidget* W) {
    QEnterEvent E(QPointF(3, 3), QPointF(3, 3), W->mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(W, &E);
  };
  Enter(Path);
  ASSERT_EQ(L->ShownTip(), 1);
  TfmBalloonHint* B = CurrentBalloonHint();
  ASSERT_TRUE(B && B->isVisible());
  // The pointer goes onto the close mark, over the exclude area the balloon covers: leaving the path edit on the
  // way and entering the exclude area beneath neither hides the tip nor swaps the exclude tip in.
  QCursor::setPos(B->mapToGlobal(B->CloseRect().center().toPoint()));
  Pump(50);
  QEvent LeaveEdit(QEvent::Leave);
  QCoreApplication::sendEvent(Path, &LeaveEdit);
  QCoreApplication::sendEvent(Control<QWidget>(Main.get(), "laySelectFolders"), &LeaveEdit);
  Enter(Control<QWidget>(Main.get(), "lbExclude"));
  EXPECT_TRUE(B->isVisible());
  ASSERT_EQ(L->ShownTip(), 1);
  ASSERT_TRUE(CloseBalloonByUser());  // as its close mark does
  EXPECT_FALSE(B->isVisible());
  EXPECT_TRUE(L->TipClosed(1));
  // The exclude area the closed balloon uncovered under the pointer shows no tip of its own at once.
  Enter(Control<QWidget>(Main.get(), "lbExclude"));
  EXPECT_FALSE(CurrentBalloonHint() && CurrentBalloonHint()->isVisible());
  QCoreApplication::sendEvent(Control<QWidget>(Main.get(), "lbExclude"), &LeaveEdit);
  Enter(Path);
  EXPECT_FALSE(CurrentBalloonHint() && CurrentBalloonHint()->isVisible());
  Path->setFocus();
  Path->setText(Tree.path(QStringLiteral("scan")));
  QTest::keyClick(Path, Qt::Key_Return);
  Pump(50);
  Enter(Path);
  Enter(Control<QPushButton>(Main.get(), "btnDirectory"));
  EXPECT_FALSE(CurrentBalloonHint() && CurrentBalloonHint()->isVisible());
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);
  // Another tip still shows.
  Enter(Control<QPushButton>(Main.get(), "bIncFileTypes"));
  EXPECT_EQ(L->ShownTip(), 3);
}

TEST_F(MainListsTest, HoverOverTheDisabledUndoAndTheCategoryButtons) {
  ScanTree();
  QWidget* Group = Control<QWidget>(Main.get(), "layStep3Buttons");
  QPushButton* Undo = Control<QPushButton>(Main.get(), "btnUndo");
  ASSERT_FALSE(Undo->isEnabled());
  auto Move = [](QWidget* W, QPointF At) {
    QMouseEvent E(QEvent::MouseMove, At, W->mapToGlobal(At), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &E);
  };
  auto BalloonShown = [] { return CurrentBalloonHint() && CurrentBalloonHint()->isVisible(); };

  // The group shows the disabled button's help and takes it away when the mouse moves off it.
  Move(Group, QRectF(Undo->geometry()).center());
  EXPECT_EQ(Main->StatusInfo(), QStringLiteral("Undo last operation"));
  Move(Group, QPointF(1, 1));
  EXPECT_TRUE(Main->StatusInfo().isEmpty());
  Settings.TurnOnTipMode = true;
  Move(Group, QRectF(Undo->geometry()).center());
  EXPECT_EQ(Main->Look()->ShownTip(), 13);
  EXPECT_TRUE(BalloonShown());
  Move(Group, QPointF(1, 1));
  EXPECT_FALSE(BalloonShown());
  Settings.TurnOnTipMode = false;

  // Moving over a category button colours its caption; leaving gives a button not chosen its colour back.
  QPushButton* Music = Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(3));
  QLabel* Caption = Control<QLabel>(Main.get(), MainScanLogic::CategoryCaptionName(3));
  QPushButton* Chosen = Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(0));
  ASSERT_EQ(Chosen->property("zuqStyle").toString(), QStringLiteral("btnFileTpeStylePress"));
  Move(Music, QPointF(5, 5));
  EXPECT_EQ(Caption->palette().color(QPalette::WindowText), QColor(0x00, 0xB5, 0xFF));
  QEvent Leave(QEvent::Leave);
  QCoreApplication::sendEvent(Music, &Leave);
  EXPECT_EQ(Caption->palette().color(QPalette::WindowText), QColor(0x57, 0x57, 0x57));
  Move(Chosen, QPointF(5, 5));
  QCoreApplication::sendEvent(Chosen, &Leave);
  EXPECT_EQ(Control<QLabel>(Main.get(), MainScanLogic::CategoryCaptionName(0))->palette().color(QPalette::WindowText),
            QColor(0x00, 0xB5, 0xFF));
  EXPECT_TRUE(Main->StatusInfo().isEmpty());
}

TEST_F(MainListsTest, ControlPicturesAreOurResourcesAndShow) {
  // Every picture of the window's controls and of its style sheet is in the resources.
  Open();
  for (const char* Name :
       {"eyeActive", "eyeDeActive", "NullProgress", "tabInActive", "DropArrowL", "DropArrowR", "AddPath", "DeletePath",
        "bgHeaderMain", "bgStatusBarMain", "bgStep1", "bgStep2", "btnStepSelected", "btnStepNotSelected",
        "btnMenuIconLight", "btnMenuIconDark", "iconTrash", "iconClearResult", "iconUndo", "bgCategoryFile",
        "layBgMainButton", "DropBoxBlue", "DropBoxGray"}) {
    QPixmap P;
    EXPECT_NO_THROW(LoadBitmapFromResource(P, QLatin1String(Name))) << Name;
    EXPECT_FALSE(P.isNull()) << Name;
  }
  const QString Sheet = Main->styleSheet();
  for (const char* Name : {"bgHeaderMain", "bgStatusBarMain", "bgStep1", "bgStep2", "btnStepSelected",
                           "btnStepNotSelected", "tabInActive", "bgCategoryFile", "layBgMainButton"})
    EXPECT_TRUE(Sheet.contains(QStringLiteral(":/images/%1.svg").arg(QLatin1String(Name)))) << Name;
  // And the controls carry them.
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "btnUndo")->icon().isNull());
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbClearResults")->icon().isNull());
  EXPECT_FALSE(Control<QPushButton>(Main.get(), "crbDeleteChecked")->icon().isNull());
  EXPECT_FALSE(Control<QAction>(Main.get(), "EnterButton")->icon().isNull());
  EXPECT_FALSE(Control<QToolButton>(Main.get(), "btnHelp")->icon().isNull());
  EXPECT_FALSE(Control<QLabel>(Main.get(), "layArrowRExc")->pixmap().isNull());
  EXPECT_FALSE(Control<QListWidget>(Main.get(), "lbInclude")->property("imgClearButton").value<QPixmap>().isNull());
  auto* Logo = Main->findChild<QLabel*>(QStringLiteral("imgDropBoxGray2"));
  ASSERT_NE(Logo, nullptr);
  EXPECT_FALSE(Logo->pixmap().isNull());
  EXPECT_TRUE(Logo->isHidden());  // only a cloud-storage mode shows it
}

TEST_F(MainListsTest, Step3LayoutAtTwoWidthsAndInGerman) {
  Open(1600, 900);
  ScanTree();
  Pump(50);
  TMainLook* L = Main->Look();
  L->ArrangeStep3Buttons();
  EXPECT_TRUE(L->WideLayout());
  EXPECT_EQ(Control<QPushButton>(Main.get(), "bExport")->parentWidget(),
            Control<QWidget>(Main.get(), "layStep3ContrBtns"));
  EXPECT_EQ(Control<QPushButton>(Main.get(), "bDuplicates")->parentWidget(),
            Control<QWidget>(Main.get(), "layStep3ContrBtns"));
  EXPECT_GE(Control<QPushButton>(Main.get(), "bProcessSelection")->width(), 190);
  EXPECT_GE(Control<QPushButton>(Main.get(), "bDuplicates")->width(),
            Control<QPushButton>(Main.get(), "bDuplicates")->sizeHint().width());
  EXPECT_FALSE(Control<QLabel>(Main.get(), "Text3")->isHidden());

  Main->resize(885, 600);
  Pump(50);
  L->ArrangeStep3Buttons();
  EXPECT_FALSE(L->WideLayout());
  EXPECT_EQ(Control<QPushButton>(Main.get(), "bExport")->parentWidget(),
            Control<QWidget>(Main.get(), "layStep3Buttons"));
  EXPECT_EQ(Control<QPushButton>(Main.get(), "bDuplicates")->parentWidget(),
            Control<QWidget>(Main.get(), "layStep3Buttons"));
  EXPECT_EQ(Control<QPushButton>(Main.get(), "bExport")->height(), 28);
  // The category bar is squeezed to end before the preview switch; the header's buttons keep within it.
  Pump(50);
  EXPECT_LT(L->CategoryScale(), 1.0);
  QPushButton* Other = Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(6));
  EXPECT_LE(Other->geometry().right(), Control<QPushButton>(Main.get(), "btnPreview")->x());
  EXPECT_LE(Control<QWidget>(Main.get(), "layStep3Buttons")->geometry().right(),
            Control<QToolButton>(Main.get(), "btnHelp")->x());

  // German: the step-3 buttons follow their longer texts.
  UseGerman();
  Main->resize(1600, 900);
  Pump(50);
  L->ArrangeStep3Buttons();
  EXPECT_NE(Control<QPushButton>(Main.get(), "bProcessSelection")->text(), QStringLiteral("MANAGE DUPLICATES"));
  EXPECT_GT(Control<QPushButton>(Main.get(), "bProcessSelection")->width(), 190);
  EXPECT_GE(Control<QPushButton>(Main.get(), "crbStart")->minimumWidth(), 314);
  EXPECT_DOUBLE_EQ(L->CategoryScale(), 1.0);

  // German at the smallest window: nothing in the header runs under another control or off the window.
  Main->resize(885, 600);
  Pump(50);
  L->ArrangeStep3Buttons();
  Pump(50);
  EXPECT_FALSE(L->WideLayout());
  const QWidget* Group = Control<QWidget>(Main.get(), "layStep3Buttons");
  EXPECT_LE(Group->geometry().right(), Control<QToolButton>(Main.get(), "btnHelp")->x());
  EXPECT_LE(Control<QPushButton>(Main.get(), "cbStep3")->geometry().right(), Group->x());
  for (QPushButton* B : Group->findChildren<QPushButton*>())
    if (B->isVisible()) EXPECT_GE(B->width(), B->minimumSizeHint().width()) << B->objectName().toStdString();
  EXPECT_LE(Control<QPushButton>(Main.get(), MainScanLogic::CategoryButtonName(6))->geometry().right(),
            Control<QPushButton>(Main.get(), "btnPreview")->x());
}

// A long note of what the scan left out is read whole: it has a row of its own under the figures, as wide as the
// window and wrapped there, in English at 1280 and in German at 1024; the figures keep all their pairs, and the
// bar, the grid and the step buttons stay inside the window.
TEST_F(MainListsTest, Step3StatusNoteIsReadWholeOnARowOfItsOwn) {
  Settings.ScanOptions.Exclude(soIncludeHidden);
  Settings.ScanOptions.Include(soSkipZero);
  Settings.ScanOptions.Include(soProtectSystem);
  Settings.ScanOptions.Include(soSkipCompressed);
  Settings.SaveSettings(false);
  Tree.write("scan/a/empty", QByteArray());
  Tree.write("scan/b/empty", QByteArray());
  Tree.write("scan/a/.one", RandomBytes(300, 21));
  Tree.write("scan/b/.two", RandomBytes(300, 22));
  Tree.write("scan/.cache/x", RandomBytes(300, 23));
  Tree.write("scan/lib/libone.so.1", RandomBytes(300, 24));
  Tree.write("scan/lib/libone.so", RandomBytes(300, 25));
  Tree.write("scan/c/packed.dat", RandomBytes(300, 26));
  Tree.write("scan/d/notes.log", RandomBytes(300, 27));
  ASSERT_EQ(::symlink("unique.bin", QFile::encodeName(Tree.path("scan/link")).constData()), 0);
  twinlark::test::TCompressedNamesSeam Seam;
  Open(1280, 800);
  Main->AddIncludeFolder(Tree.path(QStringLiteral("scan")));
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->setText(QStringLiteral("*.log"));
  Main->Scan()->crbStartClick(Control<QPushButton>(Main.get(), "crbStart"));
  ASSERT_TRUE(WaitFor([this] { return Main->Scan()->StartTag() == 0 && !IsScanRunning() && Model()->RowCount() > 0; }));
  ASSERT_EQ(Model()->RowCount(), 6);
  Main->SetActiveStep(3, true);
  Pump(50);
  auto* Note = Control<QLabel>(Main.get(), "edScanNote");
  auto* Bar = Control<QWidget>(Main.get(), "sbStatus");
  const auto ReadWhole = [&](const char* Where) {
    SCOPED_TRACE(Where);
    Main->Look()->ArrangeStep3Buttons();
    Pump(50);
    // The layout settles in posted events, later on a loaded machine.
    WaitFor([&] { return Note->isVisible() && Note->heightForWidth(Note->width()) <= Note->height() &&
                         Bar->height() >= 26 + Note->height(); }, 5000);
    ASSERT_TRUE(Note->isVisible());
    EXPECT_FALSE(Note->text().contains(QChar(0x2026)));
    EXPECT_TRUE(Note->wordWrap());
    // Its own row: under the figures, across the window.
    EXPECT_GE(Note->mapTo(Main.get(), QPoint(0, 0)).y(),
              Control<QWidget>(Main.get(), "layStatInfoCorrectAllign")->mapTo(Main.get(), QPoint(0, 0)).y() + 20);
    EXPECT_GE(Note->width(), Main->width() - 2);
    // Every wrapped line has room, and the whole row lies inside the window.
    EXPECT_LE(Note->heightForWidth(Note->width()), Note->height());
    const QRect InWindow(Note->mapTo(Main.get(), QPoint(0, 0)), Note->size());
    EXPECT_TRUE(Main->rect().contains(InWindow)) << InWindow.bottom() << " " << Main->height();
    EXPECT_LE(Bar->mapTo(Main.get(), QPoint(0, Bar->height())).y(), Main->height());
    // The figures keep their pairs, and the grid and the step buttons are above the bar.
    EXPECT_FALSE(Control<QLabel>(Main.get(), "Text3")->isHidden());
    EXPECT_FALSE(Control<QLabel>(Main.get(), "edFilesScanned")->isHidden());
    const int BarTop = Bar->mapTo(Main.get(), QPoint(0, 0)).y();
    EXPECT_GT(Grid()->height(), 150);
    EXPECT_LE(Grid()->mapTo(Main.get(), QPoint(0, Grid()->height())).y(), BarTop);
    for (const char* B : {"cbStep1", "cbStep2", "cbStep3"}) {
      auto* Step = Control<QPushButton>(Main.get(), B);
      EXPECT_TRUE(Step->isVisible()) << B;
      EXPECT_LE(Step->mapTo(Main.get(), QPoint(0, Step->height())).y(), BarTop) << B;
    }
  };
  EXPECT_EQ(Note->text(),
            "Not scanned: 2 empty files, 1 symbolic link, 2 hidden files, 1 hidden folder, 2 system files, 1 compressed "
            "file, 1 file outside the file masks.")
      << Note->text().toStdString();
  ReadWhole("English at 1280");
  Main->resize(885, 700);
  Pump(50);
  ReadWhole("English at the smallest window");

  UseGerman();
  Main->resize(1024, 768);
  Pump(50);
  EXPECT_EQ(Note->text(), QStringLiteral("Nicht durchsucht: 2 leere Dateien, 1 symbolischer Link, 2 versteckte Dateien, "
                                         "1 versteckter Ordner, 2 Systemdateien, 1 komprimierte Datei, 1 Datei "
                                         "außerhalb der Dateimasken."))
      << Note->text().toStdString();
  ReadWhole("German at 1024");
  Main->resize(885, 700);
  Pump(50);
  ReadWhole("German at the smallest window");
  // Here the note takes two lines, and the bar has grown by both under its row of figures.
  EXPECT_GE(Note->height(), 2 * Note->fontMetrics().lineSpacing());
  EXPECT_GE(Bar->height(), 26 + Note->height());

  // Results cleared: no note, and the bar is its one row of figures again.
  Main->ClearResults();
  Pump(50);
  WaitFor([&] { return Note->isHidden() && Bar->height() == 26; }, 5000);
  EXPECT_TRUE(Note->isHidden());
  EXPECT_EQ(Bar->height(), 26);
}
