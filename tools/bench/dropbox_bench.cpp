// Benchmark: a Dropbox scan (mode 11) of a made-up account on the loopback Dropbox service, listed folder by
// folder in pages and grouped by content hash. Prints the time of the scan and the memory it added per file,
// beside the same figures of a local scan of the same tree (see local_twin.h).
//   twinlark-bench-dropbox [folders=1000] [files per folder=100] [duplicate every=10]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/TestEnv.h"
#include "support/cloud/MockCloudServer.h"
#include "local_twin.h"

namespace {

long RssKiB() { return twinlark::bench::ResidentKiB(); }

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir Home;
  if (!Home.isValid()) return 2;
  twinlark::test::SetupPrivateEnvironment(Home.path());
  const int Folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int PerFolder = argc > 2 ? std::atoi(argv[2]) : 100;
  const int Every = argc > 3 ? std::atoi(argv[3]) : 10;
  const twinlark::bench::TScanMemory Local = twinlark::bench::MeasureLocalTwin(argc, argv, Folders, PerFolder, Every);
  QCoreApplication App(argc, argv);

  using namespace twinlark::test;
  MockDropboxServer Box(Folders, PerFolder, Every);
  // Pages as large as the service allows.
  Box.PageSize = 2000;
  const QUrl Base = Box.Start();
  QUrl Api = Base;
  Api.setPath(QStringLiteral("/2"));
  InstallTestBrowser();
  auto Plugin = twinlark::cloud::MakeDropboxPlugin({Base, Api, Api, Base}, Base, QStringLiteral("appkey"));
  RegisterScannerPlugin(Plugin);
  // Signed in before the clock starts.
  if (!Plugin->InitFoldersList()) {
    std::fprintf(stderr, "sign-in or listing failed\n");
    return 1;
  }

  // The plug-in's own share: every folder listed through it, without the engine.
  const long BeforeListing = RssKiB();
  for (const IVirtualFolderPtr& F : Plugin->GetVirtualSubFolders(Plugin->VirtualFolderFromPath(QStringLiteral("\\dropbox\\"))))
    Plugin->GetVirtualFiles(F);
  const long AfterListing = RssKiB();
  Plugin->Cleanup();
  // The freed listing goes back to the system, so the scan's own listing counts in full.
  malloc_trim(0);

  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  Settings.SetComparisonMode(11);
  const long Before = RssKiB();
  const long long HeapBefore = twinlark::bench::HeapInUse();
  QElapsedTimer Clock;
  Clock.start();
  auto E = std::make_unique<TScanEngine>(std::uint8_t(11), TZuqCompareOptions{});
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  E->IncludeFilePaths().append(QStringLiteral("\\dropbox\\"));
  E->BuildFileList(Settings.ScanOptions);
  if (!E->WaitForScan(3600 * 1000)) return 1;
  const qint64 Ms = Clock.elapsed();
  const long After = RssKiB();
  const long long HeapAfter = twinlark::bench::HeapInUse();
  std::set<std::uint32_t> Groups;
  for (int K = 0; K < E->ItemCount(); ++K) Groups.insert(E->Item(K)->DupGroup);
  const qint64 Files = qint64(Folders) * PerFolder;
  std::printf("files %lld folders %d\n", static_cast<long long>(Files), Folders);
  std::printf("listed_requests %lld\n", static_cast<long long>(Box.Lines(QStringLiteral("/2/files/list_folder")).size()));
  std::printf("scan_ms %lld\n", static_cast<long long>(Ms));
  std::printf("duplicates %d groups %zu\n", E->ItemCount(), Groups.size());
  std::printf("rss_added_bytes_per_file %lld (the plug-in's listing alone: %lld)\n",
              static_cast<long long>(After - Before) * 1024 / std::max<qint64>(1, Files),
              static_cast<long long>(AfterListing - BeforeListing) * 1024 / std::max<qint64>(1, Files));
  std::printf("heap_with_results_bytes_per_file %lld\n", (HeapAfter - HeapBefore) / std::max<qint64>(1, Files));
  if (Local.Ok)
    std::printf("local_twin (the same tree as local files, mode 0): scan_ms %lld duplicates %d "
                "rss_added_bytes_per_file %lld heap_with_results_bytes_per_file %lld\n",
                static_cast<long long>(Local.Seconds * 1000), Local.Duplicates, Local.RssAddedPerFile, Local.HeapPerFile);
  else
    std::printf("local_twin: could not be measured\n");
  return 0;
}
