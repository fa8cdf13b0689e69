// The main window, headless: start-up order and the hooks it installs, a second process handing its folders to
// the first, every scan-mode switch, folders added by picker, typing and drop with the refusals, step-1 storage
// per mode, and closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QCursor>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "platform/zuqIniFile.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqUnits.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "MainWindowFixture.h"
#include "support/FakePlugins.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnv.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainLook.h"
#include "ui/zuqProgram.h"

using namespace twinlark::test;

namespace {

class MainWindowTest : public MainWindowFixture<> {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    Settings.KeepUserSettings = true;
    Main = std::make_unique<TfmMain>();
  }

  // The texts of the messages shown so far (and forgets them).
  QStringList Messages() {
    QStringList R;
    for (const TDialogCall& C : Dlg.Calls) R << C.Text;
    Dlg.Calls.clear();
    return R;
  }
  void Drop(QListWidget* List, const QStringList& Paths) {
    QMimeData Mime;
    QList<QUrl> Urls;
    for (const QString& P : Paths) Urls << QUrl::fromLocalFile(P);
    Mime.setUrls(Urls);
    QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &Mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(List->viewport(), &Enter);
    QDropEvent D(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &Mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(List->viewport(), &D);
  }
  // Types Text into the path edit, going there from wherever the keyboard focus is, and presses Enter.
  void Type(const QString& Text) {
    auto* Edit = Control<QLineEdit>(Main.get(), "cleDirectory");
    QApplication::setActiveWindow(Main.get());
    if (!Edit->hasFocus()) Edit->setFocus(Qt::MouseFocusReason);
    Edit->setText(Text);
    QTest::keyClick(Edit, Qt::Key_Return);
  }
  int Position(const char* Name) {
    for (int P = 0; P < MainLogic::ScanModeMenuItemCount; ++P)
      if (QLatin1String(MainLogic::ScanModeMenuItemName(P)) == QLatin1String(Name)) return P;
    return -1;
  }
  void UseFakeMailScanners() {
    SetOlScannerFactory([](TOlScannerClass C) -> std::shared_ptr<TOlScannerBase> {
      if (C == TOlScannerClass::OlExContactScanner || C == TOlScannerClass::OlContactScanner ||
          C == TOlScannerClass::OlContactScanner2010)
        return std::make_shared<FakeContactScanner>();
      return std::make_shared<FakeMailScanner>();
    });
  }

};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Start-up

// "--help" prints the usage of the manual page and ends; it is never taken for a folder (nothing is handed to a
// running window and no window opens).
TEST(ProgramStartupTest, HelpPrintsTheUsageAndStartsNothing) {
  for (const char* Word : {"--help", "-h"}) {
    SCOPED_TRACE(Word);
    QProcess P;
    P.start(QStringLiteral(TWINLARK_PROGRAM), {QStringLiteral("/tmp"), QString::fromLatin1(Word)});
    ASSERT_TRUE(P.waitForFinished(10000));
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(P.exitCode(), 0);
    const QString Out = QString::fromUtf8(P.readAllStandardOutput());
    EXPECT_TRUE(Out.startsWith(QStringLiteral("Usage: twinlark [-wait seconds] [folder ...]\n"))) << Out.toStdString();
    EXPECT_TRUE(Out.contains(QStringLiteral("--help, -h"))) << Out.toStdString();
    EXPECT_TRUE(P.readAllStandardError().isEmpty());
  }
  // The manual page names the same options.
  QFile Man(QStringLiteral(TWINLARK_TEST_DATA_DIR "/../../resources/package/twinlark.1"));
  ASSERT_TRUE(Man.open(QIODevice::ReadOnly));
  const QByteArray Page = Man.readAll();
  EXPECT_TRUE(Page.contains(".BR \\-\\-help \", \" \\-h"));
  EXPECT_TRUE(Page.contains(".BI \\-wait \" seconds\""));
}

// "--version" prints the version and ends, without a display and without a window or a folder check.
TEST(ProgramStartupTest, VersionPrintsTheVersionAndStartsNothing) {
  QProcess P;
  QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
  Env.remove(QStringLiteral("DISPLAY"));
  Env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  Env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  P.setProcessEnvironment(Env);
  P.start(QStringLiteral(TWINLARK_PROGRAM), {QStringLiteral("--version")});
  ASSERT_TRUE(P.waitForFinished(10000));
  EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(P.exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(P.readAllStandardOutput()), QStringLiteral("twinlark " TWINLARK_VERSION "\n"));
  EXPECT_TRUE(P.readAllStandardError().isEmpty());
}

TEST(ProgramStartupTest, StepsRunInOrderAndEndEarlyWhereTheyMust) {
  QStringList Log;
  auto Steps = [&Log](bool Graphics, bool FirstInstance, bool Remote) {
    TStartupSteps S;
    S.InitUnits = [&] { Log << "units"; };
    S.FinalizeUnits = [&] { Log << "end"; };
    S.SetNoFocusEffect = [&] { Log << "nofocus"; };
    S.IsRemoteSession = [&, Remote] { Log << "remote?"; return Remote; };
    S.CheckHwProblems = [&] { Log << "hwtest"; return false; };
    S.SetSoftwareRasteriser = [&](bool Sw) { Log << (Sw ? "software" : "hardware"); };
    S.Sleep = [&](int Ms) { Log << QStringLiteral("sleep%1").arg(Ms); };
    S.CreateApplication = [&] { Log << "app"; };
    S.CheckGraphicsSubsystem = [&, Graphics] { Log << "graphics"; return Graphics; };
    S.ShowGraphicsError = [&](const QString& T) {
      Log << "graphics-error";
      EXPECT_TRUE(T.startsWith("Error initializing the graphics subsystem.\r\n"));
      EXPECT_FALSE(T.contains("Windows")) << T.toStdString();
    };
    S.QueueCommandLine = [&] { Log << "queue"; };
    S.CheckSingleInstance = [&, FirstInstance] { Log << "instance"; return FirstInstance; };
    S.FinishHandOver = [&] { Log << "handover"; return 3; };
    S.InitLanguage = [&] { Log << "language"; };
    S.CreateMainWindow = [&] { Log << "window"; };
    S.InstallHooks = [&] { Log << "hooks"; };
    S.RunMessageLoop = [&] { Log << "loop"; return 0; };
    return S;
  };

  // The first instance holds the single-instance lock before anything else and still queues its own arguments.
  EXPECT_EQ(RunProgramStartup({"twinlark", "/data"}, Steps(true, true, false)), 0);
  EXPECT_EQ(Log, QStringList({"instance", "units", "nofocus", "remote?", "hwtest", "hardware", "app", "graphics",
                              "queue", "language", "window", "hooks", "loop", "end"}));
  EXPECT_FALSE(StartedWithWait);

  // A broken image codec: the error before anything is queued or decided, then the end.
  Log.clear();
  RunProgramStartup({"twinlark", "/data"}, Steps(false, true, false));
  EXPECT_EQ(Log, QStringList({"instance", "units", "nofocus", "remote?", "hwtest", "hardware", "app", "graphics",
                              "graphics-error", "end"}));

  // A second instance only hands its arguments over and ends with the hand-over's status: no units, no
  // application object.
  Log.clear();
  EXPECT_EQ(RunProgramStartup({"twinlark", "/data"}, Steps(true, false, false)), 3);
  EXPECT_EQ(Log, QStringList({"instance", "queue", "handover"}));

  // With a wait request the wait comes first (the running instance may be ending); a remote session draws in
  // software untested; the wait sleeps its seconds before the application exists.
  Log.clear();
  EXPECT_EQ(RunProgramStartup({"twinlark", "-WAIT", "2", "/data"}, Steps(true, false, true)), 3);
  EXPECT_EQ(Log, QStringList({"units", "nofocus", "remote?", "software", "sleep1000", "sleep1000", "app",
                              "graphics", "queue", "instance", "handover", "end"}));
  EXPECT_TRUE(StartedWithWait);
  Log.clear();
  RunProgramStartup({"twinlark", "-wait", "-5"}, Steps(true, false, false));
  EXPECT_FALSE(Log.join(' ').contains("sleep"));
  EXPECT_TRUE(StartedWithWait);
  StartedWithWait = false;
}

TEST_F(MainWindowTest, CreationShowsStepOneOfTheStoredMode) {
  EXPECT_EQ(Main->objectName(), "TfmMain");
  EXPECT_EQ(fmMain.data(), Main.get());
  EXPECT_EQ(Main->ActiveStep(), 1);
  EXPECT_EQ(Main->ActiveFolderList(), 1);
  EXPECT_NE(GetScanEngine(), nullptr);
  EXPECT_EQ(Main->minimumSize(), QSize(885, 600));
  EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), "*.*");
  EXPECT_EQ(Control<QLabel>(Main.get(), "lcScanModeCaption")->text(), "File Search");
  EXPECT_TRUE(Control<QLabel>(Main.get(), "txtVersion")->text().startsWith("V "));
  // Entries of windows that are not part of this build stay in the help menu, disabled.
  emit Control<QMenu>(Main.get(), "pmHelp")->aboutToShow();
  EXPECT_FALSE(Control<QAction>(Main.get(), "miSettings")->isEnabled());
  EXPECT_FALSE(Control<QAction>(Main.get(), "miUpdate")->isEnabled());
  EXPECT_TRUE(Control<QAction>(Main.get(), "miTipsOnOff")->isEnabled());
  // Modes without their source on this machine stay in the menu, disabled; the four hidden items are hidden.
  EXPECT_FALSE(Control<QAction>(Main.get(), "miGoogleCldsScan")->isEnabled());
  EXPECT_FALSE(Control<QAction>(Main.get(), "miiPhotoScan")->isVisible());
  EXPECT_FALSE(Control<QAction>(Main.get(), "miOTLKCosx")->isVisible());
  // The start-up timer reads the queue.
  EXPECT_TRUE(WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; }));
}

namespace {
// Sections of nine one-letter keys each, Size bytes of them.
QByteArray ManySmallSections(qsizetype Size) {
  QByteArray Text;
  for (int I = 0; Text.size() < Size; ++I)
    Text += "[s" + QByteArray::number(1000000 + I) + "]\r\na=\r\nb=\r\nc=\r\nd=\r\ne=\r\nf=\r\ng=\r\nh=\r\ni=\r\n";
  return Text;
}
}  // namespace

// A damaged settings file (bytes that are no settings, a file cut off in the middle, zeros) is kept beside
// itself under a dated name before anything is written over it, and the window says so once at start; what
// could be read is used, the entry of a line cut off is not. The file written next is whole, and the next start
// says nothing and keeps no second copy.
TEST_F(MainWindowTest, ADamagedSettingsFileIsKeptAndToldOnce) {
  // A whole settings file as the program writes it, with a value of its own early in it.
  Settings.QuickTipIndex = 3;
  Settings.SaveSettings(false);
  QFile Good(SettingsFile());
  ASSERT_TRUE(Good.open(QIODevice::ReadOnly));
  const QByteArray Whole = Good.readAll();
  Good.close();
  const qsizetype LastLine = Whole.lastIndexOf("\r\n", Whole.size() - 5);
  ASSERT_GT(LastLine, 0);
  const struct {
    const char* What;
    QByteArray Bytes;
    bool KeepsValue;
  } Cases[] = {
      {"random bytes", RandomBytes(3000, 9), false},
      {"cut in half", Whole.left(Whole.size() / 2), true},
      {"cut inside its last line", Whole.left(LastLine + 6), true},
      {"zeros", QByteArray(4096, '\0'), false},
      // Not read at all (moved aside whole): one line larger than a settings file may be, and sections of a few
      // keys each that would take many times their bytes.
      {"one line larger than a settings file may be", QByteArray(SettingsMaxFileBytes + 1, 'x'), false},
      {"more sections than its size allows", ManySmallSections(2 << 20), false},
  };
  const QString Folder = QFileInfo(SettingsFile()).absolutePath();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    Main.reset();
    FinalizeTwinlarkUnits();
    for (const QString& Old : QDir(Folder).entryList({"*.damaged-*"}, QDir::Files)) QFile::remove(Folder + "/" + Old);
    {
      QFile F(SettingsFile());
      ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
      F.write(C.Bytes);
    }
    auto Start = [&] {
      InitTwinlarkUnits(QCoreApplication::applicationFilePath());
      Settings.ShowWLCM = false;
      Settings.CheckForUpdates = false;
      Settings.LaunchWizard = false;
      Dlg.Calls.clear();
      Main = std::make_unique<TfmMain>();
      Main->show();
      return WaitFor([&] { return Control<QTimer>(Main.get(), "CheckTimer")->property("Tag").toInt() == 1; });
    };
    ASSERT_TRUE(Start());
    EXPECT_EQ(Settings.QuickTipIndex == 3, C.KeepsValue);
    const QStringList Kept = QDir(Folder).entryList({"Twinlark.settings.damaged-*"}, QDir::Files);
    ASSERT_EQ(Kept.size(), 1);
    QFile Copy(Folder + "/" + Kept[0]);
    ASSERT_TRUE(Copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(Copy.readAll(), C.Bytes);
    ASSERT_EQ(Dlg.Calls.size(), 1u);
    EXPECT_EQ(Dlg.Calls[0].DlgType, mtWarning);
    EXPECT_TRUE(Dlg.Calls[0].Text.contains(SettingsFile())) << Dlg.Calls[0].Text.toStdString();
    EXPECT_TRUE(Dlg.Calls[0].Text.contains(Folder + "/" + Kept[0])) << Dlg.Calls[0].Text.toStdString();

    // The next save writes a whole file; the copy stays as it was.
    Settings.SaveSettings(false);
    TZuqIniFile Saved(SettingsFile());
    ASSERT_TRUE(Saved.Load());
    EXPECT_FALSE(Saved.ReadDamage().Damaged());
    EXPECT_EQ(Saved.ReadInteger("Preferences", "QuickTipIndex", -1) == 3, C.KeepsValue);
    Copy.seek(0);
    EXPECT_EQ(Copy.readAll(), C.Bytes);

    // The next start is silent.
    Main.reset();
    FinalizeTwinlarkUnits();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Dlg.Calls.empty());
    EXPECT_EQ(QDir(Folder).entryList({"Twinlark.settings.damaged-*"}, QDir::Files).size(), 1);
  }
}

TEST_F(MainWindowTest, HooksReachTheWindowAndItsDialogs) {
  InstallMainWindowHooks(Main.get());
  EXPECT_TRUE(IsMainWindowAlive());
  Dlg.Answer(mrYesToAll);
  ASSERT_TRUE(static_cast<bool>(ProcessingHooks.ConfirmReadOnly));
  EXPECT_EQ(ProcessingHooks.ConfirmReadOnly("read only?"), mrYesToAll);
  bool Disable = false;
  Dlg.Answer(mrNo);
  EXPECT_TRUE(AskSelectMasterFile(Disable));  // "No" refuses the selection
  ASSERT_TRUE(static_cast<bool>(MediaLibUiHooks.SetStatusText));
  MediaLibUiHooks.SetStatusText("Synchronising");
  EXPECT_EQ(Main->StatusInfo(), "Synchronising");
  SettingsHooks.ShowWarning("careful");
  EXPECT_TRUE(Messages().contains("careful"));
  RemoveMainWindowHooks();
  EXPECT_FALSE(static_cast<bool>(SelectionHooks.IsMainWindowAlive));
}

// ---------------------------------------------------------------------------------------------------------
// The command-line queue

TEST_F(MainWindowTest, SecondProcessHandsItsFoldersToTheFirst) {
  ASSERT_TRUE(CheckSingleInstance());
  InstallMainWindowHooks(Main.get());
  const QString A = Tree.mkdir("photos"), B = Tree.mkdir("music"), Hidden = Tree.mkdir(".secret");
  const QString File = Tree.write("note.txt", "x");

  // A start that only hands folders over opens no log of its own: the log folder keeps its files, and only the
  // running window's log grows, by the line that names the hand-over.
  const QString LogDir = QFileInfo(SettingsFile()).absolutePath() + "/Logs";
  auto LogFiles = [&] {
    QStringList R;
    for (const QFileInfo& F : QDir(LogDir).entryInfoList(QDir::Files)) R << F.fileName();
    return R;
  };
  auto LogText = [] {
    QFile F(GetLogger().LogFileName());
    if (!F.open(QIODevice::ReadOnly)) return QString();
    const QByteArray B = F.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(B.constData()), B.size() / 2);
  };
  auto RunSecond = [&](const QStringList& Args) {
    const QStringList LogsBefore = LogFiles();
    QProcess P;
    P.setProgram(QStringLiteral(TWINLARK_PROGRAM));
    P.setArguments(Args);
    P.start();
    EXPECT_TRUE(P.waitForStarted(5000));
    EXPECT_TRUE(WaitFor([&] { return P.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
    const QString Said = QString::fromLocal8Bit(P.readAllStandardError());
    EXPECT_EQ(P.exitCode(), 0) << Said.toStdString();
    // The start that ends here says why, naming the instance that took its folders.
    EXPECT_TRUE(Said.startsWith(QStringLiteral("twinlark: Twinlark is already running for this user"))) << Said.toStdString();
    EXPECT_TRUE(Said.contains(QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid()))) << Said.toStdString();
    EXPECT_TRUE(Said.contains(QStringLiteral("the folders of this start were handed to its window."))) << Said.toStdString();
    EXPECT_EQ(LogFiles(), LogsBefore);
  };

  // Modes 0 to 3: existing folders are added; a file, a hidden folder (hidden objects excluded) and "::" paths
  // are not, and the hidden one is explained once.
  RunSecond({A, B, File, Hidden, "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"});
  ASSERT_TRUE(WaitFor([&] { return Main->FolderListItems(1).size() == 2; }));
  EXPECT_TRUE(LogText().contains("handed its command line to this window")) << LogText().right(2000).toStdString();
  EXPECT_EQ(Main->FolderListItems(1), QStringList({A + "/", B + "/"}));
  ASSERT_TRUE(WaitFor([&] { return !Dlg.Calls.empty(); }));
  EXPECT_TRUE(Messages().join('|').contains("\"Include Hidden Objects\" option is not enabled"));

  // E-mail mode: the message, nothing added, and the queue is emptied.
  Settings.SetComparisonMode(4);
  RunSecond({Tree.mkdir("more")});
  ASSERT_TRUE(WaitFor([&] { return !Dlg.Calls.empty(); }));
  EXPECT_EQ(Messages(), QStringList({"Cannot add folders from shell when current mode is E-mails or Contacts. Please "
                                     "choose another mode and try again.    "}));
  EXPECT_EQ(Main->FolderListItems(1).size(), 2);
  EXPECT_TRUE(TakeQueuedCommandLine().isEmpty());
  Settings.SetComparisonMode(0);

  RemoveMainWindowHooks();
  ReleaseSingleInstance();
}

// The running instance does not take the folders (its listener is gone): the second start says so on standard
// error, ends with a non-zero status and leaves nothing queued to turn up later.
TEST_F(MainWindowTest, AHandOverThatIsNotTakenFailsVisiblyAndLeavesNothing) {
  ASSERT_TRUE(CheckSingleInstance());
  QProcess P;
  P.start(QStringLiteral(TWINLARK_PROGRAM), {Tree.mkdir("photos")});
  ASSERT_TRUE(P.waitForStarted(5000));
  EXPECT_TRUE(WaitFor([&] { return P.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(P.exitCode(), 0);
  EXPECT_TRUE(P.readAllStandardError().contains("did not take the folders"));
  EXPECT_TRUE(TakeQueuedCommandLine().isEmpty());
  ReleaseSingleInstance();
}

TEST_F(MainWindowTest, HandedOverFoldersDuringAScanAreRefused) {
  Main->DisableInterface();
  Main->AddIncludeFolders({Tree.mkdir("a")});
  EXPECT_EQ(Messages(), QStringList({"Scan is already in progress. Please wait until the scan is finished and try "
                                     "again.    "}));
  EXPECT_TRUE(Main->FolderListItems(1).isEmpty());
  Main->EnableInterface();
  // Handed-over paths that name no folder are named, each with its reason; the start-up switch is no path.
  const QString File = Tree.write("note.txt", "x");
  Main->AddIncludeFolders({Tree.path("gone"), "-wait", "3", File, Tree.path("a")});
  EXPECT_EQ(Messages(), QStringList({"\"" + Tree.path("gone") + "\" does not exist.\n\"" + File +
                                     "\" is a file, not a folder. Only folders can be added.    "}));
  EXPECT_EQ(Main->FolderListItems(1), QStringList{Tree.path("a") + "/"});
  // Both kinds of refusal at once: one message.
  Settings.ScanOptions.Include(soSkipSysAppFolders);
  Main->AddIncludeFolders({"/usr", Tree.mkdir(".h")});
  EXPECT_EQ(Messages(),
            QStringList({"Some folders were not added in accordance with the current program settings   "}));
}

// Thousands of handed-over folders: the list lays its rows out a bounded number of times, not once per new row.
TEST_F(MainWindowTest, ManyHandedOverFoldersCostWorkInProportionToTheirCount) {
  class TCountingDelegate : public QStyledItemDelegate {
   public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
      ++Calls;
      return QStyledItemDelegate::sizeHint(Option, Index);
    }
    mutable qint64 Calls = 0;
  };
  OpenWindow();
  auto* Counter = new TCountingDelegate(Control<QListWidget>(Main.get(), "lbInclude"));
  Control<QListWidget>(Main.get(), "lbInclude")->setItemDelegate(Counter);
  Main->AddIncludeFolders({Tree.mkdir("first")});
  const int N = 1200;
  QStringList Paths;
  for (int I = 0; I < N; ++I) Paths << Tree.mkdir(QStringLiteral("g%1/d%2").arg(I / 40).arg(I));
  Paths << Paths.first() << Tree.path("first");  // already listed
  Counter->Calls = 0;
  Main->AddIncludeFolders(Paths);
  ASSERT_EQ(Main->FolderListItems(1).size(), N + 1);
  EXPECT_EQ(Main->FolderListItems(1).back(), Paths[N - 1] + "/");
  // The last new row is the selected and current one, as after adding one folder.
  EXPECT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->currentRow(), N);
  ASSERT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->selectedItems().size(), 1);
  EXPECT_EQ(Control<QListWidget>(Main.get(), "lbInclude")->selectedItems().front()->text(), Paths[N - 1] + "/");
  EXPECT_LT(Counter->Calls, 4 * N);
}

// ---------------------------------------------------------------------------------------------------------
// Modes

TEST_F(MainWindowTest, EveryModeSwitchShowsItsCaptionColumnsListsAndMasks) {
  UseFakeMailScanners();
  const QString A = Tree.mkdir("a"), M = Tree.mkdir("master"), S = Tree.mkdir("search");
  Main->AddIncludeFolder(A + "/");
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->setText("*.jpg;");

  struct TCase {
    const char* Item;
    std::uint8_t Mode;
    const char* Caption;
    bool MasksEnabled, SizesEnabled;
    int Columns;
  };
  const TCase Cases[] = {
      {"miMusicScan", 3, "Music Scan", true, true, -1},
      {"miEmailMode", 4, "Email Mode", false, false, 8},
      {"miContactsScan", 5, "Contacts Scan", false, false, 9},
      {"miMasterMode", 10, "Folder Comparison", true, true, 6},
      {"miFileSearch", 0, "File Search", true, true, 6},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Item);
    Main->miScanModeCommonClick(Position(C.Item));
    Pump(150);  // deferred column rebuild of the music mode
    EXPECT_EQ(Settings.ComparisonMode(), C.Mode);
    EXPECT_EQ(Control<QLabel>(Main.get(), "lcScanModeCaption")->text(), C.Caption);
    EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->isEnabled(), C.MasksEnabled);
    EXPECT_EQ(Control<QCheckBox>(Main.get(), "chkMinSize")->isEnabled(), C.SizesEnabled);
    if (C.Columns >= 0) {
      EXPECT_EQ(static_cast<int>(Main->Scan()->Model()->Columns().size()), C.Columns);
    }
    EXPECT_EQ(Main->ActiveStep(), 1);
    EXPECT_TRUE(Messages().isEmpty());
    switch (C.Mode) {
      case 3:
        EXPECT_TRUE(Control<QLineEdit>(Main.get(), "edIncFileTypes")->isReadOnly());
        EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), QString::fromLatin1(MainScanLogic::MusicMasks));
        EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});  // modes 0 to 3 share their lists
        EXPECT_TRUE(Control<QAction>(Main.get(), "miDuration")->isChecked());
        EXPECT_GE(Main->Scan()->Model()->ColumnIndex(TResultColumn::rcDuration), 6);
        EXPECT_GE(Main->Scan()->Model()->ColumnIndex(TResultColumn::rcBitRate), 6);
        break;
      case 4:
      case 5:
        EXPECT_TRUE(Main->FolderListItems(1).isEmpty());
        EXPECT_EQ(Control<QWidget>(Main.get(), "layExclude")->isVisibleTo(Main.get()), C.Mode == 4);
        EXPECT_EQ(Control<QAction>(Main.get(), "miDeleteFile")->text(), C.Mode == 4 ? "Delete this email" : "Delete this contact");
        break;
      case 10:
        EXPECT_TRUE(Control<QLabel>(Main.get(), "imgStar")->isVisibleTo(Main.get()));
        EXPECT_TRUE(Main->FolderListItems(1).isEmpty());  // the master lists are stored apart
        EXPECT_EQ(Control<QLabel>(Main.get(), "lbIncludeCaption")->text(), "Select Master Folder");
        Main->AddIncludeFolder(M + "/");
        Main->AddExcludeFolder(S + "/");
        break;
      default:
        EXPECT_FALSE(Control<QLabel>(Main.get(), "imgStar")->isVisibleTo(Main.get()));
        EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
        EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), "*.jpg;");  // kept through the e-mail modes
        EXPECT_EQ(Control<QAction>(Main.get(), "miDeleteFile")->text(), "Delete this file");
    }
  }
  // Folder Comparison again: its own lists come back.
  Main->miScanModeCommonClick(Position("miMasterMode"));
  EXPECT_EQ(Main->FolderListItems(1), QStringList{M + "/"});
  EXPECT_EQ(Main->FolderListItems(2), QStringList{S + "/"});
  EXPECT_TRUE(Settings.fMasterSelectMode);
}

TEST_F(MainWindowTest, FileSearchReturnsToTheLastFileSearchModeAndTheSameModeDoesNothing) {
  UseFakeMailScanners();
  Settings.SetComparisonMode(1);
  QString Error;
  EngineSetCompareMode(1, Settings.CompareOptions, Error);
  Main->miScanModeCommonClick(Position("miEmailMode"));
  EXPECT_EQ(Settings.LastFileSearchMode, 1);
  Main->miScanModeCommonClick(Position("miFileSearch"));
  EXPECT_EQ(Settings.ComparisonMode(), 1);
  EXPECT_EQ(Control<QLabel>(Main.get(), "lcScanModeCaption")->text(), "File Search");
  // The tick shows File Search for mode 1; choosing the active mode changes nothing.
  Main->btnScanModeClick();
  Control<QMenu>(Main.get(), "pmScanMode")->hide();
  EXPECT_TRUE(Control<QAction>(Main.get(), MainLogic::ScanModeMenuItemName(0))->isChecked());
  Main->AddIncludeFolder(Tree.mkdir("x") + "/");
  Main->miScanModeCommonClick(Position("miMusicScan"));
  Main->miScanModeCommonClick(Position("miMusicScan"));
  EXPECT_EQ(Settings.ComparisonMode(), 3);
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);
}

TEST_F(MainWindowTest, AModeTheEngineRefusesLeavesThePreviousOneInTheSettingsFile) {
  // No mail scanner on this machine: the engine refuses the e-mail mode.
  Main->miScanModeCommonClick(Position("miEmailMode"));
  const QStringList M = Messages();
  ASSERT_EQ(M.size(), 1);
  EXPECT_TRUE(M[0].contains("Previous scan mode will be restored")) << M[0].toStdString();
  EXPECT_EQ(Settings.ComparisonMode(), 0);
  EXPECT_EQ(Control<QLabel>(Main.get(), "lcScanModeCaption")->text(), "File Search");
  TZuqIniFile Ini(SettingsFile());
  ASSERT_TRUE(Ini.Load());
  EXPECT_EQ(Ini.ReadInteger("File Search", "ComparisonMode", -1), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Step 1: picker, typing, drop, refusals

TEST_F(MainWindowTest, FoldersAddedByPicker) {
  const QString A = Tree.mkdir("pick");
  Dlg.AnswerPaths({A});
  Main->lSelectFoldersDClick(1);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_EQ(Dlg.Calls.front().Kind, "PickFolder");
  EXPECT_EQ(Dlg.Calls.front().Text, "Include to Scan");
  Dlg.Calls.clear();
  // The exclude side: a folder holding an included one asks, Cancel keeps it out, Ignore lets it in.
  Dlg.AnswerPaths({Tree.root()});
  Dlg.Answer(mrCancel);
  Main->lSelectFoldersDClick(2);
  EXPECT_EQ(Main->ActiveFolderList(), 2);
  EXPECT_TRUE(Main->FolderListItems(2).isEmpty());
  EXPECT_EQ(Dlg.Calls.back().Buttons, mbCancel | mbIgnore);
  Dlg.AnswerPaths({Tree.root()});
  Dlg.Answer(mrIgnore);
  Main->lSelectFoldersDClick(2);
  EXPECT_EQ(Main->FolderListItems(2), QStringList{Tree.root() + "/"});
  // A cancelled picker adds nothing.
  Main->lSelectFoldersDClick(1);
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);
}

TEST_F(MainWindowTest, FoldersAddedByTyping) {
  const QString A = Tree.mkdir("typed/deep");
  Type("  " + Tree.root() + "//typed///deep ");
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  Type(A);  // listed already: nothing, silently
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);
  EXPECT_TRUE(Messages().isEmpty());
  // What is not a folder is named, with the reason.
  const QString File = Tree.write("typed/note.txt", "x");
  Type(Tree.path("missing"));
  Type(File);
  Type(File + "/inside");
  EXPECT_EQ(Messages(), QStringList({"\"" + Tree.path("missing") + "\" does not exist.    ",
                                     "\"" + File + "\" is a file, not a folder. Only folders can be added.    ",
                                     "\"" + File + "/inside\" does not exist.    "}));
  Type("*.tmp");  // a mask is taken only by the exclude list
  EXPECT_EQ(Messages(), QStringList({"\"*.tmp\" does not exist.    "}));
  // The user's click in the exclude list chooses it for what is typed next.
  Main->show();
  QApplication::setActiveWindow(Main.get());
  QTest::mouseClick(Control<QListWidget>(Main.get(), "lbExclude")->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(20, 20));
  Type("*.tmp");
  EXPECT_EQ(Main->FolderListItems(2), QStringList{"*.tmp"});
  Type("*.t|mp");
  EXPECT_EQ(Messages(), QStringList({"Please remove the following symbols from the mask: |    "}));
  // Once the user has gone on elsewhere, a typed folder goes to the include list, though the exclude list is
  // still the active one.
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->setFocus(Qt::MouseFocusReason);
  const QString B = Tree.mkdir("typed/other");
  Type(B);
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{A + "/", B + "/"}));
  EXPECT_EQ(Main->FolderListItems(2), QStringList{"*.tmp"});

  // "Clear List" empties the active list, which it names, only when the user says Yes.
  Dlg.Answer(mrNo);
  Control<QPushButton>(Main.get(), "bClear")->click();
  EXPECT_EQ(Messages(), QStringList{"Are you sure you want to clear the list \"Exclude from Scan\"?    "});
  {
    auto* Clear = Control<QPushButton>(Main.get(), "bClear");
    QEnterEvent Over(QPointF(3, 3), QPointF(3, 3), Clear->mapToGlobal(QPointF(3, 3)));
    QCoreApplication::sendEvent(Clear, &Over);
    EXPECT_EQ(Main->StatusInfo(), QStringLiteral("Clear the list \"Exclude from Scan\""));
    QEvent Out(QEvent::Leave);
    QCoreApplication::sendEvent(Clear, &Out);
  }
  EXPECT_EQ(Main->FolderListItems(2), QStringList{"*.tmp"});
  Dlg.Answer(mrYes);
  Control<QPushButton>(Main.get(), "bClear")->click();
  EXPECT_TRUE(Main->FolderListItems(2).isEmpty());
  EXPECT_EQ(Main->FolderListItems(1).size(), 2);
  Messages();
  Control<QPushButton>(Main.get(), "bClear")->click();  // nothing to clear: no question
  EXPECT_TRUE(Messages().isEmpty());
}

// With tips on (as on a first start), closing the exclude area's tip with its close mark chooses no list: a
// folder typed next goes to Include. Only the user's own click in the Exclude list sends the next one there.
TEST_F(MainWindowTest, ATypedFolderGoesToTheListTheUserChose) {
  const QString A = Tree.mkdir("typed/a"), B = Tree.mkdir("typed/b"), C = Tree.mkdir("typed/c");
  Settings.TurnOnTipMode = true;
  Main->resize(1048, 766);
  Main->show();
  auto* Exclude = Control<QListWidget>(Main.get(), "lbExclude");
  auto* Edit = Control<QLineEdit>(Main.get(), "cleDirectory");
  auto TypeAndEnter = [&](const QString& Path) {
    QTest::mouseClick(Edit, Qt::LeftButton);
    Edit->clear();
    QTest::keyClicks(Edit, Path);
    QTest::keyClick(Edit, Qt::Key_Return);
  };

  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  // The pointer comes over the exclude list, its tip shows, and the pointer goes on to the tip's close mark,
  // which closes the tip.
  auto MoveTo = [&](const QPoint& Global) {
    QCursor::setPos(Global);
    QTest::mouseMove(Main.get(), Main->mapFromGlobal(Global));
  };
  MoveTo(Exclude->viewport()->mapToGlobal(QPoint(40, 40)));
  MoveTo(Exclude->viewport()->mapToGlobal(QPoint(60, 60)));
  TfmBalloonHint* Tip = CurrentBalloonHint();
  ASSERT_TRUE(Tip && Tip->isVisible());
  ASSERT_EQ(Main->Look()->ShownTip(), 2);
  const QPoint Mark = Tip->mapToGlobal(Tip->CloseRect().center().toPoint());
  MoveTo(Mark);
  ASSERT_TRUE(Tip->isVisible());
  QTest::mouseClick(Tip, Qt::LeftButton, Qt::NoModifier, Tip->mapFromGlobal(Mark));
  EXPECT_FALSE(Tip->isVisible());
  EXPECT_FALSE(Exclude->hasFocus());
  TypeAndEnter(A);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_TRUE(Main->FolderListItems(2).isEmpty());

  // The user's click in the Exclude list, then the path edit: Exclude.
  QTest::mouseClick(Exclude->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  TypeAndEnter(B);
  EXPECT_EQ(Main->FolderListItems(2), QStringList{B + "/"});
  // A click in the Include list (below its rows) chooses Include again.
  auto* Include = Control<QListWidget>(Main.get(), "lbInclude");
  QTest::mouseClick(Include->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, Include->viewport()->height() - 10));
  TypeAndEnter(C);
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{A + "/", C + "/"}));
  EXPECT_EQ(Main->FolderListItems(2), QStringList{B + "/"});
}

// The first start's "Select folders" tip, shown from the path bar, has its close mark over the Exclude list: a
// real click there (sent to the window, which hands it to whatever lies under the pointer) closes the tip and
// chooses no list, so the folder typed next + Enter goes to Include.
TEST_F(MainWindowTest, ClosingTheSelectFoldersTipOverTheExcludeListChoosesNoList) {
  const QString A = Tree.mkdir("tip/a");
  Settings.TurnOnTipMode = true;
  Main->resize(1048, 766);
  Main->show();
  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  auto* Exclude = Control<QListWidget>(Main.get(), "lbExclude");
  auto* Edit = Control<QLineEdit>(Main.get(), "cleDirectory");
  const QPoint OverEdit = Edit->mapToGlobal(QPoint(20, Edit->height() / 2));
  QCursor::setPos(OverEdit);
  QTest::mouseMove(Main.get(), Main->mapFromGlobal(OverEdit));
  QTest::mouseMove(Main.get(), Main->mapFromGlobal(OverEdit) + QPoint(5, 0));
  // The tip deletes itself once closed: held by a guarded pointer.
  QPointer<TfmBalloonHint> Tip = CurrentBalloonHint();
  ASSERT_TRUE(Tip && Tip->isVisible());
  ASSERT_EQ(Main->Look()->ShownTip(), 1);
  const QPoint Mark = Tip->mapTo(Main.get(), Tip->CloseRect().center().toPoint());
  const QRect ExcludeArea(Exclude->mapTo(Main.get(), QPoint(0, 0)), Exclude->size());
  EXPECT_TRUE(ExcludeArea.contains(Mark)) << "the tip's close mark no longer lies over the Exclude list";
  QCursor::setPos(Main->mapToGlobal(Mark));
  QTest::mouseMove(Main->windowHandle(), Mark);
  QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier, Mark);
  Pump(50);
  EXPECT_TRUE(Tip.isNull() || !Tip->isVisible());
  QTest::mouseClick(Edit, Qt::LeftButton);
  Edit->clear();
  QTest::keyClicks(Edit, A);
  QTest::keyClick(Edit, Qt::Key_Return);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_TRUE(Main->FolderListItems(2).isEmpty());
}

// On a first start the welcome screen and its tips close before the window is used, and a tip closes over the
// exclude list: the click that brings the window back to the front reaches the list before the window hands
// the list its focus back. That focus takes no choice back: the folder typed next goes to Exclude. A tip closed
// with Escape chooses nothing either.
TEST_F(MainWindowTest, AClickedListStaysChosenWhenTheWindowComesBackToTheFront) {
  const QString A = Tree.mkdir("front/a"), B = Tree.mkdir("front/b"), C = Tree.mkdir("front/c");
  Settings.TurnOnTipMode = true;
  Main->resize(1048, 766);
  Main->show();
  auto* Exclude = Control<QListWidget>(Main.get(), "lbExclude");
  auto* Edit = Control<QLineEdit>(Main.get(), "cleDirectory");
  auto TypeAndEnter = [&](const QString& Path) {
    QTest::mouseClick(Edit, Qt::LeftButton);
    Edit->clear();
    QTest::keyClicks(Edit, Path);
    QTest::keyClick(Edit, Qt::Key_Return);
  };
  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));

  // The exclude area's tip shows while the list has the keyboard focus, and Escape closes it.
  Exclude->setFocus(Qt::OtherFocusReason);
  for (const QPoint& P : {QPoint(40, 40), QPoint(60, 60)}) {
    const QPoint Over = Exclude->viewport()->mapToGlobal(P);
    QCursor::setPos(Over);
    QTest::mouseMove(Main.get(), Main->mapFromGlobal(Over));
  }
  TfmBalloonHint* Tip = CurrentBalloonHint();
  ASSERT_TRUE(Tip && Tip->isVisible());
  ASSERT_EQ(Main->Look()->ShownTip(), 2);
  QTest::keyClick(Exclude, Qt::Key_Escape);
  EXPECT_FALSE(Tip->isVisible());
  EXPECT_TRUE(Main->isVisible());  // Escape closes the tip, not the window
  TypeAndEnter(A);
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_TRUE(Main->FolderListItems(2).isEmpty());

  // Another window has the front (a dialog just closed); the list keeps the focus the window will give back.
  Exclude->setFocus(Qt::OtherFocusReason);
  QWidget Other;
  Other.resize(200, 100);
  Other.show();
  QApplication::setActiveWindow(&Other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
  ASSERT_FALSE(Main->isActiveWindow());
  // The click in the empty Exclude list comes first, then the window is in front and the list gets its focus.
  QTest::mouseClick(Exclude->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  QApplication::setActiveWindow(Main.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
  EXPECT_TRUE(Exclude->hasFocus());
  TypeAndEnter(B);
  EXPECT_EQ(Main->FolderListItems(2), QStringList{B + "/"});
  // A click anywhere else in the window (here the mask edit) ends the choice.
  QTest::mouseClick(Control<QLineEdit>(Main.get(), "edIncFileTypes"), Qt::LeftButton);
  TypeAndEnter(C);
  EXPECT_EQ(Main->FolderListItems(1), (QStringList{A + "/", C + "/"}));
  EXPECT_EQ(Main->FolderListItems(2), QStringList{B + "/"});
}

TEST_F(MainWindowTest, FoldersAddedByDropWithTheRefusals) {
  const QString A = Tree.mkdir("dropped"), Hidden = Tree.mkdir(".hidden");
  const QString File = Tree.write("file.txt", "x");
  Drop(Control<QListWidget>(Main.get(), "lbInclude"), {A, File});
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_TRUE(Messages().isEmpty());  // a dropped file is ignored silently

  // Refusals are deferred so the drop ends first; one warning each.
  Drop(Control<QListWidget>(Main.get(), "lbInclude"), {Hidden});
  EXPECT_TRUE(Dlg.Calls.empty());
  Pump(250);
  EXPECT_EQ(Messages(), QStringList({"Some folders cannot be added, because \"Include Hidden Objects\" option is "
                                     "not enabled   "}));
  Settings.ScanOptions.Include(soSkipSysAppFolders);
  Drop(Control<QListWidget>(Main.get(), "lbInclude"), {"/usr/share"});
  Pump(250);
  EXPECT_EQ(Messages(), QStringList({"Some folders cannot be added because \"Skip System and Application folders\" "
                                     "option is enabled   "}));
  Settings.PermanentExclusions = {Tree.path("excluded")};
  Drop(Control<QListWidget>(Main.get(), "lbInclude"), {Tree.mkdir("excluded/inner")});
  Pump(250);
  const QStringList M = Messages();
  ASSERT_EQ(M.size(), 1);
  EXPECT_TRUE(M[0].startsWith("This folder cannot be selected because it's been added to the exclusion list."));
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);

  // The exclude side takes folders without the special checks; a drop activates its side.
  Drop(Control<QListWidget>(Main.get(), "lbExclude"), {Hidden});
  EXPECT_EQ(Main->ActiveFolderList(), 2);
  EXPECT_EQ(Main->FolderListItems(2), QStringList{Hidden + "/"});
  // Nothing is dropped outside the file modes, nor while the window is locked.
  Main->DisableInterface();
  Drop(Control<QListWidget>(Main.get(), "lbInclude"), {Tree.mkdir("later")});
  Main->EnableInterface();
  EXPECT_EQ(Main->FolderListItems(1).size(), 1);
}

TEST_F(MainWindowTest, RemovingFoldersAndTypingMasks) {
  const QString A = Tree.mkdir("r1"), B = Tree.mkdir("r2");
  Main->AddIncludeFolder(A + "/");
  Main->AddIncludeFolder(B + "/");
  Control<QListWidget>(Main.get(), "lbInclude")->clearSelection();
  Main->bRemoveClick();
  // The list selects its last item when nothing is selected, so the first removal takes B.
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  QTest::keyClick(Control<QListWidget>(Main.get(), "lbInclude"), Qt::Key_Delete);
  EXPECT_TRUE(Main->FolderListItems(1).isEmpty());
  Main->bRemoveClick();
  EXPECT_EQ(Messages(), QStringList({"No items selected. Please select the folder you want to remove.    "}));

  // A refused character typed into a mask is explained and taken out again.
  Control<QLineEdit>(Main.get(), "edExcFileTypes")->setFocus();
  QTest::keyClicks(Control<QLineEdit>(Main.get(), "edExcFileTypes"), "*.t:");
  EXPECT_EQ(Control<QLineEdit>(Main.get(), "edExcFileTypes")->text(), "*.t");
  EXPECT_EQ(Messages(), QStringList({"The following symbols are invalid for the mask: :     "}));

  // The limit boxes switch their number and unit boxes.
  EXPECT_FALSE(Control<QDoubleSpinBox>(Main.get(), "nbMinSize")->isEnabled());
  Control<QCheckBox>(Main.get(), "chkMinSize")->setChecked(true);
  EXPECT_TRUE(Control<QDoubleSpinBox>(Main.get(), "nbMinSize")->isEnabled() &&
              Control<QComboBox>(Main.get(), "cbMinSize")->isEnabled());
}

// ---------------------------------------------------------------------------------------------------------
// Storage and closing

TEST_F(MainWindowTest, ListsMasksAndLimitsAreStoredAndRestoredPerMode) {
  UseFakeMailScanners();
  const QString A = Tree.mkdir("keep"), X = Tree.mkdir("keep/tmp");
  Main->AddIncludeFolder(A + "/");
  Main->SetActiveFolderList(2);
  Main->AddExcludeFolder(X + "/");
  Control<QLineEdit>(Main.get(), "edIncFileTypes")->setText("*.png;");
  Control<QCheckBox>(Main.get(), "chkMaxSize")->setChecked(true);
  Control<QDoubleSpinBox>(Main.get(), "nbMaxSize")->setValue(700);
  Control<QComboBox>(Main.get(), "cbMaxSize")->setCurrentIndex(2);
  // A size that fits the test display (offscreen, narrower than 1000): a larger one is fitted to it on the way back.
  Main->resize(885, 700);
  Main->SaveModeFolderLists();
  // The switch to the e-mail mode saves the file-search storage; the way back reloads it.
  Main->miScanModeCommonClick(Position("miEmailMode"));
  EXPECT_FALSE(Control<QCheckBox>(Main.get(), "chkMaxSize")->isChecked());
  Main->miScanModeCommonClick(Position("miFileSearch"));
  EXPECT_TRUE(Control<QCheckBox>(Main.get(), "chkMaxSize")->isChecked());
  Main.reset();

  TZuqIniFile Ini(SettingsFile());
  ASSERT_TRUE(Ini.Load());
  EXPECT_EQ(Ini.ReadString("User", "IncludeMasks", "?"), "*.png;");
  EXPECT_EQ(Ini.ReadString("User", "IncludePaths", ""), MainLogic::EncodeFolderList({A + "/"}));

  Main = std::make_unique<TfmMain>();
  EXPECT_EQ(Main->FolderListItems(1), QStringList{A + "/"});
  EXPECT_EQ(Main->FolderListItems(2), QStringList{X + "/"});
  EXPECT_EQ(Control<QLineEdit>(Main.get(), "edIncFileTypes")->text(), "*.png;");
  EXPECT_TRUE(Control<QCheckBox>(Main.get(), "chkMaxSize")->isChecked());
  EXPECT_EQ(Control<QDoubleSpinBox>(Main.get(), "nbMaxSize")->value(), 700);
  EXPECT_EQ(Control<QComboBox>(Main.get(), "cbMaxSize")->currentIndex(), 2);
  EXPECT_EQ(Main->size(), QSize(885, 700));

  // A folder put on the exclusion list since is dropped when the lists are loaded.
  Settings.PermanentExclusions = {A};
  Main.reset();
  Main = std::make_unique<TfmMain>();
  EXPECT_TRUE(Main->FolderListItems(1).isEmpty());
}

TEST_F(MainWindowTest, ClosingAsksSavesAndStopsAScan) {
  Settings.ShowConfMessages = true;
  const QString A = Tree.mkdir("closing");
  Main->AddIncludeFolder(A + "/");
  Dlg.Answer(mrNo);
  EXPECT_FALSE(Main->close());
  EXPECT_EQ(Dlg.Calls.back().Kind, "MessageDlg");
  EXPECT_EQ(Dlg.Calls.back().Text, "Are you sure you want to close the application?    ");
  // With an undoable batch and items left the question carries the undo note.
  Main->ActionHistory().ActionNo = 1;
  Tree.writeRandom("closing/one.bin", 4096, 7);
  Tree.writeRandom("closing/two.bin", 4096, 7);
  QStringList Paths{A};
  EngineSetIncludeFilePaths(&Paths);
  EngineSetIncludeFileMasks("*.*");
  bool Finished = false;
  EngineSetOnFinishedScan([&Finished](const TScanEngineSummaryInfo&) { Finished = true; });
  EngineBuildFileList(Main->Scan()->Model(), Settings.ScanOptions);
  ASSERT_TRUE(WaitFor([&] { return Finished; }, 60000));
  ASSERT_GT(EngineRealItemCount(), 0);
  Dlg.Answer(mrNo);
  EXPECT_FALSE(Main->close());
  EXPECT_EQ(Dlg.Calls.back().Kind, "MessageDlgNote");
  EXPECT_EQ(Dlg.Calls.back().Extra, "You can still UNDO your last changes before exiting.    ");

  // Closing during a scan: the cancel flag goes up and the window goes without waiting for the finish event.
  for (int I = 0; I < 300; ++I) Tree.writeRandom(QStringLiteral("closing/many/f%1.bin").arg(I), 2048, I % 7);
  Finished = false;
  EngineBuildFileList(Main->Scan()->Model(), Settings.ScanOptions);
  Dlg.Answer(mrYes);
  EXPECT_TRUE(Main->close());
  EXPECT_TRUE(Main->Exiting());
  Main.reset();  // frees the engine, which waits for its worker
  EXPECT_EQ(GetScanEngine(), nullptr);
  TZuqIniFile Ini(SettingsFile());
  ASSERT_TRUE(Ini.Load());
  EXPECT_EQ(Ini.ReadString("User", "IncludePaths", ""), MainLogic::EncodeFolderList({A + "/"}));
}

TEST_F(MainWindowTest, DeferredCommandsRunOnceAndTheLastArmedWins) {
  int First = 0, Second = 0;
  Main->DeferCommand([&] { ++First; });
  Main->DeferCommand([&] { ++Second; });
  Pump(300);
  EXPECT_EQ(First, 0);
  EXPECT_EQ(Second, 1);
  EXPECT_FALSE(Control<QTimer>(Main.get(), "RunTimer")->isActive());
}

