#pragma once
// Shared fixture of the scan-engine tests: fresh settings with nothing skipped, a scan helper and a view of
// the result as groups of paths relative to the tree.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "support/TestEnv.h"

namespace twinlark::test {

using TGroups = std::vector<QStringList>;

class ScanEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSettingsUnit();
    // The trees live in the temporary folder: only subfolders are on by default here.
    Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
    Settings.CompareOptions = TZuqCompareOptions{};
    Settings.LogEvents = TZuqLogEvents{};
    Settings.AutoSaveDuplicateList = false;
    Settings.fMasterSelectMode = false;
    Settings.SetComparisonMode(0);
    // The default exclusions hold the program's folder, which may be any folder here.
    Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
    // Other units install their hooks; these tests run without them and put them back afterwards.
    fSavedHooks = TScanEngine::Hooks;
    TScanEngine::Hooks = TScanEngineHooks{};
  }
  void TearDown() override {
    TScanEngine::Hooks = fSavedHooks;
    ClearScannerPlugins();
    Settings.SetComparisonMode(0);
  }

  // Runs one scan of Folders (relative to the tree) and waits for its end handling.
  std::unique_ptr<TScanEngine> Scan(std::uint8_t Mode, TZuqCompareOptions Compare = {},
                                    TZuqScanOptions Options = TZuqScanOptions{soScanSubdirs},
                                    const QStringList& Folders = {QString()},
                                    const std::function<void(TScanEngine&)>& Setup = {}) {
    Settings.ScanOptions = Options;
    Settings.SetComparisonMode(Mode);
    auto E = std::make_unique<TScanEngine>(Mode, Compare);
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    for (const QString& F : Folders) E->IncludeFilePaths().append(F.isEmpty() ? Tree.root() : Tree.path(F));
    if (Setup) Setup(*E);
    Finished = 0;
    E->OnFinishedScan = [this](const TScanEngineSummaryInfo&) {
      // The end of a run is handled on the user-interface (application) thread.
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      ++Finished;
    };
    E->BuildFileList(Options);
    EXPECT_TRUE(E->WaitForScan(60000));
    return E;
  }

  QString Rel(const TFileItem* I) const {
    QString P = I->FullName();
    const QString Root = Tree.root() + QLatin1Char('/');
    return P.startsWith(Root) ? P.mid(Root.size()) : P;
  }

  // Groups in engine order, each a list of relative paths in engine order.
  TGroups Groups(const TScanEngine& E) const {
    TGroups G;
    std::uint32_t Last = 0;
    for (int K = 0; K < E.ItemCount(); ++K) {
      const TFileItem* I = E.Item(K);
      if (G.empty() || I->DupGroup != Last) G.emplace_back();
      Last = I->DupGroup;
      G.back().append(Rel(I));
    }
    return G;
  }

  // The same, each group sorted and the groups sorted: for comparing group contents only.
  static TGroups Sorted(TGroups G) {
    for (auto& L : G) L.sort();
    std::sort(G.begin(), G.end(), [](const QStringList& A, const QStringList& B) { return A.join('|') < B.join('|'); });
    return G;
  }

  TempTree Tree;
  int Finished = 0;
  TScanEngineHooks fSavedHooks;
};

inline QByteArray Bytes(std::int64_t Size, std::uint32_t Seed) { return RandomBytes(Size, Seed); }

}  // namespace twinlark::test

// Readable failure messages for paths.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& S, std::ostream* Os) { *Os << '"' << S.toStdString() << '"'; }
QT_END_NAMESPACE
