/*
 * Connects the main window's help entries to the dialogs that serve them by filling the hooks in
 * MainWindowDialogs. RunWizardAndScan is shared by two hooks: the start-up hook first waits for
 * the silent update check, while the assistant hook runs it at once. InstallHelpDialogs has to run
 * before the main window calls any of these hooks.
 */
#include "ui/dialogs/zuqHelpDialogs.h"

#include "ui/dialogs/zuqAbout.h"
#include "ui/dialogs/zuqHelpGuide.h"
#include "ui/dialogs/zuqTips.h"
#include "ui/dialogs/zuqUpdate.h"
#include "ui/dialogs/zuqWLCM.h"
#include "ui/dialogs/zuqWizard.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqUtilsGui.h"

void RunWizardAndScan() {
  // Without a main window there is nothing to scan into, so the wizard is not shown.
  if (!MainWindowExists()) return;
  QString Mask, Folders;
  // The scan starts only when ExecuteWizard returns true, using the mask and folders it filled in.
  if (ExecuteWizard(Mask, Folders)) MainWindowStartWizardScan(Mask, Folders);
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
