/*
 * Builds and drives the scan part of the main window: step 2's progress ring with its overlays,
 * quote panel and result counters, step 3's category bar, filter panel, grid and chart panel, and
 * the figures of the status bar. TMainScan builds all its controls in its constructor in a fixed
 * order, then reacts to the start button, its two timers, the engine's callbacks and the window's
 * step hooks. A scan runs from crbStartClick, with ScanTimer polling progress each second, to
 * OnScanFinished or OnPhotoScanFinished, which fill the finished view, the counters and the chart.
 * Grid menu items and the two step-2 links run commands that are registered by name in fCommands
 * and looked up at click time. The start button's "Tag" property holds the run state that most
 * methods read: 1 while a scan runs, 2 while it is being stopped, 0 once it has finished.
 */
#include "ui/zuqMainScan.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QSet>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqSavedScan.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineIntf.h"
#include "ui/dialogs/zuqDialogInfo.h"
#include "ui/dialogs/zuqSearchFilterDlg.h"
#include "ui/dialogs/zuqTestimonials.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqControlUtils.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainWidgets.h"
#include "ui/zuqSummaryChart.h"

using namespace MainScanLogic;
using namespace MainWidgets;

// Q_INIT_RESOURCE may not be used inside a namespace, so the registration sits in this file-level
// function; the constructor calls it before building any control.
static void InitMainScanResources() { Q_INIT_RESOURCE(zuqMainScan); }

namespace {

// The translated form of a text; the char* overload reads its argument as Latin-1, so its keys are
// plain literals.
QString T(const QString& Text) { return TranslateText(Text); }
QString T(const char* Text) { return TranslateText(QString::fromLatin1(Text)); }

// Every button of this part gets the pointing-hand cursor and no keyboard focus, so a click on it
// does not take focus from the control that has it.
QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Text = QString()) {
  auto* B = new QPushButton(Text, Parent);
  B->setObjectName(QLatin1String(Name));
  B->setCursor(Qt::PointingHandCursor);
  B->setFocusPolicy(Qt::NoFocus);
  return B;
}

// Days since the epoch as a fraction: 90 seconds are 90000 / 86400000, about 0.00104 days. The
// start-click plan gets this as Now, and the scan timer subtracts fScanStarted from it for the
// elapsed time.
double NowDays() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0; }

// Hit-testing of a control: when off, clicks pass through it and its look stays.
void SetHitTest(QWidget* W, bool On) { W->setAttribute(Qt::WA_TransparentForMouseEvents, !On); }

// Measured in the font the style sheet gives the label, which it has only once polished.
double TextWidth(const QLabel* L) {
  L->ensurePolished();
  return QFontMetricsF(L->font()).horizontalAdvance(L->text());
}

// The width of a column of the result grid by what it shows (e-mail and contact columns are narrower).
int ColumnWidth(TResultColumn C, std::uint8_t Mode) {
  // Mail is true in the e-mail and contact modes; only the path, size and modified columns differ
  // by it, e.g. the path column is 200 there and 280 elsewhere.
  const bool Mail = IsMailOrContactMode(Mode);
  switch (C) {
    case TResultColumn::rcCheck: return 20;
    case TResultColumn::rcName: return 193;
    case TResultColumn::rcPath: return Mail ? 200 : 280;
    case TResultColumn::rcGroup: return 85;
    case TResultColumn::rcSize: return Mail ? 60 : 68;
    case TResultColumn::rcModified: return Mail ? 110 : 112;
    case TResultColumn::rcITunes:
    case TResultColumn::rcWMP:
    case TResultColumn::rcTrack:
    case TResultColumn::rcYear: return 50;
    case TResultColumn::rcTitle: return 130;
    case TResultColumn::rcArtist:
    case TResultColumn::rcAlbum:
    case TResultColumn::rcGenre: return 100;
    case TResultColumn::rcDuration: return 70;
    case TResultColumn::rcBitRate: return 80;  // "128 kbit/s"
    case TResultColumn::rcFormat: return 70;
    case TResultColumn::rcReceived: return 110;
    case TResultColumn::rcDimensions: return 100;
    case TResultColumn::rcSimilarity: return 86;  // "Ähnlichkeit" whole beside its sort arrow
    // Any column not named above, such as the three address columns, gets 130.
    default: return 130;
  }
}

// A date column is as wide as a date and time of the language's format in the grid's font.
int DateColumnWidth(const QWidget* Grid) {
  // Two-digit month, day and hour on either clock ("12/28/2028 10:48:58 PM", "28.12.2028 22:48:58").
  const QString SampleDate = ShownDateText(QDateTime(QDate(2028, 12, 28), QTime(22, 48, 58)));
  // The sample's width in the grid's own font plus a fixed 12 pixels; a language whose format is
  // longer gets a wider column.
  return QFontMetrics(Grid->font()).horizontalAdvance(SampleDate) + 12;
}

// A date column takes the larger of its table width and the measured date: with the table's 112
// and a measured 140 it is 140. Every other column keeps its table width.
int DesignedColumnWidth(TResultColumn C, std::uint8_t Mode, const QWidget* Grid) {
  const bool Date = C == TResultColumn::rcModified || C == TResultColumn::rcReceived;
  return Date ? std::max(ColumnWidth(C, Mode), DateColumnWidth(Grid)) : ColumnWidth(C, Mode);
}

// A grid narrower than its columns (a small window, the preview open) gives the path column, which shows a long
// path shortened in its middle, only what the others leave, down to a least width: the last column (in Similar
// Pictures the Similarity, the mode's own figure) stays in view beside the vertical scroll bar instead of behind
// the edge. Where that is not enough, the name column gives way too (down to its own least width; only while it
// has the width the grid gave it, never one the user dragged), then the path column down to its last least. With
// room again both get their own widths back.
void FitPathColumn(QTableView* Grid, const std::vector<TResultColumn>& Cols, std::uint8_t Mode) {
  // The path column first shrinks no further than 120 (or its designed width, if that is smaller),
  // the name column no further than 110, and the path column as a last resort no further than 60.
  constexpr int LeastPathWidth = 120, LeastNameWidth = 110, LastPathWidth = 60;
  // The property holds the width this function last gave the name column; a name width equal to it
  // or to the designed width counts as given by the grid, any other as dragged by the user.
  static const char* const FittedName = "zuqFittedNameWidth";
  const int Count = static_cast<int>(Cols.size());
  int Path = -1, Name = -1, Others = 0;
  // The first path column and the first name column that is not the last one are set aside; every
  // other column adds its width to Others.
  for (int I = 0; I < Count; ++I) {
    const TResultColumn C = Cols[static_cast<std::size_t>(I)];
    if (C == TResultColumn::rcPath && Path < 0)
      Path = I;
    else if (C == TResultColumn::rcName && Name < 0 && I + 1 < Count)
      Name = I;
    else  // the last column stretches; it counts with its own width
      Others += I + 1 == Count ? DesignedColumnWidth(C, Mode, Grid) : Grid->columnWidth(I);
  }
  // Without a path column, or when the path column is itself the last, stretching column, there is
  // nothing to fit.
  if (Path < 0 || Path + 1 == Count) return;
  int NameWidth = Name >= 0 ? Grid->columnWidth(Name) : 0;
  const int DesignedName = Name >= 0 ? DesignedColumnWidth(TResultColumn::rcName, Mode, Grid) : 0;
  // A name column the user has dragged to another width keeps it: only a grid-given width takes
  // part below.
  const bool NameGivesWay =
      Name >= 0 && (NameWidth == DesignedName || NameWidth == Grid->property(FittedName).toInt());
  // Starting from the designed width lets the name column grow back once there is room again.
  if (NameGivesWay) NameWidth = DesignedName;
  // The room left for path and name together after all other columns.
  const int Room = Grid->viewport()->width() - Others;
  const int Designed = DesignedColumnWidth(TResultColumn::rcPath, Mode, Grid);
  // With Room 400, name 193 and path designed 280: clamp(400 - 193 = 207, 120, 280) gives 207, and
  // 193 + 207 fits, so nothing else changes. With Room 250 the clamp gives 120.
  int Width = std::clamp(Room - NameWidth, std::min(LeastPathWidth, Designed), Designed);
  // Room 250 with path 120: 193 + 120 = 313 is too much, so the name gets max(110, 250 - 120 =
  // 130) = 130, and 130 + 120 fits exactly.
  if (NameGivesWay && NameWidth + Width > Room) NameWidth = std::max(std::min(LeastNameWidth, DesignedName), Room - Width);
  // Room 200 with path 120: the name gets max(110, 80) = 110, still 230 > 200, so the path gets
  // max(60, 200 - 110 = 90) = 90.
  if (NameWidth + Width > Room) Width = std::max(std::min(LastPathWidth, Designed), Room - NameWidth);
  // Widths are set only when they differ, so a fit run by each viewport resize leaves unchanged
  // columns alone.
  if (Grid->columnWidth(Path) != Width) Grid->setColumnWidth(Path, Width);
  if (NameGivesWay && Grid->columnWidth(Name) != NameWidth) {
    // Storing the width lets the next fit recognise it as its own and keep letting the name column
    // give way.
    Grid->setProperty(FittedName, NameWidth);
    Grid->setColumnWidth(Name, NameWidth);
  }
}

}  // namespace

// =========================================================================================================
// Progress ring

TProgressRing::TProgressRing(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("imgProgressBar"));
  // The 268 height is a 220 ring plus the 52 pixels that paintEvent and LayoutOverlays keep below
  // it, where the stop overlay is placed at Side + 2 with a height of 44.
  setMinimumSize(220, 268);
}

void TProgressRing::SetPercent(int Percent) {
  // Values outside 0..100 are clamped; an unchanged value causes no repaint.
  const int P = std::clamp(Percent, 0, 100);
  if (P == fPercent) return;
  fPercent = P;
  update();
}

void TProgressRing::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  // The ring is square and as large as the width and the height less the 52 pixels below it allow:
  // 300 x 352 gives Side 300 and a 22.5-pixel arc.
  const double Side = std::min<double>(width(), height() - 52);
  const double Thick = Side * 0.075;
  // A stroked ellipse's pen lies centred on its outline, so the rectangle is inset by half the
  // thickness plus 4 pixels to keep the whole stroke inside the widget: with Side 300 it is 269.5
  // wide.
  const QRectF R((width() - Side) / 2 + Thick / 2 + 4, Thick / 2 + 4, Side - Thick - 8, Side - Thick - 8);
  if (!fNullImage.isNull()) {
    // The picture's ring is as thick as the arc and lies centred under it.
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawPixmap(R.adjusted(-Thick / 2, -Thick / 2, Thick / 2, Thick / 2).toRect(), fNullImage);
  } else {
    // A soft disc under the ring.
    QRadialGradient Disc(R.center(), R.width() / 2);
    Disc.setColorAt(0, QColor(0xF4, 0xFA, 0xFF));
    Disc.setColorAt(1, QColor(0xFF, 0xFF, 0xFF));
    P.setPen(Qt::NoPen);
    P.setBrush(Disc);
    P.drawEllipse(R);
    P.setBrush(Qt::NoBrush);
    P.setPen(QPen(QColor(0xE3, 0xE9, 0xEF), Thick, Qt::SolidLine, Qt::FlatCap));
    P.drawEllipse(R);
  }
  // Nothing is drawn for 0 %, so an idle ring shows only its disc or picture.
  if (fPercent > 0) {
    // The conical gradient starts at 90 degrees, where the arc begins, so the colour runs once
    // around from the top.
    QConicalGradient G(R.center(), 90);
    G.setColorAt(0, QColor(0x00, 0xB5, 0xFF));
    G.setColorAt(0.5, QColor(0x00, 0x8C, 0xE0));
    G.setColorAt(1, QColor(0x00, 0xB5, 0xFF));
    P.setPen(QPen(QBrush(G), Thick, Qt::SolidLine, Qt::RoundCap));
    // Qt takes arc angles in sixteenths of a degree: the start 90 * 16 is twelve o'clock and a
    // negative span turns clockwise, so 25 % gives -1440, a quarter turn.
    P.drawArc(R, 90 * 16, -static_cast<int>(std::lround(fPercent * 3.6 * 16)));
  }
  // The percentage over the status text, once there is one.
  if (fPercent == 0) return;
  QFont F(QStringLiteral("Bebas Neue"));
  // The figure scales with the ring: Side 300 gives a 51-pixel font.
  F.setPixelSize(static_cast<int>(Side * 0.17));
  P.setFont(F);
  P.setPen(QColor(0x57, 0x57, 0x57));
  // The figure's box lies just above the ring's centre, where the status overlay sits below it.
  const QRectF PercentRect(R.left(), R.center().y() - Side * 0.20, R.width(), Side * 0.18);
  P.drawText(PercentRect, Qt::AlignCenter, QString::number(fPercent) + QStringLiteral("%"));
}

// The ring's picture replaces its drawn disc; a null pixmap brings the disc back.
void TMainScan::SetProgressNullImage(const QPixmap& Image) { imgProgressBar->SetNullImage(Image); }

void TProgressRing::SetNullImage(const QPixmap& Image) {
  fNullImage = Image;
  update();
}

void TProgressRing::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  LayoutOverlays();
}

void TProgressRing::LayoutOverlays() {
  // Sizes as the progress picture gives them (252 x 48 status, 42 x 18 dots, 186 x 48 stop), scaled with the ring.
  try {
    // The overlays are laid out for a 300-pixel ring and scaled by S: Side 240 gives S 0.8 and a
    // 201.6 x 38.4 status box. The dots stay 42 x 18 at any size, and the stop button stays 44
    // high and at least 150 wide.
    const double Side = std::min<double>(width(), height() - 52);
    const double S = Side / 300.0;
    const double Cx = width() / 2.0;
    // The ring's vertical centre, 4 pixels from the top plus half of its 8-pixel-smaller side,
    // matching paintEvent's rectangle.
    const double Cy = 4 + (Side - 8) / 2.0;
    if (StatusOverlay) {
      const QSizeF Sz(252 * S, 48 * S);
      StatusOverlay->setGeometry(QRectF(QPointF(Cx - Sz.width() / 2, Cy + 2 * S), Sz).toRect());
    }
    if (AnimOverlay) {
      const QSizeF Sz(42, 18);
      AnimOverlay->setGeometry(QRectF(QPointF(Cx - Sz.width() / 2, Cy + 56 * S), Sz).toRect());
    }
    if (StopOverlay) {
      const QSizeF Sz(std::max(186 * S, 150.0), 44);
      // The stop button goes below the ring, into the 52 pixels paintEvent leaves free.
      StopOverlay->setGeometry(QRectF(QPointF(Cx - Sz.width() / 2, Side + 2), Sz).toRect());
    }
  } catch (...) {
    // A failed layout of the overlays leaves them where they were.
  }
}

// =========================================================================================================
// Construction

TMainScan::TMainScan(TMainWindowDoor* Main) : QObject(Main->MainForm), fMain(Main) {
  setObjectName(QStringLiteral("TMainScan"));
  InitMainScanResources();

  // fGrid stays null if the window's list is not a TZuqGrid; every use below checks it. Its
  // viewport's resizes refit the path column in eventFilter.
  fGrid = qobject_cast<TZuqGrid*>(Main->sgFileList);
  if (fGrid) fGrid->viewport()->installEventFilter(this);

  // Both timers tick once a second: ScanTimer from the start of a scan to its end, RemainingTimer
  // while step 2 shows a running scan or action, counting the time left down between estimates.
  ScanTimer = new QTimer(this);
  ScanTimer->setObjectName(QStringLiteral("ScanTimer"));
  ScanTimer->setInterval(1000);
  connect(ScanTimer, &QTimer::timeout, this, &TMainScan::ScanTimerTimer);
  RemainingTimer = new QTimer(this);
  RemainingTimer->setObjectName(QStringLiteral("RemainingTimer"));
  RemainingTimer->setInterval(1000);
  connect(RemainingTimer, &QTimer::timeout, this, &TMainScan::RemainingTimerTimer);

  // The main button serves steps 1, 2 and 4: it stands under the pages, not on the page of step 1.
  if (auto* Root = qobject_cast<QVBoxLayout*>(Main->MainForm->layout())) {
    const int BodyIndex = Root->indexOf(Main->layMainBody);
    // The button goes right after the body; when the body is not in the root layout it stays where
    // it was.
    if (BodyIndex >= 0) Root->insertWidget(BodyIndex + 1, Main->layMainButton);
  }
  Main->crbStart->setEnabled(true);
  // The start button passes itself as sender, which tells crbStartClick's plan that the click is
  // not from Rescan.
  connect(Main->crbStart, &QPushButton::clicked, this, [this] { crbStartClick(fMain->crbStart); });

  // The order matters: menus before anything that registers commands, the grid's page before
  // SetupGrid, and the status bar before SetupGrid's row-change handler uses edMasterFiles.
  BuildMenus();
  BuildHeaderGroups();
  BuildStep2();
  BuildStep3();
  BuildStatusBar();
  SetupGrid();
  // The window was translated before these parts were added: they follow the current language from here on
  // (a later change of language reaches them with the rest of the window).
  if (TLanguageController* L = LanguageController()) {
    for (QObject* O : std::initializer_list<QObject*>{layStep2Body, layStep2Buttons, layStep3Buttons, Category, pFilter,
                                                      PreviewPanel, Text5, Text6, pmClearResults, pmLoadList})
      L->TranslateComponent(O);
    // Only the menu items made here are added; the window's own items were translated with it.
    for (QAction* A : std::as_const(fOwnMenuItems)) L->TranslateComponent(A);
  }
  if (LanguageController())
    connect(LanguageController(), &TLanguageController::languageChanged, this, [this] {
      for (QPushButton* B : CategoryButtons) B->updateGeometry();
      UpdateScanCounters();
      UpdateStatsInfo();
      ColumnsChanged();
      // The note of what was not scanned is put together from several texts: it is made again.
      if (!lbScanNote->isHidden() || !edScanNote->isHidden()) ShowScanNote();
    });
  // These two run last because they touch controls from every build step: the chart, the filter
  // panel, the status labels, the check-all box and the rescan button.
  ResultsCleared();
  SetIdleScanButtons();
}

// The quote panel and the dots animation are freed explicitly; they are not owned through the
// widget tree.
TMainScan::~TMainScan() {
  FreeTestimonials();
  FreeBitmapAnimation(fIndicatorAnimationID2.data());
  fIndicatorAnimationID2 = nullptr;
}

TResultGridModel* TMainScan::Model() const { return fMain->fGridModel; }

std::uint8_t TMainScan::Mode() const { return Settings.ComparisonMode(); }

// The run state lives in the start button's "Tag" property: 1 while a scan runs, 2 while it is
// stopped, 0 after it has finished.
int TMainScan::StartTag() const { return fMain->crbStart->property("Tag").toInt(); }

// The action run's tag lives on the window's RunTimer; with no RunTimer it reads 0 and SetRunTag
// does nothing.
int TMainScan::RunTag() const { return fMain->RunTimer ? fMain->RunTimer->property("Tag").toInt() : 0; }

void TMainScan::SetRunTag(int Tag) {
  if (fMain->RunTimer) fMain->RunTimer->setProperty("Tag", Tag);
}

void TMainScan::BuildMenus() {
  // The grid's context menu: the main window made the three items whose wording follows the mode; the rest are
  // added here in their order. Which of them show is decided per click.
  QMenu* M = fMain->pmForFileList;
  // A null text marks an item whose wording follows the mode; it is one of the items made by the
  // window and found by name below.
  const struct {
    const char* Name;
    const char* Text;
  } Items[] = {{"miFileProperties", "File Properties"},
               {"miOpenFileWithAssocProg", nullptr},
               {"miOpenWith", "Open with ..."},
               {"miOpenFileFolder", nullptr},
               {"miOpenRecycleBin", "Open Recycle Bin"},
               {"miSelectITunesDup2", "Select iTunes duplicates"},
               {"miSelectWMPDup2", "Select WMP duplicates"},
               {"miLeaveMaxBitrateFL", "Keep songs with the highest bit rate in each group"},
               {"miLargestFL", "Select the largest file in each group"},
               {"miMaxBitRateFL", "Select the maximum bit rate in each group"},
               {"miDeleteFile", nullptr},
               {"miRemoveByFolder", "Remove this folder from results"},
               {"miRemoveByFolderSub", "Remove this folder and subfolders from results"},
               {"miRemoveByExtension", "Remove this file type (extension) from results"},
               {"miCleanResolved", "Clear resolved duplicates from the list"},
               {"miSaveToFile", "Save duplicate list to file"},
               {"miSaveAllScanToFile", "Save Scan to file"},
               {"miLoadFromFile", "Import duplicate list from file"},
               {"miLastScan", "Import last scan results"},
               {"miLoadSaveAllScan", "Import Saved Scan"},
               {"miSearchFilter", "Search / Filter"}};
  for (const auto& I : Items) {
    const QString Name = QString::fromLatin1(I.Name);
    // An item the window already made is reused; only missing ones are created here and kept in
    // fOwnMenuItems for translation.
    QAction* A = M->findChild<QAction*>(Name);
    if (!A) {
      A = new QAction(QString::fromLatin1(I.Text), M);
      A->setObjectName(Name);
      fOwnMenuItems << A;
    }
    fMenuItems.insert(Name, A);
    // The command is looked up at each click, so one registered or replaced later still runs, and
    // an item without one does nothing.
    connect(A, &QAction::triggered, this, [this, Name] {
      if (auto C = fCommands.value(Name)) C();
    });
  }
  miSearchFilter = fMenuItems.value(QStringLiteral("miSearchFilter"));
  // The search filter runs deferred, as the other heavier commands of the grid menu.
  RegisterCommand(QStringLiteral("miSearchFilter"), [this] { fMain->DeferCommand([this] { EditSearchFilter(); }); });

  // The load-list menu is emptied and filled anew in PrepareGridMenu each time it is offered.
  pmLoadList = new QMenu(fMain->MainForm);
  pmLoadList->setObjectName(QStringLiteral("pmLoadList"));

  pmClearResults = new QMenu(fMain->MainForm);
  pmClearResults->setObjectName(QStringLiteral("pmClearResults"));
  miClearResults = pmClearResults->addAction(QStringLiteral("Clear Results"));
  miClearResults->setObjectName(QStringLiteral("miClearResults"));
  // The menu item passes itself as sender, so crbClearResultsClick asks for confirmation as it
  // does for the button.
  connect(miClearResults, &QAction::triggered, this, [this] { crbClearResultsClick(miClearResults); });
}

QAction* TMainScan::MenuItem(const QString& Name) const { return fMenuItems.value(Name); }

// An empty function removes the name's entry, so the item's or link's click finds nothing to run.
void TMainScan::RegisterCommand(const QString& ItemName, std::function<void()> Command) {
  if (Command)
    fCommands.insert(ItemName, std::move(Command));
  else
    fCommands.remove(ItemName);
}

void TMainScan::BuildHeaderGroups() {
  auto* H = qobject_cast<QHBoxLayout*>(fMain->layMainHeader->layout());
  // The step-2 and step-3 groups go right after the step-1 buttons; if those are not found,
  // indexOf gives -1 and both go to the front.
  const int At = H ? H->indexOf(fMain->layStep1Buttons) + 1 : 0;

  auto* B2 = NewBox<QHBoxLayout>(layStep2Buttons, fMain->layMainHeader, "layStep2Buttons");
  crbRescan = NewButton(layStep2Buttons, "crbRescan", QStringLiteral("Rescan"));
  crbRescan->setMinimumHeight(34);
  // The rescan button and the ring's stop button share crbStopClick, each passing itself as
  // sender.
  connect(crbRescan, &QPushButton::clicked, this, [this] { crbStopClick(crbRescan); });
  B2->addWidget(crbRescan);
  // Both groups stay hidden until StepShown shows the one of the active step.
  layStep2Buttons->setVisible(false);

  auto* B3 = NewBox<QHBoxLayout>(layStep3Buttons, fMain->layMainHeader, "layStep3Buttons");
  crbClearResults = NewButton(layStep3Buttons, "crbClearResults", QStringLiteral("Clear Results"));
  crbClearResults->setMinimumHeight(34);
  connect(crbClearResults, &QPushButton::clicked, this, [this] {
    // The small menu of the clear button, at its bottom-left corner.
    pmClearResults->popup(crbClearResults->mapToGlobal(QPoint(0, crbClearResults->height())));
  });
  B3->addWidget(crbClearResults);
  layStep3Buttons->setVisible(false);
  if (H) {
    H->insertWidget(At, layStep2Buttons, 0, Qt::AlignVCenter);
    H->insertWidget(At + 1, layStep3Buttons, 0, Qt::AlignVCenter);
  }
}

void TMainScan::BuildStep2() {
  QWidget* Page = fMain->tiStep2;
  auto* V = qobject_cast<QVBoxLayout*>(Page->layout());
  layStep2Body = new QWidget(Page);
  layStep2Body->setObjectName(QStringLiteral("layStep2Body"));
  layStep2Body->installEventFilter(this);
  auto* BV = new QVBoxLayout(layStep2Body);
  BV->setContentsMargins(24, 18, 24, 10);
  BV->setSpacing(6);
  auto* Row = new QHBoxLayout();
  Row->setSpacing(36);

  // The progress block: the ring with its overlays and the countdown under it.
  layProgress = new QWidget(layStep2Body);
  layProgress->setObjectName(QStringLiteral("layProgress"));
  // The opacity effect lets fAnimLayProgress fade the whole block from 1 to 0 over one second;
  // fAnimLayProgressFinish then hides it and sets the opacity back to 1 for the next scan.
  fProgressOpacity = new QGraphicsOpacityEffect(layProgress);
  fProgressOpacity->setOpacity(1.0);
  layProgress->setGraphicsEffect(fProgressOpacity);
  auto* PV = new QVBoxLayout(layProgress);
  PV->setContentsMargins(0, 0, 0, 0);
  PV->setSpacing(2);
  QWidget* RingHolder = nullptr;
  auto* RH = NewBox<QVBoxLayout>(RingHolder, layProgress, "imgProgressBar_Null");
  imgProgressBar = new TProgressRing(RingHolder);
  RH->addWidget(imgProgressBar);
  auto* SL = NewBox<QVBoxLayout>(layProgressStatus, imgProgressBar, "layProgressStatus");
  // The ring's width is all the room there is: a longer word of another language is drawn smaller, never cut.
  txtProgressStatus = new TShrinkLabel(QStringLiteral("SCANNING"), layProgressStatus);
  txtProgressStatus->setObjectName(QStringLiteral("txtProgressStatus"));
  txtProgressStatus->setTextFormat(Qt::PlainText);
  // The overlay reaches the ring's inner edge: the text keeps some white on either side.
  txtProgressStatus->setContentsMargins(10, 0, 10, 0);
  txtProgressStatus->setAlignment(Qt::AlignCenter);
  SL->addWidget(txtProgressStatus);
  auto* AL = NewBox<QVBoxLayout>(layProgressAnim, imgProgressBar, "layProgressAnim");
  imgProgressAnim = NewLabel(layProgressAnim, "imgProgressAnim");
  imgProgressAnim->setAlignment(Qt::AlignCenter);
  AL->addWidget(imgProgressAnim);
  auto* TL = NewBox<QVBoxLayout>(layStopScan, imgProgressBar, "layStopScan");
  btnStop = NewButton(layStopScan, "btnStop");
  btnStop->setMinimumHeight(36);
  auto* BL = new QHBoxLayout(btnStop);
  BL->setContentsMargins(10, 0, 10, 0);
  txtStop = NewLabel(btnStop, "txtStop", QStringLiteral("Stop Scan"));
  txtStop->setAlignment(Qt::AlignCenter);
  // The label inside the button lets clicks through to it; SetStopLook clears the button's own
  // text so only the label shows.
  txtStop->setAttribute(Qt::WA_TransparentForMouseEvents);
  BL->addWidget(txtStop);
  TL->addWidget(btnStop);
  connect(btnStop, &QPushButton::clicked, this, [this] { crbStopClick(btnStop); });
  // The three overlays are children of the ring, not of a layout of it:
  // TProgressRing::LayoutOverlays places them on every resize.
  imgProgressBar->StatusOverlay = layProgressStatus;
  imgProgressBar->AnimOverlay = layProgressAnim;
  imgProgressBar->StopOverlay = layStopScan;
  PV->addWidget(RingHolder, 0, Qt::AlignHCenter);
  lbTimeRemain = NewLabel(layProgress, "lbTimeRemain");
  lbTimeRemain->setAlignment(Qt::AlignCenter);
  lbTimeRemain->setVisible(false);
  PV->addWidget(lbTimeRemain);
  fAnimLayProgress = new QPropertyAnimation(fProgressOpacity, "opacity", this);
  fAnimLayProgress->setObjectName(QStringLiteral("fAnimLayProgress"));
  fAnimLayProgress->setDuration(1000);
  fAnimLayProgress->setStartValue(1.0);
  fAnimLayProgress->setEndValue(0.0);
  connect(fAnimLayProgress, &QPropertyAnimation::finished, this, &TMainScan::fAnimLayProgressFinish);

  // The information block: the quote panel while a scan runs, the three counters when it has finished.
  auto* IV = NewBox<QVBoxLayout>(layInfoStep2, layStep2Body, "layInfoStep2");

  layInfoTestimonials = new QWidget(layInfoStep2);
  layInfoTestimonials->setObjectName(QStringLiteral("layInfoTestimonials"));
  auto* QV = new QVBoxLayout(layInfoTestimonials);
  QV->setContentsMargins(26, 22, 26, 22);
  QV->setSpacing(10);
  imgTestimLogo = NewLabel(layInfoTestimonials, "imgTestimLogo");
  lbTestimonials = NewLabel(layInfoTestimonials, "lbTestimonials");
  lbTestimonials->setWordWrap(true);
  lbTestimSign = NewLabel(layInfoTestimonials, "lbTestimSign");
  lbTestimSign->setAlignment(Qt::AlignRight);
  QV->addWidget(imgTestimLogo, 0, Qt::AlignLeft);
  QV->addWidget(lbTestimonials);
  QV->addWidget(lbTestimSign);
  // A Maximum vertical policy keeps the quote panel no taller than its content.
  layInfoTestimonials->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  layInfoTestimonials->setVisible(false);
  IV->addWidget(layInfoTestimonials, 0, Qt::AlignVCenter);

  auto* RV = NewBox<QVBoxLayout>(layInfoResScan, layInfoStep2, "layInfoResScan", 8);
  layResScan = new QWidget(layInfoResScan);
  layResScan->setObjectName(QStringLiteral("layResScan"));
  // The counter row has a fixed height; its width and each counter's width are set in
  // UpdateScanCounters.
  layResScan->setFixedHeight(142);
  auto* CH = new QHBoxLayout(layResScan);
  CH->setContentsMargins(0, 0, 0, 0);
  CH->setSpacing(0);
  // One counter: its number in an 86-high label, its caption below, and, when Divider is set, a
  // 1-pixel line after it, named by which counter it follows.
  auto Counter = [&](const char* LayName, const char* NumName, const char* CapName, const QString& Caption,
                     QLabel*& Num, QLabel*& Cap, bool Divider) {
    auto* L = new QWidget(layResScan);
    L->setObjectName(QLatin1String(LayName));
    auto* LV = new QVBoxLayout(L);
    LV->setContentsMargins(0, 15, 0, 5);
    LV->setSpacing(0);
    Num = NewLabel(L, NumName);
    Num->setAlignment(Qt::AlignCenter);
    Num->setFixedHeight(86);
    Cap = NewLabel(L, CapName, Caption);
    Cap->setAlignment(Qt::AlignCenter);
    LV->addWidget(Num);
    LV->addWidget(Cap);
    LV->addStretch(1);
    CH->addWidget(L);
    if (Divider) {
      auto* Line = new QWidget(layResScan);
      Line->setObjectName(QLatin1String(LayName == QLatin1String("layInfoCountFS") ? "lnSacResultL" : "lnSacResultR"));
      Line->setFixedWidth(1);
      CH->addWidget(Line);
    }
    return L;
  };
  layInfoCountFS = Counter("layInfoCountFS", "txtCountFilesScaned", "lbFilesScanned", QStringLiteral("Files Scanned"),
                           txtCountFilesScaned, lbFilesScanned, true);
  layInfoCountDF = Counter("layInfoCountDF", "txtCountDupl", "lbDuplicatesFilesF", QStringLiteral("Duplicates Found"),
                           txtCountDupl, lbDuplicatesFilesF, true);
  // The space counter: the number and its unit side by side.
  layInfoCountSU = new QWidget(layResScan);
  layInfoCountSU->setObjectName(QStringLiteral("layInfoCountSU"));
  auto* SV = new QVBoxLayout(layInfoCountSU);
  SV->setContentsMargins(0, 15, 0, 5);
  SV->setSpacing(0);
  auto* Layout16 = new QWidget(layInfoCountSU);
  Layout16->setObjectName(QStringLiteral("Layout16"));
  Layout16->setFixedHeight(86);
  auto* NH = new QHBoxLayout(Layout16);
  NH->setContentsMargins(0, 0, 0, 0);
  NH->setSpacing(4);
  txtCountSpaceUsed = NewLabel(Layout16, "txtCountSpaceUsed");
  txtCountSpaceUsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtCountSpaceUsedMetr = NewLabel(Layout16, "txtCountSpaceUsedMetr");
  txtCountSpaceUsedMetr->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  // The unit sits at the bottom of the 86-high row, raised by 16 pixels.
  txtCountSpaceUsedMetr->setContentsMargins(0, 0, 0, 16);
  NH->addStretch(1);
  NH->addWidget(txtCountSpaceUsed);
  NH->addWidget(txtCountSpaceUsedMetr);
  NH->addStretch(1);
  lbSpaceUsage = NewLabel(layInfoCountSU, "lbSpaceUsage", QStringLiteral("Space Used"));
  lbSpaceUsage->setAlignment(Qt::AlignCenter);
  SV->addWidget(Layout16);
  SV->addWidget(lbSpaceUsage);
  SV->addStretch(1);
  CH->addWidget(layInfoCountSU);
  RV->addWidget(layResScan, 0, Qt::AlignHCenter);
  lbMasterFiles = NewLabel(layInfoResScan, "lbMasterFiles");
  // The zuqNoTranslate mark goes on each label whose text this part composes from figures and
  // translated pieces.
  lbMasterFiles->setProperty("zuqNoTranslate", true);
  lbMasterFiles->setAlignment(Qt::AlignHCenter);
  lbMasterFiles->setTextFormat(Qt::PlainText);
  lbMasterFiles->setVisible(false);
  RV->addWidget(lbMasterFiles, 0, Qt::AlignHCenter);

  crbNextResolve = NewButton(layInfoResScan, "crbNextResolve", QStringLiteral("STEP 3: Go Fix Them!"));
  crbNextResolve->setVisible(false);
  connect(crbNextResolve, &QPushButton::clicked, this, [this] { crbNextResolveClick(); });
  RV->addWidget(crbNextResolve, 0, Qt::AlignHCenter);

  layRemoveSaveScan = new QWidget(layInfoResScan);
  layRemoveSaveScan->setObjectName(QStringLiteral("layRemoveSaveScan"));
  layRemoveSaveScan->setFixedHeight(25);
  auto* LH = new QHBoxLayout(layRemoveSaveScan);
  LH->setContentsMargins(0, 0, 0, 0);
  LH->setSpacing(10);
  lbRemoveAll = NewButton(layRemoveSaveScan, "lbRemoveAll", QStringLiteral("Remove All Now"));
  lineRemoveAll = new QWidget(layRemoveSaveScan);
  lineRemoveAll->setObjectName(QStringLiteral("lineRemoveAll"));
  lineRemoveAll->setFixedSize(1, 16);
  lbSaveScan = NewButton(layRemoveSaveScan, "lbSaveScan", QStringLiteral("Save Scan"));
  // Both links run the commands registered as "lbRemoveAll" and "lbSaveScan";
  // fAnimLayProgressFinish shows their row only when there are duplicates and a command to offer.
  connect(lbRemoveAll, &QPushButton::clicked, this, [this] {
    if (auto C = fCommands.value(QStringLiteral("lbRemoveAll"))) C();
  });
  connect(lbSaveScan, &QPushButton::clicked, this, [this] {
    if (auto C = fCommands.value(QStringLiteral("lbSaveScan"))) C();
  });
  LH->addWidget(lbRemoveAll);
  LH->addWidget(lineRemoveAll);
  LH->addWidget(lbSaveScan);
  layRemoveSaveScan->setVisible(false);
  RV->addWidget(layRemoveSaveScan, 0, Qt::AlignHCenter);
  lbScanNote = NewLabel(layInfoResScan, "lbScanNote");
  lbScanNote->setProperty("zuqNoTranslate", true);
  lbScanNote->setWordWrap(true);
  lbScanNote->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lbScanNote->setTextFormat(Qt::PlainText);
  lbScanNote->setVisible(false);
  RV->addWidget(lbScanNote, 0, Qt::AlignHCenter);
  layInfoResScan->setVisible(false);
  IV->addWidget(layInfoResScan, 0, Qt::AlignVCenter);
  layInfoStep2->setVisible(false);

  Row->addStretch(1);
  Row->addWidget(layProgress, 0, Qt::AlignVCenter);
  Row->addWidget(layInfoStep2, 0, Qt::AlignVCenter);
  Row->addStretch(1);
  BV->addLayout(Row, 1);

  // The wait text and the thin bar show only while a scan runs: crbStartClick shows them,
  // ShowFinishedScanView hides them.
  txtWait = NewLabel(layStep2Body, "txtWait");
  txtWait->setAlignment(Qt::AlignCenter);
  txtWait->setVisible(false);
  pbProgress = new QProgressBar(layStep2Body);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  pbProgress->setFixedHeight(6);
  pbProgress->setFixedWidth(460);
  BV->addWidget(txtWait);
  BV->addWidget(pbProgress, 0, Qt::AlignHCenter);
  // The body stays hidden until StepShown shows step 2.
  layStep2Body->setVisible(false);
  if (V) V->addWidget(layStep2Body, 1);
}

void TMainScan::BuildStep3() {
  QWidget* Page = fMain->tiStep3;
  auto* V = qobject_cast<QVBoxLayout*>(Page->layout());
  // The list is taken out of the page's layout so that it can go into the splitter below.
  if (V && fMain->sgFileList) V->removeWidget(fMain->sgFileList);

  // The category bar.
  auto* CH = NewBox<QHBoxLayout>(Category, Page, "Category", 4);
  lbSortYourRes = NewLabel(Category, "lbSortYourRes", QStringLiteral("Select by File Type:"));
  CH->addWidget(lbSortYourRes);
  CH->addSpacing(6);
  // Seven buttons, 0 to 6; a click passes its index to CategoryClick, which casts it to a filter
  // category.
  for (int C = 0; C <= 6; ++C) {
    auto* B = new TLayoutButton(Category);
    B->setObjectName(QLatin1String(CategoryButtonName(C)));
    B->setCursor(Qt::PointingHandCursor);
    B->setFocusPolicy(Qt::NoFocus);
    auto* BL = new QHBoxLayout(B);
    BL->setContentsMargins(16, 0, 16, 0);
    QLabel* Cap = NewLabel(B, CategoryCaptionName(C), QString::fromLatin1(CategoryButtonText(C)));
    // The caption lets clicks through to its button.
    Cap->setAttribute(Qt::WA_TransparentForMouseEvents);
    Cap->setAlignment(Qt::AlignCenter);
    BL->addWidget(Cap);
    B->setMinimumHeight(30);
    connect(B, &QPushButton::clicked, this, [this, C] { CategoryClick(C); });
    CategoryButtons[C] = B;
    CategoryCaptions[C] = Cap;
    CH->addWidget(B);
  }
  // In the photo-library modes a note stands in the buttons' place.
  lbIPhotoModeOnly = NewLabel(Category, "lbIPhotoModeOnly", QStringLiteral("IPHOTO MODE ONLY DISPLAYS PHOTOS"));
  lbIPhotoModeOnly->setVisible(false);
  CH->addWidget(lbIPhotoModeOnly);
  CH->addStretch(1);
  SetFullDisabledOpacity(Category);

  // The search-filter panel above the grid while a filter is applied.
  pFilter = new QWidget(Page);
  pFilter->setObjectName(QStringLiteral("pFilter"));
  auto* FH = new QHBoxLayout(pFilter);
  FH->setContentsMargins(8, 4, 8, 4);
  bEditFilter = NewButton(pFilter, "bEditFilter", QStringLiteral("Edit Filter"));
  txtFilterLabel = NewLabel(pFilter, "txtFilterLabel");
  txtFilterLabel->setProperty("zuqNoTranslate", true);
  btnDisableFilter = NewButton(pFilter, "btnDisableFilter", QStringLiteral("Disable Filter"));
  FH->addWidget(bEditFilter);
  FH->addWidget(txtFilterLabel, 1);
  FH->addWidget(btnDisableFilter);
  connect(bEditFilter, &QPushButton::clicked, this, [this] { EditSearchFilter(); });
  connect(btnDisableFilter, &QPushButton::clicked, this, [this] { btnDisableFilterClick(); });
  pFilter->setVisible(false);

  // The grid and, beside it, the panel of the summary chart.
  PreviewSplitter = new QSplitter(Qt::Horizontal, Page);
  PreviewSplitter->setObjectName(QStringLiteral("PreviewSplitter"));
  // Neither side can be dragged to nothing; the panel keeps at least its 220-pixel minimum.
  PreviewSplitter->setChildrenCollapsible(false);
  if (fMain->sgFileList) PreviewSplitter->addWidget(fMain->sgFileList);
  auto* PV = NewBox<QVBoxLayout>(PreviewPanel, PreviewSplitter, "PreviewPanel");
  layChart = new TSummaryChart(PreviewPanel);
  PV->addWidget(layChart);
  PreviewPanel->setMinimumWidth(220);
  PreviewSplitter->addWidget(PreviewPanel);
  // On a window resize the grid takes three parts of the change and the panel one; 740 and 280 are
  // the opening widths.
  PreviewSplitter->setStretchFactor(0, 3);
  PreviewSplitter->setStretchFactor(1, 1);
  PreviewSplitter->setSizes({740, 280});

  if (V) {
    V->setSpacing(8);
    V->addWidget(Category);
    V->addWidget(pFilter);
    V->addWidget(PreviewSplitter, 1);
  }
  // The first category starts pressed.
  UpdateCategoryButtons(0);
}

void TMainScan::BuildStatusBar() {
  QWidget* Holder = fMain->layStatInfoCorrectAllign;
  auto* S = qobject_cast<QHBoxLayout*>(Holder->layout());
  edFilesScanned = NewLabel(Holder, "edFilesScanned", QStringLiteral(" 0"));
  edOriginalFiles = NewLabel(Holder, "edOriginalFiles", QStringLiteral(" 0 + 0"));
  Text5 = NewLabel(Holder, "Text5", QStringLiteral(" Disk Space Usage:"));
  edSizeStats = NewLabel(Holder, "edSizeStats", QStringLiteral(" 0 B"));
  Text6 = NewLabel(Holder, "Text6", QStringLiteral(" Selected:"));
  edSelected = NewLabel(Holder, "edSelected", QStringLiteral(" 0 / 0 B"));
  edMasterFiles = NewLabel(Holder, "edMasterFiles");
  edMasterFiles->setVisible(false);
  // The note of an incomplete scan is read whole: it has the bar's second row to itself, as wide as the window,
  // and wraps there instead of being cut short beside the figures.
  edScanNote = NewLabel(fMain->sbStatus, "edScanNote");
  edScanNote->setWordWrap(true);
  edScanNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  edScanNote->setContentsMargins(12, 0, 12, 6);
  edScanNote->setVisible(false);
  for (QLabel* L : {edFilesScanned, edOriginalFiles, edSizeStats, edSelected, edScanNote, edMasterFiles})
    L->setProperty("zuqNoTranslate", true);
  // Each figure follows its caption: files scanned after Text3 with 10 pixels after it, originals
  // after Text4, then the space and selected captions and figures with 10 pixels after the size,
  // and the master figure after the selection with 16 pixels after it.
  if (S) {
    S->insertWidget(S->indexOf(fMain->Text3) + 1, edFilesScanned);
    S->insertWidget(S->indexOf(fMain->Text4) + 1, edOriginalFiles);
    int At = S->indexOf(edOriginalFiles) + 1;
    for (QLabel* L : {Text5, edSizeStats, Text6, edSelected}) {
      S->insertWidget(At++, L);
      if (L == edSizeStats || L == edOriginalFiles) S->insertSpacing(At++, 10);
    }
    S->insertSpacing(S->indexOf(edFilesScanned) + 1, 10);
    S->insertWidget(S->indexOf(edSelected) + 1, edMasterFiles);
    S->insertSpacing(S->indexOf(edMasterFiles) + 1, 16);
  }
  // The note goes below the row of figures in the bar's vertical layout.
  if (auto* Bar = qobject_cast<QVBoxLayout*>(fMain->sbStatus->layout())) Bar->addWidget(edScanNote);
}

void TMainScan::SetupGrid() {
  TZuqGrid* G = fGrid;
  if (!G) return;
  G->setSelectionBehavior(QAbstractItemView::SelectRows);
  G->setSelectionMode(QAbstractItemView::SingleSelection);
  G->setAlternatingRowColors(true);
  G->setWordWrap(false);
  G->setShowGrid(true);
  G->verticalHeader()->setVisible(false);
  G->verticalHeader()->setDefaultSectionSize(21);
  G->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  G->horizontalHeader()->setHighlightSections(false);
  // The last column stretches to the grid's edge, which FitPathColumn takes into account by
  // counting it with its designed width.
  G->horizontalHeader()->setStretchLastSection(true);
  QFont F = G->font();
  F.setPixelSize(11);
  G->setFont(F);

  fHeaderClickController = new THeaderClickController(G);
  fHeaderClickController->setObjectName(QStringLiteral("fHeaderClickController"));
  // The engine is given the header controller, so the grid's header and check column are driven
  // through it.
  EngineSetHeaderClickController(fHeaderClickController);
  SetCustomGridDrawing(G, EngineCheckRow, EngineCheckProcessed);
  G->IsKeptFileRow = EngineCheckRenamed;
  fHeaderClickController->SortGridProc = [this](int ASortCol, bool AAscending) {
    // Column 0 is the check column: the engine's columns start after it.
    SortGrid(Model(), ASortCol - 1, !AAscending);
  };
  // A click on a row's check box reaches GridCheckChanged with the row and its new state.
  fHeaderClickController->OnSelectionChanged = [this](int Row, bool Checked) { GridCheckChanged(Row, Checked); };
  fHeaderClickController->PopupMenu = fMain->pmColumns;
  // The check-all box lies over the grid; SetCheckAll sets it under a signal blocker, so only a
  // user's click reaches cbCheckAllChange.
  cbCheckAll = new QCheckBox(G);
  cbCheckAll->setObjectName(QStringLiteral("cbCheckAll"));
  fHeaderClickController->AddCheckAllControler(cbCheckAll);
  connect(cbCheckAll, &QCheckBox::toggled, this, [this] { cbCheckAllChange(); });
  fHeaderClickController->ReinitGridHeaderItems();
  fHeaderClickController->ResetSorting();
  SetFullDisabledOpacity(G);

  // Shift with a new current row checks or clears the range from the previous one.
  connect(G->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current, const QModelIndex& Previous) {
            // Previous is -1 when there was no current row.
            const int From = Previous.isValid() ? Previous.row() : -1;
            if (Current.isValid() && (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier))
              OnGridRowChanging(From, Current.row());
            // The status bar's master figure names the current row's group.
            if (!edMasterFiles->isHidden()) ShowMasterFigures();
          });
  // The model is replaced only with the grid; a new selection model would lose the connection above.
  // A double click runs the menu's "Open file with associated program", once that command exists.
  connect(G, &QAbstractItemView::doubleClicked, this, [this] {
    // A double click on an empty grid does nothing.
    if (!Model() || Model()->RowCount() == 0) return;
    if (auto C = fCommands.value(QStringLiteral("miOpenFileWithAssocProg"))) C();
  });
  // The grid's own context menu is replaced by ShowGridMenu, which builds one for the clicked row.
  G->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(G, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) { ShowGridMenu(Pos); });
}

// =========================================================================================================
// Scan run

void TMainScan::crbStartClick(QObject* Sender) {
  // While a file action runs (step 4) the button is the action's Stop, which the actions part answers.
  if (fMain->ActiveStep() == 4) return;
  // Every figure the decision needs goes into TStartInput; PlanStartClick alone chooses what the
  // click does.
  HideBalloonHint();
  TStartInput In;
  In.StartTag = StartTag();
  In.ScanThreadRunning = IsScanRunning();
  In.ActiveStep = fMain->ActiveStep();
  In.LastDuplicateCount = fLastSummaryInfo.DuplicateItemsCount;
  In.FromRescan = Sender == crbRescan;
  In.MinChecked = fMain->chkMinSize->isChecked();
  In.MaxChecked = fMain->chkMaxSize->isChecked();
  In.MinValue = fMain->nbMinSize->value();
  In.MaxValue = fMain->nbMaxSize->value();
  In.MinUnit = fMain->cbMinSize->currentIndex();
  In.MaxUnit = fMain->cbMaxSize->currentIndex();
  In.Now = NowDays();
  In.LastClick = fLastStartClick;
  In.IncludeCount = fMain->lbInclude->count();
  In.ShowConfMessages = Settings.ShowConfMessages;
  In.ShowMsgGoToStep = Settings.ShowMsgGoToStep;
  In.FirstScan = fMain->FirstScan();
  const TStartPlan Plan = PlanStartClick(In);
  // The click's time is kept for the next plan's LastClick only when the plan asks for it.
  if (Plan.RecordClick) fLastStartClick = In.Now;
  switch (Plan.Action) {
    case TStartAction::GoToStep3:
      crbNextResolveClick();
      return;
    case TStartAction::SizeError:
      MessageDlg(T(SizeLimitsMessage) + QStringLiteral("    "), mtInformation, mbOK);
      return;
    case TStartAction::Ignored:
      return;
    case TStartAction::Stop: {
      // Tag 2 marks the scan as stopping; the finish handlers read it as stopped by the user.
      fMain->crbStart->setProperty("Tag", 2);
      txtWait->setText(T("Stopping ..."));
      txtProgressStatus->setText(T("STOPPING"));
      SetStep2Caption(T("Stopping ..."));
      if (IsPhotoLibraryMode(Mode()))
        PhotoCancelScan();
      else
        EngineStop();
      SetBusyScanButtons();
      return;
    }
    case TStartAction::NoFolders:
      MessageDlg(T(NoFoldersMessage1) + QStringLiteral("\n") + T(NoFoldersMessage2) + QStringLiteral("    "),
                 mtInformation, mbOK);
      return;
    case TStartAction::Start:
      break;
  }
  if (Plan.AskNotice) {
    TfmDialogInfo Notice(fMain->MainForm);
    Notice.ShowAgain = Settings.ShowMsgGoToStep;
    // Cancelling the notice ends the click before anything has changed; a changed "show again"
    // choice is saved.
    if (Dialogs().ExecModal(Notice) != mrOk) return;
    if (Notice.ShowAgain != Settings.ShowMsgGoToStep) {
      Settings.ShowMsgGoToStep = Notice.ShowAgain;
      Settings.SaveSettings(false);
    }
  }

  const std::uint8_t M = Mode();
  fMain->DisableInterface();
  // An empty include mask is filled with the mode's default, so the engine and the user see the
  // same mask.
  if (fMain->edIncFileTypes->text().isEmpty()) fMain->edIncFileTypes->setText(DefaultIncludeMask(M));
  // Tag 1 marks the scan as running from here until ShowFinishedScanView sets 0.
  fMain->crbStart->setProperty("Tag", 1);
  fMain->crbStart->setText(T("STOP  SCAN"));
  fMain->ClearResults();
  fMain->SetFirstScan(true);
  if (IScannerPluginPtr Plugin = GetActiveScannerPlugin()) {
    if (!ActivePluginSupportsVirtualFiles()) Plugin->Cleanup();
  }
  txtWait->setText(T("Please wait ..."));
  txtWait->setVisible(true);
  pbProgress->setValue(0);
  pbProgress->setVisible(true);

  EngineSetIncludeFileMasks(fMain->edIncFileTypes->text());
  EngineSetExcludeFileMasks(fMain->edExcFileTypes->text());
  // The include, exclude and master folders come from the window's two folder lists; the master
  // list matters only in master-select mode.
  const TScanPaths Paths = ScanPaths(Settings.IsMasterSelectMode(), fMain->FolderListItems(1), fMain->FolderListItems(2));
  EngineSetIncludeFilePaths(&Paths.Include);
  EngineSetExcludeFilePaths(&Paths.Exclude);
  EngineSetMasterFilePaths(&Paths.Master);
  // An unchecked limit is passed as 0.
  const std::int64_t MinSize =
      fMain->chkMinSize->isChecked() ? SizeLimitBytes(fMain->nbMinSize->value(), fMain->cbMinSize->currentIndex()) : 0;
  const std::int64_t MaxSize =
      fMain->chkMaxSize->isChecked() ? SizeLimitBytes(fMain->nbMaxSize->value(), fMain->cbMaxSize->currentIndex()) : 0;
  EngineSetFileSizeMin(MinSize);
  EngineSetFileSizeMax(MaxSize);
  // The finish callback holds a QPointer, which is null once this part is destroyed, so a late
  // callback then does nothing.
  EngineSetOnFinishedScan([Self = QPointer<TMainScan>(this)](const TScanEngineSummaryInfo& Info) {
    if (Self) Self->OnScanFinished(Info);
  });

  // The grid, the check-all box and the panel stay hidden during the scan; ShowFinishedScanView
  // shows them again.
  if (fGrid) fGrid->setVisible(false);
  cbCheckAll->setVisible(false);
  PreviewPanel->setVisible(false);

  fScanTime = 0;
  fScanStarted = NowDays();
  fMain->txtTimer->setText(FormatElapsed(fScanTime));
  EngineResetProgress();
  ScanTimer->start();

  // The category is reset to all files; its chart is not drawn yet, as the panel was hidden just
  // above.
  CategoryClick(fcAllFiles);
  UpdateScanProgress();
  fMain->SetActiveStep(2, false);
  imgProgressAnim->setVisible(true);
  FreeBitmapAnimation(fIndicatorAnimationID2.data());
  // Any old dots animation is freed before a new one is made for this scan.
  fIndicatorAnimationID2 = CreateBitmapAnimation(QStringLiteral("DotsAnim"), imgProgressAnim, 3);
  ShowScanQuotes();
  SetBusyScanButtons();

  if (IsPhotoLibraryMode(M)) {
    PhotoSetFileSizeMin(MinSize);
    PhotoSetFileSizeMax(MaxSize);
    PhotoSetOnScanComplete([Self = QPointer<TMainScan>(this)] {
      if (Self) Self->OnPhotoScanFinished();
    });
    PhotoSetOnScanProgress([Self = QPointer<TMainScan>(this)](const TScanInfo& Info) {
      if (Self) Self->OnPhotoScanProgress(Info);
    });
  }
  // With the setting on, the media library applications are closed before the scan, except in the
  // e-mail and contact modes.
  if (Settings.ShowDuplicatesInMediaLib() && !IsMailOrContactMode(M)) QuitMediaLibraryApps();
  // The last step starts the engine; the results come back through OnScanFinished.
  EngineBuildFileList(Model(), Settings.ScanOptions);
}

void TMainScan::crbNextResolveClick() {
  // Outside master-select mode every duplicate but the original is selected before step 3; in
  // master-select mode OnScanFinished has selected them already.
  if (!Settings.IsMasterSelectMode()) {
    EngineAutoSelect(Model(), smSelectAllLeaveOriginalName);
    SetCheckAll();
  }
  fMain->SetActiveStep(3, true);
}

void TMainScan::ScanTimerTimer() {
  // Elapsed time in days: the start time subtracted from now.
  fScanTime = NowDays() - fScanStarted;
  fMain->txtTimer->setText(FormatElapsed(fScanTime));
  UpdateScanProgress();
}

void TMainScan::RemainingTimerTimer() {
  fRemaining.Tick();
  lbTimeRemain->setText(fRemaining.Text());
}

void TMainScan::UpdateScanProgress() {
  TScanEngineStatusInfo Info;
  if (IsPhotoLibraryMode(Mode())) {
    TScanInfo S;
    PhotoGetScanInfo(S);
    ScanInfoToStatusInfo(S, Info);
  } else {
    EngineGetCurrentProgress(Info);
  }
  // A new estimate is shown at once; without one the label hides only when the countdown itself
  // has nothing to show.
  if (fRemaining.Update(Info)) {
    lbTimeRemain->setText(fRemaining.Text());
    lbTimeRemain->setVisible(true);
  } else if (!fRemaining.Visible()) {
    lbTimeRemain->setVisible(false);  // a step that cannot tell its time left
  }
  const TProgressTexts R = ProgressTexts(Info);
  // When no text changed, nothing is set again.
  if (!R.Changed) return;
  if (R.StatusTextSet) fMain->SetStatusInfo(R.StatusText);
  txtWait->setText(R.WaitText);
  txtProgressStatus->setText(R.ProgressStatus);
  SetStep2Caption(R.Step2Caption);
  // A negative percent leaves the bar and the ring as they are.
  if (R.Percent >= 0) {
    pbProgress->setValue(R.Percent);
    SetProgressImage(R.Percent);
  }
  if (R.FilesScannedSet) {
    edFilesScanned->setText(R.FilesScanned);
    TriggerControlResize(edFilesScanned);
  }
}

void TMainScan::SetProgressImage(int Percent) {
  const TProgressImage R = ProgressImage(Percent, RunTag());
  imgProgressBar->SetPercent(R.Percent);
  if (R.StatusSet) txtProgressStatus->setText(R.Status);
  // The ring's figure and the run tag come from ProgressImage; the tag is written back to
  // RunTimer.
  SetRunTag(R.RunTag);
}

void TMainScan::OnScanFinished(const TScanEngineSummaryInfo& Info) {
  // A finish that arrives while the window closes is ignored.
  if (fMain->Exiting()) return;
  {
    // Whether the user stopped it is known only until the progress record is cleared below.
    TScanEngineStatusInfo Progress;
    EngineGetCurrentProgress(Progress);
    TScanSkipInfo Skips;
    EngineGetSkipInfo(Skips);
    // The scan counts as stopped when the engine's record says cancelled or the start button was
    // at Tag 2.
    TakeScanOutcome(Progress.Cancel || StartTag() == 2, Skips);
  }
  UpdateGrid(Model(), -1, false);
  // No preview is built while the window is rebuilt, also when something below raises.
  fMain->SetPreviewDisabled(true);
  struct TRestore {
    TMainWindowDoor* M;
    // The preview is enabled again on every way out of this method, an exception included.
    ~TRestore() { M->SetPreviewDisabled(false); }
  } Restore{fMain};
  ActivateMainWindow();
  ScanTimer->stop();
  fMain->EnableInterface();
  ShowFinishedScanView(Info.TotalFiles, Info.OriginalFiles, Info.DuplicateFiles, Info.DuplicateSize);
  fExportInfo.Info = Info;
  // The included folders are copied for export; with none set the list is empty.
  fExportInfo.Dirs = EngineIncludeFilePaths() ? *EngineIncludeFilePaths() : QStringList();
  fMain->CheckColumns();
  UpdateResultButtons();
  // In master-select mode every compared duplicate starts selected; the masters stay as they are.
  if (Settings.IsMasterSelectMode()) EngineSelectAll(Model());
  SetCheckAll();
  // A minimized window is restored to its last state so the results are seen.
  if (fMain->MainForm->isMinimized()) fMain->MainForm->setWindowState(fMain->LastWindowState());
  if (fGrid) ResetGridSelection(fGrid);
  // The summary is stored before the chart and the finished view, which both read it: the chart
  // for its duplicate count, the view for the counters and saved figures.
  fLastSummaryInfo = ToSummaryInfo(Info);
  DrawPieChart(true);
  SetScanStateView(true);
  EngineResetProgress();
  // The flag is cleared before the signal, so a wizard that starts another scan from the signal
  // sets it again.
  if (fWizardMode) {
    fWizardMode = false;
    emit WizardScanFinished();
  }
}

// Both finish paths end here: the status figures, grid, panel and buttons get their finished state
// and Tag goes back to 0.
void TMainScan::ShowFinishedScanView(int Total, int Originals, int Duplicates, std::int64_t DuplicateSize) {
  edFilesScanned->setText(CountText(Total));
  edOriginalFiles->setText(OriginalsText(Originals, Duplicates));
  edSizeStats->setText(SizeStatsText(DuplicateSize));
  for (QLabel* L : {edFilesScanned, edOriginalFiles, edSizeStats}) TriggerControlResize(L);
  txtWait->setVisible(false);
  pbProgress->setVisible(false);
  ApplyPreviewPanel();
  if (fGrid) fGrid->setVisible(true);
  cbCheckAll->setVisible(true);
  cbCheckAll->raise();
  pbProgress->setValue(0);
  SetProgressImage(0);
  SetIdleScanButtons();
  fMain->crbStart->setProperty("Tag", 0);
  fMain->SetStatusInfo(QString());
  ShowMasterFigures();
}

void TMainScan::ShowMasterFigures() {
  // Master figures show only in master-select mode, with no scan running and rows in the grid.
  const bool Shown = Settings.IsMasterSelectMode() && !IsScanRunning() && Model() && Model()->RowCount() > 0;
  const TScanResults::TMasterFileCounts C = Shown ? EngineMasterFileCounts() : TScanResults::TMasterFileCounts{};
  // InGroup stays -1 when there is no current row or it has no item.
  int InGroup = -1;
  if (Shown && fGrid && fGrid->currentIndex().isValid())
    if (PFileItem I = EngineItem(fGrid->currentIndex().row())) InGroup = EngineMasterFilesInGroup(GetItemDupGroup(I));
  lbMasterFiles->setText(MasterFilesStep2Text(C.Total, C.Groups, C.Fewest, C.Most));
  lbMasterFiles->setVisible(Shown && C.Total > 0);
  edMasterFiles->setText(MasterFilesFooterText(InGroup, C.Total));
  edMasterFiles->setVisible(Shown);
  TriggerControlResize(edMasterFiles);
}

void TMainScan::OnPhotoScanProgress(const TScanInfo&) { UpdateScanProgress(); }

void TMainScan::OnPhotoScanFinished() {
  if (fMain->Exiting()) return;
  // The photo library gives no skip figures and no cancel flag: only Tag 2 marks it as stopped.
  TakeScanOutcome(StartTag() == 2, TScanSkipInfo{});
  UpdateGrid(Model(), -1, false);
  fMain->SetPreviewDisabled(true);
  ActivateMainWindow();
  // The library's records are copied to the engine before the counters and chart are built from
  // them.
  EngineCopyPhotoRecords();
  ScanTimer->stop();
  fMain->EnableInterface();
  TSummaryInfo S;
  PhotoGetSummaryInfo(S);
  ShowFinishedScanView(S.TotalItemsCount, S.OriginalItemsCount, S.DuplicateItemsCount, S.DuplicateItemsSize);
  fMain->CheckColumns();
  UpdateResultButtons();
  if (fMain->MainForm->isMinimized()) fMain->MainForm->setWindowState(fMain->LastWindowState());
  if (fGrid) ResetGridSelection(fGrid);
  DrawPieChart(true);
  fLastSummaryInfo = S;
  SetScanStateView(true);
  EngineResetProgress();
  // Here the preview is enabled again only on the normal path, before the grid is updated a second
  // time.
  fMain->SetPreviewDisabled(false);
  UpdateGrid(Model(), -1, true);
  UpdateResultButtons();
}

void TMainScan::TakeScanOutcome(bool Stopped, const TScanSkipInfo& Skips) {
  fLastScanStopped = Stopped;
  fLastSkips = Skips;
  // A stopped scan did not get through: its ring keeps what it had reached, never a full ring.
  fStoppedRingPercent = std::clamp(imgProgressBar->Percent(), 0, 99);
}

void TMainScan::ShowScanNote() {
  // The log tells what was skipped when its skip events are on.
  const bool LogLists = Settings.EnableLogging && (Settings.LogEvents.Contains(leFolderSkipped) ||
                                                   Settings.LogEvents.Contains(leFileSkipped));
  const QString Note = ScanNote(fLastScanStopped, fLastSummaryInfo.TotalItemsCount, fLastSkips, LogLists);
  lbScanNote->setText(Note);
  lbScanNote->setVisible(!Note.isEmpty());
  const QString Status = ScanStatusNote(fLastScanStopped, fLastSkips);
  edScanNote->setText(Status);
  // The status row shows the short note; its tooltip holds the full one shown on step 2.
  edScanNote->setToolTip(Note);
  ShowStatusNoteRow(fMain->ActiveStep());
}

void TMainScan::ShowStatusNoteRow(int AStep) {
  // The note belongs to the results of step 3, like the figures above it.
  edScanNote->setVisible(AStep == 3 && !edScanNote->text().isEmpty());
}

void TMainScan::SetStopLook(bool Rescan) {
  // After a scan the stop button becomes Rescan with blue styles; while one runs it is a grey Stop
  // Scan; the header's rescan button takes the same text.
  const QString Text = T(Rescan ? "Rescan" : "Stop Scan");
  txtStop->setText(Text);
  btnStop->setText(QString());
  SetHitTest(btnStop, true);
  SetZuqStyle(txtStop, Rescan ? QStringLiteral("txtStopBlue") : QStringLiteral("txtStopGrey"));
  SetZuqStyle(btnStop, Rescan ? QStringLiteral("btnStopBlue") : QStringLiteral("btnStopGrey"));
  crbRescan->setText(Text);
}

// AFinished false resets the view for a running scan or action and starts the countdown; true
// turns it into the finished view.
void TMainScan::SetScanStateView(bool AFinished) {
  layStopScan->setVisible(StopAreaVisible(RunTag()));
  if (!AFinished) {
    layRemoveSaveScan->setVisible(false);
    layInfoStep2->setVisible(false);
    fAnimLayProgress->stop();
    fProgressOpacity->setOpacity(1.0);
    layProgress->setVisible(true);
    SetProgressImage(0);
    SetStopLook(false);
    fRemaining.Reset();
    // The countdown's text is set once at once, so the label does not show an old figure until the
    // first tick.
    RemainingTimerTimer();
    RemainingTimer->start();
    lbTimeRemain->setVisible(false);
    return;
  }
  imgProgressAnim->setVisible(false);
  lbTimeRemain->setVisible(false);
  crbNextResolve->setVisible(false);
  UpdateScanCounters();
  // Only a visible ring block is faded: the ring first shows 100 %, or where a stopped scan had
  // got to, then fades in one second.
  if (!layProgress->isHidden()) {
    FreeTestimonials();
    layStep2BodyResize();
    layInfoStep2->setVisible(false);
    SetProgressImage(fLastScanStopped ? fStoppedRingPercent : 100);
    fAnimLayProgress->stop();
    fAnimLayProgress->start();
  }
  SetStopLook(true);
  txtProgressStatus->setText(FinishedStatus(fLastScanStopped, fLastSkips.UnreadableFiles > 0));
  SetStep2Caption(T(Step2IdleCaption(true, fLastScanStopped, fLastSkips)));
  ShowScanNote();
  FreeBitmapAnimation(fIndicatorAnimationID2.data());
  fIndicatorAnimationID2 = nullptr;
  RemainingTimer->stop();
  // In the plain file modes the finished figures are saved to the settings.
  if (IsPlainFileMode(Mode())) {
    Settings.LastDuplicateItems = fLastSummaryInfo.DuplicateItemsCount;
    Settings.LastDuplicateSize = fLastSummaryInfo.DuplicateItemsSize;
    Settings.LastOriginalItemsCount = fLastSummaryInfo.OriginalItemsCount;
    Settings.SaveSettings(false);
  }
  const TButtonLook L = Step2StartButton(StartTag(), fLastSummaryInfo.DuplicateItemsCount);
  fMain->crbStart->setText(T(L.Text));
  SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartGreenStyle"));
}

void TMainScan::fAnimLayProgressFinish() {
  layProgress->setVisible(false);
  fProgressOpacity->setOpacity(1.0);
  layInfoTestimonials->setVisible(false);
  layInfoResScan->setVisible(true);
  layInfoStep2->setVisible(true);
  // The link row shows only when there are duplicates and at least one link has a command to run,
  // with Remove All also depending on OfferRemoveAll for a stopped scan.
  const bool Links = fLastSummaryInfo.DuplicateItemsCount > 0 &&
                     ((HasCommand(QStringLiteral("lbRemoveAll")) && OfferRemoveAll(fLastScanStopped)) ||
                      HasCommand(QStringLiteral("lbSaveScan")));
  layRemoveSaveScan->setVisible(Links);
  layStep2BodyResize();
}

void TMainScan::ShowScanQuotes() {
  layInfoResScan->setVisible(false);
  layInfoStep2->setVisible(true);
  FreeTestimonials();
  // The quote panel is rebuilt for each scan.
  InitTestimonials(layInfoTestimonials, imgTestimLogo, lbTestimonials, lbTestimSign);
  layStep2BodyResize();
}

void TMainScan::layStep2BodyResize() {
  if (layInfoStep2->isHidden()) return;
  // Beside the ring the quote panel is fixed at half the body less 40, at least 260: a body of 900
  // gives 410, one of 500 gives 260.
  const int W = layStep2Body->width();
  if (!layInfoTestimonials->isHidden()) {
    // Beside the ring the quote panel takes half the body.
    layInfoStep2->setFixedWidth(std::max(260, W / 2 - 40));
  } else {
    // Without the quotes the fixed width is released, so the counters take the width they set.
    layInfoStep2->setMinimumWidth(0);
    layInfoStep2->setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void TMainScan::SetStep2Caption(const QString& AText) {
  // An unchanged caption returns early and so skips the geometry update.
  if (auto* L = fMain->cbStep2->findChild<QLabel*>(QStringLiteral("lbStep2ProgressStat"))) {
    if (L->text() == AText) return;
    L->setText(AText);
  }
  // The header button takes the width of its new caption.
  fMain->cbStep2->updateGeometry();
}

void TMainScan::SetBusyScanButtons() {
  // The start button takes clicks only while a scan runs, as its Stop; while stopping clicks pass
  // through it.
  const bool Scanning = StartTag() == 1;
  SetHitTest(fMain->crbStart, Scanning);
  crbRescan->setEnabled(Scanning);
  if (Scanning) SetZuqStyle(crbRescan, QStringLiteral("crbRescanRedStyle1"));
  crbRescan->setVisible(false);
  // Listeners hear that the import buttons are busy.
  emit ImportButtonsIdle(false);
}

void TMainScan::SetIdleScanButtons() {
  SetHitTest(fMain->crbStart, true);
  crbRescan->setEnabled(true);
  crbRescan->setVisible(true);
  SetZuqStyle(crbRescan, QStringLiteral("crbRescanGreenStyle1"));
  crbRescan->setText(T(fMain->FirstScan() ? "Rescan" : "Start Scan"));
  SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartGreenStyle"));
  emit ImportButtonsIdle(true);
}

// =========================================================================================================
// Hooks of the main window

void TMainScan::StepShown(int AStep, bool ARefresh) {
  ShowStatusNoteRow(AStep);
  layStep2Buttons->setVisible(AStep == 2);
  layStep3Buttons->setVisible(AStep == 3 || AStep == 4);
  fMain->layMainButton->setVisible(AStep != 3);
  if (AStep == 1) {
    fMain->crbStart->setText(T("START  SCAN"));
    SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartGreenStyle"));
    return;
  }
  if (AStep == 2) {
    SetZuqStyle(fMain->crbStart, Step2StartButton(StartTag(), fLastSummaryInfo.DuplicateItemsCount).Style);
    Step2TextsChanged();
    // On a refresh the step shows the last scan's finished view, or the empty body before any
    // scan; otherwise a scan has just started and the running view is set.
    if (ARefresh) {
      layStep2Body->setVisible(fMain->FirstScan());
      fMain->layStep2BodyZero->setVisible(!fMain->FirstScan());
      if (fMain->FirstScan()) SetScanStateView(true);
    } else {
      layStep2Body->setVisible(true);
      fMain->layStep2BodyZero->setVisible(false);
      SetScanStateView(false);
      imgProgressBar->update();
    }
    return;
  }
  if (AStep == 3) {
    // On step 3 the clear button follows the row count and the grid repaints.
    UpdateResultButtons();
    if (fGrid) fGrid->viewport()->update();
    return;
  }
  // Step 4: a file action runs; the step-2 page shows its progress.
  fMain->layMainBody->setCurrentWidget(fMain->tiStep2);
  const QString Caption = Step4Caption(RunTag(), fMain->FirstScan());
  fMain->SetStepButtonStyle(fMain->cbStep1, false, QStringLiteral("Step 1"), QString());
  fMain->SetStepButtonStyle(fMain->cbStep2, false, QStringLiteral("Step 2"), QString());
  // The step-3 button shows the running action's caption.
  fMain->SetStepButtonStyle(fMain->cbStep3, true, QStringLiteral("Step 3:"), Caption);
  SetZuqStyle(fMain->crbStart, QStringLiteral("crbStartDisableBlueGray"));
  SetButtonShadowText(fMain->crbStart, T(" GO FIX THEM! "), 0xFFFFFFFF);
  layStep2Body->setVisible(true);
  fMain->layStep2BodyZero->setVisible(false);
  SetScanStateView(false);
  imgProgressBar->update();
}

void TMainScan::Step2TextsChanged() {
  fMain->crbStart->setText(T(Step2StartButton(StartTag(), fLastSummaryInfo.DuplicateItemsCount).Text));
  // While a scan runs or stops the caption says what it does, never that it is complete.
  if (StartTag() == 0)
    SetStep2Caption(T(Step2IdleCaption(fMain->FirstScan(), fLastScanStopped, fLastSkips)));
  else
    UpdateScanProgress();
}

void TMainScan::InterfaceEnabled(bool AEnabled) {
  // These controls follow the window's lock; on unlock the result buttons are checked again
  // against the row count.
  for (QWidget* W : std::initializer_list<QWidget*>{Category, cbCheckAll, layStep3Buttons, bEditFilter, btnDisableFilter})
    W->setEnabled(AEnabled);
  if (AEnabled) UpdateResultButtons();
}

void TMainScan::ResultsCleared() {
  // Every figure, the note, the master figures and the chart cache go back to their empty state;
  // the check-all box is cleared without a signal.
  layChart->Clear();
  pFilter->setVisible(false);
  edFilesScanned->setText(QStringLiteral(" 0"));
  edOriginalFiles->setText(OriginalsText(0, 0));
  edSizeStats->setText(SizeStatsText(0));
  edSelected->setText(QStringLiteral(" 0 / ") + FormatFileSize(0));
  for (QLabel* L : {edFilesScanned, edOriginalFiles, edSizeStats, edSelected}) TriggerControlResize(L);
  if (Model()) Model()->RequestRepaint();
  fLastSummaryInfo = TSummaryInfo{};
  fLastScanStopped = false;
  fLastSkips = TScanSkipInfo{};
  ShowScanNote();
  ShowMasterFigures();
  fStatsCache = EmptyStatsCache();
  if (fHeaderClickController) fHeaderClickController->ResetSorting();
  {
    const QSignalBlocker B(cbCheckAll);
    cbCheckAll->setChecked(false);
  }
  UpdateResultButtons();
}

// Each column goes back to its designed width (a width the user dragged is lost), and the path
// columns shorten their middle.
void TMainScan::ColumnsChanged() {
  if (!fGrid || !Model()) return;
  const auto& Cols = Model()->Columns();
  const std::uint8_t M = Mode();
  QSet<int> Paths;
  for (int I = 0; I < static_cast<int>(Cols.size()); ++I) {
    const TResultColumn C = Cols[static_cast<std::size_t>(I)];
    fGrid->setColumnWidth(I, DesignedColumnWidth(C, M, fGrid));
    if (C == TResultColumn::rcPath) Paths.insert(I);
    const bool Address = Cols[static_cast<std::size_t>(I)] == TResultColumn::rcAddress1 ||
                         Cols[static_cast<std::size_t>(I)] == TResultColumn::rcAddress2 ||
                         Cols[static_cast<std::size_t>(I)] == TResultColumn::rcAddress3;
    // Each address column gets its own radio column, created only once; a column that is no longer
    // an address loses its radio column.
    if (Address && !fGrid->RadioColumn(I)) {
      auto* R = new TRadioColumn(fGrid);
      // N is 1, 2 or 3 by which address column this is; a choice in it reaches
      // EmailSelectionChanged with that number.
      const int N = Cols[static_cast<std::size_t>(I)] == TResultColumn::rcAddress1   ? 1
                    : Cols[static_cast<std::size_t>(I)] == TResultColumn::rcAddress2 ? 2
                                                                                     : 3;
      R->setObjectName(QStringLiteral("sgContactAddress%1").arg(N));
      R->OnSelectionChanged = [this, N](int Row) { EmailSelectionChanged(N, Row); };
      fGrid->SetRadioColumn(I, R);
    } else if (!Address && fGrid->RadioColumn(I)) {
      fGrid->SetRadioColumn(I, nullptr);
    }
  }
  fGrid->SetMiddleElidedColumns(Paths);
  FitPathColumn(fGrid, Cols, M);
  if (fHeaderClickController) fHeaderClickController->ReinitGridHeaderItems();
}

// =========================================================================================================
// Summary and chart

void TMainScan::UpdateScanCounters() {
  // Captions and figures come from ScanCounters; only the unit is translated here.
  const TScanCounters C = ScanCounters(fLastSummaryInfo, Mode());
  lbFilesScanned->setText(C.ScannedCaption);
  lbDuplicatesFilesF->setText(C.DuplicatesCaption);
  txtCountDupl->setText(C.Duplicates);
  txtCountFilesScaned->setText(C.Scanned);
  txtCountSpaceUsed->setText(C.SpaceNumber);
  txtCountSpaceUsedMetr->setText(T(C.SpaceUnit));
  lbSpaceUsage->setText(C.SpaceCaption);
  // Each counter is at least 186 wide, else as wide as its widest text and a gap at each side, so that a
  // wide number ("56.00 GB") stays clear of the dividers beside it.
  constexpr double Gap = 2 * 12;
  const double WFS = CounterWidth(TextWidth(txtCountFilesScaned) + Gap, TextWidth(lbFilesScanned));
  const double WDF = CounterWidth(TextWidth(txtCountDupl) + Gap, TextWidth(lbDuplicatesFilesF));
  const double WSU = CounterWidth(TextWidth(txtCountSpaceUsed) + TextWidth(txtCountSpaceUsedMetr) + 4 + Gap,
                                  TextWidth(lbSpaceUsage));
  layInfoCountFS->setFixedWidth(static_cast<int>(std::ceil(WFS)));
  layInfoCountDF->setFixedWidth(static_cast<int>(std::ceil(WDF)));
  layInfoCountSU->setFixedWidth(static_cast<int>(std::ceil(WSU)));
  // The row is the three counters plus 2 pixels for the two 1-pixel dividers: 186 + 186 + 200
  // gives 574.
  layResScan->setFixedWidth(static_cast<int>(std::ceil(WFS + WDF + WSU)) + 2);
  // The note below the counters is exactly as wide as their row.
  lbScanNote->setFixedWidth(layResScan->maximumWidth());
  const bool RemoveAll = HasCommand(QStringLiteral("lbRemoveAll")) && OfferRemoveAll(fLastScanStopped);
  lbSaveScan->setVisible(C.SaveScanVisible && HasCommand(QStringLiteral("lbSaveScan")));
  // The divider shows only when both links show.
  lineRemoveAll->setVisible(lbSaveScan->isVisibleTo(layRemoveSaveScan) && RemoveAll);
  lbRemoveAll->setVisible(RemoveAll);
}

void TMainScan::DrawPieChart(bool ARecompute) {
  // No chart is drawn while the panel is hidden or in the photo-library modes.
  if (PreviewPanel->isHidden() || IsPhotoLibraryMode(Mode())) return;
  layChart->setVisible(true);
  layChart->raise();
  layChart->Clear();
  // With no items the chart stays empty.
  if (EngineRealItemCount() == 0) return;
  // Once every duplicate is gone the chart has nothing left to show: shares beside "0 B" would tell of space
  // that is no longer taken.
  if (fLastSummaryInfo.DuplicateItemsCount == 0) {
    // Every cached share is marked -1.
    fStatsCache.fill(-1);
    return;
  }
  // The six shares come from one pass over the list (on a worker for a long one).
  std::array<double, 7> Shares{};
  // Without ARecompute the local shares stay 0 and PieEntries is told not to recompute, with
  // fStatsCache passed beside them; a negative share counts as not found.
  if (ARecompute) Shares = EngineCategoryShares();
  const auto Entries = PieEntries(
      ARecompute,
      [&Shares](TFilterCategory C, bool& Found) {
        Found = Shares[C] >= 0;
        return Found ? Shares[C] : 0.0;
      },
      fStatsCache);
  layChart->SetSlices(Entries);
  UpdateLegend();
}

void TMainScan::UpdateLegend() { layChart->SetLegend(LegendEntries(fStatsCache)); }

void TMainScan::UpdateStatsInfo() {
  // The figures follow what the actions did to the results; the photo libraries keep their own summary.
  if (!IsPhotoLibraryMode(Mode()) && !IsScanRunning()) {
    // The engine's new summary replaces the stored one, except the scanned total, which stays the
    // scan's figure.
    TScanEngineSummaryInfo E;
    EngineRecalcSummary(E);
    const int Scanned = fLastSummaryInfo.TotalItemsCount;
    fLastSummaryInfo = ToSummaryInfo(E);
    fLastSummaryInfo.TotalItemsCount = Scanned;
    UpdateScanCounters();
  }
  SetCheckAll();
  edOriginalFiles->setText(OriginalsText(fLastSummaryInfo.OriginalItemsCount, fLastSummaryInfo.DuplicateItemsCount));
  edSizeStats->setText(SizeStatsText(fLastSummaryInfo.DuplicateItemsSize, fLastSummaryInfo.SpaceGivenBack));
  TriggerControlResize(edOriginalFiles);
  TriggerControlResize(edSizeStats);
  fExportInfo.Info = ToEngineSummaryInfo(fLastSummaryInfo);
  ShowMasterFigures();
  if (fGrid) fGrid->viewport()->update();
}

void TMainScan::ApplyPreviewPanel() {
  // The panel follows the preview setting in the modes that have it; the e-mail and contact modes have none.
  const MainLogic::TPreviewRule Rule = fMain->ModeView().Preview;
  // HideAll hides the panel, FromSettings follows ShowPreview, and any other rule shows it.
  if (Rule == MainLogic::TPreviewRule::HideAll)
    PreviewPanel->setVisible(false);
  else if (Rule == MainLogic::TPreviewRule::FromSettings)
    PreviewPanel->setVisible(Settings.ShowPreview);
  else
    PreviewPanel->setVisible(true);
}

// =========================================================================================================
// Result grid

void TMainScan::GridCheckChanged(int ARow, bool AChecked) {
  // Nothing is updated when the engine does not take the change.
  if (!SetRowChecked(ARow, AChecked)) return;
  // The engine may have refused (a master file): the cell shows what the engine holds.
  SetGridRowCheckState(fGrid, ARow, GetItemSelected(EngineItem(ARow)));
  SetCheckAll();
}

void TMainScan::cbCheckAllChange() {
  if (cbCheckAll->isChecked()) {
    EngineSelectAll(Model());
    // In master-select mode the user is told that the masters stayed unselected.
    if (Settings.IsMasterSelectMode())
      MessageDlg(T("Master Select Mode is ON. Only non-master files were selected.") + QStringLiteral("    "),
                 mtInformation, mbOK);
  } else {
    EngineUnSelectAll(Model());
  }
  SetCheckAll();
}

void TMainScan::SetCheckAll() {
  int SelCount = 0, ActiveCount = 0;
  QString Text;
  EngineGetSelectedInfo(SelCount, ActiveCount, Text);
  edSelected->setText(QStringLiteral(" ") + Text);
  TriggerControlResize(edSelected);
  const QSignalBlocker B(cbCheckAll);
  // The box is set from the engine's selected and active counts without firing cbCheckAllChange.
  cbCheckAll->setChecked(CheckAllState(SelCount, ActiveCount));
}

void TMainScan::UpdateResultButtons() {
  const int R = Model() ? Model()->RowCount() : 0;
  // The clear button shows whenever there are rows, but takes clicks only while the window is not
  // locked.
  crbClearResults->setEnabled(R > 0 && !fMain->InterfaceDisabled());
  crbClearResults->setVisible(R > 0);
  cbCheckAll->setEnabled(R > 0 && !fMain->InterfaceDisabled());
  emit ResultRowsChanged(R);
}

void TMainScan::crbClearResultsClick(QObject* Sender) {
  const int Rows = Model() ? Model()->RowCount() : 0;
  // Confirmation is asked only when the button or menu item sends it, rows exist and the setting
  // asks for it.
  if (Rows > 0 && (Sender == crbClearResults || Sender == miClearResults) && Settings.ShowConfMessages) {
    if (MessageDlg(T("Are you sure you want to clear results?") + QStringLiteral("    "), mtConfirmation,
                   mbYes | mbNo) != mrYes)
      return;
  }
  fMain->ClearResults();
}

void TMainScan::UpdateCategoryButtons(int Pressed) {
  for (int C = 0; C <= 6; ++C) {
    const bool On = C == Pressed;
    // The pressed button gets the pressed style and a blue caption; all others the plain style and
    // grey.
    SetZuqStyle(CategoryButtons[C], On ? QStringLiteral("btnFileTpeStylePress") : QStringLiteral("btnFileTpeStyle"));
    CategoryCaptions[C]->setStyleSheet(On ? QStringLiteral("color: #00B5FF;") : QStringLiteral("color: #575757;"));
  }
}

void TMainScan::ApplyModeView(const MainLogic::TModeView& View) {
  lbSortYourRes->setVisible(View.CategoryButtonsVisible);
  for (int C = 0; C <= 6; ++C) CategoryButtons[C]->setVisible(View.CategoryButtonsVisible);
  // Buttons 1, 2 and 6 are enabled per mode.
  for (int C : {1, 2, 6}) CategoryButtons[C]->setEnabled(View.ArchiveDocumentOtherEnabled);
  lbIPhotoModeOnly->setText(TranslateText(View.IPhotoNoteText));
  lbIPhotoModeOnly->setVisible(View.IPhotoNoteVisible);
  // The e-mail and contact modes have no preview: the panel goes with the mode.
  ApplyPreviewPanel();
}

void TMainScan::CategoryClick(int C) {
  // A category click clears the selection, presses its button, filters the list and draws the
  // chart anew.
  if (fGrid) ResetGridSelection(fGrid);
  UpdateCategoryButtons(C);
  RefreshFilter(static_cast<TFilterCategory>(C));
  DrawPieChart(true);
}

void TMainScan::RefreshFilter(TFilterCategory C) {
  // When the filter no longer applies, its panel hides.
  if (!MainScanLogic::RefreshFilter(Model(), C, !pFilter->isHidden())) pFilter->setVisible(false);
  UpdateStatsInfo();
  UpdateResultButtons();
}

void TMainScan::btnDisableFilterClick() {
  EngineCloseFilterResults(Model());
  pFilter->setVisible(false);
  UpdateStatsInfo();
  UpdateResultButtons();
}

void TMainScan::EditSearchFilter() {
  const int Selected = fGrid ? fGrid->Selected() : -1;
  // The search starts after the selected row (0 with none); on a hit the grid scrolls to the row
  // before the position FindNextMatch left in AStartFrom.
  const int R = ShowSearchFilterDialog(Selected + 1, [this](int& AStartFrom, const TSearchFilterFiles& F) {
    const bool Hit = FindNextMatch(Model(), AStartFrom, F);
    if (Hit && fGrid) fGrid->scrollTo(Model()->index(AStartFrom - 1, 0));
    return Hit;
  });
  // Only a dialog result of 1 applies the filter; either way the figures and buttons follow the
  // list.
  if (R == 1) {
    // Stopped while it ran on a long list, the list shows without the filter, and so does its label.
    const bool Filtered = EngineFilterResults(Model(), SearchFilter);
    txtFilterLabel->setText(SearchFilter.SearchFilterToTextLabel());
    pFilter->setVisible(Filtered);
  }
  UpdateStatsInfo();
  UpdateResultButtons();
}

void TMainScan::OnGridRowChanging(int FromRow, int ToRow) {
  // Each row the range check changed shows the engine's state; the check-all box is updated once
  // at the end.
  const std::vector<int> Rows = ApplyRangeCheck(FromRow, ToRow);
  for (int Row : Rows) SetGridRowCheckState(fGrid, Row, GetItemSelected(EngineItem(Row)));
  if (!Rows.empty()) SetCheckAll();
}

void TMainScan::EmailSelectionChanged(int Column, int ARowIndex) {
  // A call while one runs, with no grid or an invalid row, is ignored; the flag is cleared before
  // an exception is passed on.
  if (fInEmailSelection || !fGrid || !EngineItemValid(ARowIndex)) return;
  fInEmailSelection = true;
  try {
    const TResultColumn Kind = Column == 1   ? TResultColumn::rcAddress1
                               : Column == 2 ? TResultColumn::rcAddress2
                                             : TResultColumn::rcAddress3;
    const int Col = Model()->ColumnIndex(Kind);
    const PFileItem Item = EngineItem(ARowIndex);
    const std::uint32_t Group = GetItemDupGroup(Item);
    // One chosen address of this column per duplicate group.
    for (int R = 0; R < Model()->RowCount(); ++R) {
      if (!EngineItemValid(R) || GetItemDupGroup(EngineItem(R)) != Group) continue;
      PluginSetEmailChecked(EngineItem(R), Column, false);
      fGrid->SetChecks(Col, R, false);
    }
    fGrid->SetChecks(Col, ARowIndex, true);
    PluginSetEmailChecked(Item, Column, true);
  } catch (...) {
    fInEmailSelection = false;
    throw;
  }
  fInEmailSelection = false;
  fGrid->viewport()->update();
}

void TMainScan::FillMenu(QMenu* Menu, const TFileListMenu& Spec) {
  // The menu is emptied first; names starting with "miDivider" become separators, unknown items or
  // items without a command are skipped, and greyed items stay disabled.
  for (QAction* A : Menu->actions()) Menu->removeAction(A);
  for (const QString& Name : Spec.Packed) {
    if (Name.startsWith(QLatin1String("miDivider"))) {
      Menu->addSeparator();
      continue;
    }
    QAction* A = MenuItem(Name);
    if (!A || !HasCommand(Name)) continue;
    A->setEnabled(!Spec.Greyed.contains(Name));
    Menu->addAction(A);
  }
}

QMenu* TMainScan::PrepareGridMenu(int Row) {
  TFileListMenuInput In;
  In.Mode = Mode();
  In.HasRows = Model() && Model()->RowCount() > 0;
  In.Row = Row;
  // A row counts only with an engine item; the file's existence and extension are checked only
  // then.
  In.ItemValid = Row >= 0 && EngineItemValid(Row) && EngineItem(Row) != nullptr;
  if (In.ItemValid) {
    const PFileItem Item = EngineItem(Row);
    In.ItemProcessed = GetItemProcessed(Item);
    QString Full, Name;
    GetItemFullName(Item, Full);
    GetItemName(Item, Name);
    In.FileExists = QFileInfo::exists(Full);
    In.HasExtension = !QFileInfo(Name).suffix().isEmpty();
  }
  In.VirtualPluginActive = ActivePluginSupportsVirtualFiles();
  In.ScannerPluginActive = GetActiveScannerPlugin() != nullptr;
  In.LastScanFileExists = LastScanFileExists(Settings);
  In.OutlookExpress = EngineIsOutlookExpressMode();
  if (IsPhotoLibraryMode(In.Mode)) {
    In.PhotoCanDisplayFolders = PhotoCanDisplayFolders();
    In.PhotoCanDisplayTrash = PhotoCanDisplayTrash();
    In.PhotoCanDisplayItems = PhotoCanDisplayItems();
  }
  In.ShowDuplicatesInMediaLib = Settings.ShowDuplicatesInMediaLib();
  TFileListMenu Spec = FileListMenu(In);
  if (!Spec.Popup) return nullptr;
  if (Spec.LoadListMenu) {
    for (QAction* A : pmLoadList->actions()) pmLoadList->removeAction(A);
    for (const char* Name : {"miLoadFromFile", "miLastScan", "miLoadSaveAllScan"}) {
      const QString N = QString::fromLatin1(Name);
      QAction* A = MenuItem(N);
      if (!A || !HasCommand(N)) continue;
      A->setEnabled(N != QLatin1String("miLastScan") || Spec.LoadLastEnabled);
      pmLoadList->addAction(A);
    }
    // An empty load menu is not shown.
    return pmLoadList->actions().isEmpty() ? nullptr : pmLoadList;
  }
  // Only the items whose commands exist are offered; the packing then drops dividers between empty groups.
  QStringList Offered;
  for (const QString& N : Spec.Enabled)
    if (HasCommand(N)) Offered << N;
  TFileListMenu Packed;
  Packed.Enabled = Offered;
  PackFileListMenu(Packed, In.Mode, In.ShowDuplicatesInMediaLib);
  FillMenu(fMain->pmForFileList, Packed);
  return fMain->pmForFileList->actions().isEmpty() ? nullptr : fMain->pmForFileList;
}

QMenu* TMainScan::PrepareAddressCellMenu(int Row) {
  // An address cell's menu depends only on whether its item is processed.
  if (!EngineItemValid(Row)) return nullptr;
  const TFileListMenu Spec = AddressCellMenu(GetItemProcessed(EngineItem(Row)));
  QStringList Offered;
  for (const QString& N : Spec.Enabled)
    if (HasCommand(N)) Offered << N;
  TFileListMenu Packed;
  Packed.Enabled = Offered;
  PackFileListMenu(Packed, 5, false);
  FillMenu(fMain->pmForFileList, Packed);
  return fMain->pmForFileList->actions().isEmpty() ? nullptr : fMain->pmForFileList;
}

void TMainScan::ShowGridMenu(const QPoint& Pos) {
  // Pos is in the viewport's coordinates (the grid is a scroll area).
  if (!fGrid) return;
  const QModelIndex Hit = fGrid->indexAt(Pos);
  const int Row = Hit.isValid() ? Hit.row() : -1;
  // The clicked row becomes the selected one first, so the menu's commands act on it.
  if (Row >= 0) fGrid->SetSelected(Row);
  QMenu* Menu = nullptr;
  // A right click on a contact's address cell opens the cell's reduced menu.
  if (Hit.isValid() && fGrid->RadioColumn(Hit.column()) && EngineItemValid(Row))
    Menu = PrepareAddressCellMenu(Row);
  else
    Menu = PrepareGridMenu(Row);
  // No popup for a null menu, so an empty one never shows.
  if (Menu) Menu->popup(fGrid->viewport()->mapToGlobal(Pos));
}

bool TMainScan::eventFilter(QObject* Watched, QEvent* E) {
  // Step 2's body resize refits the quote panel; the grid viewport's resize refits the path
  // column. The event is always passed on.
  if (Watched == layStep2Body && E->type() == QEvent::Resize) layStep2BodyResize();
  if (fGrid && Watched == fGrid->viewport() && E->type() == QEvent::Resize && Model())
    FitPathColumn(fGrid, Model()->Columns(), Mode());
  return QObject::eventFilter(Watched, E);
}
