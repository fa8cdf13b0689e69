#pragma once
// Path helpers shared by every layer: trailing slashes, containment ("inside folder E" is F == E or F starting
// with E + "/", case-sensitive, never a substring search), normalising a folder entry and stripping the
// "\\?\" prefix that old files may hold.
#include <QByteArray>
#include <QString>

namespace twinlark::platform {

// Path without trailing "/" (the root stays "/").
QString StripTrailingSlash(const QString& Path);
QByteArray StripTrailingSlash(QByteArray Path);
// The folder a path names its last entry in: "/" for an entry of the root, "." for a bare name.
QByteArray FolderOf(const QByteArray& Path);
// Path with one trailing "/" (unchanged when it has one).
QString WithSlash(const QString& Path);
// F is E or lies below E; both already normalised (absolute, clean, without trailing "/"). The fast form for
// hot loops.
bool NormalisedPathIsInside(const QString& F, const QString& E);
// True when Path equals Folder or lies below it; both are normalised first (clean, without trailing "/").
bool PathIsInside(const QString& Path, const QString& Folder);
// Path without a leading "\\?\"; a leading "\\?\UNC\" becomes "\\"; any other path is copied unchanged.
void RemoveLongPathPrefix(const QString& Path, QString& S);
QString RemoveLongPathPrefix(const QString& Path);
// Absolute, clean, without trailing "/" and without a long-path prefix; empty for an empty entry.
QString NormaliseFolder(const QString& Entry);

}  // namespace twinlark::platform
