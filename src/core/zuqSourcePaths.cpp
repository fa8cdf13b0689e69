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

namespace {
// A name as a Mac's disk compares it: letter case and Unicode form set aside.
QString CaseFreeKey(const QString& AName) {
  return AName.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
}
}  // namespace

QString TMissingFolders::Child(const QString& AParent, const QString& AName) {
  const QString Written = (AParent == QLatin1String("/") ? QString() : AParent) + QLatin1Char('/') + AName;
  if (const auto Known = fChildren.constFind(Written); Known != fChildren.cend()) return Known.value();
  const QString Found = FindChild(AParent, AName, Written);
  fChildren.insert(Written, Found);
  return Found;
}

QString TMissingFolders::FindChild(const QString& AParent, const QString& AName, const QString& Written) {
  if (QFileInfo::exists(Written) || QFileInfo(Written).isSymLink()) return Written;
  // The library was written where letter case and Unicode form do not matter: the one entry of the folder that
  // matches ignoring them is the folder meant; none or several, and the name is not there.
  auto It = fListings.constFind(AParent);
  if (It == fListings.cend())
    It = fListings.insert(AParent, QDir(AParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
  const QString Key = CaseFreeKey(AName);
  QString Found;
  for (const QString& E : It.value()) {
    if (CaseFreeKey(E) != Key) continue;
    if (!Found.isEmpty()) return QString();
    Found = (AParent == QLatin1String("/") ? QString() : AParent) + QLatin1Char('/') + E;
  }
  return Found;
}

TMissingFolders::TAnswer TMissingFolders::ForFolder(const QString& AFolder) {
  if (const auto It = fAnswers.constFind(AFolder); It != fAnswers.cend()) return It.value();
  TAnswer A;
  // The deepest folder of the way that is there, each name found as a Mac's disk finds it; the one below it on
  // the way (as written) is the top folder missing.
  const QStringList Names = AFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString At = QStringLiteral("/");
  qsizetype Reached = 0;
  for (; Reached < Names.size(); ++Reached) {
    if (State(At) != 2) break;  // empty, or not a folder: the way ends here
    const QString Next = Child(At, Names[Reached]);
    if (Next.isEmpty()) break;
    At = Next;
  }
  const int S = State(At);
  if (S == 1) {
    A.Folder = At;
    A.Empty = true;
  } else if (S == 2 && Reached < Names.size()) {
    A.Folder = (At == QLatin1String("/") ? QString() : At) + QLatin1Char('/') + Names[Reached];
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

bool MayBeUnmountedDrive(const QString& AFolder, bool AEmpty) {
  if (AEmpty) return true;
  const QString Clean = QDir::cleanPath(AFolder);
  for (const char* Place : {"/media", "/mnt", "/run/media"}) {
    const QLatin1String P(Place);
    if (Clean == P || (Clean.startsWith(P) && Clean.size() > P.size() && Clean[P.size()] == QLatin1Char('/')))
      return true;
  }
  return false;
}
