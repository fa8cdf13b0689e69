// Screenshots of a scan in the main window, in a private home: step 1 with the demo library's folders, step 2
// while the scan compares files (ring, texts and the quote panel), step 2 after it (the counters), step 3 with
// the results, the category bar and the pie chart, and step 2 after a scan stopped while it compared. Run it under a display (take-scan-screenshots.sh uses
// xvfb-run).
//
//   twinlark-scan-screenshots --out DIR [--lang CODE] [--master]
//
// With --master, only the master-select mode's pictures: step 2's counters with the master files under them and
// step 3 with the status bar's master figure of the current row's group.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>

#include "../WindowControls.h"
#include "DemoTree.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqMainScanLogic.h"

namespace {

bool Save(const QImage& Image, const QString& File) {
  const bool Ok = !Image.isNull() && Image.save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral("docs/screenshots"), Lang = QStringLiteral("en");
  bool MasterOnly = false;
  for (int I = 1; I < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--master")) MasterOnly = true;
    else if (I + 1 >= argc) break;
    else if (A == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/scan-shots-XXXXXX"));
  if (!Home.isValid()) return 2;
  ScanUiTools::UsePrivateHome(Home.path());

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = false;
  Settings.TurnOnTipMode = false;
  Settings.ShowPreview = true;
  Settings.AutoSaveDuplicateList = false;
  // The demo library lives in the temporary folder, which a scan skips by default.
  Settings.ScanOptions.Exclude(soSkipTemp);
  Settings.TranslationLanguageCode = Lang;
  // The tool lives in build/tools/scan-ui; the program's language folder is build/src/Languages.
  TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));
  if (LanguageController()) LanguageController()->SetLanguage(Lang);
  QDir().mkpath(Out);
  // The library has the look of a user's home; it is made for the pictures and removed afterwards.
  QTemporaryDir Demo(QDir::tempPath() + QStringLiteral("/alex-XXXXXX"));
  if (!Demo.isValid()) return 2;
  const QStringList Folders = ScanUiTools::WriteDemoLibrary(Demo.path(), 40000, 4096);
  // What a home holds besides: hidden files and folders, links and empty files, which the scan passes over and
  // names in its note.
  if (!Folders.isEmpty()) {
    const QString Home = Folders.first();
    QDir().mkpath(Home + QStringLiteral("/.cache"));
    for (const QString& Name : {QStringLiteral("/.cache/thumb.db"), QStringLiteral("/.bash_history"),
                                QStringLiteral("/empty.txt"), QStringLiteral("/new.txt")}) {
      QFile F(Home + Name);
      if (F.open(QIODevice::WriteOnly) && !Name.endsWith(QLatin1String(".txt"))) F.write("hidden");
    }
    QFile::link(Home + QStringLiteral("/.bash_history"), Home + QStringLiteral("/history-link"));
  }

  int Failed = 0;
  if (MasterOnly && !Folders.isEmpty()) {
    // The holiday pictures as the master folder, the phone's backup compared with it.
    Settings.fMasterSelectMode = true;
    TfmMain Main;
    Main.resize(1048, 766);
    Main.show();
    Wait(500);
    Main.AddIncludeFolder(Folders.first() + QStringLiteral("Holidays 2024"));
    Main.AddExcludeFolder(Folders.first() + QStringLiteral("Phone backup"));
    Control<QPushButton>(&Main, "crbStart")->click();
    QElapsedTimer T;
    T.start();
    while (Main.Scan()->StartTag() != 0 && T.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    Wait(1600);  // the fade to the counters
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-master-step2-") + Lang + QStringLiteral(".png")))
      ++Failed;
    Control<QPushButton>(&Main, "crbStart")->click();
    Wait(800);
    Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(0);
    Wait(300);
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-master-step3-") + Lang + QStringLiteral(".png")))
      ++Failed;
    Main.close();
    Settings.fMasterSelectMode = false;
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    return Failed == 0 ? 0 : 1;
  }
  {
    TfmMain Main;
    Main.resize(1048, 766);
    Main.show();
    Wait(500);
    Main.AddIncludeFolders(Folders);
    Main.SetActiveFolderList(1);
    Wait(500);
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step1-") + Lang + QStringLiteral(".png"))) ++Failed;

    // Step 2 during the scan: a picture of the comparison about half way. The comparison of the demo library
    // takes a fraction of a second and taking a picture holds the window for a while, so the progress is polled
    // as often as possible and the picture taken the moment the figure is near the middle; a scan that slipped
    // past it is run again (a few times at most), and a picture of the walk stands in when all did.
    TMainScan* S = Main.Scan();
    QPushButton* Rescan = Control<QPushButton>(&Main, "crbRescan");
    QProgressBar* Progress = Control<QProgressBar>(&Main, "pbProgress");
    QLabel* Status = Control<QLabel>(&Main, "txtProgressStatus");
    QImage Best;
    bool Middle = false;
    QElapsedTimer T;
    for (int Attempt = 0; Attempt < 4 && !Middle; ++Attempt) {
      if (Attempt == 0) {
        Control<QPushButton>(&Main, "crbStart")->click();
      } else {
        Wait(1100);  // past the start button's double-click guard
        S->crbStartClick(Rescan);
      }
      T.start();
      while (S->StartTag() != 0 && T.elapsed() < 120000 && !Middle) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        if (S->StartTag() == 0) break;
        S->UpdateScanProgress();
        const int P = Progress->value();
        const bool Comparing = Status->text() != TranslateText(QStringLiteral("SCANNING"));
        Middle = Comparing && P >= 35 && P <= 65;
        if (Middle || (Best.isNull() && !Comparing && T.elapsed() > 300)) Best = Main.grab().toImage();
      }
      while (S->StartTag() != 0 && T.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!Save(Best, Out + QStringLiteral("/scan-step2-progress-") + Lang + QStringLiteral(".png"))) ++Failed;
    // The ring at its end, with the finished word inside it, as the fade to the counters begins.
    Wait(60);
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step2-finished-ring-") + Lang + QStringLiteral(".png")))
      ++Failed;
    Wait(1600);  // the fade to the counters
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step2-done-") + Lang + QStringLiteral(".png")))
      ++Failed;

    // Step 3: the main button keeps the original names and shows the results.
    Control<QPushButton>(&Main, "crbStart")->click();
    Wait(800);
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step3-results-") + Lang + QStringLiteral(".png")))
      ++Failed;

    // The status bar of step 3 at the narrowest window and a common width: the note of what was not scanned.
    for (const QSize Size : {QSize(1024, 768), QSize(1280, 800)}) {
      Main.resize(Size);
      Wait(500);
      const QImage Whole = Main.grab().toImage();
      if (!Save(Whole.copy(0, Whole.height() - 120, Whole.width(), 120),
                Out + QStringLiteral("/scan-step3-status-%1-").arg(Size.width()) + Lang + QStringLiteral(".png")))
        ++Failed;
    }
    Main.resize(1048, 766);
    Wait(300);

    // Step 3's status line after a mail scan that could not read two messages, in a window 1280 pixels wide (a
    // maximised window on a small screen): the whole note must be seen, not cut.
    {
      TScanSkipInfo Skips;
      Skips.Mode = 4;
      Skips.UnreadableFiles = 2;
      QLabel* Note = Control<QLabel>(&Main, "edScanNote");
      Note->setText(MainScanLogic::ScanStatusNote(false, Skips));
      Note->setVisible(true);
      Main.resize(1280, 766);
      Wait(500);
      if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step3-unread-") + Lang + QStringLiteral(".png")))
        ++Failed;
      // A long note of several kinds of things not scanned, in the narrowest window: it wraps on its own row
      // under the figures, and the grid and the step buttons keep their room above it.
      TScanSkipInfo Many;
      Many.EmptyFiles = 2;
      Many.SymLinks = 1;
      Many.HiddenFiles = 14;
      Many.HiddenFolders = 3;
      Many.SystemFiles = 2;
      Many.CompressedFiles = 1;
      Many.MaskFiles = 5;
      Many.SizeLimitFiles = 12;
      Many.SpecialFiles = 1;
      Note->setText(MainScanLogic::ScanStatusNote(false, Many));
      // And in a large window, where it fits on one line.
      for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        Main.resize(Size);
        Wait(500);
        if (!Save(Main.grab().toImage(),
                  Out + QStringLiteral("/scan-step3-longnote-%1-").arg(Size.width()) + Lang + QStringLiteral(".png")))
          ++Failed;
      }
      Main.resize(1048, 766);
      Note->setVisible(false);
    }

    // A scan stopped while it compares: step 2 says so under the figures of what it had looked at.
    Main.SetActiveStep(2, true);
    Wait(1100);  // past the start button's double-click guard
    S->crbStartClick(Rescan);
    T.restart();
    // The engine is told to stop at once (the stop button would take the click for a second start click).
    while (S->StartTag() == 1 && T.elapsed() < 120000) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      S->UpdateScanProgress();
      if (Status->text() != TranslateText(QStringLiteral("SCANNING")) && Progress->value() >= 30) {
        EngineStop();
        break;
      }
    }
    while (S->StartTag() != 0 && T.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    Wait(1600);  // the fade to the counters
    if (!Save(Main.grab().toImage(), Out + QStringLiteral("/scan-step2-stopped-") + Lang + QStringLiteral(".png")))
      ++Failed;
    Main.close();
  }
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return Failed == 0 ? 0 : 1;
}
