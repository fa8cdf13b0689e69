#include "core/zuqSettings.h"

#include "core/zuqCommaText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <vector>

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

// What a load found damaged, for the log once the load is done (guarded by the settings lock).
QStringList LoadWarnings;

const QString ProductName = QStringLiteral("Twinlark");

const QString SecFileSearch = QStringLiteral("File Search");
const QString SecPreferences = QStringLiteral("Preferences");
const QString SecLogging = QStringLiteral("Logging");
const QString SecMusicTags = QStringLiteral("MusicTags");
const QString SecPictures = QStringLiteral("Pictures");
const QString SecSameMusic = QStringLiteral("SameMusic");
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
  QStringList L;
  for (std::size_t I = 0; I < Count; ++I) L << QString::fromUtf8(Entries[I]);
  return EncodeCommaText(L);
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

QByteArray EncodeFolderLines(const QStringList& Folders) {
  QByteArray Bytes("\xEF\xBB\xBF");
  for (const QString& F : Folders) {
    QByteArray Entry = F.toUtf8();
    if (Entry.contains('\0') || Entry.contains('\r') || Entry.contains('\n')) {
      QByteArray Escaped;
      Escaped.reserve(Entry.size() + 8);
      for (char C : Entry) {
        if (C == '\0')
          Escaped.append('\0').append('0');
        else if (C == '\r')
          Escaped.append('\0').append('r');
        else if (C == '\n')
          Escaped.append('\0').append('n');
        else
          Escaped.append(C);
      }
      Entry = Escaped;
    }
    Bytes += Entry + "\r\n";
  }
  return Bytes;
}

QStringList DecodeFolderLines(QByteArray Bytes, bool* Ok) {
  if (Bytes.startsWith("\xEF\xBB\xBF")) Bytes.remove(0, 3);
  QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString Text = Utf8(Bytes);
  if (Ok) *Ok = !Utf8.hasError();
  // Lines end with CR LF, CR or LF; a break at the very end opens no further line.
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  if (Text.isEmpty()) return {};
  if (Text.endsWith(QLatin1Char('\n'))) Text.chop(1);
  QStringList Lines = Text.split(QLatin1Char('\n'));
  for (QString& L : Lines) {
    if (!L.contains(QChar(0))) continue;
    QString Entry;
    Entry.reserve(L.size());
    for (qsizetype I = 0; I < L.size(); ++I) {
      const QChar Next = I + 1 < L.size() ? L[I + 1] : QChar();
      if (L[I] != QChar(0) || (Next != u'r' && Next != u'n' && Next != u'0')) {
        Entry += L[I];
        continue;
      }
      Entry += Next == u'r' ? QChar(u'\r') : Next == u'n' ? QChar(u'\n') : QChar(0);
      ++I;
    }
    L = Entry;
  }
  return Lines;
}

QString EncodePermanentExclusions(const QStringList& Folders) {
  return QString::fromLatin1(EncodeFolderLines(Folders).toHex().toUpper());
}

bool HexTextToBytes(const QString& Hex, QByteArray& Bytes) {
  const QString H = Hex.trimmed();
  if (H.size() % 2 != 0) return false;
  for (QChar C : H) {
    const char16_t U = C.unicode();
    if (!((U >= '0' && U <= '9') || (U >= 'A' && U <= 'F') || (U >= 'a' && U <= 'f'))) return false;
  }
  Bytes = QByteArray::fromHex(H.toLatin1());
  return true;
}

QStringList DecodePermanentExclusions(const QString& Hex, bool* Ok) {
  if (Ok) *Ok = false;
  QByteArray Bytes;
  if (!HexTextToBytes(Hex, Bytes)) return {};
  bool Utf8 = false;
  QStringList Lines = DecodeFolderLines(Bytes, &Utf8);
  if (!Utf8) return {};
  if (Ok) *Ok = true;
  return Lines;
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

// ---- The key table ----
//
// Every stored key once, in the order a save writes them (an empty file gets its sections and keys in this
// order). Each entry says how the key is read (with the default of a missing or malformed value and the clamp
// of one out of range), how it is written and what a reset to defaults puts in the field. Entries without a key
// are steps that belong between keys (the derived media-library switches, the language switch, the log start,
// the search filter's section). A load reads the keys of the earlier passes first: the permanent exclusions
// (the move folder is tested against them) and then the comparison mode (whose change event may look at the
// rest); everything else in table order.

namespace {

using TLoadFn = void (*)(TZuqSettings& S, TZuqIniFile& Ini, const QString& Sec, const QString& Key);
using TSaveFn = void (*)(TZuqSettings& S, TZuqIniFile& Ini, const QString& Sec, const QString& Key);
using TResetFn = void (*)(TZuqSettings& S);

struct TSettingsKey {
  const QString* Section;  // null for a step without a key
  const char* Key;
  TLoadFn Load;    // null: not read
  TSaveFn Save;    // null: not written
  TResetFn Reset;  // null: a reset leaves the field alone
  int LoadPass;
};

// Boolean keys whose load default is also their reset value.
template <bool TZuqSettings::*Field, bool Default>
TSettingsKey BoolKey(const QString& Sec, const char* Key, bool Resets = true) {
  return {&Sec, Key,
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.*Field = Ini.ReadBool(Sc, K, Default); },
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteBool(Sc, K, S.*Field); },
          Resets ? static_cast<TResetFn>([](TZuqSettings& S) { S.*Field = Default; }) : nullptr, 2};
}

// Integer keys: a value below Min reads as Min.
template <std::int32_t TZuqSettings::*Field, std::int32_t Default, std::int32_t Min>
TSettingsKey IntKey(const QString& Sec, const char* Key, bool Resets) {
  return {&Sec, Key,
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
            S.*Field = Ini.ReadInteger(Sc, K, Default);
            if (S.*Field < Min) S.*Field = Min;
          },
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.*Field); },
          Resets ? static_cast<TResetFn>([](TZuqSettings& S) { S.*Field = Default; }) : nullptr, 2};
}

// String keys read as stored (empty when missing).
template <QString TZuqSettings::*Field>
TSettingsKey StringKey(const QString& Sec, const char* Key) {
  return {&Sec, Key,
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.*Field = Ini.ReadString(Sc, K, QString()); },
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.*Field); },
          nullptr, 2};
}

// A folder key: read when present, else the default folder; a folder that does not exist (or a relative path)
// reads as empty and switches its feature off.
template <QString TZuqSettings::*Field, bool TZuqSettings::*Feature, void (*DefaultFolder)(QString&)>
TSettingsKey FolderKey(const QString& Sec, const char* Key) {
  return {&Sec, Key,
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
            if (Ini.ValueExists(Sc, K))
              S.*Field = Ini.ReadString(Sc, K, {});
            else
              DefaultFolder(S.*Field);
            if (!FolderExists(S.*Field)) {
              (S.*Field).clear();
              S.*Feature = false;
            }
          },
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.*Field); },
          [](TZuqSettings& S) { DefaultFolder(S.*Field); }, 2};
}

// A mask list: read from the file only at start-up (later loads keep the list in memory); an empty list is the
// default list.
template <QString TZuqSettings::*Field, QString (*Default)()>
TSettingsKey MaskKey(const QString& Sec, const char* Key) {
  return {&Sec, Key,
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
            if (IsInitialSettingsLoad()) S.*Field = Ini.ReadString(Sc, K, Default());
            if (TrimControls(S.*Field).isEmpty()) S.*Field = Default();
          },
          [](TZuqSettings& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.*Field); },
          nullptr, 2};
}

// A step between keys.
TSettingsKey Step(TLoadFn Load, TSaveFn Save, TResetFn Reset = nullptr) {
  return {nullptr, nullptr, Load, Save, Reset, 2};
}

void ComputeMediaLibSync(TZuqSettings& S) {
  S.fSync_iTunes = S.ShowDuplicatesInMediaLib();
  S.fSync_WMP = S.ShowDuplicatesInMediaLib();
  S.fSync_iPhoto = S.ShowDuplicatesInMediaLib() && Available(SettingsHooks.IsIPhotoAvailable) &&
                   (ModeLibrary(S.FComparisonMode) == TModeLibrary::mlIPhoto || !Available(SettingsHooks.IsPhotosAvailable));
}

const std::vector<TSettingsKey>& SettingsKeys() {
  using S_ = TZuqSettings;
  static const std::vector<TSettingsKey> Keys = {
      // [File Search]
      {&SecFileSearch, "LastFSMode",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         int FsMode = Ini.ReadInteger(Sc, K, 0) & 0xFF;
         if (FsMode > HighestFileSearchMode) FsMode = 0;
         S.LastFileSearchMode = static_cast<std::uint8_t>(FsMode);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.LastFileSearchMode); },
       nullptr, 2},
      {&SecFileSearch, "ComparisonMode",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         int Mode = Ini.ReadInteger(Sc, K, 0) & 0xFF;
         if (Mode > HighestComparisonMode) Mode = cmCrcAndSize;
         S.SetComparisonMode(static_cast<std::uint8_t>(Mode));
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.FComparisonMode); },
       [](S_& S) { S.SetComparisonMode(cmCrcAndSize); }, 1},
      {&SecFileSearch, "CompareOptions",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.CompareOptions = TZuqCompareOptions::FromBits(static_cast<std::uint32_t>(Ini.ReadInteger(Sc, K, 0)) & 0x0F);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.CompareOptions.ToBits() & 0x0F); },
       [](S_& S) { S.CompareOptions.Clear(); }, 2},
      {&SecFileSearch, "ScanOptions42",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.ScanOptions = ScanOptionsFromStoredBits(Ini.ReadInteger(Sc, K, DefaultScanOptionsStored));
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, ScanOptionsToStoredBits(S.ScanOptions)); },
       [](S_& S) { S.ScanOptions = ScanOptionsFromStoredBits(DefaultScanOptionsStored); }, 2},
      // Stored as the effective mode: a master mode of the current comparison mode.
      {&SecFileSearch, "MasterSelect",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.fMasterSelectMode = Ini.ReadBool(Sc, K, false); },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteBool(Sc, K, S.IsMasterSelectMode()); },
       [](S_& S) { S.fMasterSelectMode = false; }, 2},
      // [Preferences]
      BoolKey<&S_::CheckForUpdates, true>(SecPreferences, "CheckForUpdates"),
      BoolKey<&S_::MaximizeOnStartup, false>(SecPreferences, "MaximizeOnStartupV371"),
      BoolKey<&S_::LaunchWizard, false>(SecPreferences, "LaunchWizard"),
      BoolKey<&S_::KeepUserSettings, true>(SecPreferences, "KeepUserSettings"),
      BoolKey<&S_::ShowWLCM, true>(SecPreferences, "ShowWLCM"),
      IntKey<&S_::QuickTipIndex, -1, -1>(SecPreferences, "QuickTipIndex", true),
      BoolKey<&S_::AutoRemoveResolved, false>(SecPreferences, "AutoRemoveResolved"),
      BoolKey<&S_::ShowPreview, true>(SecPreferences, "ShowPreview"),
      BoolKey<&S_::DisableSafetyLock, false>(SecPreferences, "DisableSafetyLock"),
      BoolKey<&S_::AutoSaveDuplicateList, true>(SecPreferences, "AutoSaveDupList"),
      FolderKey<&S_::AutoSaveDupsDirectory, &S_::AutoSaveDuplicateList, GetDefaultAutoSaveDirectory>(
          SecPreferences, "AutoSaveDupsDirectory"),
      BoolKey<&S_::ShowMsgGoToStep, true>(SecPreferences, "ShowMsgGoToStep"),
      BoolKey<&S_::ShowConfMessages, true>(SecPreferences, "ShowConfMessages"),
      BoolKey<&S_::ShowPhotoDialog1, true>(SecPreferences, "ShowPhotoDialog1"),
      BoolKey<&S_::ShowPhotoDialog2, true>(SecPreferences, "ShowPhotoDialog2"),
      BoolKey<&S_::TurnOnTipMode, true>(SecPreferences, "TurnOnTipMode"),
      // Only plain codes name a language file; anything else (or nothing) is the default language. A reset
      // goes back to English.
      {&SecPreferences, "TranslationLanguageCode",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         if (Ini.ValueExists(Sc, K)) S.TranslationLanguageCode = Ini.ReadString(Sc, K, {});
         if (!Ini.ValueExists(Sc, K) || !IsPlainLanguageCode(S.TranslationLanguageCode))
           S.TranslationLanguageCode = DefaultLanguageCode();
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.TranslationLanguageCode); },
       [](S_& S) { S.TranslationLanguageCode = QStringLiteral("en"); }, 2},
      // Derived, never stored: the media-library switches follow the media flag and the mode. A full save
      // switches the language here.
      Step([](S_& S, TZuqIniFile&, const QString&, const QString&) { ComputeMediaLibSync(S); },
           [](S_& S, TZuqIniFile&, const QString&, const QString&) {
             if (SettingsHooks.BeforeApplyLanguage) SettingsHooks.BeforeApplyLanguage();
             if (SettingsHooks.ApplyLanguage) SettingsHooks.ApplyLanguage(S.TranslationLanguageCode);
             GetLogger().PrepareLogEventNames();
             if (SettingsHooks.AfterApplyLanguage) SettingsHooks.AfterApplyLanguage();
           },
           ComputeMediaLibSync),
      // Read, never written: the update server of a debugging set-up.
      {&SecPreferences, "DbgAUServer",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.DbgAUServer = Ini.ReadString(Sc, K, QString()); },
       nullptr, nullptr, 2},
      Step([](S_& S, TZuqIniFile&, const QString&, const QString&) { S.RetrieveShellContextMenuStatus(); }, nullptr),
      // [Logging]
      BoolKey<&S_::EnableLogging, true>(SecLogging, "Enable"),
      FolderKey<&S_::LogDirectory, &S_::EnableLogging, GetDefaultLogDirectory>(SecLogging, "LogDirectory"),
      IntKey<&S_::AutoDeleteLogPeriod, 0, 0>(SecLogging, "AutoDelete", true),
      // Ten of the fourteen events are stored; a load keeps the other four, a reset clears them all.
      {&SecLogging, "Events",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.LogEvents = LogEventsFromStoredBits(Ini.ReadInteger(Sc, K, 0), S.LogEvents);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, LogEventsToStoredBits(S.LogEvents)); },
       [](S_& S) { S.LogEvents.Clear(); }, 2},
      Step(nullptr, [](S_& S, TZuqIniFile&, const QString&, const QString&) {
        GetLogger().StartLogging(S.LogDirectory, TZuqLogEvents{leInfo});
      }),
      // [MusicTags]
      {&SecMusicTags, "Options",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.MusicTagsOptions =
             TMusicTagsOptions::FromBits(static_cast<std::uint32_t>(Ini.ReadInteger(Sc, K, DefaultMusicTagsOptions)) & 0x1FF);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.MusicTagsOptions.ToBits() & 0x1FF); },
       [](S_& S) { S.MusicTagsOptions = TMusicTagsOptions::FromBits(DefaultMusicTagsOptions); }, 2},
      // [Pictures]
      {&SecPictures, "Similarity",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.PictureSimilarity = std::clamp(Ini.ReadInteger(Sc, K, 1), 0, 2);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.PictureSimilarity); },
       [](S_& S) { S.PictureSimilarity = 1; }, 2},
      {&SecPictures, "Keep",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.PictureKeep = std::clamp(Ini.ReadInteger(Sc, K, 0), 0, 1);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.PictureKeep); },
       [](S_& S) { S.PictureKeep = 0; }, 2},
      // [SameMusic]
      {&SecSameMusic, "Similarity",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.SoundSimilarity = std::clamp(Ini.ReadInteger(Sc, K, 1), 0, 2);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.SoundSimilarity); },
       [](S_& S) { S.SoundSimilarity = 1; }, 2},
      // [Advanced]
      {&SecAdvanced, "PermanentExclusions",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         // A damaged value must not leave the machine's system folders open to file actions: it gives the
         // default list, as a missing one does.
         bool Ok = false;
         if (Ini.ValueExists(Sc, K)) S.PermanentExclusions = DecodePermanentExclusions(Ini.ReadString(Sc, K, {}), &Ok);
         if (!Ok) S.PermanentExclusions = TZuqSpecialFolders::GetDefaultExclusions();
         if (!Ok && Ini.ValueExists(Sc, K))
           LoadWarnings << QStringLiteral("The permanent exclusions of the settings file are damaged; the default "
                                          "list is used");
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         Ini.WriteString(Sc, K, EncodePermanentExclusions(S.PermanentExclusions));
       },
       [](S_& S) { S.PermanentExclusions = TZuqSpecialFolders::GetDefaultExclusions(); }, 0},
      {&SecAdvanced, "LastScanITVersion",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.LastScanITunesVersion = Ini.ReadString(Sc, K, QString()); },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.LastScanITunesVersion); },
       nullptr, 0},
      // [Outlook]
      {&SecOutlook, "Options",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         S.OutlookOptions =
             TOutlookOptions::FromBits(static_cast<std::uint32_t>(Ini.ReadInteger(Sc, K, DefaultOutlookOptions)) & 0x7FF);
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteInteger(Sc, K, S.OutlookOptions.ToBits() & 0x7FF); },
       [](S_& S) { S.OutlookOptions = TOutlookOptions::FromBits(DefaultOutlookOptions); }, 2},
      // [Assistant]: the move folder must exist and lie outside the permanent exclusions, else it is the default.
      {&SecAssistant, "PathToMove",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         QString Move;
         if (Ini.ValueExists(Sc, K)) Move = Ini.ReadString(Sc, K, {});
         if (!FolderExists(Move) || !S.CheckExclusionFolder(Move, true)) GetDefaultMoveDirectory(Move);
         S.DupMovePathToMove = Move;
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.DupMovePathToMove); },
       [](S_& S) { GetDefaultMoveDirectory(S.DupMovePathToMove); }, 2},
      {&SecAssistant, "PrefixStr",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { S.DupRenamePrefixStr = Ini.ReadString(Sc, K, QString()); },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) { Ini.WriteString(Sc, K, S.DupRenamePrefixStr); },
       [](S_& S) { S.DupRenamePrefixStr = QStringLiteral("_Duplicate_"); }, 2},
      BoolKey<&S_::DupMoveKeepFolderStructure, true>(SecAssistant, "KeepFS"),
      BoolKey<&S_::DupRenameSetAsPrefix, true>(SecAssistant, "SetAsPrefix"),
      BoolKey<&S_::DupRenameAsOriginal, false>(SecAssistant, "RenameAsOriginal"),
      BoolKey<&S_::DupDeleteMoveToTrash, true>(SecAssistant, "MoveToTrash"),
      // [File Mask], [Music File Mask]
      MaskKey<&S_::IncludeFileMasks, DefaultIncludeFileMasks>(SecFileMask, "Include"),
      MaskKey<&S_::IncludeMusicFileMasks, DefaultMusicFileMasks>(SecMusicFileMask, "Include"),
      MaskKey<&S_::ExcludeFileMasks, DefaultExcludeFileMasks>(SecFileMask, "Exclude"),
      MaskKey<&S_::ExcludeMusicFileMasks, DefaultMusicFileMasks>(SecMusicFileMask, "Exclude"),
      // The search filter's own section.
      Step([](S_&, TZuqIniFile& Ini, const QString&, const QString&) {
             if (SettingsHooks.ReadSearchFilter) SettingsHooks.ReadSearchFilter(Ini);
           },
           [](S_&, TZuqIniFile& Ini, const QString&, const QString&) {
             if (SettingsHooks.WriteSearchFilter) SettingsHooks.WriteSearchFilter(Ini);
           }),
      // [ScanInfo]
      IntKey<&S_::LastDuplicateItems, 0, 0>(SecScanInfo, "LastDuplicateItems", false),
      IntKey<&S_::LastOriginalItemsCount, 0, 0>(SecScanInfo, "LastOriginalItemsCount", false),
      // A size that is no number, negative or beyond 2^63 reads as 0.
      {&SecScanInfo, "LastDuplicateSize",
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         const double Size = std::round(Ini.ReadFloat(Sc, K, 0));
         S.LastDuplicateSize =
             std::isfinite(Size) && Size >= 0 && Size < 9.2233720368547758e18 ? static_cast<std::int64_t>(Size) : 0;
       },
       [](S_& S, TZuqIniFile& Ini, const QString& Sc, const QString& K) {
         Ini.WriteFloat(Sc, K, static_cast<double>(S.LastDuplicateSize));
       },
       nullptr, 2},
      // [SafeMode]: the one key a special save writes.
      BoolKey<&S_::WereHwProblemsDetected, false>(SecSafeMode, "HwProblemsDetected", false),
  };
  return Keys;
}

bool IsSpecialKey(const TSettingsKey& E) { return E.Section == &SecSafeMode; }

}  // namespace

// ---- A damaged settings file ----

namespace {

struct TDamageNotice {
  QString FileName, Backup, BackupError;
};
std::optional<TDamageNotice> PendingDamageNotice;

}  // namespace

// The file's bytes go beside it under a dated name before anything is written over them, the entry of a line cut
// off at the end is dropped (its value may be cut too), and the user is told once the window is up.
static void KeepDamagedSettingsFile(TZuqIniFile& Ini) {
  const TZuqIniFile::TReadDamage D = Ini.ReadDamage();
  if (D.EndsInsideLine && !D.LastKey.isEmpty()) Ini.DeleteKey(D.LastSection, D.LastKey);
  TDamageNotice N;
  N.FileName = Ini.FileName();
  QByteArray Bytes;
  QFile In(N.FileName);
  if (In.open(QIODevice::ReadOnly)) {
    Bytes = In.readAll();
  } else {
    N.BackupError = In.errorString();
  }
  if (N.BackupError.isEmpty()) {
    const QString Stem = N.FileName + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    QString Name = Stem;
    for (int I = 2; QFileInfo::exists(Name) && I < 100; ++I) Name = Stem + QLatin1Char('-') + QString::number(I);
    if (ZuqWriteFileAtomic(Name, Bytes, &N.BackupError)) N.Backup = Name;
  }
  QString Log = QStringLiteral("The settings file ") + N.FileName + QStringLiteral(" is damaged (") +
                QString::number(D.UnreadLines) + QStringLiteral(" unreadable lines") +
                (D.EndsInsideLine ? QStringLiteral(", cut off inside its last line") : QString()) +
                QStringLiteral("); the settings it lost take their defaults. ");
  Log += N.Backup.isEmpty() ? QStringLiteral("Its copy could not be kept: ") + N.BackupError
                            : QStringLiteral("The file as it was is kept as ") + N.Backup;
  LoadWarnings << Log;
  PendingDamageNotice = N;
}

// A settings file larger than a settings file may be, or holding more than its size allows, is not read at all:
// it is moved aside under the same dated name a damaged one's copy gets, and the settings start at their defaults.
static void SetAsideOversizedSettingsFile(const QString& FileName, const QString& Why) {
  TDamageNotice N;
  N.FileName = FileName;
  const QString Stem = FileName + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
  QString Name = Stem;
  for (int I = 2; QFileInfo::exists(Name) && I < 100; ++I) Name = Stem + QLatin1Char('-') + QString::number(I);
  QFile File(FileName);
  if (File.rename(Name)) N.Backup = Name;
  else N.BackupError = File.errorString();
  LoadWarnings << QStringLiteral("The settings file is not read: ") + Why +
                      QStringLiteral("; every setting takes its default. ") +
                      (N.Backup.isEmpty() ? QStringLiteral("It could not be moved aside: ") + N.BackupError
                                          : QStringLiteral("The file as it was is kept as ") + N.Backup);
  PendingDamageNotice = N;
}

QString TakeSettingsDamageNotice() {
  if (!PendingDamageNotice) return QString();
  const TDamageNotice N = *std::exchange(PendingDamageNotice, std::nullopt);
  QString Text = ZuqTranslate(QStringLiteral("The settings file \"%1\" was damaged and could not be read whole; the "
                                             "settings it lost are back at their defaults."))
                     .arg(N.FileName);
  if (N.Backup.isEmpty())
    Text += QStringLiteral("\r\n") +
            ZuqTranslate(QStringLiteral("A copy of the damaged file could not be kept: %1")).arg(N.BackupError);
  else
    Text += QStringLiteral("\r\n") +
            ZuqTranslate(QStringLiteral("The file as it was is kept in \"%1\".")).arg(N.Backup);
  return Text;
}

// ---- TZuqSettings ----

void TZuqSettings::SettingsCS_Acquire() { FSettingsCS.lock(); }

void TZuqSettings::SettingsCS_Release() { FSettingsCS.unlock(); }

namespace {
const QString HandSetSection = QStringLiteral("Sources");

QMap<QString, QString> SourcesOf(const TZuqIniFile& aIni) {
  QMap<QString, QString> M;
  for (const QString& Key : aIni.ReadSection(HandSetSection)) M.insert(Key, aIni.ReadString(HandSetSection, Key, QString()));
  return M;
}
}  // namespace

void TZuqSettings::Init() {
  fSettings.reset();
  QString FileName;
  GetSettingsFileName(FileName);
  auto Ini = std::make_unique<TZuqIniFile>(FileName);
  QString Error;
  const bool Loaded = Ini->Load(&Error, SettingsMaxFileBytes);
  if (!Loaded && Ini->OverLimit()) {
    SetAsideOversizedSettingsFile(FileName, Error);
    Ini = std::make_unique<TZuqIniFile>(FileName);
  } else if (!Loaded)
    Fatal(QStringLiteral("Twinlark failed to initialize program settings. Please check your permissions on \"%s\" "
                         "file."),
          FileName);
  if (Ini->ReadDamage().Damaged()) KeepDamagedSettingsFile(*Ini);
  fSourcesAsRead = SourcesOf(*Ini);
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

bool TZuqSettings::IsMasterSelectMode() const { return IsMasterSelectMode(FComparisonMode); }

bool TZuqSettings::IsMasterSelectMode(std::uint8_t ComparisonMode) const {
  return IsMasterSelect(ComparisonMode, fMasterSelectMode);
}

bool TZuqSettings::ShowDuplicatesInMediaLib() const { return ShowDuplicatesInMediaLib(FComparisonMode); }

bool TZuqSettings::ShowDuplicatesInMediaLib(std::uint8_t ComparisonMode) const {
  // The iPhoto and iTunes libraries are themselves media libraries: their items always show membership.
  const TModeLibrary L = ModeLibrary(ComparisonMode);
  return ScanOptions.Contains(soShowDupInMediaLib) || L == TModeLibrary::mlIPhoto || L == TModeLibrary::mlITunes;
}

bool TZuqSettings::IsIPhotoSyncActive() const {
  return fSync_iPhoto && !IsMusicTagsMode(FComparisonMode) && !IsMediaLibraryMode(FComparisonMode);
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

bool IsPathInExclusionList(const QStringList& Exclusions, const QString& aPath) {
  if (Exclusions.isEmpty()) return false;
  const QString P = twinlark::platform::WithSlash(QDir::cleanPath(RemoveLongPathPrefix(aPath)));
  for (const QString& Entry : Exclusions) {
    // An empty entry would stand for "/" and exclude every folder of the machine.
    if (TrimControls(Entry).isEmpty()) continue;
    const QString E = twinlark::platform::WithSlash(QDir::cleanPath(Entry));
    if (P.startsWith(E) || MatchWildcard(E + QLatin1Char('*'), P, true)) return true;
  }
  return false;
}

bool TZuqSettings::CheckExclusionFolder(const QString& aPath, bool BeSilent) {
  if (ModeLibrary(FComparisonMode) == TModeLibrary::mlPhotos) return true;
  if (IsPathInExclusionList(PermanentExclusions, aPath)) {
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
    for (int Pass = 0; Pass <= 2; ++Pass)
      for (const TSettingsKey& E : SettingsKeys())
        if (E.LoadPass == Pass && E.Load)
          E.Load(*this, Ini, E.Section ? *E.Section : QString(), QString::fromLatin1(E.Key));
    // Written once the log settings themselves have been read.
    const QStringList Warnings = std::exchange(LoadWarnings, {});
    for (const QString& W : Warnings) GetLogger().WriteLog(W, lsvWarning);
  }

  if (!IsComparisonModeOffered(FComparisonMode)) SetComparisonMode(cmCrcAndSize);
}

bool IsComparisonModeOffered(std::uint8_t Mode) {
  if (Mode > HighestComparisonMode) return false;
  switch (ModeSource(Mode)) {
    case TModeSource::msrITunes: return Available(SettingsHooks.IsITunesAvailable);
    case TModeSource::msrIPhoto: return Available(SettingsHooks.IsIPhotoAvailable);
    case TModeSource::msrPhotos: return Available(SettingsHooks.IsPhotosAvailable);
    case TModeSource::msrOutlook: return Available(SettingsHooks.IsOutlookScanAvailable);
    case TModeSource::msrAlways: break;
  }
  return true;
}

void TZuqSettings::ResetToDefaults() {
  for (const TSettingsKey& E : SettingsKeys())
    if (E.Reset) E.Reset(*this);
}

void TZuqSettings::SaveSettings(bool aOnlySpecial) {
  {
    std::lock_guard<std::recursive_mutex> Guard(FSettingsCS);
    TZuqIniFile& Ini = GeSettingsIniFile();
    for (const TSettingsKey& E : SettingsKeys())
      if (E.Save && (!aOnlySpecial || IsSpecialKey(E)))
        E.Save(*this, Ini, E.Section ? *E.Section : QString(), QString::fromLatin1(E.Key));
  }
  WriteSettingsFile();
}

namespace {
std::atomic<bool> SettingsFileBehind{false};
}  // namespace

bool TZuqSettings::SettingsWritePending() const { return SettingsFileBehind.load(); }

bool TZuqSettings::WriteSettingsFile(bool Report, QString* ErrorOut) {
  // A failed write leaves the file on disk as it was; the record and the file object keep the new values, and
  // every later save writes the whole file again.
  QString Error, FileName;
  bool Written = false;
  {
    std::lock_guard<std::recursive_mutex> Guard(FSettingsCS);
    TZuqIniFile& Ini = GeSettingsIniFile();
    FileName = Ini.FileName();
    // Keys of [Sources] the user set, changed or removed by hand in the file since it was read (as the program's
    // notes advise, while it runs) are taken from the file, never overwritten by the copy read before.
    TZuqIniFile Disk(FileName);
    if (QFileInfo::exists(FileName) && Disk.Load(nullptr, SettingsMaxFileBytes) && !Disk.ReadDamage().Damaged()) {
      const QMap<QString, QString> Now = SourcesOf(Disk);
      for (auto It = Now.cbegin(); It != Now.cend(); ++It) {
        const auto Was = fSourcesAsRead.constFind(It.key());
        if (Was == fSourcesAsRead.cend() || *Was != It.value()) Ini.WriteString(HandSetSection, It.key(), It.value());
      }
      for (auto It = fSourcesAsRead.cbegin(); It != fSourcesAsRead.cend(); ++It)
        if (!Now.contains(It.key()) && Ini.ReadString(HandSetSection, It.key(), QString()) == It.value())
          Ini.DeleteKey(HandSetSection, It.key());
    }
    try {
      Written = Ini.UpdateFile(&Error);
      if (Written) fSourcesAsRead = SourcesOf(Ini);
    } catch (...) {
      Error = QStringLiteral("unexpected failure");
    }
    // The writer names the file it failed on; the messages below name the settings file themselves, so only a
    // reason about another path (the folder) keeps its path.
    if (const QString Own = FileName + QStringLiteral(": "); Error.startsWith(Own)) Error = Error.mid(Own.size());
    if (!Written)
      GetLogger().WriteLog(QStringLiteral("Unable to save the settings file ") + FileName + QStringLiteral(": ") + Error,
                           lsvError);
  }
  SettingsFileBehind.store(!Written);
  if (Written) {
    ReportWriteSuccess(TZuqOwnFile::Settings);
    return true;
  }
  if (ErrorOut) *ErrorOut = Error;
  // No promise of a later save that may fail as well: the main window tells the user at closing when the changes
  // are still not on disk.
  if (Report)
    ReportWriteFailure(TZuqOwnFile::Settings,
                       ZuqTranslate(QStringLiteral("Unable to save program settings to \"%1\": %2\r\nThe changes are "
                                                   "kept while the program runs and written with the next save that "
                                                   "succeeds."))
                               .arg(FileName, Error) +
                           QStringLiteral("    "));
  return false;
}

// ---- Failed writes of the program's own files ----

namespace {

std::atomic<bool> WriteFailureShown[3];

}  // namespace

void ReportWriteFailure(TZuqOwnFile Kind, const QString& Text) {
  if (WriteFailureShown[static_cast<int>(Kind)].exchange(true)) return;
  auto Show = [Text] {
    try {
      if (SettingsHooks.ShowWarning) SettingsHooks.ShowWarning(Text);
    } catch (...) {
    }
  };
  QCoreApplication* App = QCoreApplication::instance();
  if (App && QThread::currentThread() != App->thread())
    RunOnUiThread(Show);
  else
    Show();
}

void ReportWriteSuccess(TZuqOwnFile Kind) { WriteFailureShown[static_cast<int>(Kind)].store(false); }

// ---- Unit start and end ----

void InitSettingsUnit(const QString& ProgramPath) {
  std::lock_guard<std::recursive_mutex> Guard(Settings.FSettingsCS);
  ZeroRecord(Settings);
  for (std::atomic<bool>& Shown : WriteFailureShown) Shown.store(false);
  SettingsFileBehind.store(false);
  PendingDamageNotice.reset();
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
