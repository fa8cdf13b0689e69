// Saved duplicate lists and saved scans: proposed names, the ".ssc" layout with the crossed scan-option bits,
// round trips of every option through save and import (with the result list beside it), and refusals that
// leave the settings untouched: a wrong-case extension, modes this machine does not offer, hostile contents.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "ResultsTestSupport.h"
#include "engine/zuqSavedScan.h"
#include "support/TestEnv.h"
#include "support/WorkMeasure.h"

using twinlark::test::TempTree;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails the comparison
// with the expected text instead of stopping the test.
QByteArray ReadAll(const QString& Name) {
  QFile F(Name);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Truncates any earlier contents. The ASSERT only leaves this helper on failure; the calling test
// goes on.
void WriteAll(const QString& Name, const QByteArray& Data) {
  QFile F(Name);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Data);
}

// A minimal saved scan: the version header and a "[File Search]" section whose body is FileSearch,
// with CRLF line ends and no byte-order mark.
QByteArray SscText(const QString& FileSearch) {
  return ("[Global]\r\nFile version=[Version 4]\r\n[File Search]\r\n" + FileSearch).toUtf8();
}

}  // namespace

// Adds the compare options and the settings hooks to what ResultsTest saves and restores, because
// several tests here change both.
class SavedScans : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    fSavedCompare = Settings.CompareOptions;
    fSavedHooks = SettingsHooks;
  }
  // Restores its own state before the base TearDown frees the engine and puts back the rest.
  void TearDown() override {
    Settings.CompareOptions = fSavedCompare;
    SettingsHooks = fSavedHooks;
    ResultsTest::TearDown();
  }

  // Everything the import may change, to show that a refused file changed nothing.
  TSavedScan Current() const {
    // Compared with == against a copy taken before an import, so any member an import touched
    // shows as a difference.
    TSavedScan S;
    S.ComparisonMode = Settings.FComparisonMode;
    S.CompareOptions = Settings.CompareOptions;
    S.ScanOptions = Settings.ScanOptions;
    S.MasterSelect = Settings.fMasterSelectMode;
    return S;
  }

  // Imports with hooks that record what reached the window.
  TSavedScanImport Import(const QString& File, QString* Why = nullptr) {
    // ModeOffered accepts every mode, so modes this machine might not offer still round-trip.
    // ReadUserKeys only stores IncludeFolders. ApplyUserKeys copies it, so fAppliedUser is set
    // only if the import reached the applying step.
    TSavedScanImportHooks H;
    H.ModeOffered = [](std::uint8_t) { return true; };
    H.ReadUserKeys = [this](const TZuqIniFile& Ini, const TSavedScan&) {
      fReadUser = Ini.ReadString(QStringLiteral("User"), QStringLiteral("IncludeFolders"), QString());
      return true;
    };
    // Records each switch and goes through SetMode, which keeps the engine's mode in step with the
    // settings.
    H.ApplyMode = [this](std::uint8_t Mode) {
      fModeSwitches << Mode;
      SetMode(Mode);
    };
    H.ApplyUserKeys = [this] { fAppliedUser = fReadUser; };
    // Records which list was asked for and loads it into the global engine, so tests can count its
    // items.
    H.LoadResults = [this](const QString& Name) {
      fLoadedResults = Name;
      EngineLoadFromFile(nullptr, Name);
    };
    H.SaveSettings = [this] { ++fSettingsSaves; };
    return ImportSavedScan(File, Settings, H, Why);
  }

  TempTree Tree;
  QList<int> fModeSwitches;
  QString fReadUser, fAppliedUser, fLoadedResults;
  int fSettingsSaves = 0;

 private:
  TZuqCompareOptions fSavedCompare;
  TZuqSettingsHooks fSavedHooks;
};

// The fixed time 2024-03-05 14:03:04 becomes "20240305-140304" in both proposed names.
TEST_F(SavedScans, ProposedAndDerivedNames) {
  const QDateTime Now(QDate(2024, 3, 5), QTime(14, 3, 4));
  EXPECT_EQ(ProposedDupListFileName(Now), QStringLiteral("DupFiles20240305-140304.dup"));
  EXPECT_EQ(ProposedSavedScanFileName(Now), QStringLiteral("SaveScan20240305-140304.ssc"));
  // Only the last extension of the file name is replaced: "weekly.old.ssc" gives "weekly.old.dup".
  // A dot in a folder name is not an extension: "/x.d/scan" gives "/x.d/scan.dup".
  EXPECT_EQ(SavedScanResultFileName(QStringLiteral("/x/weekly.old.ssc")), QStringLiteral("/x/weekly.old.dup"));
  EXPECT_EQ(SavedScanResultFileName(QStringLiteral("/x.d/scan")), QStringLiteral("/x.d/scan.dup"));
  // The check is case-sensitive and wants exactly ".ssc" ending the file name; a folder called
  // "a.ssc" or a name merely ending in "ssc" does not count.
  EXPECT_TRUE(HasSavedScanExtension(QStringLiteral("/a/b.ssc")));
  for (const char* Name : {"/a/b.SSC", "/a/b.Ssc", "/a/b.ssc.bak", "/a.ssc/b", "/a/bssc"})
    EXPECT_FALSE(HasSavedScanExtension(QString::fromLatin1(Name))) << Name;
}

TEST_F(SavedScans, LastScanIsOfferedInTheFileSearchModesWhenItsFileExists) {
  // Put back at the end; no ASSERT comes between, so the restore always runs.
  const QString SavedDir = Settings.AutoSaveDupsDirectory;
  Settings.AutoSaveDupsDirectory = Tree.root();
  EXPECT_EQ(LastScanFileName(Settings), Tree.path(QStringLiteral("AutoSaveLastScanResults.dup")));
  EXPECT_FALSE(LastScanFileExists(Settings));
  Tree.write(QStringLiteral("AutoSaveLastScanResults.dup"), "x");
  // With the file present, it is offered only in modes 0 to 2.
  for (int Mode = 0; Mode <= 13; ++Mode) {
    SetMode(static_cast<std::uint8_t>(Mode));
    EXPECT_EQ(LastScanFileExists(Settings), Mode <= 2) << Mode;
  }
  Settings.AutoSaveDupsDirectory = SavedDir;
}

// CompareOptions 9 is 1 + 8: coFileName and coEXIF. ScanOptions 8193 is 1 + 8192: soSkipTemp and
// bit 13 for soShowDupInMediaLib, the same bit read back as that option alone in
// MissingKeysTakeTheirDefaults.
TEST_F(SavedScans, FileLayoutCrossesBitsTwelveAndThirteen) {
  TSavedScan Scan;
  Scan.ComparisonMode = 10;
  Scan.CompareOptions = {coFileName, coEXIF};
  Scan.ScanOptions = {soSkipTemp, soShowDupInMediaLib};
  Scan.MasterSelect = true;
  const QString File = Tree.path(QStringLiteral("layout.ssc"));
  QString Why;
  ASSERT_TRUE(SaveScanToFile(File, Scan,
                             [](TZuqIniFile& Ini) {
                               Ini.WriteString(QStringLiteral("User"), QStringLiteral("IncludeFolders"),
                                               QStringLiteral("EFBBBF"));
                             },
                             &Why))
      << Why.toStdString();
  const QByteArray Bytes = ReadAll(File);
  // The file starts with a UTF-8 byte-order mark, then "[Global]", "[User]" and "[File Search]",
  // each followed by a blank line.
  EXPECT_TRUE(Bytes.startsWith("\xEF\xBB\xBF"));
  EXPECT_EQ(Bytes.mid(3).toStdString(), std::string("[Global]\r\nFile version=[Version 4]\r\n\r\n"
                                      "[User]\r\nIncludeFolders=EFBBBF\r\n\r\n"
                                      "[File Search]\r\nComparisonMode=10\r\nCompareOptions=9\r\n"
                                      "ScanOptions=8193\r\nMasterSelect=1\r\n\r\n"));
  // Saving a scan also writes the result list beside it, named by SavedScanResultFileName.
  EXPECT_TRUE(QFileInfo(Tree.path(QStringLiteral("layout.dup"))).isFile());
}

// Cases: each scan bit alone up to soSkipMacApp; each compare option alone with all 14 scan bits
// (0x3FFF); each mode 0 to 13, with master select only in mode 10; and master select alone.
TEST_F(SavedScans, EveryOptionSurvivesSaveAndImport) {
  const QString File = Tree.path(QStringLiteral("round.ssc"));
  std::vector<TSavedScan> Cases;
  for (int Bit = 0; Bit <= soSkipMacApp; ++Bit) {
    TSavedScan S;
    S.ScanOptions.Include(static_cast<TZuqScanOption>(Bit));
    Cases.push_back(S);
  }
  for (TZuqCompareOption O : {coFileName, coExtension, coFileSize, coEXIF}) {
    TSavedScan S;
    S.CompareOptions.Include(O);
    S.ScanOptions = TZuqScanOptions::FromBits(0x3FFF);
    Cases.push_back(S);
  }
  for (int Mode = 0; Mode <= 13; ++Mode) {
    TSavedScan S;
    S.ComparisonMode = static_cast<std::uint8_t>(Mode);
    S.MasterSelect = Mode == 10;
    Cases.push_back(S);
  }
  TSavedScan Master;
  Master.MasterSelect = true;
  Cases.push_back(Master);

  for (const TSavedScan& Want : Cases) {
    ASSERT_TRUE(SaveScanToFile(File, Want, {}));
    // Start from the opposite of everything, so that a member the import leaves alone shows.
    Settings.CompareOptions = TZuqCompareOptions::FromBits(~Want.CompareOptions.ToBits() & 0x0F);
    Settings.ScanOptions = TZuqScanOptions::FromBits(~Want.ScanOptions.ToBits() & 0x3FFF);
    Settings.fMasterSelectMode = !Want.MasterSelect;
    // Mode 1 when mode 0 is wanted, otherwise 0, so the import must switch the mode every time.
    SetMode(Want.ComparisonMode == 0 ? 1 : 0);
    QString Why;
    ASSERT_EQ(Import(File, &Why), TSavedScanImport::Imported) << Why.toStdString();
    EXPECT_EQ(Current(), Want) << "mode " << int(Want.ComparisonMode) << " scan " << Want.ScanOptions.ToBits()
                               << " compare " << int(Want.CompareOptions.ToBits());
  }
  // One settings save per successful import, no more.
  EXPECT_EQ(fSettingsSaves, static_cast<int>(Cases.size()));
}

TEST_F(SavedScans, ImportRestoresSetUpThenTheListBesideIt) {
  // Two items in group 1, so the list saved beside the scan holds two entries to load back.
  AddAll({{"a.txt", "/data/", 1, 10}, {"b.txt", "/data/sub/", 1, 10}});
  const QString File = Tree.path(QStringLiteral("weekly.old.ssc"));
  TSavedScan Want;
  Want.ComparisonMode = 1;
  Want.ScanOptions = {soScanSubdirs, soSkipMacApp};
  ASSERT_TRUE(SaveScanToFile(File, Want, [](TZuqIniFile& Ini) {
    Ini.WriteString(QStringLiteral("User"), QStringLiteral("IncludeFolders"), QStringLiteral("EFBBBF2F0D0A"));
  }));
  ASSERT_TRUE(QFileInfo(Tree.path(QStringLiteral("weekly.old.dup"))).isFile());

  // Cleared first, so the two items seen after the import can only have come from the loaded list.
  EngineClearResults();
  ASSERT_EQ(EngineItemCount(), 0);
  ASSERT_EQ(Import(File), TSavedScanImport::Imported);
  // The mode is switched once, to the saved mode 1.
  EXPECT_EQ(fModeSwitches, QList<int>{1});
  EXPECT_EQ(fAppliedUser, QStringLiteral("EFBBBF2F0D0A"));
  EXPECT_EQ(fLoadedResults, Tree.path(QStringLiteral("weekly.old.dup")));
  EXPECT_EQ(EngineItemCount(), 2);

  // Without its result file the set-up is still restored and the current results stay.
  QFile::remove(Tree.path(QStringLiteral("weekly.old.dup")));
  fLoadedResults.clear();
  // Cleared so that the restored scan options can only have come from this second import.
  Settings.ScanOptions.Clear();
  ASSERT_EQ(Import(File), TSavedScanImport::Imported);
  EXPECT_TRUE(fLoadedResults.isEmpty());
  EXPECT_EQ(Settings.ScanOptions, Want.ScanOptions);
  EXPECT_EQ(EngineItemCount(), 2);
}

TEST_F(SavedScans, SavingOverAnOlderScanKeepsItsOtherKeys) {
  const QString File = Tree.path(QStringLiteral("old.ssc"));
  // An older file holding a user key the save does not write, and a mode of 3.
  WriteAll(File, "[User]\r\nOtherModeFolders=ABCD\r\n[File Search]\r\nComparisonMode=3\r\n");
  TSavedScan Scan;
  // The save replaces ComparisonMode with 0 but leaves OtherModeFolders in place.
  ASSERT_TRUE(SaveScanToFile(File, Scan, {}));
  TZuqIniFile Ini(File);
  ASSERT_TRUE(Ini.Load());
  EXPECT_EQ(Ini.ReadString("User", "OtherModeFolders", {}), QStringLiteral("ABCD"));
  EXPECT_EQ(Ini.ReadInteger("File Search", "ComparisonMode", -1), 0);
}

TEST_F(SavedScans, MissingKeysTakeTheirDefaults) {
  const QString File = Tree.path(QStringLiteral("defaults.ssc"));
  // An empty "[File Search]" section: every key is missing.
  WriteAll(File, SscText(""));
  TZuqIniFile Ini(File);
  TSavedScan S;
  ASSERT_TRUE(ParseSavedScan(File, Ini, S));
  EXPECT_EQ(S.ComparisonMode, 0);
  EXPECT_TRUE(S.CompareOptions.IsEmpty());
  // The default scan set has these eight options; the compare options default to none.
  EXPECT_EQ(S.ScanOptions, (TZuqScanOptions{soSkipTemp, soProtectSystem, soSkipSysAppFolders, soSkipZero,
                                           soScanSubdirs, soSkipRecycler, soSkipNtfsJunction, soSkipMacApp}));
  EXPECT_FALSE(S.MasterSelect);

  // The same Ini object is passed again after the file is rewritten; the test expects this parse
  // to see the new contents. A present ScanOptions key replaces the default set rather than adding
  // to it.
  WriteAll(File, SscText("ScanOptions=8192\r\n"));
  ASSERT_TRUE(ParseSavedScan(File, Ini, S));
  EXPECT_EQ(S.ScanOptions, TZuqScanOptions{soShowDupInMediaLib});
}

TEST_F(SavedScans, RefusedFilesChangeNothing) {
  struct TCase {
    const char* Name;
    QByteArray Data;
  };
  // Wrong-case extensions, modes outside 0 to 13, words or overflowing numbers where integers
  // belong, a MasterSelect other than a number, and modes 7 and 12, refused once their
  // availability hooks are cleared below.
  const std::vector<TCase> Cases = {
      {"upper.SSC", SscText("ComparisonMode=1\r\n")},
      {"mixed.Ssc", SscText("ComparisonMode=1\r\n")},
      {"mode14.ssc", SscText("ComparisonMode=14\r\n")},
      {"mode256.ssc", SscText("ComparisonMode=256\r\n")},  // the low byte would be mode 0
      {"negative.ssc", SscText("ComparisonMode=-1\r\n")},
      {"word.ssc", SscText("ComparisonMode=one\r\n")},
      {"scanword.ssc", SscText("ComparisonMode=1\r\nScanOptions=all\r\n")},
      {"overflow.ssc", SscText("ComparisonMode=1\r\nCompareOptions=99999999999\r\n")},
      {"master.ssc", SscText("ComparisonMode=1\r\nMasterSelect=yes\r\n")},
      {"itunes.ssc", SscText("ComparisonMode=7\r\n")},  // no media library on this machine
      {"outlook.ssc", SscText("ComparisonMode=12\r\n")},
  };
  // With both hooks cleared, the default ModeOffered of H below is expected to refuse modes 7 and
  // 12.
  SettingsHooks.IsITunesAvailable = nullptr;
  SettingsHooks.IsOutlookScanAvailable = nullptr;
  // Values that differ from the defaults, so a partly applied import would change Current().
  Settings.ScanOptions = {soIncludeHidden};
  Settings.CompareOptions = {coExtension};
  SetMode(2);
  const TSavedScan Before = Current();
  for (const TCase& C : Cases) {
    const QString File = Tree.write(QString::fromLatin1(C.Name), C.Data);
    TSavedScanImportHooks H;  // the machine's own offer of modes
    // Both hooks fail the test if called: a refusal must come before the user keys are read or the
    // settings are saved.
    H.ReadUserKeys = [](const TZuqIniFile&, const TSavedScan&) {
      ADD_FAILURE() << "user keys read from a refused file";
      return true;
    };
    H.SaveSettings = [] { ADD_FAILURE() << "settings saved"; };
    QString Why;
    EXPECT_EQ(ImportSavedScan(File, Settings, H, &Why), TSavedScanImport::Refused) << C.Name;
    EXPECT_FALSE(Why.isEmpty()) << C.Name;
    EXPECT_EQ(Current(), Before) << C.Name;
  }
}

TEST_F(SavedScans, HostileFilesAreRefusedOrReadSafely) {
  SetMode(2);
  const TSavedScan Before = Current();
  QString Why;
  // Missing, a folder, too large.
  EXPECT_EQ(Import(Tree.path(QStringLiteral("missing.ssc")), &Why), TSavedScanImport::Refused);
  EXPECT_EQ(Import(Tree.mkdir(QStringLiteral("folder.ssc")), &Why), TSavedScanImport::Refused);
  const QString Big = Tree.path(QStringLiteral("big.ssc"));
  {
    QFile F(Big);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    // One byte over the limit. The file's size alone is enough for the refusal.
    ASSERT_TRUE(F.resize(SavedScanMaxFileSize + 1));
  }
  EXPECT_EQ(Import(Big, &Why), TSavedScanImport::Refused);
  EXPECT_EQ(Current(), Before);

  // Binary junk, an unterminated section and a line without "=" read as a file without keys; high bits of the
  // options are ignored.
  QByteArray Junk = twinlark::test::RandomBytes(4096, 7);
  // With '[' and '=' gone, the random bytes cannot form a section header or a key.
  Junk.replace('[', 'x');
  Junk.replace('=', 'x');
  const QString JunkFile = Tree.write(QStringLiteral("junk.ssc"),
                                      Junk + "\r\n[File Search\r\nnot a key\r\n[File Search]\r\n"
                                             "ScanOptions=$FFFFFFFF\r\nCompareOptions=255\r\n");
  // The unterminated header and the line without "=" are skipped. "$FFFFFFFF" is read as a number
  // and masked to the 14 scan bits, and 255 to the four compare bits. The missing ComparisonMode
  // gives mode 0, switching away from mode 2.
  ASSERT_EQ(Import(JunkFile, &Why), TSavedScanImport::Imported) << Why.toStdString();
  EXPECT_EQ(Settings.ScanOptions, TZuqScanOptions::FromBits(0x3FFF));
  EXPECT_EQ(Settings.CompareOptions, TZuqCompareOptions::FromBits(0x0F));
  EXPECT_EQ(Settings.FComparisonMode, 0);

  // A reader of the user keys that finds them unusable refuses the file before anything is applied.
  SetMode(2);
  Settings.ScanOptions.Clear();
  TSavedScanImportHooks H;
  // Returning false refuses the import before anything is applied, so mode 2 and the empty scan
  // options stay.
  H.ReadUserKeys = [](const TZuqIniFile&, const TSavedScan&) { return false; };
  H.SaveSettings = [] {};
  EXPECT_EQ(ImportSavedScan(JunkFile, Settings, H), TSavedScanImport::Refused);
  EXPECT_EQ(Settings.FComparisonMode, 2);
  EXPECT_TRUE(Settings.ScanOptions.IsEmpty());

  // A failure while the results load, after the set-up was applied, asks the window to clear its results.
  H.ReadUserKeys = {};
  // junk.dup is written so that a list lies beside the scan and LoadResults is reached. The
  // exception's message comes back as Why, with the outcome Failed.
  H.LoadResults = [](const QString&) { throw std::runtime_error("damaged list"); };
  Tree.write(QStringLiteral("junk.dup"), "not a list");
  EXPECT_EQ(ImportSavedScan(JunkFile, Settings, H, &Why), TSavedScanImport::Failed);
  EXPECT_EQ(Why, QStringLiteral("damaged list"));
}

TEST_F(SavedScans, SaveFailuresLeaveNoSetUpFile) {
  QString Why;
  // The folder "nofolder" does not exist, so both saves fail with a reason and create nothing.
  const QString File = Tree.path(QStringLiteral("nofolder/scan.ssc"));
  EXPECT_FALSE(SaveScanToFile(File, TSavedScan(), {}, &Why));
  EXPECT_FALSE(Why.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(File));
  EXPECT_FALSE(SaveDuplicateList(Tree.path(QStringLiteral("nofolder/list.dup")), &Why));
  AddAll({{"a.txt", "/data/", 1, 10}, {"b.txt", "/data/sub/", 1, 10}});
  ASSERT_TRUE(SaveDuplicateList(Tree.path(QStringLiteral("list.dup")), &Why)) << Why.toStdString();
  EngineClearResults();
  EXPECT_TRUE(EngineLoadFromFile(nullptr, Tree.path(QStringLiteral("list.dup"))));
  EXPECT_EQ(EngineItemCount(), 2);
}

TEST_F(SavedScans, SettingsGiveTheSavedScan) {
  Settings.CompareOptions = {coFileSize};
  Settings.ScanOptions = {soRemoveEmpty};
  Settings.fMasterSelectMode = true;
  SetMode(1);
  // Copies mode, compare options, scan options and master select from the settings.
  TSavedScan S = SavedScanFromSettings(Settings);
  EXPECT_EQ(S.ComparisonMode, 1);
  EXPECT_EQ(S.CompareOptions, TZuqCompareOptions{coFileSize});
  EXPECT_EQ(S.ScanOptions, TZuqScanOptions{soRemoveEmpty});
  EXPECT_TRUE(S.MasterSelect);
  // fMasterSelectMode stays true, yet in mode 4 the saved scan reports master select as off.
  SetMode(4);
  EXPECT_FALSE(SavedScanFromSettings(Settings).MasterSelect);
}

// A saved scan under its size limit made of a million sections of one key each cost gigabytes: each section is
// as cheap as a key of one large section, and the file is read once. Both files hold the same bytes' worth.
TEST_F(SavedScans, ManySmallSectionsCostAboutWhatTheSameBytesOfKeysCost) {
  // Skipped where heap use cannot be measured.
  if (!twinlark::test::MemoryMeasurable()) GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
  const int Count = 100000;
  // Numbering from 1000000 keeps seven digits, so every entry has the same length: 17 bytes per
  // section with its key, 14 per key with its blank line.
  QByteArray Sections = SscText(""), Keys = SscText("") + "[User]\r\n";
  for (int I = 0; I < Count; ++I) {
    const QByteArray N = QByteArray::number(1000000 + I);
    Sections += "[s" + N + "]\r\nk=v\r\n";
    Keys += "k" + N + "=v\r\n\r\n";
  }
  const QString SectionsFile = Tree.path(QStringLiteral("sections.ssc")), KeysFile = Tree.path(QStringLiteral("keys.ssc"));
  WriteAll(SectionsFile, Sections);
  WriteAll(KeysFile, Keys);
  // Returns the heap still held after the parse, which is what the Ini object keeps, and reports
  // the peak reached during the parse through Peak.
  const auto Cost = [](const QString& File, std::int64_t& Peak) {
    TZuqIniFile Ini(File);
    TSavedScan S;
    const std::int64_t Before = twinlark::test::HeapInUse();
    twinlark::test::TPeakMemory Measure;
    EXPECT_TRUE(ParseSavedScan(File, Ini, S, [](std::uint8_t) { return true; }));
    Peak = Measure.Bytes();
    return twinlark::test::HeapInUse() - Before;
  };
  std::int64_t SectionsPeak = 0, KeysPeak = 0;
  const std::int64_t SectionsHeld = Cost(SectionsFile, SectionsPeak);
  const std::int64_t KeysHeld = Cost(KeysFile, KeysPeak);
  // An index for each section was some 1.7 KB each, twenty times what the same bytes as keys hold.
  EXPECT_LT(SectionsHeld, 3 * KeysHeld) << SectionsHeld << " bytes held against " << KeysHeld;
  // Only compared when both peaks were measured; 8 << 20 allows 8 MiB of slack on top of three
  // times the keys' peak.
  if (SectionsPeak >= 0 && KeysPeak > 0) {
    EXPECT_LT(SectionsPeak, 3 * KeysPeak + (8 << 20)) << SectionsPeak << " bytes at the peak against " << KeysPeak;
  }

  TZuqIniFile Ini(SectionsFile);
  TSavedScan S;
  ASSERT_TRUE(ParseSavedScan(SectionsFile, Ini, S, [](std::uint8_t) { return true; }));
  // 100000 sections plus "[Global]" and "[File Search]".
  EXPECT_EQ(Ini.ReadSections().size(), Count + 2);
  // The last section, I = 99999, is "s1099999". It is looked up in upper case, so section and key
  // names are expected to match without regard to case.
  EXPECT_EQ(Ini.ReadString(QStringLiteral("S1099999"), QStringLiteral("K"), QString()), QStringLiteral("v"));
}
