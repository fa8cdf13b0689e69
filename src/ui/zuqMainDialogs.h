#pragma once
// The program's own windows that the main window opens (settings, welcome screen, quick tips, update check,
// scan wizard, about box, mask selectors). Each window's unit sets its entry when the program starts; the main
// window calls an entry only when it is set, and a menu item whose window is not part of the program stays
// disabled. Each entry shows its window through Dialogs().ExecModal, so tests answer it like any other dialog.
#include <QString>

#include <cstdint>
#include <functional>

struct TMainWindowDialogs {
  // The settings dialog, with the old values of the file-manager entry, of the media-library display and of the
  // automatic removal of resolved rows; it stores the record and saves the settings on OK. Its modal result.
  std::function<int(bool OldShCtxMnuValue, bool OldShowMediaValue, bool OldAutoResolveValue)> ExecuteSettings;
  // The welcome screen (4: the user asked for the tips) and the quick tips; their modal results.
  std::function<int()> ShowWelcomeScreen;
  std::function<int()> ShowQuickTips;
  // The update check; silent: a window only when a newer version exists.
  std::function<void(bool Silent)> ExecuteUpdateCheck;
  // The scan wizard followed by the scan it sets up (start-up with LaunchWizard).
  std::function<void()> RunWizardAndScan;
  // "Open Wizard" / "Open Assistant" of the help menu.
  std::function<void()> OpenAssistant;
  std::function<void()> ShowAbout;
  // The include and exclude mask selectors: Result is the chosen masks, each followed by ";", or empty.
  std::function<void(const QString& Current, QString& Result)> SelectIncludeFileMasks;
  std::function<void(const QString& Current, QString& Result)> SelectExcludeFileMasks;
  // The product's online help page; empty: no such page, the menu item stays disabled.
  QString OnlineHelpUrl;
  // The help guide shipped with the program ("Quick Start Guide", and "Online Help" when there is no page).
  std::function<void()> ShowHelpGuide;
};
extern TMainWindowDialogs MainWindowDialogs;

// The main window's calls a dialog makes. Each does nothing when the main window does not exist.
bool MainWindowExists();
// Fills step 1 with the wizard's masks and folders (one a line) and starts the scan.
void MainWindowStartWizardScan(const QString& Mask, const QString& FolderListText);
// The warning that a system or program folder cannot be added while such folders are skipped.
void MainWindowShowDropWarningSysApp();
// Switches the comparison mode the way the settings dialog does; false (nothing done) without a main window.
bool MainWindowForceComparisonMode(std::uint8_t Mode);
// The main window's status line.
void MainWindowSetStatusInfo(const QString& Text);
