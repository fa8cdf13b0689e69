/*
 * Starts and stops the headless units of a file scan: the init function sets the settings hooks
 * and the filter and media-library look-ups before loading settings and registering plug-ins, and
 * the finalize function ends them.
 */
#include "engine/zuqFileScanUnits.h"

#include <QCoreApplication>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqSearchFilterDlg.h"

void InitFileScanUnits(const QString& ProgramPath) {
  SettingsHooks.GetDefaultLanguage = [] { return GetDefaultLanguage(); };
  SettingsHooks.ShellContextMenuExists = [] { return IsShellContextMenuInstalled(); };
  RegisterSearchFilterSettingsHooks();
  InitMediaLibUnit();
  QString Program = ProgramPath;
  // With no QCoreApplication running, an empty path stays empty and is passed to InitSettingsUnit
  // as it is.
  if (Program.isEmpty() && QCoreApplication::instance()) Program = QCoreApplication::applicationFilePath();
  InitSettingsUnit(Program);
  RegisterBuiltInPlugins();
}

void FinalizeFileScanUnits() {
  FinalizeMediaLibUnit();
  ClearScannerPlugins();
  FinalizeLogUnit();
  FinalizeSettingsUnit();
}
