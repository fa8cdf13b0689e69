#include "core/zuqSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "core/zuqUtilsShell.h"
#include "platform/zuqPaths.h"
#include "platform/zuqRegistry.h"

TZuqSettingsHooks SettingsHooks;
TZuqSettings Settings;

namespace {

// The log and the folder tests follow fields of the record; they are linked here once, at program start, so
// that those units below the settings include nothing of them.
const bool SettingsLinked = [] {
  TZuqLogSettingsLink& L = LogSettingsLink();
  L.EnableLogging = &Settings.EnableLogging;
  L.LogDirectory = &Settings.LogDirectory;
  L.AutoDeleteLogPeriod = &Settings.AutoDeleteLogPeriod;
  L.LogEvents = &Settings.LogEvents;
  L.SaveSettings = [] { Settings.SaveSettings(false); };
  L.ShowWarning = [](const QString& Text) {
    if (SettingsHooks.ShowWarning) SettingsHooks.ShowWarning(Text);
  };
  TZuqSpecialFolders::SetSpecialPathChecks([] {
    return TZuqSpecialFolders::TSpecialPathChecks{Settings.ScanOptions.Contains(soSkipSysAppFolders),
                                                  Settings.ScanOptions.Contains(soIncludeHidden)};
  });
  return true;
}();

}  // namespace

namespace {

std::atomic<bool> InitialSettingsLoad{true};

const QString ProductName = QStringLiteral("Twinlark");

const QString SecFileSearch = QStringLiteral("File Search");
const QString SecPreferences = QStringLiteral("Preferences");
const QString SecLogging = QStringLiteral("Logging");
const QString SecMusicTags = QStringLiteral("MusicTags");
const QString SecAdvanced = QStringLiteral("Advanced");
const QString SecOutlook = QStringLiteral("Outlook");
const QString SecAssistant = QStringLiteral("Assistant");
const QString SecFileMask = QStringLiteral("File Mask");
const QString SecMusicFileMask = QStringLiteral("Music File Mask");
const QString SecScanInfo = QStringLiteral("ScanInfo");
const QString SecSafeMode = QStringLiteral("SafeMode");

constexpr std::int32_t DefaultScanOptionsStored = 4727;
constexpr std::int32_t DefaultMusicTagsOptions = 259;
constexpr std::int32_t DefaultOutlookOptions = 1911;
constexpr int HighestFileSearchMode = 2;

// The stored "Events" bits, bit 0 first.
constexpr TZuqLogEvent StoredLogEvents[10] = {leFileFound,     leFileSkipped,   leFileRenamed, leFileMoved,
                                              leFileDeleted,   leFolderScanned, leFolderSkipped, leSymLink,
                                              leMediaLibSyncOk, leMediaLibSyncFail};

const char* const DefaultFileMaskEntries[] = {
    "Any File | *.*",
    "Adobe Acrobat Files | *.PDF",
    "Archive Files | *.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;*.GZ;"
    "*.UHA;*.ZIP",
    "MS Office Files | *.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS*;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT*;*.DOC*;"
    "*.WRI;*.CSV",
    "Music Files | *.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;*.MP3PRO;*.RM;*.RA",
    "Open Office Files | *.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF",
    "Photo Images | *.BMP;*.GIF;*.ICO;*.JNG;*.JPG;*.JPEG;*.JPE;*.JP2;*.JPC;*.J2K;*.PNG;*.TIF;*.TIFF;*.EPS;*.CLP;"
    "*.CRW;*.CR2;*.DCX;*.EXR;*.KDC;*.PCX;*.PSD;*.RAW;*.SFW;*.WMF",
    "Text Files | *.TXT;*.RTF",
    "Video Files | *.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;*.DIVX",
    "Web Files | *.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS"};

const char* const DefaultMusicMaskEntries[] = {
    "MPEG-4 Audio, iTunes | *.M4A", "MPEG-4 Protected | *.M4P",      "MPEG Audio Layer II | *.MP2",
    "MPEG-2 Advanced Audio Coding  | *.AAC", "Audio Interchange File | *.AIFF", "Monkey's Audio | *.APE",
    "AU Audio File | *.AU",         "Free Lossless Audio Codec | *.FLAC", "MIDI-sequention Sound | *.MID",
    "MPEG Audio Layer III | *.MP3", "Ogg Vorbis | *.OGG",            "Waveform Audio | *.WAV",
    "Windows Media Audio | *.WMA",  "mp3PRO | *.MP3PRO",             "Real Media | *.RM",
    "Real Audio | *.RA"};

QString MaskList(const char* const* Entries, std::size_t Count) {
  QString S;
  for (std::size_t I = 0; I < Count; ++I) {
    if (I > 0) S += QLatin1Char(',');
    S += QLatin1Char('"') + QString::fromUtf8(Entries[I]) + QLatin1Char('"');
  }
  return S;
}

bool Available(const std::function<bool()>& Test) {
  try {
    return Test && Test();
  } catch (...) {
    return false;
  }
}

// A folder named in the file counts only when it is an absolute path of an existing folder (a relative one would
// depend on the folder the program was started in).
bool FolderExists(const QString& Path) {
  return !Path.isEmpty() && QDir::isAbsolutePath(Path) && QFileInfo(Path).isDir();
}

// A language code names a language file; only plain codes ("en", "pt_BR", "zh-Hans") are taken.
bool IsPlainLanguageCode(const QString& Code) {
  static const QRegularExpression Re(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
  return Re.match(Code).hasMatch();
}

void Fatal(const QString& TextWithPlaceholder, const QString& Name) {
  QString Text = ZuqTranslate(TextWithPlaceholder);
  Text.replace(QStringLiteral("%s"), Name);
  Text += QStringLiteral("    ");
  try {
    if (SettingsHooks.ShowFatalError)
      SettingsHooks.ShowFatalError(ProductName, Text);
    else
      std::fprintf(stderr, "%s\n", Text.toLocal8Bit().constData());
  } catch (...) {
  }
  if (SettingsHooks.TerminateProgram) SettingsHooks.TerminateProgram();
  std::exit(EXIT_FAILURE);
}

void EnsureFolder(const QString& Dir) {
  if (!Dir.isEmpty()) QDir().mkpath(Dir);
}

QString DefaultLanguageCode() {
  try {
    const QString Code = SettingsHooks.GetDefaultLanguage ? SettingsHooks.GetDefaultLanguage() : GetDefaultLanguage();
    if (IsPlainLanguageCode(Code)) return Code;
  } catch (...) {
  }
  return QStringLiteral("en");
}

void ZeroRecord(TZuqSettings& S) {
  S.FComparisonMode = 0;
  S.fSettingsPath.clear();
  S.fSettingsFile.clear();
  S.fSettings.reset();
  S.fSync_iTunes = S.fSync_WMP = S.fSync_iPhoto = false;
  S.fMasterSelectMode = false;
  S.LastFileSearchMode = 0;
  S.CompareOptions.Clear();
  S.ScanOptions.Clear();
  S.CheckForUpdates = S.MaximizeOnStartup = S.LaunchWizard = S.KeepUserSettings = S.ShowWLCM = false;
  S.QuickTipIndex = 0;
  S.TranslationLanguageCode.clear();
  S.ShowPreview = S.ShellContextMenu = S.DisableSafetyLock = S.AutoSaveDuplicateList = false;
  S.AutoSaveDupsDirectory.clear();
  S.ShowMsgGoToStep = S.AutoRemoveResolved = S.ShowConfMessages = false;
  S.ShowPhotoDialog1 = S.ShowPhotoDialog2 = S.TurnOnTipMode = S.EnableLogging = false;
  S.LogDirectory.clear();
  S.AutoDeleteLogPeriod = 0;
  S.LogEvents.Clear();
  S.MusicTagsOptions.Clear();
  S.OutlookOptions.Clear();
  S.PermanentExclusions.clear();
  S.IncludeFileMasks.clear();
  S.IncludeMusicFileMasks.clear();
  S.ExcludeFileMasks.clear();
  S.ExcludeMusicFileMasks.clear();
  S.DupMovePathToMove.clear();
  S.DupMoveKeepFolderStructure = false;
  S.DupRenamePrefixStr.clear();
  S.DupRenameSetAsPrefix = S.DupRenameAsOriginal = S.DupDeleteMoveToTrash = false;
  S.DbgAUServer.clear();
  S.LastDuplicateItems = 0;
  S.LastDuplicateSize = 0;
  S.LastOriginalItemsCount = 0;
  S.WereHwProblemsDetected = false;
  S.OnChangeComparisonMode = nullptr;
  S.LastScanITunesVersion.clear();
}

}  // namespace

// ---- Unit routines ----

bool IsInitialSettingsLoad() { return InitialSettingsLoad.load(); }
void SetInitialSettingsLoad(bool Value) { InitialSettingsLoad.store(Value); }

QString DefaultIncludeFileMasks() {
  return MaskList(DefaultFileMaskEntries, std::size(DefaultFileMaskEntries));
}

QString DefaultExcludeFileMasks() {
  return MaskList(DefaultFileMaskEntries + 1, std::size(DefaultFileMaskEntries) - 1);
}

QString DefaultMusicFileMasks() { return MaskList(DefaultMusicMaskEntries, std::size(DefaultMusicMaskEntries)); }

std::int32_t ScanOptionsToStoredBits(TZuqScanOptions Options) {
  std::int32_t Bits = Options.ToBits() & 0x0FFF;
  if (Options.Contains(soSkipMacApp)) Bits |= 1 << 12;
  if (Options.Contains(soShowDupInMediaLib)) Bits |= 1 << 13;
  return Bits;
}

TZuqScanOptions ScanOptionsFromStoredBits(std::int32_t Bits) {
  TZuqScanOptions O = TZuqScanOptions::FromBits(static_cast<std::uint32_t>(Bits) & 0x0FFF);
  O.Set(soSkipMacApp, (Bits & (1 << 12)) != 0);
  O.Set(soShowDupInMediaLib, (Bits & (1 << 13)) != 0);
  return O;
}

std::int32_t LogEventsToStoredBits(TZuqLogEvents Events) {
  std::int32_t Bits = 0;
  for (int I = 0; I < 10; ++I)
    if (Events.Contains(StoredLogEvents[I])) Bits |= 1 << I;
  return Bits;
}

TZuqLogEvents LogEventsFromStoredBits(std::int32_t Bits, TZuqLogEvents Current) {
  for (int I = 0; I < 10; ++I) Current.Set(StoredLogEvents[I], (Bits & (1 << I)) != 0);
  return Current;
}

QString EncodePermanentExclusions(const QStringList& Folders) {
  QString Text;
  for (const QString& F : Folders) Text += F + QStringLiteral("\r\n");
  return QString::fromLatin1((QByteArray("\xEF\xBB\xBF") + Text.toUtf8()).toHex().toUpper());
}

QStringList DecodePermanentExclusions(const QString& Hex) {
  QByteArray Bytes;
  auto Nibble = [](QChar C) -> int {
    const char16_t U = C.unicode();
    if (U >= '0' && U <= '9') return U - '0';
    if (U >= 'A' && U <= 'F') return U - 'A' + 10;
    if (U >= 'a' && U <= 'f') return U - 'a' + 10;
    return -1;
  };
  for (qsizetype I = 0; I + 1 < Hex.size(); I += 2) {
    const int Hi = Nibble(Hex[I]);
    const int Lo = Nibble(Hex[I + 1]);
    if (Hi < 0 || Lo < 0) break;
    Bytes.append(static_cast<char>(Hi * 16 + Lo));
  }
  if (Bytes.startsWith("\xEF\xBB\xBF")) Bytes.remove(0, 3);
  QString Text = QString::fromUtf8(Bytes);
  // Lines end with CR LF, CR or LF; a break at the very end opens no further line.
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (Text.isEmpty()) return {};
  if (Text.endsWith(QLatin1Char('\n'))) Text.chop(1);
  return Text.split(QLatin1Char('\n'));
}

void GetSettingsFileName(QString& FileName) {
  if (!Settings.fSettingsFile.isEmpty()) {
    FileName = Settings.fSettingsFile;
    return;
  }
  // Program files here carry no ".exe": every one of them keeps its settings under the product's name, so a
  // renamed or relocated program finds the same settings, and ProgramFileName stays the real path that the
  // file-manager entries and the language folder need.
  const QString Name = ProductName;
  const QString ConfigHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString Folder = ConfigHome + QLatin1Char('/') + Name;
  const QString File = Folder + QLatin1Char('/') + Name + QStringLiteral(".settings");
  bool Ok = !ConfigHome.isEmpty() && QDir::isAbsolutePath(ConfigHome);
  if (Ok && !QFileInfo(Folder).isDir()) {
    Ok = QDir().mkpath(ConfigHome);
    // The settings folder holds the user's own data (settings, store, logs): private to the user.
    if (Ok) Ok = ::mkdir(QFile::encodeName(Folder).constData(), 0700) == 0 || QFileInfo(Folder).isDir();
  }
  if (!Ok)
    Fatal(QStringLiteral("Twinlark failed to initialize program settings. Please check your permissions on \"%s\" "
                         "directory."),
          Folder);
  Settings.fSettingsPath = Folder + QLatin1Char('/');
  Settings.fSettingsFile = File;
  FileName = File;
}

void GetDefaultLogDirectory(QString& Dir) {
  if (Settings.fSettingsPath.isEmpty()) {
    QString Unused;
    GetSettingsFileName(Unused);
  }
  Dir = Settings.fSettingsPath + QStringLiteral("Logs");
  EnsureFolder(Dir);
}

void GetDefaultAutoSaveDirectory(QString& Dir) {
  if (Settings.fSettingsPath.isEmpty()) {
    QString Unused;
    GetSettingsFileName(Unused);
  }
  Dir = Settings.fSettingsPath + QStringLiteral("AutoSave");
  EnsureFolder(Dir);
}

void GetDefaultMoveDirectory(QString& Dir) {
  QString Documents;
  const QStringList List = TZuqSpecialFolders::GetDocumentsDirectory();
  if (!List.isEmpty()) Documents = List.first();
  if (Documents.isEmpty()) Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (Documents.isEmpty()) Documents = QDir::homePath();
  if (!Documents.endsWith(QLatin1Char('/'))) Documents += QLatin1Char('/');
  Dir = Documents + ProductName + QStringLiteral("/Moved Files");
  EnsureFolder(Dir);
}

// ---- TZuqSettings ----

void TZuqSettings::SettingsCS_Acquire() { FSettingsCS.lock(); }

void TZuqSettings::SettingsCS_Release() { FSettingsCS.unlock(); }

void TZuqSettings::Init() {
  fSettings.reset();
  QString FileName;
  GetSettingsFileName(FileName);
  auto Ini = std::make_unique<TZuqIniFile>(FileName);
  QString Error;
  if (!Ini->Load(&Error))
    Fatal(QStringLiteral("Twinlark failed to initialize program settings. Please check your permissions on \"%s\" "
                         "file."),
          FileName);
  fSettings = std::move(Ini);
}

TZuqIniFile& TZuqSettings::GeSettingsIniFile() {
  if (!fSettings) Init();
  return *fSettings;
}

void TZuqSettings::FreeSettingsIniFile() { fSettings.reset(); }

void TZuqSettings::ResetPaths() { fSettingsFile.clear(); }

void TZuqSettings::SetComparisonMode(std::uint8_t Mode) {
  if (Mode == FComparisonMode) return;
  FComparisonMode = Mode;
  if (OnChangeComparisonMode) OnChangeComparisonMode();
}

bool TZuqSettings::IsMasterSelectMode() const {
  return FComparisonMode == cmFolderComparison || (FComparisonMode <= cmMusicTags && fMasterSelectMode);
}

bool TZuqSettings::ShowDuplicatesInMediaLib() const {
  return ScanOptions.Contains(soShowDupInMediaLib) || FComparisonMode == cmIPhoto || FComparisonMode == cmITunes;
}

bool TZuqSettings::IsIPhotoSyncActive() const {
  return fSync_iPhoto && FComparisonMode != cmMusicTags && FComparisonMode != cmITunes;
}

void TZuqSettings::RetrieveShellContextMenuStatus() {
  try {
    if (SettingsHooks.ShellContextMenuExists) {
      ShellContextMenu = SettingsHooks.ShellContextMenuExists();
      return;
    }
    const TZuqRegistry Reg(TZuqRegRoot::LocalMachine);
    ShellContextMenu = Reg.KeyExists(QStringLiteral("SOFTWARE\\Classes\\Folder\\shell\\Find Duplicate Files"));
  } catch (...) {
    ShellContextMenu = false;
  }
}

bool TZuqSettings::CheckExclusionFolder(const QString& aPath, bool BeSilent) {
  if (FComparisonMode == cmPhotos) return true;
  const QString P = twinlark::platform::WithSlash(QDir::cleanPath(RemoveLongPathPrefix(aPath)));
  for (const QString& Entry : PermanentExclusions) {
    // An empty entry would stand for "/" and exclude every folder of the machine.
    if (TrimControls(Entry).isEmpty()) continue;
    const QString E = twinlark::platform::WithSlash(QDir::cleanPath(Entry));
    bool Excluded = P.startsWith(E);
    if (!Excluded) Excluded = MatchWildcard(E + QLatin1Char('*'), P, true);
    if (!Excluded) continue;
    if (!BeSilent) {
      const QString Text =
          ZuqTranslate(QStringLiteral("This folder cannot be selected because it's been added to the exclusion "
                                      "list.\r\nPlease go to Settings->Advanced Settings to get more details.")) +
          QStringLiteral("    ");
      if (SettingsHooks.ShowError) SettingsHooks.ShowError(Text);
    }
    return false;
  }
  return true;
}

void TZuqSettings::LoadSettings(bool ReLoadFromFile) {
  if (ReLoadFromFile) {
    std::lock_guard<std::recursive_mutex> Guard(FSettingsCS);
    TZuqIniFile& Ini = GeSettingsIniFile();

    if (Ini.ValueExists(SecAdvanced, QStringLiteral("PermanentExclusions")))
      PermanentExclusions = DecodePermanentExclusions(Ini.ReadString(SecAdvanced, QStringLiteral("PermanentExclusions"), {}));
    else
      PermanentExclusions = TZuqSpecialFolders::GetDefaultExclusions();
    LastScanITunesVersion = Ini.ReadString(SecAdvanced, QStringLiteral("LastScanITVersion"), QString());

    // Values outside their range read as the key's default.
    int Mode = Ini.ReadInteger(SecFileSearch, QStringLiteral("ComparisonMode"), 0) & 0xFF;
    if (Mode > HighestComparisonMode) Mode = 0;
    SetComparisonMode(static_cast<std::uint8_t>(Mode));
    int FsMode = Ini.ReadInteger(SecFileSearch, QStringLiteral("LastFSMode"), 0) & 0xFF;
    if (FsMode > HighestFileSearchMode) FsMode = 0;
    LastFileSearchMode = static_cast<std::uint8_t>(FsMode);
    CompareOptions = TZuqCompareOptions::FromBits(
        static_cast<std::uint32_t>(Ini.ReadInteger(SecFileSearch, QStringLiteral("CompareOptions"), 0)) & 0x0F);
    ScanOptions = ScanOptionsFromStoredBits(
        Ini.ReadInteger(SecFileSearch, QStringLiteral("ScanOptions42"), DefaultScanOptionsStored));
    fMasterSelectMode = Ini.ReadBool(SecFileSearch, QStringLiteral("MasterSelect"), false);

    CheckForUpdates = Ini.ReadBool(SecPreferences, QStringLiteral("CheckForUpdates"), true);
    MaximizeOnStartup = Ini.ReadBool(SecPreferences, QStringLiteral("MaximizeOnStartupV371"), false);
    LaunchWizard = Ini.ReadBool(SecPreferences, QStringLiteral("LaunchWizard"), false);
    KeepUserSettings = Ini.ReadBool(SecPreferences, QStringLiteral("KeepUserSettings"), true);
    ShowWLCM = Ini.ReadBool(SecPreferences, QStringLiteral("ShowWLCM"), true);
    QuickTipIndex = Ini.ReadInteger(SecPreferences, QStringLiteral("QuickTipIndex"), -1);
    if (QuickTipIndex < -1) QuickTipIndex = -1;
    AutoRemoveResolved = Ini.ReadBool(SecPreferences, QStringLiteral("AutoRemoveResolved"), false);
    if (Ini.ValueExists(SecPreferences, QStringLiteral("TranslationLanguageCode")))
      TranslationLanguageCode = Ini.ReadString(SecPreferences, QStringLiteral("TranslationLanguageCode"), {});
    if (!Ini.ValueExists(SecPreferences, QStringLiteral("TranslationLanguageCode")) ||
        !IsPlainLanguageCode(TranslationLanguageCode))
      TranslationLanguageCode = DefaultLanguageCode();

    fSync_iTunes = ShowDuplicatesInMediaLib();
    fSync_WMP = ShowDuplicatesInMediaLib();
    fSync_iPhoto = ShowDuplicatesInMediaLib() && Available(SettingsHooks.IsIPhotoAvailable) &&
                   (FComparisonMode == cmIPhoto || !Available(SettingsHooks.IsPhotosAvailable));

    ShowPreview = Ini.ReadBool(SecPreferences, QStringLiteral("ShowPreview"), true);
    DisableSafetyLock = Ini.ReadBool(SecPreferences, QStringLiteral("DisableSafetyLock"), false);
    TurnOnTipMode = Ini.ReadBool(SecPreferences, QStringLiteral("TurnOnTipMode"), true);
    AutoSaveDuplicateList = Ini.ReadBool(SecPreferences, QStringLiteral("AutoSaveDupList"), true);
    if (Ini.ValueExists(SecPreferences, QStringLiteral("AutoSaveDupsDirectory")))
      AutoSaveDupsDirectory = Ini.ReadString(SecPreferences, QStringLiteral("AutoSaveDupsDirectory"), {});
    else
      GetDefaultAutoSaveDirectory(AutoSaveDupsDirectory);
    if (!FolderExists(AutoSaveDupsDirectory)) {
      AutoSaveDupsDirectory.clear();
      AutoSaveDuplicateList = false;
    }

    ShowMsgGoToStep = Ini.ReadBool(SecPreferences, QStringLiteral("ShowMsgGoToStep"), true);
    ShowConfMessages = Ini.ReadBool(SecPreferences, QStringLiteral("ShowConfMessages"), true);
    ShowPhotoDialog1 = Ini.ReadBool(SecPreferences, QStringLiteral("ShowPhotoDialog1"), true);
    ShowPhotoDialog2 = Ini.ReadBool(SecPreferences, QStringLiteral("ShowPhotoDialog2"), true);
    DbgAUServer = Ini.ReadString(SecPreferences, QStringLiteral("DbgAUServer"), QString());
    RetrieveShellContextMenuStatus();

    EnableLogging = Ini.ReadBool(SecLogging, QStringLiteral("Enable"), true);
    if (Ini.ValueExists(SecLogging, QStringLiteral("LogDirectory")))
      LogDirectory = Ini.ReadString(SecLogging, QStringLiteral("LogDirectory"), {});
    else
      GetDefaultLogDirectory(LogDirectory);
    if (!FolderExists(LogDirectory)) {
      LogDirectory.clear();
      EnableLogging = false;
    }
    AutoDeleteLogPeriod = Ini.ReadInteger(SecLogging, QStringLiteral("AutoDelete"), 0);
    if (AutoDeleteLogPeriod < 0) AutoDeleteLogPeriod = 0;
    LogEvents = LogEventsFromStoredBits(Ini.ReadInteger(SecLogging, QStringLiteral("Events"), 0), LogEvents);

    MusicTagsOptions = TMusicTagsOptions::FromBits(
        static_cast<std::uint32_t>(Ini.ReadInteger(SecMusicTags, QStringLiteral("Options"), DefaultMusicTagsOptions)) &
        0x1FF);

    QString Move;
    if (Ini.ValueExists(SecAssistant, QStringLiteral("PathToMove")))
      Move = Ini.ReadString(SecAssistant, QStringLiteral("PathToMove"), {});
    if (!FolderExists(Move) || !CheckExclusionFolder(Move, true)) GetDefaultMoveDirectory(Move);
    DupMovePathToMove = Move;
    DupRenamePrefixStr = Ini.ReadString(SecAssistant, QStringLiteral("PrefixStr"), QString());
    DupMoveKeepFolderStructure = Ini.ReadBool(SecAssistant, QStringLiteral("KeepFS"), true);
    DupRenameSetAsPrefix = Ini.ReadBool(SecAssistant, QStringLiteral("SetAsPrefix"), true);
    DupRenameAsOriginal = Ini.ReadBool(SecAssistant, QStringLiteral("RenameAsOriginal"), false);
    DupDeleteMoveToTrash = Ini.ReadBool(SecAssistant, QStringLiteral("MoveToTrash"), true);

    OutlookOptions = TOutlookOptions::FromBits(
        static_cast<std::uint32_t>(Ini.ReadInteger(SecOutlook, QStringLiteral("Options"), DefaultOutlookOptions)) &
        0x7FF);

    // The masks are read from the file only at start-up; later loads keep the strings held in memory.
    if (IsInitialSettingsLoad()) {
      IncludeFileMasks = Ini.ReadString(SecFileMask, QStringLiteral("Include"), DefaultIncludeFileMasks());
      IncludeMusicFileMasks = Ini.ReadString(SecMusicFileMask, QStringLiteral("Include"), DefaultMusicFileMasks());
    }
    if (TrimControls(IncludeFileMasks).isEmpty()) IncludeFileMasks = DefaultIncludeFileMasks();
    if (TrimControls(IncludeMusicFileMasks).isEmpty()) IncludeMusicFileMasks = DefaultMusicFileMasks();
    if (IsInitialSettingsLoad()) {
      ExcludeFileMasks = Ini.ReadString(SecFileMask, QStringLiteral("Exclude"), DefaultExcludeFileMasks());
      ExcludeMusicFileMasks = Ini.ReadString(SecMusicFileMask, QStringLiteral("Exclude"), DefaultMusicFileMasks());
    }
    if (TrimControls(ExcludeFileMasks).isEmpty()) ExcludeFileMasks = DefaultExcludeFileMasks();
    if (TrimControls(ExcludeMusicFileMasks).isEmpty()) ExcludeMusicFileMasks = DefaultMusicFileMasks();

    if (SettingsHooks.ReadSearchFilter) SettingsHooks.ReadSearchFilter(Ini);

    LastDuplicateItems = Ini.ReadInteger(SecScanInfo, QStringLiteral("LastDuplicateItems"), 0);
    if (LastDuplicateItems < 0) LastDuplicateItems = 0;
    LastOriginalItemsCount = Ini.ReadInteger(SecScanInfo, QStringLiteral("LastOriginalItemsCount"), 0);
    if (LastOriginalItemsCount < 0) LastOriginalItemsCount = 0;
    const double Size = std::round(Ini.ReadFloat(SecScanInfo, QStringLiteral("LastDuplicateSize"), 0));
    // A size that is no number, negative or beyond 2^63 reads as 0.
    LastDuplicateSize = std::isfinite(Size) && Size >= 0 && Size < 9.2233720368547758e18
                            ? static_cast<std::int64_t>(Size)
                            : 0;
    WereHwProblemsDetected = Ini.ReadBool(SecSafeMode, QStringLiteral("HwProblemsDetected"), false);
  }

  if (!IsComparisonModeOffered(FComparisonMode)) SetComparisonMode(cmCrcAndSize);
}

bool IsComparisonModeOffered(std::uint8_t Mode) {
  if (Mode > HighestComparisonMode) return false;
  if (Mode == cmITunes) return Available(SettingsHooks.IsITunesAvailable);
  if (Mode == cmIPhoto) return Available(SettingsHooks.IsIPhotoAvailable);
  if (Mode == cmPhotos) return Available(SettingsHooks.IsPhotosAvailable);
  if (Mode == cmOutlookMail || Mode == cmOutlookContacts) return Available(SettingsHooks.IsOutlookScanAvailable);
  return true;
}

void TZuqSettings::ResetToDefaults() {
  SetComparisonMode(0);
  CompareOptions.Clear();
  ScanOptions = TZuqScanOptions{soSkipTemp,     soProtectSystem,    soSkipSysAppFolders, soSkipZero,
                                soScanSubdirs,  soSkipRecycler,     soSkipNtfsJunction,  soSkipMacApp};
  fMasterSelectMode = false;
  CheckForUpdates = true;
  MaximizeOnStartup = false;
  LaunchWizard = false;
  KeepUserSettings = true;
  ShowWLCM = true;
  QuickTipIndex = -1;
  AutoRemoveResolved = false;
  TurnOnTipMode = true;
  fSync_iTunes = ShowDuplicatesInMediaLib();
  fSync_WMP = ShowDuplicatesInMediaLib();
  fSync_iPhoto = ShowDuplicatesInMediaLib() && Available(SettingsHooks.IsIPhotoAvailable) &&
                 (FComparisonMode == cmIPhoto || !Available(SettingsHooks.IsPhotosAvailable));
  TranslationLanguageCode = QStringLiteral("en");
  ShowPreview = true;
  DisableSafetyLock = false;
  AutoSaveDuplicateList = true;
  GetDefaultAutoSaveDirectory(AutoSaveDupsDirectory);
  ShowMsgGoToStep = true;
  ShowConfMessages = true;
  ShowPhotoDialog1 = true;
  ShowPhotoDialog2 = true;
  EnableLogging = true;
  GetDefaultLogDirectory(LogDirectory);
  AutoDeleteLogPeriod = 0;
  LogEvents.Clear();
  MusicTagsOptions = TMusicTagsOptions{mtTitle, mtArtist, mtCombined};
  PermanentExclusions = TZuqSpecialFolders::GetDefaultExclusions();
  GetDefaultMoveDirectory(DupMovePathToMove);
  DupRenamePrefixStr = QStringLiteral("_Duplicate_");
  DupMoveKeepFolderStructure = true;
  DupRenameSetAsPrefix = true;
  DupRenameAsOriginal = false;
  DupDeleteMoveToTrash = true;
  OutlookOptions = TOutlookOptions::FromBits(DefaultOutlookOptions);
}

void TZuqSettings::SaveSettings(bool aOnlySpecial) {
  std::lock_guard<std::recursive_mutex> Guard(FSettingsCS);
  TZuqIniFile& Ini = GeSettingsIniFile();
  if (!aOnlySpecial) {
    Ini.WriteInteger(SecFileSearch, QStringLiteral("LastFSMode"), LastFileSearchMode);
    Ini.WriteInteger(SecFileSearch, QStringLiteral("ComparisonMode"), FComparisonMode);
    Ini.WriteInteger(SecFileSearch, QStringLiteral("CompareOptions"), CompareOptions.ToBits() & 0x0F);
    Ini.WriteInteger(SecFileSearch, QStringLiteral("ScanOptions42"), ScanOptionsToStoredBits(ScanOptions));
    Ini.WriteBool(SecFileSearch, QStringLiteral("MasterSelect"), IsMasterSelectMode());

    Ini.WriteBool(SecPreferences, QStringLiteral("CheckForUpdates"), CheckForUpdates);
    Ini.WriteBool(SecPreferences, QStringLiteral("MaximizeOnStartupV371"), MaximizeOnStartup);
    Ini.WriteBool(SecPreferences, QStringLiteral("LaunchWizard"), LaunchWizard);
    Ini.WriteBool(SecPreferences, QStringLiteral("KeepUserSettings"), KeepUserSettings);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowWLCM"), ShowWLCM);
    Ini.WriteInteger(SecPreferences, QStringLiteral("QuickTipIndex"), QuickTipIndex);
    Ini.WriteBool(SecPreferences, QStringLiteral("AutoRemoveResolved"), AutoRemoveResolved);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowPreview"), ShowPreview);
    Ini.WriteBool(SecPreferences, QStringLiteral("DisableSafetyLock"), DisableSafetyLock);
    Ini.WriteBool(SecPreferences, QStringLiteral("AutoSaveDupList"), AutoSaveDuplicateList);
    Ini.WriteString(SecPreferences, QStringLiteral("AutoSaveDupsDirectory"), AutoSaveDupsDirectory);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowMsgGoToStep"), ShowMsgGoToStep);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowConfMessages"), ShowConfMessages);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowPhotoDialog1"), ShowPhotoDialog1);
    Ini.WriteBool(SecPreferences, QStringLiteral("ShowPhotoDialog2"), ShowPhotoDialog2);
    Ini.WriteBool(SecPreferences, QStringLiteral("TurnOnTipMode"), TurnOnTipMode);
    Ini.WriteString(SecPreferences, QStringLiteral("TranslationLanguageCode"), TranslationLanguageCode);

    if (SettingsHooks.BeforeApplyLanguage) SettingsHooks.BeforeApplyLanguage();
    if (SettingsHooks.ApplyLanguage) SettingsHooks.ApplyLanguage(TranslationLanguageCode);
    GetLogger().PrepareLogEventNames();
    if (SettingsHooks.AfterApplyLanguage) SettingsHooks.AfterApplyLanguage();

    Ini.WriteBool(SecLogging, QStringLiteral("Enable"), EnableLogging);
    Ini.WriteString(SecLogging, QStringLiteral("LogDirectory"), LogDirectory);
    Ini.WriteInteger(SecLogging, QStringLiteral("AutoDelete"), AutoDeleteLogPeriod);
    Ini.WriteInteger(SecLogging, QStringLiteral("Events"), LogEventsToStoredBits(LogEvents));
    GetLogger().StartLogging(LogDirectory, TZuqLogEvents{leInfo});

    Ini.WriteInteger(SecMusicTags, QStringLiteral("Options"), MusicTagsOptions.ToBits() & 0x1FF);
    Ini.WriteString(SecAdvanced, QStringLiteral("PermanentExclusions"), EncodePermanentExclusions(PermanentExclusions));
    Ini.WriteString(SecAdvanced, QStringLiteral("LastScanITVersion"), LastScanITunesVersion);
    Ini.WriteInteger(SecOutlook, QStringLiteral("Options"), OutlookOptions.ToBits() & 0x7FF);
    Ini.WriteString(SecAssistant, QStringLiteral("PathToMove"), DupMovePathToMove);
    Ini.WriteString(SecAssistant, QStringLiteral("PrefixStr"), DupRenamePrefixStr);
    Ini.WriteBool(SecAssistant, QStringLiteral("KeepFS"), DupMoveKeepFolderStructure);
    Ini.WriteBool(SecAssistant, QStringLiteral("SetAsPrefix"), DupRenameSetAsPrefix);
    Ini.WriteBool(SecAssistant, QStringLiteral("RenameAsOriginal"), DupRenameAsOriginal);
    Ini.WriteBool(SecAssistant, QStringLiteral("MoveToTrash"), DupDeleteMoveToTrash);

    Ini.WriteString(SecFileMask, QStringLiteral("Include"), IncludeFileMasks);
    Ini.WriteString(SecMusicFileMask, QStringLiteral("Include"), IncludeMusicFileMasks);
    Ini.WriteString(SecFileMask, QStringLiteral("Exclude"), ExcludeFileMasks);
    Ini.WriteString(SecMusicFileMask, QStringLiteral("Exclude"), ExcludeMusicFileMasks);
    if (SettingsHooks.WriteSearchFilter) SettingsHooks.WriteSearchFilter(Ini);

    Ini.WriteInteger(SecScanInfo, QStringLiteral("LastDuplicateItems"), LastDuplicateItems);
    Ini.WriteInteger(SecScanInfo, QStringLiteral("LastOriginalItemsCount"), LastOriginalItemsCount);
    Ini.WriteFloat(SecScanInfo, QStringLiteral("LastDuplicateSize"), static_cast<double>(LastDuplicateSize));
  }
  Ini.WriteBool(SecSafeMode, QStringLiteral("HwProblemsDetected"), WereHwProblemsDetected);

  // A failed write leaves the file on disk as it was; the record and the file object keep the new values.
  QString Error;
  bool Written = false;
  try {
    Written = Ini.UpdateFile(&Error);
  } catch (...) {
    Error = QStringLiteral("unexpected failure");
  }
  if (!Written)
    GetLogger().WriteLog(QStringLiteral("Unable to save the settings file ") + Ini.FileName() +
                             QStringLiteral(": ") + Error,
                         lsvError);
}

// ---- Unit start and end ----

void InitSettingsUnit(const QString& ProgramPath) {
  std::lock_guard<std::recursive_mutex> Guard(Settings.FSettingsCS);
  ZeroRecord(Settings);
  InitialSettingsLoad.store(true);
  ProgramFileName = ProgramPath;
  if (ProgramFileName.isEmpty() && QCoreApplication::instance())
    ProgramFileName = QCoreApplication::applicationFilePath();
  Settings.Init();
  Settings.LoadSettings(true);
  InitialSettingsLoad.store(false);
}

void FinalizeSettingsUnit() {
  std::lock_guard<std::recursive_mutex> Guard(Settings.FSettingsCS);
  Settings.FreeSettingsIniFile();
  ProgramFileName.clear();
  ZeroRecord(Settings);
}
