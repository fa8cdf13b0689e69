// Takes screenshots of the main window in a private environment (its own settings, folders and runtime folder,
// so the user's settings are never read or written): step 1 with empty lists (drop hints and arrows), its first
// start's tip at the path bar and step 1 with folders, and step 3 after a scan of a small photo and document collection with the preview pane open, at
// a wide and at a narrow window, in the language asked for.
//
// With "--only small" it takes, instead, the window at its smallest size: step 3 of a file scan and of the e-mail
// mode (no category bar), the Search / Filter window and the program's own file properties box. With "--only
// fitted", the screen with the window opened from bounds a larger screen left in the settings. With "--only
// pictures", step 3 of the similar-pictures mode with a copy beside the picture its group keeps, and with the kept
// picture beside the group's next member.
//
//   twinlark-screenshots --out DIR [--lang CODE] [--only small|fitted|pictures]
#include <QApplication>
#include <QDir>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTransform>

#include <cstdio>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "engine/zuqPicturePrint.h"
#include "imaging/zuqPictureReader.h"
#include "platform/zuqIniFile.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "ui/dialogs/zuqFilePropertiesDlg.h"
#include "ui/dialogs/zuqSearchFilterDlg.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainPreview.h"
#include "ui/zuqMainScan.h"

namespace {

bool Shot(QWidget* W, const QString& File) {
  Wait(700);
  const bool Ok = W->grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  return Ok;
}

// A landscape picture drawn for the demo: sky, sun, hills.
void WritePhoto(const QString& Path, int Seed) {
  QImage I(640, 420, QImage::Format_RGB32);
  QPainter P(&I);
  QLinearGradient Sky(0, 0, 0, 420);
  Sky.setColorAt(0, QColor(60 + Seed * 20, 140, 220));
  Sky.setColorAt(1, QColor(250, 200 - Seed * 15, 150));
  P.fillRect(I.rect(), Sky);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 230, 120));
  P.drawEllipse(QPointF(180 + Seed * 120, 150), 48, 48);
  P.setBrush(QColor(60, 130 - Seed * 10, 80));
  P.drawEllipse(QPointF(120, 470), 360, 170);
  P.setBrush(QColor(40, 105, 70));
  P.drawEllipse(QPointF(520, 490), 330, 170);
  P.end();
  QDir().mkpath(QFileInfo(Path).absolutePath());
  I.save(Path, "PNG");
}

void WriteText(const QString& Path, const QByteArray& Data) {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile F(Path);
  if (F.open(QIODevice::WriteOnly)) F.write(Data);
}

// Step 3 after a scan of Root, the first picture selected and previewed, at two window sizes.
int ShootStep3(const QString& Root, const QString& Out, const QString& Lang) {
  int Failed = 0;
  Settings.ShowPreview = true;
  Settings.TurnOnTipMode = false;
  Settings.ScanOptions.Exclude(soSkipTemp);  // the demo collection lives in the temporary folder
  TfmMain Main;
  Main.resize(1400, 860);
  Main.show();
  Main.AddIncludeFolders({Root + QLatin1Char('/')});
  Main.Scan()->crbStartClick(Control<QPushButton>(&Main, "crbStart"));
  QElapsedTimer T;
  T.start();
  while ((Main.Scan()->StartTag() != 0 || IsScanRunning() || Main.Scan()->Model()->RowCount() == 0) &&
         T.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  Main.SetActiveStep(3, true);
  Wait(300);
  for (int R = 0; R < Main.Scan()->Model()->RowCount(); ++R) {
    QString Name;
    GetItemFullName(EngineItem(R), Name);
    if (Name.endsWith(QLatin1String("Lake at dawn.png"))) {
      Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(R);
      break;
    }
  }
  Main.Preview()->UpdatePreview();
  Wait(800);
  if (!Shot(&Main, Out + QStringLiteral("/step3-preview-wide-") + Lang + QStringLiteral(".png"))) ++Failed;
  Main.resize(885, 640);  // the smallest the window gets
  Wait(300);
  Main.Preview()->UpdatePreview();
  if (!Shot(&Main, Out + QStringLiteral("/step3-preview-narrow-") + Lang + QStringLiteral(".png"))) ++Failed;
  Main.close();
  return Failed;
}

// Step 3 of the similar-pictures mode after a scan of Root: a copy selected (the turned one, as large and the larger
// file, is kept), the preview showing it beside the picture its group keeps.
int ShootSimilarPictures(const QString& Root, const QString& Out, const QString& Lang) {
  Settings.ShowPreview = true;
  Settings.TurnOnTipMode = false;
  Settings.ScanOptions.Exclude(soSkipTemp);
  Settings.SetComparisonMode(cmSimilarPictures);
  twinlark::pictures::InstallFormatPictureDecoder();
  TfmMain Main;
  Main.resize(MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);  // as a first start opens it
  Main.show();
  Main.AddIncludeFolders({Root + QLatin1Char('/')});
  Main.Scan()->crbStartClick(Control<QPushButton>(&Main, "crbStart"));
  QElapsedTimer T;
  T.start();
  while ((Main.Scan()->StartTag() != 0 || IsScanRunning() || Main.Scan()->Model()->RowCount() == 0) &&
         T.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  Main.SetActiveStep(3, true);
  Wait(300);
  for (int R = 0; R < Main.Scan()->Model()->RowCount(); ++R) {
    QString Name;
    GetItemFullName(EngineItem(R), Name);
    if (Name.endsWith(QLatin1String("Holidays 2024/Lake at dawn.png"))) {
      Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(R);
      break;
    }
  }
  Main.Preview()->UpdatePreview();
  Wait(1000);
  int Failed = Shot(&Main, Out + QStringLiteral("/step3-similar-pictures-") + Lang + QStringLiteral(".png")) ? 0 : 1;
  // The kept picture's own row: it stands beside the group's next member.
  for (int R = 0; R < Main.Scan()->Model()->RowCount(); ++R) {
    const PFileItem Item = EngineItem(R);
    if (Item && Item->DupGroup == 1 && Item->Picture && Item->Picture->Kept) {
      Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(R);
      break;
    }
  }
  Main.Preview()->UpdatePreview();
  Wait(1000);
  if (!Shot(&Main, Out + QStringLiteral("/step3-similar-pictures-kept-") + Lang + QStringLiteral(".png"))) ++Failed;
  Main.close();
  return Failed;
}

// The mail program of the e-mail mode does not exist here: a stand-in that connects and finds nothing lets the
// window show the mode.
class TStandInMailScanner : public TOlMailScannerBase {
 public:
  void Connect() override {}

 protected:
  QString NotAvailableMessage() const override { return QString(); }
};

// The window at its smallest (885 x 600): step 3 after a scan of Root with a long path selected, step 3 of the
// e-mail mode, the Search / Filter window and the properties box of a file.
int ShootSmallest(const QString& Root, const QString& Out, const QString& Lang) {
  int Failed = 0;
  Settings.ShowPreview = true;
  Settings.TurnOnTipMode = false;
  Settings.ScanOptions.Exclude(soSkipTemp);
  const QString Suffix = QLatin1Char('-') + Lang + QStringLiteral(".png");
  {
    TfmMain Main;
    Main.resize(885, 600);
    Main.show();
    Main.AddIncludeFolders({Root + QLatin1Char('/')});
    Main.Scan()->crbStartClick(Control<QPushButton>(&Main, "crbStart"));
    QElapsedTimer T;
    T.start();
    while ((Main.Scan()->StartTag() != 0 || IsScanRunning() || Main.Scan()->Model()->RowCount() == 0) &&
           T.elapsed() < 20000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    Main.SetActiveStep(3, true);
    Wait(300);
    Control<TZuqGrid>(&Main, "sgFileList")->SetSelected(0);
    Main.Preview()->UpdatePreview();
    Wait(800);
    if (!Shot(&Main, Out + QStringLiteral("/small-step3-files") + Suffix)) ++Failed;
    {
      TfmSearchFilterDlg Search(&Main);
      Search.show();
      if (!Shot(&Search, Out + QStringLiteral("/small-search-filter") + Suffix)) ++Failed;
    }
    {
      QString Name;
      GetItemFullName(EngineItem(0), Name);
      TfmFileProperties Box(Name, &Main);
      Box.show();
      if (!Shot(&Box, Out + QStringLiteral("/small-file-properties") + Suffix)) ++Failed;
    }
    Main.close();
  }
  {
    SetOlScannerFactory([](TOlScannerClass) -> std::shared_ptr<TOlScannerBase> {
      return std::make_shared<TStandInMailScanner>();
    });
    Settings.SetComparisonMode(cmEmails);
    TfmMain Main;
    Main.resize(885, 600);
    Main.show();
    Main.SetActiveStep(3, true);
    if (!Shot(&Main, Out + QStringLiteral("/small-step3-email") + Suffix)) ++Failed;
    Main.close();
    Settings.SetComparisonMode(cmCrcAndSize);
    SetOlScannerFactory(nullptr);
  }
  return Failed;
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral("."), Lang = QStringLiteral("en"), Only;
  for (int I = 1; I + 1 < argc; ++I) {
    if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
    else if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--only")) Only = QString::fromLocal8Bit(argv[++I]);
  }
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/home-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  UsePrivateHome(H);

  QApplication App(argc, argv);
  StartShotApplication(Out, Lang);
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = false;

  int Failed = 0;
  if (Only == QLatin1String("fitted")) {
    // Bounds a larger screen left in the settings: the window opens fitted to this screen (take-screenshots.sh
    // runs this on a 1024x768 one), the whole of it and its buttons on the screen.
    TZuqIniFile& Ini = Settings.GeSettingsIniFile();
    Ini.WriteInteger(QStringLiteral("User"), QStringLiteral("MainFormLeft"), 600);
    Ini.WriteInteger(QStringLiteral("User"), QStringLiteral("MainFormTop"), 300);
    Ini.WriteInteger(QStringLiteral("User"), QStringLiteral("MainFormWidth"), 1700);
    Ini.WriteInteger(QStringLiteral("User"), QStringLiteral("MainFormHeight"), 1050);
    Settings.KeepUserSettings = true;
    TfmMain Main;
    Main.show();
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 800) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QScreen* S = Main.screen();
    const QImage Screen = S ? S->grabWindow(0).toImage() : QImage();
    const QString File = Out + QStringLiteral("/main-fitted-") + QString::number(S ? S->size().width() : 0) +
                         QLatin1Char('-') + Lang + QStringLiteral(".png");
    const bool Ok = !Screen.isNull() && Screen.save(File, "PNG");
    QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
    if (!Ok) ++Failed;
    Main.close();
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    return Failed == 0 ? 0 : 1;
  }
  if (Only == QLatin1String("pictures")) {
    // One photo as a collection holds it: the original, a smaller export, a copy turned by a quarter, and another.
    QTemporaryDir Demo(QDir::tempPath() + QStringLiteral("/collection-XXXXXX"));
    const QString R = Demo.path();
    WritePhoto(R + QStringLiteral("/Pictures/Holidays 2024/Lake at dawn.png"), 0);
    const QImage Lake(R + QStringLiteral("/Pictures/Holidays 2024/Lake at dawn.png"));
    QDir().mkpath(R + QStringLiteral("/Phone export"));
    Lake.scaled(320, 210, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .save(R + QStringLiteral("/Phone export/IMG_0412.jpg"), "JPEG", 80);
    Lake.transformed(QTransform().rotate(90)).save(R + QStringLiteral("/Phone export/Lake at dawn (turned).jpg"), "JPEG", 85);
    WritePhoto(R + QStringLiteral("/Pictures/Family/Garden party.png"), 1);
    WritePhoto(R + QStringLiteral("/Old laptop/Garden party (copy).png"), 1);
    WritePhoto(R + QStringLiteral("/Pictures/Family/Hills.png"), 2);
    Failed += ShootSimilarPictures(R, Out, Lang);
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    return Failed == 0 ? 0 : 1;
  }
  if (Only == QLatin1String("small")) {
    QTemporaryDir Demo(QDir::tempPath() + QStringLiteral("/collection-XXXXXX"));
    const QString R = Demo.path();
    WritePhoto(R + QStringLiteral("/Pictures/Holidays 2024/Lake at dawn.png"), 0);
    WritePhoto(R + QStringLiteral("/Backup/Pictures from the old laptop/Holidays 2024 (sorted)/Lake at dawn.png"), 0);
    const QByteArray Notes = "Shopping list\nApples\nBread\nCoffee beans\n";
    WriteText(R + QStringLiteral("/Documents/Notes/shopping list 2.txt"), Notes);
    WriteText(R + QStringLiteral("/Documents/Notes/shopping list 10.txt"), Notes);
    WriteText(R + QStringLiteral("/Backup/Documents/Shopping list.txt"), Notes);
    Failed += ShootSmallest(R, Out, Lang);
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    return Failed == 0 ? 0 : 1;
  }
  {
    TfmMain Main;
    Main.resize(1048, 766);
    Main.show();
    if (!Shot(&Main, Out + QStringLiteral("/step1-empty-") + Lang + QStringLiteral(".png"))) ++Failed;
    // The first start's tip at the path bar, a window of its own over the main window: the screen around both.
    {
      Settings.TurnOnTipMode = true;
      auto* Edit = Main.findChild<QWidget*>(QStringLiteral("cleDirectory"));
      if (Edit) {
        const QPoint At(20, Edit->height() / 2);
        QCursor::setPos(Edit->mapToGlobal(At));
        QEnterEvent E(At, At, Edit->mapToGlobal(At));
        QApplication::sendEvent(Edit, &E);
      }
      Wait(700);
      const QImage Screen = Main.screen()->grabWindow(0).toImage().copy(Main.frameGeometry());
      const QString File = Out + QStringLiteral("/step1-tip-select-folders-") + Lang + QStringLiteral(".png");
      const bool Ok = Edit && !Screen.isNull() && Screen.save(File, "PNG");
      QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
      if (!Ok) ++Failed;
      HideBalloonHint();
      Settings.TurnOnTipMode = false;
    }

    // Folders with the look of a user's home, made for the picture and removed afterwards.
    QTemporaryDir Demo(QDir::tempPath() + QStringLiteral("/alex-XXXXXX"));
    QStringList Folders;
    for (const char* Sub : {"Pictures/Holidays 2024", "Pictures/Family", "Music", "Documents/Projects"}) {
      const QString P = Demo.path() + QLatin1Char('/') + QString::fromLatin1(Sub);
      QDir().mkpath(P);
      Folders << P + QLatin1Char('/');
    }
    Main.AddIncludeFolders(Folders);
    QDir().mkpath(Demo.path() + QStringLiteral("/Pictures/Holidays 2024/Raw"));
    Main.AddExcludeFolder(Demo.path() + QStringLiteral("/Pictures/Holidays 2024/Raw/"));
    Main.SetActiveFolderList(2);
    Main.SetActiveFolderList(1);
    if (!Shot(&Main, Out + QStringLiteral("/step1-folders-") + Lang + QStringLiteral(".png"))) ++Failed;
    Main.close();
  }
  {
    QTemporaryDir Demo(QDir::tempPath() + QStringLiteral("/collection-XXXXXX"));
    const QString R = Demo.path();
    WritePhoto(R + QStringLiteral("/Pictures/Holidays 2024/Lake at dawn.png"), 0);
    WritePhoto(R + QStringLiteral("/Backup/Pictures/Lake at dawn.png"), 0);
    WritePhoto(R + QStringLiteral("/Pictures/Family/Garden party.png"), 1);
    WritePhoto(R + QStringLiteral("/Old laptop/Garden party (copy).png"), 1);
    WritePhoto(R + QStringLiteral("/Pictures/Family/Hills.png"), 2);
    const QByteArray Notes = "Shopping list\nApples\nBread\nCoffee beans\n";
    WriteText(R + QStringLiteral("/Documents/Notes/shopping.txt"), Notes);
    WriteText(R + QStringLiteral("/Backup/Documents/shopping.txt"), Notes);
    const QByteArray Plan = QByteArray("Project plan\n").repeated(400);
    WriteText(R + QStringLiteral("/Documents/Projects/plan.md"), Plan);
    WriteText(R + QStringLiteral("/Old laptop/plan.md"), Plan);
    Failed += ShootStep3(R, Out, Lang);
  }
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return Failed == 0 ? 0 : 1;
}
