// ui-screenshot: builds a sample window with the interface foundation (the four embedded fonts, the result
// grid over a real scan of a generated folder tree, its check column, sort arrow and row shading, and a
// balloon hint) and saves it as a PNG. A developer tool to look at the look; run it under a display or Xvfb:
//   xvfb-run -a build/tools/ui-screenshot/ui-screenshot out.png [--lang de]
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqUnits.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"

namespace {

// The same seed always gives the same bytes, so every copy written from one buffer matches and
// files with different seeds differ. The seed is spread over the 32-bit state, and each step is a
// linear congruential step that wraps modulo 2^32. Each byte is the state's top byte, because the
// low bits of such a generator repeat with short periods.
QByteArray Bytes(int Size, unsigned Seed) {
  QByteArray B(Size, Qt::Uninitialized);
  unsigned X = Seed * 2654435761u + 1;
  for (int I = 0; I < Size; ++I) {
    X = X * 1664525u + 1013904223u;
    B[I] = static_cast<char>(X >> 24);
  }
  return B;
}

// The parent folders are made first, because QFile creates no folders; a file that cannot be
// opened is left out without a message.
void Write(const QString& Root, const QString& Rel, const QByteArray& Data) {
  const QString Path = Root + QLatin1Char('/') + Rel;
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile F(Path);
  if (F.open(QIODevice::WriteOnly)) F.write(Data);
}

// A small photo and music collection with copies in a backup folder.
void MakeTree(const QString& Root) {
  // Each file gets a copy under "Backup/", and a file with an odd seed gets a third copy by its
  // bare name in "Old laptop/". For example, seed 1 (Beach at sunset) is 40000 + 7919 = 47919
  // bytes and written three times, and seed 2 (Family dinner) is 55838 bytes and written twice.
  // That gives three groups of three and three groups of two.
  const char* Files[] = {"Photos/2021/Beach at sunset.jpg", "Photos/2021/Family dinner.jpg",
                         "Music/Album/01 - Opening.mp3",    "Documents/Tax return 2022.pdf",
                         "Documents/Holiday plan.odt",      "Videos/Birthday party.mp4"};
  int Seed = 1;
  for (const char* F : Files) {
    // Sizes grow by 7919 per seed, so no two groups share a size.
    const QByteArray Data = Bytes(40000 + Seed * 7919, static_cast<unsigned>(Seed));
    Write(Root, QLatin1String(F), Data);
    Write(Root, QStringLiteral("Backup/") + QLatin1String(F), Data);
    if (Seed % 2) Write(Root, QStringLiteral("Old laptop/") + QFileInfo(QLatin1String(F)).fileName(), Data);
    ++Seed;
  }
  // Notes.txt has no copy, so it should join no group.
  Write(Root, QStringLiteral("Documents/Notes.txt"), Bytes(1200, 99));
}

}  // namespace

int main(int argc, char** argv) {
  // The configuration and data folders are moved into a throwaway folder before the application
  // object exists, so everything after reads and writes there and not in the user's settings;
  // without a temporary folder the tool ends with 2 and no message.
  QTemporaryDir Home;
  if (!Home.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(Home.path() + QStringLiteral("/data")));
  QApplication App(argc, argv);
  QCommandLineParser P;
  P.addPositionalArgument(QStringLiteral("png"), QStringLiteral("Where to save the picture."));
  const QCommandLineOption OLang(QStringLiteral("lang"), QStringLiteral("Language code (default en)."),
                                 QStringLiteral("CODE"));
  P.addOption(OLang);
  P.addHelpOption();
  P.process(App);
  // Only the first positional argument is used as the output path; any others are ignored.
  if (P.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "ui-screenshot: no output file given\n");
    return 2;
  }

  // Units and embedded fonts are set up before any ZuqFont call, and the language controller
  // before SetLanguage, which needs it.
  InitTwinlarkUnits();
  InitResourceFontCollection();
  // The tool lives in build/tools/ui-screenshot; the program's language folder is build/src/Languages.
  TLanguageController::Initialize(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/Languages"));
  if (P.isSet(OLang)) LanguageController()->SetLanguage(P.value(OLang));
  App.setFont(ZuqFont(QStringLiteral("Myriad Pro"), 13));

  // A real scan of a generated tree.
  const QString Root = Home.path() + QStringLiteral("/Pictures and more");
  MakeTree(Root);
  // Subfolders are scanned, the duplicate list is not saved on its own, system folders stay
  // excluded, and files are compared by CRC and size.
  Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
  Settings.AutoSaveDuplicateList = false;
  Settings.PermanentExclusions = TZuqSpecialFolders::GetSystemDirectories();
  Settings.SetComparisonMode(cmCrcAndSize);
  CreateScanEngine();
  TResultGridModel Model;
  EngineSetIncludeFileMasks(QStringLiteral("*.*"));
  const QStringList Paths{Root};
  EngineSetIncludeFilePaths(&Paths);
  // The finish callback may arrive through the event queue after WaitForScan returns, so events
  // run in 50 ms slices until it fires or 10 s pass; the grid is filled either way.
  bool Finished = false;
  EngineSetOnFinishedScan([&Finished](const TScanEngineSummaryInfo&) { Finished = true; });
  EngineBuildFileList(&Model, Settings.ScanOptions);
  GetScanEngine()->WaitForScan(60000);
  QElapsedTimer T;
  T.start();
  while (!Finished && T.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  UpdateGrid(&Model, -1, true);
  // The check marks come from the automatic selection before the window exists, so the check
  // column is already drawn with them.
  EngineAutoSelect(&Model, smSelectAllLeaveOldest);
  // The first header is empty because column 0 holds the check boxes, which is also why
  // SortGridProc below subtracts one from the clicked column.
  Model.SetHeaderTexts({QString(), TranslateText(QStringLiteral("Name")), TranslateText(QStringLiteral("Path")),
                        TranslateText(QStringLiteral("Group")), TranslateText(QStringLiteral("Size")),
                        TranslateText(QStringLiteral("Modified"))});

  // The sample window.
  TZuqForm Win;
  Win.setObjectName(QStringLiteral("TfmSample"));
  Win.setWindowTitle(QStringLiteral("Twinlark"));
  Win.resize(1040, 660);
  // The selector names the object name set just above, so only this form gets the background and
  // its child widgets keep their own.
  Win.setStyleSheet(QStringLiteral("TZuqForm#TfmSample { background: #F4F6F9; }"));
  auto* Main = new QVBoxLayout(&Win);
  Main->setContentsMargins(24, 18, 24, 16);
  Main->setSpacing(8);

  auto* Title = new QLabel(QStringLiteral("STEP 3: REVIEW YOUR DUPLICATES"), &Win);
  Title->setFont(ZuqFont(QStringLiteral("Bebas Neue Cyrillic"), 40));
  Title->setStyleSheet(QStringLiteral("color: #2B3A4A;"));
  auto* Sub = new QLabel(QStringLiteral("Files with the same content are grouped; one original is kept in each group."), &Win);
  Sub->setFont(ZuqFont(QStringLiteral("Helvetica"), 15));
  Sub->setStyleSheet(QStringLiteral("color: #55606B;"));
  Main->addWidget(Title);
  Main->addWidget(Sub);

  auto* Bar = new QHBoxLayout();
  TScanEngineSummaryInfo Info;
  EngineGetSummaryInfo(Info);
  auto* Stats = new QLabel(QStringLiteral("%1 originals + %2 duplicates").arg(Info.OriginalFiles).arg(Info.DuplicateFiles), &Win);
  Stats->setFont(ZuqFont(QStringLiteral("HelveticaNeueLT Com 65 Md"), 14));
  Stats->setStyleSheet(QStringLiteral("color: #2B3A4A;"));
  auto* Manage = new QPushButton(QStringLiteral("MANAGE DUPLICATES"), &Win);
  Manage->setObjectName(QStringLiteral("bProcessSelection"));
  Manage->setFont(ZuqFont(QStringLiteral("HelveticaNeueLT Com 65 Md"), 13));
  Manage->setMinimumSize(190, 34);
  Manage->setStyleSheet(QStringLiteral(
      "QPushButton { background: #00A2E8; color: white; border: none; border-radius: 4px; padding: 0 14px; }"));
  Bar->addWidget(Stats);
  Bar->addStretch();
  Bar->addWidget(Manage);
  Main->addLayout(Bar);

  auto* Grid = new TZuqGrid(&Win);
  Grid->setObjectName(QStringLiteral("sgFileList"));
  Grid->setModel(&Model);
  Grid->setFont(ZuqFont(QStringLiteral("Myriad Pro"), 13));
  Grid->Header()->setFont(ZuqFont(QStringLiteral("HelveticaNeueLT Com 65 Md"), 13));
  Grid->setStyleSheet(QStringLiteral("QTableView { border: 1px solid #C9D1DA; background: white; }"));
  auto* Ctl = new THeaderClickController(Grid);
  Ctl->SortGridProc = [&Model](int Col, bool Asc) { SortGrid(&Model, Col - 1, Asc ? soAsc : soDesc); };
  auto* CheckAll = new QCheckBox(&Win);
  CheckAll->setObjectName(QStringLiteral("cbCheckAll"));
  Ctl->AddCheckAllControler(CheckAll);
  SetCustomGridDrawing(Grid, EngineCheckRow, EngineCheckProcessed);
  Main->addWidget(Grid, 1);
  // Widths are set after the model is attached, because they apply to the model's columns; column
  // 0, the check column, keeps its default width.
  Grid->setColumnWidth(1, 200);
  Grid->setColumnWidth(2, 380);
  Grid->setColumnWidth(3, 60);
  Grid->setColumnWidth(4, 90);
  // The controller's sort state is reset, then the model is sorted directly rather than through
  // SortGridProc.
  Ctl->ResetSorting();
  SortGrid(&Model, 2, soAsc);
  Grid->SetSelected(1);

  auto* Status = new QLabel(QStringLiteral(" ") + Root, &Win);
  // Plain text keeps a path holding "<" or "&" from being read as rich text.
  Status->setTextFormat(Qt::PlainText);
  Status->setFont(ZuqFont(QStringLiteral("Segoe UI"), 12));
  Status->setStyleSheet(QStringLiteral("color: #6B7580;"));
  Main->addWidget(Status);
  Win.RegisterForTranslation();

  Win.show();
  // Twenty rounds of events, each up to 20 ms, let the window lay out and paint, so the button has
  // its real size when the hint is placed. The anchor is the middle of its width, 4 px above its
  // bottom edge: at the minimum size of 190 by 34 that is (95, 30).
  for (int I = 0; I < 20; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ShowStickyBalloonHint(Manage, QPointF(Manage->width() * 0.5, Manage->height() - 4),
                        TranslateText(QStringLiteral("Manage Your Duplicates")),
                        TranslateText(QStringLiteral("Move, rename or delete the checked files, or replace them "
                                                     "with links to their originals. Every action can be undone.")),
                        atAuto, btInfo);
  // More rounds and a short sleep let the hint appear before the window is grabbed.
  for (int I = 0; I < 20; ++I) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QThread::msleep(100);
  QCoreApplication::processEvents();
  // grab() renders the window with its children, and save() returns false if the PNG cannot be
  // written. The hint and units are released before that result is reported, so they are freed on
  // both paths.
  const bool Ok = Win.grab().save(P.positionalArguments().first(), "PNG");
  HideBalloonHint();
  FreeBalloonHint();
  FinalizeTwinlarkUnits();
  if (!Ok) {
    std::fprintf(stderr, "ui-screenshot: cannot write %s\n", qPrintable(P.positionalArguments().first()));
    return 1;
  }
  return 0;
}
