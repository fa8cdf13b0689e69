#include "core/zuqSourcePaths.h"

#include <QFileInfo>

#include "core/zuqSettings.h"
#include "platform/zuqIniFile.h"
#include "platform/zuqSpecialPaths.h"

QString ITunesLibraryXmlPath() {
  // A file the user named wins over the default place.
  const QString Default = twinlark::platform::MusicFolder() + QStringLiteral("/iTunes/iTunes Music Library.xml");
  QString FileName;
  GetSettingsFileName(FileName);
  TZuqIniFile Ini(FileName);
  if (Ini.Load()) {
    const QString Configured = Ini.ReadString(QStringLiteral("Sources"), QStringLiteral("ITunesLibraryXml"), QString());
    if (!Configured.isEmpty() && QFileInfo(Configured).isFile()) return Configured;
  }
  return Default;
}
