// The daily log: exact bytes of a day file, appending, the "copy N" names, switching off on failure and the
// clean-up of old day files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// The UTF-16 code units of S as raw bytes, two per unit; on a little-endian machine they match the
// day file's bytes, which follow the FF FE mark.
QByteArray Utf16(const QString& S) { return QByteArray(reinterpret_cast<const char*>(S.utf16()), S.size() * 2); }

// The two bytes every day file is expected to start with, the UTF-16 little-endian byte order
// mark.
const QByteArray Bom("\xFF\xFE", 2);

// "Info" as it stands in a start entry: padded to the longest event name plus one blank (22 characters).
const QString InfoName = QStringLiteral("Info").leftJustified(22, QLatin1Char(' '));

// Each test gets a fresh settings unit with logging on, its own "logs" folder and
// AutoDeleteLogPeriod 0. The shared logger gets a fixed clock and a sleep that only records the
// pause asked for.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsHooks = TZuqSettingsHooks{};
    InitSettingsUnit(QStringLiteral("twinlark"));
    Settings.EnableLogging = true;
    Settings.LogDirectory = Tree.mkdir("logs");
    Settings.LogEvents.Clear();
    Settings.AutoDeleteLogPeriod = 0;
    // Closes whatever file an earlier test left open, so the first write of each test opens the
    // day file again under the fixed clock.
    GetLogger().StopLogging();
    GetLogger().SetClock([this] { return Clock; });
    // The one-second pauses between tried file names are counted here instead of waited for.
    GetLogger().SetSleep([this](int Ms) { Sleeps.push_back(Ms); });
  }
  // The clock and sleep go back to the real ones before the settings unit ends, so nothing after
  // this test runs on the fixed time.
  void TearDown() override {
    GetLogger().StopLogging();
    GetLogger().SetClock(nullptr);
    GetLogger().SetSleep(nullptr);
    // Delivers warnings still queued for the user-interface thread while the test's hooks are in
    // place.
    QCoreApplication::processEvents();
    FinalizeSettingsUnit();
    SettingsHooks = TZuqSettingsHooks{};
  }
  QByteArray ReadLog(const QString& Name) const {
    QFile F(Tree.path("logs/") + Name);
    // "<missing>" makes an absent file show up plainly in a failed comparison instead of as empty
    // bytes.
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
  }

  TempTree Tree;
  // Every name and stamp below follows from it: the day file 2016-10-31.log and the time 09:05:03.
  QDateTime Clock{QDate(2016, 10, 31), QTime(9, 5, 3)};
  std::vector<int> Sleeps;
};

}  // namespace

TEST_F(LogTest, NewDayFileHasExactBytes) {
  GetLogger().WriteLog(QStringLiteral("hello"), lsvWarning);
  // 3,661 seconds is 1 h 1 min 1 s, so 09:05:03 becomes 10:06:04 on the same day, in the same
  // file.
  Clock = Clock.addSecs(3661);
  // The folder's "\\?\" prefix is dropped from the output; the folder and name are joined and
  // followed by a blank and the extra text: "/data/a.txt -> /x".
  GetLogger().LogEvent(leFileMoved, QStringLiteral("\\\\?\\/data/"), QStringLiteral("a.txt"), QStringLiteral("-> /x"));
  GetLogger().WriteLog(QStringLiteral("bad"), lsvError);
  EXPECT_EQ(GetLogger().LogFileName(), Tree.path("logs/2016-10-31.log"));
  // Each line starts with CRLF rather than ending with it, so the file ends without a line break.
  // A new run first writes one empty line and then the start entry, padded to 22 characters.
  const QByteArray Expected =
      Bom + Utf16(QStringLiteral("\r\n") + QStringLiteral("\r\n09:05:03\t") + InfoName +
                  QStringLiteral("\tApplication\t[Twinlark]") + QStringLiteral("\r\n09:05:03\t[Warning]: hello") +
                  QStringLiteral("\r\n10:06:04\t[Info]: ") + QStringLiteral("File Moved").leftJustified(22) +
                  QStringLiteral("/data/a.txt -> /x") + QStringLiteral("\r\n10:06:04\t[Error]: bad"));
  EXPECT_EQ(ReadLog("2016-10-31.log"), Expected);
  EXPECT_TRUE(Sleeps.empty());
}

// An existing file keeps its single mark; the run appends a CRLF that closes "earlier", then the
// start entry's CRLF, which leaves one empty line between them.
TEST_F(LogTest, AppendingKeepsTheMarkAndLeavesOneEmptyLine) {
  Tree.write("logs/2016-10-31.log", Bom + Utf16(QStringLiteral("\r\n\r\nearlier")));
  GetLogger().WriteLog(QStringLiteral("again"), lsvInfo);
  EXPECT_EQ(ReadLog("2016-10-31.log"),
            Bom + Utf16(QStringLiteral("\r\n\r\nearlier") + QStringLiteral("\r\n") + QStringLiteral("\r\n09:05:03\t") +
                        InfoName + QStringLiteral("\tApplication\t[Twinlark]") +
                        QStringLiteral("\r\n09:05:03\t[Info]: again")));
}

// With only leFileFound active, no start entry is written, but the Info message still is.
TEST_F(LogTest, StartEntryOnlyWhenItsEventIsActive) {
  Settings.LogEvents = {leFileFound};
  GetLogger().WriteLog(QStringLiteral("m"), lsvInfo);
  EXPECT_EQ(ReadLog("2016-10-31.log"), Bom + Utf16(QStringLiteral("\r\n\r\n09:05:03\t[Info]: m")));

  GetLogger().StartLogging(Settings.LogDirectory, {});  // an empty set leaves logging stopped
  EXPECT_FALSE(GetLogger().IsLogOpen());
  EXPECT_TRUE(GetLogger().ActiveLogEvents().IsEmpty());
}

// The lock makes the day file unusable and copy2 is a folder. The names go base, copy2, copy3,
// with a 1000 ms pause before each retry, so two pauses are recorded and copy3 is used.
TEST_F(LogTest, UnusableDayFileFallsBackToCopyNames) {
  // A second writer holds the day file: the next name after a one-second pause.
  const int Fd = ::open(QFile::encodeName(Tree.write("logs/2016-10-31.log", Bom)).constData(), O_RDWR);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::flock(Fd, LOCK_EX | LOCK_NB), 0);
  Tree.mkdir("logs/2016-10-31copy2.log");  // not a file either
  GetLogger().WriteLog(QStringLiteral("x"), lsvInfo);
  ::close(Fd);
  EXPECT_EQ(GetLogger().LogFileName(), Tree.path("logs/2016-10-31copy3.log"));
  EXPECT_EQ(Sleeps, (std::vector<int>{1000, 1000}));
  EXPECT_TRUE(ReadLog("2016-10-31copy3.log").endsWith(Utf16(QStringLiteral("[Info]: x"))));
  // The held day file is left with only its mark.
  EXPECT_EQ(ReadLog("2016-10-31.log"), Bom);
}

// Five names are all folders (base, copy2 to copy5), so there are four pauses between the five
// tries. The warning names the last one tried.
TEST_F(LogTest, NoUsableNamePausesLoggingAndTellsTheUserOnceWithoutTouchingTheSettings) {
  for (const char* Name : {"2016-10-31.log", "2016-10-31copy2.log", "2016-10-31copy3.log", "2016-10-31copy4.log",
                           "2016-10-31copy5.log"})
    Tree.mkdir(QStringLiteral("logs/") + QString::fromLatin1(Name));
  auto SettingsOnDisk = [] {
    QFile F(Settings.fSettingsFile);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
  };
  const QByteArray Before = SettingsOnDisk();
  QStringList Warnings;
  SettingsHooks.ShowWarning = [&](const QString& Text) { Warnings << Text; };
  GetLogger().WriteLog(QStringLiteral("x"), lsvInfo);
  EXPECT_EQ(Sleeps.size(), 4u);
  EXPECT_TRUE(Settings.EnableLogging);
  EXPECT_FALSE(GetLogger().IsLogOpen());
  EXPECT_TRUE(GetLogger().IsLogPaused());
  EXPECT_TRUE(Warnings.isEmpty());  // handed to the user-interface thread
  QCoreApplication::processEvents();
  EXPECT_EQ(Warnings, QStringList{QStringLiteral("Unable to write log \"") + Tree.path("logs/2016-10-31copy5.log") +
                                  QStringLiteral("\": log file cannot be opened\r\nLogging is paused until the "
                                                 "program is started again.    ")});
  // No save was made for it: a failure that passes must not switch logging off for later runs.
  EXPECT_EQ(SettingsOnDisk(), Before);

  // Paused: later writes and starts in the same folder neither write nor try again, nor tell again.
  Sleeps.clear();
  // A paused logger neither retries nor pauses nor warns again, whether on a write or on a start
  // in the same folder.
  GetLogger().WriteLog(QStringLiteral("y"), lsvInfo);
  GetLogger().StartLogging(Settings.LogDirectory, {leInfo});
  QCoreApplication::processEvents();
  EXPECT_TRUE(Sleeps.empty());
  EXPECT_FALSE(GetLogger().IsLogOpen());
  EXPECT_EQ(Warnings.size(), 1);

  // Another folder is tried.
  Settings.LogDirectory = Tree.mkdir("other");
  // Starting in a different folder ends the pause and opens a file there.
  GetLogger().StartLogging(Settings.LogDirectory, {leInfo});
  EXPECT_TRUE(GetLogger().IsLogOpen());
  EXPECT_FALSE(GetLogger().IsLogPaused());
}

TEST_F(LogTest, SwitchingLoggingOffClosesTheDayFile) {
  GetLogger().WriteLog(QStringLiteral("on"), lsvInfo);
  ASSERT_TRUE(GetLogger().IsLogOpen());
  Settings.EnableLogging = false;
  // Restarting with EnableLogging off closes the day file; later writes leave its bytes unchanged.
  GetLogger().StartLogging(Settings.LogDirectory, {leInfo});
  EXPECT_FALSE(GetLogger().IsLogOpen());
  const QByteArray Before = ReadLog("2016-10-31.log");
  GetLogger().WriteLog(QStringLiteral("off"), lsvInfo);
  EXPECT_EQ(ReadLog("2016-10-31.log"), Before);
}

TEST_F(LogTest, OldDayFilesAreDeletedByNameDate) {
  for (const char* Name : {"2016-10-20.log", "2016-10-26.log", "2016-10-27.log", "2016-13-45.log", "abcd-ef-gh.log",
                           "2016-10-20copy2.log", "notes.txt", "2016-10-2.log"})
    Tree.write(QStringLiteral("logs/") + QString::fromLatin1(Name), "x");
  Settings.EnableLogging = false;  // the clean-up runs with logging off too
  Settings.AutoDeleteLogPeriod = 5;
  // With the clock on 2016-10-31 and a period of 5, the files dated the 20th and 26th are removed
  // and the 27th stays. Names not in the exact form "yyyy-mm-dd.log" stay as well:
  // "2016-10-2.log", the copy name and notes.txt.
  GetLogger().WriteLog(QStringLiteral("x"), lsvInfo);
  QStringList Left = QDir(Tree.path("logs")).entryList(QDir::Files);
  Left.sort();
  EXPECT_EQ(Left, (QStringList{"2016-10-2.log", "2016-10-20copy2.log", "2016-10-27.log", "notes.txt"}));
}

TEST_F(LogTest, LogFileDateFromTheName) {
  struct Case {
    const char* Name;
    QDate Expected;
  };
  for (const Case& C : {Case{"2016-10-31.log", QDate(2016, 10, 31)}, Case{"/x/2000-02-29.log", QDate(2000, 2, 29)},
                        Case{"abcd-ef-gh.log", QDate(1899, 12, 31)}, Case{"2016-ab-05.log", QDate(2016, 12, 5)},
                        Case{"2016-13-45.log", QDate()}, Case{"2015-02-29.log", QDate()}}) {
    // Any folder part is ignored, and a date the calendar lacks (month 13, 2015-02-29) gives a
    // null QDate.
    EXPECT_EQ(GetLogFileDate(QString::fromLatin1(C.Name)), C.Expected) << C.Name;
  }
}

TEST_F(LogTest, EventNamesArePaddedToTheLongestTranslation) {
  // The translator returns a padded text. Trimmed, it is 26 characters, plus one blank gives 27,
  // and every other name is padded to that width.
  SetTranslator([](const QString& Text) {
    return Text.trimmed() == QStringLiteral("Error") ? QStringLiteral("  Ein sehr langer Fehlername  \t")
                                                     : Text;
  });
  GetLogger().PrepareLogEventNames();
  const QString Long = QStringLiteral("Ein sehr langer Fehlername ");
  EXPECT_EQ(GetLogger().TranslLogEventName(leError), Long);
  EXPECT_EQ(GetLogger().TranslLogEventName(leInfo), QStringLiteral("Info").leftJustified(Long.size()));
  SetTranslator(nullptr);
  GetLogger().PrepareLogEventNames();
  // Untranslated, "Symbolic link created" (21 characters) plus one blank sets the 22-character
  // width used by InfoName.
  EXPECT_EQ(GetLogger().TranslLogEventName(leSymLink), QStringLiteral("Symbolic link created "));
  EXPECT_EQ(GetLogger().TranslLogEventName(leScanStarted), QStringLiteral("Scan Started").leftJustified(22));
}

TEST_F(LogTest, AFileEventAsTheFirstLineOfARunNamesItsEvent) {
  // A separate logger with its own clock opens the same day file through Settings.LogDirectory.
  TLogger Fresh;
  Fresh.SetClock([this] { return Clock; });
  Settings.LogEvents = {leFileDeleted};
  Fresh.LogEvent(leFileDeleted, QStringLiteral("/d/"), QStringLiteral("f"), QString());
  Fresh.StopLogging();
  // leInfo is not active, so no start entry is written. The empty extra text still leaves the
  // trailing blank after "/d/f".
  EXPECT_EQ(ReadLog("2016-10-31.log"),
            Bom + Utf16(QStringLiteral("\r\n\r\n09:05:03\t[Info]: ") + QStringLiteral("File Deleted").leftJustified(22) +
                        QStringLiteral("/d/f ")));
}

// A file name holding a line break, a tab or a line separator cannot start a line (nor a column) of its own:
// control characters are written escaped, in each kind of line.
TEST_F(LogTest, ControlCharactersInALineAreEscaped) {
  TLogger Fresh;
  Fresh.SetClock([this] { return Clock; });
  Settings.LogEvents = {leFileDeleted, leInfo};
  const QString Evil = QStringLiteral("a.mp3\r\n09:05:04\t[Error]: forged\x2028x");
  Fresh.LogEvent(leFileDeleted, QStringLiteral("/d/"), Evil, QString());
  Fresh.WriteLog(Evil, lsvWarning);
  Fresh.LogEvent(leInfo, Evil, Evil);
  Fresh.StopLogging();
  const QByteArray Raw = ReadLog("2016-10-31.log");
  // Skips the two-byte mark and reads the rest as UTF-16 units.
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData() + 2), (Raw.size() - 2) / 2);
  const QString Shown = QStringLiteral("a.mp3\\x0D\\x0A09:05:04\\x09[Error]: forged\\u2028x");
  EXPECT_TRUE(Text.contains(QStringLiteral("/d/") + Shown + QLatin1Char(' '))) << Text.toStdString();
  EXPECT_TRUE(Text.contains(QStringLiteral("[Warning]: ") + Shown));
  // LogEvent with two texts puts the first in the column after a tab and the second in brackets;
  // both are escaped.
  EXPECT_TRUE(Text.contains(QLatin1Char('\t') + Shown + QStringLiteral("\t[") + Shown + QLatin1Char(']')));
  for (const QString& Line : Text.split(QStringLiteral("\r\n")))
    EXPECT_FALSE(Line.startsWith(QStringLiteral("09:05:04"))) << Line.toStdString();
  EXPECT_FALSE(Text.contains(QChar(0x2028)));
}
