// Benchmark of a cloud scan: a Google Drive account of many files in many folders, served by the loopback
// Drive service in pages of 1,000 items as the real service pages, listed and grouped by the engine (mode 9).
// Prints the median wall time of the runs, the time of the listing alone, the files and groups found, and the
// process's peak memory and its growth per file, beside the memory per file of a local scan of the same tree
// (see local_twin.h).
//
//   twinlark-bench-cloud [--folders 1000] [--files-per-folder 100] [--runs 3]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"
#include "local_twin.h"

namespace {

// Bytes in use on the heap now.
long long HeapBytes() { return static_cast<long long>(mallinfo2().uordblks); }

long PeakKiB() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0.0 : V[V.size() / 2];
}

int Arg(const QStringList& Args, const char* Name, int Default) {
  const int I = Args.indexOf(QLatin1String(Name));
  return I >= 0 && I + 1 < Args.size() ? Args[I + 1].toInt() : Default;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList Args;
  for (int K = 0; K < argc; ++K) Args << QString::fromLocal8Bit(argv[K]);
  const int Folders = Arg(Args, "--folders", 1000);
  const int PerFolder = Arg(Args, "--files-per-folder", 100);
  const int Runs = std::max(1, Arg(Args, "--runs", 3));
  const twinlark::bench::TScanMemory Local = twinlark::bench::MeasureLocalTwin(argc, argv, Folders, PerFolder, 10);
  QCoreApplication App(argc, argv);
  QTextStream Out(stdout);

  InitSettingsUnit();
  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  Settings.LogEvents = TZuqLogEvents{};
  Settings.AutoSaveDuplicateList = false;
  Settings.SetComparisonMode(9);

  using namespace twinlark::test;
  twinlark::test::InstallTestBrowser();
  const long Before = PeakKiB();
  MockDriveServer Drive(MockDriveServer::GeneratedAccount(Folders, PerFolder, 10));
  Drive.PageSize = 1000;
  const QUrl Base = Drive.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/drive/v2"));
  auto Plugin = twinlark::cloud::MakeGoogleDrivePlugin({Base, Api, Base, Base}, QStringLiteral("bench"), QString());
  RegisterScannerPlugin(Plugin);
  const long WithService = PeakKiB();

  std::vector<double> Walls, Listings;
  int Files = 0, Groups = 0;
  long long ListedHeap = 0, ScannedHeap = 0, FirstRssAdded = 0;
  for (int R = 0; R < Runs; ++R) {
    // The listing alone (the engine lists afresh for every scan, as here).
    Plugin->Cleanup();
    malloc_trim(0);
    const long long Heap0 = HeapBytes();
    const long Rss0 = twinlark::bench::ResidentKiB();
    QElapsedTimer L;
    L.start();
    if (!Plugin->VirtualFolderFromPath(QStringLiteral("\\My Drive\\"))) {
      Out << "the listing failed\n";
      return 1;
    }
    Listings.push_back(L.elapsed() / 1000.0);
    ListedHeap = HeapBytes() - Heap0;

    TScanEngine E(9, TZuqCompareOptions{});
    E.SetIncludeFileMasks(QStringLiteral("*.*"));
    E.IncludeFilePaths().append(QStringLiteral("\\My Drive\\"));
    QElapsedTimer T;
    T.start();
    E.BuildFileList(TZuqScanOptions{soScanSubdirs});
    if (!E.WaitForScan(600000)) {
      Out << "the scan did not end\n";
      return 1;
    }
    Walls.push_back(T.elapsed() / 1000.0);
    ScannedHeap = HeapBytes() - Heap0;
    // The first run's growth: later runs reuse what the first one freed.
    if (R == 0) FirstRssAdded = (twinlark::bench::ResidentKiB() - Rss0) * 1024LL;
    Files = E.ItemCount();
    std::uint32_t Last = 0;
    Groups = 0;
    for (int K = 0; K < E.ItemCount(); ++K)
      if (K == 0 || E.Item(K)->DupGroup != Last) {
        ++Groups;
        Last = E.Item(K)->DupGroup;
      }
  }
  const long Peak = PeakKiB();
  const int Total = Folders * PerFolder;
  Out << QStringLiteral("account: %1 files in %2 folders; runs: %3\n").arg(Total).arg(Folders).arg(Runs);
  Out << QStringLiteral("scan (list + group), median: %1 s; listing alone, median: %2 s\n")
             .arg(Median(Walls), 0, 'f', 2)
             .arg(Median(Listings), 0, 'f', 2);
  Out << QStringLiteral("duplicates found: %1 files in %2 groups\n").arg(Files).arg(Groups);
  Out << QStringLiteral("peak memory: %1 MiB (service and its account: %2 MiB); above them: %3 bytes per file\n")
             .arg(Peak / 1024)
             .arg((WithService - Before) / 1024)
             .arg(Total > 0 ? (Peak - WithService) * 1024 / Total : 0);
  Out << QStringLiteral("heap in use per file: %1 bytes for the listed account, %2 bytes with the scan's results\n")
             .arg(Total > 0 ? ListedHeap / Total : 0)
             .arg(Total > 0 ? ScannedHeap / Total : 0);
  Out << QStringLiteral("resident memory added by the first listing and scan: %1 bytes per file\n")
             .arg(Total > 0 ? FirstRssAdded / Total : 0);
  if (Local.Ok)
    Out << QStringLiteral("the same tree as local files (mode 0, %1 s): heap in use per file with the scan's results "
                          "%2 bytes; resident memory added %3 bytes per file\n")
               .arg(Local.Seconds, 0, 'f', 2)
               .arg(Local.HeapPerFile)
               .arg(Local.RssAddedPerFile);
  else
    Out << "the same tree as local files: could not be measured\n";
  ClearScannerPlugins();
  return 0;
}
