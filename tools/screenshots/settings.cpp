// Screenshots of the settings dialog (its File Search, General and Advanced Settings tabs), the include mask
// selector and the CRC-32 calculator with a few rows, each at its smallest size, and the main window right after
// the dialog's OK switched the language to this run's one, in a private home. Run it under
// a display (take-settings-screenshots.sh uses xvfb-run).
//
//   twinlark-settings-screenshots --out DIR [--lang CODE]
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QComboBox>
#include <QPushButton>

#include "../WindowControls.h"
#include "ShotHome.h"
#include "ShotStart.h"
#include "core/zuqSettings.h"
#include "engine/zuqUnits.h"
#include "ui/dialogs/zuqCRC32Calc.h"
#include "ui/dialogs/zuqFileMask.h"
#include "ui/dialogs/zuqSettingsForm.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"

namespace {

QString gOut, gLang;
int gFailed = 0;

void Shot(QWidget* W, const QString& Name) {
  // The smallest size the window allows: its own minimum or what its controls need.
  W->resize(W->minimumSize().expandedTo(W->minimumSizeHint()));
  W->show();
  Wait(400);
  const QString File = gOut + u'/' + Name + u'-' + gLang + QStringLiteral(".png");
  const QImage Image = W->grab().toImage();
  const bool Ok = !Image.isNull() && Image.save(File, "PNG");
  QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
  if (!Ok) ++gFailed;
}

QString Write(const QString& Root, const QString& Rel, const QByteArray& Data) {
  const QString Path = Root + u'/' + Rel;
  QDir().mkpath(QFileInfo(Path).path());
  QFile F(Path);
  if (F.open(QIODevice::WriteOnly)) F.write(Data);
  return Path;
}

}  // namespace

int main(int argc, char** argv) {
  ReadShotOptions(argc, argv, gOut, gLang);
  TPrivateHome Home(QDir::tempPath() + QStringLiteral("/settings-shots-XXXXXX"));
  if (!Home.isValid()) return 2;
  const QString H = Home.path();
  UsePrivateHome(H, {"Documents"});

  QApplication App(argc, argv);
  StartShotApplication(gOut, gLang);
  Settings.DupMovePathToMove = H + QStringLiteral("/Documents/Duplicates");

  {
    TfmSettings Dlg;
    Dlg.UpdateFromSettings();
    Shot(&Dlg, QStringLiteral("settings-file-search"));
    Dlg.tcSettings->setCurrentWidget(Dlg.tcSettings->findChild<QWidget*>(QStringLiteral("tabPreferences")));
    Shot(&Dlg, QStringLiteral("settings-general"));
    Dlg.tcSettings->setCurrentWidget(Dlg.tcSettings->findChild<QWidget*>(QStringLiteral("tabAdvanced")));
    Dlg.lbPermanentExclusions->setCurrentRow(1);
    Shot(&Dlg, QStringLiteral("settings-advanced"));
    Dlg.tcSettings->setCurrentWidget(Dlg.tcSettings->findChild<QWidget*>(QStringLiteral("tabLogging")));
    Shot(&Dlg, QStringLiteral("settings-logging"));
    Dlg.tcSettings->setCurrentWidget(Dlg.tcSettings->findChild<QWidget*>(QStringLiteral("tabTools")));
    Shot(&Dlg, QStringLiteral("settings-tools"));
    Dlg.hide();
  }
  {
    TfmFileMask Sel(true, false);
    Sel.setWindowTitle(TranslateText(QStringLiteral("INCLUDE File Masks")));
    Sel.Fill(Settings.IncludeFileMasks, QStringLiteral("*.PDF;*.TXT;*.RTF;"));
    Sel.lbFileMask->setCurrentRow(7);
    Shot(&Sel, QStringLiteral("file-mask-selector"));
    Sel.hide();
  }
  {
    const QString Lib = H + QStringLiteral("/Library");
    TfmCRC32Calc Calc;
    Calc.AddFile(Write(Lib, QStringLiteral("Documents/report-2023.pdf"), QByteArray(180000, 'r')));
    Calc.AddFile(Write(Lib, QStringLiteral("Pictures/Holidays/beach.jpg"), QByteArray(420000, 'p')));
    Calc.AddFile(Write(Lib, QStringLiteral("Music/Album/01 Overture.mp3"), QByteArray(350000, 's')));
    Calc.AddFile(Write(Lib, QStringLiteral("Downloads/notes.txt"), QByteArray("123456789")));
    Wait(300);
    Shot(&Calc, QStringLiteral("crc32-calculator"));
  }
  {
    // The language chosen in the dialog applies on OK: the main window starts in the other language, the
    // dialog picks this run's language, and the main window is taken right after OK.
    const QString From = gLang == QLatin1String("en") ? QStringLiteral("de") : QStringLiteral("en");
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    Settings.LaunchWizard = false;
    Settings.TurnOnTipMode = false;
    Settings.ShowConfMessages = false;
    for (const QString& D : {Settings.DupMovePathToMove, Settings.LogDirectory, Settings.AutoSaveDupsDirectory})
      if (!D.isEmpty()) QDir().mkpath(D);
    Settings.TranslationLanguageCode = From;
    Settings.SaveSettings(false);
    TfmMain Main;
    Main.resize(1048, 766);
    Main.show();
    Wait(500);
    QTimer::singleShot(300, [] {
      auto* Dlg = qobject_cast<TfmSettings*>(QApplication::activeModalWidget());
      if (!Dlg) {
        ++gFailed;
        return;
      }
      Dlg->tcSettings->setCurrentWidget(Dlg->tcSettings->findChild<QWidget*>(QStringLiteral("tabPreferences")));
      Dlg->cbLanguages->setCurrentIndex(Dlg->cbLanguages->findData(gLang));
      Wait(300);
      const QString File = gOut + QStringLiteral("/settings-language-choice-") + gLang + QStringLiteral(".png");
      const bool Ok = Dlg->grab().toImage().save(File, "PNG");
      QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
      if (!Ok) ++gFailed;
      Dlg->bSaveSettings->click();
    });
    Main.btnSettingsClick();
    Wait(500);
    const QString File = gOut + QStringLiteral("/main-after-language-ok-") + gLang + QStringLiteral(".png");
    const bool Ok = Main.grab().toImage().save(File, "PNG");
    QTextStream(stdout) << (Ok ? "wrote " : "FAILED ") << File << "\n";
    if (!Ok) ++gFailed;
    // Later ordinary saves keep the chosen language: the preview's eye, Tips on and off, a step tab.
    if (auto* Eye = Main.findChild<QAbstractButton*>(QStringLiteral("btnPreview"))) Eye->click();
    if (auto* Tips = Main.findChild<QAction*>(QStringLiteral("miTipsOnOff"))) {
      Tips->trigger();
      Tips->trigger();
    }
    if (auto* Step2 = Main.findChild<QAbstractButton*>(QStringLiteral("cbStep2"))) Step2->click();
    Wait(500);
    const QString Later = gOut + QStringLiteral("/main-after-later-click-") + gLang + QStringLiteral(".png");
    const bool LaterOk = Main.grab().toImage().save(Later, "PNG");
    QTextStream(stdout) << (LaterOk ? "wrote " : "FAILED ") << Later << "\n";
    if (!LaterOk) ++gFailed;
    Main.close();
  }
  FinalizeTwinlarkUnits();
  return gFailed == 0 ? 0 : 1;
}
