#include "core/zuqSourcePaths.h"

#include <QDir>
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

int TMissingFolders::State(const QString& AFolder) {
  if (const auto It = fState.constFind(AFolder); It != fState.cend()) return It.value();
  const QFileInfo Info(AFolder);
  int S = 0;
  if (Info.isDir())
    S = QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty() ? 1 : 2;
  else if (Info.exists())
    S = 2;  // something else stands there: the way does not end at a missing folder
  fState.insert(AFolder, S);
  return S;
}

TMissingFolders::TAnswer TMissingFolders::ForFolder(const QString& AFolder) {
  if (const auto It = fAnswers.constFind(AFolder); It != fAnswers.cend()) return It.value();
  TAnswer A;
  // The deepest folder of the way that is there; the one below it on the way is the top folder missing.
  QString Below, At = AFolder;
  for (;;) {
    const int S = State(At.isEmpty() ? QStringLiteral("/") : At);
    if (S == 1) {
      A.Folder = At.isEmpty() ? QStringLiteral("/") : At;
      A.Empty = true;
      break;
    }
    if (S == 2) {
      A.Folder = Below;  // empty when the file's own folder is there
      break;
    }
    if (At.isEmpty()) break;
    Below = At;
    At = At.left(At.lastIndexOf(QLatin1Char('/')));
  }
  fAnswers.insert(AFolder, A);
  return A;
}

bool TMissingFolders::Find(const QString& AFile, QString& AFolder, bool& AEmpty) {
  AFolder.clear();
  AEmpty = false;
  if (!AFile.startsWith(QLatin1Char('/'))) return false;
  const qsizetype Slash = AFile.lastIndexOf(QLatin1Char('/'));
  const TAnswer A = ForFolder(AFile.left(Slash));
  if (A.Folder.isEmpty()) return false;
  AFolder = A.Folder;
  AEmpty = A.Empty;
  return true;
}
