// Benchmark of the result window with a large list: a saved result list (.dup) of N rows (default 1,000,000) is
// written once, imported through the window's own import, and then every column is sorted both ways, each
// selection rule run, the search filter set and taken off, a category picked, find-next asked for the last row,
// the grid scrolled to its end and every row checked and unchecked. For each step it prints the wall time and the
// longest pause of the window's thread: a timer that should fire every 5 ms notes how late each tick came, so a
// step that keeps serving input while it works shows a short pause however long it runs.
//
//   twinlark-list-bench [--rows N] [--dup FILE] [--fresh] [--only WORDS] [--shots DIR [--lang de]]
// --shots saves pictures of the window into DIR (in the language --lang names): the progress window of the
// import and of the first name sort, and the window with the list (the preview pane and its chart shown).
// The list is written to FILE (default: /srv/twinlark-list-bench-<N>.dup where /srv is writable, else the
// temporary folder) and reused, its files (empty) in the folder FILE.tree beside it: the import looks at each.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "../WindowControls.h"
#include "DemoTree.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainActionsLogic.h"
#include "ui/zuqMainLists.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqMainScanLogic.h"

namespace {

// The peak and current resident size of this process, in bytes (from /proc/self/status).
std::int64_t ProcStatus(const char* Key) {
  QFile F(QStringLiteral("/proc/self/status"));
  if (!F.open(QIODevice::ReadOnly)) return -1;
  const QByteArray K(Key);
  for (const QByteArray& Line : F.readAll().split('\n')) {
    if (Line.startsWith(K)) return Line.mid(K.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// When a picture is taken during long work: after its progress window has shown.
constexpr int WorkProgressShotMs = 900;

// Ticks every 5 ms on the window's thread and keeps the longest gap between two ticks.
class TPauseWatch : public QObject {
 public:
  TPauseWatch() {
    fTimer.setTimerType(Qt::PreciseTimer);
    fTimer.setInterval(5);
    connect(&fTimer, &QTimer::timeout, this, [this] {
      const qint64 Now = fClock.nsecsElapsed();
      fLongest = std::max(fLongest, Now - fLast);
      fLast = Now;
    });
  }
  void Start() {
    fClock.start();
    fLast = 0;
    fLongest = 0;
    fTimer.start();
  }
  // The longest gap in ms, counting the one still open.
  double Stop() {
    fTimer.stop();
    fLongest = std::max(fLongest, fClock.nsecsElapsed() - fLast);
    return fLongest / 1e6;
  }

 private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fLast = 0;
  qint64 fLongest = 0;
};

// N rows in groups of two to four: names in a few kinds (so the category filter has work), 2,000 folders in 40
// trees, sizes and times spread, the copies of a group under other folders and partly under other names.
void WriteList(const QString& File, const QString& TreeRoot, int Rows) {
  CreateScanEngine();
  TScanEngine* E = GetScanEngine();
  std::mt19937 G(20261217);
  static const char* const Ext[] = {".jpg", ".mp3", ".pdf", ".zip", ".mkv", ".txt", ".docx", ".png"};
  std::vector<QString> Folders;
  for (int A = 0; A < 40; ++A)
    for (int B = 0; B < 50; ++B)
      Folders.push_back(TreeRoot + QStringLiteral("/disk%1/set %2").arg(A).arg(B * 7 + A));
  for (const QString& F : Folders) QDir().mkpath(F);
  E->fFiles.Reserve(static_cast<std::size_t>(Rows));
  std::uint32_t Group = 0;
  int Made = 0;
  while (Made < Rows) {
    ++Group;
    const int Copies = std::min(Rows - Made, 2 + static_cast<int>(G() % 3));
    const QString Base = QStringLiteral("file %1 %2").arg(G() % 100000).arg(Group);
    const char* X = Ext[G() % 8];
    const std::int64_t Size = 1 + static_cast<std::int64_t>(G() % 50'000'000);
    const std::size_t FolderBase = G() % Folders.size();  // each copy in another folder
    for (int C = 0; C < Copies; ++C) {
      auto* It = new TFileItem;
      It->Name = (C == 2 ? QStringLiteral("Copy of ") + Base : Base) + QLatin1String(X);
      It->Path = Folders[(FolderBase + static_cast<std::size_t>(C) * 613) % Folders.size()];
      It->DupGroup = Group;
      It->SortGroup = Group;
      It->Size = Size;
      It->Modified = 40000.0 + (G() % 9000) + (G() % 86400) / 86400.0;
      It->CRC32 = static_cast<std::uint32_t>(Group * 2654435761u);
      It->CRC32Valid = true;
      It->Category = TScanEngine::DetectCategory(It->Name);
      // The file itself, empty: the import looks at each listed file (a missing one is shown as resolved).
      const int Fd = ::open(QFile::encodeName(It->Path.Text() + u'/' + It->Name.ToString()).constData(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (Fd >= 0) ::close(Fd);
      E->fFiles.Add(It);
      ++Made;
    }
  }
  E->SaveToFile(File, 0);
  FreeScanEngine();
}

struct TRow {
  QString What;
  double WallMs;
  double PauseMs;
};

}  // namespace

int main(int argc, char** argv) {
  int Rows = 1'000'000;
  QString DupFile;
  QString Only;
  bool Fresh = false;
  QString Shots, Lang = QStringLiteral("en");
  for (int I = 1; I < argc; ++I) {
    const QString A = QString::fromLocal8Bit(argv[I]);
    if (A == QLatin1String("--rows") && I + 1 < argc) Rows = QString::fromLocal8Bit(argv[++I]).toInt();
    else if (A == QLatin1String("--dup") && I + 1 < argc) DupFile = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--only") && I + 1 < argc) Only = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--fresh")) Fresh = true;
    else if (A == QLatin1String("--shots") && I + 1 < argc) Shots = QString::fromLocal8Bit(argv[++I]);
    else if (A == QLatin1String("--lang") && I + 1 < argc) Lang = QString::fromLocal8Bit(argv[++I]);
  }
  if (Rows <= 0) return 2;
  if (DupFile.isEmpty()) {
    const QString Dir = QFileInfo(QStringLiteral("/srv")).isWritable() ? QStringLiteral("/srv") : QDir::tempPath();
    DupFile = Dir + QStringLiteral("/twinlark-list-bench-%1.dup").arg(Rows);
  }
  QTemporaryDir Home(QDir::tempPath() + QStringLiteral("/list-bench-home-XXXXXX"));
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
  Settings.ShowPreview = !Shots.isEmpty();
  Settings.SetComparisonMode(0);
  if (!Shots.isEmpty()) {
    QDir().mkpath(Shots);
    Settings.TranslationLanguageCode = Lang;
    TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));
    if (LanguageController()) LanguageController()->SetLanguage(Lang);
  }
  QTextStream Out(stdout);

  if (Fresh || !QFile::exists(DupFile)) {
    QElapsedTimer W;
    W.start();
    WriteList(DupFile, DupFile + QStringLiteral(".tree"), Rows);
    Out << "list: wrote " << Rows << " rows (and their empty files) to " << DupFile << " (" << QFileInfo(DupFile).size() / 1048576.0
        << " MiB) in " << W.elapsed() / 1000.0 << " s\n";
    Out.flush();
  }

  std::vector<TRow> Table;
  TPauseWatch Watch;
  auto Wanted = [&](const QString& What) {
    return Only.isEmpty() || Only.split(u',').contains(What.section(u' ', 0, 0), Qt::CaseInsensitive);
  };
  // Runs Step with the watch on, lets the window settle for 30 ms and notes the row.
  auto Measure = [&](const QString& What, const std::function<void()>& Step) {
    if (!Wanted(What)) return;
    QApplication::processEvents();
    Watch.Start();
    QElapsedTimer T;
    T.start();
    Step();
    const double Wall = T.nsecsElapsed() / 1e6;
    const qint64 Until = T.elapsed() + 30;
    while (T.elapsed() < Until) QApplication::processEvents(QEventLoop::AllEvents, 5);
    Table.push_back({What, Wall, Watch.Stop()});
    Out << "  " << What << ": " << Wall << " ms\n";
    Out.flush();
  };

  // A message box the window opens (a notice after the import, a question) is named and answered with its
  // default, so the run never waits for a person.
  QTimer Dismiss;
  Dismiss.setInterval(1000);
  QObject::connect(&Dismiss, &QTimer::timeout, [&] {
    QWidget* M = QApplication::activeModalWidget();
    if (!M || M->objectName() == QLatin1String("dlgLongWork")) return;
    QStringList Texts;
    for (QLabel* L : M->findChildren<QLabel*>())
      if (!L->text().isEmpty()) Texts << L->text();
    Out << "  (closed a window: " << M->metaObject()->className() << " " << Texts.join(u' ').left(200) << ")\n";
    Out.flush();
    M->close();
  });
  Dismiss.start();

  int Result = 0;
  {
    TfmMain Main;
    Main.resize(1280, 860);
    Main.show();
    Wait(300);
    TMainScan* S = Main.Scan();
    TZuqGrid* Grid = Control<TZuqGrid>(&Main, "sgFileList");
    const std::int64_t RssBefore = ProcStatus("VmRSS:");
    // A picture of the window with the progress window over it (where it stands), once it has shown.
    auto Shoot = [&](const QString& Name) {
      QPixmap P = Main.grab();
      if (auto* D = Main.findChild<QProgressDialog*>(QStringLiteral("dlgLongWork")); D && D->isVisible()) {
        QPainter Paint(&P);
        Paint.drawPixmap(D->mapToGlobal(QPoint(0, 0)) - Main.mapToGlobal(QPoint(0, 0)), D->grab());
      }
      P.save(Shots + QStringLiteral("/%1-%2.png").arg(Name, Lang));
    };
    auto ShootDuring = [&](const QString& Name) {
      if (!Shots.isEmpty()) QTimer::singleShot(WorkProgressShotMs, &Main, [&, Name] { Shoot(Name); });
    };

    ShootDuring(QStringLiteral("long-work-import"));
    Measure(QStringLiteral("import"), [&] { Main.Lists()->LoadDuplicateList(DupFile); });
    Main.SetActiveStep(3, true);
    Wait(200);
    if (!Shots.isEmpty()) Shoot(QStringLiteral("list-imported"));
    const std::int64_t RssAfter = ProcStatus("VmRSS:");
    const std::int64_t Peak = ProcStatus("VmHWM:");
    const int Shown = S->Model()->RowCount();

    static const char* const ColumnNames[] = {"name", "folder", "group", "size", "modified"};
    for (int C = 0; C < 5; ++C) {
      for (bool Desc : {false, true}) {
        if (C == 0 && !Desc) ShootDuring(QStringLiteral("long-work-sort"));
        Measure(QStringLiteral("sort %1 %2").arg(QLatin1String(ColumnNames[C]), Desc ? QStringLiteral("down") : QStringLiteral("up")),
                [&] { SortGrid(S->Model(), C, Desc); });
      }
    }
    Measure(QStringLiteral("sort group (back to the first order)"), [&] { SortGrid(S->Model(), 2, false); });

    using MainActionsLogic::TSelectionRule;
    const struct {
      const char* Name;
      TSelectionRule Rule;
    } Rules[] = {{"keep newest", TSelectionRule::KeepNewest},
                 {"keep oldest", TSelectionRule::KeepOldest},
                 {"keep original names", TSelectionRule::KeepOriginalNames},
                 {"all in this folder", TSelectionRule::AllInThisFolder},
                 {"all in this folder and subfolders", TSelectionRule::AllInThisFolderAndSubfolders},
                 {"all on this drive", TSelectionRule::AllOnThisDrive},
                 {"keep from this folder", TSelectionRule::KeepFromThisFolder},
                 {"keep from this folder and subfolders", TSelectionRule::KeepFromThisFolderAndSubfolders},
                 {"keep newest in each folder", TSelectionRule::KeepNewestInEachFolder},
                 {"all in group except this one", TSelectionRule::AllInGroupExceptThisOne},
                 {"select largest", TSelectionRule::SelectLargest},
                 {"reverse selection", TSelectionRule::ReverseSelection},
                 {"unselect all", TSelectionRule::UnselectAll}};
    for (const auto& R : Rules) {
      Grid->SetSelected(Shown / 2);
      Measure(QStringLiteral("rule %1").arg(QLatin1String(R.Name)), [&] { Main.Actions()->RunSelectionRule(R.Rule); });
    }
    QCheckBox* CheckAll = Control<QCheckBox>(&Main, "cbCheckAll");
    Measure(QStringLiteral("check all"), [&] { CheckAll->setChecked(true); });
    Measure(QStringLiteral("uncheck all"), [&] { CheckAll->setChecked(false); });

    // The search filter as the dialog leaves it: names matching a pattern, then taken off again.
    TSearchFilterFiles Filter;
    Filter.SetFileNamePattern(QStringLiteral("*1*.jpg"));
    Measure(QStringLiteral("filter *1*.jpg"), [&] {
      SearchFilter = Filter;
      EngineFilterResults(S->Model(), SearchFilter);
    });
    const int Filtered = S->Model()->RowCount();
    Measure(QStringLiteral("filter off"), [&] { EngineCloseFilterResults(S->Model()); });
    Measure(QStringLiteral("category music"), [&] { MainScanLogic::RefreshFilter(S->Model(), fcMusic, false); });
    Measure(QStringLiteral("category all"), [&] { MainScanLogic::RefreshFilter(S->Model(), fcAllFiles, false); });

    // Find-next from the first row for a name only the last row has.
    Measure(QStringLiteral("find last row"), [&] {
      TSearchFilterFiles Find;
      QString Name;
      GetItemName(EngineItem(EngineItemCount() - 1), Name);
      Find.SetFileNamePattern(Name);
      int From = 0;
      if (!MainScanLogic::FindNextMatch(S->Model(), From, Find)) Out << "find-next missed the last row\n";
      Grid->scrollTo(S->Model()->index(From - 1, 0));
    });

    // Scrolling: to the end at once, then a page back and forth, each step painted.
    QScrollBar* Bar = Grid->verticalScrollBar();
    Measure(QStringLiteral("scroll to end"), [&] {
      Bar->setValue(Bar->maximum());
      Grid->viewport()->repaint();
    });
    // A page up at a time, 50 times: the slowest step is the pause (the steps paint at once, no event between).
    double SlowestStep = 0;
    Measure(QStringLiteral("scroll 50 pages up"), [&] {
      for (int I = 0; I < 50; ++I) {
        QElapsedTimer Step;
        Step.start();
        Bar->setValue(Bar->value() - Bar->pageStep());
        Grid->viewport()->repaint();
        SlowestStep = std::max(SlowestStep, Step.nsecsElapsed() / 1e6);
      }
    });
    if (!Table.empty() && Table.back().What.startsWith(QLatin1String("scroll 50"))) Table.back().PauseMs = SlowestStep;

    Out << "\nrows: " << Shown << " (filtered: " << Filtered << ")\n";
    Out << "memory: " << RssBefore / 1048576 << " MiB before the import, " << RssAfter / 1048576
        << " MiB after, peak " << Peak / 1048576 << " MiB; " << (Shown > 0 ? (RssAfter - RssBefore) / Shown : 0)
        << " bytes per row held, " << (Shown > 0 ? (Peak - RssBefore) / Shown : 0) << " at the peak\n\n";
    Out << QStringLiteral("| %1 | %2 | %3 |\n").arg(QStringLiteral("step"), -40).arg(QStringLiteral("wall ms"), 9).arg(QStringLiteral("longest pause ms"), 16);
    Out << "|" << QString(42, u'-') << "|" << QString(11, u'-') << ":|" << QString(17, u'-') << ":|\n";
    for (const TRow& R : Table) {
      Out << QStringLiteral("| %1 | %2 | %3 |\n")
                 .arg(R.What, -40)
                 .arg(QString::number(R.WallMs, 'f', 0), 9)
                 .arg(QString::number(R.PauseMs, 'f', 0) + (R.PauseMs > 100 ? QStringLiteral(" *") : QStringLiteral("  ")), 16);
    }
    if (Shown != Rows) {
      Out << "expected " << Rows << " rows\n";
      Result = 1;
    }
    Main.close();
  }
  FinalizeTwinlarkUnits();
  return Result;
}
