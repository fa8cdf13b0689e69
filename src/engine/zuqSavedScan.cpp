/*
 * Saves a scan's set-up as an ini file with the .ssc extension, with the duplicate list written
 * beside it as a .dup of the same base name, and restores both. Saving writes the .dup first, then
 * loads the ini, writes the version, the caller's user keys and the scan keys, and writes the file
 * back. Importing runs ParseSavedScan, which checks the file and fills a TSavedScan and an ini,
 * then the user-key hook. ApplySavedScan and the remaining hooks then change the settings, and the
 * result list is loaded only when its .dup exists. Failures come back as text through ErrorText.
 */
#include "engine/zuqSavedScan.h"

#include <QFileInfo>

#include <exception>

#include "engine/zuqLeftOutRows.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineIntf.h"

namespace {

const QString SecGlobal = QStringLiteral("Global");
const QString SecFileSearch = QStringLiteral("File Search");
const QString KeyFileVersion = QStringLiteral("File version");
const QString KeyMode = QStringLiteral("ComparisonMode");
const QString KeyCompare = QStringLiteral("CompareOptions");
const QString KeyScan = QStringLiteral("ScanOptions");
const QString KeyMaster = QStringLiteral("MasterSelect");

// Modes 0 through HighestMode pass ParseSavedScan's range check; anything outside is refused
// before the offered-mode test.
constexpr int HighestMode = 13;
// Only these low option bits are written on save and kept on load; other bits of the settings'
// compare options are dropped in both directions.
constexpr std::int32_t CompareOptionBits = 0x0F;

// Returns false so a bool function can return its result directly; the import paths, which return
// an enum, call it only for the text.
bool Fail(QString* ErrorText, const QString& Text) {
  if (ErrorText) *ErrorText = Text;
  return false;
}

// An integer key: Default when it is missing, false when it holds anything but a 32-bit integer (the ini reader
// gives its default for such a value, so two different defaults tell it apart from a number).
bool ReadStrictInteger(const TZuqIniFile& Ini, const QString& Key, std::int32_t Default, std::int32_t& Value) {
  if (!Ini.ValueExists(SecFileSearch, Key)) {
    Value = Default;
    return true;
  }
  // A key holding "abc" reads as 0 with default 0 and as 1 with default 1, so the two reads differ
  // and it is refused; "7" reads as 7 both times.
  const std::int32_t A = Ini.ReadInteger(SecFileSearch, Key, 0);
  if (A != Ini.ReadInteger(SecFileSearch, Key, 1)) return false;
  Value = A;
  return true;
}

// Position of the extension's "." in FileName, -1 when its last component has none.
qsizetype ExtensionDot(const QString& FileName) {
  const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
  // The dot counts only after the last slash: "dir.v2/file" has its dot at 3 and the slash at 6,
  // giving -1; "a/b.ssc" gives 3.
  return Dot > FileName.lastIndexOf(QLatin1Char('/')) ? Dot : -1;
}

}  // namespace

QString ProposedDupListFileName(const QDateTime& Now) {
  return QStringLiteral("DupFiles") + Now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".dup");
}

QString ProposedSavedScanFileName(const QDateTime& Now) {
  return QStringLiteral("SaveScan") + Now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".ssc");
}

// "scan.ssc" becomes "scan.dup"; a name without an extension, such as "scan", also becomes
// "scan.dup".
QString SavedScanResultFileName(const QString& SscFileName) {
  const qsizetype Dot = ExtensionDot(SscFileName);
  return (Dot < 0 ? SscFileName : SscFileName.left(Dot)) + QStringLiteral(".dup");
}

bool HasSavedScanExtension(const QString& FileName) {
  const qsizetype Dot = ExtensionDot(FileName);
  // The comparison is case-sensitive, so "x.SSC" is not taken as a saved scan.
  return Dot >= 0 && FileName.mid(Dot) == QStringLiteral(".ssc");
}

QString LastScanFileName(const TZuqSettings& S) {
  QString Dir = S.AutoSaveDupsDirectory;
  if (!Dir.endsWith(QLatin1Char('/'))) Dir += QLatin1Char('/');
  return Dir + QString::fromLatin1(DupFile::AutoSaveFileName);
}

bool LastScanFileExists(const TZuqSettings& S) {
  // All three must hold: no active scanner plugin, a mode that can import the last scan, and the
  // file present.
  return !GetActiveScannerPlugin() && CanImportLastScan(S.FComparisonMode) && QFileInfo(LastScanFileName(S)).isFile();
}

TSavedScan SavedScanFromSettings(const TZuqSettings& S) {
  TSavedScan Scan;
  Scan.ComparisonMode = S.FComparisonMode;
  Scan.CompareOptions = TZuqCompareOptions::FromBits(S.CompareOptions.ToBits() & CompareOptionBits);
  Scan.ScanOptions = S.ScanOptions;
  Scan.MasterSelect = S.IsMasterSelectMode();
  return Scan;
}

bool SaveDuplicateList(const QString& FileName, QString* ErrorText, int* LeftOut, QStringList* LeftOutNames) {
  // The out-parameters are reset first, so after a failure they read zero and empty.
  if (LeftOut) *LeftOut = 0;
  if (LeftOutNames) LeftOutNames->clear();
  try {
    // Rows lives across the save, and its names are read only after EngineSaveToFile has returned.
    const TLeftOutRows Rows;
    const int Missing = EngineSaveToFile(FileName);
    if (LeftOut) *LeftOut = Missing;
    if (LeftOutNames) *LeftOutNames = Rows.Names();
    return true;
  } catch (const std::exception& E) {
    return Fail(ErrorText, QString::fromLocal8Bit(E.what()));
  } catch (...) {
    return Fail(ErrorText, QStringLiteral("The result file could not be written"));
  }
}

void WriteSavedScanKeys(TZuqIniFile& Ini, const TSavedScan& Scan) {
  QString Version;
  GetDupFileVersion(Version);
  Ini.WriteString(SecGlobal, KeyFileVersion, Version);
  Ini.WriteInteger(SecFileSearch, KeyMode, Scan.ComparisonMode);
  Ini.WriteInteger(SecFileSearch, KeyCompare, Scan.CompareOptions.ToBits() & CompareOptionBits);
  Ini.WriteInteger(SecFileSearch, KeyScan, ScanOptionsToStoredBits(Scan.ScanOptions));
  Ini.WriteBool(SecFileSearch, KeyMaster, Scan.MasterSelect);
}

bool SaveScanToFile(const QString& FileName, const TSavedScan& Scan, const TWriteUserKeysFunc& WriteUserKeys,
                    QString* ErrorText, int* LeftOut, QStringList* LeftOutNames) {
  // The result file is written first; if that fails, the .ssc file is left untouched.
  if (!SaveDuplicateList(SavedScanResultFileName(FileName), ErrorText, LeftOut, LeftOutNames)) return false;
  TZuqIniFile Ini(FileName);
  // Keys already in the loaded file stay unless the writes below replace them; UpdateFile writes
  // the whole content back.
  if (!Ini.Load(ErrorText)) return false;
  // The version first, so that a new file has its sections in the order Global, User, File Search.
  QString Version;
  GetDupFileVersion(Version);
  Ini.WriteString(SecGlobal, KeyFileVersion, Version);
  try {
    if (WriteUserKeys) WriteUserKeys(Ini);
  } catch (const std::exception& E) {
    return Fail(ErrorText, QString::fromLocal8Bit(E.what()));
  }
  // This writes the version key again with the same value, then the four File Search keys.
  WriteSavedScanKeys(Ini, Scan);
  return Ini.UpdateFile(ErrorText);
}

bool ParseSavedScan(const QString& FileName, TZuqIniFile& Ini, TSavedScan& Scan, const TModeOfferedFunc& ModeOffered,
                    QString* ErrorText) {
  // Ini is emptied first and filled only after every check passes, so a refused file leaves it
  // empty.
  Ini.Clear();
  if (!HasSavedScanExtension(FileName)) return Fail(ErrorText, QStringLiteral("Not a saved scan: ") + FileName);
  const QFileInfo Info(FileName);
  if (!Info.isFile()) return Fail(ErrorText, QStringLiteral("No such file: ") + FileName);
  // The size is checked before reading, and Load is given the same limit.
  if (Info.size() > SavedScanMaxFileSize) return Fail(ErrorText, QStringLiteral("File too large: ") + FileName);
  TZuqIniFile File(FileName);
  if (!File.Load(ErrorText, SavedScanMaxFileSize)) return false;

  std::int32_t Mode = 0, Compare = 0, ScanBits = 0, Master = 0;
  // A missing key takes its default: 0 for mode, options and master select, and
  // SavedScanDefaultScanOptions for the scan options.
  if (!ReadStrictInteger(File, KeyMode, 0, Mode) || !ReadStrictInteger(File, KeyCompare, 0, Compare) ||
      !ReadStrictInteger(File, KeyScan, SavedScanDefaultScanOptions, ScanBits) ||
      !ReadStrictInteger(File, KeyMaster, 0, Master)) {
    return Fail(ErrorText, QStringLiteral("A setting of the saved scan is not a number: ") + FileName);
  }
  if (Mode < 0 || Mode > HighestMode) {
    return Fail(ErrorText, QStringLiteral("Unknown comparison mode %1 in ").arg(Mode) + FileName);
  }
  const auto M = static_cast<std::uint8_t>(Mode);
  // The caller's hook, when given, replaces the built-in test of which modes are offered.
  if (!(ModeOffered ? ModeOffered(M) : IsComparisonModeOffered(M))) {
    return Fail(ErrorText, QStringLiteral("Comparison mode %1 is not available: ").arg(Mode) + FileName);
  }
  Scan.ComparisonMode = M;
  Scan.CompareOptions = TZuqCompareOptions::FromBits(static_cast<std::uint32_t>(Compare) & CompareOptionBits);
  Scan.ScanOptions = ScanOptionsFromStoredBits(ScanBits);
  Scan.MasterSelect = Master != 0;
  Ini.TakeContentOf(File);
  return true;
}

void ApplySavedScan(const TSavedScan& Scan, TZuqSettings& S, const TApplyModeFunc& ApplyMode) {
  // Only these four options are set from the saved scan; any other compare options in the settings
  // keep their values.
  for (TZuqCompareOption O : {coFileName, coExtension, coFileSize, coEXIF})
    S.CompareOptions.Set(O, Scan.CompareOptions.Contains(O));
  S.ScanOptions = Scan.ScanOptions;
  S.fMasterSelectMode = Scan.MasterSelect;
  // The caller's ApplyMode hook, when given, replaces SetComparisonMode.
  if (ApplyMode) ApplyMode(Scan.ComparisonMode);
  else S.SetComparisonMode(Scan.ComparisonMode);
}

TSavedScanImport ImportSavedScan(const QString& FileName, TZuqSettings& S, const TSavedScanImportHooks& Hooks,
                                 QString* ErrorText) {
  TZuqIniFile Ini(FileName);
  TSavedScan Scan;
  // Refused means nothing in the settings has changed yet.
  if (!ParseSavedScan(FileName, Ini, Scan, Hooks.ModeOffered, ErrorText)) return TSavedScanImport::Refused;
  try {
    if (Hooks.ReadUserKeys && !Hooks.ReadUserKeys(Ini, Scan)) {
      Fail(ErrorText, QStringLiteral("The folder lists of the saved scan cannot be read: ") + FileName);
      return TSavedScanImport::Refused;
    }
  } catch (const std::exception& E) {
    Fail(ErrorText, QString::fromLocal8Bit(E.what()));
    return TSavedScanImport::Refused;
  }
  // From here on the settings are being changed, so a failure returns Failed: the settings may
  // already be partly applied.
  try {
    ApplySavedScan(Scan, S, Hooks.ApplyMode);
    if (Hooks.ApplyUserKeys) Hooks.ApplyUserKeys();
    const QString ResultFile = SavedScanResultFileName(FileName);
    // A saved scan whose result file is gone still restores its set-up; the current results stay.
    if (Hooks.LoadResults && QFileInfo(ResultFile).isFile()) Hooks.LoadResults(ResultFile);
    // The caller's hook, when given, replaces SaveSettings(false).
    if (Hooks.SaveSettings) Hooks.SaveSettings();
    else S.SaveSettings(false);
  } catch (const std::exception& E) {
    Fail(ErrorText, QString::fromLocal8Bit(E.what()));
    return TSavedScanImport::Failed;
  }
  return TSavedScanImport::Imported;
}
