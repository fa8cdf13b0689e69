#include "ui/zuqProgram.h"

#include <QApplication>
#include <QFileInfo>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QThread>

#include <cstdio>
#include <exception>
#include <memory>

#include "core/zuqUtilsFormat.h"
#include "core/zuqScanLog.h"
#include "core/zuqUtilsQueue.h"
#include "core/zuqQueueListener.h"
#include "core/zuqUtilsShell.h"
#include "engine/zuqMLIntf.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqUndo.h"
#include "engine/zuqUnits.h"
#include "plugins/cloud/ui/zuqCloudUi.h"
#include "ui/dialogs/zuqHelpDialogs.h"
#include "ui/zuqCloseSignals.h"
#include "ui/zuqCustomFonts.h"
#include "ui/dialogs/zuqFileMask.h"
#include "ui/dialogs/zuqSettingsForm.h"
#include "ui/zuqDialogHooks.h"
#include "ui/zuqDialogs.h"
#include "ui/zuqLanguageController.h"
#include "ui/zuqMain.h"
#include "ui/zuqMainLogic.h"
#include "ui/zuqUndoForm.h"
#include "ui/zuqUtilsGui.h"
#include "imaging/zuqPictureReader.h"


namespace {

template <typename F, typename... A>
auto Call(const F& Fn, A&&... Args) {
  using R = decltype(Fn(std::forward<A>(Args)...));
  if constexpr (std::is_void_v<R>) {
    if (Fn) Fn(std::forward<A>(Args)...);
  } else {
    return Fn ? Fn(std::forward<A>(Args)...) : R{};
  }
}

}  // namespace

int RunProgramStartup(const QStringList& Args, const TStartupSteps& Steps) {
  int WaitSeconds = 0;
  const bool WaitRequested = MainLogic::ParseWaitRequest(Args, WaitSeconds);
  // A start that finds the program running only hands its arguments over: asked first, before the settings,
  // the log and the application object, so it ends at once and leaves no log file of its own. A wait request
  // waits first: the instance running now may be about to end.
  bool InstanceChecked = false;
  if (!WaitRequested && Steps.CheckSingleInstance) {
    if (!Steps.CheckSingleInstance()) {
      try {
        Call(Steps.QueueCommandLine);
      } catch (...) {
        // Nothing was handed over then; the hand-over's status says so.
      }
      return Call(Steps.FinishHandOver);
    }
    InstanceChecked = true;
  }

  Call(Steps.InitUnits);
  Call(Steps.SetNoFocusEffect);

  // A remote session draws in software without a test; otherwise an earlier or a present drawing failure does.
  bool Software = Call(Steps.IsRemoteSession);
  if (!Software) Software = Call(Steps.CheckHwProblems);
  Call(Steps.SetSoftwareRasteriser, Software);

  StartedWithWait = WaitRequested;
  for (int I = 0; I < WaitSeconds; ++I) Call(Steps.Sleep, 1000);

  Call(Steps.CreateApplication);
  if (Steps.CheckGraphicsSubsystem && !Steps.CheckGraphicsSubsystem()) {
    // Not translated: the translations are not running yet.
    Call(Steps.ShowGraphicsError,
         QStringLiteral("Error initializing the graphics subsystem.\r\nThe image codecs of Qt 6 do not work: reinstall "
                        "the package libqt6gui6."));
    Call(Steps.FinalizeUnits);
    return 0;
  }

  try {
    Call(Steps.QueueCommandLine);
  } catch (...) {
    // The arguments are then simply not handed over.
  }

  if (!InstanceChecked && Steps.CheckSingleInstance && !Steps.CheckSingleInstance()) {
    const int Status = Call(Steps.FinishHandOver);
    Call(Steps.FinalizeUnits);
    return Status;
  }

  Call(Steps.InitLanguage);
  Call(Steps.CreateMainWindow);
  Call(Steps.InstallHooks);
  Call(Steps.RunMessageLoop);
  Call(Steps.FinalizeUnits);
  return 0;
}

// =========================================================================================================
// The real steps


namespace {

// No focus glow for the mouse: a control clicked shows no focus frame. A control reached with the keyboard
// (Tab, a shortcut) shows it, or a keyboard user could not tell where a key would go.
class TNoFocusGlowStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                     const QWidget* Widget) const override {
    if (Element == PE_FrameFocusRect && !(Option && (Option->state & State_KeyboardFocusChange))) return;
    QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
  }
};

std::unique_ptr<TQueueListener> gQueueListener;

// How long a second start keeps offering its folders to a running instance that does not take them yet (it
// may still be starting).
constexpr int HandOverWaitMs = 5000;

// A session reached over the network (remote desktop or a forwarded display) draws in software.
bool IsRemoteSessionEnv() {
  return !qEnvironmentVariableIsEmpty("XRDP_SESSION") || !qEnvironmentVariableIsEmpty("SSH_CONNECTION") ||
         !qEnvironmentVariableIsEmpty("SSH_CLIENT");
}

QString RunningProgramPath(const char* Argv0) {
  const QString Self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!Self.isEmpty()) return Self;
  return QFileInfo(QString::fromLocal8Bit(Argv0)).absoluteFilePath();
}

}  // namespace

void InstallMainWindowDialogs() {
  InstallFileMaskDialogs();
  InstallSettingsDialogs();
}

void InstallMainWindowHooks(TfmMain* Main) {
  InstallMainWindowActivator(Main);
  gQueueListener = std::make_unique<TQueueListener>();
  gQueueListener->OnQueueAdd = [] {
    GetLogger().WriteLog(QStringLiteral("Another start of the program on display \"%1\" handed its command line to this "
                                        "window (process %2)")
                             .arg(InstanceDisplayName())
                             .arg(QCoreApplication::applicationPid()),
                         lsvInfo);
    if (fmMain) fmMain->CheckShellQueue();
  };
  gQueueListener->OnActivate = [] {
    GetLogger().WriteLog(QStringLiteral("Another start of the program on display \"%1\" asked for this window")
                             .arg(InstanceDisplayName()),
                         lsvInfo);
    ActivateMainWindow();
  };
  gQueueListener->Start();
  InstallUndoErrorLogWindow(Main);
  // The read-only and master-file questions, the media-library and bridging messages and the settings'
  // message dialogs, all through Dialogs().
  InstallDialogHooks();
  SelectionHooks.IsMainWindowAlive = [] { return fmMain && !fmMain->Exiting(); };
  MediaLibUiHooks.SetStatusText = [](const QString& Text) {
    if (fmMain) fmMain->SetStatusInfo(Text);
  };
  MediaLibUiHooks.RepaintMainWindow = [] {
    if (fmMain) fmMain->repaint();
  };
  MediaLibUiHooks.ProcessMessages = [] {
    if (fmMain) fmMain->ProcessMessages();
  };
  UndoHooks.ProcessMainMessages = [] {
    if (fmMain) fmMain->ProcessMessages();
  };
  UndoHooks.StopRequested = [] { return fmMain && fmMain->StopRequested(); };
  ProcessingHooks.StopRequested = [] { return fmMain && fmMain->StopRequested(); };
  // A logout (SIGTERM) or a lost terminal (SIGHUP) closes the window as its close button does.
  InstallCloseSignals([](int Signal) {
    if (fmMain) fmMain->CloseBySignal(Signal);
  });
  SetUtilsTranslator([](const QString& Text) { return TranslateText(Text); });
  // A full save that switched the language lays out the step-1 controls again.
  SettingsHooks.AfterApplyLanguage = [] {
    if (fmMain) fmMain->ReinitDirectoryControlsView();
  };
}

void RemoveMainWindowHooks() {
  if (gQueueListener) gQueueListener->Stop();
  gQueueListener.reset();
  SetMainWindowActivator(nullptr);
  InstallUndoErrorLogWindow(nullptr);
  SelectionHooks.IsMainWindowAlive = nullptr;
  MediaLibUiHooks.SetStatusText = nullptr;
  MediaLibUiHooks.RepaintMainWindow = nullptr;
  MediaLibUiHooks.ProcessMessages = nullptr;
  UndoHooks.ProcessMainMessages = nullptr;
  UndoHooks.StopRequested = nullptr;
  ProcessingHooks.StopRequested = nullptr;
  RemoveCloseSignals();
  SettingsHooks.AfterApplyLanguage = nullptr;
}

int ProgramStartup(int argc, char** argv) {
  QStringList Args;
  for (int I = 0; I < argc; ++I) Args << QString::fromLocal8Bit(argv[I]);
  if (MainLogic::IsUsageRequest(Args)) {
    std::fputs(MainLogic::UsageText(), stdout);
    return 0;
  }
  if (MainLogic::IsVersionRequest(Args)) {
    std::fputs(MainLogic::VersionText().toUtf8().constData(), stdout);
    return 0;
  }
  int AppArgc = argc;
  bool NoFocusGlow = false;
  std::unique_ptr<QApplication> App;
  std::unique_ptr<TfmMain> Main;

  TStartupSteps S;
  S.InitUnits = [&] {
    InstallCloudSources();
    twinlark::pictures::InstallFormatPictureDecoder();
    InitTwinlarkUnits(RunningProgramPath(argv[0]));
    InstallHelpDialogs();
  };
  S.FinalizeUnits = [&] {
    RemoveMainWindowHooks();
    Main.reset();
    TLanguageController::Finalize();
    FinalizeTwinlarkUnits();
    App.reset();
  };
  S.SetNoFocusEffect = [&] { NoFocusGlow = true; };
  S.IsRemoteSession = [] { return IsRemoteSessionEnv(); };
  S.CheckHwProblems = [] { return CheckHwProblems(); };
  S.SetSoftwareRasteriser = [](bool Software) {
    if (Software) QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
  };
  S.Sleep = [](int Ms) { QThread::msleep(static_cast<unsigned long>(Ms)); };
  S.CreateApplication = [&] {
    // Both X11 and Wayland: X11, where window placement and activation work.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "xcb");
    App = std::make_unique<QApplication>(AppArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Twinlark"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TWINLARK_VERSION));
    QStyle* Base = QStyleFactory::create(QStringLiteral("Fusion"));
    if (NoFocusGlow) QApplication::setStyle(new TNoFocusGlowStyle(Base));
    else if (Base) QApplication::setStyle(Base);
    InitResourceFontCollection();
  };
  S.CheckGraphicsSubsystem = [] { return CheckGraphicsSubsystem(); };
  S.ShowGraphicsError = [](const QString& Text) { Dialogs().MessageDlg(Text, mtError, mbOK); };
  S.QueueCommandLine = [&] { QueueCommandLine(argc, argv); };
  S.CheckSingleInstance = [] { return CheckSingleInstance(); };
  S.FinishHandOver = [argc] {
    // A start that ends here says why: without it a start from a terminal ended with no window and no word.
    const bool Taken = FinishQueueHandOver(HandOverWaitMs);
    std::fputs(HandOverNotice(RunningInstance(), argc > 1, Taken).toLocal8Bit().constData(), stderr);
    return Taken ? 0 : 1;
  };
  S.InitLanguage = [] { TLanguageController::Initialize(); };
  S.CreateMainWindow = [&] {
    InstallMainWindowDialogs();
    Main = std::make_unique<TfmMain>();
  };
  S.InstallHooks = [&] { InstallMainWindowHooks(Main.get()); };
  S.RunMessageLoop = [&] {
    Main->show();
    return QApplication::exec();
  };
  return RunProgramStartup(Args, S);
}
