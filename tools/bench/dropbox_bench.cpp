// Benchmark: a Dropbox scan (mode 11) of a made-up account on the loopback Dropbox service, listed folder by
// folder in pages and grouped by content hash. Prints the time of the scan and the memory it added per file.
//   twinlark-bench-dropbox [folders=1000] [files per folder=100] [duplicate every=10]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngineX.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/TestEnv.h"
#include "support/cloud/MockCloudServer.h"

namespace {

long RssKiB() {
  QFile F(QStringLiteral("/proc/self/status"));
  if (!F.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& L : F.readAll().split('\n'))
    if (L.startsWith("VmRSS:")) return L.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir Home;
  if (!Home.isValid()) return 2;
  twinlark::test::SetupPrivateEnvironment(Home.path());
  QCoreApplication App(argc, argv);
  const int Folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int PerFolder = argc > 2 ? std::atoi(argv[2]) : 100;
  const int Every = argc > 3 ? std::atoi(argv[3]) : 10;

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

  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  Settings.SetComparisonMode(11);
  const long Before = RssKiB();
  QElapsedTimer Clock;
  Clock.start();
  auto E = std::make_unique<TScanEngine>(std::uint8_t(11), TZuqCompareOptions{});
  E->SetIncludeFileMasks(QStringLiteral("*.*"));
  E->IncludeFilePaths().append(QStringLiteral("\\dropbox\\"));
  E->BuildFileList(Settings.ScanOptions);
  if (!E->WaitForScan(3600 * 1000)) return 1;
  const qint64 Ms = Clock.elapsed();
  const long After = RssKiB();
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
  return 0;
}
