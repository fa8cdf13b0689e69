#pragma once
// Shared fixture of the cloud tests: a mock service, the test browser, the day's log, and a scan of the
// engine over the registered plug-in.
#include <QFile>

#include "core/zuqScanLog.h"
#include "engine/zuqProcessing.h"
#include "engine/ScanEngineTestSupport.h"
#include "plugins/cloud/zuqCloudPlugins.h"
#include "support/cloud/MockCloudServer.h"

namespace twinlark::test {

// The engine's actions on a cloud duplicate.
enum class TCloudAct { Trash, Delete, Move };

// What one action run told: the item processed, the failures counted, the undo batches and the item's batch.
struct TCloudActReport {
  bool Processed = false;
  int Failed = 0;
  int UndoBatches = 0;
  int ActionGroup = 0;
  QString StopReason;  // why the run stopped after this file; empty when it goes on
};

inline PFileItem ItemNamed(TScanEngine& E, const QString& Name) {
  for (int K = 0; K < E.ItemCount(); ++K)
    if (E.Item(K)->Name == Name) return E.Item(K);
  return nullptr;
}

// Selects aItem alone (so each group's other member is the copy that stays) and runs the action on it, as one
// command of the window.
inline TCloudActReport ActOnAlone(TScanEngine& E, TCloudAct A, PFileItem aItem, const QString& aMoveTo) {
  for (int K = 0; K < E.ItemCount(); ++K) E.Item(K)->fSelected = false;
  aItem->fSelected = true;
  TActionBatch Batch;
  Batch.BatchTime = NowDateTime();
  TActionHistory History;
  if (A == TCloudAct::Move)
    MoveDuplicate(&E, aItem, aMoveTo, false, Batch, History);
  else
    DeleteDuplicate(&E, aItem, A == TCloudAct::Delete, Batch, History);
  return {aItem->fProcessed, Batch.FailCount, History.ActionNo, aItem->ActionGroup, Batch.StopReason};
}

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
