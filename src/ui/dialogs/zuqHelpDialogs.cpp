#include "ui/dialogs/zuqHelpDialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "ui/dialogs/zuqAbout.h"
#include "ui/dialogs/zuqTips.h"
#include "ui/dialogs/zuqUpdate.h"
#include "ui/dialogs/zuqWLCM.h"
#include "ui/dialogs/zuqWizard.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

QString HelpGuidePath() {
  const QString Dir = QCoreApplication::applicationDirPath();
  const QFileInfo Guide(Dir + QStringLiteral("/Guide/index.html"));
  return Guide.isFile() ? Guide.canonicalFilePath() : QString();
}

void ShowHelpGuide() {
  const QString Guide = HelpGuidePath();
  if (Guide.isEmpty()) {
    MessageDlg(TranslateText(QStringLiteral("The help guide is not installed with this copy of the program.")) +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  ShellOpen(Guide);
}

void RunWizardAndScan() {
  if (!fmMain) return;
  QString Mask, Folders;
  if (ExecuteWizard(Mask, Folders) && fmMain) fmMain->StartWizardScan(Mask, Folders);
}

void InstallHelpDialogs() {
  // The start-up's wizard waits for the silent update check (which never blocks the window).
  MainWindowDialogs.RunWizardAndScan = [] { AfterSilentUpdateCheck([] { RunWizardAndScan(); }); };
  MainWindowDialogs.ExecuteUpdateCheck = [](bool Silent) { ExecuteUpdateCheck(Silent); };
  MainWindowDialogs.OpenAssistant = [] { RunWizardAndScan(); };
  MainWindowDialogs.ShowWelcomeScreen = [] { return ShowWelcomeScreen(); };
  MainWindowDialogs.ShowQuickTips = [] { return ShowQuickTips(); };
  MainWindowDialogs.ShowAbout = [] { TfmAbout::Execute(); };
  MainWindowDialogs.ShowHelpGuide = [] { ShowHelpGuide(); };
}
