// Takes screenshots of the main window in a private environment (its own settings, folders and runtime folder,
// so the user's settings are never read or written): step 1 with empty lists (drop hints and arrows) and step 1
// with folders, in the language asked for.
//
//   twinlark-screenshots --out DIR [--lang CODE]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

#include "core/zuqSettings.h"
#include "engine/zuqUnits.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"

namespace {

void Wait(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Shot(QWidget* W, const QString& File) {
  Wait(700);
  const bool Ok = W->grab().save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  return Ok;
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral("."), Lang = QStringLiteral("en");
  for (int I = 1; I + 1 < argc; ++I) {
    if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--out")) Out = QString::fromLocal8Bit(argv[++I]);
    else if (QString::fromLocal8Bit(argv[I]) == QLatin1String("--lang")) Lang = QString::fromLocal8Bit(argv[++I]);
  }
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/home-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  for (const char* Sub : {"config", "data", "cache", "runtime"}) QDir(H).mkpath(QString::fromLatin1(Sub));
  QFile::setPermissions(H + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
  qputenv("HOME", H.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (H + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (H + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (H + QStringLiteral("/cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (H + QStringLiteral("/runtime")).toLocal8Bit());

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TWINLARK_VERSION));
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = false;
  Settings.TranslationLanguageCode = Lang;
  // The tool lives in build/tools/screenshots; the program's language folder is build/src/Languages.
  TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));
  if (LanguageController()) LanguageController()->SetLanguage(Lang);
  QDir().mkpath(Out);

  int Failed = 0;
  {
    TfmMain Main;
    Main.resize(1048, 766);
    Main.show();
    if (!Shot(&Main, Out + QStringLiteral("/step1-empty-") + Lang + QStringLiteral(".png"))) ++Failed;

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
  TLanguageController::Finalize();
  FinalizeTwinlarkUnits();
  return Failed == 0 ? 0 : 1;
}
