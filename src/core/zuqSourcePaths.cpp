#include "core/zuqSourcePaths.h"

#include <QFileInfo>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqSpecialPaths.h"

QString ITunesLibraryXmlPath() {
  const QString Default = twinlark::platform::MusicFolder() + QStringLiteral("/iTunes/iTunes Music Library.xml");
  if (QFileInfo(Default).isFile()) return Default;
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  if (Ini.Load()) {
    const QString Configured = Ini.ReadString(QStringLiteral("Sources"), QStringLiteral("ITunesLibraryXml"), QString());
    if (!Configured.isEmpty() && QFileInfo(Configured).isFile()) return Configured;
  }
  return Default;
}
