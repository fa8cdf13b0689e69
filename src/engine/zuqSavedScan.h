#pragma once
// Saved duplicate lists (".dup", the engine's result file) and saved scans (".ssc"): an ini file holding the
// comparison mode, the compare and scan options, the master-select switch and the mode's folder lists, masks
// and size limits, with the result file of the same name beside it.
//
// Saved-scan file (UTF-8 with byte-order mark, CR LF lines), sections in this order:
//   [Global]      File version = "[Version 4]"
//   [User]        the step-1 keys of the mode, written and read by the main window's step-1 storage
//   [File Search] ComparisonMode (0 to 13), CompareOptions (bits 0 to 3), ScanOptions (bits 0 to 11 as in
//                 memory, bit 12 soSkipMacApp, bit 13 soShowDupInMediaLib), MasterSelect (0 or 1)
//
// Reading is two steps: ParseSavedScan checks and reads the whole file into a TSavedScan without touching
// anything, and ApplySavedScan puts it into the settings. A file that does not parse, or names a mode this
// machine does not offer, changes nothing.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

#include "platform/zuqIniFile.h"
#include "core/zuqSettings.h"

// Texts of the save and import commands (English keys of the translation).
inline const char* const DupListSavedText = "Duplicate list saved successfully.";
inline const char* const DupListSaveFailedText = "Failed to save duplicate list.";
// A list saved without some of its rows: %1 the rows left out (thousands grouped), %2 the log file naming them.
inline const char* const DupListSavedWithoutText =
    "Duplicate list saved without %1 of its rows: a name that is not UTF-8, or a name or text holding \"[,]\" or "
    "a line break, cannot be written to a list. The log names each row left out:\n%2";
// Before the names of the rows left out (a name that is not UTF-8 with its bytes as "\xHH").
inline const char* const DupListLeftOutNamesText = "Left out:";
inline const char* const ScanSavedText = "Saved successfully.";
inline const char* const ScanSaveFailedText = "Failed to save.";
inline const char* const ScanLoadFailedText = "Failed to load.";
inline const char* const DupListImportedText = "Duplicate list imported successfully.";
inline const char* const DupListLoadFailedText = "Failed to load duplicate list.";
inline const char* const DupListNotSupportedText =
    "Duplicate list structure is not supported by current $APP_NAME$ version.";
// Save and open dialog filters: name (translated when shown) and pattern.
inline const char* const DupFilterName = "Duplicate files";
inline const char* const DupFilterPattern = " (*.dup)";
inline const char* const SscFilterName = "Save scan";
inline const char* const SscFilterPattern = " (*.ssc)";

// A saved scan's settings as read from or written to its "File Search" section.
struct TSavedScan {
  std::uint8_t ComparisonMode = 0;
  TZuqCompareOptions CompareOptions;
  TZuqScanOptions ScanOptions;
  bool MasterSelect = false;
  bool operator==(const TSavedScan&) const = default;
};

// The default scan options of a file without "ScanOptions" (stored value 4727).
inline constexpr std::int32_t SavedScanDefaultScanOptions = 4727;
// A saved scan holds a few folder lists; a larger file is not one of ours and is refused unread.
inline constexpr std::int64_t SavedScanMaxFileSize = std::int64_t(16) << 20;

// The names the save dialogs propose: "DupFiles" / "SaveScan" + "yyyyMMdd-HHmmss" of Now + ".dup" / ".ssc".
QString ProposedDupListFileName(const QDateTime& Now);
QString ProposedSavedScanFileName(const QDateTime& Now);
// The result file of a saved scan: the name up to its last "." (dots of folders do not count), then ".dup".
QString SavedScanResultFileName(const QString& SscFileName);
// True when the file name's extension is exactly ".ssc" (capitals differ).
bool HasSavedScanExtension(const QString& FileName);

// The list the engine saves at the end of a scan: "AutoSaveLastScanResults.dup" in AutoSaveDupsDirectory.
QString LastScanFileName(const TZuqSettings& S);
// "Import last scan results" is offered when no file-system plug-in is active, the mode is 0, 1 or 2, and that
// file exists.
bool LastScanFileExists(const TZuqSettings& S);

// What a saved scan records of the settings: mode, the four compare options, the scan options, and whether
// master selection is active (IsMasterSelectMode).
TSavedScan SavedScanFromSettings(const TZuqSettings& S);

// --- saving
// Writes the engine's result file; false, with ErrorText, when it could not be written. LeftOut receives how
// many rows could not be written into it (each named in the log), LeftOutNames their full names (a name that is
// not UTF-8 in its "\xHH" form).
bool SaveDuplicateList(const QString& FileName, QString* ErrorText = nullptr, int* LeftOut = nullptr,
                       QStringList* LeftOutNames = nullptr);
// The "User" keys of the current mode, written by the main window's step-1 storage.
using TWriteUserKeysFunc = std::function<void(TZuqIniFile& Ini)>;
// Saves a scan: first the engine's result file beside it (a failure ends here, before the saved-scan file is
// touched), then the saved-scan file, keeping any other keys an older file at that name holds.
bool SaveScanToFile(const QString& FileName, const TSavedScan& Scan, const TWriteUserKeysFunc& WriteUserKeys,
                    QString* ErrorText = nullptr, int* LeftOut = nullptr, QStringList* LeftOutNames = nullptr);
// The "Global" and "File Search" keys of Scan.
void WriteSavedScanKeys(TZuqIniFile& Ini, const TSavedScan& Scan);

// --- loading
using TModeOfferedFunc = std::function<bool(std::uint8_t Mode)>;
// Reads a saved scan into Ini and Scan. False, with ErrorText, when the extension is not exactly ".ssc", the
// file is missing, unreadable or too large, one of the "File Search" keys holds something other than a
// number, or the mode is outside 0 to 13 or not offered (ModeOffered; unset: IsComparisonModeOffered). Missing
// keys take their defaults: mode 0, no compare options, scan options 4727, no master selection.
bool ParseSavedScan(const QString& FileName, TZuqIniFile& Ini, TSavedScan& Scan,
                    const TModeOfferedFunc& ModeOffered = {}, QString* ErrorText = nullptr);
// Switches the program to a mode; the main window passes its mode-switch routine, so that engine, columns,
// lists and caption follow. Unset: the settings' mode setter.
using TApplyModeFunc = std::function<void(std::uint8_t Mode)>;
// Puts Scan into S: the four compare options, the scan options, the master-select switch, then the mode.
void ApplySavedScan(const TSavedScan& Scan, TZuqSettings& S, const TApplyModeFunc& ApplyMode = {});

// The whole import of a saved scan, for the main window's command.
struct TSavedScanImportHooks {
  TModeOfferedFunc ModeOffered;
  // Reads the "User" keys of the scan's mode from the file into the window's own copy, before anything is
  // applied; false refuses the file.
  std::function<bool(const TZuqIniFile& Ini, const TSavedScan& Scan)> ReadUserKeys;
  TApplyModeFunc ApplyMode;
  // Shows what ReadUserKeys read (after the mode has been applied).
  std::function<void()> ApplyUserKeys;
  // Loads the result file beside the saved scan; called only when that file exists.
  std::function<void(const QString& ResultFileName)> LoadResults;
  // Makes the restored set-up the program's settings; unset: S.SaveSettings(false).
  std::function<void()> SaveSettings;
};
enum class TSavedScanImport : std::uint8_t {
  Imported,
  Refused,  // nothing was applied
  Failed    // raised after the set-up was applied: the window clears its results
};
// Parse, read the user keys, apply, load the results when their file exists, save the settings. Anything but
// Imported is reported with ScanLoadFailedText.
TSavedScanImport ImportSavedScan(const QString& FileName, TZuqSettings& S, const TSavedScanImportHooks& Hooks,
                                 QString* ErrorText = nullptr);
