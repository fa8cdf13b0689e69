#pragma once
// The program's main block: the start-up steps in their fixed order (a second start's early hand-over, units,
// drawing switches, the wait request, the graphics check, handing the arguments to a running instance, the
// single-instance decision, the translations, the main window with the hooks that reach it, the message loop).
// The order lives in RunProgramStartup over a table of steps, so a test runs it with recording stand-ins;
// ProgramStartup fills the table with the real steps.
#include <QString>
#include <QStringList>

#include <functional>

struct TStartupSteps {
  // Unit start (settings, plug-ins) and end.
  std::function<void()> InitUnits;
  std::function<void()> FinalizeUnits;
  // No focus glow anywhere.
  std::function<void()> SetNoFocusEffect;
  // The software rasteriser: in a remote session without testing, else when drawing failed before or fails now.
  std::function<bool()> IsRemoteSession;
  std::function<bool()> CheckHwProblems;
  std::function<void(bool Software)> SetSoftwareRasteriser;
  std::function<void(int Milliseconds)> Sleep;
  // The windowed application object.
  std::function<void()> CreateApplication;
  std::function<bool()> CheckGraphicsSubsystem;
  std::function<void(const QString& Text)> ShowGraphicsError;
  // Hands the arguments to the running instance (an exception is ignored).
  std::function<void()> QueueCommandLine;
  // False when another instance runs (it has been asked to come to the front).
  std::function<bool()> CheckSingleInstance;
  // A second start's exit status once its arguments were handed over: 0 when the running instance took them.
  std::function<int()> FinishHandOver;
  std::function<void()> InitLanguage;
  // The main window, then the hooks that reach it, then the message loop until it closes.
  std::function<void()> CreateMainWindow;
  std::function<void()> InstallHooks;
  std::function<int()> RunMessageLoop;
};

// Runs the start-up over Steps with the command line Args (Args[0] is the program). Without a wait request the
// single-instance check comes first, and a second start then only hands its arguments over. Returns 0, or the
// hand-over's status for a second start.
int RunProgramStartup(const QStringList& Args, const TStartupSteps& Steps);

// The real program: RunProgramStartup with the real steps.
int ProgramStartup(int argc, char** argv);

// The entries of the windows the main window opens from step 1 and its menu (mask selector, settings); set before
// the main window is made, as it enables those commands from them.
void InstallMainWindowDialogs();

// The hooks through which the core and the engine reach the windows, installed in this order: the main
// window's activator, the queue listener (CheckShellQueue, ActivateMainWindow), the undo error log window, the
// read-only question, the selection hooks (master question, window alive), the media-library and bridging
// messages, wait texts, message pumping and photo-scanner factory, the size-unit translator and the settings'
// message dialogs. Removed again by RemoveMainWindowHooks.
class TfmMain;
void InstallMainWindowHooks(TfmMain* Main);
void RemoveMainWindowHooks();
