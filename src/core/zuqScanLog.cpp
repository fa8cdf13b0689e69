#include "core/zuqScanLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/zuqTranslate.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"

namespace {

// The English event names as the string table holds them: padded with blanks to 16 characters, the longest
// ("Symbolic link created") with one trailing blank.
const char* const LogEventTexts[ZuqLogEventCount] = {
    "Scan Started    ", "Scan Finished   ", "Info            ", "File Found      ", "File Skipped    ",
    "Folder Scanned  ", "Folder Skipped  ", "File Renamed    ", "File Moved      ", "File Deleted    ",
    "Error           ", "Symbolic link created ", "Media Sync Ok   ", "Media Sync Fail "};

const char* const SeverityTexts[3] = {"Info", "Warning", "Error"};

const QString CRLF = QStringLiteral("\r\n");
const QString TAB = QStringLiteral("\t");

// A text put into a line as it stands, control characters escaped: a file name holding a line break or a tab
// cannot start a line or a column of its own.
QString Escaped(const QString& Text) { return EscapeControlChars(Text); }

// Log failures are dealt with by work that saves the settings and shows a message. That work must not run
// under the log lock (the settings lock is taken before the log lock on the user-interface thread), so it is
// queued to the user-interface thread, or, without an application object, run once the outermost logger call
// on this thread has released the lock.
thread_local int LoggerCallDepth = 0;
thread_local std::vector<std::function<void()>> PendingActions;

void HandOver(std::function<void()> Action) {
  if (QCoreApplication* App = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(App, std::move(Action), Qt::QueuedConnection);
    return;
  }
  PendingActions.push_back(std::move(Action));
}

// Marks one public logger call on this thread; the outermost one runs the actions left for after the lock.
class TCallScope {
 public:
  TCallScope() { ++LoggerCallDepth; }
  ~TCallScope() {
    if (--LoggerCallDepth != 0) return;
    while (!PendingActions.empty()) {
      std::vector<std::function<void()>> Actions;
      Actions.swap(PendingActions);
      for (auto& A : Actions) {
        try {
          A();
        } catch (...) {
        }
      }
    }
  }
  TCallScope(const TCallScope&) = delete;
  TCallScope& operator=(const TCallScope&) = delete;
};

void ShowWarningSafe(const QString& Translated, const QString& English) {
  const TZuqLogSettingsLink& L = LogSettingsLink();
  try {
    if (L.ShowWarning) L.ShowWarning(Translated);
  } catch (...) {
    try {
      if (L.ShowWarning) L.ShowWarning(English);
    } catch (...) {
    }
  }
}

// The linked settings fields, with the unlinked values.
bool LoggingEnabled() {
  const bool* P = LogSettingsLink().EnableLogging;
  return P && *P;
}
QString LinkedLogDirectory() {
  const QString* P = LogSettingsLink().LogDirectory;
  return P ? *P : QString();
}
std::int32_t LinkedAutoDeletePeriod() {
  const std::int32_t* P = LogSettingsLink().AutoDeleteLogPeriod;
  return P ? *P : 0;
}
void SetLinkedAutoDeletePeriod(std::int32_t Value) {
  if (std::int32_t* P = LogSettingsLink().AutoDeleteLogPeriod) *P = Value;
}
TZuqLogEvents LinkedLogEvents() {
  const TZuqLogEvents* P = LogSettingsLink().LogEvents;
  return P ? *P : TZuqLogEvents{};
}
void SaveLinkedSettings() {
  if (LogSettingsLink().SaveSettings) LogSettingsLink().SaveSettings();
}

std::mutex LoggerInstanceLock;
std::unique_ptr<TLogger> LoggerInstance;

}  // namespace

QString LogEventText(TZuqLogEvent Event) {
  const int I = static_cast<int>(Event);
  return I >= 0 && I < ZuqLogEventCount ? QString::fromLatin1(LogEventTexts[I]) : QString();
}

QString LogSeverityText(TLogSeverity Severity) {
  const int I = static_cast<int>(Severity);
  return I >= 0 && I < 3 ? QString::fromLatin1(SeverityTexts[I]) : QString();
}

QDate GetLogFileDate(const QString& FileName) {
  const QString S = FileName.size() >= 14 ? FileName.mid(FileName.size() - 14, 10) : QString();
  auto Part = [&](int From, int Len, int Default) {
    bool Ok = false;
    const int V = S.mid(From, Len).toInt(&Ok);
    return Ok ? V : Default;
  };
  const int Year = Part(0, 4, 1899);
  const int Month = Part(5, 2, 12);
  const int Day = Part(8, 2, 31);
  if (Year < 1 || !QDate::isValid(Year, Month, Day)) return QDate();
  return QDate(Year, Month, Day);
}

TLogger::TLogger() : fApplicationTitle(QStringLiteral("Twinlark")) {}

TLogger::~TLogger() {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  fLogStream.reset();
}

QString TLogger::LogFileName() const {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  return FLogFileName;
}

void TLogger::SetLogFileName(const QString& Value) {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  FLogFileName = Value;
}

bool TLogger::IsLogOpen() const {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  return fLogStream != nullptr;
}

bool TLogger::IsLogPaused() const {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  return fPaused;
}

TZuqLogEvents TLogger::ActiveLogEvents() const {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  return fActiveLogEvents;
}

QString TLogger::TranslLogEventName(TZuqLogEvent Event) const {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  const int I = static_cast<int>(Event);
  return I >= 0 && I < ZuqLogEventCount ? FTranslLogEventNames[I] : QString();
}

void TLogger::SetClock(TClock Clock) {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  fClock = std::move(Clock);
}

void TLogger::SetSleep(TSleep Sleep) {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  fSleep = std::move(Sleep);
}

void TLogger::SetApplicationTitle(const QString& Title) {
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  fApplicationTitle = Title;
}

QDateTime TLogger::Now() const { return fClock ? fClock() : QDateTime::currentDateTime(); }

void TLogger::PrepareLogEventNames() {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  qsizetype Longest = 0;
  for (int I = 0; I < ZuqLogEventCount; ++I) {
    FTranslLogEventNames[I] = TrimControls(ZuqTranslate(QString::fromLatin1(LogEventTexts[I]))) + QLatin1Char(' ');
    Longest = std::max(Longest, FTranslLogEventNames[I].size());
  }
  for (QString& Name : FTranslLogEventNames) Name = Name.leftJustified(Longest, QLatin1Char(' '));
}

void TLogger::WriteStreamText(const QString& Text) {
  if (!fLogStream) return;
  const QByteArray Bytes(reinterpret_cast<const char*>(Text.utf16()), Text.size() * 2);
  WriteStreamBytes(Bytes.constData(), Bytes.size());
}

void TLogger::WriteStreamBytes(const char* Data, qint64 Size) {
  // A write that takes only a part (the disk filled up during it) is carried on with the rest: the next write
  // fails with the system's reason ("No space left on device"), which a short count alone never tells.
  while (Size > 0) {
    errno = 0;
    const qint64 N = fLogStream->write(Data, Size);
    if (N <= 0) {
      const int Code = errno;
      QString Why = fLogStream->error() != QFileDevice::NoError ? fLogStream->errorString() : QString();
      if (Why.isEmpty() && Code != 0) Why = QString::fromLocal8Bit(std::strerror(Code));
      throw std::runtime_error(Why.isEmpty() ? std::string("the log file took no more data") : Why.toStdString());
    }
    Data += N;
    Size -= N;
  }
}

void TLogger::WriteStreamLine(const QString& Text) { WriteStreamText(Text + CRLF); }

void TLogger::WriteStreamPreamble() {
  if (!fLogStream) return;
  WriteStreamBytes("\xFF\xFE", 2);
}

void TLogger::WriteEmptyLine() {
  if (fLogStream) WriteStreamText(CRLF);
}

void TLogger::StopLogging() {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  StopLoggingLocked();
  fPaused = false;
}

void TLogger::StopLoggingLocked() {
  fLogStream.reset();
  fActiveLogEvents.Clear();
}

void TLogger::StartLogging(const QString& LogFolder, TZuqLogEvents Events) {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  StartLoggingLocked(LogFolder, Events);
}

void TLogger::StartLoggingLocked(const QString& LogFolder, TZuqLogEvents Events) {
  // After a failure the same folder is not tried again in this run (every try may wait for the "copy" names);
  // another folder is.
  if (fPaused && QDir::cleanPath(LogFolder) != QDir::cleanPath(fPausedFolder)) fPaused = false;
  if (!LoggingEnabled() || fPaused) {
    // Logging switched off: a day file still open from before is closed, so nothing more is written to it.
    StopLoggingLocked();
  } else {
    fLastFolder = LogFolder;
    try {
      StopLoggingLocked();
      if (Events.IsEmpty()) return;
      fActiveLogEvents = Events;
      PrepareLogEventNames();
      if (LogFolder.isEmpty()) throw std::runtime_error("no log folder");
      QDir().mkpath(LogFolder);
      const QString Folder = LogFolder.endsWith(QLatin1Char('/')) ? LogFolder : LogFolder + QLatin1Char('/');
      const QString Day = Now().date().toString(QStringLiteral("yyyy-MM-dd"));
      for (int N = 1; N <= 5; ++N) {
        const QString Name =
            Folder + Day + (N > 1 ? QStringLiteral("copy") + QString::number(N) : QString()) + QStringLiteral(".log");
        FLogFileName = Name;
        // Other programs may read the log while it is open; another writer (a second instance of the program
        // holding its lock) makes this name unusable.
        const int Fd = ::open(QFile::encodeName(Name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (Fd >= 0) {
          if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) {
            auto Stream = std::make_unique<QFile>();
            if (Stream->open(Fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
              fLogStream = std::move(Stream);
              break;
            }
          }
          ::close(Fd);
        }
        if (N < 5) {
          if (fSleep)
            fSleep(1000);
          else
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
      }
      if (!fLogStream) throw std::runtime_error("log file cannot be opened");
      // An existing file gets its first two bytes rewritten with the same mark.
      if (!fLogStream->seek(0)) throw std::runtime_error("log seek failed");
      WriteStreamPreamble();
      if (!fLogStream->seek(fLogStream->size())) throw std::runtime_error("log seek failed");
      WriteEmptyLine();
      LogEvent(leInfo, QStringLiteral("Application"), fApplicationTitle);
    } catch (const std::exception& E) {
      DisableLoggingOnError(QString::fromStdString(E.what()));
    } catch (...) {
      DisableLoggingOnError(QString());
    }
  }
  AutoDeleteOldFiles();
}

void TLogger::AutoDeleteOldFiles() {
  const std::int32_t Days = LinkedAutoDeletePeriod();
  if (Days > 0) DeleteOldLogFilesImpl(LinkedLogDirectory(), Days);
}

void TLogger::EnsureLogStarted() {
  if (fLogStream || fPaused) return;
  TZuqLogEvents Events = LinkedLogEvents();
  if (Events.IsEmpty()) Events = TZuqLogEvents{leInfo};
  StartLoggingLocked(LinkedLogDirectory(), Events);
}

void TLogger::WriteLog(const QString& AMsg, TLogSeverity ASeverity) {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  try {
    EnsureLogStarted();
    if (fLogStream) {
      const QString Time = Now().time().toString(QStringLiteral("HH:mm:ss"));
      WriteStreamText(CRLF + Time + TAB +
                      QStringLiteral("[%1]: %2").arg(LogSeverityText(ASeverity), Escaped(AMsg)));
    }
  } catch (const std::exception& E) {
    DisableLoggingOnError(QString::fromStdString(E.what()));
  } catch (...) {
    DisableLoggingOnError(QString());
  }
}

void TLogger::WriteLogLines(const QString& Prefix, const QStringList& Msgs, TLogSeverity ASeverity) {
  if (Msgs.isEmpty()) return;
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  try {
    EnsureLogStarted();
    if (fLogStream) {
      const QString Head = CRLF + Now().time().toString(QStringLiteral("HH:mm:ss")) + TAB +
                           QStringLiteral("[%1]: ").arg(LogSeverityText(ASeverity));
      QString Text;
      for (const QString& Msg : Msgs) {
        Text += Head + Escaped(Prefix + Msg);
        if (Text.size() < (1 << 20)) continue;
        WriteStreamText(Text);
        Text.clear();
      }
      WriteStreamText(Text);
    }
  } catch (const std::exception& E) {
    DisableLoggingOnError(QString::fromStdString(E.what()));
  } catch (...) {
    DisableLoggingOnError(QString());
  }
}

void TLogger::LogEvent(TZuqLogEvent Event, const QString& FilePath, const QString& FileName,
                       const QString& EventData) {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  // The names are prepared when the log starts; the first line of a run may be this one.
  if (FTranslLogEventNames[0].isEmpty()) PrepareLogEventNames();
  QString Name;
  const int I = static_cast<int>(Event);
  if (I >= 0 && I < ZuqLogEventCount) Name = FTranslLogEventNames[I];
  WriteLog(Name + RemoveLongPathPrefix(FilePath) + FileName + QLatin1Char(' ') + EventData, lsvInfo);
}

void TLogger::LogEvent(TZuqLogEvent Event, const QString& EventObject, const QString& EventData) {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  try {
    EnsureLogStarted();
    if (fLogStream && fActiveLogEvents.Contains(Event)) {
      const QString Time = Now().time().toString(QStringLiteral("HH:mm:ss"));
      QString Entry =
          CRLF + Time + TAB + FTranslLogEventNames[static_cast<int>(Event)] + TAB + Escaped(EventObject) + TAB;
      if (!EventData.isEmpty()) Entry += QLatin1Char('[') + Escaped(EventData) + QLatin1Char(']');
      WriteStreamText(Entry);
    }
  } catch (const std::exception& E) {
    DisableLoggingOnError(QString::fromStdString(E.what()));
  } catch (...) {
    DisableLoggingOnError(QString());
  }
}

void TLogger::DisableLoggingOnError(const QString& Why) {
  // The failing file is closed at once and its folder not tried again in this run, so later writes do not fail
  // on it again and again. The option itself stays as the user set it: a passing failure (a full disk) must
  // not switch logging off for every later run.
  const QString FileName = FLogFileName;
  fLogStream.reset();
  fActiveLogEvents.Clear();
  fPaused = true;
  fPausedFolder = fLastFolder;
  HandOver([FileName, Why] {
    const QString English = QStringLiteral(
        "Unable to write log \"%1\": %2\r\nLogging is paused until the program is started again.");
    QString Translated;
    try {
      Translated = ZuqTranslate(English);
    } catch (...) {
      Translated = English;
    }
    const QString Reason = Why.isEmpty() ? QStringLiteral("unknown error") : Why;
    ShowWarningSafe(Translated.arg(FileName, Reason) + QStringLiteral("    "), English.arg(FileName, Reason));
  });
}

void TLogger::DeleteOldLogFiles(const QString& LogDirectory, int MaxDays) {
  TCallScope Scope;
  std::lock_guard<std::recursive_mutex> Guard(fLoggerCS);
  DeleteOldLogFilesImpl(LogDirectory, MaxDays);
}

void TLogger::DeleteOldLogFilesImpl(const QString& LogDirectory, int MaxDays) {
  try {
    const QDir Dir(LogDirectory);
    if (LogDirectory.isEmpty() || !Dir.exists()) return;
    const QDateTime Limit = Now().addDays(-static_cast<qint64>(MaxDays));
    const QFileInfoList Files =
        Dir.entryInfoList({QStringLiteral("\?\?\?\?-\?\?-\?\?.log")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& Listed : Files) {
      QDate Date = GetLogFileDate(Listed.fileName());
      if (!Date.isValid()) Date = QDate(1899, 12, 30);
      QFileInfo Info(Listed.absoluteFilePath());
      Info.setCaching(false);
      if (!Info.exists()) throw std::runtime_error("log file vanished");
      QDateTime Created = Info.birthTime();
      if (!Created.isValid()) Created = Info.lastModified();
      if (Limit > Created || Limit > QDateTime(Date, QTime(0, 0))) QFile::remove(Info.absoluteFilePath());
    }
  } catch (...) {
    // Switched off at once, so that later writes do not fail the same way again before the message is seen.
    SetLinkedAutoDeletePeriod(0);
    HandOver([] {
      const QString English = QStringLiteral(
          "Unable to delete old log files. Please check program settings and then re-enable this feature.");
      try {
        ShowWarningSafe(ZuqTranslate(English), English);
      } catch (...) {
        ShowWarningSafe(English, English);
      }
      SetLinkedAutoDeletePeriod(0);
      SaveLinkedSettings();
    });
  }
}

TZuqLogSettingsLink& LogSettingsLink() {
  static TZuqLogSettingsLink Link;
  return Link;
}

TLogger& GetLogger() {
  std::lock_guard<std::mutex> Guard(LoggerInstanceLock);
  if (!LoggerInstance) LoggerInstance = std::make_unique<TLogger>();
  return *LoggerInstance;
}

void FinalizeLogUnit() {
  std::lock_guard<std::mutex> Guard(LoggerInstanceLock);
  LoggerInstance.reset();
}
