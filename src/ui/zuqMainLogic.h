#pragma once
// The main window's decisions, kept free of widgets so they run and are tested without a display: what the
// start-up reads from its command line, how a comparison mode shows in the window (wording, what is shown and
// enabled), what the scan-mode menu and a mode switch do, how step 1 stores its folder lists, masks, size limits
// and window bounds per mode, which typed, dropped or handed-over folders are taken, how the drop-zone captions
// fit, where a dialog is centred and which close question is asked. TfmMain (zuqMain) only applies them to its
// controls.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/zuqModes.h"

class TZuqIniFile;

namespace MainLogic {

// ---- mode groups ----
// The file modes (0 to 3 and 10) and the mail and contact modes (4, 5, 12, 13), from core/zuqModes.h.
using ::IsFileMode;
using ::IsMailOrContactMode;
// Modes whose folder lists are the mail scanner's or have no step-1 folders at all: 4 to 9, 12, 13.
bool HasNoDropHints(std::uint8_t Mode);
// The mask edits and their "Select..." buttons work in 0 to 3 and 9 to 11.
bool MaskControlsEnabled(std::uint8_t Mode);
// The size-limit boxes work everywhere but in the e-mail and contact modes.
bool SizeLimitsEnabled(std::uint8_t Mode);

// ---- start-up ----
// The wait request of the command line (Args[0] is the program): with at least two arguments, the first of
// Args[0 .. size-2] equal to "-wait" or "/wait" (letters A-Z lowered) takes the next argument as N. True, with
// Seconds = N, when N is an integer; a negative N gives true and Seconds < 0 (no sleep).
bool ParseWaitRequest(const QStringList& Args, int& Seconds);
// The command line asks for the usage ("--help" or "-h" after the program's name): it is printed and nothing
// starts, so the word is never taken for a folder.
bool IsUsageRequest(const QStringList& Args);
// The usage, as the manual page gives the command line.
const char* UsageText();
// The command line asks for the version ("--version" after the program's name): it is printed and nothing starts.
bool IsVersionRequest(const QStringList& Args);
// "twinlark " and the version, with a line end.
QString VersionText();

// ---- scan-mode menu ----
// The twelve items of the menu in their order, with the mode each stands for (0 = the last file-search mode).
inline constexpr int ScanModeMenuItemCount = 14;
// The object names of the items ("miFileSearch", ...) and their captions ("File Search", ...).
const char* ScanModeMenuItemName(int Position);
const char* ScanModeMenuItemCaption(int Position);
// The mode of the item at Position; 0 for any position outside the menu.
std::uint8_t ScanModeForMenuPosition(int Position);
// The item ticked for Mode (File Search for 0 to 2); -1 for the Outlook modes, which leave the ticks alone.
int ScanModeMenuPositionToTick(std::uint8_t Mode);
// The item whose caption names Mode in the mode caption.
int ScanModeCaptionPosition(std::uint8_t Mode);
// Whether the item at Position is shown in the menu (iPhoto, Photos and the two Outlook items are not).
bool ScanModeMenuItemShown(int Position);

// ---- a forced mode and what a mode switch makes stale ----
struct TModeSwitch {
  std::uint8_t NewMode = 0;
  bool NewMasterSelect = false;
  // The value LastFileSearchMode takes (the old one when unchanged).
  std::uint8_t NewLastFileSearchMode = 0;
};
// The forced mode of the scan-mode menu applied to the old state: 0 restores LastFileSearchMode; the master
// flag becomes (forced = 10); an old mode below 3 is remembered as the last file-search mode.
TModeSwitch ForcedModeSwitch(std::uint8_t ForcedMode, std::uint8_t OldMode, std::uint8_t LastFileSearchMode);

struct TModeSwitchPlan {
  bool ClearResults = false;          // results of the old mode are stale
  bool ReloadFolderLists = false;     // both lists emptied and loaded in full for the new mode
  bool CleanupScannerPlugin = false;  // the engine lets go of its mail/contact scanner
};
// What changes between (OldMode, OldMaster) and (NewMode, NewMaster): entering or leaving mode 3 clears the
// results; crossing between a mode below 4 and one from 4 up clears, releases the scanner plug-in and reloads;
// two different modes from 4 up clear and reload; a change of the master-select state below mode 4 reloads.
TModeSwitchPlan PlanModeSwitch(std::uint8_t OldMode, bool OldMasterSelect, std::uint8_t NewMode,
                               bool NewMasterSelect);

// ---- how a mode shows ----
enum class TPreviewRule : std::uint8_t {
  HideAll,        // e-mail and contact modes: the preview is off and its panel hidden
  KeepAsIs,       // photo and cloud modes: the preview stays as it is
  FromSettings    // the preview button follows the setting ShowPreview
};
struct TModeView {
  bool StarVisible = false;               // imgStar: the include list holds the master folders
  bool MaskEditsReadOnly = false;         // the music masks are chosen through the dialog only
  bool MaskControlsEnabled = false;
  bool SizeLimitsEnabled = false;
  bool UncheckSizeLimits = false;         // e-mail and contact modes clear both boxes
  bool PreviewButtonVisible = false;
  bool CategoryButtonsVisible = false;
  bool IPhotoNoteVisible = false;
  QString IPhotoNoteText;                 // English; translated by the window
  TPreviewRule Preview = TPreviewRule::FromSettings;
  bool UndoVisible = false;
  bool ArchiveDocumentOtherEnabled = true;  // not in the iTunes library mode
  // Wording (English).
  QString Text3;
  QString Text4Visible;   // Text4 while Text3 is shown
  QString Text4Hidden;    // Text4 while Text3 is hidden
  QString DeleteFile, OpenFileWithAssocProg, OpenFileFolder, SelectOriginal, AllButFolder, AllButFolderSub,
      AllButCustomFolder;
};
TModeView ModeView(std::uint8_t Mode, bool MasterSelect, bool PhotoCanPreviewFile);

// The per-mode controls of step 1 (ReinitDirectoryControlsView).
struct TDirectoryControlsView {
  QString AddFolderCaption;         // English
  bool DropboxRefreshVisible = false;
  bool SelectFoldersBarVisible = false;
  int FolderAreaTopMargin = 22;
};
TDirectoryControlsView DirectoryControlsView(std::uint8_t Mode);

// The exclude list's zone is hidden in the modes without an exclude list (contacts, Photos, Outlook contacts).
bool ExcludeZoneVisible(std::uint8_t Mode);

// The drop hints and arrows (HideTxtDropFodersTimerTimer).
struct TDropHintsInput {
  std::uint8_t Mode = 0;
  bool MasterSelect = false;
  QString LanguageCode;
  bool IncludeEmpty = true;
  bool ExcludeEmpty = true;
  bool ListsTooSmall = false;  // a list is lower than its hint
  int ActiveFolderList = 1;
};
struct TDropHints {
  bool IncludeVisible = false, ExcludeVisible = false;
  QString IncludeText, ExcludeText;  // English, without the two leading blanks
  bool LeadingBlanks = false;        // "en": the translated text is preceded by two blanks
  bool IncludeArrowsVisible = false, ExcludeArrowsVisible = false;
};
TDropHints DropHints(const TDropHintsInput& In);

// The size units of the limit boxes.
inline constexpr int SizeUnitCount = 4;  // "B", "KB", "MB", "GB"

// ---- step-1 storage ----
// The keys of the two folder lists of a mode in section "User"; both empty when the mode stores no lists (4, 5,
// 12, 13).
struct TFolderListKeys {
  QString Left, Right;
};
TFolderListKeys FolderListKeys(std::uint8_t Mode, bool MasterSelect);
inline constexpr const char* MusicMasks =
    "*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA";
// The include mask a scan starts with when the edit is empty: the music masks in mode 3, "*.*" otherwise.
QString DefaultIncludeMask(std::uint8_t Mode);
// The mask keys of a mode: the music masks in mode 3, the ordinary ones otherwise.
struct TMaskKeys {
  QString Include, Exclude, IncludeDefault;
};
TMaskKeys MaskKeys(std::uint8_t Mode);

// A folder list as stored: the hexadecimal text (upper case) of the folder-list bytes of the settings
// (EncodeFolderLines: byte-order mark, entries in UTF-8 each followed by CR LF, line breaks inside escaped).
QString EncodeFolderList(const QStringList& Folders);
// The reader accepts the bytes with or without the byte-order mark; text that is not hexadecimal pairs through
// and through is a corrupt list and reads as empty (Ok false).
QStringList DecodeFolderList(const QString& Hex, bool* Ok = nullptr);

// What step 1 stores per mode.
struct TStep1Storage {
  QStringList Include, Exclude;
  QString IncludeMasks, ExcludeMasks;
  bool CheckMin = false, CheckMax = false;
  double MinValue = 0, MaxValue = 0;
  int MinSize = 1, MaxSize = 1;  // unit positions
  // The window's normal bounds; written only while the window is not maximised.
  bool Maximized = false;
  QRect Bounds;
  bool HasBounds = false;  // read: "MainFormTop" was present
};
// Writes the storage of Mode in the order of the settings file: the two lists (none in the e-mail and contact
// modes), the masks (left as stored in the e-mail and contact modes, whose edits are empty), the limits and the
// bounds (none while maximised).
void WriteStep1Storage(TZuqIniFile& Ini, std::uint8_t Mode, bool MasterSelect, const TStep1Storage& S);
// Reads the masks and, unless MasksOnly, the lists, limits and bounds of Mode. The e-mail and contact modes read
// no lists (empty). A corrupt list reads as empty. Unit positions outside 0..3 read as 1.
void ReadStep1Storage(const TZuqIniFile& Ini, std::uint8_t Mode, bool MasterSelect, bool MasksOnly,
                      TStep1Storage& S);

// The bounds a stored geometry gives: width and height at least 885 x 600, top and left below 1 become 0.
QRect RestoredBounds(const QRect& Stored);
// Stored bounds on the screen the window opens on (free area Available, the window manager's Frame): made
// smaller (not below the minimum) until the framed window fits, then moved as little as needed so that it lies on
// the screen (its top left corner first, where the screen is smaller than the minimum). A window that fits stays
// as it was.
QRect FitBoundsToScreen(const QRect& Bounds, const QRect& Available, const QMargins& Frame);
inline constexpr int MainMinWidth = 885;
inline constexpr int MainMinHeight = 600;
// The window's design size, its size on a first start where the screen has room for it.
inline constexpr int MainDefaultWidth = 1048;
inline constexpr int MainDefaultHeight = 766;
// The inner bounds of a window without stored bounds on a screen whose free area is Available, framed by the
// window manager's Frame: Wanted (the design size on a first start), made smaller (not below the minimum) until
// the framed window fits, and centred so that its frame stays on the screen where it fits.
QRect DefaultBounds(const QRect& Available, const QMargins& Frame,
                    const QSize& Wanted = QSize(MainDefaultWidth, MainDefaultHeight));

// ---- folders ----
// A folder path as the lists hold it: with exactly one trailing "/" (the root stays "/").
QString WithTrailingSlash(const QString& Path);
// A virtual folder's display path as the lists hold it: with one trailing backslash.
QString VirtualFolderListPath(const QString& DisplayPath);
// A path typed into the path edit: trimmed, runs of "/" made single, a trailing "/" added; empty for blank text.
QString NormaliseTypedPath(const QString& Text);
// The conflict of adding Path to one list while OtherList holds the other side's folders: the same folder, or,
// when the other list is the include list, an include folder inside Path; when it is the exclude list, Path
// inside an exclude folder. Case-sensitive, on whole path components. Returns the first conflicting entry of
// OtherList, empty when none.
QString FolderOverlap(const QString& Path, const QStringList& OtherList, bool OtherIsIncludeList);
// The characters of Text refused in an exclude mask typed as a path: '"', '<', '>', '|' (each once, in this
// order).
QString RefusedExcludeMaskChars(const QString& Text);
// The characters of Text refused in a mask edit: '"', '/', ':', '<', '>', '\', '|' (each once, in this order).
QString RefusedMaskEditChars(const QString& Text);
// Text without its last refused mask-edit character.
QString RemoveLastRefusedMaskChar(const QString& Text);

// Why Path cannot go into a folder list: the English sentence (a translation key, "%s" standing for the path),
// or nullptr when Path is a folder. Error gets the system's errno when the path could not be looked at for a
// reason other than its absence; the sentence then ends in a colon, for the system's text to follow.
const char* FolderPathProblem(const QString& Path, int& Error);

// The folders handed over from another start (AddIncludeFolders): each path that names an existing folder and
// is not yet listed (compared with a trailing "/") is either added or refused by the special-folder check.
// Absolute paths that name no folder are handed back in NotFolders (the start-up switch and its number are
// not paths).
enum class TDropWarning : std::uint8_t { None, SysApp, Hidden, Exclusion, Various };
struct TAddFoldersPlan {
  QStringList ToAdd;  // with a trailing "/"
  QStringList NotFolders;
  TDropWarning Warning = TDropWarning::None;
};
using TFolderExistsFunc = std::function<bool(const QString& Path)>;
// Returns true when the folder is refused, with the reason code (2 system or application folder, else hidden).
using TSpecialFolderFunc = std::function<bool(const QString& Path, int& Reason)>;
TAddFoldersPlan PlanAddIncludeFolders(const QStringList& Paths, const QStringList& Listed,
                                      const TFolderExistsFunc& FolderExists, const TSpecialFolderFunc& Special);

// The paths a drop hands to a list: nothing outside the file modes; every dropped existing folder is taken as
// itself, with a trailing "/" (the desktop folder too: here it is a folder like any other); files are ignored.
QStringList DroppedFolders(const QStringList& Dropped, std::uint8_t Mode, const TFolderExistsFunc& FolderExists);

// The import buttons: a duplicate list or a saved scan holds files, so they serve the file modes only.
bool ImportListEnabled(std::uint8_t Mode);

// ---- drop-zone captions ----
// The widest line of Text (lines split at CR LF) measured by Measure; 0 for empty text, never below MinWidth.
double MeasureMultilineWidth(const std::function<double(const QString& Line)>& Measure, const QString& Text,
                             double MinWidth);
// The fit of a caption: its font size (pixels) and width. K arrows of ArrowImageWidth stand beside it with the
// gap 10 and the spacing 30; a caption that does not fit at 34 shrinks in proportion. MeasureAt gives the
// caption's width at a font size. An empty caption keeps 34 and the slack width; the width never exceeds the
// zone, and Visible is false when even the smallest size does not fit.
struct TCaptionFit {
  int FontSize = 34;
  double Width = 0;
  bool Visible = true;
};
inline constexpr int DropCaptionFontSize = 34;
inline constexpr int DropCaptionMinFontSize = 8;
TCaptionFit FitDropCaption(double ZoneWidth, int ArrowCount, double ArrowImageWidth,
                           const std::function<double(int FontSize)>& MeasureAt);

// ---- result-grid columns ----
// The eight music-tag columns in the order of their menu items (and of the bits of MusicTagsOptions).
inline constexpr int MusicColumnCount = 8;
struct TColumnSet {
  std::vector<int> Columns;  // TResultColumn values, the check column first
  bool MenuChecked[MusicColumnCount] = {};
  bool MenuEnabled[MusicColumnCount] = {};
};
// The columns of the grid for Mode: the mode's base layout (with the two library columns while duplicates are
// shown with the media libraries), then the wanted music-tag columns when they are offered (mode 3, or a
// plug-in with music tags). A tag column is wanted when it takes part in the comparison (its bit in
// MusicTagsBits) or the user asked for it (MenuWanted); a tag that takes part cannot be hidden.
TColumnSet ResultColumns(std::uint8_t Mode, bool ShowMediaLib, bool PluginHasMusicTags, std::uint32_t MusicTagsBits,
                         const bool (&MenuWanted)[MusicColumnCount]);
// The header text of a column in Mode (English).
QString ResultColumnHeader(int Column, std::uint8_t Mode);

// ---- centring ----
// Where AlignCenter puts a window of size Form over the main window's outer bounds Main: centred; the bounds are
// the primary screen, or the virtual screen when the main window reaches past the primary screen's right edge;
// a negative left or top becomes 0; a window that still does not fit is centred on the primary screen (or, on
// another monitor, in the area right of the primary screen, vertically by the primary screen's height).
QPoint AlignCenterPos(const QRect& Main, const QSize& Form, const QRect& Primary, const QRect& Virtual);

// ---- closing ----
enum class TCloseQuestion : std::uint8_t { None, Plain, WithUndoNote };
// None when confirmations are off or the user already confirmed; the undo note when the mode has undo (0-3, 7,
// 10), a batch was done and the engine still holds items.
TCloseQuestion CloseQuestion(bool ShowConfMessages, bool UserConfirm, std::uint8_t Mode, int ActionNo,
                             int RealItemCount);

}  // namespace MainLogic
