#pragma once
// The program's daily log: one UTF-16 text file per day in the log folder of the settings, appended to by every
// part of the program through the one TLogger (GetLogger).
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/zuqSet.h"

enum TLogSeverity : std::uint8_t { lsvInfo, lsvWarning, lsvError };

enum TZuqLogEvent : std::uint8_t {
  leScanStarted,
  leScanFinished,
  leInfo,
  leFileFound,
  leFileSkipped,
  leFolderScanned,
  leFolderSkipped,
  leFileRenamed,
  leFileMoved,
  leFileDeleted,
  leError,
  leSymLink,
  leMediaLibSyncOk,
  leMediaLibSyncFail
};
constexpr int ZuqLogEventCount = 14;
using TZuqLogEvents = TZuqSet<TZuqLogEvent, std::uint16_t>;

// The English name of a log event ("Scan Started", "Symbolic link created", ...), untranslated and untrimmed.
QString LogEventText(TZuqLogEvent Event);
// The text of a severity in a log line: "Info", "Warning", "Error".
QString LogSeverityText(TLogSeverity Severity);

// The one log writer. All writes are serialised by its re-entrant lock; the day's file stays open from the first
// write until logging stops. Callers never see an exception from it.
class TLogger {
 public:
  // Local time source and pause routine; replaceable so that tests can fix the date and skip the pauses.
  using TClock = std::function<QDateTime()>;
  using TSleep = std::function<void(int Milliseconds)>;

  TLogger();
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // Full name of the day file opened last.
  QString LogFileName() const;
  void SetLogFileName(const QString& Value);

  // Stops any open log and opens the day's file in LogFolder (writing the start entry), then applies the
  // auto-delete rule of the settings. An empty Events leaves logging stopped. When a write failed, the user is
  // told once and logging pauses: the settings stay as they are, and only another folder is tried in this run.
  void StartLogging(const QString& LogFolder, TZuqLogEvents Events);
  // Closes the day file and empties the active event set. A write that failed before is forgotten: the next
  // write tries the log folder again.
  void StopLogging();
  // Whether a write failed and logging is paused (in this run, while the log folder stays the same).
  bool IsLogPaused() const;
  // Appends "hh:nn:ss<TAB>[Severity]: AMsg" as a new line.
  void WriteLog(const QString& AMsg, TLogSeverity ASeverity);
  // Appends one such line per message, Prefix before each, with one time and in one write: a list of many
  // thousand names costs what its bytes cost.
  void WriteLogLines(const QString& Prefix, const QStringList& Msgs, TLogSeverity ASeverity);
  // Appends an Info line: event name, folder path, file name, a blank and EventData. The caller has tested
  // Event against Settings.LogEvents.
  void LogEvent(TZuqLogEvent Event, const QString& FilePath, const QString& FileName, const QString& EventData);
  // Appends "time<TAB>event name<TAB>EventObject<TAB>[EventData]" when Event is in the active event set.
  void LogEvent(TZuqLogEvent Event, const QString& EventObject, const QString& EventData);
  // Rebuilds the event names of a line in the current language.
  void PrepareLogEventNames();
  // Removes day files ("????-??-??.log") older than MaxDays days from LogDirectory.
  void DeleteOldLogFiles(const QString& LogDirectory, int MaxDays);

  // Whether a day file is open now.
  bool IsLogOpen() const;
  // The event set given to the last StartLogging (empty while stopped).
  TZuqLogEvents ActiveLogEvents() const;
  // The prepared event name of Event as it appears in a line (padded).
  QString TranslLogEventName(TZuqLogEvent Event) const;

  void SetClock(TClock Clock);
  void SetSleep(TSleep Sleep);
  // The application title written into the start entry.
  void SetApplicationTitle(const QString& Title);

 private:
  void EnsureLogStarted();
  void StartLoggingLocked(const QString& LogFolder, TZuqLogEvents Events);
  void StopLoggingLocked();
  void WriteStreamText(const QString& Text);
  void WriteStreamBytes(const char* Data, qint64 Size);
  void WriteStreamLine(const QString& Text);
  void WriteStreamPreamble();
  void WriteEmptyLine();
  void DisableLoggingOnError(const QString& Why);
  void DeleteOldLogFilesImpl(const QString& LogDirectory, int MaxDays);
  void AutoDeleteOldFiles();
  QDateTime Now() const;

  mutable std::recursive_mutex fLoggerCS;
  QString FLogFileName;
  std::array<QString, ZuqLogEventCount> FTranslLogEventNames;
  std::unique_ptr<QFile> fLogStream;
  TZuqLogEvents fActiveLogEvents;
  TClock fClock;
  TSleep fSleep;
  QString fApplicationTitle;
  QString fLastFolder;    // the folder of the last start
  bool fPaused = false;   // a write failed: no more tries in fPausedFolder
  QString fPausedFolder;
};

// What the log follows of the program's settings, and how it turns logging off after a failure. The settings
// unit links its record here when the program starts, so that the log, which the settings use, needs nothing of
// them. Unlinked fields read as logging off, no events and no automatic deletion.
struct TZuqLogSettingsLink {
  bool* EnableLogging = nullptr;
  QString* LogDirectory = nullptr;
  std::int32_t* AutoDeleteLogPeriod = nullptr;
  TZuqLogEvents* LogEvents = nullptr;
  // Writes the whole settings record to its file.
  std::function<void()> SaveSettings;
  // The warning message box; unset: nothing is shown.
  std::function<void(const QString& Text)> ShowWarning;
};
TZuqLogSettingsLink& LogSettingsLink();

// The one logger, created on first use; never fails.
TLogger& GetLogger();
// Closes the log and frees the logger (program end).
void FinalizeLogUnit();

// The date of a day file name: the ten characters before the last four ("yyyy-mm-dd" of "yyyy-mm-dd.log");
// a part that is not a number counts as 1899, 12 or 31; an impossible date gives an invalid QDate.
QDate GetLogFileDate(const QString& FileName);
