#include "platform/zuqEntryNames.h"

#include <QStringDecoder>

#include <dirent.h>

namespace twinlark::platform {

QString FoldedName(const QByteArray& Name) {
  QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString S = Utf8.decode(Name);
  if (Utf8.hasError()) return QString::fromLatin1(Name);
  return S.normalized(QString::NormalizationForm_C).toCaseFolded();
}

const TRealEntries::TListing& TRealEntries::Listing(const QByteArray& Folder) {
  TListing& L = fFolders[Folder.toStdString()];
  if (L.Read) return L;
  L.Read = true;
  if (DIR* D = ::opendir(Folder.constData())) {
    while (const dirent* E = ::readdir(D)) {
      const QByteArray N(E->d_name);
      if (N == "." || N == "..") continue;
      L.Names.insert(N);
      const QString F = FoldedName(N);
      const auto It = L.Folded.find(F);
      if (It == L.Folded.end())
        L.Folded.insert(F, N);
      else
        It.value().clear();
    }
    ::closedir(D);
  }
  return L;
}

QByteArray TRealEntries::RealPath(const QByteArray& Path) {
  if (!Path.startsWith('/')) return Path;
  QByteArray Out;
  for (const QByteArray& Part : Path.split('/')) {
    if (Part.isEmpty()) continue;
    const QByteArray Folder = Out.isEmpty() ? QByteArray("/") : Out;
    const TListing& L = Listing(Folder);
    QByteArray Real = Part;
    if (Part != "." && Part != ".." && !L.Names.contains(Part)) {
      const auto It = L.Folded.constFind(FoldedName(Part));
      if (It != L.Folded.constEnd() && !It.value().isEmpty()) Real = It.value();
    }
    Out += '/' + Real;
  }
  return Out.isEmpty() ? QByteArray("/") : Out;
}

}  // namespace twinlark::platform
