/*
 * String helpers for Unix-style paths: they trim or add trailing slashes, find a path's folder,
 * test whether one path lies in another, and clean a folder entry typed by a user. PathIsInside
 * cleans both sides and hands them to NormalisedPathIsInside. NormaliseFolder first removes a
 * long-path prefix, then makes the entry absolute and clean.
 */
#include "platform/zuqPaths.h"

#include <QDir>

namespace twinlark::platform {

QString StripTrailingSlash(const QString& Path) {
  QString P = Path;
  while (P.size() > 1 && P.endsWith(QLatin1Char('/'))) P.chop(1);
  return P;
}

QByteArray StripTrailingSlash(QByteArray Path) {
  while (Path.size() > 1 && Path.endsWith('/')) Path.chop(1);
  return Path;
}

QByteArray FolderOf(const QByteArray& Path) {
  const qsizetype I = Path.lastIndexOf('/');
  if (I < 0) return QByteArray(".");
  // Examples: "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
  return I == 0 ? QByteArray("/") : Path.left(I);
}

QString WithSlash(const QString& Path) { return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/'); }

bool NormalisedPathIsInside(const QString& F, const QString& E) {
  if (E.isEmpty()) return false;
  if (E == QLatin1String("/")) return F.startsWith(QLatin1Char('/'));
  // The test of the character after E keeps "/home/ab" from counting as inside "/home/a".
  return F == E || (F.size() > E.size() && F.startsWith(E) && F.at(E.size()) == QLatin1Char('/'));
}

bool PathIsInside(const QString& Path, const QString& Folder) {
  if (Path.isEmpty() || Folder.isEmpty()) return false;
  return NormalisedPathIsInside(StripTrailingSlash(QDir::cleanPath(Path)), StripTrailingSlash(QDir::cleanPath(Folder)));
}

void RemoveLongPathPrefix(const QString& Path, QString& S) {
  // The UNC form's prefix is eight characters long, so "\\?\UNC\srv\share" becomes "\\srv\share".
  if (Path.startsWith(QLatin1String("\\\\?\\UNC\\")))
    S = QStringLiteral("\\\\") + Path.mid(8);
  else if (Path.startsWith(QLatin1String("\\\\?\\")))
    S = Path.mid(4);
  else
    S = Path;
}

QString RemoveLongPathPrefix(const QString& Path) {
  QString S;
  RemoveLongPathPrefix(Path, S);
  return S;
}

QString NormaliseFolder(const QString& Entry) {
  QString S = RemoveLongPathPrefix(Entry.trimmed());
  if (S.isEmpty()) return S;
  S = QDir::cleanPath(QDir(S).absolutePath());
  while (S.size() > 1 && S.endsWith(QLatin1Char('/'))) S.chop(1);
  return S;
}

}  // namespace twinlark::platform
