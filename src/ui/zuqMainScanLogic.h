#pragma once
// The decisions of a scan in the main window, kept free of widgets so they run and are tested without a
// display: what the start button does with its checks in their order, the size limits and folder lists the
// engine gets, the progress texts, bar and ring from the engine's status record, the remaining-time countdown,
// the finished-scan figures, the counters and pie chart of the summary, the legend's layout, the result grid's
// range check marks, context menu and selection menu, the category and search filters over the engine's
// function layer, the please-wait window's stack of status texts and the quote panel's rotation.
//
// TfmMain and its scan part (zuqMainScan) only apply these to their controls. Texts are English and pass
// through ZuqTranslate where they are shown.
#include <QRgb>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/zuqScanEngine.h"
#include "ui/zuqMainLogic.h"
#include "plugins/media/zuqScannerBase.h"

namespace MainScanLogic {

// ---- start and stop (the main button, the stop label and "Rescan") ----

// A size limit in bytes: the whole part of Value times 1024 to the power of Unit (0 B, 1 KB, 2 MB, 3 GB).
// Saturates at the largest 64-bit number instead of overflowing; a negative value counts as 0.
std::int64_t SizeLimitBytes(double Value, int Unit);

struct TStartInput {
  int StartTag = 0;                 // crbStart.Tag: 0 idle, 1 scanning, 2 stopping
  bool ScanThreadRunning = false;   // IsScanRunning
  int ActiveStep = 1;
  int LastDuplicateCount = 0;       // fLastSummaryInfo's duplicates
  bool FromRescan = false;          // the sender is crbRescan
  bool MinChecked = false, MaxChecked = false;
  double MinValue = 0, MaxValue = 0;
  int MinUnit = 0, MaxUnit = 0;
  double Now = 0;            // days
  double LastClick = 0;      // days; the last accepted click
  int IncludeCount = 0;      // folders in the left list
  bool ShowConfMessages = false, ShowMsgGoToStep = false, FirstScan = false;
};
enum class TStartAction : std::uint8_t {
  GoToStep3,   // the last scan found duplicates: the "STEP 3: GO FIX THEM!" click
  SizeError,   // both limits checked and the maximum below the minimum
  Ignored,     // a second click within a second
  Stop,        // a scan runs or stops: ask it to stop
  NoFolders,   // nothing to scan
  Start        // start (after the notice when AskNotice)
};
struct TStartPlan {
  TStartAction Action = TStartAction::Ignored;
  bool RecordClick = false;  // the click passed the double-click guard: remember its time
  bool AskNotice = false;    // "Results will be cleared if you start a new scan" first
};
// The checks of the start button in their order: step 3 instead, the size limits, the double-click guard, stop
// or start, the include list, the notice.
TStartPlan PlanStartClick(const TStartInput& In);

inline constexpr const char* SizeLimitsMessage =
    "Maximum file size must be greater than or equal to the minimum file size. Please correct values in search "
    "filter.";
inline constexpr const char* NoFoldersMessage1 =
    "No folders added! Please add the folders you want to scan to the Include to Scan area and try again.";
inline constexpr const char* NoFoldersMessage2 = "You can also use the Wizard to walk you through the process.";
// The music masks and the include mask a scan starts with live with the stored mask keys (zuqMainLogic).
using MainLogic::DefaultIncludeMask;
using MainLogic::MusicMasks;

// The folder lists the engine gets. In master-select mode the left list holds the masters: they are scanned
// first and the right list after them, with nothing excluded.
struct TScanPaths {
  QStringList Include, Exclude, Master;
};
TScanPaths ScanPaths(bool MasterSelect, const QStringList& Left, const QStringList& Right);

// ---- the main button and the step-2 look ----

struct TButtonLook {
  QString Text;   // English
  QString Style;  // the named look
};
// crbStart in step 2: "STOP  SCAN" while a scan runs or stops, "STEP 3: GO FIX THEM! " after a scan that found
// duplicates, else "START  SCAN"; green while idle, blue otherwise.
TButtonLook Step2StartButton(int StartTag, int LastDuplicateCount);
// The caption under "Step 2" when no scan text is shown: "Scan complete " with results ("Scan stopped " when
// the last scan was stopped), else "Start Scan".
// Unread: folders could not be read (a cloud listing failed), so the scan is not called complete alone.
QString Step2IdleCaption(bool FirstScan, bool Stopped = false, bool Unread = false);
// The same after a scan with what it could not read: items never compared name themselves before folders.
QString Step2IdleCaption(bool FirstScan, bool Stopped, const TScanSkipInfo& Skips);
// The ring's caption when a scan has ended: "SCAN COMPLETE", "SCAN STOPPED" for a scan that was stopped, or
// "SCAN INCOMPLETE" when items were found whose contents could not be read.
QString FinishedStatus(bool Stopped, bool Unread = false);
// "Remove All Now" is a one-click removal: never offered for the partial result of a stopped scan.
bool OfferRemoveAll(bool Stopped);

// What the window says under the figures of a finished scan: that it was stopped after looking at Files files,
// and what its walk left out and why (with where the list is: the log when it lists skipped folders and files).
// Empty when there is nothing to say. Texts are translated.
QString ScanNote(bool Stopped, int Files, const TScanSkipInfo& Skips, bool LogLists);
// The short form for the status bar of step 3.
QString ScanStatusNote(bool Stopped, const TScanSkipInfo& Skips);
// The caption under "Step 3:" in step 4 by the file action shown (RunTimer.Tag 1, 3, 5, 7, 9), else as step 2.
QString Step4Caption(int RunTag, bool FirstScan);
// The stop area is hidden while a move, replace, rename or delete runs or has just finished.
bool StopAreaVisible(int RunTag);

// ---- progress ----

// The photo scanner's progress in the engine's form. A status of ssNone (no state yet) reads as scanning,
// never as a value outside the engine's statuses.
void ScanInfoToStatusInfo(const TScanInfo& Info, TScanEngineStatusInfo& Status);

// The elapsed time as "hh:nn:ss", hours modulo 24; Days is a time span in days.
QString FormatElapsed(double Days);

// What one poll of the progress record changes. Texts are translated; the percentages are appended after the
// translation.
struct TProgressTexts {
  bool Changed = false;            // false: processing at 100 % is dropped, nothing changes
  bool StatusTextSet = false;
  QString StatusText;              // the status line
  QString WaitText;                // txtWait
  QString ProgressStatus;          // txtProgressStatus
  QString Step2Caption;            // the caption under "Step 2"
  int Percent = -1;                // bar and ring; -1 unchanged
  bool FilesScannedSet = false;
  QString FilesScanned;            // " " + the count
};
TProgressTexts ProgressTexts(const TScanEngineStatusInfo& Info);

// The remaining-time countdown: a new estimate restarts it, and it counts down once a second on its own.
class TRemainingTime {
 public:
  // The running look: both values 0, the label hidden.
  void Reset();
  // Takes a poll: with an estimate above 0 below 98 % the label shows, and an estimate that differs from the
  // last one taken restarts the countdown. Returns whether the label is to be shown now.
  bool Update(const TScanEngineStatusInfo& Info);
  // One second has passed.
  void Tick();
  bool Visible() const { return fVisible; }
  int TimeRemain() const { return fTimeRemain; }
  int LastInfoTimeRemaining() const { return fLastInfoTimeRemaining; }
  // "Time Remaining:" (translated), a blank and the time.
  QString Text() const;

 private:
  int fTimeRemain = 0;
  int fLastInfoTimeRemaining = 0;
  bool fVisible = false;
};

// The ring at Percent (clamped to 0..100) and the progress status by the file-action code RunTag: the even codes
// 2-10 show their "... COMPLETE" caption once (the tag then goes back to 0), the odd codes 1-9 "PROCESSING".
struct TProgressImage {
  int Percent = 0;
  bool StatusSet = false;
  QString Status;  // translated
  int RunTag = 0;  // the tag afterwards
};
TProgressImage ProgressImage(int Percent, int RunTag);

// ---- the finished scan and its summary ----

TSummaryInfo ToSummaryInfo(const TScanEngineSummaryInfo& Info);
TScanEngineSummaryInfo ToEngineSummaryInfo(const TSummaryInfo& Info);

// The status bar: " " + originals + " + " + duplicates; " " + the duplicates' size; " " + count.
QString OriginalsText(int Originals, int Duplicates);
// The duplicates' size, and what hard links and shared storage gave back on this list when they gave any.
QString SizeStatsText(std::int64_t Size, std::int64_t GivenBack = 0);
// "given back: <size>" (translated)
QString GivenBackText(std::int64_t Bytes);
QString CountText(int Count);
// The master files of a master-mode result as step 2 shows them under its counters (empty when there are none), and
// as the status bar shows them: in all, and in the current row's group (InGroup < 0: no current row).
QString MasterFilesStep2Text(int Total, int Groups, int Fewest, int Most);
QString MasterFilesFooterText(int InGroup, int Total);

// The three counters of step 2 and the links under them.
struct TScanCounters {
  QString ScannedCaption;      // "Files Scanned", "Email Scanned", ... (translated)
  QString DuplicatesCaption;   // "Duplicate Found" / "Duplicates Found" (translated)
  QString Scanned;             // with thousands separators
  QString Duplicates;
  QString SpaceNumber, SpaceUnit;
  // "Space Used", and below it what hard links and shared storage gave back on this list (translated)
  QString SpaceCaption;
  bool RemoveSaveVisible = false;  // "Remove All Now" (only with duplicates)
  bool SaveScanVisible = false;    // "Save Scan" and its line (file modes and folder comparison)
};
TScanCounters ScanCounters(const TSummaryInfo& Info, std::uint8_t Mode);
// A counter's width: at least 186, else the widest of its texts plus 5.
double CounterWidth(double NumberWidth, double CaptionWidth);

// ---- pie chart and legend ----

struct TPieStatInfo {
  int id = 0;          // the category, 1 (archives) to 6 (other)
  double Value = 0;    // percent
  QString Name;        // translated
};
// 0 when the values differ by less than 0.001, 1 when Left's is greater, -1 otherwise.
int PieCompare(const TPieStatInfo& Left, const TPieStatInfo& Right);
// "##0.##" followed by "%": at most two decimals, no trailing zeros.
QString FormatPercent(double Value);
QRgb CategoryColor(int Id);
const char* CategoryName(int Id);
const char* CategoryLegendLayout(int Id);  // "layLegArchive", ...
const char* CategoryLegendValue(int Id);   // "lbLegArhiveVal", ...

// The last drawn share of each category (1-6) in percent, -1 when it had none.
using TStatsCache = std::array<double, 7>;
TStatsCache EmptyStatsCache();
// The category's share and whether any item has it (EngineGetStatsByCategory).
using TCategoryStats = std::function<double(TFilterCategory Category, bool& Found)>;
// The slices of a drawing, largest first. With Recompute the shares come from Stats (rounded to two decimals)
// and every category with items gets a slice, also at 0 %; otherwise the cache is redrawn and a share that is
// not above 0 is dropped. The cache is rewritten either way.
std::vector<TPieStatInfo> PieEntries(bool Recompute, const TCategoryStats& Stats, TStatsCache& Cache);
// The legend cells, largest first: every category whose cached share is not -1.
std::vector<TPieStatInfo> LegendEntries(const TStatsCache& Cache);

// The legend's layout for N cells of 80 x 64: one row in a legend 100 high when they fit, else as many rows as
// needed plus 36; hidden when the chart is not higher than the legend.
struct TLegendLayout {
  int Columns = 0, Rows = 0;
  double LegendHeight = 100;
  double CenteredWidth = 0, CenteredHeight = 64;
  bool Hidden = false;
};
inline constexpr double LegendCellWidth = 80;
inline constexpr double LegendCellHeight = 64;
TLegendLayout LegendLayout(int CellCount, double LegendWidth, double ChartHeight);

// ---- result grid: check marks ----

// The check-all box: checked when something is selected and every unprocessed item is.
bool CheckAllState(int SelCount, int ActiveCount);
// The rows a Shift range visits from FromRow (-1: none) to ToRow, in visiting order.
std::vector<int> RangeRows(int FromRow, int ToRow);
// Checks or clears a Shift range in the engine: the target is the opposite of the first valid row's selection;
// every valid row gets it (the engine may refuse). Returns the rows whose check cells need rewriting.
std::vector<int> ApplyRangeCheck(int FromRow, int ToRow);
// The check mark of one row by the user; the engine may refuse (a master file). False for an invalid row.
bool SetRowChecked(int Row, bool Checked);

// ---- result grid: context menus ----

// The items of the grid's context menu by object name.
struct TFileListMenuInput {
  std::uint8_t Mode = 0;
  bool HasRows = false;
  int Row = -1;                      // the row under the pointer, -1 when none
  bool ItemValid = false;            // the row is a valid engine item
  bool ItemProcessed = false;
  bool FileExists = false;           // the item's file exists
  bool HasExtension = false;
  bool VirtualPluginActive = false;  // a plug-in that serves virtual files
  bool ScannerPluginActive = false;  // any file-system plug-in of the mode
  bool LastScanFileExists = false;
  bool OutlookExpress = false;
  bool PhotoCanDisplayFolders = false, PhotoCanDisplayTrash = false, PhotoCanDisplayItems = false;
  bool ShowDuplicatesInMediaLib = false;
};
struct TFileListMenu {
  bool Popup = false;           // the grid has a context menu at all
  bool LoadListMenu = false;    // the empty grid's import menu instead
  bool LoadLastEnabled = false; // its "Import last scan results"
  QStringList Enabled;          // enabled items
  QStringList Packed;           // the menu as shown: items and dividers ("miDivider1", ...) in order
  QStringList Greyed;           // items shown disabled
};
TFileListMenu FileListMenu(const TFileListMenuInput& In);
// Packs the menu of the enabled items M.Enabled for Mode into M.Packed (and M.Greyed): only usable items, with
// dividers only between groups that show.
void PackFileListMenu(TFileListMenu& M, std::uint8_t Mode, bool ShowMediaLib);
// The reduced menu of a right click on a contact's address cell: "Open file with associated program" and "Delete
// this file" only for an unprocessed item.
TFileListMenu AddressCellMenu(bool ItemProcessed);

// ---- result grid: filters and find-next ----

// The category buttons in the order of TFilterCategory: object names of the button and its caption.
const char* CategoryButtonName(int Category);
const char* CategoryCaptionName(int Category);
const char* CategoryButtonText(int Category);
// The category filter: with a search filter shown both filters apply, else only the category. False when the
// user stopped the search filter's matching of a long list: the list then shows without it.
bool RefreshFilter(TResultGridModel* Grid, TFilterCategory Category, bool SearchFilterShown);
// Searches the visible items from AStartFrom on with the filter (the file name only, not its path); selects the
// row of the first hit, moves AStartFrom behind it and returns true.
bool FindNextMatch(TResultGridModel* Grid, int& AStartFrom, const TSearchFilterFiles& Filter);

// ---- please-wait window ----

// The stack of status texts shared by nested callers; the label shows the oldest text that is not empty.
class TWaitProgressStack {
 public:
  void Push(const QString& Text);
  // Drops the newest text; true when the stack is now empty (the window goes).
  bool Pop();
  void Clear();
  int Count() const { return static_cast<int>(fTexts.size()); }
  // The text shown, empty when none (the label is then hidden).
  QString StatusText() const;

 private:
  QStringList fTexts;
};

// ---- quote panel ----

struct TQuote {
  const char* Text;  // English, translated when shown
  const char* Sign;  // shown untranslated after "......"
};
inline constexpr int QuoteCount = 5;
const TQuote& Quote(int Index);
// The quote rotation survives between scans within a run of the program.
int NextQuoteIndex();
void SetNextQuoteIndex(int Index);
// Advances the shared index (back to 0 after the last quote) and returns the index of the quote to show now.
int TakeQuoteIndex();
// Lines a quote of TextWidth takes in a label LabelWidth wide, rounded up; never below 1, and 1 when the label
// has no width yet.
int QuoteLineCount(double TextWidth, double LabelWidth);

// The folders a report names for an imported list, which carries no scan folders of its own: the outermost of
// the items' folders (one inside another listed folder is left out), without a trailing "/", sorted.
QStringList ImportedListFolders(const QStringList& ItemFolders);

}  // namespace MainScanLogic
