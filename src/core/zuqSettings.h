#pragma once
// The one settings record of the program (Settings) and its settings file
// ($XDG_CONFIG_HOME/Twinlark/Twinlark.settings). Every part reads the record's fields directly; dialogs change
// them in place and then call SaveSettings.
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"   // ZuqTranslate
#include "core/zuqUiThread.h"    // RunOnUiThread
#include "core/zuqUtilsFs.h"     // ProgramFileName
#include "core/zuqWildcard.h"    // MatchWildcard
#include "platform/zuqIniFile.h"

// Options of the folder walk and the file actions; bit number in memory = ordinal. (The settings file stores
// the last two crosswise: soSkipMacApp in bit 12, soShowDupInMediaLib in bit 13.)
enum TZuqScanOption : std::uint8_t {
  soSkipTemp,
  soProtectSystem,
  soSkipSysAppFolders,
  soSkipCompressed,
  soSkipZero,
  soScanSubdirs,
  soSkipRecycler,
  soIncludeHidden,
  soRemoveEmpty,
  soSkipNtfsJunction,
  soSkipNtfsHardLinks,
  soExcludeContainer,
  soShowDupInMediaLib,
  soSkipMacApp
};
using TZuqScanOptions = TZuqSet<TZuqScanOption, std::uint16_t>;

// Extra criteria of the file comparison.
enum TZuqCompareOption : std::uint8_t { coFileName, coExtension, coFileSize, coEXIF };
using TZuqCompareOptions = TZuqSet<TZuqCompareOption, std::uint8_t>;

// Tags compared in the music-tag mode; mtCombined adds the CRC-32 of the file.
enum TMusicTagsOption : std::uint8_t {
  mtTitle,
  mtArtist,
  mtAlbum,
  mtTrack,
  mtYear,
  mtGenre,
  mtDuration,
  mtBitRate,
  mtCombined
};
using TMusicTagsOptions = TZuqSet<TMusicTagsOption, std::uint16_t>;

// Criteria of the mail and contact scans. Scoped, because the mail scanner's own option set reuses several of
// these names.
enum class TOutlookOption : std::uint8_t {
  olFrom,
  olTo,
  olSubject,
  olReceivedDate,
  olBodySize,
  olContent,
  olSubfolders,
  olCaseSensitive,
  olContactEmail,
  olContactName,
  olContactSubfolders
};
using TOutlookOptions = TZuqSet<TOutlookOption, std::uint16_t>;

// Called after the comparison mode changed.
using TChangeComparisonModeEvent = std::function<void()>;

// Hooks through which the settings and the log reach parts that live above the core (translation, message
// dialogs, the main window, the language controller, the search filter, the media-library sources). Each hook
// that is not set does nothing (or gives the stated fallback).
struct TZuqSettingsHooks {
  // A modal error box shown before the program ends at once (settings folder or file unusable); unset: the text
  // goes to standard error.
  std::function<void(const QString& Caption, const QString& Text)> ShowFatalError;
  // The message dialog with the error icon and an OK button.
  std::function<void(const QString& Text)> ShowError;
  // The message dialog with the warning icon and an OK button.
  std::function<void(const QString& Text)> ShowWarning;
  // Ends the program after a fatal settings error; unset: std::exit(EXIT_FAILURE).
  std::function<void()> TerminateProgram;
  // Applying the language in a full save: before the switch (the result grid goes back to its default drawing),
  // the switch itself (language controller), after it (folder-list controls, grid row drawing and columns).
  std::function<void()> BeforeApplyLanguage;
  std::function<void(const QString& LanguageCode)> ApplyLanguage;
  std::function<void()> AfterApplyLanguage;
  // The search filter's own section of the settings file.
  std::function<void(TZuqIniFile& Ini)> ReadSearchFilter;
  std::function<void(TZuqIniFile& Ini)> WriteSearchFilter;
  // Availability of the media-library and mail sources; unset: not available.
  std::function<bool()> IsITunesAvailable;
  std::function<bool()> IsIPhotoAvailable;
  std::function<bool()> IsPhotosAvailable;
  std::function<bool()> IsOutlookScanAvailable;
  // The default interface language; unset: GetDefaultLanguage of the shell utilities.
  std::function<QString()> GetDefaultLanguage;
  // Whether the file-manager folder entry exists; unset: the registry key test.
  std::function<bool()> ShellContextMenuExists;
};
extern TZuqSettingsHooks SettingsHooks;

struct TZuqSettings {
  std::uint8_t FComparisonMode = 0;
  std::recursive_mutex FSettingsCS;
  QString fSettingsPath;  // the settings folder, with a trailing "/"
  QString fSettingsFile;
  std::unique_ptr<TZuqIniFile> fSettings;
  // The [Sources] section as the file held it when last read or written: the section is set by hand (the program
  // only reads it), also while the program runs, and a hand edit made since is kept when the file is written.
  QMap<QString, QString> fSourcesAsRead;
  bool fSync_iTunes = false;
  bool fSync_WMP = false;
  bool fSync_iPhoto = false;
  bool fMasterSelectMode = false;
  std::uint8_t LastFileSearchMode = 0;
  TZuqCompareOptions CompareOptions;
  TZuqScanOptions ScanOptions;
  bool CheckForUpdates = false;
  bool MaximizeOnStartup = false;
  bool LaunchWizard = false;
  bool KeepUserSettings = false;
  bool ShowWLCM = false;
  std::int32_t QuickTipIndex = 0;
  QString TranslationLanguageCode;
  bool ShowPreview = false;
  bool ShellContextMenu = false;
  bool DisableSafetyLock = false;
  bool AutoSaveDuplicateList = false;
  QString AutoSaveDupsDirectory;
  bool ShowMsgGoToStep = false;
  bool AutoRemoveResolved = false;
  bool ShowConfMessages = false;
  bool ShowPhotoDialog1 = false;
  bool ShowPhotoDialog2 = false;
  bool TurnOnTipMode = false;
  bool EnableLogging = false;
  QString LogDirectory;
  std::int32_t AutoDeleteLogPeriod = 0;
  TZuqLogEvents LogEvents;
  TMusicTagsOptions MusicTagsOptions;
  // The similar-pictures mode's similarity level: 0 "Same picture", 1 "Very similar", 2 "Similar".
  std::int32_t PictureSimilarity = 1;
  // Which picture of a similar-pictures group is kept: 0 the original (shown as stored, no added frame, the camera's
  // data, not enlarged, then the largest and oldest), 1 the largest (resolution, then file, then the oldest).
  std::int32_t PictureKeep = 0;
  // The same-music mode's similarity level: 0 "Same recording", 1 "Very similar", 2 "Similar".
  std::int32_t SoundSimilarity = 1;
  TOutlookOptions OutlookOptions;
  QStringList PermanentExclusions;
  QString IncludeFileMasks;
  QString IncludeMusicFileMasks;
  QString ExcludeFileMasks;
  QString ExcludeMusicFileMasks;
  QString DupMovePathToMove;
  bool DupMoveKeepFolderStructure = false;
  QString DupRenamePrefixStr;
  bool DupRenameSetAsPrefix = false;
  bool DupRenameAsOriginal = false;
  bool DupDeleteMoveToTrash = false;
  QString DbgAUServer;
  std::int32_t LastDuplicateItems = 0;
  std::int64_t LastDuplicateSize = 0;
  std::int32_t LastOriginalItemsCount = 0;
  bool WereHwProblemsDetected = false;
  TChangeComparisonModeEvent OnChangeComparisonMode;
  QString LastScanITunesVersion;

  // With true fills every stored field from the file object (defaults for missing or malformed keys) and
  // re-reads the context-menu state; with false reads nothing. Then resets an unavailable mode to 0.
  void LoadSettings(bool ReLoadFromFile);
  // Sets the preference fields to their defaults; writes nothing.
  void ResetToDefaults();
  // Writes the record into the file object and the file to disk; with true only "SafeMode"/"HwProblemsDetected".
  // A failed write keeps everything in memory (the next save writes it all) and is reported (ReportWriteFailure).
  void SaveSettings(bool aOnlySpecial);
  // Writes the file object to disk as it stands, reported as SaveSettings does; false when that failed. Call it
  // without holding the settings lock: the report may show a message. With Report false nothing is shown and
  // the reason goes to Error (the caller tells the user).
  bool WriteSettingsFile(bool Report = true, QString* Error = nullptr);
  // A write of the settings file failed and none has succeeded since: the file on disk lacks changes.
  bool SettingsWritePending() const;
  // Stores Mode and calls OnChangeComparisonMode when Mode differs from the current mode.
  void SetComparisonMode(std::uint8_t Mode);
  std::uint8_t ComparisonMode() const { return FComparisonMode; }
  // Mode 10, or the modes 0 to 3 with fMasterSelectMode set.
  bool IsMasterSelectMode() const;
  bool IsMasterSelectMode(std::uint8_t ComparisonMode) const;  // as it would be in that mode
  // soShowDupInMediaLib set, or mode 6 or 7.
  bool ShowDuplicatesInMediaLib() const;
  bool ShowDuplicatesInMediaLib(std::uint8_t ComparisonMode) const;  // as it would be in that mode
  // fSync_iPhoto set and the mode neither 3 nor 7.
  bool IsIPhotoSyncActive() const;
  // False when aPath lies in a permanent exclusion (then, unless BeSilent, the user is told).
  bool CheckExclusionFolder(const QString& aPath, bool BeSilent);
  void RetrieveShellContextMenuStatus();
  void SettingsCS_Acquire();
  void SettingsCS_Release();
  // The settings file object, created by Init when there is none.
  TZuqIniFile& GeSettingsIniFile();
  // Builds the file name and creates (and reads) the file object.
  void Init();
  void FreeSettingsIniFile();
  void ResetPaths();
};

// The one settings record.
extern TZuqSettings Settings;

// Files the program writes on its own into the settings folder (or the folders the settings name). A full or
// read-only disk makes them fail; the user is told once, and no option is changed because of it.
enum class TZuqOwnFile : std::uint8_t { Log, AutoSave, Settings };
// Shows Text with the ShowWarning hook (on the user-interface thread: at once when called there, else queued)
// the first time a write of that kind fails; later failures of the same kind stay quiet until one succeeds.
void ReportWriteFailure(TZuqOwnFile Kind, const QString& Text);
void ReportWriteSuccess(TZuqOwnFile Kind);
// The largest settings file read; a larger one (or one holding more than its size allows) is moved aside unread and
// the settings start at their defaults, with the damaged-file notice below.
inline constexpr qint64 SettingsMaxFileBytes = qint64(32) << 20;
// The start-up notice of a damaged settings file (what was kept, and where), translated; empty when the file was
// whole or the notice was taken already: the window shows it once.
QString TakeSettingsDamageNotice();

// Unit start: takes the program path (ProgramPath, or the running program's), opens and loads the settings
// file. Unit end: frees the file object. Called explicitly by main and by tests.
void InitSettingsUnit(const QString& ProgramPath = QString());
void FinalizeSettingsUnit();

// True from program start until the start-up load has finished.
bool IsInitialSettingsLoad();
// Test support: sets the start-up flag (mask keys are read from the file only while it is set).
void SetInitialSettingsLoad(bool Value);

// Whether this machine offers comparison mode Mode: 0 to 13, the media-library and Outlook modes only while
// their source is available. The settings load falls back to mode 0 for any other.
bool IsComparisonModeOffered(std::uint8_t Mode);

// The settings file's full name; creates its folder (mode 0700) on first use.
void GetSettingsFileName(QString& FileName);
// The default folders (no trailing "/"), created on disk; a failure to create them is ignored.
void GetDefaultLogDirectory(QString& Dir);
void GetDefaultAutoSaveDirectory(QString& Dir);
void GetDefaultMoveDirectory(QString& Dir);

// The stored forms of the option sets. "ScanOptions42" keeps bits 0 to 11 as in memory and stores
// soSkipMacApp in bit 12 and soShowDupInMediaLib in bit 13; higher bits are ignored when read.
std::int32_t ScanOptionsToStoredBits(TZuqScanOptions Options);
TZuqScanOptions ScanOptionsFromStoredBits(std::int32_t Bits);
// "Events" stores ten of the fourteen log events (bit 0 leFileFound ... bit 9 leMediaLibSyncFail); reading keeps
// the other four as they are in Current.
std::int32_t LogEventsToStoredBits(TZuqLogEvents Events);
TZuqLogEvents LogEventsFromStoredBits(std::int32_t Bits, TZuqLogEvents Current);
// Folder lists as they are stored (the permanent exclusions here, the step-1 lists and saved scans in the
// window): the UTF-8 byte-order mark, then every entry in UTF-8 followed by CR LF. A folder name may hold CR or
// LF, which would split it into two entries; inside an entry they are written as a NUL byte followed by "r" or
// "n" (a NUL itself as NUL "0"). No folder name holds a NUL, so lists written without this read the same.
QByteArray EncodeFolderLines(const QStringList& Folders);
// The entries of such bytes (with or without the byte-order mark): lines end at CR LF, CR or LF, a break at
// the very end opens no further entry, empty lines inside are kept. False in Ok when the bytes are not UTF-8.
QStringList DecodeFolderLines(QByteArray Bytes, bool* Ok = nullptr);
// The bytes of stored hexadecimal text (white space around it ignored); false when it is not whole pairs of
// hexadecimal digits.
bool HexTextToBytes(const QString& Hex, QByteArray& Bytes);
// "PermanentExclusions": the folder-list bytes as upper-case hexadecimal digits ("EFBBBF" for an empty list).
// A value that is not hexadecimal pairs through and through, or not UTF-8, is malformed: Ok false and no list.
QString EncodePermanentExclusions(const QStringList& Folders);
QStringList DecodePermanentExclusions(const QString& Hex, bool* Ok = nullptr);
// Whether aPath lies in (or matches, for a wildcard entry) a folder of the exclusion list.
bool IsPathInExclusionList(const QStringList& Exclusions, const QString& aPath);

// The default mask lists of the settings.
QString DefaultIncludeFileMasks();
QString DefaultExcludeFileMasks();
QString DefaultMusicFileMasks();

