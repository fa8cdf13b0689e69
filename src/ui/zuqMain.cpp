#include "ui/zuqMain.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqShownText.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqSpecialPaths.h"
#include "plugins/mail/zuqMailStores.h"
#include "ui/dialogs/zuqSettingsRules.h"
#include "ui/zuqLongWorkWait.h"
#include "ui/zuqBalloonHint.h"
#include "ui/zuqCloseSignals.h"
#include "ui/zuqCustomFonts.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqGridUtils.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMainDialogs.h"
#include "ui/zuqMainActions.h"
#include "ui/zuqMainLists.h"
#include "ui/zuqMainLook.h"
#include "ui/zuqMainWidgets.h"
#include "ui/zuqMainPreview.h"
#include "ui/zuqMainScan.h"
#include "ui/zuqMessageDlg.h"
#include "ui/zuqToolTips.h"
#include "ui/zuqUtilsGui.h"
#include "platform/zuqSystemError.h"

using namespace MainLogic;

QPointer<TfmMain> fmMain;
bool StartedWithWait = false;
TMainWindowDialogs MainWindowDialogs;

bool MainWindowExists() { return fmMain != nullptr; }

void MainWindowStartWizardScan(const QString& Mask, const QString& FolderListText) {
  if (fmMain) fmMain->StartWizardScan(Mask, FolderListText);
}

void MainWindowShowDropWarningSysApp() {
  if (fmMain) fmMain->ShowDropWarningSysApp();
}

bool MainWindowForceComparisonMode(std::uint8_t Mode) {
  if (!fmMain) return false;
  fmMain->ForceComparisonMode(Mode);
  return true;
}

void MainWindowSetStatusInfo(const QString& Text) {
  if (auto* Main = qobject_cast<TfmMain*>(ZuqMainWindow())) Main->SetStatusInfo(Text);
}

using namespace MainWidgets;

namespace {

// Passes each click and key press of the application to the main window before any control sees it.
class TUserChoiceWatch : public QObject {
 public:
  TUserChoiceWatch(QObject* Owner, std::function<void(QWidget*, QEvent*)> Note)
      : QObject(Owner), fNote(std::move(Note)) {}

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    const QEvent::Type Ty = E->type();
    if ((Ty == QEvent::MouseButtonPress || Ty == QEvent::MouseButtonDblClick || Ty == QEvent::KeyPress) &&
        Watched->isWidgetType())
      fNote(static_cast<QWidget*>(Watched), E);
    return false;
  }

 private:
  std::function<void(QWidget*, QEvent*)> fNote;
};

const QString FontMedium = QStringLiteral("HelveticaNeueLT Com 65 Md");
const QString FontCaption = QStringLiteral("Myriad Pro");
constexpr int ArrowImageWidth = 34;
// The Dropbox logo above a drop zone's hint, and the room between the two.
constexpr int DropboxLogoSize = 64;
constexpr int DropboxLogoGap = 21;
constexpr int ArrowImageHeight = 26;
constexpr int ArrowAnimationDistance = 20;
constexpr int DeleteIconSpace = 20;

QString T(const QString& Text) { return TranslateText(Text); }

// The sentence telling why Path cannot go into a folder list, naming it; empty when it is a folder.
QString FolderPathProblemText(const QString& Path) {
  int Error = 0;
  const char* Sentence = FolderPathProblem(Path, Error);
  if (!Sentence) return QString();
  QString Text = T(QString::fromLatin1(Sentence)).replace(QStringLiteral("%s"), Path);
  if (Error != 0) Text += QLatin1Char(' ') + twinlark::platform::SystemErrorMessage(Error);
  return Text;
}

// The blue of the active zone and of its hint, the grey of the inactive one.
constexpr QRgb ActiveFill = 0xFFF0F9FE, ActiveStroke = 0xFF009BFD, ActiveHint = 0xFF009BFD;
constexpr QRgb InactiveFill = 0xFFF6F6F6, InactiveStroke = 0xFF808080, InactiveHint = 0xFF909090;

// A drop zone's background: a rounded box whose fill and frame tell whether its list is the active one.
class TDropZoneFrame : public QFrame {
 public:
  using QFrame::QFrame;
  void SetColors(QRgb Fill, QRgb Stroke) {
    fFill = Fill;
    fStroke = Stroke;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor::fromRgba(fStroke), 1.5, Qt::DashLine));
    P.setBrush(QColor::fromRgba(fFill));
    P.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }

 private:
  QRgb fFill = InactiveFill, fStroke = InactiveStroke;
};

// The look of a folder item: a selected item shows its delete icon in the 20 pixels left of the text; an
// unselected one keeps the text at the same place.
class TFolderItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem O(Option);
    initStyleOption(&O, Index);
    const bool Selected = O.state & QStyle::State_Selected;
    P->save();
    P->setRenderHint(QPainter::Antialiasing);
    if (Selected) P->fillRect(O.rect, QColor(0xD6, 0xEE, 0xFD));
    else if (O.state & QStyle::State_MouseOver) P->fillRect(O.rect, QColor(0xEA, 0xF6, 0xFE));
    QRect TextRect = O.rect.adjusted(DeleteIconSpace + 4, 0, -4, 0);
    if (Selected) {
      const QRectF Icon(O.rect.left() + 4, O.rect.center().y() - 6.5, 13, 13);
      // The list's delete picture (imgClearButton) when it was loaded, else the same mark drawn here.
      const QPixmap Pic = O.widget ? O.widget->property("imgClearButton").value<QPixmap>() : QPixmap();
      if (!Pic.isNull()) {
        P->setRenderHint(QPainter::SmoothPixmapTransform);
        P->drawPixmap(Icon.toRect(), Pic);
      } else {
        P->setPen(Qt::NoPen);
        P->setBrush(QColor(0xE5, 0x4B, 0x4B));
        P->drawEllipse(Icon);
        P->setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF C = Icon.center();
        P->drawLine(C + QPointF(-3, -3), C + QPointF(3, 3));
        P->drawLine(C + QPointF(-3, 3), C + QPointF(3, -3));
      }
    }
    P->setPen(QColor(0x33, 0x33, 0x33));
    P->setFont(O.font);
    const QString Text = O.fontMetrics.elidedText(O.text, Qt::ElideMiddle, TextRect.width());
    P->drawText(TextRect, Qt::AlignVCenter | Qt::AlignLeft, Text);
    P->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize S = QStyledItemDelegate::sizeHint(Option, Index);
    S.setHeight(std::max(S.height(), 22));
    return S;
  }
};

// The arrows that point at an empty drop zone: our own drawing, a light-blue arrow with a soft tail.
QPixmap DropArrowPixmap(bool PointLeft) {
  const qreal Dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap Pm(QSize(ArrowImageWidth, ArrowImageHeight) * Dpr);
  Pm.setDevicePixelRatio(Dpr);
  Pm.fill(Qt::transparent);
  QPainter P(&Pm);
  P.setRenderHint(QPainter::Antialiasing);
  QPainterPath Path;
  const qreal W = ArrowImageWidth, H = ArrowImageHeight;
  Path.moveTo(W - 2, H * 0.36);
  Path.lineTo(W * 0.45, H * 0.36);
  Path.lineTo(W * 0.45, 2);
  Path.lineTo(2, H / 2);
  Path.lineTo(W * 0.45, H - 2);
  Path.lineTo(W * 0.45, H * 0.64);
  Path.lineTo(W - 2, H * 0.64);
  Path.closeSubpath();
  QLinearGradient G(0, 0, W, 0);
  G.setColorAt(0, QColor(0x00, 0x9B, 0xFD, 230));
  G.setColorAt(1, QColor(0x00, 0x9B, 0xFD, 40));
  P.setPen(Qt::NoPen);
  P.setBrush(G);
  if (!PointLeft) {
    P.translate(W, 0);
    P.scale(-1, 1);
  }
  P.drawPath(Path);
  return Pm;
}

// The star that marks the include list as the master list.
QPixmap StarPixmap() {
  QPixmap Pm(22, 22);
  Pm.fill(Qt::transparent);
  QPainter P(&Pm);
  P.setRenderHint(QPainter::Antialiasing);
  QPainterPath Path;
  for (int I = 0; I < 10; ++I) {
    const double R = I % 2 == 0 ? 10 : 4.2;
    const double A = -M_PI / 2 + I * M_PI / 5;
    const QPointF Pt(11 + R * std::cos(A), 11 + R * std::sin(A));
    if (I == 0) Path.moveTo(Pt);
    else Path.lineTo(Pt);
  }
  Path.closeSubpath();
  P.setPen(QPen(QColor(0xE0, 0x9A, 0x00), 1));
  P.setBrush(QColor(0xFF, 0xC4, 0x1E));
  P.drawPath(Path);
  return Pm;
}

// The three bars of the help button.
QIcon MenuIcon() {
  QPixmap Pm(20, 20);
  Pm.fill(Qt::transparent);
  QPainter P(&Pm);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  for (int Y : {5, 10, 15}) P.drawLine(3, Y, 17, Y);
  return QIcon(Pm);
}

void SetTag(QObject* O, int Tag) { O->setProperty("Tag", Tag); }
int Tag(const QObject* O) { return O ? O->property("Tag").toInt() : 0; }

}  // namespace

// The style sheet lives in a resource of this static library; it is registered before its first use.
static void InitMainResources() { Q_INIT_RESOURCE(zuqMain); }

// =========================================================================================================
// Creation and destruction

TfmMain::TfmMain(QWidget* Parent) : TZuqForm(Parent, Qt::Window) {
  setObjectName(QStringLiteral("TfmMain"));
  fmMain = this;
  SetZuqMainWindow(this);
  SetCenterOnMainWindow(false);
  fLayoutPass = true;  // no resize handling while the window is built

  LoadCustomFonts();
  SetMessageDialogFont(QStringLiteral("Arial"), 0xFF000000, QFont::Normal, false, 11);
  fExiting = false;
  fSettingsForceMode = -1;
  // Every file an action of this window puts elsewhere is noted on the disk as it goes (the undo journal). What
  // the journal holds now is left from a run that ended without its close: it is offered at start-up.
  // Another copy of the program running in another session on this home folder keeps its own journal, and this
  // one a journal of its own beside it; the journals of copies that ended are taken into this one. What it holds
  // is read once the window shows (OfferInterruptedActions): a long journal never holds the window back.
  QString JournalOfOther;
  const QString Journal = OpenUndoJournalOfThisRun(&JournalOfOther);

  InitMainResources();
  // The window's one style sheet: every named look of the window and its parts (property zuqStyle).
  QFile Qss(QStringLiteral(":/styles/zuqMain.qss"));
  if (Qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(Qss.readAll()));

  BuildMenus();
  auto* Root = new QVBoxLayout(this);
  Root->setContentsMargins(0, 0, 0, 0);
  Root->setSpacing(0);
  BuildHeader();
  Root->addWidget(layMainHeader);
  layMainBody = new QStackedWidget(this);
  layMainBody->setObjectName(QStringLiteral("layMainBody"));
  Root->addWidget(layMainBody, 1);
  BuildStep1();
  BuildStep2And3();
  BuildStatusBar();
  Root->addWidget(sbStatus);
  // The window has no default button: Enter belongs to the control that has the focus (the path edit).
  for (QPushButton* B : findChildren<QPushButton*>()) {
    B->setAutoDefault(false);
    B->setDefault(false);
  }

  RunTimer = new QTimer(this);
  RunTimer->setObjectName(QStringLiteral("RunTimer"));
  RunTimer->setInterval(100);
  connect(RunTimer, &QTimer::timeout, this, [this] {
    // The command stops the timer first, so it runs once; the design handler only stops it.
    RunTimer->stop();
    auto Command = std::move(fRunTimerCommand);
    fRunTimerCommand = nullptr;
    if (Command && !fExiting) Command();
  });
  CheckTimer = new QTimer(this);
  CheckTimer->setObjectName(QStringLiteral("CheckTimer"));
  CheckTimer->setInterval(300);
  CheckTimer->setSingleShot(true);
  connect(CheckTimer, &QTimer::timeout, this, &TfmMain::CheckTimerTimer);
  HideTxtDropFodersTimer = new QTimer(this);
  HideTxtDropFodersTimer->setObjectName(QStringLiteral("HideTxtDropFodersTimer"));
  HideTxtDropFodersTimer->setInterval(300);
  HideTxtDropFodersTimer->setSingleShot(true);
  connect(HideTxtDropFodersTimer, &QTimer::timeout, this, &TfmMain::HideTxtDropFodersTimerTimer);

  // Every change of the comparison mode shows the mode's name.
  Settings.OnChangeComparisonMode = [] {
    if (fmMain && !fmMain->Exiting()) fmMain->SetScanModeCaption();
  };

  txtVersion->setText(QStringLiteral("V ") + GetProgramFileVersion());
  InitSizeUnitNames();

  GetLogger().StartLogging(Settings.LogDirectory, TZuqLogEvents{leInfo});
  GetLogger().WriteLog(T(QStringLiteral("Starting Application")), lsvInfo);
  if (Journal.isEmpty())
    GetLogger().WriteLog(QStringLiteral("Every undo journal beside %1 belongs to another running copy of the program; "
                                        "what this window does can be undone only while it runs.")
                             .arg(JournalOfOther),
                         lsvWarning);
  else if (!JournalOfOther.isEmpty())
    GetLogger().WriteLog(QStringLiteral("The undo journal %1 belongs to another running copy of the program; this "
                                        "window keeps its own in %2, which a later start reads.")
                             .arg(JournalOfOther, Journal),
                         lsvInfo);
  // What a move that was cut short (a kill, a power cut) left beside the user's files goes now, and the log says so.
  CleanUpActionLeftovers();

  setWindowTitle(QStringLiteral("Twinlark"));
  resize(MainLogic::MainDefaultWidth, MainLogic::MainDefaultHeight);
  RegisterForTranslation();
  if (LanguageController())
    connect(LanguageController(), &TLanguageController::languageChanged, this, [this] { Retranslate(); });
  edIncFileTypes->setText(QStringLiteral("*.*"));
  SetActiveFolderList(-1);

  MainForm = this;
  CreateScanEngine();
  InstallWorkWaiter(this);  // a long sort or filter waits with progress and Stop
  // Each part is made with the doors it needs: the window's and those of the parts made before it.
  fScan = new TMainScan(this);
  fActions = new TMainActions(this, fScan);
  fLists = new TMainLists(this, fScan, fActions);
  fPreview = new TMainPreview(this, fScan);
  fLook = new TMainLook(this, fScan, fActions, fLists, fPreview);
  connect(fScan, &TMainScan::ImportButtonsIdle, fLists, &TMainLists::SetImportButtonsIdle);
  // After the engine's own end of the scan (it saves the results once the scan part's handler returns).
  connect(fScan, &TMainScan::WizardScanFinished, this,
          [this] { DeferCommand([this] { if (fActions) fActions->LaunchResolveWizard(); }); });
  connect(fScan, &TMainScan::ResultRowsChanged, this, [this](int Rows) {
    if (fActions) fActions->UpdateResultButtons();
    // An empty list has nothing to report.
    if (fLists) fLists->bExport->setEnabled(Rows > 0);
  });
  // The look places "Modify Selection" together with "Export List" while it exists.
  fActions->SetStep3Arranger([this] {
    if (!fLook) return false;
    fLook->ArrangeStep3Buttons();
    return true;
  });
  RunTimer->start();

  if (Settings.KeepUserSettings) LoadModeFolderLists(false);

  setMinimumSize(MainMinWidth, MainMinHeight);
  CheckColumns();
  CheckMode(true);
  ReinitDirectoryControlsView();
  ListChanged(lbInclude);
  ListChanged(lbExclude);
  ClearResults();
  SetScanModeCaption();

  // The modes this machine cannot serve stay in the menu, disabled.
  for (int P = 0; P < ScanModeMenuItemCount; ++P) fScanModeItems[P]->setVisible(ScanModeMenuItemShown(P));
  fScanModeItems[5]->setEnabled(IsITunesAvailable() && FindScannerPlugin(7) != nullptr);
  fScanModeItems[7]->setEnabled(FindScannerPlugin(9) != nullptr);
  fScanModeItems[9]->setEnabled(FindScannerPlugin(11) != nullptr);

  HideTxtDropFodersTimer->start();
  fFirstScan = false;
  SetActiveStep(1, true);

  fLayoutPass = false;
  FormResize();
  CheckTimer->start();
}

TfmMain::~TfmMain() {
  fExiting = true;
  SetUndoJournalFile(QString());
  GetLogger().WriteLog(T(QStringLiteral("Closing Application")), lsvInfo);
  if (Settings.OnChangeComparisonMode) Settings.OnChangeComparisonMode = nullptr;
  // A scan still running was told to stop when the window closed; freeing the engine waits for its worker,
  // and the finished event can no longer reach this window.
  EngineSetOnFinishedScan(nullptr);
  InstallWorkWaiter(nullptr);
  EngineStop();
  try {
    FreeScanEngine();
  } catch (...) {
  }
  FreeToolTip();
  if (ZuqMainWindow() == this) SetZuqMainWindow(nullptr);
  // The window's parts watch its controls and reach back into the window. The controls go after this body,
  // when the window is no longer a TfmMain, and their last events (hide, leave, resize) must not reach a part
  // that would read the half-gone window: the parts go first, last made first, which also ends their filters
  // and connections.
  delete fLook;
  fLook = nullptr;
  delete fPreview;
  fPreview = nullptr;
  delete fLists;
  fLists = nullptr;
  delete fActions;
  fActions = nullptr;
  delete fScan;
  fScan = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Building the window

void TfmMain::BuildMenus() {
  pmScanMode = new QMenu(this);
  pmScanMode->setObjectName(QStringLiteral("pmScanMode"));
  for (int P = 0; P < ScanModeMenuItemCount; ++P) {
    QAction* A = pmScanMode->addAction(QString::fromLatin1(ScanModeMenuItemCaption(P)));
    A->setObjectName(QString::fromLatin1(ScanModeMenuItemName(P)));
    A->setCheckable(true);
    connect(A, &QAction::triggered, this, [this, P] { miScanModeCommonClick(P); });
    fScanModeItems[P] = A;
  }

  pmHelp = new QMenu(this);
  pmHelp->setObjectName(QStringLiteral("pmHelp"));
  auto Item = [this](const char* Name, const QString& Text) {
    QAction* A = pmHelp->addAction(Text);
    A->setObjectName(QLatin1String(Name));
    return A;
  };
  miSettings = Item("miSettings", QStringLiteral("Settings"));
  connect(miSettings, &QAction::triggered, this, [this] { btnSettingsClick(); });
  pmHelp->addSeparator();
  miUpdate = Item("miUpdate", QStringLiteral("Update"));
  connect(miUpdate, &QAction::triggered, this, [] {
    if (MainWindowDialogs.ExecuteUpdateCheck) MainWindowDialogs.ExecuteUpdateCheck(false);
  });
  pmHelp->addSeparator();
  miAbout = Item("miAbout", QStringLiteral("About"));
  connect(miAbout, &QAction::triggered, this, [] {
    if (MainWindowDialogs.ShowAbout) MainWindowDialogs.ShowAbout();
  });
  miOpenAssistant = Item("miOpenAssistant", QStringLiteral("Open Wizard"));
  connect(miOpenAssistant, &QAction::triggered, this, [this] {
    // In step 3 with results the item opens the resolve assistant.
    if (fActiveStep == 3 && fGridModel && fGridModel->RowCount() > 0 && fActions)
      DeferCommand([this] { fActions->LaunchResolveWizard(); });
    else if (MainWindowDialogs.OpenAssistant)
      MainWindowDialogs.OpenAssistant();
  });
  miTipsOnOff = Item("miTipsOnOff", QStringLiteral("Tips On"));
  connect(miTipsOnOff, &QAction::triggered, this, [this] { miTipsOnOffClick(); });
  miHelp = Item("miHelp", QStringLiteral("Online Help"));
  connect(miHelp, &QAction::triggered, this, [] {
    if (!MainWindowDialogs.OnlineHelpUrl.isEmpty()) ShellOpen(MainWindowDialogs.OnlineHelpUrl);
    else if (MainWindowDialogs.ShowHelpGuide) MainWindowDialogs.ShowHelpGuide();
  });
  miQSGuide = Item("miQSGuide", QStringLiteral("Quick Start Guide"));
  connect(miQSGuide, &QAction::triggered, this, [this] { miQSGuideClick(); });
  pmHelp->addSeparator();
  miQuit = Item("mmQuit", QStringLiteral("Quit"));
  connect(miQuit, &QAction::triggered, this, [this] { close(); });
  connect(pmHelp, &QMenu::aboutToShow, this, [this] {
    FreeToolTip();
    miOpenAssistant->setText(T(fActiveStep == 3 && fGridModel && fGridModel->RowCount() > 0
                                   ? QStringLiteral("Open Assistant")
                                   : QStringLiteral("Open Wizard")));
    miOpenAssistant->setVisible(IsPlainFileMode(Settings.ComparisonMode()));
    miTipsOnOff->setText(T(Settings.TurnOnTipMode ? QStringLiteral("Tips Off") : QStringLiteral("Tips On")));
    // The entries of windows that are not part of this build stay, disabled.
    miSettings->setEnabled(static_cast<bool>(MainWindowDialogs.ExecuteSettings));
    miUpdate->setEnabled(static_cast<bool>(MainWindowDialogs.ExecuteUpdateCheck));
    miAbout->setEnabled(static_cast<bool>(MainWindowDialogs.ShowAbout));
    miOpenAssistant->setEnabled(static_cast<bool>(MainWindowDialogs.OpenAssistant) ||
                                (fActiveStep == 3 && fGridModel && fGridModel->RowCount() > 0));
    miHelp->setEnabled(!MainWindowDialogs.OnlineHelpUrl.isEmpty() || MainWindowDialogs.ShowHelpGuide);
  });

  pmColumns = new QMenu(this);
  pmColumns->setObjectName(QStringLiteral("pmColumns"));
  const char* MusicNames[MusicColumnCount] = {"miTitle", "miArtist", "miAlbum",    "miTrack",
                                              "miYear",  "miGenre",  "miDuration", "miBitRate"};
  const char* MusicTexts[MusicColumnCount] = {"Title", "Artist", "Album",    "Track",
                                              "Year",  "Genre",  "Duration", "Bit Rate"};
  for (int I = 0; I < MusicColumnCount; ++I) {
    QAction* A = pmColumns->addAction(QString::fromLatin1(MusicTexts[I]));
    A->setObjectName(QLatin1String(MusicNames[I]));
    A->setCheckable(true);
    A->setData(0);
    connect(A, &QAction::triggered, this, [this, A](bool Checked) {
      A->setData(Checked ? 1 : 0);
      DeferCommand([this] { CheckColumns(); });
    });
    fMusicColumnItems[I] = A;
  }

  // The wording of these items follows the mode; the result parts of the window add the rest of each menu.
  pmForFileList = new QMenu(this);
  pmForFileList->setObjectName(QStringLiteral("pmForFileList"));
  auto Named = [](QMenu* M, const char* Name) {
    QAction* A = M->addAction(QString());
    A->setObjectName(QLatin1String(Name));
    return A;
  };
  miOpenFileWithAssocProg = Named(pmForFileList, "miOpenFileWithAssocProg");
  miOpenFileFolder = Named(pmForFileList, "miOpenFileFolder");
  miDeleteFile = Named(pmForFileList, "miDeleteFile");
  pmDuplicates = new QMenu(this);
  pmDuplicates->setObjectName(QStringLiteral("pmDuplicates"));
  miSelectOriginal = Named(pmDuplicates, "miSelectOriginal");
  miAllButFolder = Named(pmDuplicates, "miAllButFolder");
  miAllButFolderSub = Named(pmDuplicates, "miAllButFolderSub");
  miAllButCustomFolder = Named(pmDuplicates, "miAllButCustomFolder");
}

void TfmMain::BuildHeader() {
  layMainHeader = new QFrame(this);
  layMainHeader->setObjectName(QStringLiteral("layMainHeader"));
  layMainHeader->setFixedHeight(64);
  auto* H = new QHBoxLayout(layMainHeader);
  H->setContentsMargins(16, 10, 10, 0);
  H->setSpacing(4);

  auto Step = [this, H](const char* Name, int StepTag, const char* CaptionName, const char* DescrName) {
    auto* B = new TLayoutButton(layMainHeader);
    B->setObjectName(QLatin1String(Name));
    B->setCursor(Qt::PointingHandCursor);
    B->setFocusPolicy(Qt::TabFocus);  // reachable with Tab; a click leaves the focus where it was
    SetTag(B, StepTag);
    auto* L = new QHBoxLayout(B);
    L->setContentsMargins(14, 0, 16, 0);
    L->setSpacing(6);
    QLabel* Caption = NewLabel(B, CaptionName);
    SetTag(Caption, 1);
    QLabel* Descr = NewLabel(B, DescrName);
    SetTag(Descr, 2);
    Caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    Descr->setAttribute(Qt::WA_TransparentForMouseEvents);
    L->addWidget(Caption);
    L->addWidget(Descr);
    B->setMinimumHeight(54);
    connect(B, &QPushButton::clicked, this, [this, StepTag] {
      if (StepTag != fActiveStep) SetActiveStep(StepTag, true);
    });
    H->addWidget(B, 0, Qt::AlignBottom);
    return B;
  };
  cbStep1 = Step("cbStep1", 1, "lbcbStep1", "lbcbStep1Descr");
  cbStep2 = Step("cbStep2", 2, "lbcbStep2", "lbStep2ProgressStat");
  cbStep3 = Step("cbStep3", 3, "lbcbStep3", "lbcbStep3Descr");
  H->addStretch(1);

  auto* SB = NewBox<QHBoxLayout>(layStep1Buttons, layMainHeader, "layStep1Buttons");
  btnScanMode = new TLayoutButton(layStep1Buttons);
  btnScanMode->setObjectName(QStringLiteral("btnScanMode"));
  btnScanMode->setCursor(Qt::PointingHandCursor);
  btnScanMode->setFocusPolicy(Qt::NoFocus);
  auto* ML = new QHBoxLayout(btnScanMode);
  ML->setContentsMargins(12, 0, 12, 0);
  ML->setSpacing(6);
  lbScanMode = NewLabel(btnScanMode, "lbScanMode", QStringLiteral("Scan Mode:"));
  lcScanModeCaption = NewLabel(btnScanMode, "lcScanModeCaption");
  lbScanMode->setAttribute(Qt::WA_TransparentForMouseEvents);
  lcScanModeCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* Chevron = NewLabel(btnScanMode, "lbScanModeArrow", QStringLiteral("\u25BE"));
  Chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  ML->addWidget(lbScanMode);
  ML->addWidget(lcScanModeCaption);
  ML->addWidget(Chevron);
  btnScanMode->setMinimumHeight(34);
  connect(btnScanMode, &QPushButton::clicked, this, [this] { btnScanModeClick(); });
  SB->addWidget(btnScanMode);
  H->addWidget(layStep1Buttons, 0, Qt::AlignVCenter);

  btnHelp = new QToolButton(layMainHeader);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));
  btnHelp->setIcon(MenuIcon());
  btnHelp->setIconSize(QSize(20, 20));
  btnHelp->setFixedSize(38, 34);
  btnHelp->setCursor(Qt::PointingHandCursor);
  btnHelp->setFocusPolicy(Qt::NoFocus);
  connect(btnHelp, &QToolButton::clicked, this, [this] {
    FreeToolTip();
    pmHelp->popup(btnHelp->mapToGlobal(QPoint(0, btnHelp->height())));
  });
  SetHoverHelp(btnHelp, QStringLiteral("Settings"));
  H->addWidget(btnHelp, 0, Qt::AlignVCenter);
}

QWidget* TfmMain::BuildZone(int Side) {
  const bool Inc = Side == 1;
  auto* Zone = new QWidget(tiStep1);
  Zone->setObjectName(Inc ? QStringLiteral("layInclude") : QStringLiteral("layExclude"));
  auto* V = new QVBoxLayout(Zone);
  V->setContentsMargins(0, 0, 0, 0);
  V->setSpacing(6);

  auto* Head = new QHBoxLayout();
  Head->setSpacing(8);
  QLabel* Caption = NewLabel(Zone, Inc ? "lbIncludeCaption" : "lbExcludeCaption");
  Head->addWidget(Caption);
  Head->addStretch(1);
  auto* Refresh = new QToolButton(Zone);
  Refresh->setObjectName(Inc ? QStringLiteral("layDBoxRefreshIn") : QStringLiteral("layDBoxRefreshEx"));
  Refresh->setText(QStringLiteral("\u21BB"));
  Refresh->setVisible(false);
  connect(Refresh, &QToolButton::clicked, this, [this] { imgDBoxRefreshClick(); });
  Head->addWidget(Refresh);
  auto* Add = new TLayoutButton(Zone);
  Add->setObjectName(Inc ? QStringLiteral("btnAddFolder") : QStringLiteral("btnAddFolder2"));
  Add->setCursor(Qt::PointingHandCursor);
  SetTag(Add, Side);
  auto* AL = new QHBoxLayout(Add);
  AL->setContentsMargins(10, 0, 12, 0);
  AL->setSpacing(4);
  QLabel* Plus = NewLabel(Add, Inc ? "lbAddFolderPlus" : "lbAddFolderPlus2", QStringLiteral("+"));
  QLabel* AddCaption = NewLabel(Add, Inc ? "lbAddFolder" : "lbAddFolder2", QStringLiteral("Add Folder"));
  Plus->setAttribute(Qt::WA_TransparentForMouseEvents);
  AddCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  AL->addWidget(Plus);
  AL->addWidget(AddCaption);
  Add->setMinimumHeight(30);
  connect(Add, &QPushButton::clicked, this, [this, Side] { lSelectFoldersDClick(Side); });
  Head->addWidget(Add);
  V->addLayout(Head);

  auto* Bg = new TDropZoneFrame(Zone);
  Bg->setObjectName(Inc ? QStringLiteral("rcBgInclude") : QStringLiteral("rcBgExclude"));
  auto* BL = new QVBoxLayout(Bg);
  BL->setContentsMargins(6, 6, 6, 6);
  auto* List = new QListWidget(Bg);
  List->setObjectName(Inc ? QStringLiteral("lbInclude") : QStringLiteral("lbExclude"));
  SetTag(List, Side);
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  List->setDragDropMode(QAbstractItemView::NoDragDrop);
  List->setAcceptDrops(true);
  List->viewport()->setAcceptDrops(true);
  List->setFrameShape(QFrame::NoFrame);
  List->setItemDelegate(new TFolderItemDelegate(List));
  List->setMouseTracking(true);
  List->setTextElideMode(Qt::ElideMiddle);
  List->viewport()->installEventFilter(this);
  List->installEventFilter(this);
  connect(List, &QListWidget::itemSelectionChanged, this, [this, List] { ListChanged(List); });
  BL->addWidget(List);
  V->addWidget(Bg, 1);

  // The drop hint and the arrows lie over the list; mouse and drops go through to it.
  auto* Drop = new QWidget(Bg);
  Drop->setObjectName(Inc ? QStringLiteral("DropInclude") : QStringLiteral("DropExclude"));
  Drop->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTag(Drop, Side);
  QLabel* Hint = NewLabel(Drop, Inc ? "txtInfoInc" : "txtInfoExc");
  Hint->setAlignment(Qt::AlignCenter);
  Hint->setWordWrap(false);
  Hint->setAttribute(Qt::WA_TransparentForMouseEvents);
  QLabel* ArrowL = NewLabel(Drop, Inc ? "layArrowLInc" : "layArrowLExc");
  ArrowL->setPixmap(DropArrowPixmap(true));
  ArrowL->setFixedSize(ArrowImageWidth, ArrowImageHeight);
  QLabel* ArrowR = NewLabel(Drop, Inc ? "layArrowRInc" : "layArrowRExc");
  ArrowR->setPixmap(DropArrowPixmap(false));
  ArrowR->setFixedSize(ArrowImageWidth, ArrowImageHeight);
  // The cloud-storage logos (blue in the active zone, grey in the other) stand above the hint in the Dropbox mode
  // (LayoutDropZones); hidden elsewhere.
  for (const char* Logo : {Inc ? "imgDropBoxBlue" : "imgDropBoxBlue2", Inc ? "imgDropBoxGray" : "imgDropBoxGray2"}) {
    QLabel* L = NewLabel(Drop, Logo);
    L->setFixedSize(DropboxLogoSize, DropboxLogoSize);
    L->setScaledContents(true);
    L->setAttribute(Qt::WA_TransparentForMouseEvents);
    L->setVisible(false);
  }
  Bg->installEventFilter(this);

  if (Inc) {
    layInclude = Zone;
    rcBgInclude = Bg;
    lbInclude = List;
    DropInclude = Drop;
    txtInfoInc = Hint;
    layArrowLInc = ArrowL;
    layArrowRInc = ArrowR;
    lbIncludeCaption = Caption;
    btnAddFolder = Add;
    lbAddFolder = AddCaption;
    layDBoxRefreshIn = Refresh;
    imgStar = NewLabel(Bg, "imgStar");
    imgStar->setPixmap(StarPixmap());
    imgStar->setFixedSize(22, 22);
    imgStar->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgStar->setVisible(false);
  } else {
    layExclude = Zone;
    rcBgExclude = Bg;
    lbExclude = List;
    DropExclude = Drop;
    txtInfoExc = Hint;
    layArrowLExc = ArrowL;
    layArrowRExc = ArrowR;
    lbExcludeCaption = Caption;
    btnAddFolder2 = Add;
    lbAddFolder2 = AddCaption;
    layDBoxRefreshEx = Refresh;
  }
  return Zone;
}

void TfmMain::BuildStep1() {
  tiStep1 = new QWidget(layMainBody);
  tiStep1->setObjectName(QStringLiteral("tiStep1"));
  auto* V = new QVBoxLayout(tiStep1);
  V->setContentsMargins(24, 14, 24, 10);
  V->setSpacing(0);

  auto* Bar = NewBox<QHBoxLayout>(laySelectFolders, tiStep1, "laySelectFolders", 8);
  lbSelectFolders = NewLabel(laySelectFolders, "lbSelectFolders", QStringLiteral("Folder path:"));
  Bar->addWidget(lbSelectFolders);
  btnDirectory = new QPushButton(laySelectFolders);
  btnDirectory->setObjectName(QStringLiteral("btnDirectory"));
  btnDirectory->setText(QStringLiteral("Browse..."));
  btnDirectory->setCursor(Qt::PointingHandCursor);
  connect(btnDirectory, &QPushButton::clicked, this, [this] { lSelectFoldersDClick(0); });
  Bar->addWidget(btnDirectory);
  cleDirectory = new QLineEdit(laySelectFolders);
  cleDirectory->setObjectName(QStringLiteral("cleDirectory"));
  cleDirectory->setPlaceholderText(QStringLiteral(" OR Enter full path name here"));
  cleDirectory->setClearButtonEnabled(true);
  EnterButton = cleDirectory->addAction(QIcon(), QLineEdit::TrailingPosition);
  EnterButton->setObjectName(QStringLiteral("EnterButton"));
  {
    QPixmap Pm(16, 16);
    Pm.fill(Qt::transparent);
    QPainter P(&Pm);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor::fromRgba(ActiveStroke));
    P.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    P.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(8, 4), QPointF(8, 12));
    P.drawLine(QPointF(4, 8), QPointF(12, 8));
    EnterButton->setIcon(QIcon(Pm));
  }
  EnterButton->setToolTip(QString());
  connect(EnterButton, &QAction::triggered, this, [this] { cleDirectoryEnterBtnClick(); });
  connect(cleDirectory, &QLineEdit::returnPressed, this, [this] { cleDirectoryEnterBtnClick(); });
  // The active list may be left over from a drag or an add button used long ago; a typed path goes to the list
  // the user was working in when they went to the path edit, chosen by their own click or key in it. Only the
  // user's input counts: the keyboard focus also comes to a list by itself (a tip closed over it, the window
  // coming back to the front after a dialog, where the focus arrives after the click that brought the window
  // back), which neither chooses a list nor takes the user's choice back.
  qApp->installEventFilter(new TUserChoiceWatch(this, [this](QWidget* Target, QEvent* E) { NoteUserInput(Target, E); }));
  // The keyboard focus going on to another control of this window ends the choice as a click there does.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* Now) {
    if (!Now || Now->window() != this || !lbInclude || !lbExclude || !cleDirectory) return;
    for (QWidget* W : {static_cast<QWidget*>(lbInclude), static_cast<QWidget*>(lbExclude), static_cast<QWidget*>(cleDirectory)})
      if (Now == W || W->isAncestorOf(Now)) return;
    fListChosenByUser = 0;
  });
  Bar->addWidget(cleDirectory, 1);
  bClear = new QPushButton(laySelectFolders);
  bClear->setObjectName(QStringLiteral("bClear"));
  bClear->setText(QStringLiteral("Clear List"));
  bClear->setCursor(Qt::PointingHandCursor);
  connect(bClear, &QPushButton::clicked, this, [this] {
    // A list the user built up by hand has no undo: it is emptied only when the user confirms.
    if (ActiveList()->count() > 0 &&
        MessageDlg(T(QStringLiteral("Are you sure you want to clear the list \"%1\"?")).arg(ActiveListCaption()) +
                       QStringLiteral("    "),
                   mtConfirmation, mbYes | mbNo) != mrYes)
      return;
    bClearClick();
  });
  UpdateClearListHover();
  Bar->addWidget(bClear);
  V->addWidget(laySelectFolders);

  layFolderList = new QWidget(tiStep1);
  layFolderList->setObjectName(QStringLiteral("layFolderList"));
  auto* FL = new QHBoxLayout(layFolderList);
  FL->setContentsMargins(0, 10, 0, 0);
  FL->setSpacing(18);
  FL->addWidget(BuildZone(1), 1);
  FL->addWidget(BuildZone(2), 1);
  V->addWidget(layFolderList, 1);

  // Masks and size limits side by side under the lists.
  auto* Bottom = new QHBoxLayout();
  Bottom->setContentsMargins(0, 12, 0, 0);
  Bottom->setSpacing(18);

  auto* Types = new QFrame(tiStep1);
  Types->setObjectName(QStringLiteral("layFileTypes"));
  auto* TG = new QGridLayout(Types);
  TG->setContentsMargins(14, 10, 14, 12);
  TG->setHorizontalSpacing(8);
  TG->setVerticalSpacing(6);
  lbSelectFTypes = NewLabel(Types, "lbSelectFTypes", QStringLiteral("Select File Types"));
  SetTag(lbSelectFTypes, 1);
  TG->addWidget(lbSelectFTypes, 0, 0, 1, 3);
  TG->addWidget(NewLabel(Types, "lbIncFileTypes", QStringLiteral("Include:")), 1, 0);
  edIncFileTypes = new QLineEdit(Types);
  edIncFileTypes->setObjectName(QStringLiteral("edIncFileTypes"));
  TG->addWidget(edIncFileTypes, 1, 1);
  bIncFileTypes = new QPushButton(QStringLiteral("Select..."), Types);
  bIncFileTypes->setObjectName(QStringLiteral("bIncFileTypes"));
  bIncFileTypes->setMinimumWidth(65);
  TG->addWidget(bIncFileTypes, 1, 2);
  TG->addWidget(NewLabel(Types, "lbExcFileTypes", QStringLiteral("Exclude:")), 2, 0);
  edExcFileTypes = new QLineEdit(Types);
  edExcFileTypes->setObjectName(QStringLiteral("edExcFileTypes"));
  TG->addWidget(edExcFileTypes, 2, 1);
  bExcFileTypes = new QPushButton(QStringLiteral("Select..."), Types);
  bExcFileTypes->setObjectName(QStringLiteral("bExcFileTypes"));
  bExcFileTypes->setMinimumWidth(65);
  TG->addWidget(bExcFileTypes, 2, 2);
  TG->setColumnStretch(1, 1);
  connect(bIncFileTypes, &QPushButton::clicked, this, [this] { bIncFileTypesClick(); });
  connect(bExcFileTypes, &QPushButton::clicked, this, [this] { bExcFileTypesClick(); });
  connect(edIncFileTypes, &QLineEdit::textEdited, this, [this] { edFileTypesTextEdited(edIncFileTypes); });
  connect(edExcFileTypes, &QLineEdit::textEdited, this, [this] { edFileTypesTextEdited(edExcFileTypes); });
  Bottom->addWidget(Types, 3);

  auto* Sizes = new QFrame(tiStep1);
  Sizes->setObjectName(QStringLiteral("laySizeLimits"));
  auto* SG = new QGridLayout(Sizes);
  SG->setContentsMargins(14, 10, 14, 12);
  SG->setHorizontalSpacing(8);
  SG->setVerticalSpacing(6);
  lbSelectFSize = NewLabel(Sizes, "lbSelectFSize", QStringLiteral("Select File Size Limits"));
  SetTag(lbSelectFSize, 2);
  SG->addWidget(lbSelectFSize, 0, 0, 1, 3);
  auto Limit = [&](int Row, const char* ChkName, const QString& Text, const char* NbName, const char* CbName,
                   QCheckBox*& Chk, QDoubleSpinBox*& Nb, QComboBox*& Cb) {
    Chk = new QCheckBox(Text, Sizes);
    Chk->setObjectName(QLatin1String(ChkName));
    Nb = new QDoubleSpinBox(Sizes);
    Nb->setObjectName(QLatin1String(NbName));
    Nb->setRange(0, 1e15);
    Nb->setDecimals(0);
    Nb->setButtonSymbols(QAbstractSpinBox::NoButtons);
    Nb->setAlignment(Qt::AlignRight);
    Nb->setMinimumWidth(90);
    Cb = new QComboBox(Sizes);
    Cb->setObjectName(QLatin1String(CbName));
    Cb->addItems({QStringLiteral("B"), QStringLiteral("KiB"), QStringLiteral("MiB"), QStringLiteral("GiB")});
    Cb->setCurrentIndex(1);
    SG->addWidget(Chk, Row, 0);
    SG->addWidget(Nb, Row, 1);
    SG->addWidget(Cb, Row, 2);
    connect(Chk, &QCheckBox::toggled, this, [this] { UpdateSizeLimitControls(); });
  };
  Limit(1, "chkMinSize", QStringLiteral("Minimum File Size"), "nbMinSize", "cbMinSize", chkMinSize, nbMinSize,
        cbMinSize);
  Limit(2, "chkMaxSize", QStringLiteral("Maximum File Size"), "nbMaxSize", "cbMaxSize", chkMaxSize, nbMaxSize,
        cbMaxSize);
  SG->setColumnStretch(1, 1);
  Bottom->addWidget(Sizes, 2);
  V->addLayout(Bottom);
  UpdateSizeLimitControls();

  layMainButton = new QWidget(tiStep1);
  layMainButton->setObjectName(QStringLiteral("layMainButton"));
  auto* MB = new QHBoxLayout(layMainButton);
  MB->setContentsMargins(0, 14, 0, 4);
  crbStart = new QPushButton(layMainButton);
  crbStart->setObjectName(QStringLiteral("crbStart"));
  crbStart->setMinimumSize(314, 58);
  // Reached with Tab, where its style sheet draws a ring; a click starts the scan without taking the focus.
  crbStart->setFocusPolicy(Qt::TabFocus);
  SetTag(crbStart, 0);
  // Scans are started from the window once its scan part is built; until then the button stays disabled.
  crbStart->setEnabled(false);
  MB->addStretch(1);
  MB->addWidget(crbStart);
  MB->addStretch(1);
  V->addWidget(layMainButton);

  layMainBody->addWidget(tiStep1);
}

void TfmMain::BuildStep2And3() {
  tiStep2 = new QWidget(layMainBody);
  tiStep2->setObjectName(QStringLiteral("tiStep2"));
  auto* V2 = new QVBoxLayout(tiStep2);
  layStep2BodyZero = new QWidget(tiStep2);
  layStep2BodyZero->setObjectName(QStringLiteral("layStep2BodyZero"));
  auto* Z = new QVBoxLayout(layStep2BodyZero);
  QLabel* L1 = NewLabel(layStep2BodyZero, "lbStep2Zero1", QStringLiteral("Please RETURN to Step 1"));
  QLabel* L2 = NewLabel(layStep2BodyZero, "lbStep2Zero2", QStringLiteral("to START YOUR SCAN FOR DUPLICATE FILES"));
  L1->setAlignment(Qt::AlignCenter);
  L2->setAlignment(Qt::AlignCenter);
  Z->addStretch(1);
  Z->addWidget(L1);
  Z->addWidget(L2);
  Z->addStretch(1);
  V2->addWidget(layStep2BodyZero);
  layMainBody->addWidget(tiStep2);

  tiStep3 = new QWidget(layMainBody);
  tiStep3->setObjectName(QStringLiteral("tiStep3"));
  auto* V3 = new QVBoxLayout(tiStep3);
  V3->setContentsMargins(10, 10, 10, 10);
  // The grid's check column, header and context menu are set up by the scan part (zuqMainScan).
  sgFileList = new TZuqGrid(tiStep3);
  sgFileList->setObjectName(QStringLiteral("sgFileList"));
  fGridModel = new TResultGridModel(sgFileList);
  sgFileList->setModel(fGridModel);
  V3->addWidget(sgFileList);
  layMainBody->addWidget(tiStep3);
}

void TfmMain::BuildStatusBar() {
  sbStatus = new QFrame(this);
  sbStatus->setObjectName(QStringLiteral("sbStatus"));
  // The bar is one row of figures; a note of the last scan gets a row of its own under it (added by the scan
  // part), and the bar grows by that note's wrapped lines.
  sbStatus->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* V = new QVBoxLayout(sbStatus);
  V->setContentsMargins(0, 0, 0, 0);
  V->setSpacing(0);
  auto* Row = new QWidget(sbStatus);
  Row->setObjectName(QStringLiteral("laySBRow"));
  Row->setFixedHeight(26);
  V->addWidget(Row);
  auto* H = new QHBoxLayout(Row);
  H->setContentsMargins(12, 0, 12, 0);
  auto* I = NewBox<QHBoxLayout>(laySBInfo, Row, "laySBInfo", 14);
  txtVersion = NewLabel(laySBInfo, "txtVersion");
  txtTimer = NewLabel(laySBInfo, "txtTimer");
  StatusText = NewLabel(laySBInfo, "StatusText");
  StatusText->setProperty("zuqNoTranslate", true);
  StatusText->setMinimumWidth(10);
  StatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  I->addWidget(txtVersion);
  I->addWidget(txtTimer);
  I->addWidget(StatusText, 1);
  H->addWidget(laySBInfo, 1);
  auto* S = NewBox<QHBoxLayout>(layStatInfoCorrectAllign, Row, "layStatInfoCorrectAllign");
  Text3 = NewLabel(layStatInfoCorrectAllign, "Text3");
  Text4 = NewLabel(layStatInfoCorrectAllign, "Text4");
  S->addWidget(Text3);
  S->addWidget(Text4);
  S->addStretch(1);
  layStatInfoCorrectAllign->setVisible(false);
  H->addWidget(layStatInfoCorrectAllign, 1);
}

// Texts set by code are set again after a language change; the rest the language controller translates.
void TfmMain::Retranslate() {
  SetScanModeCaption();
  CheckMode(false);
  ReinitDirectoryControlsView();
  // The step keeps what it shows; only its words change (a finished scan is never shown again as one that
  // starts, and a file action's progress stays).
  if (fActiveStep == 2 && fScan) {
    SetStepButtonStyle(cbStep1, false, QStringLiteral("Step 1"), QString());
    SetStepButtonStyle(cbStep2, true, QStringLiteral("Step 2:"),
                       fFirstScan ? QStringLiteral("Scan complete ") : QStringLiteral("Start Scan"));
    SetStepButtonStyle(cbStep3, false, QStringLiteral("Step 3"), QString());
    fScan->Step2TextsChanged();
    if (fLook) fLook->ArrangeStep3Buttons();
  } else {
    SetActiveStep(fActiveStep, fActiveStep != 4);
  }
  HideTxtDropFodersTimerTimer();
  CheckColumns();
  InitSizeUnitNames();
}

// =========================================================================================================
// Life cycle

void TfmMain::AlignCenter(QWidget* AForm) {
  if (!AForm) return;
  QScreen* Primary = QGuiApplication::primaryScreen();
  const QRect P = Primary ? Primary->geometry() : QRect(0, 0, 1920, 1080);
  const QRect V = Primary ? Primary->virtualGeometry() : P;
  AForm->move(AlignCenterPos(frameGeometry(), AForm->frameGeometry().size(), P, V));
}

QString TfmMain::StatusInfo() const { return StatusText->text(); }

void TfmMain::SetStatusInfo(const QString& Value) {
  StatusText->setText(Value);
  laySBInfo->setVisible(fActiveStep != 3 || !Value.isEmpty());
  layStatInfoCorrectAllign->setVisible(fActiveStep == 3 && Value.isEmpty());
}

void TfmMain::HoverHelpShown(QWidget* Control, const QString& TranslatedText) {
  TZuqForm::HoverHelpShown(Control, TranslatedText);
  SetStatusInfo(TranslatedText);
}

void TfmMain::HoverHelpHidden(QWidget* Control) {
  TZuqForm::HoverHelpHidden(Control);
  SetStatusInfo(QString());
}

void TfmMain::CheckShellQueue() {
  // A second queue message while a message box of this routine is open finds the entries still queued; they
  // are read with the next message.
  if (fInShellQueue || fExiting) return;
  fInShellQueue = true;
  const QStringList Entries = TakeQueuedCommandLine();
  if (!Entries.isEmpty()) {
    if (IsPlainFileMode(Settings.ComparisonMode())) {
      AddIncludeFolders(Entries);
    } else {
      MessageDlg(T(QStringLiteral("Cannot add folders from shell when current mode is E-mails or Contacts. Please "
                                  "choose another mode and try again.")) +
                     QStringLiteral("    "),
                 mtInformation, mbOK);
    }
  }
  fInShellQueue = false;
}

void TfmMain::CheckTimerTimer() {
  CheckTimer->stop();
  if (Settings.MaximizeOnStartup) showMaximized();
  QCoreApplication::processEvents();
  ActivateMainWindow();
  // A damaged settings file was read as far as it went and kept beside itself: said once, before anything else.
  if (const QString Damage = TakeSettingsDamageNotice(); !Damage.isEmpty())
    MessageDlg(Damage + QStringLiteral("    "), mtWarning, mbOK);
  OfferInterruptedActions();
  TellCutOffMailboxChanges();
  CheckShellQueue();
  if (Settings.ShowWLCM && MainWindowDialogs.ShowWelcomeScreen) {
    if (MainWindowDialogs.ShowWelcomeScreen() == 4 && MainWindowDialogs.ShowQuickTips)
      MainWindowDialogs.ShowQuickTips();
  }
  if (Settings.CheckForUpdates && MainWindowDialogs.ExecuteUpdateCheck) MainWindowDialogs.ExecuteUpdateCheck(true);
  if (Settings.LaunchWizard && MainWindowDialogs.RunWizardAndScan) MainWindowDialogs.RunWizardAndScan();
  SetTag(CheckTimer, 1);
}

void TfmMain::ProcessMessages() {
  if (fInProcessMessages) return;
  if (fLastPM.isValid() && fLastPM.elapsed() <= 1000) return;
  fLastPM.start();
  fInProcessMessages = true;
  QCoreApplication::processEvents();
  fInProcessMessages = false;
}

void TfmMain::DeferCommand(std::function<void()> Command) {
  fRunTimerCommand = std::move(Command);
  RunTimer->start();
}

bool TfmMain::FormCloseQuery() {
  switch (CloseQuestion(Settings.ShowConfMessages, UserConfirm, Settings.ComparisonMode(),
                        fActionHistory.ActionNo, EngineRealItemCount())) {
    case TCloseQuestion::None:
      UserConfirm = true;
      break;
    case TCloseQuestion::WithUndoNote:
      UserConfirm = MessageDlgNote(T(QStringLiteral("Are you sure you want to close the application?")) +
                                       QStringLiteral("    "),
                                   T(QStringLiteral("You can still UNDO your last changes before exiting.")) +
                                       QStringLiteral("    "),
                                   mtConfirmation, mbYes | mbNo, 0xFF0000FF) == mrYes;
      break;
    case TCloseQuestion::Plain:
      UserConfirm = MessageDlg(T(QStringLiteral("Are you sure you want to close the application?")) +
                                   QStringLiteral("    "),
                               mtConfirmation, mbYes | mbNo) == mrYes;
      break;
  }
  return UserConfirm;
}

void TfmMain::FormClose() {
  fExiting = true;
  // A close the user confirmed ends the undo history; a session that ends keeps it for the next start.
  if (!fCloseBySignal) DiscardUndoJournal();
  SaveSettingsAtClose();
  for (QTimer* Timer : findChildren<QTimer*>()) Timer->stop();
  if (fArrowAnimation) fArrowAnimation->stop();
  // A running scan is told to stop now; the engine waits for its worker when it is freed.
  if (Tag(crbStart) != 0 || IsScanRunning()) {
    const std::uint8_t Mode = Settings.ComparisonMode();
    if (IsPhotoLibraryMode(Mode))
      PhotoCancelScan();
    else
      EngineStop();
  }
  if (QCoreApplication::instance()) QCoreApplication::quit();
}

void TfmMain::closeEvent(QCloseEvent* E) {
  if (fExiting) {
    E->accept();
    return;
  }
  if (fActionsRunning > 0 && fCloseBySignal) {
    // The action stops after the file in hand and closes the window then (ActionEnds).
    E->ignore();
    return;
  }
  if (fActionsRunning > 0 && fActions && fActions->ActionRunning()) {
    // A run over the checked files stops after the file in hand when the user wants: the files not yet acted on
    // stay as they are, the log names what was done, and the window closes once the run has ended.
    E->ignore();
    if (fCloseAfterAction) return;
    const QString Question =
        fActions->UndoRunning()
            ? T(QStringLiteral("An Undo is in progress. Stop it after the file in hand and close the program?\n\nThe "
                               "files not yet put back stay as the action left them."))
            : T(QStringLiteral("A file action is in progress. Stop it after the file in hand and close the program?\n\n"
                               "The files not yet acted on stay as they are."));
    if (Dialogs().MessageDlg(Question + QStringLiteral("     "), mtConfirmation, mbYes | mbNo) != mrYes)
      return;
    if (!fActions->ActionRunning()) {
      // The run ended while the question waited: the window closes as any close does.
      QTimer::singleShot(0, this, [this] { close(); });
      return;
    }
    fCloseAfterAction = true;
    fActions->StopRunningAction();
    GetLogger().WriteLog(QStringLiteral("Close requested while a file action runs: the action stops after the file in "
                                        "hand and the program closes."),
                         lsvInfo);
    SetStatusInfo(T(QStringLiteral("The program closes when the action in progress has stopped.")));
    return;
  }
  if (fActionsRunning > 0) {
    // Ending now would leave the action half-done and untold: it runs to its end, with its progress and its
    // report of what failed, and the window closes afterwards.
    E->ignore();
    if (!fCloseAfterAction) {
      fCloseAfterAction = true;
      GetLogger().WriteLog(QStringLiteral("Close requested while a file action runs: the program closes when the "
                                          "action has finished."),
                           lsvInfo);
    }
    SetStatusInfo(T(QStringLiteral("The program closes when the action in progress has finished.")));
    return;
  }
  // The session ends: nobody is left to answer a question.
  if (!fCloseBySignal && !FormCloseQuery()) {
    E->ignore();
    return;
  }
  FormClose();
  E->accept();
}

bool TfmMain::StopRequested() const { return fExiting || fCloseBySignal || CloseSignalReceived() != 0; }

void TfmMain::CloseBySignal(int Signal) {
  if (fCloseBySignal || fExiting) return;
  fCloseBySignal = true;
  const QString Name = Signal == SIGTERM  ? QStringLiteral("SIGTERM")
                       : Signal == SIGHUP ? QStringLiteral("SIGHUP")
                                          : QStringLiteral("signal %1").arg(Signal);
  GetLogger().WriteLog(fActionsRunning > 0
                           ? QStringLiteral("%1 received: the session ends; the file action in progress stops after "
                                            "the file in hand, then the program closes.")
                                 .arg(Name)
                           : QStringLiteral("%1 received: the session ends; the program closes.").arg(Name),
                       lsvInfo);
  // A question or dialog left open would hold the close (and the action waiting for its answer): each is
  // answered as its Cancel or No would be.
  for (int I = 0; I < 50; ++I) {
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || Modal == this) break;
    if (auto* D = qobject_cast<QDialog*>(Modal))
      D->reject();
    else
      Modal->close();
    if (Modal->isVisible()) break;
  }
  if (fActionsRunning > 0)
    fCloseAfterAction = true;
  else
    QTimer::singleShot(0, this, [this] { close(); });
}

void TfmMain::OfferInterruptedActions() {
  if (fInterruptedOffered) return;
  // Asked between two files of an action (its message pumping), the question waits for the action's end.
  if (fActionsRunning > 0 || fExiting) {
    if (!fExiting) QTimer::singleShot(500, this, [this] { OfferInterruptedActions(); });
    return;
  }
  fInterruptedOffered = true;
  std::vector<TJournalEntry> All = ReadEarlierRuns();
  if (All.empty()) {
    DropEarlierRuns();
    return;
  }
  constexpr int Shown = 10;
  const auto MoreLine = [this](int More) {
    return QLatin1Char('\n') +
           T(QStringLiteral("... and %d more (the log names them all).")).replace(QStringLiteral("%d"), FormatThousands(More));
  };
  // What no start can put back (a file deleted for good, replaced by a link, at a cloud service) is told once,
  // with its reason, and never offered.
  std::vector<TJournalEntry> Open, Told, Shared, Linked;
  // Moved, not copied: a journal may name a hundred thousand files. Where every entry can be put back (nearly
  // always), the list itself is taken.
  if (std::all_of(All.begin(), All.end(), [](const TJournalEntry& E) { return CanPutBack(E); }))
    Open = std::move(All);
  else
    for (TJournalEntry& E : All)
      (CanPutBack(E)                                ? Open
       : E.Action == faShareStorage                 ? Shared
       : E.Action == faHardLink && !E.Own.isEmpty() ? Linked
                                                    : Told)
          .push_back(std::move(E));
  All.clear();
  // Names a Replace with Hard Link run made other names of their originals, and files a Share Storage run left
  // sharing their blocks, lost nothing: they are told, and offered the Undo (each name a copy of its own again with
  // the duplicate's owner, permissions, times and attributes; the copies made separate again).
  struct TSpaceOffer {
    QString Action;       // the log's name of the action
    QString Intro;        // the log's line before the names
    QString Told;         // the message's first line
    QString Ask;          // its question
    QString NotDone;      // the plural line of what the undo could not do ("%n ... of %1"), before translation
    QString NoLog;        // the log's line when the user says No
    TJournalRestore (*Undo)(const std::vector<TJournalEntry>&);
  };
  // False when the session ended while the question was shown: the next start tells it again.
  const auto Offer = [&](const std::vector<TJournalEntry>& Entries, const TSpaceOffer& O) {
    // The question names the first few and counts the rest; every name goes to the log once it was answered.
    GetLogger().WriteLog(QString(O.Intro).arg(Entries.size()), lsvWarning);
    QString Msg = O.Told + QStringLiteral("\n\n") + JournalEntryLines(Entries, Shown).join(QLatin1Char('\n'));
    if (Entries.size() > Shown) Msg += MoreLine(static_cast<int>(Entries.size()) - Shown);
    Msg += QStringLiteral("\n\n") + O.Ask;
    const int Answer = MessageDlg(Msg + QStringLiteral("    "), mtInformation, mbYes | mbNo);
    GetLogger().WriteLogLines(O.Action + QStringLiteral(": "), JournalEntryLines(Entries), lsvWarning);
    if (Answer != mrYes && StopRequested()) return false;
    if (Answer != mrYes) {
      GetLogger().WriteLog(O.NoLog, lsvInfo);
      JournalEntriesDealtWith(Entries);
      return true;
    }
    const TJournalRestore R = O.Undo(Entries);
    GetLogger().WriteLogLines(O.Action + QStringLiteral(", undone: "), R.Done, lsvInfo);
    const QStringList NotDone = R.Failed + R.Unreachable;
    GetLogger().WriteLogLines(O.Action + QStringLiteral(", not undone: "), NotDone, lsvWarning);
    // What met a full or absent volume is offered again at the next start.
    JournalEntriesKept(R.Kept);
    if (!NotDone.isEmpty()) {
      // %n counts what was not done, %1 all that was offered.
      QString Report = ZuqTranslatePlural(O.NotDone, static_cast<int>(NotDone.size()))
                           .replace(QStringLiteral("%1"), FormatThousands(static_cast<int>(Entries.size())));
      Report += QStringLiteral("\n\n") + NotDone.mid(0, Shown).join(QLatin1Char('\n'));
      if (NotDone.size() > Shown) Report += MoreLine(NotDone.size() - Shown);
      MessageDlg(Report + QStringLiteral("    "), mtWarning, mbOK);
    }
    return true;
  };
  if (!Linked.empty() &&
      !Offer(Linked,
             {QStringLiteral("Hard link"),
              QStringLiteral("The last run of the program ended during Replace with Hard Link; %1 name(s) are hard "
                             "links to their originals now:"),
              T(QStringLiteral("The program ended last time during Replace with Hard Link. These names are hard "
                               "links to their originals now; every byte is kept:")),
              T(QStringLiteral("Give each name a copy of its own again (Undo)?")),
              QStringLiteral("%n item of %1 was not restored.|%n items of %1 were not restored."),
              QStringLiteral("The names stay hard links to their originals."), &UndoJournalledHardLinks}))
    return;
  if (!Shared.empty() &&
      !Offer(Shared,
             {QStringLiteral("Share Storage"),
              QStringLiteral("The last run of the program ended during Share Storage; %1 file(s) share their storage "
                             "with their originals now:"),
              T(QStringLiteral("The program ended last time during Share Storage. These files share their storage "
                               "with their originals now; every byte of both is kept:")),
              T(QStringLiteral("Make the copies separate again (Undo)?")),
              QStringLiteral("%n item of %1 was not separated.|%n items of %1 were not separated."),
              QStringLiteral("The files keep sharing their storage."), &SeparateJournalledStorage}))
    return;
  if (!Told.empty()) {
    const auto ToldLines = [&Told](std::size_t Max) {
      QStringList Lines;
      for (std::size_t I = 0; I < Told.size() && I < Max; ++I)
        Lines << JournalPlaceText(Told[I]) + QStringLiteral(" -> ") + NoPutBackReason(Told[I]);
      return Lines;
    };
    GetLogger().WriteLog(QStringLiteral("The last run of the program ended after actions that cannot be undone:"),
                         lsvWarning);
    QString Msg = T(QStringLiteral("The program ended last time after actions that cannot be undone:")) +
                  QStringLiteral("\n\n") + ToldLines(Shown).join(QLatin1Char('\n'));
    if (Told.size() > Shown) Msg += MoreLine(static_cast<int>(Told.size()) - Shown);
    MessageDlg(Msg + QStringLiteral("    "), mtInformation, mbOK);
    // The names go to the log once the message shows, in one block, however many there are.
    GetLogger().WriteLogLines(QStringLiteral("Cannot be undone: "), ToldLines(Told.size()), lsvWarning);
    // A session that ended while this was shown tells it again at the next start.
    if (StopRequested()) return;
    JournalEntriesDealtWith(Told);
  }
  if (Open.empty()) {
    DropEarlierRuns();
    return;
  }
  const int N = static_cast<int>(Open.size());
  GetLogger().WriteLog(QStringLiteral("The last run of the program ended while %1 file(s) of its actions could still "
                                      "be undone; they are where the actions put them:")
                           .arg(N),
                       lsvWarning);
  QString Msg = (N == 1 ? T(QStringLiteral("The program ended last time while 1 file of its actions could still be "
                                           "undone. It is where the action put it:"))
                        : T(QStringLiteral("The program ended last time while %d files of its actions could still be "
                                           "undone. They are where the actions put them:"))
                              .replace(QStringLiteral("%d"), FormatThousands(N))) +
                QStringLiteral("\n\n") + JournalEntryLines(Open, Shown).join(QLatin1Char('\n'));
  if (N > Shown) Msg += MoreLine(N - Shown);
  Msg += QStringLiteral("\n\n") + T(QStringLiteral("Put them back now?"));
  const int Answer = MessageDlg(Msg + QStringLiteral("    "), mtWarning, mbYes | mbNo);
  // The question shows at once, however many files there are: it names the first few and counts the rest; their
  // names go to the log in one block.
  GetLogger().WriteLogLines(QStringLiteral("Not undone: "), JournalEntryLines(Open), lsvWarning);
  if (Answer != mrYes && StopRequested()) {
    // Nobody answered (a logout while the question was shown): the files stay in the journal for the next start.
    GetLogger().WriteLog(QStringLiteral("The session ended before the question was answered; the files stay in the "
                                        "undo journal for the next start."),
                         lsvInfo);
    return;
  }
  if (Answer != mrYes) {
    GetLogger().WriteLog(QStringLiteral("The files were left where the actions put them."), lsvInfo);
    DropEarlierRuns();
    return;
  }
  const TJournalRestore R = RestoreUndoJournal(Open);
  GetLogger().WriteLogLines(QStringLiteral("Put back: "), R.Done, lsvInfo);
  GetLogger().WriteLogLines(QStringLiteral("Not put back: "), R.Failed, lsvWarning);
  GetLogger().WriteLogLines(QStringLiteral("Not put back: "), R.Unreachable, lsvWarning);
  // A file on a volume that is not there now is offered again at a later start.
  JournalEntriesKept(R.Kept);
  DropEarlierRuns();
  if (R.Failed.isEmpty() && R.Unreachable.isEmpty()) {
    MessageDlg(T(QStringLiteral("Action completed successfully!")) + QStringLiteral("    "), mtInformation, mbOK);
    return;
  }
  const QStringList NotBack = R.Failed + R.Unreachable;
  QString Report =
      ZuqTranslatePlural(QStringLiteral("%n item of %1 was not moved back.|%n items of %1 were not moved back."),
                         NotBack.size())
          .replace(QStringLiteral("%1"), FormatThousands(N));
  Report += QStringLiteral("\n\n") + NotBack.mid(0, Shown).join(QLatin1Char('\n'));
  if (NotBack.size() > Shown) Report += MoreLine(NotBack.size() - Shown);
  MessageDlg(Report + QStringLiteral("    "), mtWarning, mbOK);
}

namespace {
// A start-up warning: Intro, the first lines of Lines (the rest counted, the log names them all), then Tail.
void TellListed(const QString& Intro, const QStringList& Lines, const QString& Tail) {
  constexpr int Shown = 10;
  QString Msg = Intro + QStringLiteral("\n\n") + Lines.mid(0, Shown).join(QLatin1Char('\n'));
  if (Lines.size() > Shown)
    Msg += QLatin1Char('\n') + T(QStringLiteral("... and %d more (the log names them all).")).replace(
                                   QStringLiteral("%d"), FormatThousands(Lines.size() - Shown));
  if (!Tail.isEmpty()) Msg += QStringLiteral("\n\n") + Tail;
  MessageDlg(Msg + QStringLiteral("    "), mtWarning, mbOK);
}

// The same for the contacts files: each copy a vCard file holding the cards as they were.
void TellCutOffContactChanges() {
  const std::vector<TMboxRecovery> Found = FindContactRecoveryCopies();
  if (Found.empty()) return;
  QStringList Lines;
  for (const TMboxRecovery& F : Found) {
    Lines << F.Mailbox + QStringLiteral(" -> ") + F.Copies.join(QStringLiteral(", "));
    GetLogger().WriteLog(QStringLiteral("A change of the contacts file %1 was cut off; the contacts it held then are "
                                        "kept in %2 (a vCard file), and the file is not changed until that file is "
                                        "removed")
                             .arg(F.Mailbox, F.Copies.join(QStringLiteral(", "))),
                         lsvWarning);
  }
  TellListed(T(QStringLiteral("The program was stopped last time while it changed a contacts file. The contacts "
                               "the file held then are kept in a copy beside it:")),
             Lines,
             T(QStringLiteral("Each copy is a vCard file holding the contacts as they were. Open it with an address "
                              "book, make sure every contact in it is in the file, then remove the copy. Until then "
                              "the program does not change the file.")));
}
}  // namespace

void TfmMain::TellCutOffMailboxChanges() {
  TellCutOffContactChanges();
  // Only the folders holding mailboxes are listed, within a short time: the start is not held up.
  const std::vector<TMboxRecovery> Found = FindMboxRecoveryCopies();
  if (Found.empty()) return;
  QStringList Lines, Notes;
  for (const TMboxRecovery& F : Found) {
    for (const QString& Note : F.Notes) {
      Notes << Note;
      GetLogger().WriteLog(Note, lsvWarning);
    }
    if (F.Copies.isEmpty()) continue;
    Lines << F.Mailbox + QStringLiteral(" -> ") + F.Copies.join(QStringLiteral(", "));
    GetLogger().WriteLog(QStringLiteral("A change of the mailbox %1 was cut off; the mail it held then is kept in %2 "
                                        "(a mailbox file), and the mailbox is not changed until that file is removed")
                             .arg(F.Mailbox, F.Copies.join(QStringLiteral(", "))),
                         lsvWarning);
  }
  if (!Notes.isEmpty())
    // Mail copied into a trash (or the folder it was moved to) by a change stopped before it took the mail out
    // of its mailbox.
    TellListed(T(QStringLiteral("The program was stopped last time while it moved mail out of a mailbox. The "
                                 "mail it had copied into the trash or the folder it was moved to may be in "
                                 "both:")),
               Notes, QString());
  if (Lines.isEmpty()) return;
  TellListed(T(QStringLiteral("The program was stopped last time while it changed a mailbox. The mail the "
                               "mailbox held then is kept in a copy beside it:")),
             Lines,
             T(QStringLiteral("Each copy is a mailbox file holding the mail as it was. Open it with a mail program, "
                              "make sure every mail in it is in the mailbox or its trash, then remove the copy. Until "
                              "then the program does not change the mailbox.")));
}

void TfmMain::ActionStarts() { ++fActionsRunning; }

void TfmMain::ActionEnds() {
  if (fActionsRunning > 0) --fActionsRunning;
  if (fActionsRunning > 0 || !fCloseAfterAction) return;
  fCloseAfterAction = false;
  GetLogger().WriteLog(QStringLiteral("The file action has finished; closing as requested."), lsvInfo);
  SetStatusInfo(QString());
  // Once the action's own code has returned; the close asks as any close does.
  QTimer::singleShot(0, this, [this] { close(); });
}

// The main window is not a dialog: Escape does not close it.
void TfmMain::reject() {}

void TfmMain::showEvent(QShowEvent* E) {
  TZuqForm::showEvent(E);
  if (StartedWithWait) ForceForegroundWindow(this);
  // The window manager's frame is known once the window is on screen: a window placed by default is placed
  // again with it, so that the framed window fits the screen.
  if (fDefaultPlacement)
    QTimer::singleShot(200, this, [this] {
      // Only a window still as it was placed: a size given since (by the user, by a caller) stays.
      if (fDefaultPlacement && isVisible() && !isMaximized() && !isFullScreen() && size() == fPlacedSize)
        PlaceByDefault();
      fDefaultPlacement = false;  // once: where the user puts the window afterwards is theirs
    });
}

void TfmMain::PlaceByDefault() {
  QScreen* Scr = screen();
  if (!Scr) return;
  // Until the window is shown its frame is not known; a title bar and thin borders are assumed.
  QMargins Frame(4, 30, 4, 4);
  if (isVisible() && frameGeometry() != geometry()) {
    const QRect F = frameGeometry(), G = geometry();
    Frame = QMargins(G.left() - F.left(), G.top() - F.top(), F.right() - G.right(), F.bottom() - G.bottom());
  }
  // The size the window has (the design size at creation, the user's on a later mode switch) where it fits.
  const QRect Bounds = MainLogic::DefaultBounds(Scr->availableGeometry(), Frame, size());
  fPlacedSize = Bounds.size();
  if (Bounds != geometry()) setGeometry(Bounds);
}

void TfmMain::resizeEvent(QResizeEvent* E) {
  TZuqForm::resizeEvent(E);
  FormResize();
}

void TfmMain::FormResize() {
  if (fLayoutPass || fExiting) return;
  fLayoutPass = true;
  if (!isMinimized()) LastState = windowState();
  ReinitDirectoryControlsView();
  if (fActiveStep == 1) layExclude->setVisible(ExcludeZoneVisible(Settings.ComparisonMode()));
  // The mode's look is applied again without saving anything.
  CheckMode(false);
  LayoutDropZones(false);
  fLayoutPass = false;
}

void TfmMain::keyPressEvent(QKeyEvent* E) {
  if (E->key() == Qt::Key_Escape) {
    // Escape closes a shown tip as its close mark does; the window itself stays.
    CloseBalloonByUser();
    E->accept();
    return;
  }
  // Ctrl+S marks every file in the current row's folder, Ctrl+Shift+S its subfolders too, as the grid menu's
  // items do; the grid passes the key on to the window.
  if (E->key() == Qt::Key_S && (E->modifiers() & Qt::ControlModifier) && sgFileList && sgFileList->isVisible() &&
      sgFileList->isEnabled() && fActions) {
    fActions->RunSelectionRule((E->modifiers() & Qt::ShiftModifier)
                                   ? MainActionsLogic::TSelectionRule::AllInThisFolderAndSubfolders
                                   : MainActionsLogic::TSelectionRule::AllInThisFolder);
  }
  TZuqForm::keyPressEvent(E);
}

void TfmMain::changeEvent(QEvent* E) {
  TZuqForm::changeEvent(E);
  if (E->type() == QEvent::ActivationChange && !isActiveWindow()) FreeToolTip();
}

void TfmMain::UpdatePreview() {
  if (fPreview) fPreview->UpdatePreview();
}

bool TfmMain::event(QEvent* E) {
  // Any modal window over this one (dialogs, message boxes, pickers) blocks it.
  if (E->type() == QEvent::WindowBlocked) {
    fModalWindowOpen = true;
    // Undo cannot be clicked under a modal window, and it does not look as if it could.
    if (fActions) fActions->UpdateUndoButton();
  }
  if (E->type() == QEvent::WindowUnblocked) {
    fModalWindowOpen = false;
    if (fActions) fActions->UpdateUndoButton();
    // What the modal window did may have changed the file of the current row: it is previewed again.
    if (fPreview) fPreview->UpdatePreview();
  }
  return TZuqForm::event(E);
}

void TfmMain::miQSGuideClick() {
  if (MainWindowDialogs.ShowHelpGuide) MainWindowDialogs.ShowHelpGuide();
}

void TfmMain::miTipsOnOffClick() {
  Settings.TurnOnTipMode = !Settings.TurnOnTipMode;
  Settings.SaveSettings(false);
}

// =========================================================================================================
// Steps

void TfmMain::SetStepButtonStyle(QPushButton* Button, bool Selected, const QString& Caption,
                                 const QString& Description) {
  SetZuqStyle(Button, Selected ? QStringLiteral("cbStepSelectedStyle") : QStringLiteral("cbStepNotSelectedStyle"));
  for (QLabel* L : Button->findChildren<QLabel*>()) {
    if (Tag(L) == 1) {
      L->setText(T(Caption));
      SetZuqStyle(L, Selected ? QStringLiteral("cbStepCaptionSelected") : QStringLiteral("cbStepCaption"));
      L->setVisible(true);
    } else if (Tag(L) == 2) {
      L->setText(T(Description));
      SetZuqStyle(L, QStringLiteral("cbStepDescription"));
      L->setVisible(Selected);
    }
  }
  if (fLook) fLook->ApplyStepButtonLook(Button);
  Button->raise();
}

void TfmMain::SetActiveStep(int AStep, bool ARefresh) {
  // A tip belongs to the step it was shown on.
  if (AStep != fActiveStep && fLook) fLook->HideBalloonAndRefresh();
  fActiveStep = AStep;
  layStep1Buttons->setVisible(AStep == 1);
  if (AStep == 1) {
    layMainBody->setCurrentWidget(tiStep1);
    SetStepButtonStyle(cbStep1, true, QStringLiteral("Step 1:"), QStringLiteral("Select Folders"));
    SetStepButtonStyle(cbStep2, false, QStringLiteral("Step 2"), QString());
    SetStepButtonStyle(cbStep3, false, QStringLiteral("Step 3"), QString());
    crbStart->setText(T(QStringLiteral("START  SCAN")));
    SetZuqStyle(crbStart, QStringLiteral("crbStartGreenStyle"));
  } else if (AStep == 2) {
    layMainBody->setCurrentWidget(tiStep2);
    SetStepButtonStyle(cbStep1, false, QStringLiteral("Step 1"), QString());
    SetStepButtonStyle(cbStep2, true, QStringLiteral("Step 2:"),
                       fFirstScan ? QStringLiteral("Scan complete ") : QStringLiteral("Start Scan"));
    SetStepButtonStyle(cbStep3, false, QStringLiteral("Step 3"), QString());
    if (ARefresh) layStep2BodyZero->setVisible(!fFirstScan);
  } else {
    layMainBody->setCurrentWidget(tiStep3);
    SetStepButtonStyle(cbStep1, false, QStringLiteral("Step 1"), QString());
    SetStepButtonStyle(cbStep2, false, QStringLiteral("Step 2"), QString());
    SetStepButtonStyle(cbStep3, true, QStringLiteral("Step 3:"), QStringLiteral("Resolve Duplicates"));
  }
  laySBInfo->setVisible(AStep != 3 || !StatusText->text().isEmpty());
  layStatInfoCorrectAllign->setVisible(AStep == 3 && StatusText->text().isEmpty());
  if (fScan) fScan->StepShown(AStep, ARefresh);
  if (fActions) fActions->StepShown(AStep);
  // The step's new captions may not fit the header the way the last ones did.
  if (fLook) fLook->ArrangeStep3Buttons();
  if (fPreview && AStep == 3) fPreview->ApplyPreviewState();
  FormResize();
}

void TfmMain::DisableInterface() {
  for (QWidget* W : std::initializer_list<QWidget*>{btnScanMode, btnDirectory, cleDirectory, btnHelp, bClear,
                                                    edIncFileTypes, edExcFileTypes, bIncFileTypes, bExcFileTypes,
                                                    chkMinSize, chkMaxSize, DropInclude, cbStep1, cbStep3})
    W->setEnabled(false);
  fDisabledUI = true;
  fDisablePreview = true;
  if (fScan) fScan->InterfaceEnabled(false);
  if (fActions) fActions->InterfaceEnabled(false);
  QCoreApplication::processEvents();
}

void TfmMain::EnableInterface() {
  const std::uint8_t Mode = Settings.ComparisonMode();
  for (QWidget* W : std::initializer_list<QWidget*>{btnScanMode, btnDirectory, cleDirectory, btnHelp, bClear,
                                                    DropInclude, cbStep1, cbStep3})
    W->setEnabled(true);
  // Only the controls the mode uses come back.
  for (QWidget* W : std::initializer_list<QWidget*>{edIncFileTypes, edExcFileTypes})
    W->setEnabled(MaskControlsEnabled(Mode));
  bIncFileTypes->setEnabled(MaskControlsEnabled(Mode) && MainWindowDialogs.SelectIncludeFileMasks);
  bExcFileTypes->setEnabled(MaskControlsEnabled(Mode) && MainWindowDialogs.SelectExcludeFileMasks);
  chkMinSize->setEnabled(SizeLimitsEnabled(Mode));
  chkMaxSize->setEnabled(SizeLimitsEnabled(Mode));
  fDisabledUI = false;
  fDisablePreview = false;
  UpdateImportButtons();
  if (fScan) fScan->InterfaceEnabled(true);
  if (fActions) fActions->InterfaceEnabled(true);
}

// =========================================================================================================
// Modes

bool TfmMain::IsFileMode() const { return MainLogic::IsFileMode(Settings.ComparisonMode()); }

void TfmMain::UpdateImportButtons() {
  if (!fLists || fDisabledUI) return;
  const bool On = ImportListEnabled(Settings.ComparisonMode());
  fLists->crbImportList->setEnabled(On);
  fLists->crbImportListStep2->setEnabled(On);
}

void TfmMain::CheckMode(bool LoadSettings) {
  const std::uint8_t Mode = Settings.ComparisonMode();
  fModeView = MainLogic::ModeView(Mode, Settings.IsMasterSelectMode(),
                                  IsPhotoLibraryMode(Mode) ? PhotoCanPreviewFile() : false);
  const TModeView& V = fModeView;
  if (V.StarVisible) {
    imgStar->move(2, 2);
    imgStar->raise();
  }
  imgStar->setVisible(V.StarVisible);
  if (LoadSettings) LoadModeFolderLists(true);
  ListChanged(lbInclude);
  ListChanged(lbExclude);
  edIncFileTypes->setReadOnly(V.MaskEditsReadOnly);
  edExcFileTypes->setReadOnly(V.MaskEditsReadOnly);
  if (!fDisabledUI) {
    edIncFileTypes->setEnabled(V.MaskControlsEnabled);
    edExcFileTypes->setEnabled(V.MaskControlsEnabled);
    // The mask selector is a window of its own; without it the buttons stay disabled.
    bIncFileTypes->setEnabled(V.MaskControlsEnabled && MainWindowDialogs.SelectIncludeFileMasks);
    bExcFileTypes->setEnabled(V.MaskControlsEnabled && MainWindowDialogs.SelectExcludeFileMasks);
    chkMinSize->setEnabled(V.SizeLimitsEnabled);
    chkMaxSize->setEnabled(V.SizeLimitsEnabled);
  }
  UpdateImportButtons();
  if (fScan) fScan->ApplyModeView(V);
  if (V.UncheckSizeLimits) {
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
  }
  UpdateSizeLimitControls();

  Text3->setText(T(V.Text3));
  Text4->setText(T(Text3->isVisible() ? V.Text4Visible : V.Text4Hidden));
  miDeleteFile->setText(T(V.DeleteFile));
  miOpenFileWithAssocProg->setText(T(V.OpenFileWithAssocProg));
  miOpenFileFolder->setText(T(V.OpenFileFolder));
  miSelectOriginal->setText(T(V.SelectOriginal));
  miAllButFolder->setText(T(V.AllButFolder));
  miAllButFolderSub->setText(T(V.AllButFolderSub));
  miAllButCustomFolder->setText(T(V.AllButCustomFolder));
  if (fActions) fActions->ModeChanged();
}

void TfmMain::SetScanModeCaption() {
  const std::uint8_t Mode = Settings.ComparisonMode();
  lcScanModeCaption->setText(T(QString::fromLatin1(ScanModeMenuItemCaption(ScanModeCaptionPosition(Mode)))));
  if (!HasStep1Control(Mode, s1SelectFolders)) {
    txtInfoInc->setVisible(false);
    txtInfoExc->setVisible(false);
  }
  if (IsMusicTagsMode(Mode)) {
    fMusicColumnItems[6]->setChecked(true);
    fMusicColumnItems[6]->setData(1);
    fMusicColumnItems[7]->setChecked(true);
    fMusicColumnItems[7]->setData(1);
    DeferCommand([this] { CheckColumns(); });
  }
}

void TfmMain::CheckColumns() {
  const std::uint8_t Mode = Settings.ComparisonMode();
  bool Wanted[MusicColumnCount];
  for (int I = 0; I < MusicColumnCount; ++I) Wanted[I] = fMusicColumnItems[I]->data().toInt() == 1;
  const IScannerPluginPtr Plugin = GetActiveScannerPlugin();
  const TColumnSet Set = ResultColumns(Mode, Settings.ShowDuplicatesInMediaLib(),
                                       Plugin && Plugin->SupportsMusicTags(), Settings.MusicTagsOptions.ToBits(),
                                       Wanted);
  std::vector<TResultColumn> Columns;
  QStringList Headers;
  for (int C : Set.Columns) {
    Columns.push_back(static_cast<TResultColumn>(C));
    Headers << T(ResultColumnHeader(C, Mode));
  }
  fGridModel->SetHeaderTexts(Headers);
  fGridModel->SetColumns(Columns);
  for (int I = 0; I < MusicColumnCount; ++I) {
    fMusicColumnItems[I]->setChecked(Set.MenuChecked[I]);
    fMusicColumnItems[I]->setEnabled(Set.MenuEnabled[I]);
  }
  if (fScan) fScan->ColumnsChanged();
}

void TfmMain::ClearResults() {
  // A running scan keeps filling the engine's lists: they, and the window's view of them, stay.
  if (IsScanRunning()) return;
  fGridModel->ResetRows(0);
  EngineClearResults();
  ResultsReplaced();
}

void TfmMain::ResultsReplaced() {
  fActionHistory = TActionHistory();
  DiscardUndoJournal();
  fFirstScan = false;
  if (fScan) fScan->ResultsCleared();
  if (fActions) fActions->ResultsCleared();
}

void TfmMain::btnScanModeClick() {
  SyncScanModeMenu();
  const QPoint At(lbScanMode->width() + lbScanMode->contentsMargins().left() +
                      lbScanMode->contentsMargins().right(),
                  btnScanMode->height() - 1);
  pmScanMode->popup(btnScanMode->mapToGlobal(At));
}

void TfmMain::SyncScanModeMenu() {
  const int Tick = ScanModeMenuPositionToTick(Settings.ComparisonMode());
  for (int P = 0; P < ScanModeMenuItemCount; ++P) {
    if (P == 10 || P == 11) continue;  // the Outlook items keep their state
    fScanModeItems[P]->setChecked(P == Tick);
  }
}

void TfmMain::ForceComparisonMode(std::uint8_t AMode) {
  if (AMode == Settings.ComparisonMode()) return;
  fSettingsForceMode = AMode;
  try {
    btnSettingsClick();
  } catch (...) {
    fSettingsForceMode = -1;
    throw;
  }
  fSettingsForceMode = -1;
  SyncScanModeMenu();
}

void TfmMain::StartWizardScan(const QString& AMask, const QString& AFolderListText) {
  edIncFileTypes->setText(AMask);
  edExcFileTypes->clear();
  lbExclude->clear();
  lbInclude->clear();
  for (const QString& P : AFolderListText.split(u'\n', Qt::SkipEmptyParts)) AddItemsBoxWithIconDelete(lbInclude, P);
  UpdateItems(lbInclude);
  ListChanged(lbInclude);
  ListChanged(lbExclude);
  DisableDragHighlight(lbInclude);
  chkMinSize->setChecked(false);
  chkMaxSize->setChecked(false);
  fScan->SetWizardMode(true);
  CheckColumns();
  fScan->crbStartClick(crbStart);
  // A scan refused by its checks is not followed by the assistant, nor is the next one started by hand.
  if (fScan->StartTag() == 0) fScan->SetWizardMode(false);
}

void TfmMain::miScanModeCommonClick(int Position) {
  const std::uint8_t Mode = ScanModeForMenuPosition(Position);
  // The menu's tick is not the setting: re-tick the current mode until the switch is done.
  SyncScanModeMenu();
  ForceComparisonMode(Mode);
}

void TfmMain::btnSettingsClick() {
  struct TOld {
    std::uint8_t Mode;
    bool Master;
    bool MasterFlag;
    std::uint8_t LastFileSearchMode;
    TZuqCompareOptions CompareOptions;
    bool ShellContextMenu;
    bool ShowMedia;
    bool AutoResolve;
  };
  TOld Old{Settings.ComparisonMode(),
           Settings.IsMasterSelectMode(),
           Settings.fMasterSelectMode,
           Settings.LastFileSearchMode,
           Settings.CompareOptions,
           IsShellContextMenuInstalled(),
           Settings.ScanOptions.Contains(soShowDupInMediaLib),
           Settings.AutoRemoveResolved};

  if (!IsMailOrContactMode(Old.Mode)) SaveModeFolderLists(nullptr);
  Settings.LoadSettings(true);

  bool Apply = false;
  if (fSettingsForceMode >= 0) {
    // What opening the settings dialog would have written back, without a window.
    NormaliseForDialog(Settings);
    const TModeSwitch S =
        ForcedModeSwitch(static_cast<std::uint8_t>(fSettingsForceMode), Old.Mode, Settings.LastFileSearchMode);
    Settings.SetComparisonMode(S.NewMode);
    Settings.fMasterSelectMode = S.NewMasterSelect;
    Settings.LastFileSearchMode = S.NewLastFileSearchMode;
    Settings.SaveSettings(false);
    Apply = true;
  } else if (MainWindowDialogs.ExecuteSettings) {
    Apply = MainWindowDialogs.ExecuteSettings(Old.ShellContextMenu, Old.ShowMedia, Old.AutoResolve) == mrOk;
  }

  QString EngineError;
  if (Apply) {
    edIncFileTypes->clear();
    edExcFileTypes->clear();
    HideTxtDropFodersTimerTimer();

    if (Settings.ShellContextMenu != Old.ShellContextMenu) {
      if (Settings.ShellContextMenu)
        EnableShellContextMenu();
      else
        DisableShellContextMenu();
      Settings.RetrieveShellContextMenuStatus();
    }

    if (Settings.ComparisonMode() != Old.Mode || Settings.CompareOptions != Old.CompareOptions) {
      EngineSetCompareMode(Settings.ComparisonMode(), Settings.CompareOptions, EngineError);
      if (!EngineError.isEmpty()) {
        // The engine kept its previous mode: the settings record says so too, on disk as well.
        if (const TScanEngine* E = GetScanEngine()) Settings.SetComparisonMode(E->CompareMode());
        else Settings.SetComparisonMode(Old.Mode);
        if (Settings.ComparisonMode() == Old.Mode) {
          Settings.fMasterSelectMode = Old.MasterFlag;
          Settings.LastFileSearchMode = Old.LastFileSearchMode;
        }
        Settings.SaveSettings(false);
      }
    }

    const std::uint8_t NewMode = Settings.ComparisonMode();
    const TModeSwitchPlan Plan = PlanModeSwitch(Old.Mode, Old.Master, NewMode, Settings.IsMasterSelectMode());
    if (Plan.ClearResults) ClearResults();
    if (Plan.ReloadFolderLists) {
      lbInclude->clear();
      lbExclude->clear();
      if (Plan.CleanupScannerPlugin) EngineCleanupScannerPlugin();
      LoadModeFolderLists(false);
    }
    SetMasterSelectWarning(Settings.IsMasterSelectMode());
    ReinitDirectoryControlsView();
    CheckMode(true);
    CheckColumns();
    InitSizeUnitNames();
    if (fScan) fScan->DrawPieChart(false);
  }

  if (!EngineError.isEmpty()) MessageDlg(EngineError + QStringLiteral("    "), mtInformation, mbOK);
  UpdateItems(lbInclude);
  UpdateItems(lbExclude);
  if (Settings.ComparisonMode() != Old.Mode && !fFirstScan) SetActiveStep(1, true);
  SetActiveStep(fActiveStep, true);
}

// =========================================================================================================
// Step 1: folder lists

QListWidget* TfmMain::ListOfSide(int Side) const { return Side == 2 ? lbExclude : lbInclude; }
QListWidget* TfmMain::ActiveList() const { return ListOfSide(fActiveFolderList); }

QStringList TfmMain::FolderListItems(int Side) const {
  QStringList R;
  const QListWidget* L = ListOfSide(Side);
  for (int I = 0; I < L->count(); ++I) R << L->item(I)->text();
  return R;
}

bool TfmMain::ListContains(QListWidget* Lb, const QString& Path) const {
  const QString P = WithTrailingSlash(Path);
  for (int I = 0; I < Lb->count(); ++I)
    if (Lb->item(I)->text() == Path || WithTrailingSlash(Lb->item(I)->text()) == P) return true;
  return false;
}

void TfmMain::SetActiveFolderList(int Value) {
  if (Value == fActiveFolderList) return;
  if (Value == -1) {
    SetTag(lbInclude, 1);
    SetTag(lbExclude, 2);
    Value = 1;
  }
  fActiveFolderList = Value;
  ApplyZoneColors();
  ActiveList()->setFocus();
  if (imgStar->isVisible()) imgStar->raise();
  LayoutDropZones(false);
}

void TfmMain::ApplyZoneColors() {
  auto Apply = [](QFrame* Bg, QLabel* Hint, QLabel* Caption, bool Active) {
    static_cast<TDropZoneFrame*>(Bg)->SetColors(Active ? ActiveFill : InactiveFill,
                                                Active ? ActiveStroke : InactiveStroke);
    QPalette P = Hint->palette();
    P.setColor(QPalette::WindowText, QColor::fromRgba(Active ? ActiveHint : InactiveHint));
    Hint->setPalette(P);
    SetZuqStyle(Caption, Active ? QStringLiteral("zoneCaptionActive") : QStringLiteral("zoneCaption"));
  };
  Apply(rcBgInclude, txtInfoInc, lbIncludeCaption, fActiveFolderList == 1);
  Apply(rcBgExclude, txtInfoExc, lbExcludeCaption, fActiveFolderList == 2);
  UpdateClearListHover();
}

QString TfmMain::ActiveListCaption() const {
  const QLabel* Caption = fActiveFolderList == 2 ? lbExcludeCaption : lbIncludeCaption;
  return Caption ? Caption->text() : QString();
}

void TfmMain::UpdateClearListHover() {
  // The button empties the active list: its hover text names that list by its caption.
  if (bClear) SetHoverHelp(bClear, T(QStringLiteral("Clear the list \"%1\"")).arg(ActiveListCaption()));
}

int TfmMain::AddItemsBoxWithIconDelete(QListWidget* Lb, const QString& Text) {
  auto* Item = new QListWidgetItem(Text, Lb);
  QFont F = Item->font();
  F.setPixelSize(12);
  Item->setFont(F);
  Lb->clearSelection();
  Item->setSelected(true);
  Lb->setCurrentItem(Item);
  return Lb->row(Item);
}

void TfmMain::UpdateItems(QListWidget* Lb) {
  for (int I = 0; I < Lb->count(); ++I) {
    QFont F = Lb->item(I)->font();
    F.setPixelSize(12);
    Lb->item(I)->setFont(F);
  }
  if (Lb->selectedItems().isEmpty() && Lb->count() > 0) {
    Lb->item(0)->setSelected(true);
    Lb->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  }
}

void TfmMain::ListChanged(QListWidget* Lb) {
  if (Lb->selectedItems().isEmpty() && Lb->count() > 0) {
    const QSignalBlocker Block(Lb);
    Lb->item(Lb->count() - 1)->setSelected(true);
  }
  Lb->viewport()->update();
}

void TfmMain::ItemDeleteIconClick(QListWidget* Lb, int Row) {
  FreeToolTip();
  if (Row < 0 || Row >= Lb->count()) return;
  Lb->setCurrentRow(Row, QItemSelectionModel::NoUpdate);
  SetActiveFolderList(Tag(Lb));
  try {
    bRemoveClick();
  } catch (...) {
  }
}

void TfmMain::AddIncludeFolders(const QStringList& APathList) {
  if (fDisabledUI) {
    MessageDlg(T(QStringLiteral("Scan is already in progress. Please wait until the scan is finished and try again.")) +
                   QStringLiteral("    "),
               mtInformation, mbOK);
    return;
  }
  const TAddFoldersPlan Plan = PlanAddIncludeFolders(
      APathList, FolderListItems(1), [](const QString& P) { return QFileInfo(P).isDir(); },
      [](const QString& P, int& Reason) { return TZuqSpecialFolders::CheckSpecialPathName(P, Reason); });
  // Every row goes in before the selection moves to the last one: a selection change lays out all rows of the
  // list, so selecting each new row in turn would cost the square of the count (thousands of handed-over
  // folders froze the window for minutes).
  QListWidgetItem* Last = nullptr;
  for (const QString& P : Plan.ToAdd) {
    Last = new QListWidgetItem(P);
    QFont F = Last->font();
    F.setPixelSize(12);
    Last->setFont(F);
    lbInclude->addItem(Last);
  }
  if (Last) {
    lbInclude->clearSelection();
    Last->setSelected(true);
    lbInclude->setCurrentItem(Last);
    ScrollListBoxItemIntoView(lbInclude, lbInclude->row(Last));
    DisableDragHighlight(lbInclude);
  }
  // A path handed over that names no folder is not added; the user is told which and why.
  QStringList NotAdded;
  for (const QString& P : Plan.NotFolders) {
    const QString Why = FolderPathProblemText(P);
    if (!Why.isEmpty()) NotAdded << Why;
  }
  if (!NotAdded.isEmpty()) {
    ActivateMainWindow();
    MessageDlg(NotAdded.join(QLatin1Char('\n')) + QStringLiteral("    "), mtWarning, mbOK);
  }
  ShowDropWarning(Plan.Warning);
}

void TfmMain::ShowDropWarning(TDropWarning Kind) {
  switch (Kind) {
    case TDropWarning::None: break;
    case TDropWarning::SysApp: ShowDropWarningSysApp(); break;
    case TDropWarning::Hidden: ShowDropWarningHidden(); break;
    case TDropWarning::Exclusion: ShowDropWarningExclusion(); break;
    case TDropWarning::Various: ShowDropWarningVarious(); break;
  }
}

void TfmMain::ShowDropWarningSysApp() {
  RunTimer->stop();
  ActivateMainWindow();
  MessageDlg(T(QStringLiteral("Some folders cannot be added because \"Skip System and Application folders\" option "
                              "is enabled")) +
                 QStringLiteral("   "),
             mtWarning, mbOK);
}

void TfmMain::ShowDropWarningExclusion() {
  RunTimer->stop();
  ActivateMainWindow();
  MessageDlg(T(QStringLiteral("This folder cannot be selected because it's been added to the exclusion list.\r\n"
                              "Please go to Settings->Advanced Settings to get more details.")) +
                 QStringLiteral("    "),
             mtError, mbOK);
}

void TfmMain::ShowDropWarningHidden() {
  RunTimer->stop();
  ActivateMainWindow();
  MessageDlg(T(QStringLiteral("Some folders cannot be added, because \"Include Hidden Objects\" option is not "
                              "enabled")) +
                 QStringLiteral("   "),
             mtWarning, mbOK);
}

void TfmMain::ShowDropWarningVarious() {
  RunTimer->stop();
  ActivateMainWindow();
  MessageDlg(T(QStringLiteral("Some folders were not added in accordance with the current program settings")) +
                 QStringLiteral("   "),
             mtWarning, mbOK);
}

int TfmMain::CheckFolderOverlap(const QString& APath, QListWidget* AOtherList) {
  QStringList Other;
  for (int I = 0; I < AOtherList->count(); ++I) Other << AOtherList->item(I)->text();
  if (FolderOverlap(APath, Other, AOtherList == lbInclude).isEmpty()) return mrIgnore;
  return MessageDlg(T(QStringLiteral("The '%s' folder has been added to both Include and Exclude list. No files will be "
                                     "found."))
                            .replace(QStringLiteral("%s"), APath) +
                        QStringLiteral("     "),
                    mtInformation, mbCancel | mbIgnore);
}

void TfmMain::AddIncludeFolder(const QString& APath) {
  if (!Settings.CheckExclusionFolder(APath, true)) {
    DeferCommand([this] { ShowDropWarningExclusion(); });
    return;
  }
  const bool Exists = QFileInfo(APath).isDir();
  if (!ListContains(lbInclude, APath) && (Exists || !IsPlainFileMode(Settings.ComparisonMode()))) {
    int Reason = 0;
    if (TZuqSpecialFolders::CheckSpecialPathName(APath, Reason)) {
      if (Reason == TZuqSpecialFolders::ReasonSystemOrAppFolder)
        DeferCommand([this] { ShowDropWarningSysApp(); });
      else
        DeferCommand([this] { ShowDropWarningHidden(); });
    } else if (CheckFolderOverlap(APath, lbExclude) == mrIgnore) {
      const int Row = AddItemsBoxWithIconDelete(lbInclude, APath);
      ScrollListBoxItemIntoView(lbInclude, Row);
      DisableDragHighlight(lbInclude);
      ListChanged(lbInclude);
    }
    return;
  }
  if (!Exists && IsFileMode())
    MessageDlg(T(QStringLiteral("The specified directory does not exist")) + QStringLiteral("     "), mtInformation,
               mbOK);
}

void TfmMain::AddExcludeFolder(const QString& APath) {
  const bool Exists = QFileInfo(APath).isDir();
  if (!ListContains(lbExclude, APath) && (Exists || !IsPlainFileMode(Settings.ComparisonMode()))) {
    if (CheckFolderOverlap(APath, lbInclude) == mrIgnore) {
      const int Row = AddItemsBoxWithIconDelete(lbExclude, APath);
      ScrollListBoxItemIntoView(lbExclude, Row);
      DisableDragHighlight(lbExclude);
      ListChanged(lbExclude);
    }
    return;
  }
  if (!Exists && IsFileMode())
    MessageDlg(T(QStringLiteral("The specified directory does not exist")) + QStringLiteral("     "), mtInformation,
               mbOK);
}

void TfmMain::AddExcludeMask(const QString& APath) {
  const QString Refused = RefusedExcludeMaskChars(APath);
  if (!Refused.isEmpty()) {
    MessageDlg(T(QStringLiteral("Please remove the following symbols from the mask:")) + QStringLiteral(" ") +
                   Refused + QStringLiteral("    "),
               mtWarning, mbOK);
    return;
  }
  if (ListContains(lbExclude, APath)) return;
  const int Row = AddItemsBoxWithIconDelete(lbExclude, APath);
  ScrollListBoxItemIntoView(lbExclude, Row);
  ListChanged(lbExclude);
}

void TfmMain::cleDirectoryEnterBtnClick() {
  const QString Typed = cleDirectory->text().trimmed();
  const QString P = NormaliseTypedPath(Typed);
  if (P.isEmpty()) return;
  if (QFileInfo(P).isDir()) {
    if (fListChosenByUser == 2)
      AddExcludeFolder(P);
    else
      AddIncludeFolder(P);
  } else if (fListChosenByUser == 2 && (Typed.contains(QLatin1Char('*')) || Typed.contains(QLatin1Char('?')))) {
    AddExcludeMask(Typed);
  } else {
    QString Why = FolderPathProblemText(P.size() > 1 ? P.chopped(1) : P);  // named as typed, without the "/" added
    if (Why.isEmpty()) Why = T(QStringLiteral("Specified path does not exist or is inaccessible."));
    MessageDlg(Why + QStringLiteral("    "), mtError, mbOK);
  }
}

void TfmMain::lSelectFoldersDClick(int Side) {
  if (Side == 1 || Side == 2) SetActiveFolderList(Side);
  const bool Inc = fActiveFolderList == 1;
  const std::uint8_t Mode = Settings.ComparisonMode();
  const bool Master = Settings.IsMasterSelectMode();
  if (MainLogic::IsFileMode(Mode)) {
    const QString Caption = Inc ? (Master ? QStringLiteral("Select Master Folder") : QStringLiteral("Include to Scan"))
                                : (Master ? QStringLiteral("Folder to scan") : QStringLiteral("Exclude from Scan"));
    QStringList Dirs;
    // The exclusion list is checked by the add routines, which explain a refusal.
    if (!BrowseForFolders(T(Caption), QString(), Dirs, this, true, false)) return;
    for (const QString& D : Dirs) {
      if (Inc)
        AddIncludeFolder(WithTrailingSlash(D));
      else
        AddExcludeFolder(WithTrailingSlash(D));
    }
    return;
  }
  if (IsMailOrContactMode(Mode)) {
    const int Index = Inc ? PluginAddScanFolder() : PluginAddExcludeFolder();
    if (Index == -2) {
      MessageDlg(T(QStringLiteral("Cannot connect to Outlook application.")), mtError, mbOK);
      return;
    }
    if (Index < 0) return;
    QStringList Names;
    if (Inc)
      PluginGetScanFolderNames(Names);
    else
      PluginGetExcludeFolderNames(Names);
    if (Index >= Names.size()) return;
    const QString Name = Names[Index];
    QListWidget* Lb = ListOfSide(fActiveFolderList);
    if (!Name.isEmpty() && !ListContains(Lb, Name) &&
        CheckFolderOverlap(Name, Inc ? lbExclude : lbInclude) == mrIgnore) {
      AddItemsBoxWithIconDelete(Lb, Name);
      ListChanged(Lb);
    }
    return;
  }
  if (IsPhotoLibraryMode(Mode)) {
    if (ModeLibrary(Mode) == TModeLibrary::mlPhotos && Inc) lbInclude->clear();
    TFolderBase* Folder = Inc ? PhotoAddScanFolderFromDialog() : PhotoAddExcludeFolderFromDialog();
    if (!Folder) return;
    QString Path;
    GetLibraryFolderPath(Folder, Path);
    QListWidget* Lb = ListOfSide(fActiveFolderList);
    if (CheckFolderOverlap(Path, Inc ? lbExclude : lbInclude) == mrIgnore) {
      AddItemsBoxWithIconDelete(Lb, Path);
      ListChanged(Lb);
    } else if (Inc) {
      PhotoRemoveScanFolder(PhotoScanFolderCount() - 1);
    } else {
      PhotoRemoveExcludeFolder(PhotoExcludeFolderCount() - 1);
    }
    return;
  }
  if (IsPluginFileMode(Mode)) {
    const IScannerPluginPtr Plugin = GetActiveScannerPlugin();
    if (!Plugin) return;
    DisableInterface();
    try {
      IVirtualFolderPtr Chosen;
      if (Plugin->SelectFolder(T(Inc ? QStringLiteral("Include to Scan") : QStringLiteral("Exclude from Scan")),
                               T(QStringLiteral("Select folder")), true, nullptr, Chosen) &&
          Chosen) {
        // A library playlist or a cloud folder has no real path: it is added as the path the scan knows it by.
        const QString Path = VirtualFolderListPath(Chosen->DisplayPath());
        if (ListContains(Inc ? lbInclude : lbExclude, Path))
          // Chosen again: said, rather than nothing happening.
          MessageDlg(T(QStringLiteral("\"%1\" is already in the list.")).arg(Path) + QStringLiteral("    "),
                     mtInformation, mbOK);
        else if (Inc)
          AddIncludeFolder(Path);
        else
          AddExcludeFolder(Path);
      }
    } catch (...) {
      EnableInterface();
      throw;
    }
    EnableInterface();
  }
}

void TfmMain::bRemoveClick() {
  if (fInRemove) return;
  fInRemove = true;
  QListWidget* Lb = ActiveList();
  const std::uint8_t Mode = Settings.ComparisonMode();
  if (Lb->selectedItems().isEmpty()) {
    MessageDlg(T(QStringLiteral("No items selected. Please select the folder you want to remove.")) +
                   QStringLiteral("    "),
               mtInformation, mbOK);
  } else {
    const bool Inc = Lb == lbInclude;
    const QSignalBlocker Block(Lb);
    for (int I = Lb->count() - 1; I >= 0; --I) {
      if (!Lb->item(I)->isSelected()) continue;
      if (IsMailOrContactMode(Mode)) {
        if (Inc)
          PluginRemoveScanFolder(I);
        else
          PluginRemoveExcludeFolder(I);
      } else if (IsPhotoLibraryMode(Mode)) {
        if (Inc)
          PhotoRemoveScanFolder(I);
        else
          PhotoRemoveExcludeFolder(I);
      }
      delete Lb->takeItem(I);
    }
    if (Lb->count() == 0)
      Lb->setCurrentRow(-1);
    else if (Lb->selectedItems().isEmpty())
      Lb->item(Lb->count() - 1)->setSelected(true);
  }
  ListChanged(Lb);
  fInRemove = false;
}

void TfmMain::bClearClick() {
  QListWidget* Lb = ActiveList();
  Lb->clear();
  Lb->setCurrentRow(-1);
  const std::uint8_t Mode = Settings.ComparisonMode();
  const bool Inc = Lb == lbInclude;
  if (IsMailOrContactMode(Mode)) {
    if (Inc)
      PluginClearScanFolders();
    else
      PluginClearExcludeFolders();
  } else if (IsPhotoLibraryMode(Mode)) {
    if (Inc)
      PhotoClearScanFolders();
    else
      PhotoClearExcludeFolders();
  }
  ListChanged(Lb);
}

void TfmMain::imgDBoxRefreshClick() {
  if (!HasStep1Control(Settings.ComparisonMode(), s1ProviderFolders)) return;
  const IScannerPluginPtr Plugin = GetActiveScannerPlugin();
  if (!Plugin) return;
  const TVirtualFolderList Root = Plugin->GetSubFolders(nullptr);
  if (Root.empty()) {
    SetActiveFolderList(2);
    bClearClick();
    SetActiveFolderList(1);
    bClearClick();
    return;
  }
  DisableInterface();
  layFolderList->setEnabled(false);
  try {
    Plugin->Cleanup();
    for (QListWidget* Lb : {lbInclude, lbExclude}) {
      for (int I = Lb->count() - 1; I >= 0; --I)
        if (!Plugin->FolderFromPath(Lb->item(I)->text())) delete Lb->takeItem(I);
    }
  } catch (...) {
  }
  ListChanged(lbInclude);
  ListChanged(lbExclude);
  EnableInterface();
  layFolderList->setEnabled(true);
}

void TfmMain::DropFolders(int Side, const QMimeData* Data) {
  SetDropArrowsAnimation(false);
  if (!Data || !DropInclude->isEnabled()) return;
  QStringList Paths;
  for (const QUrl& U : Data->urls())
    if (U.isLocalFile()) Paths << U.toLocalFile();
  const QStringList Folders = DroppedFolders(Paths, Settings.ComparisonMode(),
                                             [](const QString& P) { return QFileInfo(P).isDir(); });
  for (const QString& F : Folders) {
    if (Side == 1)
      AddIncludeFolder(F);
    else
      AddExcludeFolder(F);
  }
  DisableDragHighlight(ListOfSide(Side));
}

void TfmMain::bIncFileTypesClick() {
  if (!MainWindowDialogs.SelectIncludeFileMasks) return;
  QString Result;
  MainWindowDialogs.SelectIncludeFileMasks(edIncFileTypes->text(), Result);
  if (!Result.isEmpty())
    edIncFileTypes->setText(Result);
  else if (edIncFileTypes->text().isEmpty())
    edIncFileTypes->setText(MainLogic::DefaultIncludeMask(Settings.ComparisonMode()));
}

void TfmMain::bExcFileTypesClick() {
  if (!MainWindowDialogs.SelectExcludeFileMasks) return;
  QString Result;
  MainWindowDialogs.SelectExcludeFileMasks(edExcFileTypes->text(), Result);
  edExcFileTypes->setText(Result);
}

void TfmMain::edFileTypesTextEdited(QLineEdit* Edit) {
  const QString Refused = RefusedMaskEditChars(Edit->text());
  if (Refused.isEmpty()) return;
  MessageDlg(T(QStringLiteral("The following symbols are invalid for the mask:")) + QStringLiteral(" ") + Refused +
                 QStringLiteral("     "),
             mtWarning, mbOK);
  Edit->setText(RemoveLastRefusedMaskChar(Edit->text()));
}

void TfmMain::UpdateSizeLimitControls() {
  const bool Min = chkMinSize->isChecked() && chkMinSize->isEnabled();
  const bool Max = chkMaxSize->isChecked() && chkMaxSize->isEnabled();
  nbMinSize->setEnabled(chkMinSize->isChecked());
  cbMinSize->setEnabled(chkMinSize->isChecked());
  nbMaxSize->setEnabled(chkMaxSize->isChecked());
  cbMaxSize->setEnabled(chkMaxSize->isChecked());
  SetZuqStyle(nbMinSize, Min ? QStringLiteral("nbMinSizeStyleBlue") : QStringLiteral("nbMinSizeStyleGrey"));
  SetZuqStyle(nbMaxSize, Max ? QStringLiteral("nbMinSizeStyleBlue") : QStringLiteral("nbMinSizeStyleGrey"));
}

// ---------------------------------------------------------------------------------------------------------
// Storage

void TfmMain::LoadModeFolderLists(bool AMasksOnly, TZuqIniFile* AIni) {
  Settings.SettingsCS_Acquire();
  TStep1Storage S;
  try {
    TZuqIniFile& Ini = AIni ? *AIni : Settings.GeSettingsIniFile();
    ReadStep1Storage(Ini, Settings.ComparisonMode(), Settings.IsMasterSelectMode(), AMasksOnly, S);
  } catch (...) {
    Settings.SettingsCS_Release();
    throw;
  }
  Settings.SettingsCS_Release();

  edIncFileTypes->setText(S.IncludeMasks);
  edExcFileTypes->setText(S.ExcludeMasks);
  if (AMasksOnly) return;

  const std::uint8_t Mode = Settings.ComparisonMode();
  QStringList Include = S.Include, Exclude = S.Exclude;
  if (IsPhotoLibraryMode(Mode)) {
    PhotoSetScanFolderPaths(Include);
    PhotoGetScanFolderPaths(Include);
    PhotoSetExcludeFolderPaths(Exclude);
    PhotoGetExcludeFolderPaths(Exclude);
  }
  for (auto [Lb, Items] : {std::pair{lbInclude, &Include}, std::pair{lbExclude, &Exclude}}) {
    const QSignalBlocker Block(Lb);
    Lb->clear();
    for (const QString& P : *Items) AddItemsBoxWithIconDelete(Lb, P);
    Lb->clearSelection();
    UpdateItems(Lb);
    DisableDragHighlight(Lb);
  }

  chkMinSize->setChecked(S.CheckMin);
  chkMaxSize->setChecked(S.CheckMax);
  nbMinSize->setValue(S.MinValue);
  nbMaxSize->setValue(S.MaxValue);
  cbMinSize->setCurrentIndex(S.MinSize);
  cbMaxSize->setCurrentIndex(S.MaxSize);

  if (!Settings.MaximizeOnStartup && !isMaximized()) {
    const bool WasLayoutPass = fLayoutPass;
    fLayoutPass = true;
    if (!S.HasBounds) {
      fDefaultPlacement = true;
      PlaceByDefault();
    } else {
      fDefaultPlacement = false;
      // Bounds saved on a larger screen (or one that is gone) are fitted to the screen the window opens on, so
      // its buttons stay reachable.
      QRect Bounds = RestoredBounds(S.Bounds);
      QScreen* Scr = QGuiApplication::screenAt(Bounds.center());
      if (!Scr) Scr = screen();
      if (Scr) {
        QMargins Frame(4, 30, 4, 4);
        if (isVisible() && frameGeometry() != geometry()) {
          const QRect F = frameGeometry(), G = geometry();
          Frame = QMargins(G.left() - F.left(), G.top() - F.top(), F.right() - G.right(), F.bottom() - G.bottom());
        }
        Bounds = MainLogic::FitBoundsToScreen(Bounds, Scr->availableGeometry(), Frame);
      }
      setGeometry(Bounds);
    }
    fLayoutPass = WasLayoutPass;
    FormResize();
  }

  const QSignalBlocker Block(lbInclude);
  for (int I = lbInclude->count() - 1; I >= 0; --I)
    if (!Settings.CheckExclusionFolder(lbInclude->item(I)->text(), true)) delete lbInclude->takeItem(I);
  UpdateItems(lbInclude);
  ListChanged(lbInclude);
  ListChanged(lbExclude);
}

void TfmMain::SaveModeFolderLists(TZuqIniFile* AIni) {
  StoreModeFolderLists(AIni);
  // A failed write keeps the values in memory and is reported; the next save writes them.
  if (!AIni) Settings.WriteSettingsFile();
}

void TfmMain::StoreModeFolderLists(TZuqIniFile* AIni) {
  TStep1Storage S;
  S.Include = FolderListItems(1);
  S.Exclude = FolderListItems(2);
  S.IncludeMasks = edIncFileTypes->text();
  S.ExcludeMasks = edExcFileTypes->text();
  S.CheckMin = chkMinSize->isChecked();
  S.CheckMax = chkMaxSize->isChecked();
  S.MinValue = nbMinSize->value();
  S.MaxValue = nbMaxSize->value();
  S.MinSize = cbMinSize->currentIndex();
  S.MaxSize = cbMaxSize->currentIndex();
  S.Maximized = isMaximized();
  S.Bounds = geometry();
  Settings.SettingsCS_Acquire();
  try {
    TZuqIniFile& Ini = AIni ? *AIni : Settings.GeSettingsIniFile();
    WriteStep1Storage(Ini, Settings.ComparisonMode(), Settings.IsMasterSelectMode(), S);
    if (AIni) AIni->UpdateFile();
  } catch (...) {
    Settings.SettingsCS_Release();
    throw;
  }
  Settings.SettingsCS_Release();
}

void TfmMain::SaveSettingsAtClose() {
  // There is no later save once the window has closed: changes that cannot be written now are lost, so the user
  // hears of it before the window goes, also when an earlier failure of this run was told already.
  if (Settings.KeepUserSettings) StoreModeFolderLists(nullptr);
  else if (!Settings.SettingsWritePending()) return;
  QString Error;
  if (Settings.WriteSettingsFile(false, &Error)) return;
  // A session that ends (a logout) leaves nobody to answer: the log keeps it (the writer named the file and the
  // reason there).
  if (fCloseBySignal || CloseSignalReceived() != 0) {
    GetLogger().WriteLog(QStringLiteral("The session ends: the changes of the settings made since the last successful "
                                        "save are lost."),
                         lsvWarning);
    return;
  }
  MessageDlg(T(QStringLiteral("Unable to save program settings to \"%1\": %2\r\nThe changes made since the last "
                              "successful save are lost when the program closes."))
                     .arg(Settings.fSettingsFile, Error) +
                 QStringLiteral("    "),
             mtWarning, mbOK);
}

// ---------------------------------------------------------------------------------------------------------
// Per-mode controls and drop zones

void TfmMain::ReinitDirectoryControlsView() {
  const TDirectoryControlsView V = DirectoryControlsView(Settings.ComparisonMode());
  lbAddFolder->setText(T(V.AddFolderCaption));
  lbAddFolder2->setText(T(V.AddFolderCaption));
  layDBoxRefreshIn->setVisible(V.DropboxRefreshVisible);
  layDBoxRefreshEx->setVisible(V.DropboxRefreshVisible);
  laySelectFolders->setVisible(V.SelectFoldersBarVisible);
  if (auto* L = qobject_cast<QBoxLayout*>(layFolderList->layout()))
    L->setContentsMargins(0, V.FolderAreaTopMargin, 0, 0);
  const bool Master = Settings.IsMasterSelectMode();
  lbIncludeCaption->setText(T(Master ? QStringLiteral("Select Master Folder") : QStringLiteral("Include to Scan")));
  lbExcludeCaption->setText(T(Master ? QStringLiteral("Folder to scan") : QStringLiteral("Exclude from Scan")));
  UpdateClearListHover();
}

void TfmMain::HideTxtDropFodersTimerTimer() {
  HideTxtDropFodersTimer->stop();
  TDropHintsInput In;
  In.Mode = Settings.ComparisonMode();
  In.MasterSelect = Settings.IsMasterSelectMode();
  In.LanguageCode = LanguageController() ? LanguageController()->CurrentLanguageCode() : QStringLiteral("en");
  In.IncludeEmpty = lbInclude->count() == 0;
  In.ExcludeEmpty = lbExclude->count() == 0;
  In.ActiveFolderList = fActiveFolderList;
  // A list lower than its hint shows neither hint.
  In.ListsTooSmall = lbInclude->height() < txtInfoInc->sizeHint().height() ||
                     lbExclude->height() < txtInfoExc->sizeHint().height();
  const TDropHints H = DropHints(In);
  const QString Lead = H.LeadingBlanks ? QStringLiteral("  ") : QString();
  auto Text = [&](const QString& English) {
    QString S = Lead + T(English);
    S.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return S;
  };
  txtInfoInc->setText(Text(H.IncludeText));
  txtInfoExc->setText(Text(H.ExcludeText));
  txtInfoInc->setVisible(H.IncludeVisible);
  txtInfoExc->setVisible(H.ExcludeVisible);
  layArrowLInc->setVisible(H.IncludeArrowsVisible);
  layArrowRInc->setVisible(H.IncludeArrowsVisible);
  layArrowLExc->setVisible(H.ExcludeArrowsVisible);
  layArrowRExc->setVisible(H.ExcludeArrowsVisible);
  LayoutDropZones(false);
  if (!fExiting) HideTxtDropFodersTimer->start();
}

void TfmMain::LayoutDropZones(bool AMeasureHidden) {
  const int ArrowCount = HasStep1Control(Settings.ComparisonMode(), s1ProviderFolders) ? 1 : 2;
  for (int Side : {1, 2}) {
    QFrame* Bg = Side == 1 ? rcBgInclude : rcBgExclude;
    QWidget* Drop = Side == 1 ? DropInclude : DropExclude;
    QLabel* Hint = Side == 1 ? txtInfoInc : txtInfoExc;
    Drop->setGeometry(Bg->rect().adjusted(6, 6, -6, -6));
    if (!Hint->isVisibleTo(Drop) && !AMeasureHidden) {
      PlaceDropboxLogo(Side, false);
      PlaceArrows(Side);
      continue;
    }
    QFont F = ZuqFont(FontCaption, DropCaptionFontSize);
    const QString Text = Hint->text();
    auto MeasureAt = [&](int Size) {
      QFont M = F;
      M.setPixelSize(Size);
      const QFontMetricsF FM(M);
      return MeasureMultilineWidth([&](const QString& Line) { return FM.horizontalAdvance(Line); },
                                   QString(Text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")), 0);
    };
    const TCaptionFit Fit = FitDropCaption(Drop->width(), ArrowCount, ArrowImageWidth, MeasureAt);
    F.setPixelSize(Fit.FontSize);
    Hint->setFont(F);
    const int W = static_cast<int>(std::ceil(Fit.Width));
    const int H = QFontMetrics(F).boundingRect(QRect(0, 0, std::max(W, 1), 10000), Qt::AlignCenter, Text).height();
    Hint->setGeometry((Drop->width() - W) / 2, (Drop->height() - H) / 2, W, H);
    if (!Fit.Visible && !AMeasureHidden) Hint->setVisible(false);
    PlaceDropboxLogo(Side, ArrowCount == 1 && Hint->isVisibleTo(Drop));
    if (!AMeasureHidden) PlaceArrows(Side);
  }
}

void TfmMain::PlaceDropboxLogo(int Side, bool AWanted) {
  QWidget* Drop = Side == 1 ? DropInclude : DropExclude;
  QLabel* Hint = Side == 1 ? txtInfoInc : txtInfoExc;
  auto* Blue = Drop->findChild<QLabel*>(QLatin1String(Side == 1 ? "imgDropBoxBlue" : "imgDropBoxBlue2"));
  auto* Gray = Drop->findChild<QLabel*>(QLatin1String(Side == 1 ? "imgDropBoxGray" : "imgDropBoxGray2"));
  if (!Blue || !Gray) return;
  // Only where the zone has room for the logo, the hint and some space around them.
  const int Block = DropboxLogoSize + DropboxLogoGap + Hint->height();
  const bool Shown = AWanted && Block + 20 < Drop->height();
  if (Shown) {
    const int Top = (Drop->height() - Block) / 2;
    Hint->move(Hint->x(), Top + DropboxLogoSize + DropboxLogoGap);
    for (QLabel* L : {Blue, Gray}) L->move((Drop->width() - DropboxLogoSize) / 2, Top);
  }
  Blue->setVisible(Shown && fActiveFolderList == Side);
  Gray->setVisible(Shown && fActiveFolderList != Side);
}

void TfmMain::PlaceArrows(int Side) {
  QWidget* Drop = Side == 1 ? DropInclude : DropExclude;
  QLabel* Hint = Side == 1 ? txtInfoInc : txtInfoExc;
  QLabel* Left = Side == 1 ? layArrowLInc : layArrowLExc;    // points left, stands right of the caption
  QLabel* Right = Side == 1 ? layArrowRInc : layArrowRExc;   // points right, stands left of the caption
  const int Offset = fArrowSide == Side ? static_cast<int>(fArrowOffset) : 0;
  constexpr int Gap = 10;
  if (Hint->isVisibleTo(Drop)) {
    const int Y = Hint->y() + Hint->height() / 2 - ArrowImageHeight / 2;
    Left->move(Hint->x() + Hint->width() + Gap - Offset, Y);
    Right->move(Hint->x() - Gap - Right->width() + Offset, Y);
  } else {
    const int Y = (Drop->height() - ArrowImageHeight) / 2;
    Left->move(Drop->width() - 20 - Right->width() - Offset, Y);
    Right->move(20 + Offset, Y);
  }
}

void TfmMain::SetDropArrowsAnimation(bool AOn) {
  const int Side = fActiveFolderList;
  QLabel* Arrow = Side == 1 ? layArrowLInc : layArrowLExc;
  if (!fArrowAnimation) {
    fArrowAnimation = new QVariantAnimation(this);
    fArrowAnimation->setDuration(600);
    fArrowAnimation->setStartValue(0.0);
    fArrowAnimation->setKeyValueAt(0.5, double(ArrowAnimationDistance));
    fArrowAnimation->setEndValue(0.0);
    fArrowAnimation->setLoopCount(-1);
    connect(fArrowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& V) {
      fArrowOffset = V.toDouble();
      if (fArrowSide) PlaceArrows(fArrowSide);
    });
  }
  const int Previous = fArrowSide;
  if (AOn && Arrow->isVisibleTo(Side == 1 ? DropInclude : DropExclude)) {
    fArrowSide = Side;
    if (fArrowAnimation->state() != QAbstractAnimation::Running) fArrowAnimation->start();
  } else {
    fArrowAnimation->stop();
    fArrowSide = 0;
    fArrowOffset = 0;
  }
  if (Previous && Previous != fArrowSide) PlaceArrows(Previous);
}

void TfmMain::NoteUserInput(QWidget* Target, QEvent* E) {
  if (!Target || Target->window() != this || !lbInclude || !lbExclude || !cleDirectory) return;
  if (E->type() == QEvent::KeyPress) {
    // Escape closes a tip, Tab passes through a control and a lone modifier starts a shortcut: none of them is
    // work in a control (where Tab leads, the focus tells).
    const int Key = static_cast<QKeyEvent*>(E)->key();
    if (Key == Qt::Key_Escape || Key == Qt::Key_Tab || Key == Qt::Key_Backtab || Key == Qt::Key_Shift ||
        Key == Qt::Key_Control || Key == Qt::Key_Alt || Key == Qt::Key_Meta || Key == Qt::Key_AltGr)
      return;
  }
  auto Within = [Target](QWidget* W) { return Target == W || W->isAncestorOf(Target); };
  if (Within(lbInclude)) {
    fListChosenByUser = 1;
  } else if (Within(lbExclude)) {
    fListChosenByUser = 2;
  } else if (Within(cleDirectory) || Target->isAncestorOf(lbInclude) || Target->isAncestorOf(lbExclude) ||
             Target->isAncestorOf(cleDirectory)) {
    // The path edit keeps the choice; a container of the lists gets only what they passed on.
  } else {
    fListChosenByUser = 0;
  }
}

bool TfmMain::eventFilter(QObject* Watched, QEvent* E) {
  for (QListWidget* Lb : {lbInclude, lbExclude}) {
    if (!Lb) continue;
    const int Side = Tag(Lb);
    if (Watched == Lb->viewport()) {
      switch (E->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
          auto* D = static_cast<QDragMoveEvent*>(E);
          if (!DropInclude->isEnabled()) {
            D->ignore();
            return true;
          }
          D->setDropAction(Qt::LinkAction);
          D->accept();
          SetActiveFolderList(Side);
          SetDropArrowsAnimation(true);
          return true;
        }
        case QEvent::DragLeave:
          SetDropArrowsAnimation(false);
          return true;
        case QEvent::Drop: {
          auto* D = static_cast<QDropEvent*>(E);
          D->setDropAction(Qt::LinkAction);
          D->accept();
          DropFolders(Side, D->mimeData());
          return true;
        }
        case QEvent::MouseButtonPress: {
          auto* M = static_cast<QMouseEvent*>(E);
          SetActiveFolderList(Side);
          QListWidgetItem* Item = Lb->itemAt(M->position().toPoint());
          if (Item && Item->isSelected() && M->button() == Qt::LeftButton &&
              M->position().x() < DeleteIconSpace + 2) {
            ItemDeleteIconClick(Lb, Lb->row(Item));
            return true;
          }
          if (!Item && HasStep1Control(Settings.ComparisonMode(), s1ProviderFolders)) {
            DeferCommand([this, Side] { lSelectFoldersDClick(Side); });
          }
          break;
        }
        case QEvent::MouseButtonDblClick: {
          auto* M = static_cast<QMouseEvent*>(E);
          if (Lb->itemAt(M->position().toPoint())) {
            bRemoveClick();
            return true;
          }
          break;
        }
        case QEvent::MouseMove: {
          auto* M = static_cast<QMouseEvent*>(E);
          QListWidgetItem* Item = Lb->itemAt(M->position().toPoint());
          const bool OnDeleteIcon = Item && Item->isSelected() && M->position().x() < DeleteIconSpace + 2;
          Lb->viewport()->setCursor(OnDeleteIcon ? Qt::PointingHandCursor : Qt::ArrowCursor);
          if (OnDeleteIcon) {
            ShowToolTip(Lb, T(QStringLiteral("Remove folder(s)")));
          } else if (Item && IsListBoxItemTextTruncated(Lb, Item)) {
            ShowToolTip(Lb, Item->text());
            SetStatusInfo(Item->text());
          } else if (!Item && !StatusText->text().isEmpty()) {
            FreeToolTip();
            SetStatusInfo(QString());
          }
          break;
        }
        case QEvent::Resize:
          LayoutDropZones(false);
          break;
        default:
          break;
      }
    } else if (Watched == Lb && E->type() == QEvent::KeyPress) {
      auto* K = static_cast<QKeyEvent*>(E);
      if (K->key() == Qt::Key_Delete && fActiveStep == 1 && !Lb->selectedItems().isEmpty()) {
        SetActiveFolderList(Side);
        bRemoveClick();
        return true;
      }
    } else if (Watched == Lb && E->type() == QEvent::FocusIn) {
      // The focus makes the list active for its buttons and keys; which list a typed path goes to is the user's
      // own choice (NoteUserInput).
      SetActiveFolderList(Side);
    }
  }
  if ((Watched == rcBgInclude || Watched == rcBgExclude) && E->type() == QEvent::Resize) LayoutDropZones(false);
  return TZuqForm::eventFilter(Watched, E);
}
