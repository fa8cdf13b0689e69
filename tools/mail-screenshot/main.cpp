// mail-screenshot: shows the mail-folder picker over a copy of the two Maildir stores of the test fixtures, a
// folder selected, and saves it as a PNG. A developer tool to look at the window; run it under Xvfb:
//   xvfb-run -a build/tools/mail-screenshot/mail-screenshot out.png [--lang de]
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeWidget>

#include "core/zuqSettings.h"
#include "engine/zuqUnits.h"
#include "plugins/mail/ui/zuqOutlookExpressSelectFolder.h"
#include "plugins/mail/zuqScannerPlugin.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqLanguageController.h"

namespace {

// Pumps the event loop for Ms milliseconds so the shown dialog is laid out and painted before it
// is grabbed; each processEvents call waits at most 20 ms, so the overshoot stays small.
void Wait(int Ms) {
  QElapsedTimer T;
  T.start();
  while (T.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Copies every file, hidden ones included, from under From to the same relative path under To,
// making parent folders first; folders holding no files are not recreated.
void CopyTree(const QString& From, const QString& To) {
  QDirIterator It(From, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString F = It.next();
    const QString T = To + QLatin1Char('/') + QDir(From).relativeFilePath(F);
    QDir().mkpath(QFileInfo(T).absolutePath());
    QFile::copy(F, T);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QString Out = QStringLiteral("mail-picker.png"), Lang = QStringLiteral("en");
  // "--lang X" sets the language and any other argument becomes the output path, the last one
  // winning; a final "--lang" with no value is taken as the output name.
  for (int I = 1; I < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--lang") && I + 1 < argc)
      Lang = QString::fromLocal8Bit(argv[++I]);
    else
      Out = A;
  }
  // The private home is removed when Home goes out of scope at the end of main.
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/home-XXXXXX"));
  const QString H = Home.path();
  for (const char* D : {"config", "data", "cache", "runtime"}) QDir().mkpath(H + QLatin1Char('/') + QLatin1String(D));
  // The runtime folder is owner-only, as Qt expects of XDG_RUNTIME_DIR.
  QFile::setPermissions(H + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
  // The environment is set before QApplication is built, so Qt and the settings resolve their
  // folders inside the private home instead of the user's.
  qputenv("HOME", H.toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (H + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (H + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (H + QStringLiteral("/cache")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (H + QStringLiteral("/runtime")).toLocal8Bit());

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  Settings.TranslationLanguageCode = Lang;
  // The language folder is found relative to the binary, two levels up into the source tree;
  // LanguageController() is checked because it may yield null.
  TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));
  if (LanguageController()) LanguageController()->SetLanguage(Lang);

  // Two stores with their folders.
  CopyTree(QStringLiteral(TWINLARK_MAIL_FIXTURES "/Personal"), H + QStringLiteral("/Mail/Personal"));
  CopyTree(QStringLiteral(TWINLARK_MAIL_FIXTURES "/Work"), H + QStringLiteral("/Mail/Work"));
  // Both store roots go into the settings before the scanner is created and connected.
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot1"),
                                           H + QStringLiteral("/Mail/Personal"));
  Settings.GeSettingsIniFile().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot2"),
                                           H + QStringLiteral("/Mail/Work"));
  TOlScanner2010 Scanner;
  Scanner.Connect();

  TfmSelectOutlookExMailFolder Dlg;
  TOlFolderList Folders;
  Scanner.PopulateFolderTree(Dlg.Sink(), Folders);
  // Selects the second child of the first top-level folder only when it exists; otherwise nothing
  // is selected.
  if (QTreeWidgetItem* Top = Dlg.tvFolderList->topLevelItem(0))
    if (Top->childCount() > 1) Dlg.tvFolderList->setCurrentItem(Top->child(1));
  Dlg.show();
  Wait(700);
  // The exit status is 1 when the PNG cannot be saved.
  const bool Ok = Dlg.grab().save(Out, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << Out << "\n";
  return Ok ? 0 : 1;
}
