/*
 * Resolves an absolute path to the spelling its folders actually hold. RealPath walks the path one
 * part at a time and asks Listing for each folder's names, which are read once with readdir and
 * kept in fFolders. Only when a part is not listed exactly as written does Folded build, once per
 * folder, a map from each folded name to its single entry. Relative paths come back unchanged.
 */
#include "platform/zuqEntryNames.h"

#include <QStringDecoder>

#include <algorithm>

#include <dirent.h>

namespace twinlark::platform {

QString FoldedName(const QByteArray& Name) {
  // Most names are plain ASCII: already in composed form, and folded by lowering A-Z.
  if (std::all_of(Name.begin(), Name.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; }))
    return QString::fromLatin1(Name).toLower();
  QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString S = Utf8.decode(Name);
  // Bytes that are not valid UTF-8 are read as Latin-1 without case folding, so only an entry with
  // exactly the same bytes can match them.
  if (Utf8.hasError()) return QString::fromLatin1(Name);
  return S.normalized(QString::NormalizationForm_C).toCaseFolded();
}

TRealEntries::TListing& TRealEntries::Listing(const QByteArray& Folder) {
  TListing& L = fFolders[Folder.toStdString()];
  // Read is set before opendir runs, so a folder that cannot be opened is never tried again. Its
  // Names stay empty, and every part looked up in it keeps its spelling.
  if (L.Read) return L;
  L.Read = true;
  if (DIR* D = ::opendir(Folder.constData())) {
    while (const dirent* E = ::readdir(D)) {
      const QByteArray N(E->d_name);
      if (N == "." || N == "..") continue;
      L.Names.insert(N);
    }
    ::closedir(D);
  }
  return L;
}

const QHash<QString, QByteArray>& TRealEntries::Folded(TListing& L) {
  // Folded only once a name is not found as written: most lookups never need it.
  if (L.FoldedRead) return L.Folded;
  L.FoldedRead = true;
  for (const QByteArray& N : L.Names) {
    const QString F = FoldedName(N);
    const auto It = L.Folded.find(F);
    if (It == L.Folded.end())
      L.Folded.insert(F, N);
    else
      It.value().clear();
  }
  return L.Folded;
}

QByteArray TRealEntries::RealPath(const QByteArray& Path) {
  if (!Path.startsWith('/')) return Path;
  QByteArray Out;
  for (const QByteArray& Part : Path.split('/')) {
    if (Part.isEmpty()) continue;
    // Out holds the part of the path resolved so far, so each part is looked up in the folder its
    // own resolved prefix names, starting at "/".
    const QByteArray Folder = Out.isEmpty() ? QByteArray("/") : Out;
    TListing& L = Listing(Folder);
    QByteArray Real = Part;
    if (Part != "." && Part != ".." && !L.Names.contains(Part)) {
      const QHash<QString, QByteArray>& Matches = Folded(L);
      const auto It = Matches.constFind(FoldedName(Part));
      if (It != Matches.constEnd() && !It.value().isEmpty()) Real = It.value();
    }
    Out += '/' + Real;
  }
  // A path made only of slashes, such as "//", has no parts and comes back as "/".
  return Out.isEmpty() ? QByteArray("/") : Out;
}

}  // namespace twinlark::platform
