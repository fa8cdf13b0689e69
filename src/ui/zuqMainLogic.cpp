/*
 * Pure decision functions for the main window, with no state beyond constant tables: the window
 * passes in modes, settings, screen rectangles and file-system callbacks, and applies what comes
 * back. They cover the command line, the scan-mode menu table, mode-switch plans and how a mode
 * shows, and the step-1 settings kept in the "User" section of the INI file. They also cover
 * window bounds, checks on typed, dropped and added folders, sizing of the drop-zone captions,
 * dialog centring, the close question and the result-grid columns. ReadStep1Storage and
 * WriteStep1Storage share their key choice through FolderListKeys and MaskKeys, so reading back
 * with the same mode and master flag finds what was written.
 */
#include "ui/zuqMainLogic.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>

#include <sys/stat.h>

#include "platform/zuqIniFile.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"

namespace MainLogic {

namespace {

// Every key that the step-1 storage reads or writes lives under this one section.
const QString SecUser = QStringLiteral("User");

// One scan-mode menu entry: its object name, its caption, the mode number it selects and whether
// the window shows it.
struct TMenuItem {
  const char* Name;
  const char* Caption;
  std::uint8_t Mode;
  bool Shown;
};
// Indexed by menu position, the number callers pass to the accessors below. Hidden rows keep their
// places, so the positions of the shown items never shift.
constexpr TMenuItem MenuItems[ScanModeMenuItemCount] = {
    {"miFileSearch", "File Search", 0, true},
    {"miEmailMode", "Email Mode", 4, true},
    {"miContactsScan", "Contacts Scan", 5, true},
    {"miMusicScan", "Music Scan", 3, true},
    {"miiPhotoScan", "iPhoto Scan", 0, false},
    {"miiTunesScan", "iTunes Scan", 7, true},
    {"miPhotosScan", "Photos Scan", 0, false},
    {"miGoogleCldsScan", "Google Drive", 9, true},
    {"miMasterMode", "Folder Comparison", 10, true},
    {"miDropBoxScan", "Dropbox Scan", 11, true},
    {"miOTLKMosx", "Outlook Mail", 12, false},
    {"miOTLKCosx", "Outlook Contacts", 13, false},
    {"miSimilarPictures", "Similar Pictures", 14, true},
    {"miSameMusic", "Same Music (by sound)", 15, true},
};

// Every accessor checks this first: an out-of-range position gives an empty name or caption, mode
// 0 and "not shown".
bool ValidPosition(int Position) { return Position >= 0 && Position < ScanModeMenuItemCount; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Mode groups

bool HasNoDropHints(std::uint8_t Mode) { return !HasStep1Control(Mode, s1DropHints); }
bool MaskControlsEnabled(std::uint8_t Mode) { return HasStep1Control(Mode, s1Masks); }
bool SizeLimitsEnabled(std::uint8_t Mode) { return HasStep1Control(Mode, s1SizeLimits); }

// ---------------------------------------------------------------------------------------------------------
// Start-up

bool ParseWaitRequest(const QStringList& Args, int& Seconds) {
  // A keyword needs a value after it, so at least two arguments are required. A keyword in the
  // last place has no value and is never matched.
  if (Args.size() < 2) return false;
  for (qsizetype I = 0; I + 1 < Args.size(); ++I) {
    // Only the letters A-Z are lowered, as the command line's keyword is ASCII.
    QString Arg = Args[I];
    for (QChar& C : Arg)
      if (C >= QLatin1Char('A') && C <= QLatin1Char('Z')) C = QChar(C.unicode() + 32);
    // The first "-wait" or "/wait" decides the result. A bad value after it returns false without
    // looking for a later keyword. Example: {"app", "/WAIT", "5"} lowers to "/wait" and sets
    // Seconds to 5.
    if (Arg != QLatin1String("-wait") && Arg != QLatin1String("/wait")) continue;
    const QString N = Args[I + 1];
    bool Ok = false;
    const int Value = N.toInt(&Ok);
    // toInt rejects anything that is not a whole number, so "5s" fails. Seconds is left untouched
    // on every false return.
    if (N.isEmpty() || !Ok) return false;
    Seconds = Value;
    return true;
  }
  return false;
}

// Starts at 1 so the program's own name is skipped. The flag counts anywhere after it.
bool IsUsageRequest(const QStringList& Args) {
  for (qsizetype I = 1; I < Args.size(); ++I)
    if (Args[I] == QLatin1String("--help") || Args[I] == QLatin1String("-h")) return true;
  return false;
}

const char* UsageText() {
  return "Usage: twinlark [-wait seconds] [folder ...]\n"
         "       twinlark --help\n"
         "       twinlark --version\n"
         "Find duplicate files and remove them safely, with undo.\n"
         "\n"
         "  -wait seconds  wait the given number of seconds before starting (also /wait)\n"
         "  folder         a folder to add to the folders to scan; relative names are taken\n"
         "                 from the current folder; a running window takes them and comes to the front\n"
         "  --help, -h     print this help and end\n"
         "  --version      print the version and end\n";
}

bool IsVersionRequest(const QStringList& Args) {
  for (qsizetype I = 1; I < Args.size(); ++I)
    if (Args[I] == QLatin1String("--version")) return true;
  return false;
}

// The version macro must expand to a string literal, since it is joined to the others at compile
// time.
QString VersionText() { return QStringLiteral("twinlark " TWINLARK_VERSION "\n"); }

// ---------------------------------------------------------------------------------------------------------
// Scan-mode menu

const char* ScanModeMenuItemName(int Position) { return ValidPosition(Position) ? MenuItems[Position].Name : ""; }
const char* ScanModeMenuItemCaption(int Position) {
  return ValidPosition(Position) ? MenuItems[Position].Caption : "";
}
std::uint8_t ScanModeForMenuPosition(int Position) { return ValidPosition(Position) ? MenuItems[Position].Mode : 0; }
bool ScanModeMenuItemShown(int Position) { return ValidPosition(Position) && MenuItems[Position].Shown; }

// An unknown mode gives -1, so no item is ticked.
int ScanModeMenuPositionToTick(std::uint8_t Mode) {
  const TModeRow& Row = ModeRow(Mode);
  // The Outlook modes name themselves by their own items, which are never ticked.
  if (Row.Kind == TModeKind::mkNone || Row.Source == TModeSource::msrOutlook) return -1;
  return Row.MenuSlot;
}

// Unlike the tick, this gives the slot even for the Outlook modes, so the caption can still name
// them.
int ScanModeCaptionPosition(std::uint8_t Mode) { return ModeRow(Mode).MenuSlot; }

// ---------------------------------------------------------------------------------------------------------
// Mode switch

TModeSwitch ForcedModeSwitch(std::uint8_t ForcedMode, std::uint8_t OldMode, std::uint8_t LastFileSearchMode) {
  TModeSwitch R;
  // The "File Search" item forces its first mode and stands for the file search used last.
  R.NewMode = ForcedMode == cmCrcAndSize ? LastFileSearchMode : ForcedMode;
  // Master selection is on exactly when the forced mode is the folder comparison.
  R.NewMasterSelect = IsFolderComparisonMode(ForcedMode);
  // The old mode is remembered only when it was a file search. Leaving a file search for another
  // mode keeps which search was in use, so the next "File Search" click returns to it.
  R.NewLastFileSearchMode = IsFileSearchMode(OldMode) ? OldMode : LastFileSearchMode;
  return R;
}

TModeSwitchPlan PlanModeSwitch(std::uint8_t OldMode, bool OldMasterSelect, std::uint8_t NewMode,
                               bool NewMasterSelect) {
  // Flags are only ever set to true here; any flag not set keeps its default.
  TModeSwitchPlan P;
  // Crossing the music-tags boundary clears the results even between two plain file modes.
  if (IsMusicTagsMode(OldMode) != IsMusicTagsMode(NewMode)) P.ClearResults = true;
  // Crossing the plain-file boundary clears the results, reloads the folder lists and cleans up
  // the scanner plugin.
  if (IsPlainFileMode(OldMode) != IsPlainFileMode(NewMode)) {
    P.ClearResults = true;
    P.ReloadFolderLists = true;
    P.CleanupScannerPlugin = true;
  } else if (!IsPlainFileMode(OldMode) && !IsPlainFileMode(NewMode) && OldMode != NewMode) {
    P.ClearResults = true;
    P.ReloadFolderLists = true;
  }
  // The master lists are stored apart from the include lists.
  if (OldMasterSelect != NewMasterSelect && IsPlainFileMode(NewMode)) P.ReloadFolderLists = true;
  return P;
}

// ---------------------------------------------------------------------------------------------------------
// How a mode shows

TModeView ModeView(std::uint8_t Mode, bool MasterSelect, bool PhotoCanPreviewFile) {
  TModeView V;
  const bool MailContact = IsMailOrContactMode(Mode);
  V.StarVisible = MasterSelect;
  V.MaskEditsReadOnly = HasStep1Control(Mode, s1MasksReadOnly);
  V.MaskControlsEnabled = MaskControlsEnabled(Mode);
  V.SizeLimitsEnabled = SizeLimitsEnabled(Mode);
  // Size limits are unticked in the e-mail and contact modes.
  V.UncheckSizeLimits = MailContact;
  const TModePreview Preview = ModePreview(Mode);
  // A photo-scanner preview depends on whether the scanner can preview a file; a hidden preview
  // always hides the button; every other kind shows it.
  if (Preview == TModePreview::mpHidden)
    V.PreviewButtonVisible = false;
  else if (Preview == TModePreview::mpPhotoScanner)
    V.PreviewButtonVisible = PhotoCanPreviewFile;
  else
    V.PreviewButtonVisible = true;
  V.CategoryButtonsVisible = ShowsCategoryBar(Mode);
  // The text is chosen by library, but the note shows only for the photo library modes.
  V.IPhotoNoteText = ModeLibrary(Mode) == TModeLibrary::mlPhotos ? QStringLiteral("PHOTOS MODE ONLY DISPLAYS PHOTOS")
                                                                 : QStringLiteral("IPHOTO MODE ONLY DISPLAYS PHOTOS");
  V.IPhotoNoteVisible = IsPhotoLibraryMode(Mode);
  // The same ModePreview value also sets the preview rule: hidden hides all, from-settings follows
  // the settings, and the rest keep the preview as it is.
  if (Preview == TModePreview::mpHidden)
    V.Preview = TPreviewRule::HideAll;
  else if (Preview == TModePreview::mpFromSettings)
    V.Preview = TPreviewRule::FromSettings;
  else
    V.Preview = TPreviewRule::KeepAsIs;
  V.UndoVisible = CanUndoActions(Mode);
  V.ArchiveDocumentOtherEnabled = IsCategoryEnabled(Mode, fcArchives);

  // The file words are the default; the mail test runs before the contact test.
  QString Noun = QStringLiteral("files"), Capital = QStringLiteral("Files"), One = QStringLiteral("file");
  if (IsMailMode(Mode)) {
    Noun = QStringLiteral("emails");
    Capital = QStringLiteral("Emails");
    One = QStringLiteral("email");
  } else if (IsContactMode(Mode)) {
    Noun = QStringLiteral("contacts");
    Capital = QStringLiteral("Contacts");
    One = QStringLiteral("contact");
  }
  V.Text3 = Capital + QStringLiteral(" Scanned:");
  V.Text4Visible = QStringLiteral(" Original ") + Capital + QStringLiteral(" + Duplicates:");
  V.Text4Hidden = QStringLiteral(" Original + Duplicates:");
  V.DeleteFile = QStringLiteral("Delete this ") + One;
  V.OpenFileWithAssocProg = QStringLiteral("Open ") + One + QStringLiteral(" with associated program");
  V.OpenFileFolder = QStringLiteral("Open the folder containing the ") + One;
  V.SelectOriginal = QStringLiteral("Keep ") + Noun + QStringLiteral(" with original names in each Duplicate Group");
  V.AllButFolder = QStringLiteral("Keep ") + Noun + QStringLiteral(" from this folder");
  V.AllButFolderSub = QStringLiteral("Keep ") + Noun + QStringLiteral(" from this folder and subfolders");
  V.AllButCustomFolder = QStringLiteral("Keep all ") + Noun + QStringLiteral(" in custom folder");
  return V;
}

TDirectoryControlsView DirectoryControlsView(std::uint8_t Mode) {
  TDirectoryControlsView V;
  const bool Provider = HasStep1Control(Mode, s1ProviderFolders);
  V.AddFolderCaption = Provider ? QStringLiteral("Add Dropbox Folder") : QStringLiteral("Add Folder");
  V.DropboxRefreshVisible = Provider;
  V.SelectFoldersBarVisible = HasStep1Control(Mode, s1SelectFolders);
  // A shown bar takes up the room, so the folder area sits closer to it (10 instead of 22).
  V.FolderAreaTopMargin = V.SelectFoldersBarVisible ? 10 : 22;
  return V;
}

bool ExcludeZoneVisible(std::uint8_t Mode) { return HasStep1Control(Mode, s1ExcludeList); }

TDropHints DropHints(const TDropHintsInput& In) {
  TDropHints H;
  const bool Provider = HasStep1Control(In.Mode, s1ProviderFolders);
  H.IncludeText = Provider ? QStringLiteral("Click to add folders here\r\nto INCLUDE in Dropbox scan")
                                : QStringLiteral("Drop folders here to\r\nINCLUDE in scan");
  // Master selection wins over a provider mode for the exclude text.
  if (In.MasterSelect)
    H.ExcludeText = QStringLiteral("Drop Folders Here to\r\nCompare with the Master Folder");
  else if (Provider)
    H.ExcludeText = QStringLiteral("Click to add folders here\r\nto EXCLUDE from scan");
  else
    H.ExcludeText = QStringLiteral("Drop folders here to\r\nEXCLUDE from scan");
  // Leading blanks are asked for only when the language code is exactly "en".
  H.LeadingBlanks = In.LanguageCode == QLatin1String("en");
  const bool ModeHides = HasNoDropHints(In.Mode);
  // A hint shows only over an empty list, in a mode that allows hints, and when the lists are
  // large enough. The arrows skip the size test, but they need their own list to be the active one
  // (1 for include, 2 for exclude) and no provider mode.
  H.IncludeVisible = In.IncludeEmpty && !ModeHides && !In.ListsTooSmall;
  H.ExcludeVisible = In.ExcludeEmpty && !ModeHides && !In.ListsTooSmall;
  H.IncludeArrowsVisible = In.IncludeEmpty && !ModeHides && In.ActiveFolderList == 1 && !Provider;
  H.ExcludeArrowsVisible = In.ExcludeEmpty && !ModeHides && In.ActiveFolderList == 2 && !Provider;
  return H;
}

// ---------------------------------------------------------------------------------------------------------
// Step-1 storage

TFolderListKeys FolderListKeys(std::uint8_t Mode, bool MasterSelect) {
  // Each mode with lists of its own stores them under its own keys; a mode without lists stores none, and an
  // unknown number reads the common lists.
  if (ModeRow(Mode).Kind != TModeKind::mkNone && !HasStep1Control(Mode, s1FolderLists)) return {};
  // MasterSelect matters only in the default branch. The six named modes use their own keys
  // whatever it is.
  switch (Mode) {
    case cmIPhoto: return {QStringLiteral("IncludePathsPhoto"), QStringLiteral("ExcludePathsPhoto")};
    case cmITunes: return {QStringLiteral("IncludePathsITunes"), QStringLiteral("ExcludePathsITunes")};
    case cmPhotos: return {QStringLiteral("IncludePathsPhotoS"), QStringLiteral("ExcludePathsPhotoS")};
    case cmGoogleDrive: return {QStringLiteral("IncludePathsGoogleClds"), QStringLiteral("ExcludePathsGoogleClds")};
    case cmFolderComparison: return {QStringLiteral("MasterPathsMasterMode"), QStringLiteral("SearchPathsMasterMode")};
    case cmDropbox: return {QStringLiteral("IncludePathsDropBoxClds"), QStringLiteral("ExcludePathsDropBoxClds")};
    default:
      if (MasterSelect) return {QStringLiteral("MasterPaths"), QStringLiteral("SearchPaths")};
      return {QStringLiteral("IncludePaths"), QStringLiteral("ExcludePaths")};
  }
}

// The music masks are stored as Latin-1 text. Every other mode takes all files.
QString DefaultIncludeMask(std::uint8_t Mode) {
  return IsMusicTagsMode(Mode) ? QString::fromLatin1(MusicMasks) : QStringLiteral("*.*");
}

// The music-tags modes keep their masks under separate keys, so switching to or from them does not
// overwrite the other masks.
TMaskKeys MaskKeys(std::uint8_t Mode) {
  if (IsMusicTagsMode(Mode))
    return {QStringLiteral("IncludeMusicMasks"), QStringLiteral("ExcludeMusicMasks"),
            DefaultIncludeMask(Mode)};
  return {QStringLiteral("IncludeMasks"), QStringLiteral("ExcludeMasks"), QStringLiteral("*.*")};
}

// The encoded folder lines are stored as upper-case hex text.
QString EncodeFolderList(const QStringList& Folders) {
  return QString::fromLatin1(EncodeFolderLines(Folders).toHex().toUpper());
}

// Invalid hex gives an empty list with Ok false. Ok may be null. Blank lines are dropped from a
// successful decode.
QStringList DecodeFolderList(const QString& Hex, bool* Ok) {
  if (Ok) *Ok = false;
  QByteArray Bytes;
  if (!HexTextToBytes(Hex, Bytes)) return {};
  if (Ok) *Ok = true;
  QStringList Lines = DecodeFolderLines(Bytes);
  Lines.removeAll(QString());
  return Lines;
}

void WriteStep1Storage(TZuqIniFile& Ini, std::uint8_t Mode, bool MasterSelect, const TStep1Storage& S) {
  const TFolderListKeys Keys = FolderListKeys(Mode, MasterSelect);
  // An empty key means the mode has no folder lists, and then no folder keys are written.
  if (!Keys.Left.isEmpty()) {
    Ini.WriteString(SecUser, Keys.Left, EncodeFolderList(S.Include));
    Ini.WriteString(SecUser, Keys.Right, EncodeFolderList(S.Exclude));
  }
  // The e-mail and contact modes have no masks of their own; their empty edits must not wipe the stored masks.
  if (!IsMailOrContactMode(Mode)) {
    const TMaskKeys M = MaskKeys(Mode);
    Ini.WriteString(SecUser, M.Include, S.IncludeMasks);
    Ini.WriteString(SecUser, M.Exclude, S.ExcludeMasks);
  }
  Ini.WriteBool(SecUser, QStringLiteral("CheckMin"), S.CheckMin);
  Ini.WriteBool(SecUser, QStringLiteral("CheckMax"), S.CheckMax);
  Ini.WriteFloat(SecUser, QStringLiteral("MinValue"), S.MinValue);
  Ini.WriteFloat(SecUser, QStringLiteral("MaxValue"), S.MaxValue);
  Ini.WriteInteger(SecUser, QStringLiteral("MinSize"), S.MinSize);
  Ini.WriteInteger(SecUser, QStringLiteral("MaxSize"), S.MaxSize);
  // Bounds are written only for a normal window, so a maximized window keeps the last normal
  // bounds on disk.
  if (!S.Maximized) {
    Ini.WriteInteger(SecUser, QStringLiteral("MainFormTop"), S.Bounds.top());
    Ini.WriteInteger(SecUser, QStringLiteral("MainFormLeft"), S.Bounds.left());
    Ini.WriteInteger(SecUser, QStringLiteral("MainFormWidth"), S.Bounds.width());
    Ini.WriteInteger(SecUser, QStringLiteral("MainFormHeight"), S.Bounds.height());
  }
}

void ReadStep1Storage(const TZuqIniFile& Ini, std::uint8_t Mode, bool MasterSelect, bool MasksOnly,
                      TStep1Storage& S) {
  const TMaskKeys M = MaskKeys(Mode);
  // The masks are read first. With MasksOnly, the lists, limits and bounds in S are left exactly
  // as they were.
  S.IncludeMasks = Ini.ReadString(SecUser, M.Include, M.IncludeDefault);
  S.ExcludeMasks = Ini.ReadString(SecUser, M.Exclude, QString());
  if (MasksOnly) return;
  const TFolderListKeys Keys = FolderListKeys(Mode, MasterSelect);
  // The lists are emptied before reading, so a mode without list keys ends with empty lists.
  S.Include.clear();
  S.Exclude.clear();
  if (!Keys.Left.isEmpty()) {
    S.Include = DecodeFolderList(Ini.ReadString(SecUser, Keys.Left, QString()));
    S.Exclude = DecodeFolderList(Ini.ReadString(SecUser, Keys.Right, QString()));
  }
  S.CheckMin = Ini.ReadBool(SecUser, QStringLiteral("CheckMin"), false);
  S.CheckMax = Ini.ReadBool(SecUser, QStringLiteral("CheckMax"), false);
  // Stored values are clamped into 0 to 1e15, and NaN or infinity becomes 0. Example: a stored -3
  // reads as 0.
  auto Value = [&](const QString& Key) {
    const double V = Ini.ReadFloat(SecUser, Key, 0);
    return std::isfinite(V) ? std::clamp(V, 0.0, 1e15) : 0.0;
  };
  S.MinValue = Value(QStringLiteral("MinValue"));
  S.MaxValue = Value(QStringLiteral("MaxValue"));
  // A size unit outside 0 to SizeUnitCount-1 falls back to 1.
  auto Unit = [&](const QString& Key) {
    const int U = Ini.ReadInteger(SecUser, Key, 1);
    return U >= 0 && U < SizeUnitCount ? U : 1;
  };
  S.MinSize = Unit(QStringLiteral("MinSize"));
  S.MaxSize = Unit(QStringLiteral("MaxSize"));
  // INT_MIN marks a missing top key. The other three keys are then not read, and Bounds becomes a
  // null rectangle.
  const int Top = Ini.ReadInteger(SecUser, QStringLiteral("MainFormTop"), INT_MIN);
  S.HasBounds = Top != INT_MIN;
  if (S.HasBounds) {
    S.Bounds = QRect(Ini.ReadInteger(SecUser, QStringLiteral("MainFormLeft"), 0), Top,
                     Ini.ReadInteger(SecUser, QStringLiteral("MainFormWidth"), MainMinWidth),
                     Ini.ReadInteger(SecUser, QStringLiteral("MainFormHeight"), MainMinHeight));
  } else {
    S.Bounds = QRect();
  }
}

// A left or top below 1 becomes 0, and width and height are raised to the window minimum. Example:
// stored (-20, 5, 300, 900) gives left 0, top 5, and width at least MainMinWidth.
QRect RestoredBounds(const QRect& Stored) {
  const int Top = Stored.top() < 1 ? 0 : Stored.top();
  const int Left = Stored.left() < 1 ? 0 : Stored.left();
  return QRect(Left, Top, std::max(Stored.width(), MainMinWidth), std::max(Stored.height(), MainMinHeight));
}

// Bounds are the client area; Frame turns them into the framed window and back again. An empty
// Available returns Bounds unchanged. Size is limited to the screen less the frame, but never
// below the minimum.
QRect FitBoundsToScreen(const QRect& Bounds, const QRect& Available, const QMargins& Frame) {
  if (Available.isEmpty()) return Bounds;
  const int FrameW = Frame.left() + Frame.right(), FrameH = Frame.top() + Frame.bottom();
  const int W = std::max(MainMinWidth, std::min(Bounds.width(), Available.width() - FrameW));
  const int H = std::max(MainMinHeight, std::min(Bounds.height(), Available.height() - FrameH));
  // The framed window's left and top: no further right or down than leaves it on the screen, never before the
  // screen's own corner.
  int X = std::min(Bounds.left() - Frame.left(), Available.right() + 1 - (W + FrameW));
  // Example: Available (0,0,1920,1040), Frame (8,30,8,8) and Bounds (1800,100,800,600) give X =
  // min(1792, 1104) = 1104 and Y = 70, so the result is (1112,100,800,600).
  int Y = std::min(Bounds.top() - Frame.top(), Available.bottom() + 1 - (H + FrameH));
  // These lower bounds are applied last, so a window larger than the screen keeps its corner on
  // the screen.
  X = std::max(X, Available.left());
  Y = std::max(Y, Available.top());
  return QRect(X + Frame.left(), Y + Frame.top(), W, H);
}

QRect DefaultBounds(const QRect& Available, const QMargins& Frame, const QSize& Wanted) {
  const int FrameW = Frame.left() + Frame.right(), FrameH = Frame.top() + Frame.bottom();
  const int W = std::max(MainMinWidth, std::min(Wanted.width(), Available.width() - FrameW));
  const int H = std::max(MainMinHeight, std::min(Wanted.height(), Available.height() - FrameH));
  // The framed window centred; where it is larger than the screen its top left corner stays on the screen.
  const int X = Available.left() + std::max(0, (Available.width() - W - FrameW) / 2) + Frame.left();
  // Example: Available (0,0,1920,1040), Frame (8,30,8,8) and Wanted 1000x700 give X = 452 + 8 =
  // 460 and Y = 151 + 30 = 181.
  const int Y = Available.top() + std::max(0, (Available.height() - H - FrameH) / 2) + Frame.top();
  return QRect(X, Y, W, H);
}

// ---------------------------------------------------------------------------------------------------------
// Folders

QString VirtualFolderListPath(const QString& DisplayPath) {
  // A backslash is appended only when missing; repeated backslashes are kept.
  QString P = DisplayPath;
  if (!P.endsWith(QLatin1Char('\\'))) P += QLatin1Char('\\');
  return P;
}

// Trailing slashes collapse to one, so "a/b///" gives "a/b/". A lone "/" stays as it is, and an
// empty string gives "/".
QString WithTrailingSlash(const QString& Path) {
  QString P = Path;
  while (P.size() > 1 && P.endsWith(QLatin1Char('/'))) P.chop(1);
  if (!P.endsWith(QLatin1Char('/'))) P += QLatin1Char('/');
  return P;
}

// Unlike WithTrailingSlash, blank input returns a null string. Slashes doubled anywhere are
// collapsed, so " /a//b/ " gives "/a/b/".
QString NormaliseTypedPath(const QString& Text) {
  QString P = Text.trimmed();
  if (P.isEmpty()) return QString();
  while (P.contains(QStringLiteral("//"))) P.replace(QStringLiteral("//"), QStringLiteral("/"));
  return WithTrailingSlash(P);
}

// Both sides get a trailing slash, so "/a/b" does not clash with "/a/bc". Against an include list,
// Path clashes when it contains a listed folder; against the other list, when it lies inside one.
// Example: Path "/a" against the include item "/a/b" returns "/a/b". The first clash is returned
// as listed, and an empty string means none. The comparison is case-sensitive.
QString FolderOverlap(const QString& Path, const QStringList& OtherList, bool OtherIsIncludeList) {
  const QString P = WithTrailingSlash(Path);
  for (const QString& Item : OtherList) {
    const QString Q = WithTrailingSlash(Item);
    const bool Conflict = P == Q || (OtherIsIncludeList ? Q.startsWith(P) : P.startsWith(Q));
    if (Conflict) return Item;
  }
  return QString();
}

namespace {
// Each character of Set found in Text is returned once, in Set's order. Example: "a|b<c|" against
// the exclude set gives "<|".
QString RefusedChars(const QString& Text, const QString& Set) {
  QString R;
  for (QChar C : Set)
    if (Text.contains(C)) R += C;
  return R;
}
const QString ExcludeMaskSet = QStringLiteral("\"<>|");
// The mask edits also refuse "/", ":" and "\", which the exclude masks allow.
const QString MaskEditSet = QStringLiteral("\"/:<>\\|");
}  // namespace

QString RefusedExcludeMaskChars(const QString& Text) { return RefusedChars(Text, ExcludeMaskSet); }
QString RefusedMaskEditChars(const QString& Text) { return RefusedChars(Text, MaskEditSet); }

// Only the rightmost refused character goes per call: "ab/c:d" gives "ab/cd".
QString RemoveLastRefusedMaskChar(const QString& Text) {
  for (qsizetype I = Text.size() - 1; I >= 0; --I)
    if (MaskEditSet.contains(Text[I])) return Text.left(I) + Text.mid(I + 1);
  return Text;
}

// Returns a printf-style format with "%s" for the path, or nullptr for a folder. Error holds errno
// only in the "cannot be reached" case; otherwise it is 0.
const char* FolderPathProblem(const QString& Path, int& Error) {
  Error = 0;
  QString P = Path;
  // A typed path gets a trailing "/", which would make a file read as "not a folder" by the system.
  while (P.size() > 1 && P.endsWith(u'/')) P.chop(1);
  struct stat St {};
  if (P.isEmpty() || ::stat(QFile::encodeName(P).constData(), &St) != 0) {
    // errno is read straight after stat, before any other call can change it. An empty path counts
    // as missing.
    const int E = P.isEmpty() ? ENOENT : errno;
    if (E == ENOENT || E == ENOTDIR) return "\"%s\" does not exist.";
    Error = E;
    return "\"%s\" cannot be reached:";
  }
  if (S_ISDIR(St.st_mode)) return nullptr;
  return "\"%s\" is a file, not a folder. Only folders can be added.";
}

TAddFoldersPlan PlanAddIncludeFolders(const QStringList& Paths, const QStringList& Listed,
                                      const TFolderExistsFunc& FolderExists, const TSpecialFolderFunc& Special) {
  TAddFoldersPlan Plan;
  QSet<QString> Known;
  for (const QString& L : Listed) Known.insert(WithTrailingSlash(L));
  bool SysRefused = false, HiddenRefused = false;
  for (const QString& Raw : Paths) {
    if (Raw.isEmpty()) continue;
    const QString P = WithTrailingSlash(Raw);
    if (Known.contains(P)) continue;
    // A missing path is reported only when it starts with "/"; any other missing path is skipped
    // silently.
    if (!FolderExists(Raw)) {
      if (Raw.startsWith(u'/')) Plan.NotFolders << Raw;
      continue;
    }
    int Reason = 0;
    // Special is optional. Reason 2 counts as a system refusal, and any other reason counts as
    // hidden.
    if (Special && Special(Raw, Reason)) {
      if (Reason == 2)
        SysRefused = true;
      else
        HiddenRefused = true;
      continue;
    }
    Plan.ToAdd << P;
    Known.insert(P);
  }
  // Refusals of both kinds give Various; a single kind gives its own warning.
  if (SysRefused && HiddenRefused)
    Plan.Warning = TDropWarning::Various;
  else if (SysRefused)
    Plan.Warning = TDropWarning::SysApp;
  else if (HiddenRefused)
    Plan.Warning = TDropWarning::Hidden;
  return Plan;
}

QStringList DroppedFolders(const QStringList& Dropped, std::uint8_t Mode, const TFolderExistsFunc& FolderExists) {
  QStringList R;
  // Modes that are not file modes accept no dropped folders. The result is not deduplicated.
  if (!IsFileMode(Mode)) return R;
  for (const QString& D : Dropped)
    if (!D.isEmpty() && FolderExists(D)) R << WithTrailingSlash(D);
  return R;
}

bool ImportListEnabled(std::uint8_t Mode) { return IsFileMode(Mode); }

// ---------------------------------------------------------------------------------------------------------
// Drop-zone captions

double MeasureMultilineWidth(const std::function<double(const QString& Line)>& Measure, const QString& Text,
                             double MinWidth) {
  // Empty text measures 0. Otherwise the result is the widest CRLF-separated line, but at least
  // MinWidth; the drop hints use those line breaks.
  if (Text.isEmpty()) return 0;
  double W = MinWidth;
  for (const QString& Line : Text.split(QStringLiteral("\r\n"))) W = std::max(W, Measure(Line));
  return W;
}

TCaptionFit FitDropCaption(double ZoneWidth, int ArrowCount, double ArrowImageWidth,
                           const std::function<double(int FontSize)>& MeasureAt) {
  constexpr double Gap = 10, Spacing = 30, Slack = 5;
  TCaptionFit F;
  // Each arrow costs its image width plus the spacing and the gap.
  const double Arrows = ArrowCount * (Spacing + Gap + ArrowImageWidth);
  const double T = MeasureAt(DropCaptionFontSize);
  if (T <= 0) {
    // Nothing to measure: no division, and the caption takes no more than the zone.
    F.Width = std::min(Slack, std::max(0.0, ZoneWidth));
    return F;
  }
  // If the text fits at full size, only the width is set, to the text plus the slack, and the font
  // size keeps its default.
  if (Arrows + T + Slack <= ZoneWidth) {
    F.Width = T + Slack;
    return F;
  }
  // The first guess scales the full size by the room left over the text's width. Example: a zone
  // of 200 with no arrows and a full-size text of 300 starts at floor(205/300) of the full size,
  // and never above it.
  const double Scaled = (ZoneWidth - Arrows + Slack) / T * DropCaptionFontSize;
  int Size = static_cast<int>(std::floor(Scaled));
  if (Size > DropCaptionFontSize) Size = DropCaptionFontSize;
  // Pixel sizes are whole numbers: step down until the text fits its zone.
  while (Size >= DropCaptionMinFontSize && MeasureAt(Size) > ZoneWidth) --Size;
  // Below the minimum size the caption is hidden, with width 0 and the minimum font size.
  if (Size < DropCaptionMinFontSize) {
    F.Visible = false;
    F.FontSize = DropCaptionMinFontSize;
    F.Width = 0;
    return F;
  }
  F.FontSize = Size;
  F.Width = std::min(MeasureAt(Size), ZoneWidth);
  return F;
}

// ---------------------------------------------------------------------------------------------------------
// Centring

QPoint AlignCenterPos(const QRect& Main, const QSize& Form, const QRect& Primary, const QRect& Virtual) {
  // Starts with the form centred over the main window.
  int Left = Main.left() + (Main.width() - Form.width()) / 2;
  int Top = Main.top() + (Main.height() - Form.height()) / 2;
  QRect Bounds(0, 0, Primary.width(), Primary.height());
  bool OtherMonitor = false;
  // A main window that reaches past the primary's width is taken to be on another monitor, and the
  // virtual desktop's size becomes the limit.
  if (Main.left() + Main.width() > Primary.width()) {
    Bounds = QRect(0, 0, Virtual.width(), Virtual.height());
    OtherMonitor = true;
  }
  if (Left < 0) Left = 0;
  if (Top < 0) Top = 0;
  // Negative coordinates were clamped to 0 above; the centred place is kept if the form then fits
  // the limit.
  if (Left + Form.width() <= Bounds.width() && Top + Form.height() <= Bounds.height()) return QPoint(Left, Top);
  if (!OtherMonitor)
    return QPoint(Primary.left() + (Primary.width() - Form.width()) / 2,
                  Primary.top() + (Primary.height() - Form.height()) / 2);
  // On another monitor the form is centred horizontally in the part of the desktop right of the
  // primary, and vertically on the primary's height. Example: virtual 3840, primary 1920 and form
  // 800 give x = 560 + 1920 = 2480.
  return QPoint(static_cast<int>(std::lround((Virtual.width() - Primary.width() - Form.width()) / 2.0 +
                                             Primary.width())),
                (Primary.height() - Form.height()) / 2);
}

// ---------------------------------------------------------------------------------------------------------
// Closing

TCloseQuestion CloseQuestion(bool ShowConfMessages, bool UserConfirm, std::uint8_t Mode, int ActionNo,
                             int RealItemCount) {
  // No question is asked when confirmations are off or the user has already confirmed.
  if (!ShowConfMessages || UserConfirm) return TCloseQuestion::None;
  const bool UndoMode = CanUndoActions(Mode);
  // The undo note appears only in a mode that can undo, after at least one action, with real items
  // left.
  if (UndoMode && ActionNo > 0 && RealItemCount > 0) return TCloseQuestion::WithUndoNote;
  return TCloseQuestion::Plain;
}

}  // namespace MainLogic

// ---------------------------------------------------------------------------------------------------------
// Result-grid columns

namespace MainLogic {

namespace {
// The order matches the bit positions of MusicTagsBits and the indices of MenuWanted: bit 0 is
// Title, bit 7 is Bit Rate.
constexpr TResultColumn MusicColumns[MusicColumnCount] = {
    TResultColumn::rcTitle, TResultColumn::rcArtist, TResultColumn::rcAlbum,    TResultColumn::rcTrack,
    TResultColumn::rcYear,  TResultColumn::rcGenre,  TResultColumn::rcDuration, TResultColumn::rcBitRate};
}

TColumnSet ResultColumns(std::uint8_t Mode, bool ShowMediaLib, bool PluginHasMusicTags, std::uint32_t MusicTagsBits,
                         const bool (&MenuWanted)[MusicColumnCount]) {
  TColumnSet S;
  // The media-library columns are never offered in the e-mail and contact modes. Music columns
  // always follow the default ones, in fixed order.
  for (TResultColumn C : TResultGridModel::DefaultColumns(Mode, ShowMediaLib && !IsMailOrContactMode(Mode)))
    S.Columns.push_back(static_cast<int>(C));
  const bool Offered = IsMusicTagsMode(Mode) || PluginHasMusicTags;
  for (int I = 0; I < MusicColumnCount; ++I) {
    // A tag used in the comparison always gets its column, and its menu item is disabled so it
    // cannot be unticked. Other tags follow MenuWanted. When music tags are not offered, every
    // menu item is disabled and no music column is added.
    const bool InComparison = (MusicTagsBits >> I) & 1u;
    S.MenuEnabled[I] = Offered && !InComparison;
    if (!Offered) continue;
    if (InComparison || MenuWanted[I]) {
      S.Columns.push_back(static_cast<int>(MusicColumns[I]));
      S.MenuChecked[I] = true;
    }
  }
  return S;
}

QString ResultColumnHeader(int Column, std::uint8_t Mode) {
  // The check column has no header, the name header changes for contacts, and an unknown number
  // gives an empty header.
  switch (static_cast<TResultColumn>(Column)) {
    case TResultColumn::rcCheck: return QString();
    case TResultColumn::rcName:
      return IsContactMode(Mode) ? QStringLiteral("Full Name") : QStringLiteral("File Name");
    case TResultColumn::rcPath: return QStringLiteral("Path");
    case TResultColumn::rcGroup: return QStringLiteral("Group");
    case TResultColumn::rcSize: return QStringLiteral("Size");
    case TResultColumn::rcModified: return QStringLiteral("Modified");
    case TResultColumn::rcITunes: return QStringLiteral("iTunes");
    case TResultColumn::rcWMP: return QStringLiteral("WMP");
    case TResultColumn::rcTitle: return QStringLiteral("Title");
    case TResultColumn::rcArtist: return QStringLiteral("Artist");
    case TResultColumn::rcAlbum: return QStringLiteral("Album");
    case TResultColumn::rcTrack: return QStringLiteral("Track");
    case TResultColumn::rcYear: return QStringLiteral("Year");
    case TResultColumn::rcGenre: return QStringLiteral("Genre");
    case TResultColumn::rcDuration: return QStringLiteral("Duration");
    case TResultColumn::rcBitRate: return QStringLiteral("Bit Rate");
    case TResultColumn::rcSubject: return QStringLiteral("Subject");
    case TResultColumn::rcFrom: return QStringLiteral("From");
    case TResultColumn::rcTo: return QStringLiteral("To");
    case TResultColumn::rcReceived: return QStringLiteral("Received Date");
    case TResultColumn::rcAddress1: return QStringLiteral("E-mail 1");
    case TResultColumn::rcAddress2: return QStringLiteral("E-mail 2");
    case TResultColumn::rcAddress3: return QStringLiteral("E-mail 3");
    case TResultColumn::rcDimensions: return QStringLiteral("Dimensions");
    case TResultColumn::rcSimilarity: return QStringLiteral("Similarity");
    case TResultColumn::rcFormat: return QStringLiteral("Format");
  }
  return QString();
}

}  // namespace MainLogic
