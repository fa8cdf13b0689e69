// Benchmark of the result grid with a real scan: 200,000 result rows (100,000 duplicate pairs) are found by the
// main window's own scan, then it reports the time from the scan's end to the grid's first paint in step 3 and the
// time of every step of a scroll from the first row to the last, a page at a time. Budgets: first paint within
// 1 s of the scan's end, no scroll step over 50 ms.
//
//   twinlark-grid-bench [--pairs N] [--tree DIR] [--fresh]
// The tree is written once into DIR (default: twinlark-grid-bench-<N> in the temporary folder) and reused.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include "../WindowControls.h"
#include "DemoTree.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainScan.h"

namespace {

// Notes when the grid's viewport has been painted.
class TPaintWatch : public QObject {
 public:
  bool Painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Paint) Painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int Pairs = 100000;
  QString TreeDir;
  bool Fresh = false;
  for (int I = 1; I < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--pairs") && I + 1 < argc) Pairs = QString::fromLocal8Bit(argv[++I]).toInt();
    else if (A == QLatin1String("--tree") && I + 1 < argc) TreeDir = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--fresh")) Fresh = true;
  }
  if (Pairs <= 0) return 2;
  if (TreeDir.isEmpty()) TreeDir = QDir::tempPath() + QStringLiteral("/twinlark-grid-bench-%1").arg(Pairs);
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/grid-bench-home-XXXXXX"));
  if (!Home.isValid()) return 2;
  ScanUiTools::UsePrivateHome(Home.path());

  QApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
  QApplication::setStyle(QStringLiteral("Fusion"));
  InitResourceFontCollection();
  InitTwinlarkUnits(QCoreApplication::applicationFilePath());
  Settings.ShowWLCM = false;
  Settings.CheckForUpdates = false;
  Settings.ShowConfMessages = false;
  Settings.TurnOnTipMode = false;
  Settings.AutoSaveDuplicateList = false;
  Settings.ShowPreview = true;
  Settings.ScanOptions.Exclude(soSkipTemp);  // the tree lives in the temporary folder
  QTextStream Out(stdout);

  const QString Marker = TreeDir + QStringLiteral("/.complete");
  if (Fresh || !QFile::exists(Marker)) {
    QDir(TreeDir).removeRecursively();
    QElapsedTimer W;
    W.start();
    ScanUiTools::WriteDuplicatePairs(TreeDir, Pairs);
    QFile(Marker).open(QIODevice::WriteOnly);
    Out << "tree: wrote " << 2 * Pairs << " files in " << W.elapsed() / 1000.0 << " s\n";
  }
  Out.flush();

  int Result = 0;
  {
    TfmMain Main;
    Main.resize(1280, 860);
    Main.show();
    QApplication::processEvents();
    Main.AddIncludeFolders({TreeDir + QStringLiteral("/pairs/")});
    TMainScan* S = Main.Scan();
    TZuqGrid* Grid = Control<TZuqGrid>(&Main, "sgFileList");

    QElapsedTimer Clock;
    Clock.start();
    qint64 ScanEnd = -1, FillDone = -1;
    Control<QPushButton>(&Main, "crbStart")->click();
    // The scan's end is the engine's finished event: time it from its first line.
    EngineSetOnFinishedScan([&](const TScanEngineSummaryInfo& Info) {
      ScanEnd = Clock.elapsed();
      S->OnScanFinished(Info);
      FillDone = Clock.elapsed();
    });
    while (ScanEnd < 0 || S->StartTag() != 0) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      if (Clock.elapsed() > 30 * 60 * 1000) {
        Out << "scan did not finish\n";
        return 1;
      }
    }
    const int Rows = S->Model()->RowCount();
    // Step 3 as the main button shows it, then the first paint of the grid.
    TPaintWatch Watch;
    Grid->viewport()->installEventFilter(&Watch);
    Main.SetActiveStep(3, true);
    while (!Watch.Painted && Clock.elapsed() - ScanEnd < 60000) QApplication::processEvents();
    const qint64 FirstPaint = Clock.elapsed();
    Grid->viewport()->removeEventFilter(&Watch);

    // Scroll from the first row to the last a page at a time, each step painted at once.
    QScrollBar* Bar = Grid->verticalScrollBar();
    Bar->setValue(0);
    Grid->viewport()->repaint();
    QElapsedTimer Step;
    qint64 MaxStepNs = 0, TotalNs = 0;
    int Steps = 0, SlowSteps = 0;
    for (int V = Bar->pageStep(); ; V += Bar->pageStep()) {
      const int Target = std::min(V, Bar->maximum());
      Step.start();
      Bar->setValue(Target);
      Grid->viewport()->repaint();
      const qint64 Ns = Step.nsecsElapsed();
      MaxStepNs = std::max(MaxStepNs, Ns);
      TotalNs += Ns;
      ++Steps;
      if (Ns > 50'000'000) ++SlowSteps;
      if (Target >= Bar->maximum()) break;
    }
    QApplication::processEvents();
    const double FirstPaintMs = static_cast<double>(FirstPaint - ScanEnd);
    Out << "rows: " << Rows << "\n";
    Out << "scan (click to finished event): " << ScanEnd / 1000.0 << " s\n";
    Out << "finished event (grid filled, columns, summary, chart): " << (FillDone - ScanEnd) << " ms\n";
    Out << "first paint of the grid after the scan's end: " << FirstPaintMs << " ms (budget 1000 ms) "
        << (FirstPaintMs <= 1000 ? "OK" : "OVER") << "\n";
    Out << "scroll end to end: " << Steps << " steps, " << TotalNs / 1e6 << " ms in all, " << TotalNs / 1e6 / Steps
        << " ms per step, slowest " << MaxStepNs / 1e6 << " ms (budget 50 ms) "
        << (MaxStepNs <= 50'000'000 ? "OK" : "OVER") << ", " << SlowSteps << " steps over budget\n";
    if (Rows != 2 * Pairs) {
      Out << "expected " << 2 * Pairs << " rows\n";
      Result = 1;
    }
    Main.close();
  }
  FinalizeTwinlarkUnits();
  return Result;
}
