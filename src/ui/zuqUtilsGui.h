#pragma once
// The shell and window services that need Qt Gui or Widgets: the drawing checks of the start-up, bringing a
// window to the front, the folder picker, and opening files, folders, "Open With", properties and the trash in
// the desktop's programs. Programs are always started with argument lists, never through a shell command line.
// Everything the user sees or the desktop is asked goes through ShellGuiHooks, so tests run headless.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QFont;
class QWidget;

struct TShellGuiHooks {
  // Hands a URL to the desktop (the opener below when unset).
  std::function<bool(const QUrl& Url)> OpenUrl;
  // The desktop's opener, run with the address as its one argument. Its exit status says whether a program took
  // the address; it may wait for the program it started and fail late, so it is watched until it ends.
  QString OpenerProgram = QStringLiteral("xdg-open");
  // Runs a program and waits up to TimeoutMs; its exit code, or -1 when it could not run or did not end. Set, it
  // also stands in for the programs that are otherwise started without waiting (the "Open With" chooser).
  std::function<int(const QString& Program, const QStringList& Args, int TimeoutMs)> RunProcess;
  // The folder dialog: true with Chosen set when the user picked a folder.
  std::function<bool(const QString& Caption, const QString& Start, QWidget* Parent, bool AllowNewFolder,
                     QString& Chosen)>
      PickFolder;
  // The message dialog with the warning icon and an OK button.
  std::function<void(const QString& Text)> ShowWarning;
};
extern TShellGuiHooks ShellGuiHooks;

// ---- start-up checks ----
// True when a 1 x 1 image survives a round trip through the image codecs.
bool CheckGraphicsSubsystem();
// True when drawing failed before (the settings remember it) or fails now (then remembered and saved).
bool CheckHwProblems();

// ---- windows ---- (BringWindowToFront: zuqControlUtils)
// Brings the form to the front even when another program's window is active.
void ForceForegroundWindow(QWidget* Form);
// Makes Window the one ActivateMainWindow brings to the front (for a second start as well).
void InstallMainWindowActivator(QWidget* Window);
bool IsShiftKeyDown();

// ---- folder picker ----
// The folder dialog starting at Dir (when it is an existing folder). A folder in a permanent exclusion is
// refused (with the exclusion message) unless AllowExcluded. True, with Dir set (no trailing "/" except the
// root), only for an accepted folder.
bool BrowseForFolder(const QString& Caption, QString& Dir, QWidget* Parent, bool AllowExcluded, bool AllowNewFolder);
bool BrowseForFolders(const QString& Caption, const QString& InitialDir, QStringList& Dirs, QWidget* Parent,
                      bool AllowExcluded, bool AllowNewFolder);

// ---- shell operations ----
// None waits for the program it starts: each returns at once and watches the program, telling the user when it
// fails, however late. Each returns false only when it failed before returning (and has told it).
// A "file://" URL whose path is percent-encoded byte by byte (nothing but letters, digits, "-._~/%" remain).
QString EncodedFileUrl(const QString& Path);
// A document, folder or web address in its default program; no program to open it is told with the address.
bool ShellOpen(const QString& Target);
// The file in its default program; when that fails and OpenWithOnFailure, the desktop's "Open With" choice. When
// nothing opens it, OnFailure runs (by default the user is told, with the path).
bool OpenFileDefault(const QString& FileName, bool OpenWithOnFailure, std::function<void()> OnFailure = {});
// The desktop's "Open With" choice (the desktop portal's chooser); the default program when there is none. When
// nothing opens it, OnFailure runs (by default the user is told, with the path).
bool OpenFileWith(const QString& FileName, std::function<void()> OnFailure = {});
// The file manager showing Path (a file is selected in its folder; a folder is opened); without one the folder in
// its default program. False, after a warning to the user, when nothing could show it.
bool OpenInExplorer(const QString& Path);
// Calls a method of the file manager's D-Bus interface (ShowItems, ShowFolders, ShowItemProperties) with the
// file's URL; false when no file manager answered.
bool CallFileManager(const QString& Method, const QString& Path);
// A warning about a desktop request that failed (ShellGuiHooks.ShowWarning, else a message box).
void ShowShellError(const QString& Text);
// The trash in the file manager, else its folder of files in the default program; else the user is told.
bool OpenRecycleBin(QWidget* Owner = nullptr);
// The long-path warning; paths have no such limit here, so nothing calls it for a path's length.
void ShowLongPathMessage();

// ---- text measuring (user-interface thread) ----
// The width of Text in Font, on one line without wrapping (the widest line when Text holds line breaks);
// Size above 0 replaces the font's pixel size.
double GetTextWidth(const QFont& Font, const QString& Text, double Size = 0);
// The height of Text in Font measured the same way (one line's height for a text without line breaks).
double GetTextHeight(const QFont& Font, const QString& Text);
// Text itself when it is empty or narrower than MaxWidth; else its middle replaced by "...", characters leaving
// alternately left and right of it until the result is narrower than MaxWidth (empty when nothing fits).
void EllipsizeMiddle(const QFont& Font, const QString& Text, QString& S, double MaxWidth);
QString EllipsizeMiddle(const QFont& Font, const QString& Text, double MaxWidth);
// The control's height plus its top and bottom contents margins; 0 for nullptr.
double GetControlFullHeight(const QWidget* Label);
