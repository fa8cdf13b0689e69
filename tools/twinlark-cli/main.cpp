// twinlark-cli: the program's command line. "scan" finds duplicates with the window's options and writes a JSON
// report (docs/cli-json.md) or a ".dup" list; "act" runs an action on the rows of a report or list through the
// same action runner, checks and undo journal as the window; "undo" takes back what the journal holds open; "show"
// lists a report's groups. Exit codes: 0 all done, 1 some rows refused (or not tried), 2 an error.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <malloc.h>
#include <sys/resource.h>

#include "CliMail.h"
#include "CliProgress.h"
#include "CliScan.h"
#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqActionLock.h"
#include "engine/zuqActionRunner.h"
#include "engine/zuqFileScanUnits.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXResultFile.h"
#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndoJournal.h"
#include "imaging/zuqPictureReader.h"
#include "plugins/media/zuqScanITunes.h"

using namespace twinlark::cli;

namespace {

// The program's name starts every message that Say writes, and is handed to the helpers that write
// their own messages.
constexpr const char* Tool = "twinlark-cli";
// ExitRefused means the run went through but some row was refused or not tried. ExitError means
// the run stopped on a bad option, an unreadable input or a failed write, mostly before anything
// was touched.
constexpr int ExitDone = 0, ExitRefused = 1, ExitError = 2;

// Set from a signal handler, so it is an atomic. The runner's ShouldStop reads it, and after the
// run it decides whether the stopped run is logged.
std::atomic<bool> gInterrupted{false};
// The handler only stores the flag. The process is not ended here: the action run notices the flag
// through ShouldStop.
void OnInterrupt(int) { gInterrupted.store(true); }

// Messages go to standard error as "twinlark-cli: text" in UTF-8, so standard output holds only
// result lines.
void Say(const QString& Text) { std::fprintf(stderr, "%s: %s\n", Tool, Text.toUtf8().constData()); }

// A QString as a quoted JSON string with every control character escaped, for the event lines
// given to the progress.
std::string Json(const QString& S) {
  std::string Out;
  AppendJsonString(Out, S);
  return Out;
}

// One result line on standard output in UTF-8. Callers separate the fields with tabs, so a script
// can split the line.
void Print(const QString& Line) {
  const QByteArray U = Line.toUtf8();
  std::fwrite(U.constData(), 1, static_cast<std::size_t>(U.size()), stdout);
  std::fputc('\n', stdout);
}

// Shared by scan and act. Its default "auto" is what KindFromText gets when the option is not
// given.
const QCommandLineOption OProgress(QStringLiteral("progress"),
                                   QStringLiteral("Progress on standard error: auto (a bar on a terminal), bar, json "
                                                  "or none."),
                                   QStringLiteral("KIND"), QStringLiteral("auto"));

// False after a message when the word is none of the four. Each caller then returns ExitError
// before anything is set up.
bool ProgressKind(const QCommandLineParser& P, TProgress::TKind& Kind) {
  if (TProgress::KindFromText(P.value(OProgress), Kind)) return true;
  Say(QStringLiteral("--progress takes auto, bar, json or none, not \"%1\"").arg(P.value(OProgress)));
  return false;
}

// The settings: the user's own (the window's options and its undo journal), or those under --settings-dir.
void UseSettingsDir(const QCommandLineParser& P, const QCommandLineOption& O) {
  // Only XDG_CONFIG_HOME is set, not the data home. Each caller does this before InitFileScanUnits
  // and before the undo journal is opened.
  if (P.isSet(O)) qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(P.value(O)).absolutePath()));
}

// ---------------------------------------------------------------------------------------------------------
// scan

// The scan of e-mails or contacts to the JSON report.
int ScanStoresTo(const QCommandLineParser& P, const TStoreOptions& Stores, std::uint8_t Mode, TProgress::TKind Kind,
                 const QCommandLineOption& OOutput) {
  // The store options are applied first, and only then are the stores' folders taken from the
  // parser.
  Stores.Apply(P);
  const QStringList Folders = Stores.Folders(P);
  QElapsedTimer Timer;
  Timer.start();
  bool Ok = false;
  {
    // The progress object lives in its own scope, so it has ended before a message or the report
    // follows on the same streams.
    TProgress Bar(Kind, "scan");
    // The callback's file count goes to Update with a Total of 0, which draws a count with no
    // share or time left. The callback's second value is not used.
    Ok = ScanStores(Mode, Folders, Tool, [&Bar](qint64 Files, int) { Bar.Update(Files, 0); });
  }
  // FreeScanEngine is called on each way out once ScanStores has run: failure, an output file that
  // cannot be opened, and the normal end.
  if (!Ok) {
    FreeScanEngine();
    return ExitError;
  }
  // The report goes to standard output unless --output names a file. Only a file opened here is
  // closed below, so stdout stays open.
  std::FILE* Out = stdout;
  if (P.isSet(OOutput)) {
    Out = std::fopen(QFile::encodeName(P.value(OOutput)).constData(), "w");
    if (!Out) {
      Say(QStringLiteral("cannot write %1: %2").arg(P.value(OOutput), QString::fromLocal8Bit(std::strerror(errno))));
      FreeScanEngine();
      return ExitError;
    }
  }
  // Seconds come from nanoseconds: 2 500 000 000 ns gives 2.5.
  WriteStoreReport(Out, *GetScanEngine(), Folders, static_cast<double>(Timer.nsecsElapsed()) / 1e9);
  int Code = ExitDone;
  // A failing fclose can mean buffered report text never reached the file, so the exit code is 2
  // even though the scan itself ran.
  if (Out != stdout && std::fclose(Out) != 0) {
    Say(QStringLiteral("writing %1 failed").arg(P.value(OOutput)));
    Code = ExitError;
  }
  FreeScanEngine();
  return Code;
}

// The steps run in this order: parse the options, prepare the settings home, send e-mail and
// contact modes to the stores' scan, build the engine for files, run it, write the optional ".dup"
// list, then the JSON report.
int Scan(QStringList Args) {
  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral("twinlark-cli scan: finds duplicate files in FOLDER... (with --mode 4 or "
                                             "5 e-mails or contacts in the stores named) and writes the groups as a "
                                             "JSON report (docs/cli-json.md)."));
  P.addHelpOption();
  P.addPositionalArgument(QStringLiteral("folders"), QStringLiteral("Folders to scan."), QStringLiteral("FOLDER..."));
  TScanOptions Options(Tool);
  Options.AddTo(P);
  const TStoreOptions Stores;
  Stores.AddTo(P);
  const QCommandLineOption OOutput(QStringLiteral("output"),
                                   QStringLiteral("Write the JSON report to FILE instead of standard output."),
                                   QStringLiteral("FILE"));
  const QCommandLineOption ODup(QStringLiteral("dup"), QStringLiteral("Write the result as a \".dup\" list too."),
                                QStringLiteral("FILE"));
  for (const auto& O : {OOutput, ODup, OProgress}) P.addOption(O);
  // QCommandLineParser::process takes the first element as the program's name, so the prepended
  // text is what the help and error texts show as the name.
  Args.prepend(QStringLiteral("twinlark-cli scan"));
  // process prints the help or a parse error and ends the program by itself. The code below runs
  // only when the options parsed.
  P.process(Args);
  TProgress::TKind Kind{};
  // The progress word is checked before anything else is set up, so a bad word touches no
  // settings.
  if (!ProgressKind(P, Kind)) return ExitError;
  const QStringList Folders = P.positionalArguments();
  // From here on the settings are a throwaway home's unless --settings-dir is given.
  if (!Options.PrepareSettings(P)) return ExitError;
  // E-mails and contacts: the stores, not folders of files.
  const int Mode = Options.IsSet(P, "mode") ? P.value(QStringLiteral("mode")).toInt() : -1;
  // Mode is -1 without --mode, so a file scan follows and MakeEngine reads the mode from the
  // settings. A word that is no number reads as 0 here, and then MakeEngine refuses it as an
  // invalid --mode.
  if (IsStoreMode(Mode)) {
    // --dup is not an error for stores: the note is printed and the scan goes on.
    if (P.isSet(ODup))
      Say(QStringLiteral("--dup: e-mails and contacts are saved as no \".dup\" list (the window saves none either); "
                         "the JSON report holds them"));
    return ScanStoresTo(P, Stores, static_cast<std::uint8_t>(Mode), Kind, OOutput);
  }
  // These two modes are refused here by name, with a pointer to modes 4 and 5.
  if (Mode == cmOutlookMail || Mode == cmOutlookContacts) {
    Say(QStringLiteral("--mode %1 reads the stores of a program this system does not have; use --mode 4 or 5").arg(Mode));
    return ExitError;
  }
  // An empty folder list matters only for files. A store scan takes its stores from the store
  // options.
  if (Folders.isEmpty()) {
    Say(QStringLiteral("no folder given (see scan --help)"));
    return ExitError;
  }
  // The plugin, the scan units and the picture decoder are set up before MakeEngine builds the
  // engine. FinalizeFileScanUnits on the normal path below pairs with InitFileScanUnits.
  InstallITunesPlugin();
  InitFileScanUnits();
  twinlark::pictures::InstallFormatPictureDecoder();
  // Loading is false, so MakeEngine checks that each folder exists, is a folder and lies outside
  // the exclusion list and the temporary folders.
  std::unique_ptr<TScanEngine> Engine = Options.MakeEngine(P, Folders, false);
  if (!Engine) return ExitError;
  // The output file is created only after the options and folders have passed their checks, so a
  // refused run leaves no empty report behind.
  std::FILE* Out = stdout;
  if (P.isSet(OOutput)) {
    Out = std::fopen(QFile::encodeName(P.value(OOutput)).constData(), "w");
    if (!Out) {
      Say(QStringLiteral("cannot write %1: %2").arg(P.value(OOutput), QString::fromLocal8Bit(std::strerror(errno))));
      return ExitError;
    }
  }
  // The report's seconds count the scan and the ".dup" save, not the option parsing and setup
  // above.
  QElapsedTimer Timer;
  Timer.start();
  {
    TProgress Bar(Kind, "scan");
    // Each progress sample from RunScan goes to the bar or JSON line through Scan.
    RunScan(*Engine, Tool, [&Bar](const TScanEngineStatusInfo& Info) { Bar.Scan(Info); });
  }
  int Code = ExitDone;
  // The ".dup" list is written before the JSON report. A failed save sets exit code 2, but the
  // report is still written.
  if (P.isSet(ODup)) {
    try {
      // SaveToFile returns how many items it left out. That number is told as a note, not as an
      // error.
      const int LeftOut = Engine->SaveToFile(P.value(ODup), Engine->CompareMode());
      if (LeftOut > 0) Say(QStringLiteral("%1 item(s) could not be written to the list").arg(LeftOut));
    } catch (const std::exception& E) {
      Say(QStringLiteral("saving %1 failed: %2").arg(P.value(ODup), QString::fromUtf8(E.what())));
      Code = ExitError;
    }
  }
  // Loaded is false, so the summary's "all" is the number of files the scan took.
  WriteJsonReport(Out, *Engine, false, static_cast<double>(Timer.nsecsElapsed()) / 1e9);
  if (Out != stdout && std::fclose(Out) != 0) {
    Say(QStringLiteral("writing %1 failed").arg(P.value(OOutput)));
    Code = ExitError;
  }
  // The engine is destroyed before FinalizeFileScanUnits, so no engine outlives the units it was
  // built with.
  Engine.reset();
  FinalizeFileScanUnits();
  return Code;
}

// ---------------------------------------------------------------------------------------------------------
// Reading a report or a list

// A JSON report as a ".dup" list, so the list's own reader takes it with every check it makes of an imported list
// (plain absolute paths, repeats, groups of mixed sizes or of one file, each file looked at again). A row whose
// path holds a line break or the list's field separator cannot stand in a list: it is named in Unlisted and left
// alone.
// The identity a report recorded for a file (by its path's bytes).
using TReportIdentities = QHash<QByteArray, twinlark::platform::TFileIdentity>;

// The report is checked first: it must parse as a JSON object, carry schema ReportSchema and a
// version from 1 to ReportVersion, and name a mode of local files. It is then written as a UTF-8
// ".dup" text: a byte-order mark, the version line, and one CRLF line per item with fixed-position
// fields.
bool ReportToList(const QString& Report, const QString& List, std::uint8_t& Mode, QStringList& Unlisted,
                  TReportIdentities& Identities, QString& Error) {
  QFile F(Report);
  if (!F.open(QIODevice::ReadOnly)) {
    Error = QStringLiteral("%1: %2").arg(Report, F.errorString());
    return false;
  }
  // Parse.errorString gives the reason for a file that is not JSON.
  QJsonParseError Parse{};
  const QJsonDocument Doc = QJsonDocument::fromJson(F.readAll(), &Parse);
  if (Parse.error != QJsonParseError::NoError || !Doc.isObject()) {
    Error = QStringLiteral("%1: not a JSON report (%2)").arg(Report, Parse.errorString());
    return false;
  }
  const QJsonObject O = Doc.object();
  // A missing version reads as 0 and is refused, as is any version above ReportVersion. Reports of
  // version 1 and 2 are both taken.
  const int Version = O.value(QStringLiteral("version")).toInt();
  if (O.value(QStringLiteral("schema")).toString() != QLatin1String(ReportSchema) || Version < 1 ||
      Version > ReportVersion) {
    Error = QStringLiteral("%1: not a report of schema \"%2\" version %3").arg(Report, QLatin1String(ReportSchema)).arg(ReportVersion);
    return false;
  }
  // toInt(-1) makes a missing mode read as -1, which is refused, instead of as mode 0.
  const int M = O.value(QStringLiteral("mode")).toInt(-1);
  if (M < 0 || M > HighestComparisonMode || !IsFileMode(static_cast<std::uint8_t>(M)) ||
      IsCloudMode(static_cast<std::uint8_t>(M))) {
    Error = QStringLiteral("%1: mode %2 is no mode of files on this computer").arg(Report).arg(M);
    return false;
  }
  Mode = static_cast<std::uint8_t>(M);
  // Each field of a row is followed by this separator, so a name holding it would break the row.
  const QString Sep = QString::fromLatin1(DupFile::Separator);
  // U+FEFF is the byte-order mark. Every line, this one included, ends in CRLF.
  QString Text = QString(QChar(0xFEFF)) + QString::fromLatin1(DupFile::VersionLine) + QStringLiteral("\r\n");
  for (const QJsonValue& GV : O.value(QStringLiteral("groups")).toArray()) {
    const QJsonObject G = GV.toObject();
    // The group number fills two fields of each row.
    const qint64 Group = G.value(QStringLiteral("group")).toInteger();
    for (const QJsonValue& IV : G.value(QStringLiteral("items")).toArray()) {
      const QJsonObject I = IV.toObject();
      // Shown is the path as the report wrote it. Unescaping gives back its bytes, which is also
      // the key of Identities.
      const QString Shown = I.value(QStringLiteral("path")).toString();
      // The list holds the path's bytes in the escaped form, so a name that is not UTF-8 still names its file.
      const QByteArray Native = UnescapedPath(Shown);
      const QJsonObject Id = I.value(QStringLiteral("identity")).toObject();
      // An identity is kept only when the item has an identity object and the result is Known().
      // Its size comes from the item's own "size", and -1 when that is missing.
      if (!Id.isEmpty()) {
        twinlark::platform::TFileIdentity F;
        F.Device = static_cast<std::uint64_t>(Id.value(QStringLiteral("device")).toInteger());
        F.Inode = static_cast<std::uint64_t>(Id.value(QStringLiteral("inode")).toInteger());
        F.Size = I.value(QStringLiteral("size")).toInteger(-1);
        F.ModifyNs = Id.value(QStringLiteral("mtime_ns")).toInteger();
        F.ChangeNs = Id.value(QStringLiteral("ctime_ns")).toInteger();
        if (F.Known()) Identities.insert(Native, F);
      }
      // The path is split at its last '/': "/a/b/c.txt" gives Name "c.txt" and Folder "/a/b". A
      // path with no '/' gives the whole path as Name and an empty Folder.
      const qsizetype Slash = Native.lastIndexOf('/');
      const QString Name = EscapeNativeBytes(Slash >= 0 ? Native.mid(Slash + 1) : Native);
      const QString Folder = Slash >= 0 ? EscapeNativeBytes(Native.left(Slash)) : QString();
      // The separator is looked for in the escaped name and folder, which are what the row holds.
      // CR and LF are looked for in the raw bytes.
      if (Name.contains(Sep) || Folder.contains(Sep) || Native.contains('\r') || Native.contains('\n')) {
        Unlisted << Shown;
        continue;
      }
      // The field order is fixed by the list format, and empty strings fill the fields a report
      // does not carry. A missing size is written as -1 and a missing checksum as 0. The
      // modification time keeps 15 significant digits, as the report wrote it.
      const QStringList Fields = {
          Name,
          Folder,
          QStringLiteral("0"),
          QString(),
          QString::number(I.value(QStringLiteral("size")).toInteger(-1)),
          QString::number(I.value(QStringLiteral("crc_full")).toInteger(0)),
          QString::number(I.value(QStringLiteral("crc_short")).toInteger(0)),
          QString::number(I.value(QStringLiteral("modified")).toDouble(), 'g', 15),
          QString::number(Group),
          QString::number(Group),
          I.value(QStringLiteral("selected")).toBool() ? QStringLiteral("1") : QStringLiteral("0"),
          I.value(QStringLiteral("processed")).toBool() ? QStringLiteral("1") : QStringLiteral("0"),
          I.contains(QStringLiteral("width")) ? QString::number(I.value(QStringLiteral("width")).toInt()) : QString(),
          I.contains(QStringLiteral("height")) ? QString::number(I.value(QStringLiteral("height")).toInt()) : QString(),
          I.contains(QStringLiteral("similarity")) ? QString::number(I.value(QStringLiteral("similarity")).toInt())
                                                   : QString(),
          I.contains(QStringLiteral("kept")) ? (I.value(QStringLiteral("kept")).toBool() ? QStringLiteral("1")
                                                                                         : QStringLiteral("0"))
                                             : QString(),
          QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
          I.value(QStringLiteral("master")).toBool() ? QStringLiteral("1") : QStringLiteral("0"),
          QString(), QString(), QString()};
      // The last field is followed by a separator as well, then the line's CRLF.
      for (const QString& V : Fields) {
        Text += V;
        Text += Sep;
      }
      Text += QStringLiteral("\r\n");
    }
  }
  QFile Out(List);
  // The UTF-8 text goes through DupFile::Pack before it is written. A failed open, write or flush
  // all give the file's error string. QFile closes the file when Out goes out of scope.
  if (!Out.open(QIODevice::WriteOnly) || Out.write(DupFile::Pack(Text.toUtf8())) < 0 || !Out.flush()) {
    Error = QStringLiteral("%1: %2").arg(List, Out.errorString());
    return false;
  }
  return true;
}

// The engine holding the rows of --report or --dup; nullptr after a message.
std::unique_ptr<TScanEngine> LoadRows(const QCommandLineParser& P, const QCommandLineOption& OReport,
                                      const QCommandLineOption& ODup, const QCommandLineOption& OMode,
                                      QStringList& Unlisted) {
  // Both options given, or neither, are refused alike by comparing the two flags.
  if (P.isSet(OReport) == P.isSet(ODup)) {
    Say(QStringLiteral("give one of --report FILE or --dup FILE"));
    return nullptr;
  }
  std::uint8_t Mode = 0;
  QString List = P.value(ODup);
  // Temp lives until LoadRows returns, so the converted list is removed only after LoadFromFile
  // has read it.
  QTemporaryDir Temp;
  TReportIdentities Identities;
  if (P.isSet(OReport)) {
    QString Error;
    if (!Temp.isValid()) {
      Say(QStringLiteral("cannot create a temporary folder"));
      return nullptr;
    }
    List = Temp.filePath(QStringLiteral("report.dup"));
    if (!ReportToList(P.value(OReport), List, Mode, Unlisted, Identities, Error)) {
      Say(Error);
      return nullptr;
    }
  } else {
    bool Ok = false;
    // A ".dup" list here takes its mode from --mode, which defaults to "0". A report brings its
    // own mode.
    const int M = P.value(OMode).toInt(&Ok);
    if (!Ok || M < 0 || M > HighestComparisonMode || !IsFileMode(static_cast<std::uint8_t>(M)) ||
        IsCloudMode(static_cast<std::uint8_t>(M))) {
      Say(QStringLiteral("--mode %1 is no mode of files on this computer").arg(P.value(OMode)));
      return nullptr;
    }
    Mode = static_cast<std::uint8_t>(M);
  }
  // The settings' mode is set to the loaded mode before the engine is built.
  Settings.FComparisonMode = Mode;
  auto Engine = std::make_unique<TScanEngine>(Mode, Settings.CompareOptions);
  QString Error;
  // The message names the report's path for a report, and gives the loader's error alone for a
  // list.
  if (!Engine->LoadFromFile(List, Mode, &Error, P.isSet(OReport))) {
    Say(QStringLiteral("cannot load %1").arg(P.isSet(OReport) ? P.value(OReport) + QStringLiteral(": ") + Error : Error));
    return nullptr;
  }
  // Each file is held to what the scan saw of it (its inode, size and times, the change time included), as the
  // window holds the files of its own scan: a file changed since, even to the same size and time, is refused.
  for (int R = 0; R < Engine->ItemCount(); ++R) {
    // Rows are matched to the report by the bytes of their full native name. A row with no
    // recorded identity keeps what the list's loader gave it.
    const PFileItem Item = Engine->Item(R);
    const auto Id = Item ? Identities.constFind(Item->NativeFullName()) : Identities.constEnd();
    if (Id == Identities.constEnd()) continue;
    Item->Identity = *Id;
    Item->IdentityFromList = false;
  }
  // The summary is computed again over the rows as loaded.
  Engine->RecalcSummary();
  return Engine;
}

// ---------------------------------------------------------------------------------------------------------
// act

// The window's selection rules by name.
struct TRule {
  // Name is the word --rule takes, matched exactly.
  const char* Name;
  const char* Help;
  // When set, Act refuses the rule without --folder.
  bool NeedsFolder;
  // Apply gets the engine and the --folder value as a cleaned absolute path.
  void (*Apply)(TScanEngine& E, const QString& Folder);
};
// The first three rules clear every check before picking. The others call the engine directly,
// without that clear.
const TRule Rules[] = {
    {"keep-newest", "Check all but the newest file of each group.", false,
     [](TScanEngine& E, const QString&) { E.UnSelectAll(); E.AutoSelect(smSelectAllLeaveNewest); }},
    {"keep-oldest", "Check all but the oldest file of each group.", false,
     [](TScanEngine& E, const QString&) { E.UnSelectAll(); E.AutoSelect(smSelectAllLeaveOldest); }},
    {"keep-original-names", "Check all but the file with the original name in each group.", false,
     [](TScanEngine& E, const QString&) { E.UnSelectAll(); E.AutoSelect(smSelectAllLeaveOriginalName); }},
    {"keep-newest-in-each-folder", "Keep the newest file of each group in each folder.", false,
     [](TScanEngine& E, const QString&) { E.LeaveNewestOldestInEachFolder(true); }},
    {"keep-highest-bitrate", "Keep the track of the highest bit rate in each group.", false,
     [](TScanEngine& E, const QString&) { E.SelectHighestBitRateInGroup(true); }},
    {"select-largest", "Check the largest file of each group.", false,
     [](TScanEngine& E, const QString&) { E.SelectLargestSizeInGroup(); }},
    {"keep-folder", "Keep the files in --folder DIR, check the rest of their groups.", true,
     [](TScanEngine& E, const QString& F) { E.SelectAllThisGroupsExceptThisFolder(F, false); }},
    {"keep-folder-and-subfolders", "Keep the files in --folder DIR and below, check the rest of their groups.", true,
     [](TScanEngine& E, const QString& F) { E.SelectAllThisGroupsExceptThisFolder(F, true); }},
    {"all-in-folder", "Check the duplicates in --folder DIR.", true,
     [](TScanEngine& E, const QString& F) { E.SelectDuplicatesInSameFolder(F, false); }},
    {"all-in-folder-and-subfolders", "Check the duplicates in --folder DIR and below.", true,
     [](TScanEngine& E, const QString& F) { E.SelectDuplicatesInSameFolder(F, true); }},
};

// The rule names joined by ", ", for the option's help text and the error message of an unknown
// rule.
QString RuleList() {
  QStringList L;
  for (const TRule& R : Rules) L << QString::fromLatin1(R.Name);
  return L.join(QStringLiteral(", "));
}

// The order is: parse, send a store report to the stores' runner, check the action and its
// options, open the journal, load the rows, apply a rule, enforce the safety lock, then either
// list a dry run or run the action. Checks that fail before loading return ExitError with nothing
// touched.
int Act(QStringList Args) {
  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral(
      "twinlark-cli act: runs an action on the rows of a JSON report or a \".dup\" list that a selection rule picks or "
      "the report marks. Every file is checked again before it is touched, as the window checks it."));
  P.addHelpOption();
  const QCommandLineOption OReport(QStringLiteral("report"), QStringLiteral("The JSON report of a scan."),
                                   QStringLiteral("FILE"));
  const QCommandLineOption ODup(QStringLiteral("dup"), QStringLiteral("A \".dup\" list."), QStringLiteral("FILE"));
  const QCommandLineOption OMode(QStringLiteral("mode"), QStringLiteral("The comparison mode of a \".dup\" list."),
                                 QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption OAction(QStringLiteral("action"),
                                   QStringLiteral("trash, delete, move, rename, symlink, hardlink or share; on a report of "
                                                  "e-mails or contacts delete or move."),
                                   QStringLiteral("ACTION"));
  const QCommandLineOption ORule(QStringLiteral("rule"),
                                 QStringLiteral("A selection rule of the window: %1. Without it the rows the report "
                                                "marks are acted on.")
                                     .arg(RuleList()),
                                 QStringLiteral("RULE"));
  const QCommandLineOption OFolder(QStringLiteral("folder"), QStringLiteral("The folder of a folder rule."),
                                   QStringLiteral("DIR"));
  const QCommandLineOption OTo(QStringLiteral("to"),
                               QStringLiteral("move: the destination folder (e-mails and contacts: a folder of the "
                                              "stores as the report names it, \"Work\\Projects\\\")."),
                               QStringLiteral("DIR"));
  const QCommandLineOption OKeep(QStringLiteral("keep-structure"),
                                 QStringLiteral("move: keep the files' folder structure under the destination."));
  const QCommandLineOption OAffix(QStringLiteral("affix"), QStringLiteral("rename: the text added to each name."),
                                  QStringLiteral("TEXT"));
  const QCommandLineOption OPrefix(QStringLiteral("prefix"), QStringLiteral("rename: put the affix before the name."));
  const QCommandLineOption OAsOriginal(QStringLiteral("as-original"),
                                       QStringLiteral("rename: take the name of the group's original."));
  const QCommandLineOption ODry(QStringLiteral("dry-run"),
                                QStringLiteral("Print what would be done and why a row would be refused; change "
                                               "nothing."));
  const QCommandLineOption OSettings(QStringLiteral("settings-dir"),
                                     QStringLiteral("The configuration home (default: the user's, whose undo journal "
                                                    "the window shares)."),
                                     QStringLiteral("DIR"));
  for (const auto& O : {OReport, ODup, OMode, OAction, ORule, OFolder, OTo, OKeep, OAffix, OPrefix, OAsOriginal, ODry,
                        OSettings, OProgress})
    P.addOption(O);
  Args.prepend(QStringLiteral("twinlark-cli act"));
  P.process(Args);
  TProgress::TKind Kind{};
  if (!ProgressKind(P, Kind)) return ExitError;

  // A report of e-mails or contacts: its stores are scanned again and the engine's store runner acts on the rows
  // found again. Its settings are a throwaway home's: the report names the stores and options, and an action on a
  // store keeps no undo journal.
  if (P.isSet(OReport)) {
    // A report that cannot be opened or parsed gives an empty object. It then falls through to the
    // file path, where LoadRows tells the error.
    QFile F(P.value(OReport));
    const QJsonObject Report =
        F.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(F.readAll()).object() : QJsonObject();
    // A store report must carry exactly ReportVersion. A report of files takes versions 1 and 2.
    if (Report.value(QStringLiteral("schema")).toString() == QLatin1String(ReportSchema) &&
        Report.value(QStringLiteral("version")).toInt() == ReportVersion &&
        IsStoreMode(Report.value(QStringLiteral("mode")).toInt(-1))) {
      // Home and the environment that points into it stay in place until ActOnStoreReport returns.
      QTemporaryDir Home;
      if (!Home.isValid()) {
        Say(QStringLiteral("cannot create a temporary folder"));
        return ExitError;
      }
      QDir().mkpath(Home.path() + QStringLiteral("/config"));
      QDir().mkpath(Home.path() + QStringLiteral("/data"));
      qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home.path() + QStringLiteral("/config")));
      qputenv("XDG_DATA_HOME", QFile::encodeName(Home.path() + QStringLiteral("/data")));
      TStoreActArgs A;
      A.Action = P.value(OAction);
      A.To = P.value(OTo);
      A.Rule = P.value(ORule);
      A.DryRun = P.isSet(ODry);
      // The progress kind is passed as its int value.
      A.ProgressKind = static_cast<int>(Kind);
      return ActOnStoreReport(Report, A, Tool);
    }
  }

  TRunnerOptions Options;
  // A missing or unknown --action is refused before any settings or journal are touched.
  if (!RunnerActionFromName(P.value(OAction), Options.Action)) {
    Say(QStringLiteral("--action takes trash, delete, move, rename, symlink, hardlink or share"));
    return ExitError;
  }
  const TRule* Rule = nullptr;
  if (P.isSet(ORule)) {
    // The names of Rules are all different, so at most one row matches.
    for (const TRule& R : Rules)
      if (P.value(ORule) == QLatin1String(R.Name)) Rule = &R;
    if (!Rule) {
      Say(QStringLiteral("--rule takes one of %1").arg(RuleList()));
      return ExitError;
    }
    if (Rule->NeedsFolder && !P.isSet(OFolder)) {
      Say(QStringLiteral("--rule %1 needs --folder DIR").arg(P.value(ORule)));
      return ExitError;
    }
  }
  if (Options.Action == TRunnerAction::Move) {
    // --to must already be a folder. A relative "x/../y" given from /tmp becomes "/tmp/y".
    if (!P.isSet(OTo) || !QFileInfo(P.value(OTo)).isDir()) {
      Say(QStringLiteral("move needs --to DIR, an existing folder"));
      return ExitError;
    }
    Options.DestFolder = QDir::cleanPath(QFileInfo(P.value(OTo)).absoluteFilePath());
    Options.KeepStructure = P.isSet(OKeep);
  }
  if (Options.Action == TRunnerAction::Rename) {
    Options.Affix = P.value(OAffix);
    Options.AsPrefix = P.isSet(OPrefix);
    Options.AsOriginal = P.isSet(OAsOriginal);
    // --as-original makes the affix unneeded. Without it the affix must be non-empty and pass
    // IsValidAffix.
    if (!Options.AsOriginal && (Options.Affix.isEmpty() || !IsValidAffix(Options.Affix))) {
      Say(QStringLiteral("rename needs --affix TEXT (no \"/\", not \".\" or \"..\") or --as-original"));
      return ExitError;
    }
  }

  // Without --settings-dir the user's own configuration home is used, with the undo journal the
  // window shares.
  UseSettingsDir(P, OSettings);
  InstallITunesPlugin();
  InitFileScanUnits();
  twinlark::pictures::InstallFormatPictureDecoder();
  // The journal the window keeps: what this run does stays open in it until an undo (here or at the window's next
  // start) takes it back. A dry run writes nothing.
  const bool Dry = P.isSet(ODry);
  // Opening the journal and cleaning up leftovers happen before the rows are loaded, and not at
  // all on a dry run.
  if (!Dry) {
    OpenUndoJournalOfThisRun();
    // What an interrupted action of an earlier run left beside the files goes first, as at the window's start.
    CleanUpActionLeftovers();
  }

  QStringList Unlisted;
  std::unique_ptr<TScanEngine> Engine = LoadRows(P, OReport, ODup, OMode, Unlisted);
  if (!Engine) return ExitError;
  // The runner's mode is the loaded list's, not the --mode option's.
  Options.Mode = Engine->CompareMode();
  // A rule is applied to the loaded rows. Without one, the rows the report or list marked stay as
  // they were.
  if (Rule) Rule->Apply(*Engine, QDir::cleanPath(QFileInfo(P.value(OFolder)).absoluteFilePath()));
  // This is checked only after loading, since the mode is known only then.
  if ((Options.Action == TRunnerAction::HardLink || Options.Action == TRunnerAction::ShareStorage) &&
      !IsContentMode(Options.Mode)) {
    Say(QStringLiteral("%1 needs a report of a scan by content (mode 0 or 1)").arg(P.value(OAction)));
    return ExitError;
  }
  // The safety lock: no group may be left without one untouched file. The window lets a user switch it off for
  // moves, renames and deletes; a link always keeps it.
  const bool MayOverride = Options.Action != TRunnerAction::SymbolicLink && Options.Action != TRunnerAction::HardLink &&
                           Options.Action != TRunnerAction::ShareStorage;
  // The safety lock is checked unless the action may override it and the settings switch it off. A
  // nonzero group number from FirstUnprotectedGroup names the first group that has every file
  // chosen. A zero means none.
  if (!(MayOverride && Settings.DisableSafetyLock)) {
    if (const std::uint32_t Group = FirstUnprotectedGroup(*Engine)) {
      Say(QStringLiteral("every file of duplicate group #%1 is chosen: at least one file of each group must stay as "
                         "its original; nothing was done")
              .arg(Group));
      return ExitError;
    }
  }

  // Rows that could not be listed count as refused from the start, so the exit code is 1 even when
  // every other row is done.
  int Refused = 0;
  for (const QString& U : Unlisted) {
    Print(QStringLiteral("refused\t%1\tthe path holds a line break or \"[,]\": a list cannot name it").arg(U));
    ++Refused;
  }
  const QString ActionName = RunnerActionName(Options.Action);
  TActionHistory History;
  TActionRunner Runner(Engine.get(), History, Options);
  // With no chosen row nothing runs. The exit code is 1 only when some rows were already refused
  // as unlisted.
  if (Runner.Selected() == 0) {
    Say(QStringLiteral("no row is chosen: nothing to do"));
    return Refused > 0 ? ExitRefused : ExitDone;
  }
  // The dry run asks the runner for a refusal text for each row that is chosen and not yet
  // processed. An empty text means the row would be done.
  if (Dry) {
    for (int R = 0; R < Engine->ItemCount(); ++R) {
      const PFileItem Item = Engine->Item(R);
      if (!Item || !GetItemSelected(Item) || GetItemProcessed(Item)) continue;
      const QString Why = Runner.DryRunRefusal(Item);
      if (Why.isEmpty()) {
        Print(QStringLiteral("would %1\t%2").arg(ActionName, RunnerShownName(Item)));
      } else {
        Print(QStringLiteral("would refuse\t%1\t%2").arg(RunnerShownName(Item), Why));
        ++Refused;
      }
    }
    return Refused > 0 ? ExitRefused : ExitDone;
  }

  // The handlers are installed only for a real run. A Ctrl-C or SIGTERM then sets the flag instead
  // of ending the process, and the runner stops through ShouldStop.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  Runner.ShouldStop = [] { return gInterrupted.load(); };
  // Built after the dry-run branch. With the kind None it draws nothing.
  TProgress Bar(Kind, "act");
  int Done = 0;
  // Done of total from the runner goes straight to Update.
  QObject::connect(&Runner, &TActionRunner::ProgressChanged, [&Bar](int, qint64 D, qint64 T) { Bar.Update(D, T); });
  // Each finished row gives one JSON event line and one stdout line. A row that is neither done
  // nor refused prints no stdout line, and its event says "done": false.
  QObject::connect(&Runner, &TActionRunner::RowFinished, [&](const TRowOutcome& O) {
    std::string E = "{\"event\": \"row\", \"path\": " + Json(O.Name);
    if (O.Refused) {
      E += ", \"done\": false, \"reason\": " + Json(O.Reason) + "}";
    } else {
      E += std::string(", \"done\": ") + (O.Done ? "true" : "false") + "}";
    }
    Bar.Event(E);
    if (O.Done) {
      ++Done;
      Print(QStringLiteral("done\t%1\t%2").arg(ActionName, O.Name));
    } else if (O.Refused) {
      Print(QStringLiteral("refused\t%1\t%2").arg(O.Name, O.Reason));
    }
  });
  // RunRound runs the round and Finish closes the run. Bar.Finish then ends the bar's line before
  // the summary messages.
  Runner.RunRound();
  Runner.Finish();
  Bar.Finish();
  // Refused adds the runner's refusals to the unlisted rows counted before.
  Refused += static_cast<int>(Runner.AllRefused().size());
  // A name that already was one of its original's file, or a file that already shared its storage: nothing to do.
  int Already = 0;
  for (PFileItem Item : Runner.LinkRun().AlreadyOneFile) {
    Print(QStringLiteral("already\t%1\tthe name already is one of its original's file").arg(RunnerShownName(Item)));
    ++Already;
  }
  for (const QString& Name : Runner.ShareRun().AlreadySharedNames) {
    Print(QStringLiteral("already\t%1\tthe file already shares its storage with its original").arg(Name));
    ++Already;
  }
  // For example, 5 rows still to process, 2 refused and 1 already one file give 2 not tried. The
  // value is clamped at 0 wherever it is shown.
  const int NotTried = Runner.CountRowsToProcess() - static_cast<int>(Runner.AllRefused().size()) - Already;
  // A stopped run is logged only after an interrupt.
  if (gInterrupted.load()) Runner.LogStoppedRun(ActionName);
  if (!Runner.Batch().StopReason.isEmpty())
    Say(QStringLiteral("the run stopped: %1").arg(Runner.Batch().StopReason));
  // The end event carries the same three counts as the summary message below.
  Bar.Event("{\"event\": \"end\", \"done\": " + std::to_string(Done) + ", \"refused\": " + std::to_string(Refused) +
            ", \"not_tried\": " + std::to_string(std::max(0, NotTried)) + "}");
  if (Options.Action == TRunnerAction::HardLink || Options.Action == TRunnerAction::ShareStorage)
    Say(QStringLiteral("space given back: %1 bytes").arg(Runner.SpaceGivenBack()));
  Say(QStringLiteral("%1 done, %2 refused, %3 not tried").arg(Done).arg(Refused).arg(std::max(0, NotTried)));
  // Exit 1 when anything was refused or not tried, else 0.
  return Refused > 0 || NotTried > 0 ? ExitRefused : ExitDone;
}

// ---------------------------------------------------------------------------------------------------------
// undo

// The open entries of the journal by batch, in the order of each batch's first entry (oldest first).
std::vector<std::pair<QByteArray, std::vector<TJournalEntry>>> Batches(const std::vector<TJournalEntry>& All) {
  // Entries are grouped by batch in the order each batch is first seen. Each entry looks up its
  // batch with a linear search over the batches found so far.
  std::vector<std::pair<QByteArray, std::vector<TJournalEntry>>> Out;
  for (const TJournalEntry& E : All) {
    auto It = std::find_if(Out.begin(), Out.end(), [&E](const auto& B) { return B.first == E.Batch; });
    if (It == Out.end()) {
      Out.emplace_back(E.Batch, std::vector<TJournalEntry>());
      It = Out.end() - 1;
    }
    It->second.push_back(E);
  }
  // The batch of the newest entry is the last batch, also when an older one was written again after it.
  if (!All.empty()) {
    const QByteArray Last = All.back().Batch;
    // stable_partition moves the newest entry's batch to the end and keeps the order of the rest.
    // Entries A, B, A give batches [A, B], then [B, A].
    std::stable_partition(Out.begin(), Out.end(), [&Last](const auto& B) { return B.first != Last; });
  }
  return Out;
}

// An empty batch name is shown as "(unnamed)", and undo --batch "(unnamed)" maps that word back to
// the empty name.
QString BatchName(const QByteArray& Batch) {
  return Batch.isEmpty() ? QStringLiteral("(unnamed)") : QString::fromLatin1(Batch);
}

// The steps are: open this run's journal, read the open entries of earlier runs, pick the batch
// (or all), sort its entries by what can be done for them, then undo. The journal is dropped only
// at the end, after what is not taken back has been handed back.
int Undo(QStringList Args) {
  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral(
      "twinlark-cli undo: takes back the last batch the undo journal holds open (the last run of twinlark-cli act, or "
      "of a window that ended without its close), as the window's next start does; --batch takes back another, "
      "--all every one, newest first. show --batches lists them."));
  P.addHelpOption();
  const QCommandLineOption ODry(QStringLiteral("dry-run"), QStringLiteral("List what would be taken back."));
  const QCommandLineOption OBatch(QStringLiteral("batch"), QStringLiteral("Take back this batch (see show --batches)."),
                                  QStringLiteral("NAME"));
  const QCommandLineOption OAll(QStringLiteral("all"), QStringLiteral("Take back every open batch."));
  const QCommandLineOption OSettings(QStringLiteral("settings-dir"),
                                     QStringLiteral("The configuration home (default: the user's)."),
                                     QStringLiteral("DIR"));
  for (const auto& O : {ODry, OBatch, OAll, OSettings}) P.addOption(O);
  Args.prepend(QStringLiteral("twinlark-cli undo"));
  P.process(Args);
  // --batch and --all together are refused before the journal is opened.
  if (P.isSet(OBatch) && P.isSet(OAll)) {
    Say(QStringLiteral("give --batch NAME or --all, not both"));
    return ExitError;
  }
  UseSettingsDir(P, OSettings);
  InitFileScanUnits();
  QString Other;
  // Other names the journal a running window holds. It is told and left to that window.
  OpenUndoJournalOfThisRun(&Other);
  if (!Other.isEmpty())
    Say(QStringLiteral("%1 belongs to a running window; its actions are undone there").arg(Other));
  // With nothing open, the earlier runs are dropped and the command ends with 0.
  const std::vector<TJournalEntry> Every = ReadEarlierRuns();
  if (Every.empty()) {
    DropEarlierRuns();
    Say(QStringLiteral("nothing to undo"));
    return ExitDone;
  }
  // The batch taken back; the others stay open in the journal as they were.
  std::vector<TJournalEntry> All, Others;
  if (P.isSet(OAll)) {
    All = Every;
  } else {
    const auto Open = Batches(Every);
    // Without --batch the last batch of Batches is taken, the batch of the newest entry. Open is
    // not empty here, since Every is not.
    const QByteArray Wanted = P.isSet(OBatch) ? (P.value(OBatch) == QLatin1String("(unnamed)")
                                                     ? QByteArray()
                                                     : P.value(OBatch).toLatin1())
                                              : Open.back().first;
    for (const auto& [Batch, Entries] : Open)
      for (const TJournalEntry& E : Entries) (Batch == Wanted ? All : Others).push_back(E);
    // No matching entry: exit 2 before DropEarlierRuns, so the journal stays as it was.
    if (All.empty()) {
      Say(QStringLiteral("no open batch is named %1 (see show --batches)").arg(P.value(OBatch)));
      return ExitError;
    }
    Say(QStringLiteral("batch %1: %2 file(s)").arg(BatchName(Wanted)).arg(All.size()));
  }
  std::vector<TJournalEntry> Open, Told, Shared, Linked;
  // The order of the tests decides the sort. An entry that CanPutBack goes to Open even when it is
  // a share or hard-link entry. A hard link without Own, and every other entry, goes to Told.
  for (const TJournalEntry& E : All)
    (CanPutBack(E)                                ? Open
     : E.Action == faShareStorage                 ? Shared
     : E.Action == faHardLink && !E.Own.isEmpty() ? Linked
                                                  : Told)
        .push_back(E);
  // The dry run returns before JournalEntriesKept and DropEarlierRuns, so the journal is left as
  // it was.
  if (P.isSet(ODry)) {
    for (const QString& L : JournalEntryLines(Open)) Print(QStringLiteral("would put back\t") + L);
    for (const QString& L : JournalEntryLines(Linked)) Print(QStringLiteral("would copy again\t") + L);
    for (const QString& L : JournalEntryLines(Shared)) Print(QStringLiteral("would separate\t") + L);
    for (const TJournalEntry& E : Told)
      Print(QStringLiteral("cannot undo\t%1\t%2").arg(JournalPlaceText(E), NoPutBackReason(E)));
    return ExitDone;
  }
  // The batches not chosen are handed back as kept before any undo runs.
  JournalEntriesKept(Others);
  int NotDone = 0;
  // Entries that failed or could not be reached count as not undone. Each result's Kept entries
  // are handed back for a later undo.
  const auto Tell = [&NotDone](const TJournalRestore& R) {
    for (const QString& L : R.Done) Print(QStringLiteral("undone\t") + L);
    for (const QString& L : R.Failed + R.Unreachable) {
      Print(QStringLiteral("not undone\t") + L);
      ++NotDone;
    }
    // What met a full or absent volume stays for a later undo.
    JournalEntriesKept(R.Kept);
  };
  // Hard links are copied again first, then shared storage is separated, then the entries that
  // cannot be undone are told, and last the others are put back.
  if (!Linked.empty()) Tell(UndoJournalledHardLinks(Linked));
  if (!Shared.empty()) Tell(SeparateJournalledStorage(Shared));
  for (const TJournalEntry& E : Told) {
    Print(QStringLiteral("cannot undo\t%1\t%2").arg(JournalPlaceText(E), NoPutBackReason(E)));
    ++NotDone;
  }
  // The entries that cannot be undone are passed to JournalEntriesDealtWith after their lines are
  // printed.
  JournalEntriesDealtWith(Told);
  if (!Open.empty()) Tell(RestoreUndoJournal(Open));
  // The earlier runs are dropped last, after every entry to keep has been handed back.
  DropEarlierRuns();
  // Exit 1 when any entry was not undone.
  return NotDone > 0 ? ExitRefused : ExitDone;
}

// ---------------------------------------------------------------------------------------------------------
// show

int Show(QStringList Args) {
  // Show either lists the journal's open batches, or loads a report or list through LoadRows and
  // prints its rows, or with --json writes it out again as a report.
  QCommandLineParser P;
  P.setApplicationDescription(QStringLiteral("twinlark-cli show: lists the groups of a JSON report or a \".dup\" "
                                             "list as the list's reader takes them, one row a line: group, mark "
                                             "(x checked, - kept, d done), size and path."));
  P.addHelpOption();
  const QCommandLineOption OReport(QStringLiteral("report"), QStringLiteral("The JSON report of a scan."),
                                   QStringLiteral("FILE"));
  const QCommandLineOption ODup(QStringLiteral("dup"), QStringLiteral("A \".dup\" list."), QStringLiteral("FILE"));
  const QCommandLineOption OMode(QStringLiteral("mode"), QStringLiteral("The comparison mode of a \".dup\" list."),
                                 QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption OJson(QStringLiteral("json"), QStringLiteral("Write the JSON report instead."));
  const QCommandLineOption OBatches(QStringLiteral("batches"),
                                    QStringLiteral("List the batches the undo journal holds open instead, oldest "
                                                   "first, the last (the one undo takes back) last: name, files, "
                                                   "actions."));
  const QCommandLineOption OSettings(QStringLiteral("settings-dir"),
                                     QStringLiteral("--batches: the configuration home (default: the user's)."),
                                     QStringLiteral("DIR"));
  for (const auto& O : {OReport, ODup, OMode, OJson, OBatches, OSettings}) P.addOption(O);
  Args.prepend(QStringLiteral("twinlark-cli show"));
  P.process(Args);
  // The --batches path reads the journal and never calls DropEarlierRuns.
  if (P.isSet(OBatches)) {
    UseSettingsDir(P, OSettings);
    InitFileScanUnits();
    QString Other;
    OpenUndoJournalOfThisRun(&Other);
    if (!Other.isEmpty()) Say(QStringLiteral("%1 belongs to a running window and is not listed").arg(Other));
    // Read only: the journal stays as it is (its earlier lines are kept, nothing is dropped).
    for (const auto& [Batch, Entries] : Batches(ReadEarlierRuns())) {
      QStringList Actions;
      for (const TJournalEntry& E : Entries) {
        // The action words are the ones --action takes. Any other action shows as "other".
        const QString A = E.Action == faRecycle      ? QStringLiteral("trash")
                          : E.Action == faDelete       ? QStringLiteral("delete")
                          : E.Action == faMove         ? QStringLiteral("move")
                          : E.Action == faRename       ? QStringLiteral("rename")
                          : E.Action == faCreateLink   ? QStringLiteral("symlink")
                          : E.Action == faHardLink     ? QStringLiteral("hardlink")
                          : E.Action == faShareStorage ? QStringLiteral("share")
                                                       : QStringLiteral("other");
        // Each action word is listed once per batch, in the order first seen.
        if (!Actions.contains(A)) Actions << A;
      }
      // The line holds "batch", the name, the number of entries and the comma-joined actions.
      Print(QStringLiteral("batch\t%1\t%2\t%3").arg(BatchName(Batch)).arg(Entries.size()).arg(Actions.join(QLatin1Char(','))));
    }
    return ExitDone;
  }
  // A throwaway settings home: showing a list reads nothing of the user's and writes nothing.
  QTemporaryDir Home;
  // When the temporary folder cannot be made, the user's own configuration home stays in use.
  if (Home.isValid()) qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home.path()));
  InitFileScanUnits();
  QStringList Unlisted;
  // A report goes through the same conversion and list reader as in act, so show prints the rows
  // as act would see them.
  std::unique_ptr<TScanEngine> Engine = LoadRows(P, OReport, ODup, OMode, Unlisted);
  if (!Engine) return ExitError;
  if (P.isSet(OJson)) {
    // Loaded is true, so "all" counts originals plus duplicates. Seconds is 0.
    WriteJsonReport(stdout, *Engine, true, 0);
    return ExitDone;
  }
  for (int R = 0; R < Engine->ItemCount(); ++R) {
    const PFileItem Item = Engine->Item(R);
    if (!Item) continue;
    // The processed mark wins over the checked mark: a row both done and checked shows "d".
    const char* Mark = GetItemProcessed(Item) ? "d" : GetItemSelected(Item) ? "x" : "-";
    Print(QStringLiteral("%1\t%2\t%3\t%4")
              .arg(GetItemDupGroup(Item))
              .arg(QLatin1String(Mark))
              .arg(Item->Size)
              .arg(RunnerShownName(Item)));
  }
  // Unlisted rows were never loaded, so their group, mark and size print as "?".
  for (const QString& U : Unlisted) Print(QStringLiteral("?\t?\t?\t%1").arg(U));
  return ExitDone;
}

// The usage text goes to standard error. It is printed with no command, with --help or -h, and
// after an unknown command.
void Usage() {
  std::fprintf(stderr,
               "usage: twinlark-cli scan [options] FOLDER...\n"
               "       twinlark-cli scan --mode 4|5 (--maildir DIR | --mbox DIR | --contacts DIR | --address-book FILE)\n"
               "       twinlark-cli act (--report FILE | --dup FILE) --action ACTION [--rule RULE] [--dry-run] ...\n"
               "       twinlark-cli undo [--dry-run] [--batch NAME | --all]\n"
               "       twinlark-cli show (--report FILE | --dup FILE | --batches)\n"
               "Each subcommand's --help lists its options; man twinlark-cli tells more.\n");
}

}  // namespace

// main sets up the allocator and the file limit, strips the program name, and hands the rest to
// the named command.
int main(int argc, char** argv) {
  // As twinlark-scan: no padding of the scan's many heap steps, and the folder handles up to the hard limit.
  mallopt(M_TOP_PAD, 0);
  // 2 << 20 is 2 MiB: freed memory above that much at the top of the heap is given back.
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
  rlimit Files{};
  // The soft limit is raised to the hard limit only when it is lower. A failing setrlimit is
  // ignored.
  if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Files);
  }
  QCoreApplication App(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlark-cli"));
  QStringList Args = App.arguments();
  Args.removeFirst();
  if (Args.isEmpty() || Args.first() == QLatin1String("--help") || Args.first() == QLatin1String("-h")) {
    Usage();
    // No arguments give exit 2 after the usage text, while --help or -h gives 0.
    return Args.isEmpty() ? ExitError : ExitDone;
  }
  const QString Command = Args.takeFirst();
  int Code = ExitError;
  // scan returns at once, without the flush and finalize below. Scan calls FinalizeFileScanUnits
  // itself at its normal end.
  if (Command == QLatin1String("scan"))
    return Scan(Args);
  else if (Command == QLatin1String("act"))
    Code = Act(Args);
  else if (Command == QLatin1String("undo"))
    Code = Undo(Args);
  else if (Command == QLatin1String("show"))
    Code = Show(Args);
  else {
    Say(QStringLiteral("unknown command \"%1\"").arg(Command));
    Usage();
    return ExitError;
  }
  // Standard output is flushed before the file scan units are finalized.
  std::fflush(stdout);
  FinalizeFileScanUnits();
  return Code;
}
