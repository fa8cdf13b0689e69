#pragma once
// What every screenshot tool does once its application object exists: the program's name, style, fonts, units and
// dialog hooks, the main window's dialog entries, the chosen language, and the output folder.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QString>

#include "core/zuqSettings.h"
#include "engine/zuqUnits.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqProgram.h"

// LanguageFolder: where the program's word tables are, when the tool is not built in build/tools/screenshots.
inline void StartShotApplication(const QString& Out, const QString& Lang, const QString& LanguageFolder = QString()) {
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
#ifdef TWINLARK_VERSION
  QCoreApplication::setApplicationVersion(QStringLiteral(TWINLARK_VERSION));
#endif
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  InstallDialogHooks();
  InstallMainWindowDialogs();
  Settings.TranslationLanguageCode = Lang;
  // The tools live in build/tools/screenshots; the program's language folder is build/src/Languages.
  TLanguageController::Initialize(LanguageFolder.isEmpty()
                                      ? QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages")
                                      : LanguageFolder);
  if (LanguageController()) LanguageController()->SetLanguage(Lang);
  QDir().mkpath(Out);
}
