#include "engine/zuqUnits.h"

#include <QCoreApplication>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqSearchFilterDlg.h"

void InitTwinlarkUnits(const QString& ProgramPath) {
  SettingsHooks.GetDefaultLanguage = [] { return GetDefaultLanguage(); };
  SettingsHooks.ShellContextMenuExists = [] { return IsShellContextMenuInstalled(); };
  RegisterSearchFilterSettingsHooks();
  InitScanEngineBridge();
  QString Program = ProgramPath;
  if (Program.isEmpty() && QCoreApplication::instance()) Program = QCoreApplication::applicationFilePath();
  InitSettingsUnit(Program);
  RegisterBuiltInPlugins();
}

void FinalizeTwinlarkUnits() {
  FreeScanEngine();
  FinalizeMediaLibUnit();
  ClearScannerPlugins();
  FinalizeLogUnit();
  FinalizeSettingsUnit();
}
