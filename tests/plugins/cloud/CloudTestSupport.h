#pragma once
// Shared fixture of the cloud tests: a mock service, the test browser, the day's log, and a scan of the
// engine over the registered plug-in.
#include <QFile>

#include "core/zuqScanLog.h"
#include "engine/ScanEngineTestSupport.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"

namespace twinlark::test {

inline QString CloudData(const char* aName) { return QStringLiteral(TWINLARK_CLOUD_DATA_DIR "/") + QLatin1String(aName); }

class CloudFixture : public ScanEngineFixture {
 protected:
  void SetUp() override {
    ScanEngineFixture::SetUp();
    InstallTestBrowser();
    // Retries wait milliseconds here, not the services' seconds.
    twinlark::cloud::TRetryPolicy Fast;
    Fast.BaseDelayMs = 1;
    Fast.MaxDelayMs = 20;
    twinlark::cloud::SetRetryPolicy(Fast);
    Settings.LogEvents = TZuqLogEvents{leInfo};
    GetLogger().StartLogging(Settings.LogDirectory, {leInfo});
  }
  void TearDown() override {
    GetLogger().StopLogging();
    twinlark::cloud::TNetworking::SetCancelCheckForTests(nullptr);
    twinlark::cloud::SetRetryPolicy({});
    twinlark::cloud::SetSignInNotice(nullptr);
    ScanEngineFixture::TearDown();
  }

  // The day's log so far.
  QString LogText() const {
    QFile F(GetLogger().LogFileName());
    if (!F.open(QIODevice::ReadOnly)) return {};
    const QByteArray B = F.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(B.constData()), B.size() / 2);
  }

  // Groups of "folder display path\name", sorted.
  static TGroups CloudGroups(const TScanEngine& E) {
    TGroups G;
    std::uint32_t Last = 0;
    for (int K = 0; K < E.ItemCount(); ++K) {
      const TFileItem* I = E.Item(K);
      if (G.empty() || I->DupGroup != Last) G.emplace_back();
      Last = I->DupGroup;
      G.back().append(I->Path.Text() + QLatin1Char('\\') + I->Name.ToString());
    }
    return Sorted(G);
  }

  // Scans the plug-in's folders at the display paths in Mode and waits for the end.
  std::unique_ptr<TScanEngine> ScanCloud(std::uint8_t Mode, const QStringList& DisplayPaths) {
    return Scan(Mode, {}, TZuqScanOptions{soScanSubdirs}, {QString()}, [&](TScanEngine& E) {
      E.IncludeFilePaths().clear();
      for (const QString& P : DisplayPaths) E.IncludeFilePaths().append(P);
    });
  }
};

}  // namespace twinlark::test
