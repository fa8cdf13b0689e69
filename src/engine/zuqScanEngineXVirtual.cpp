// Plug-in folders: the walk over the folders a file-system plug-in shows, with the folder tests of the real
// walk where a plug-in folder is a real folder.
#include "engine/zuqScanEngineXWalk.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include "core/zuqScanLog.h"
#include "core/zuqUtilsFs.h"
#include "core/zuqWildcard.h"
#include "engine/zuqScanEngineIntf.h"
#include "platform/zuqPaths.h"

namespace plat = twinlark::platform;

using namespace twinlark::engine_detail;

void TScanEngine::ScanVirtualDirectory(const std::shared_ptr<IVirtualFolder>& Folder, bool Recursive,
                                       bool ExcludeContainer) {
  IScannerPluginPtr Plugin = FindScannerPlugin(fCompareMode);
  if (!Plugin || !Folder) return;
  const bool OwnState = fWalk == nullptr;
  if (OwnState) PrepareWalk();
  TWalkState& S = *fWalk;
  try {
    if (!Plugin->FolderExists(Folder)) {
      if (OwnState) FinishWalk();
      return;
    }
    QString RealPath = RemoveLongPathPrefix(Plugin->GetFolderPath(Folder));
    if (!RealPath.isEmpty() && !QFileInfo(RealPath).isDir()) RealPath.clear();
    while (RealPath.size() > 1 && RealPath.endsWith(QLatin1Char('/'))) RealPath.chop(1);
    const QString DisplaySlash = RealPath.isEmpty() ? Folder->DisplayPath() : plat::WithSlash(RealPath);
    const auto LogFolderSkip = [&](const QString& EventData) {
      if (S.LogFolderSkipped) GetLogger().LogEvent(leFolderSkipped, DisplaySlash, QString(), EventData);
    };
    QString Reason;
    bool Rejected = false;
    if (!DisplaySlash.isEmpty()) {
      QString D = DisplaySlash;
      while (D.size() > 1 && D.endsWith(QLatin1Char('/'))) D.chop(1);
      for (const QString& E : S.ExcludePlain)
        if (plat::NormalisedPathIsInside(D, E)) Rejected = true;
      if (!Rejected && !S.ExcludeWild.isEmpty()) {
        const QString F = plat::WithSlash(D).toUpper();
        for (const QString& E : S.ExcludeWild)
          if (MatchWildcard(E, F, true)) Rejected = true;
      }
      if (RealPath.isEmpty())
        for (const QString& E : S.ExcludeVirtual)
          if (DisplaySlash.startsWith(E)) Rejected = true;
      if (Rejected) Reason = QStringLiteral("Exclude paths check");
    }
    if (!Rejected && !RealPath.isEmpty()) {
      // The remaining folder tests look at the real folder; drop the exclude lists for this call.
      const QStringList SavedPlain = S.ExcludePlain, SavedWild = S.ExcludeWild;
      S.ExcludePlain.clear();
      S.ExcludeWild.clear();
      Rejected = FolderRejected(RealPath, QFile::encodeName(RealPath), -1, Reason, QString());
      S.ExcludePlain = SavedPlain;
      S.ExcludeWild = SavedWild;
    }
    if (!Rejected && S.Opts.Contains(soSkipRecycler) && Plugin->IsFolderInTrash(Folder)) {
      Rejected = true;
      Reason = QStringLiteral("Do NOT scan Recycle Bin check");
    }
    if (Rejected) {
      LogFolderSkip(Bracketed(Reason));
      if (OwnState) FinishWalk();
      return;
    }
    {
      std::lock_guard<std::mutex> Lock(fProgress.Lock);
      fProgress.Path = RealPath.isEmpty() ? Folder->DisplayPath() : RealPath;
      fProgress.Scanned = fSummaryInfo.TotalFiles;
    }
    bool Failed = false;
    if (Recursive) {
      try {
        for (const IVirtualFolderPtr& Sub : Plugin->GetSubFolders(Folder)) ScanVirtualDirectory(Sub, true, false);
      } catch (const std::exception& E) {
        // A folder the source could not list is not scanned: the summary says so, as for a local folder.
        ++fSkipInfo.UnreadableFolders;
        Failed = true;
        LogFolderSkip(ErrorBracket(QString::fromUtf8(E.what())));
      }
    }
    fScanningMaster = false;
    if (S.MasterMode && !RealPath.isEmpty())
      for (const QString& M : S.Masters)
        if (plat::NormalisedPathIsInside(RealPath, M)) fScanningMaster = true;
    if (Failed) {
      // Its listing failed once already: not asked again in this scan.
    } else if (ExcludeContainer) {
      GetLogger().LogEvent(leInfo, DisplaySlash, QStringLiteral("*.*"),
                           Bracketed(QStringLiteral("Container folder check")));
    } else {
      try {
        for (const IVirtualFilePtr& F : Plugin->GetFiles(Folder)) AddVirtualFile(Folder, F);
      } catch (const std::exception& E) {
        Failed = true;
        ++fSkipInfo.UnreadableFolders;
        LogFolderSkip(ErrorBracket(QString::fromUtf8(E.what())));
      }
    }
    if (!Failed && S.LogFolderScanned) GetLogger().LogEvent(leFolderScanned, DisplaySlash, QString(), QString());
  } catch (const std::exception& E) {
    if (S.LogFolderSkipped)
      GetLogger().LogEvent(leFolderSkipped, Folder->DisplayPath(), QString(),
                           ErrorBracket(QString::fromUtf8(E.what())));
  }
  if (OwnState) FinishWalk();
}
