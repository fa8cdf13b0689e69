#pragma once
// The folders of a mail or contact scanner's store as its picker lists them, and a scan of some of them: shared by
// the mail tests and the mail benchmarks, which pick folders by their paths instead of through the window.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>

#include "plugins/mail/zuqScannerPlugin.h"

namespace twinlark::test {

// One folder per item of the picker's tree, depth first, as the picker would list them.
inline TOlFolderList MailFolders(IScanEnginePlugin& P) {
  return AllScannerFolders(P);
}

// The paths of those folders, in the same order.
inline QStringList MailFolderPaths(IScanEnginePlugin& P) {
  QStringList Paths;
  for (const TOlFolderPtr& F : MailFolders(P)) Paths << F->FolderPath;
  return Paths;
}

// Adds the folders of the connected scanner S whose path Take accepts (every folder when Take is empty), starts
// the scan and pumps events until it completes or TimeoutMs pass (negative: no limit); false when it did not
// complete.
inline bool ScanMailFolders(TOlScannerBase& S, const std::function<bool(const QString& FolderPath)>& Take = {},
                            int TimeoutMs = 5000) {
  IScanEnginePlugin& Plugin = S;  // the folder-taking AddScanFolder is the interface's; the scanners hide it
  for (const TOlFolderPtr& F : MailFolders(S))
    if (!Take || Take(F->FolderPath)) Plugin.AddScanFolder(*F);
  bool Done = false;
  S.FOnScanComplete = [&Done](IScanEnginePlugin*) { Done = true; };
  S.StartScan();
  const QDeadlineTimer Deadline = TimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(TimeoutMs);
  while (!Done && !Deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
  S.FOnScanComplete = nullptr;
  return Done;
}

}  // namespace twinlark::test
