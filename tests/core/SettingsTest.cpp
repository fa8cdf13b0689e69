// The settings record and its file: defaults of a missing file, the full key table with its order and bit
// layouts, round trips, range checks, the exclusion test and the lock order against the log.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

// Builds the settings folder from the platform's generic config location plus "/Twinlark"; the
// loaded record stores this folder with a trailing slash in fSettingsPath.
QString SettingsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Twinlark");
}

QString SettingsFilePath() { return SettingsFolder() + QStringLiteral("/Twinlark.settings"); }

// Writes a settings file by hand before the unit starts, creating the folder first. If the open
// fails, ASSERT_TRUE marks the test failed but returns only from this helper, so the caller goes
// on.
void WriteSettingsFile(const QByteArray& Text) {
  QDir().mkpath(SettingsFolder());
  QFile F(SettingsFilePath());
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Text);
}

// Each test works on the global Settings record and the global SettingsHooks, so these are reset
// around every test to keep one test's state out of the next.
class SettingsTest : public ::testing::Test {
 protected:
  // The hooks are cleared, logging is stopped and the whole settings folder is removed, so each
  // test starts with no file on disk.
  void SetUp() override {
    SettingsHooks = TZuqSettingsHooks{};
    GetLogger().StopLogging();
    QDir(SettingsFolder()).removeRecursively();
  }
  // The unit is finalized before the hooks are cleared, and pending events are run so that queued
  // saves and messages do not reach the next test.
  void TearDown() override {
    GetLogger().StopLogging();
    FinalizeSettingsUnit();
    SettingsHooks = TZuqSettingsHooks{};
    QCoreApplication::processEvents();
  }
  // Starts the unit over the file as it stands.
  static void Start() { InitSettingsUnit(QStringLiteral("/usr/bin/twinlark")); }
  // Loads again after the file object was changed in memory.
  static void Reload() { Settings.LoadSettings(true); }
  // The file object held by the record. Writes through it change only memory until SaveSettings
  // runs, and Reload reads from it, not from disk.
  static TZuqIniFile& Ini() { return Settings.GeSettingsIniFile(); }
};

}  // namespace

// Starts with no settings file. The language comes from the GetDefaultLanguage hook, the folder is
// created with owner-only rights, and the working folders are created as well.
TEST_F(SettingsTest, NoFileGivesTheKeyTableDefaults) {
  SettingsHooks.GetDefaultLanguage = [] { return QStringLiteral("de"); };
  Start();
  EXPECT_EQ(Settings.fSettingsFile, SettingsFilePath());
  EXPECT_EQ(Settings.fSettingsPath, SettingsFolder() + QLatin1Char('/'));
  struct stat St {};
  ASSERT_EQ(::stat(QFile::encodeName(SettingsFolder()).constData(), &St), 0);
  // Only the permission bits are compared, so 0700 means read, write and search for the owner
  // alone.
  EXPECT_EQ(St.st_mode & 0777, 0700u);

  EXPECT_EQ(Settings.FComparisonMode, 0);
  EXPECT_EQ(Settings.LastFileSearchMode, 0);
  EXPECT_TRUE(Settings.CompareOptions.IsEmpty());
  // The eight members of the stored 4727; in memory soSkipMacApp is bit 13.
  EXPECT_EQ(Settings.ScanOptions,
            (TZuqScanOptions{soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipZero, soScanSubdirs,
                             soSkipRecycler, soSkipNtfsJunction, soSkipMacApp}));
  // 8823 is the stored 4727 with bit 12 (4096) moved to bit 13 (8192): 4727 - 4096 + 8192 = 8823.
  EXPECT_EQ(Settings.ScanOptions.ToBits(), 8823);
  EXPECT_FALSE(Settings.fMasterSelectMode);
  EXPECT_TRUE(Settings.CheckForUpdates);
  EXPECT_FALSE(Settings.MaximizeOnStartup);
  EXPECT_FALSE(Settings.LaunchWizard);
  EXPECT_TRUE(Settings.KeepUserSettings);
  EXPECT_TRUE(Settings.ShowWLCM);
  EXPECT_EQ(Settings.QuickTipIndex, -1);
  EXPECT_FALSE(Settings.AutoRemoveResolved);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("de"));
  EXPECT_TRUE(Settings.ShowPreview);
  EXPECT_FALSE(Settings.DisableSafetyLock);
  EXPECT_TRUE(Settings.AutoSaveDuplicateList);
  EXPECT_EQ(Settings.AutoSaveDupsDirectory, SettingsFolder() + QStringLiteral("/AutoSave"));
  EXPECT_TRUE(QFileInfo(Settings.AutoSaveDupsDirectory).isDir());
  EXPECT_TRUE(Settings.ShowMsgGoToStep);
  EXPECT_TRUE(Settings.ShowConfMessages);
  EXPECT_TRUE(Settings.ShowPhotoDialog1);
  EXPECT_TRUE(Settings.ShowPhotoDialog2);
  EXPECT_TRUE(Settings.TurnOnTipMode);
  EXPECT_TRUE(Settings.DbgAUServer.isEmpty());
  EXPECT_TRUE(Settings.EnableLogging);
  EXPECT_EQ(Settings.LogDirectory, SettingsFolder() + QStringLiteral("/Logs"));
  EXPECT_TRUE(QFileInfo(Settings.LogDirectory).isDir());
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 0);
  EXPECT_TRUE(Settings.LogEvents.IsEmpty());
  EXPECT_EQ(Settings.MusicTagsOptions, (TMusicTagsOptions{mtTitle, mtArtist, mtCombined}));
  // The default Outlook set is compared as a whole through its bits, and two members are checked
  // to be absent from it.
  EXPECT_EQ(Settings.OutlookOptions.ToBits(), 1911);
  EXPECT_FALSE(Settings.OutlookOptions.Contains(TOutlookOption::olReceivedDate));
  EXPECT_FALSE(Settings.OutlookOptions.Contains(TOutlookOption::olCaseSensitive));
  EXPECT_EQ(Settings.PermanentExclusions, TZuqSpecialFolders::GetDefaultExclusions());
  EXPECT_TRUE(Settings.DupMovePathToMove.endsWith(QStringLiteral("/Twinlark/Moved Files")));
  EXPECT_TRUE(QFileInfo(Settings.DupMovePathToMove).isDir());
  EXPECT_TRUE(Settings.DupMoveKeepFolderStructure);
  EXPECT_TRUE(Settings.DupRenamePrefixStr.isEmpty());
  EXPECT_TRUE(Settings.DupRenameSetAsPrefix);
  EXPECT_FALSE(Settings.DupRenameAsOriginal);
  EXPECT_TRUE(Settings.DupDeleteMoveToTrash);
  EXPECT_EQ(Settings.IncludeFileMasks, DefaultIncludeFileMasks());
  EXPECT_EQ(Settings.IncludeMusicFileMasks, DefaultMusicFileMasks());
  EXPECT_EQ(Settings.ExcludeFileMasks, DefaultExcludeFileMasks());
  EXPECT_EQ(Settings.ExcludeMusicFileMasks, DefaultMusicFileMasks());
  EXPECT_EQ(Settings.LastDuplicateItems, 0);
  EXPECT_EQ(Settings.LastDuplicateSize, 0);
  EXPECT_EQ(Settings.LastOriginalItemsCount, 0);
  EXPECT_FALSE(Settings.WereHwProblemsDetected);
  EXPECT_FALSE(Settings.ShellContextMenu);
  // After a start with no file, the unit does not report the load as an initial one.
  EXPECT_FALSE(IsInitialSettingsLoad());
  EXPECT_FALSE(QFileInfo::exists(SettingsFilePath()));  // loading writes nothing
}

// A mask list is quoted entries of the form "Name | patterns", joined by commas.
TEST_F(SettingsTest, DefaultMaskListsHaveTheirEntriesInOrder) {
  EXPECT_TRUE(DefaultIncludeFileMasks().startsWith(
      QStringLiteral("\"Any File | *.*\",\"Adobe Acrobat Files | *.PDF\",\"Archive Files | *.7Z;")));
  EXPECT_TRUE(DefaultIncludeFileMasks().endsWith(QStringLiteral(",\"Web Files | *.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS\"")));
  // Nine "\",\"" separators mean ten entries.
  EXPECT_EQ(DefaultIncludeFileMasks().count(QStringLiteral("\",\"")), 9);
  // The default exclude list is the include list without its first entry, "Any File | *.*", and
  // the comma after it.
  EXPECT_EQ(DefaultExcludeFileMasks(), DefaultIncludeFileMasks().mid(QStringLiteral("\"Any File | *.*\",").size()));
  EXPECT_TRUE(DefaultMusicFileMasks().startsWith(QStringLiteral("\"MPEG-4 Audio, iTunes | *.M4A\",")));
  // The two spaces before the bar are part of the expected entry and must be kept.
  EXPECT_TRUE(DefaultMusicFileMasks().contains(QStringLiteral("\"MPEG-2 Advanced Audio Coding  | *.AAC\"")));
  EXPECT_TRUE(DefaultMusicFileMasks().endsWith(QStringLiteral(",\"Real Audio | *.RA\"")));
  // Fifteen separators mean sixteen music entries.
  EXPECT_EQ(DefaultMusicFileMasks().count(QStringLiteral("\",\"")), 15);
}

// A full save of the defaults writes every section and key of the table in a fixed order, with a
// UTF-8 byte-order mark and CRLF line ends.
TEST_F(SettingsTest, FirstSaveWritesEveryKeyInTableOrderWithAByteOrderMark) {
  Start();
  Settings.SaveSettings(false);
  QFile F(SettingsFilePath());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QByteArray Bytes = F.readAll();
  // The first bytes are the byte-order mark and then the first section with its first two keys,
  // LastFSMode before ComparisonMode.
  ASSERT_TRUE(Bytes.startsWith("\xEF\xBB\xBF[File Search]\r\nLastFSMode=0\r\nComparisonMode=0\r\n"));

  TZuqIniFile Back(SettingsFilePath());
  ASSERT_TRUE(Back.Load());
  // The order of keys inside each section and the order of the sections are part of the expected
  // file layout.
  const std::vector<std::pair<QString, QStringList>> Expected = {
      {"File Search", {"LastFSMode", "ComparisonMode", "CompareOptions", "ScanOptions42", "MasterSelect"}},
      {"Preferences",
       {"CheckForUpdates", "MaximizeOnStartupV371", "LaunchWizard", "KeepUserSettings", "ShowWLCM", "QuickTipIndex",
        "AutoRemoveResolved", "ShowPreview", "DisableSafetyLock", "AutoSaveDupList", "AutoSaveDupsDirectory",
        "ShowMsgGoToStep", "ShowConfMessages", "ShowPhotoDialog1", "ShowPhotoDialog2", "TurnOnTipMode",
        "TranslationLanguageCode"}},
      {"Logging", {"Enable", "LogDirectory", "AutoDelete", "Events"}},
      {"MusicTags", {"Options"}},
      {"Pictures", {"Similarity", "Keep"}},
      {"SameMusic", {"Similarity"}},
      {"Advanced", {"PermanentExclusions", "LastScanITVersion"}},
      {"Outlook", {"Options"}},
      {"Assistant", {"PathToMove", "PrefixStr", "KeepFS", "SetAsPrefix", "RenameAsOriginal", "MoveToTrash"}},
      {"File Mask", {"Include", "Exclude"}},
      {"Music File Mask", {"Include", "Exclude"}},
      {"ScanInfo", {"LastDuplicateItems", "LastOriginalItemsCount", "LastDuplicateSize"}},
      {"SafeMode", {"HwProblemsDetected"}},
  };
  QStringList Sections;
  for (const auto& [Section, Keys] : Expected) {
    Sections << Section;
    // ReadSection gives the keys in file order, so a key moved or added anywhere makes this fail
    // and names the section.
    EXPECT_EQ(Back.ReadSection(Section), Keys) << Section.toStdString();
  }
  EXPECT_EQ(Back.ReadSections(), Sections);
  EXPECT_EQ(Back.ReadString("File Search", "ScanOptions42", ""), QStringLiteral("4727"));
  EXPECT_EQ(Back.ReadString("File Search", "MasterSelect", ""), QStringLiteral("0"));
  // No language hook is set in this test, so the stored default is "en".
  EXPECT_EQ(Back.ReadString("Preferences", "TranslationLanguageCode", ""), QStringLiteral("en"));
  EXPECT_EQ(Back.ReadString("MusicTags", "Options", ""), QStringLiteral("259"));
  EXPECT_EQ(Back.ReadString("Outlook", "Options", ""), QStringLiteral("1911"));
  EXPECT_EQ(Back.ReadString("Logging", "Events", ""), QStringLiteral("0"));
  EXPECT_EQ(Back.ReadString("ScanInfo", "LastDuplicateSize", ""), QStringLiteral("0"));
  // Exclusions are stored encoded, so they are compared after decoding against the default list.
  EXPECT_EQ(DecodePermanentExclusions(Back.ReadString("Advanced", "PermanentExclusions", "")),
            TZuqSpecialFolders::GetDefaultExclusions());
}

// Every stored field is set away from its default, saved, and then read back by a fresh start of
// the unit.
TEST_F(SettingsTest, EveryStoredFieldSurvivesASaveAndAFreshStart) {
  TempTree Tree;
  // With the iTunes hook true, comparison mode 7 stays available and is not reset to 0 at the next
  // start.
  SettingsHooks.IsITunesAvailable = [] { return true; };
  Start();
  Settings.SetComparisonMode(7);
  Settings.LastFileSearchMode = 2;
  Settings.CompareOptions = {coExtension, coEXIF};
  Settings.ScanOptions = {soSkipCompressed, soIncludeHidden, soRemoveEmpty, soSkipNtfsHardLinks,
                          soExcludeContainer, soShowDupInMediaLib};
  Settings.fMasterSelectMode = true;  // mode 7 is no master mode: stored as 0
  Settings.CheckForUpdates = false;
  Settings.MaximizeOnStartup = true;
  Settings.LaunchWizard = true;
  Settings.KeepUserSettings = false;
  Settings.ShowWLCM = false;
  Settings.QuickTipIndex = 12;
  Settings.AutoRemoveResolved = true;
  Settings.TranslationLanguageCode = QStringLiteral("pt_BR");
  Settings.ShowPreview = false;
  Settings.DisableSafetyLock = true;
  Settings.AutoSaveDuplicateList = false;
  Settings.AutoSaveDupsDirectory = Tree.mkdir("auto save");
  Settings.ShowMsgGoToStep = false;
  Settings.ShowConfMessages = false;
  Settings.ShowPhotoDialog1 = false;
  Settings.ShowPhotoDialog2 = false;
  Settings.TurnOnTipMode = false;
  Settings.EnableLogging = false;
  Settings.LogDirectory = Tree.mkdir("logs");
  Settings.AutoDeleteLogPeriod = 30;
  Settings.LogEvents = {leFileFound, leFolderSkipped, leSymLink, leMediaLibSyncFail};
  Settings.MusicTagsOptions = {mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate};
  Settings.OutlookOptions = {TOutlookOption::olReceivedDate, TOutlookOption::olCaseSensitive,
                             TOutlookOption::olContactName};
  Settings.PermanentExclusions = {QStringLiteral("/srv/keep"), QStringLiteral("*/caf\u00e9")};
  Settings.LastScanITunesVersion = QStringLiteral("12.1");
  Settings.DupMovePathToMove = Tree.mkdir("moved");
  Settings.DupRenamePrefixStr = QStringLiteral(" _dup ");
  Settings.DupMoveKeepFolderStructure = false;
  Settings.DupRenameSetAsPrefix = false;
  Settings.DupRenameAsOriginal = true;
  Settings.DupDeleteMoveToTrash = false;
  Settings.IncludeFileMasks = QStringLiteral("\"Mine | *.a;*.b\"");
  Settings.IncludeMusicFileMasks = QStringLiteral("\"Music | *.MP3\"");
  Settings.ExcludeFileMasks = QStringLiteral("\"Skip | *.tmp\"");
  Settings.ExcludeMusicFileMasks = QStringLiteral("\"Skip | *.WAV\"");
  Settings.LastDuplicateItems = 42;
  Settings.LastOriginalItemsCount = 17;
  Settings.LastDuplicateSize = 123456789012345LL;
  Settings.WereHwProblemsDetected = true;
  // The full save writes every field through the file object to disk.
  Settings.SaveSettings(false);

  TZuqIniFile File(SettingsFilePath());
  ASSERT_TRUE(File.Load());
  // In the stored layout the media flag is bit 13 (0x2000); the other five options give 0x0D88.
  EXPECT_EQ(File.ReadInteger("File Search", "ScanOptions42", 0), 0x2000 | 0x0D88);  // bit 13 for the media flag
  // The four events stored here give 1 + 64 + 128 + 512 = 705.
  EXPECT_EQ(File.ReadInteger("Logging", "Events", 0), 1 | 64 | 128 | 512);
  // The size is written as plain decimal, so a value above 32 bits keeps all its digits.
  EXPECT_EQ(File.ReadString("ScanInfo", "LastDuplicateSize", ""), QStringLiteral("123456789012345"));

  // Finalizing and starting again makes the unit read everything from the saved file.
  FinalizeSettingsUnit();
  Start();
  EXPECT_EQ(Settings.FComparisonMode, 7);
  EXPECT_EQ(Settings.LastFileSearchMode, 2);
  EXPECT_EQ(Settings.CompareOptions, (TZuqCompareOptions{coExtension, coEXIF}));
  EXPECT_EQ(Settings.ScanOptions, (TZuqScanOptions{soSkipCompressed, soIncludeHidden, soRemoveEmpty,
                                                   soSkipNtfsHardLinks, soExcludeContainer, soShowDupInMediaLib}));
  // fMasterSelectMode was set before the save, but mode 7 is not a master mode, so 0 was stored
  // and false comes back.
  EXPECT_FALSE(Settings.fMasterSelectMode);
  EXPECT_FALSE(Settings.CheckForUpdates);
  EXPECT_TRUE(Settings.MaximizeOnStartup);
  EXPECT_TRUE(Settings.LaunchWizard);
  EXPECT_FALSE(Settings.KeepUserSettings);
  EXPECT_FALSE(Settings.ShowWLCM);
  EXPECT_EQ(Settings.QuickTipIndex, 12);
  EXPECT_TRUE(Settings.AutoRemoveResolved);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("pt_BR"));
  EXPECT_FALSE(Settings.ShowPreview);
  EXPECT_TRUE(Settings.DisableSafetyLock);
  EXPECT_FALSE(Settings.AutoSaveDuplicateList);
  EXPECT_EQ(Settings.AutoSaveDupsDirectory, Tree.path("auto save"));
  EXPECT_FALSE(Settings.ShowMsgGoToStep);
  EXPECT_FALSE(Settings.ShowConfMessages);
  EXPECT_FALSE(Settings.ShowPhotoDialog1);
  EXPECT_FALSE(Settings.ShowPhotoDialog2);
  EXPECT_FALSE(Settings.TurnOnTipMode);
  EXPECT_FALSE(Settings.EnableLogging);
  EXPECT_EQ(Settings.LogDirectory, Tree.path("logs"));
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 30);
  EXPECT_EQ(Settings.LogEvents, (TZuqLogEvents{leFileFound, leFolderSkipped, leSymLink, leMediaLibSyncFail}));
  EXPECT_EQ(Settings.MusicTagsOptions, (TMusicTagsOptions{mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate}));
  EXPECT_EQ(Settings.OutlookOptions, (TOutlookOptions{TOutlookOption::olReceivedDate, TOutlookOption::olCaseSensitive,
                                                      TOutlookOption::olContactName}));
  EXPECT_EQ(Settings.PermanentExclusions, (QStringList{"/srv/keep", QStringLiteral("*/caf\u00e9")}));
  EXPECT_EQ(Settings.LastScanITunesVersion, QStringLiteral("12.1"));
  EXPECT_EQ(Settings.DupMovePathToMove, Tree.path("moved"));
  EXPECT_EQ(Settings.DupRenamePrefixStr, QStringLiteral(" _dup "));
  EXPECT_FALSE(Settings.DupMoveKeepFolderStructure);
  EXPECT_FALSE(Settings.DupRenameSetAsPrefix);
  EXPECT_TRUE(Settings.DupRenameAsOriginal);
  EXPECT_FALSE(Settings.DupDeleteMoveToTrash);
  EXPECT_EQ(Settings.IncludeFileMasks, QStringLiteral("\"Mine | *.a;*.b\""));
  EXPECT_EQ(Settings.IncludeMusicFileMasks, QStringLiteral("\"Music | *.MP3\""));
  EXPECT_EQ(Settings.ExcludeFileMasks, QStringLiteral("\"Skip | *.tmp\""));
  EXPECT_EQ(Settings.ExcludeMusicFileMasks, QStringLiteral("\"Skip | *.WAV\""));
  EXPECT_EQ(Settings.LastDuplicateItems, 42);
  EXPECT_EQ(Settings.LastOriginalItemsCount, 17);
  EXPECT_EQ(Settings.LastDuplicateSize, 123456789012345LL);
  EXPECT_TRUE(Settings.WereHwProblemsDetected);
  // Derived, never stored: the media-library switches follow the media flag.
  EXPECT_TRUE(Settings.fSync_iTunes);
  EXPECT_TRUE(Settings.fSync_WMP);
  EXPECT_FALSE(Settings.fSync_iPhoto);
}

// Each case writes a raw stored value into the file object, reloads, and checks both the members
// read back and the bits that would be written again.
TEST_F(SettingsTest, StoredBitLayoutsOfTheOptionSets) {
  Start();
  struct ScanCase {
    std::int32_t Stored;
    TZuqScanOptions Expected;
  };
  // 4096 gives soSkipMacApp and 8192 the media flag. In 16384|1, bit 14 is dropped and only
  // soSkipTemp is left. -1 gives all fourteen stored bits, and 0x0800 gives soExcludeContainer
  // alone.
  for (const ScanCase& C : {ScanCase{4096, {soSkipMacApp}}, ScanCase{8192, {soShowDupInMediaLib}},
                            ScanCase{16384 | 1, {soSkipTemp}}, ScanCase{-1, TZuqScanOptions::FromBits(0x3FFF)},
                            ScanCase{0x0800, {soExcludeContainer}}}) {
    Ini().WriteInteger("File Search", "ScanOptions42", C.Stored);
    Reload();
    EXPECT_EQ(Settings.ScanOptions, C.Expected) << C.Stored;
    // Writing back keeps only the fourteen stored bits, so for -1 the value is 0x3FFF.
    EXPECT_EQ(ScanOptionsToStoredBits(Settings.ScanOptions), C.Stored & 0x3FFF) << C.Stored;
  }

  // Only ten events are stored; the other four keep what the record holds.
  Settings.LogEvents = {leScanStarted, leInfo, leFileFound};
  // 1023 sets the ten low bits, so all ten stored events come on, while leScanStarted and leInfo
  // stay as the record held them.
  Ini().WriteInteger("Logging", "Events", 1023);
  Reload();
  EXPECT_EQ(Settings.LogEvents, (TZuqLogEvents{leScanStarted, leInfo, leFileFound, leFileSkipped, leFileRenamed,
                                               leFileMoved, leFileDeleted, leFolderScanned, leFolderSkipped,
                                               leSymLink, leMediaLibSyncOk, leMediaLibSyncFail}));
  EXPECT_EQ(LogEventsToStoredBits(Settings.LogEvents), 1023);
  // Reading 2 clears leFileFound, a stored event, and sets leFileSkipped; leScanStarted and leInfo
  // are not stored, so they stay.
  Ini().WriteInteger("Logging", "Events", 2);  // leFileSkipped
  Reload();
  EXPECT_EQ(Settings.LogEvents, (TZuqLogEvents{leScanStarted, leInfo, leFileSkipped}));

  // Too many bits on load are cut to the width of each set: nine for music tags, eleven for
  // Outlook and four for compare options.
  Ini().WriteInteger("MusicTags", "Options", 0xFFFF);
  Ini().WriteInteger("Outlook", "Options", 0xFFFF);
  Ini().WriteInteger("File Search", "CompareOptions", 0xFF);
  Reload();
  EXPECT_EQ(Settings.MusicTagsOptions.ToBits(), 0x1FF);
  EXPECT_EQ(Settings.OutlookOptions.ToBits(), 0x7FF);
  EXPECT_EQ(Settings.CompareOptions.ToBits(), 0x0F);
}

// Bad values are written to disk before the start, so the first load meets them. Each one falls
// back to its default, or is cleared where a folder is involved.
TEST_F(SettingsTest, ValuesOutOfRangeOrOfTheWrongFormLoadAsDefaults) {
  TempTree Tree;
  WriteSettingsFile(
      "[File Search]\r\nComparisonMode=200\r\nLastFSMode=9\r\nScanOptions42=lots\r\n"
      "[Preferences]\r\nCheckForUpdates=false\r\nShowPreview=2\r\nQuickTipIndex=-5\r\n"
      "TranslationLanguageCode=../../etc/passwd\r\nAutoSaveDupsDirectory=relative/folder\r\n"
      "[Logging]\r\nAutoDelete=-3\r\nLogDirectory=/no/such/folder\r\n"
      "[ScanInfo]\r\nLastDuplicateSize=-5\r\nLastDuplicateItems=-1\r\nLastOriginalItemsCount=x\r\n");
  Start();
  EXPECT_EQ(Settings.FComparisonMode, 0);
  EXPECT_EQ(Settings.LastFileSearchMode, 0);
  EXPECT_EQ(ScanOptionsToStoredBits(Settings.ScanOptions), 4727);
  // "false" is not read as a number, so CheckForUpdates keeps its default of true.
  EXPECT_TRUE(Settings.CheckForUpdates);  // a word, not a number: the default
  EXPECT_TRUE(Settings.ShowPreview);      // 2 is true
  // A negative tip index other than -1 loads as -1.
  EXPECT_EQ(Settings.QuickTipIndex, -1);
  // A language code that looks like a path is refused and loads as "en".
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));
  // A relative auto-save folder is cleared, and turning it off follows from that.
  EXPECT_TRUE(Settings.AutoSaveDupsDirectory.isEmpty());
  EXPECT_FALSE(Settings.AutoSaveDuplicateList);
  EXPECT_EQ(Settings.AutoDeleteLogPeriod, 0);
  EXPECT_TRUE(Settings.LogDirectory.isEmpty());  // a log folder that is gone switches logging off
  EXPECT_FALSE(Settings.EnableLogging);
  EXPECT_EQ(Settings.LastDuplicateSize, 0);
  EXPECT_EQ(Settings.LastDuplicateItems, 0);
  EXPECT_EQ(Settings.LastOriginalItemsCount, 0);

  // Text, an overflowing number and NAN in the size key all load as 0.
  for (const char* Size : {"abc", "1E30", "NAN"}) {
    Ini().WriteString("ScanInfo", "LastDuplicateSize", Size);
    Reload();
    EXPECT_EQ(Settings.LastDuplicateSize, 0) << Size;
  }
  // Exponent notation within range is accepted: 1.5E10 gives 15000000000.
  Ini().WriteString("ScanInfo", "LastDuplicateSize", "1.5E10");
  Reload();
  EXPECT_EQ(Settings.LastDuplicateSize, 15000000000LL);

  // A saved empty log folder reads back as empty, logging stays off.
  Settings.SaveSettings(false);
  // The "-" default is not returned, so the key is present and holds an empty value.
  EXPECT_EQ(Ini().ReadString("Logging", "LogDirectory", "-"), QString());
}

// The stored mode 268 is cut to its low 8 bits (268 - 256 = 12). Mode 12 is not available, so the
// mode becomes 0.
TEST_F(SettingsTest, UnavailableModesFallBackToModeZeroFiringTheEventPerChange) {
  WriteSettingsFile("[File Search]\r\nComparisonMode=268\r\n");  // low 8 bits: 12
  Start();
  EXPECT_EQ(Settings.FComparisonMode, 0);

  int Calls = 0;
  std::vector<int> Seen;
  // The handler records the mode it sees at each change.
  Settings.OnChangeComparisonMode = [&] {
    ++Calls;
    Seen.push_back(Settings.FComparisonMode);
  };
  // The reload sets 12 from the file object, which fires once, then falls back to 0 and fires
  // again.
  Reload();
  EXPECT_EQ(Seen, (std::vector<int>{12, 0}));
  Settings.SetComparisonMode(0);
  // Setting mode 0 while mode 0 is current fires nothing, so the count stays 2.
  EXPECT_EQ(Calls, 2);  // an equal mode does nothing

  struct Case {
    int Mode;
    int Expected;
  };
  // Without the iTunes hook, modes 6, 7, 8 and 13 fall back to 0 while 10 and 5 stay.
  for (const Case& C : {Case{6, 0}, Case{7, 0}, Case{8, 0}, Case{13, 0}, Case{10, 10}, Case{5, 5}}) {
    Settings.SetComparisonMode(static_cast<std::uint8_t>(C.Mode));
    // LoadSettings(false) keeps the mode set just before unless it is unavailable. It does not
    // take ComparisonMode from the file object, which still holds 268.
    Settings.LoadSettings(false);
    EXPECT_EQ(Settings.FComparisonMode, C.Expected) << C.Mode;
  }
  // Once iTunes is reported available, mode 7 survives the same load.
  SettingsHooks.IsITunesAvailable = [] { return true; };
  Settings.SetComparisonMode(7);
  Settings.LoadSettings(false);
  EXPECT_EQ(Settings.FComparisonMode, 7);
}

// MasterSelect stores the effective answer of IsMasterSelectMode, not the raw flag.
TEST_F(SettingsTest, MasterSelectIsStoredAsTheEffectiveMode) {
  Start();
  struct Case {
    int Mode;
    bool Flag;
    const char* Stored;
  };
  // Mode 10 stores 1 with the flag off, and mode 4 stores 0 with it on. Modes 2 and 3 store the
  // flag as set.
  for (const Case& C : {Case{10, false, "1"}, Case{4, true, "0"}, Case{2, true, "1"}, Case{3, false, "0"}}) {
    Settings.SetComparisonMode(static_cast<std::uint8_t>(C.Mode));
    Settings.fMasterSelectMode = C.Flag;
    EXPECT_EQ(Settings.IsMasterSelectMode(), QByteArray(C.Stored) == "1") << C.Mode;
    Settings.SaveSettings(false);
    EXPECT_EQ(Ini().ReadString("File Search", "MasterSelect", ""), QString::fromLatin1(C.Stored)) << C.Mode;
  }
  // The reload reads the stored 1 back into the flag, so mode 10 leaves fMasterSelectMode true
  // even though it was cleared before the save.
  Settings.SetComparisonMode(10);
  Settings.fMasterSelectMode = false;
  Settings.SaveSettings(false);
  Reload();
  EXPECT_TRUE(Settings.fMasterSelectMode);
}

TEST_F(SettingsTest, PermanentExclusionsEncoding) {
  Start();
  // An empty list encodes to the byte-order mark alone, EF BB BF.
  EXPECT_EQ(EncodePermanentExclusions({}), QStringLiteral("EFBBBF"));
  // Each entry is hex-encoded UTF-8 followed by CR LF (0D 0A), after the mark.
  EXPECT_EQ(EncodePermanentExclusions({"/a", "/b"}), QStringLiteral("EFBBBF2F610D0A2F620D0A"));
  struct Case {
    const char* Stored;
    QStringList Expected;
  };
  const QStringList Defaults = TZuqSpecialFolders::GetDefaultExclusions();
  // A damaged value (not hexadecimal through and through, an odd digit, bytes that are not UTF-8) gives the
  // default list, as a missing key does; only a readable empty list excludes nothing.
  for (const Case& C : {Case{"", {}}, Case{"EFBBBF", {}}, Case{"2F610D0A2F62", {"/a", "/b"}},
                        Case{"efbbbf2f610a", {"/a"}}, Case{" EFBBBF2F610D0A ", {"/a"}}, Case{"2F61ZZ2F62", Defaults},
                        Case{"ZZ", Defaults}, Case{"EFBBBF2", Defaults}, Case{"EFBBBF2FFF", Defaults}}) {
    Ini().WriteString("Advanced", "PermanentExclusions", C.Stored);
    Reload();
    EXPECT_EQ(Settings.PermanentExclusions, C.Expected) << C.Stored;
  }
  // A deleted key loads the defaults, the same as a damaged value.
  Ini().DeleteKey("Advanced", "PermanentExclusions");
  Reload();
  EXPECT_EQ(Settings.PermanentExclusions, Defaults);
}

// Entries holding CR, LF, CRLF or a NUL inside one name must come back as one entry after a save
// and a fresh start.
TEST_F(SettingsTest, ExcludedFolderWithALineBreakStaysOneExcludedFolder) {
  TempTree Tree;
  // "a\nb" would come back as the existing folder "<tree>/a" and the relative name "b".
  const QString Odd = Tree.mkdir("a\nb");
  // The folders "a" and "b" exist, so a wrong split of "a\nb" would show up as their exclusion.
  Tree.mkdir("a");
  Tree.mkdir("b");
  const QStringList Excluded{Odd, Tree.path("c\rd"), Tree.path("e\r\nf"), Tree.path("g") + QChar(0) + "n", "/x"};
  Start();
  Settings.PermanentExclusions = Excluded;
  Settings.SaveSettings(false);
  FinalizeSettingsUnit();
  Start();
  EXPECT_EQ(Settings.PermanentExclusions, Excluded);
  // A subfolder of the odd entry is excluded, while "a" and "b" stay allowed, which proves the
  // entry was not split.
  EXPECT_FALSE(Settings.CheckExclusionFolder(Odd + "/sub", true));
  EXPECT_TRUE(Settings.CheckExclusionFolder(Tree.path("a"), true));
  EXPECT_TRUE(Settings.CheckExclusionFolder(Tree.path("b"), true));
}

// A plain entry excludes itself and its subfolders, matched by whole folder names and case. A
// starred entry is a wildcard over the folder. An empty entry excludes nothing.
TEST_F(SettingsTest, ExclusionTestIsAPrefixOrWildcardTestOnWholeFolders) {
  Start();
  int Shown = 0;
  QString LastText;
  // The error hook counts messages. With true as the second argument, CheckExclusionFolder shows
  // none.
  SettingsHooks.ShowError = [&](const QString& Text) {
    ++Shown;
    LastText = Text;
  };
  Settings.PermanentExclusions = {QStringLiteral("/usr"), QStringLiteral("*/Temp"), QString()};
  struct Case {
    const char* Path;
    bool Allowed;
  };
  // The "\\?\" prefix and ".." parts are removed before the test, so both still hit /usr.
  // "/usrlocal" and "/USR" pass, as do "Tempo" and "temp".
  for (const Case& C : {Case{"/usr", false}, Case{"/usr/lib/x", false}, Case{"\\\\?\\/usr/lib", false},
                        Case{"/usr/../usr/share", false}, Case{"/usrlocal", true}, Case{"/USR", true},
                        Case{"/home/u/Temp", false}, Case{"/home/u/Temp/sub", false}, Case{"/home/u/Tempo", true},
                        Case{"/home/u/temp", true}, Case{"/home/u", true}}) {
    EXPECT_EQ(Settings.CheckExclusionFolder(QString::fromLatin1(C.Path), true), C.Allowed) << C.Path;
  }
  EXPECT_EQ(Shown, 0);
  // With false, the refusal is also shown through the error hook, once.
  EXPECT_FALSE(Settings.CheckExclusionFolder(QStringLiteral("/usr/bin"), false));
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(LastText.startsWith(QStringLiteral("This folder cannot be selected")));
  // The message ends with four spaces, and the match needs them.
  EXPECT_TRUE(LastText.endsWith(QStringLiteral("details.    ")));

  Settings.SetComparisonMode(8);  // the Photos library: every path passes
  EXPECT_TRUE(Settings.CheckExclusionFolder(QStringLiteral("/usr/bin"), false));
}

// The move folder from the file is kept only if it exists and lies outside the exclusions;
// otherwise the default move folder is used.
TEST_F(SettingsTest, MoveFolderFallsBackWhenMissingOrExcluded) {
  TempTree Tree;
  const QString Kept = Tree.mkdir("target");
  Start();
  QString Default;
  GetDefaultMoveDirectory(Default);
  Settings.PermanentExclusions = {Tree.path("excluded")};
  // Reload reads the exclusions from the file object too, so they are saved first; otherwise the
  // reload would replace the test's exclusion.
  Settings.SaveSettings(false);
  struct Case {
    QString Stored;
    QString Expected;
  };
  for (const Case& C : {Case{Kept, Kept}, Case{Tree.path("gone"), Default}, Case{Tree.mkdir("excluded/in"), Default}}) {
    Ini().WriteString("Assistant", "PathToMove", C.Stored);
    Reload();
    EXPECT_EQ(Settings.DupMovePathToMove, C.Expected) << C.Stored.toStdString();
  }
}

// Masks come from the file only at start-up. A later reload keeps a non-empty mask held in memory,
// but refills an empty one with its default.
TEST_F(SettingsTest, MasksAreReadFromTheFileOnlyAtStartUp) {
  WriteSettingsFile("[File Mask]\r\nInclude=\"A | *.a\"\r\nExclude=   \r\n");
  Start();
  EXPECT_EQ(Settings.IncludeFileMasks, QStringLiteral("\"A | *.a\""));
  // A value of spaces only counts as blank.
  EXPECT_EQ(Settings.ExcludeFileMasks, DefaultExcludeFileMasks());  // blank: the default list

  Settings.IncludeFileMasks = QStringLiteral("\"Changed | *.c\"");  // changed, then abandoned by a dialog
  Settings.IncludeMusicFileMasks.clear();
  Reload();
  EXPECT_EQ(Settings.IncludeFileMasks, QStringLiteral("\"Changed | *.c\""));
  EXPECT_EQ(Settings.IncludeMusicFileMasks, DefaultMusicFileMasks());
}

// ResetToDefaults restores the preference values, including the prefix "_Duplicate_". The masks,
// scan info and search mode are left alone, and nothing is written to disk.
TEST_F(SettingsTest, ResetToDefaultsSetsPreferencesOnly) {
  Start();
  Settings.SetComparisonMode(5);
  Settings.ScanOptions.Clear();
  Settings.DupRenamePrefixStr.clear();
  Settings.TranslationLanguageCode = QStringLiteral("de");
  Settings.LogEvents = {leError, leFileFound};
  Settings.IncludeFileMasks = QStringLiteral("\"Mine | *.m\"");
  Settings.LastDuplicateItems = 9;
  Settings.WereHwProblemsDetected = true;
  Settings.LastFileSearchMode = 2;
  Settings.ResetToDefaults();
  EXPECT_EQ(Settings.FComparisonMode, 0);
  EXPECT_EQ(Settings.ScanOptions.ToBits(), 8823);
  EXPECT_EQ(Settings.TranslationLanguageCode, QStringLiteral("en"));
  EXPECT_EQ(Settings.DupRenamePrefixStr, QStringLiteral("_Duplicate_"));
  EXPECT_TRUE(Settings.LogEvents.IsEmpty());
  EXPECT_EQ(Settings.OutlookOptions.ToBits(), 1911);
  EXPECT_EQ(Settings.MusicTagsOptions.ToBits(), 259);
  EXPECT_EQ(Settings.IncludeFileMasks, QStringLiteral("\"Mine | *.m\""));
  EXPECT_EQ(Settings.LastDuplicateItems, 9);
  EXPECT_TRUE(Settings.WereHwProblemsDetected);
  EXPECT_EQ(Settings.LastFileSearchMode, 2);
  EXPECT_FALSE(QFileInfo::exists(SettingsFilePath()));  // nothing saved
}

// SaveSettings(true) writes only the SafeMode key. Other sections of the file, such as User, are
// kept, and in-memory changes like QuickTipIndex are not written.
TEST_F(SettingsTest, SaveOfOnlyTheSpecialKeyAndKeepingOtherSections) {
  WriteSettingsFile("[User]\r\nFolder0=/data\r\n[SafeMode]\r\nHwProblemsDetected=0\r\n");
  Start();
  Settings.WereHwProblemsDetected = true;
  Settings.QuickTipIndex = 5;
  Settings.SaveSettings(true);
  TZuqIniFile Back(SettingsFilePath());
  ASSERT_TRUE(Back.Load());
  EXPECT_EQ(Back.ReadSections(), (QStringList{"User", "SafeMode"}));
  EXPECT_TRUE(Back.ReadBool("SafeMode", "HwProblemsDetected", false));
  EXPECT_EQ(Back.ReadString("User", "Folder0", ""), QStringLiteral("/data"));
}

TEST_F(SettingsTest, MediaLibraryHelpers) {
  Start();
  struct Case {
    int Mode;
    bool MediaFlag;
    bool Expected;
  };
  // In mode 0 the result follows the media flag. Modes 6 and 7 give true without the flag, and
  // mode 3 gives false.
  for (const Case& C : {Case{0, false, false}, Case{0, true, true}, Case{6, false, true}, Case{7, false, true},
                        Case{3, false, false}}) {
    Settings.SetComparisonMode(static_cast<std::uint8_t>(C.Mode));
    Settings.ScanOptions.Set(soShowDupInMediaLib, C.MediaFlag);
    EXPECT_EQ(Settings.ShowDuplicatesInMediaLib(), C.Expected) << C.Mode;
  }
  // With the iPhoto switch on, sync is active in modes 0 and 6 and not in modes 3 and 7.
  Settings.fSync_iPhoto = true;
  for (const Case& C : {Case{0, false, true}, Case{3, false, false}, Case{7, false, false}, Case{6, false, true}}) {
    Settings.SetComparisonMode(static_cast<std::uint8_t>(C.Mode));
    EXPECT_EQ(Settings.IsIPhotoSyncActive(), C.Expected) << C.Mode;
  }
}

// A save that cannot replace the file writes an error line to the log in the log folder.
TEST_F(SettingsTest, AFailedSaveIsLogged) {
  TempTree Tree;
  Start();
  Settings.EnableLogging = true;
  Settings.LogDirectory = Tree.mkdir("logs");
  // The file object now points at a folder, which no save can replace.
  Settings.fSettings = std::make_unique<TZuqIniFile>(Tree.mkdir("blocked.settings"));
  Settings.SaveSettings(false);
  GetLogger().StopLogging();
  const QStringList Logs = QDir(Tree.path("logs")).entryList(QDir::Files);
  ASSERT_EQ(Logs.size(), 1);
  QFile F(Tree.path("logs/") + Logs.first());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  // The log is read as UTF-16: the first two bytes are skipped, and the rest is taken as 16-bit
  // code units.
  const QByteArray Raw = F.readAll().mid(2);
  const QString Text = QString::fromUtf16(reinterpret_cast<const char16_t*>(Raw.constData()), Raw.size() / 2);
  EXPECT_TRUE(Text.contains(QStringLiteral("[Error]: Unable to save the settings file ") + Tree.path("blocked.settings")))
      << Text.toStdString();
}

TEST_F(SettingsTest, ASettingsFileThatIsAFifoEndsStartUpWithAMessage) {
  // The threadsafe style runs the death test in a newly started copy of the test binary instead of
  // a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QDir().mkpath(SettingsFolder());
  // A FIFO in place of the settings file; the start must end the process with EXIT_FAILURE and
  // this message on stderr.
  ASSERT_EQ(::mkfifo(QFile::encodeName(SettingsFilePath()).constData(), 0600), 0);
  // Before, the open waited for a writer for ever and no window ever came.
  EXPECT_EXIT(Start(), ::testing::ExitedWithCode(EXIT_FAILURE), "failed to initialize program settings");
}

// MatchWildcard ignores case unless its third argument is true. "*" matches any run, including an
// empty one, and "?" matches exactly one character.
TEST(SettingsWildcard, MatchWildcardRules) {
  struct Case {
    const char* Pattern;
    const char* Text;
    bool Insensitive;
    bool Sensitive;
  };
  // An empty pattern matches only empty text, and a "?" needs one character to match.
  for (const Case& C : {Case{"*", "", true, true}, Case{"", "", true, true}, Case{"", "a", false, false},
                        Case{"a*", "ABC", true, false}, Case{"?b?", "abc", true, true}, Case{"?", "", false, false},
                        Case{"*.log", "x.LOG", true, false}, Case{"a*b*c", "aXbYbZc", true, true},
                        Case{"a*b", "aXbY", false, false}, Case{"***", "abc", true, true},
                        Case{"*/Temp/*", "/home/u/Temp/", true, true}, Case{"*/Temp/*", "/home/u/Tempo/", false, false}}) {
    EXPECT_EQ(MatchWildcard(C.Pattern, C.Text), C.Insensitive) << C.Pattern << " " << C.Text;
    EXPECT_EQ(MatchWildcard(C.Pattern, C.Text, true), C.Sensitive) << C.Pattern << " " << C.Text;
  }
  // Many stars against a long text stay fast (no exponential backtracking).
  EXPECT_FALSE(MatchWildcard(QStringLiteral("*a*a*a*a*a*a*a*a*a*b"), QString(200, QLatin1Char('a'))));
}

// A full save takes the settings lock and then the log lock; a failing log write on another thread hands its
// message to the user-interface thread instead of taking any other lock under the log lock.
TEST_F(SettingsTest, SettingsAndLogLocksNeverDeadlock) {
  // LogDirectory names a plain file, so every open of a log fails.
  TempTree Tree;
  Start();
  Settings.EnableLogging = true;
  Settings.LogDirectory = Tree.write("not-a-folder", "x");  // every log open fails
  // The sleep between log attempts is replaced by a no-op, so the failures come fast and overlap
  // with the saves.
  GetLogger().SetSleep([](int) {});
  std::atomic<bool> Stop{false};
  // The worker writes log lines while this thread saves, so the two locks are taken from both
  // threads at once.
  std::thread Writer([&] {
    for (int I = 0; I < 100 && !Stop; ++I) {
      Settings.EnableLogging = true;
      GetLogger().WriteLog(QStringLiteral("from the worker"), lsvInfo);
    }
  });
  for (int I = 0; I < 30; ++I) {
    Settings.EnableLogging = true;
    Settings.SaveSettings(false);
  }
  Stop = true;
  Writer.join();
  // The failing writes hand their messages to this thread, so the queue is run before checking.
  QCoreApplication::processEvents();  // the queued saves and messages
  GetLogger().SetSleep(nullptr);
  // After the failed opens, the log is paused.
  EXPECT_TRUE(GetLogger().IsLogPaused());
  EXPECT_TRUE(Settings.EnableLogging);  // a failure changes no option
}

namespace {

// The saved file with the parts that differ from run to run (temporary folders, the program's folder in the
// default exclusions) replaced by fixed tokens, so that it can be compared byte for byte with the recorded file.
QByteArray SavedSettingsBytes(const QString& TreeRoot) {
  QFile F(SettingsFilePath());
  if (!F.open(QIODevice::ReadOnly)) return {};
  QByteArray Bytes = F.readAll();
  Bytes.replace(EncodePermanentExclusions(TZuqSpecialFolders::GetDefaultExclusions()).toLatin1(),
                "@DEFAULT_EXCLUSIONS@");
  if (!TreeRoot.isEmpty()) Bytes.replace(TreeRoot.toUtf8(), "@TREE@");
  Bytes.replace(qgetenv("HOME"), "@HOME@");
  return Bytes;
}

// Compares with tests/data/settings/<Name>; on a difference the bytes written are left beside the test
// binary for inspection.
void ExpectRecordedSettingsFile(const QByteArray& Actual, const QString& Name) {
  // TWINLARK_TEST_DATA_DIR is a string macro joined to the literal at compile time.
  QFile Recorded(QStringLiteral(TWINLARK_TEST_DATA_DIR "/settings/") + Name);
  EXPECT_TRUE(Recorded.open(QIODevice::ReadOnly)) << Name.toStdString();
  // A missing recorded file fails the EXPECT above, and the compare runs against empty bytes.
  const QByteArray Expected = Recorded.isOpen() ? Recorded.readAll() : QByteArray();
  EXPECT_EQ(Actual, Expected) << Name.toStdString();
  if (Actual != Expected) {
    // On a difference, the actual bytes are written next to the test binary under the same name.
    QFile Out(QCoreApplication::applicationDirPath() + QLatin1Char('/') + Name);
    if (Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) Out.write(Actual);
  }
}

}  // namespace

// The bytes of a saved settings file, for the defaults and for a record where every stored field differs from its
// default, are the ones recorded from earlier releases: the file is shared by every version of the program.
TEST_F(SettingsTest, SavedFileMatchesTheRecordedBytes) {
  Start();
  Settings.SaveSettings(false);
  ExpectRecordedSettingsFile(SavedSettingsBytes(QString()), QStringLiteral("default.settings"));

  FinalizeSettingsUnit();
  // The folder is removed so the next save starts from no file and writes the table order again.
  QDir(SettingsFolder()).removeRecursively();
  TempTree Tree;
  SettingsHooks.IsITunesAvailable = [] { return true; };
  Start();
  Settings.SetComparisonMode(7);
  Settings.LastFileSearchMode = 2;
  // Unlike the round-trip test, coFileName is included and leScanStarted is added to the events.
  // leScanStarted is not a stored event, so it adds nothing to the file.
  Settings.CompareOptions = {coFileName, coExtension, coEXIF};
  Settings.ScanOptions = {soSkipCompressed, soIncludeHidden, soRemoveEmpty, soSkipNtfsHardLinks,
                          soExcludeContainer, soShowDupInMediaLib};
  Settings.CheckForUpdates = false;
  Settings.MaximizeOnStartup = true;
  Settings.LaunchWizard = true;
  Settings.KeepUserSettings = false;
  Settings.ShowWLCM = false;
  Settings.QuickTipIndex = 12;
  Settings.AutoRemoveResolved = true;
  Settings.TranslationLanguageCode = QStringLiteral("pt_BR");
  Settings.ShowPreview = false;
  Settings.DisableSafetyLock = true;
  Settings.AutoSaveDuplicateList = false;
  Settings.AutoSaveDupsDirectory = Tree.mkdir("auto save");
  Settings.ShowMsgGoToStep = false;
  Settings.ShowConfMessages = false;
  Settings.ShowPhotoDialog1 = false;
  Settings.ShowPhotoDialog2 = false;
  Settings.TurnOnTipMode = false;
  Settings.EnableLogging = false;
  Settings.LogDirectory = Tree.mkdir("logs");
  Settings.AutoDeleteLogPeriod = 30;
  Settings.LogEvents = {leFileFound, leFolderSkipped, leSymLink, leMediaLibSyncFail, leScanStarted};
  Settings.MusicTagsOptions = {mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate};
  Settings.OutlookOptions = {TOutlookOption::olReceivedDate, TOutlookOption::olCaseSensitive,
                             TOutlookOption::olContactName};
  Settings.PermanentExclusions = {QStringLiteral("/srv/keep"), QStringLiteral("*/caf\u00e9")};
  Settings.LastScanITunesVersion = QStringLiteral("12.1");
  Settings.DupMovePathToMove = Tree.mkdir("moved");
  // The prefix has spaces at both ends and holds "=" and brackets, so its stored form is pinned
  // byte for byte.
  Settings.DupRenamePrefixStr = QStringLiteral(" _dup = [x] ");
  Settings.DupMoveKeepFolderStructure = false;
  Settings.DupRenameSetAsPrefix = false;
  Settings.DupRenameAsOriginal = true;
  Settings.DupDeleteMoveToTrash = false;
  Settings.IncludeFileMasks = QStringLiteral("\"Mine | *.a;*.b\"");
  Settings.IncludeMusicFileMasks = QStringLiteral("\"Music | *.MP3\"");
  Settings.ExcludeFileMasks = QStringLiteral("\"Skip | *.tmp\"");
  Settings.ExcludeMusicFileMasks = QStringLiteral("\"Skip | *.WAV\"");
  Settings.LastDuplicateItems = 42;
  Settings.LastOriginalItemsCount = 17;
  Settings.LastDuplicateSize = 123456789012345LL;
  Settings.WereHwProblemsDetected = true;
  Settings.SaveSettings(false);
  ExpectRecordedSettingsFile(SavedSettingsBytes(Tree.root()), QStringLiteral("changed.settings"));

  // A save of the special key only, after a fresh start over that file, changes nothing else.
  FinalizeSettingsUnit();
  // The fresh start reads the changed file, so only HwProblemsDetected may differ in the recorded
  // bytes.
  Start();
  Settings.WereHwProblemsDetected = false;
  Settings.SaveSettings(true);
  ExpectRecordedSettingsFile(SavedSettingsBytes(Tree.root()), QStringLiteral("changed-special.settings"));

  // Master mode 10 stores MasterSelect as set.
  Settings.SetComparisonMode(10);
  Settings.fMasterSelectMode = false;
  Settings.SaveSettings(false);
  ExpectRecordedSettingsFile(SavedSettingsBytes(Tree.root()), QStringLiteral("master.settings"));
}

// The [Sources] keys are set by hand in the file, also while the program runs (its notes tell the user to): a
// key added, changed or removed there since the file was read survives the program's next save, and so does a
// key the program set in memory. The file's lines judge.
TEST_F(SettingsTest, KeysSetByHandWhileTheProgramRunsSurviveItsNextSave) {
  // The file as it stands at start-up, with three Sources keys.
  WriteSettingsFile("[Sources]\r\nITunesPathFrom1=C:\\Users\\anna\r\nITunesPathTo1=/old\r\nMboxFolder=/mail\r\n");
  Start();
  // A key set in memory only, through the file object.
  Ini().WriteString(QStringLiteral("Sources"), QStringLiteral("MaildirRoot0"), QStringLiteral("/maildir"));
  // By hand, with the program running: one key changed, one added, one removed.
  WriteSettingsFile("[Sources]\r\nITunesPathFrom1=C:\\Users\\anna\r\nITunesPathTo1=/new\r\nITunesPathFrom2=E:\\\r\n"
                    "ITunesPathTo2=/media/usb\r\n");
  // The save merges the two: lines changed, added or removed on disk since the read win, and the
  // key set in memory is kept.
  Settings.SaveSettings(false);
  QFile F(SettingsFilePath());
  ASSERT_TRUE(F.open(QIODevice::ReadOnly));
  const QStringList Lines = QString::fromUtf8(F.readAll()).split(QStringLiteral("\r\n"));
  for (const char* Want : {"ITunesPathFrom1=C:\\Users\\anna", "ITunesPathTo1=/new", "ITunesPathFrom2=E:\\",
                           "ITunesPathTo2=/media/usb", "MaildirRoot0=/maildir"})
    EXPECT_TRUE(Lines.contains(QLatin1String(Want))) << Want << "\n" << Lines.join(QLatin1Char('\n')).toStdString();
  // A key removed by hand stays removed, and a value replaced by hand does not return.
  EXPECT_FALSE(Lines.contains(QStringLiteral("MboxFolder=/mail")));
  EXPECT_FALSE(Lines.contains(QStringLiteral("ITunesPathTo1=/old")));
  // What the program reads from then on is the same.
  EXPECT_EQ(Ini().ReadString(QStringLiteral("Sources"), QStringLiteral("ITunesPathTo1"), QString()), QStringLiteral("/new"));
  // Saved again with no hand edit in between, nothing changes.
  Settings.SaveSettings(false);
  QFile G(SettingsFilePath());
  ASSERT_TRUE(G.open(QIODevice::ReadOnly));
  // A second save with no hand edit in between keeps the merged keys.
  EXPECT_TRUE(QString::fromUtf8(G.readAll()).contains(QStringLiteral("ITunesPathTo2=/media/usb\r\n")));
}
