/*
 * Scans Maildir, mbox and vCard stores through the global scan engine, writes the duplicate groups
 * as one JSON report, and acts on such a report. TStoreOptions writes the named stores into the
 * settings' "Sources" section. ScanStores reads that section through the engine's scanner plugin
 * and runs the scan, and WriteStoreReport reads the same section back into the report.
 * ActOnStoreReport rewrites "Sources" from the report, scans again, and finds each reported row
 * again by its key. It then marks rows from the report or from a rule and hands them to the store
 * runner. The global Settings and the engine that ScanStores creates are shared by all of these,
 * so ScanStores must run before the engine is read.
 */
#include "CliMail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

#include <atomic>
#include <csignal>
#include <map>
#include <string>

#include "CliProgress.h"
#include "CliScan.h"
#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqActionLock.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqStoreActionRunner.h"
#include "plugins/mail/zuqMailStores.h"
#include "plugins/mail/zuqScannerPlugin.h"

// Declared at global scope: ScanStores creates the engine, and ActOnStoreReport frees it before it
// returns after its scan.
void CreateScanEngine();
void FreeScanEngine();

namespace twinlark::cli {

namespace {

// 0 when every chosen row was done or nothing was chosen, 1 when a row was refused or not tried, 2
// for bad arguments, a failed scan or an unprotected group.
constexpr int ExitDone = 0, ExitRefused = 1, ExitError = 2;

// Messages go to stderr, prefixed with the tool's name, with the text passed through
// EscapeControlChars first.
void Say(const char* Tool, const QString& Text) {
  std::fprintf(stderr, "%s: %s\n", Tool, EscapeControlChars(Text).toUtf8().constData());
}

// Writes the raw UTF-8 bytes and a newline to stdout; these are the tab-separated result lines of
// "act".
void Print(const QString& Line) {
  const QByteArray U = Line.toUtf8();
  std::fwrite(U.constData(), 1, static_cast<std::size_t>(U.size()), stdout);
  std::fputc('\n', stdout);
}

// Set only by OnStop, which is installed for SIGINT and SIGTERM just before the runner starts; it
// is atomic so that the handler and the runner's ShouldStop can share it, and it is never reset.
std::atomic<bool> gStopped{false};
void OnStop(int) { gStopped.store(true); }

// A store's path as the report writes paths: its bytes, those outside UTF-8 as "\xHH".
QString Escaped(const QString& Path) { return EscapeNativeBytes(QFile::encodeName(Path)); }

// The scanner row an engine row shows, with the store it is in.
struct TStoreRow {
  // Both stay null when the engine row has no store row behind it.
  TOlItem* Item = nullptr;
  IOlStore* Store = nullptr;
};

// Finds the scanner row through the row's Emails->OutlookIndex. It returns an empty row when there
// is no Emails, no plugin, or the index is outside 0..GetCount()-1. Only the mail-store and
// contact-store scanners are recognised; any other plugin also gives an empty row.
TStoreRow StoreRowOf(TScanEngine& Engine, PFileItem Item) {
  TStoreRow R;
  if (!Item || !Item->Emails) return R;
  const std::shared_ptr<IScanEnginePlugin> P = Engine.ScannerPlugin();
  const int Row = Item->Emails->OutlookIndex;
  if (!P || Row < 0 || Row >= P->GetCount()) return R;
  if (auto* M = dynamic_cast<TOlMailStoreScanner*>(P.get())) {
    R.Item = M->GetItem(Row);
    R.Store = &M->Store();
  } else if (auto* C = dynamic_cast<TOlContactStoreScanner*>(P.get())) {
    R.Item = C->GetItem(Row);
    R.Store = &C->Store();
  }
  return R;
}

// The file an item lives in: a mail or card of its own is its file, a message of a mailbox or a card of a file of
// several cards is in that file (its place in it is the item's offset or number).
QString ItemFile(const TStoreRow& R) {
  // Returns an empty path when the item, its folder or the store is missing.
  if (!R.Item || !R.Item->Folder || !R.Store) return {};
  const TOlFolder& F = *R.Item->Folder;
  QStringList Candidates;
  const QString Dir = R.Store->FolderLocation(F);
  if (!R.Item->Within.isEmpty()) Candidates << Dir + QLatin1Char('/') + R.Item->Within;
  // A place of 0 or more means the item sits inside a file, which is the folder's StoreID, joined
  // with its EntryID when that is not empty.
  if (R.Item->Place.At >= 0) {
    Candidates << (F.EntryID.isEmpty() ? F.StoreID : F.StoreID + QLatin1Char('/') + F.EntryID);
  }
  // A Maildir names its mail from the store's root ("<folder>/cur/<name>"), a folder of cards from the folder.
  Candidates << F.StoreID + QLatin1Char('/') + R.Item->EntryID << Dir + QLatin1Char('/') + R.Item->EntryID;
  // The first candidate that is an existing regular file wins. If none is, the last candidate (the
  // folder location plus the entry) is still returned, so an item that is gone keeps a path.
  for (const QString& C : Candidates)
    if (QFileInfo(C).isFile()) return QDir::cleanPath(C);
  return QDir::cleanPath(Candidates.constLast());
}

// The row as the command line names it: its file, and its place in the file for an item inside one.
QString RowShown(const QString& File, std::int64_t At) {
  // For example, File "inbox" with At 3 gives "inbox@3"; any negative At gives the file alone.
  return At >= 0 ? File + QLatin1Char('@') + QString::number(At) : File;
}

// A row of a report or of a new scan by what the scan saw of it: its folder, its entry, its place and its bytes.
QString RowKey(const QString& Folder, const QString& Entry, std::int64_t Offset, const QString& Digest) {
  // The fields are joined with newlines, and the digest is in hex, so two rows match only when
  // folder, entry, offset and bytes all match.
  return Folder + QLatin1Char('\n') + Entry + QLatin1Char('\n') + QString::number(Offset) + QLatin1Char('\n') + Digest;
}

// The scanner's folders, depth first.
TOlFolderList AllFolders(IScanEnginePlugin& P) {
  return AllScannerFolders(P);
}

}  // namespace

// Used to send modes cmEmails and cmContacts through the store paths.
bool IsStoreMode(int Mode) { return Mode == cmEmails || Mode == cmContacts; }

// The order of the options is fixed: Apply and Folders reach them by index 0 to 4.
TStoreOptions::TStoreOptions() {
  fOptions.emplace_back(QStringLiteral("maildir"), QStringLiteral("Mail: a Maildir store or tree of Maildirs (repeatable)."),
                        QStringLiteral("DIR"));
  fOptions.emplace_back(QStringLiteral("mbox"), QStringLiteral("Mail: a folder of mbox mailboxes."), QStringLiteral("DIR"));
  fOptions.emplace_back(QStringLiteral("contacts"), QStringLiteral("Contacts: a folder of vCard files."),
                        QStringLiteral("DIR"));
  fOptions.emplace_back(QStringLiteral("address-book"), QStringLiteral("Contacts: one vCard file of many cards."),
                        QStringLiteral("FILE"));
  fOptions.emplace_back(QStringLiteral("store-folder"),
                        QStringLiteral("Mail and contacts: a store folder to scan, as the folder list names it "
                                       "(\"Work\\Projects\\\"; repeatable; default: every folder)."),
                        QStringLiteral("PATH"));
}

void TStoreOptions::AddTo(QCommandLineParser& P) const {
  for (const QCommandLineOption& O : fOptions) P.addOption(O);
}

// Writes only the options that were given, as absolute paths, so the report records stores
// independent of the working directory. Maildir roots go to "MaildirRoot1", "MaildirRoot2" and so
// on, in the order given.
void TStoreOptions::Apply(const QCommandLineParser& P) const {
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  const QString S = QStringLiteral("Sources");
  int N = 1;
  for (const QString& D : P.values(fOptions[0]))
    Ini.WriteString(S, QStringLiteral("MaildirRoot%1").arg(N++), QDir(D).absolutePath());
  if (P.isSet(fOptions[1])) Ini.WriteString(S, QStringLiteral("MboxFolder"), QDir(P.value(fOptions[1])).absolutePath());
  if (P.isSet(fOptions[2]))
    Ini.WriteString(S, QStringLiteral("ContactsFolder"), QDir(P.value(fOptions[2])).absolutePath());
  if (P.isSet(fOptions[3]))
    Ini.WriteString(S, QStringLiteral("AddressBookFile"), QFileInfo(P.value(fOptions[3])).absoluteFilePath());
}

// The --store-folder values as typed; ScanStores compares them both as given and through
// FolderName.
QStringList TStoreOptions::Folders(const QCommandLineParser& P) const { return P.values(fOptions[4]); }

bool ScanStores(std::uint8_t Mode, const QStringList& Folders, const char* Tool,
                const std::function<void(qint64 Files, int Percent)>& Progress) {
  // Sets the comparison mode and turns off autosave of the duplicate list before the engine is
  // created, so that the new engine sees them.
  InitScanEngineBridge();
  Settings.FComparisonMode = Mode;
  Settings.AutoSaveDuplicateList = false;
  CreateScanEngine();
  TScanEngine& E = *GetScanEngine();
  const std::shared_ptr<IScanEnginePlugin> P = E.ScannerPlugin();
  if (!P) {
    Say(Tool, IsMailMode(Mode) ? QStringLiteral("no mail store found (give --maildir DIR or --mbox DIR)")
                               : QStringLiteral("no contact store found (give --contacts DIR or --address-book FILE)"));
    return false;
  }
  // Every requested folder must match some store folder, either as given or normalised by
  // FolderName. The first one that matches nothing ends the call with a message.
  P->ClearScanFolders();
  const TOlFolderList All = AllFolders(*P);
  for (const QString& Want : Folders) {
    bool Found = false;
    for (const TOlFolderPtr& F : All) Found = Found || F->FolderPath == Want || F->FolderPath == FolderName(Want);
    if (!Found) {
      Say(Tool, QStringLiteral("%1 is no folder of the stores").arg(Want));
      return false;
    }
  }
  // A folder is scanned when no folder was asked for, or when its path equals a requested name in
  // either form.
  QStringList Wanted;
  for (const QString& W : Folders) Wanted << FolderName(W);
  for (const TOlFolderPtr& F : All)
    if (Wanted.isEmpty() || Wanted.contains(F->FolderPath) || Folders.contains(F->FolderPath)) P->AddScanFolder(*F);
  E.BuildFileList(Settings.ScanOptions);
  // Polls the engine until the scan ends, pumping Qt events between waits so that the engine's
  // queued work and signals are delivered. Progress receives files scanned and percent.
  while (!E.WaitForScan(100)) {
    QCoreApplication::processEvents();
    if (Progress) {
      TScanEngineStatusInfo Info;
      E.GetCurrentProgress(Info);
      Progress(Info.FilesScanned, Info.PercentComplete);
    }
  }
  // One more pass delivers events posted as the scan finished.
  QCoreApplication::processEvents();
  return true;
}

// Builds the whole report in one string and writes it with a single fwrite and flush. Folders are
// written exactly as requested, which is the form ActOnStoreReport passes back to ScanStores.
void WriteStoreReport(std::FILE* File, TScanEngine& Engine, const QStringList& Folders, double Seconds) {
  const bool Mail = IsMailMode(Engine.CompareMode());
  std::string Out;
  Out += std::string("{\"schema\": \"") + ReportSchema + "\", \"version\": " + std::to_string(ReportVersion) +
         ", \"mode\": " + std::to_string(Engine.CompareMode()) + ", \"kind\": \"" + (Mail ? "mail" : "contacts") + "\"";
  // What a new scan needs to find the same rows: the stores, the folders and the comparison options.
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  const QString S = QStringLiteral("Sources");
  Out += ", \"sources\": {\"maildir\": [";
  bool First = true;
  // Reads MaildirRoot1, MaildirRoot2 and so on until the first empty value, so a gap in the
  // numbering ends the list.
  for (int N = 1;; ++N) {
    const QString V = Ini.ReadString(S, QStringLiteral("MaildirRoot%1").arg(N), QString());
    if (V.isEmpty()) break;
    if (!First) Out += ", ";
    First = false;
    AppendJsonString(Out, Escaped(V));
  }
  Out += "]";
  // These keys are left out of "sources" when the setting is empty; ActOnStoreReport restores only
  // the keys it finds.
  for (const auto& [Key, Name] : {std::pair{"MboxFolder", "mbox"}, std::pair{"ContactsFolder", "contacts"},
                                  std::pair{"AddressBookFile", "address_book"}}) {
    const QString V = Ini.ReadString(S, QString::fromLatin1(Key), QString());
    if (V.isEmpty()) continue;
    Out += std::string(", \"") + Name + "\": ";
    AppendJsonString(Out, Escaped(V));
  }
  Out += "}, \"folders\": [";
  First = true;
  for (const QString& F : Folders) {
    if (!First) Out += ", ";
    First = false;
    AppendJsonString(Out, F);
  }
  // The comparison options are stored as their bit value, which ActOnStoreReport turns back with
  // FromBits.
  Out += "], \"options\": " + std::to_string(Settings.OutlookOptions.ToBits()) + ", \"groups\": [";
  std::uint32_t Group = 0;
  bool FirstItem = true;
  char Buf[64];
  // A new group object is opened whenever DupGroup differs from the previous row. With DupGroup
  // values 1, 1, 2, the report has a group of two items followed by a group of one.
  for (int K = 0; K < Engine.ItemCount(); ++K) {
    const PFileItem I = Engine.Item(K);
    if (K == 0 || I->DupGroup != Group) {
      if (K > 0) Out += "]}, ";
      Group = I->DupGroup;
      Out += "{\"group\": " + std::to_string(Group) + ", \"items\": [";
      FirstItem = true;
    }
    if (!FirstItem) Out += ", ";
    FirstItem = false;
    const TStoreRow R = StoreRowOf(Engine, I);
    const QString FilePath = ItemFile(R);
    // -1 when there is no store row, so "path" is then the file alone.
    const std::int64_t At = R.Item ? R.Item->Place.At : -1;
    Out += "{\"path\": ";
    AppendJsonString(Out, RowShown(Escaped(FilePath), At));
    // Folder, entry, offset and digest are the fields ActOnStoreReport rebuilds its RowKey from;
    // rows without a store row lack them.
    if (R.Item) {
      Out += ", \"store\": ";
      AppendJsonString(Out, R.Item->Folder ? Escaped(R.Item->Folder->StoreID) : QString());
      Out += ", \"folder\": ";
      AppendJsonString(Out, R.Item->Folder ? R.Item->Folder->FolderPath : QString());
      Out += ", \"entry\": ";
      AppendJsonString(Out, R.Item->EntryID);
      if (!R.Item->Within.isEmpty()) {
        Out += ", \"within\": ";
        AppendJsonString(Out, R.Item->Within);
      }
      Out += ", \"file\": ";
      AppendJsonString(Out, Escaped(FilePath));
      Out += ", \"offset\": " + std::to_string(R.Item->Offset) + ", \"length\": " + std::to_string(R.Item->Length) +
             ", \"place\": " + std::to_string(At);
      Out += ", \"digest\": \"" + R.Item->Digest.toHex().toStdString() + "\"";
    }
    Out += ", \"size\": " + std::to_string(I->Size);
    // %.15g keeps the timestamp double to 15 significant digits.
    std::snprintf(Buf, sizeof Buf, "%.15g", I->Modified);
    Out += std::string(", \"modified\": ") + Buf;
    // Mail rows carry sender, recipients and subject; contact rows carry the name and whichever of
    // the three addresses are not empty.
    if (Mail && I->Emails) {
      Out += ", \"from\": ";
      AppendJsonString(Out, I->Emails->From);
      Out += ", \"to\": ";
      AppendJsonString(Out, I->Emails->To_);
      Out += ", \"subject\": ";
      AppendJsonString(Out, I->Emails->Subject);
    } else if (I->Emails) {
      Out += ", \"name\": ";
      AppendJsonString(Out, I->Name);
      Out += ", \"emails\": [";
      bool FirstMail = true;
      for (const QString& A : {I->Emails->Address1, I->Emails->Address2, I->Emails->Address3}) {
        if (A.isEmpty()) continue;
        if (!FirstMail) Out += ", ";
        FirstMail = false;
        AppendJsonString(Out, A);
      }
      Out += "]";
    }
    Out += std::string(", \"master\": false, \"processed\": ") + (I->fProcessed ? "true" : "false");
    Out += std::string(", \"selected\": ") + (I->fSelected ? "true" : "false") + "}";
  }
  // Closes the last group only if one was opened.
  if (Engine.ItemCount() > 0) Out += "]}";
  const TScanEngineSummaryInfo& Sum = Engine.SummaryInfo();
  Out += "], \"summary\": {\"all\": " + std::to_string(Sum.TotalFiles) + ", \"originals\": " +
         std::to_string(Sum.OriginalFiles) + ", \"duplicates\": " + std::to_string(Sum.DuplicateFiles) +
         ", \"original_bytes\": " + std::to_string(Sum.OriginalSize) +
         ", \"duplicate_bytes\": " + std::to_string(Sum.DuplicateSize) + "}";
  {
    const TScanSkipInfo& Skips = Engine.SkipInfo();
    // Only the count of unreadable folders is reported; the array is always empty.
    Out += ", \"not_scanned\": {\"unreadable_folder_count\": " + std::to_string(Skips.UnreadableFolders) +
           ", \"unreadable_folders\": [], \"unreadable_file_count\": " + std::to_string(Skips.UnreadableFiles);
    if (Skips.UnreadableFiles > 0) {
      Out += ", \"unreadable_file_reason\": ";
      AppendJsonString(Out, Skips.UnreadableReason);
    }
    Out += ", \"other_kinds\": [";
    bool FirstKind = true;
    for (const TNotScannedKind& K : Skips.SourceKinds) {
      if (!FirstKind) Out += ", ";
      FirstKind = false;
      Out += "{\"count\": " + std::to_string(K.Count) + ", \"what\": ";
      // Picks the singular or plural text by count and substitutes the count into it.
      AppendJsonString(Out, (K.Count == 1 ? K.One : K.Many).arg(K.Count));
      Out += "}";
    }
    Out += "]}";
  }
  std::snprintf(Buf, sizeof Buf, "%.3f", Seconds);
  Out += std::string(", \"seconds\": ") + Buf + "}\n";
  std::fwrite(Out.data(), 1, Out.size(), File);
  std::fflush(File);
}

int ActOnStoreReport(const QJsonObject& Report, const TStoreActArgs& Args, const char* Tool) {
  // A report without "mode" gives -1.
  const int Mode = Report.value(QStringLiteral("mode")).toInt(-1);
  TStoreAction Action{};
  if (!StoreActionFromName(Args.Action, Action) ||
      (Action != TStoreAction::Delete && Action != TStoreAction::Move)) {
    Say(Tool, QStringLiteral("--action takes delete or move on a report of e-mails or contacts"));
    return ExitError;
  }
  if (Action == TStoreAction::Move && Args.To.isEmpty()) {
    Say(Tool, QStringLiteral("move needs --to FOLDER, a folder of the stores as the report names folders "
                             "(\"Work\\Projects\\\")"));
    return ExitError;
  }
  if (!Args.Rule.isEmpty() && Args.Rule != QLatin1String("keep-newest") && Args.Rule != QLatin1String("keep-oldest")) {
    Say(Tool, QStringLiteral("--rule takes keep-newest or keep-oldest on a report of e-mails or contacts"));
    return ExitError;
  }
  // The stores and options of the report's scan, and a new scan of its folders: what acts is what is there now.
  TZuqIniFile& Ini = Settings.GeSettingsIniFile();
  const QString S = QStringLiteral("Sources");
  // Erasing the section first means only the report's stores are scanned. The paths are unescaped
  // and decoded back into native names, the reverse of Escaped.
  Ini.EraseSection(S);
  const QJsonObject Sources = Report.value(QStringLiteral("sources")).toObject();
  int N = 1;
  for (const QJsonValue& V : Sources.value(QStringLiteral("maildir")).toArray())
    Ini.WriteString(S, QStringLiteral("MaildirRoot%1").arg(N++), QFile::decodeName(UnescapedPath(V.toString())));
  for (const auto& [Key, Name] : {std::pair{"MboxFolder", "mbox"}, std::pair{"ContactsFolder", "contacts"},
                                  std::pair{"AddressBookFile", "address_book"}})
    if (Sources.contains(QLatin1String(Name)))
      Ini.WriteString(S, QString::fromLatin1(Key),
                      QFile::decodeName(UnescapedPath(Sources.value(QLatin1String(Name)).toString())));
  Settings.OutlookOptions =
      TOutlookOptions::FromBits(static_cast<std::uint16_t>(Report.value(QStringLiteral("options")).toInt()));
  QStringList Folders;
  for (const QJsonValue& V : Report.value(QStringLiteral("folders")).toArray()) Folders << V.toString();
  // Scans again with the report's folders, so the action works on what exists now rather than on
  // the report's copy.
  if (!ScanStores(static_cast<std::uint8_t>(Mode), Folders, Tool, {})) return ExitError;
  TScanEngine& E = *GetScanEngine();

  // Each row of the new scan by what the scan saw of it.
  QHash<QString, int> Found;
  // Every row of the new scan is keyed and unselected, so that only the report's marks or the rule
  // choose rows. A repeated key keeps the last row.
  for (int R = 0; R < E.ItemCount(); ++R) {
    const TStoreRow SR = StoreRowOf(E, E.Item(R));
    if (!SR.Item) continue;
    Found.insert(RowKey(SR.Item->Folder ? SR.Item->Folder->FolderPath : QString(), SR.Item->EntryID, SR.Item->Offset,
                        QString::fromLatin1(SR.Item->Digest.toHex())),
                 R);
    SetItemSelected(E.Item(R), false);
  }
  // The report's rows found again take the report's marks; a chosen row not found again (gone, moved, changed since
  // the report's scan, or no longer a duplicate) is refused.
  QStringList Missing;
  for (const QJsonValue& GV : Report.value(QStringLiteral("groups")).toArray())
    for (const QJsonValue& IV : GV.toObject().value(QStringLiteral("items")).toArray()) {
      const QJsonObject I = IV.toObject();
      const QString Key = RowKey(I.value(QStringLiteral("folder")).toString(), I.value(QStringLiteral("entry")).toString(),
                                 I.value(QStringLiteral("offset")).toInteger(),
                                 I.value(QStringLiteral("digest")).toString());
      // A row counts as chosen when it is selected and not yet processed.
      const bool Chosen = I.value(QStringLiteral("selected")).toBool() && !I.value(QStringLiteral("processed")).toBool();
      const auto It = Found.constFind(Key);
      if (It == Found.constEnd()) {
        // Without a rule, only chosen rows that are gone are refused; under a rule, every reported
        // row that is gone is.
        if (Chosen || !Args.Rule.isEmpty()) Missing << I.value(QStringLiteral("path")).toString();
        continue;
      }
      if (Args.Rule.isEmpty()) SetItemSelected(E.Item(*It), Chosen);
    }
  // The rule reselects across the whole scan; every row not found in the report is then unselected
  // again.
  if (!Args.Rule.isEmpty()) {
    E.UnSelectAll();
    E.AutoSelect(Args.Rule == QLatin1String("keep-newest") ? smSelectAllLeaveNewest : smSelectAllLeaveOldest);
    // Only rows of the report: a row the report does not hold was not the user's to choose.
    QSet<int> InReport;
    for (const QJsonValue& GV : Report.value(QStringLiteral("groups")).toArray())
      for (const QJsonValue& IV : GV.toObject().value(QStringLiteral("items")).toArray()) {
        const QJsonObject I = IV.toObject();
        const auto It = Found.constFind(RowKey(
            I.value(QStringLiteral("folder")).toString(), I.value(QStringLiteral("entry")).toString(),
            I.value(QStringLiteral("offset")).toInteger(), I.value(QStringLiteral("digest")).toString()));
        if (It != Found.constEnd()) InReport.insert(*It);
      }
    for (int R = 0; R < E.ItemCount(); ++R)
      if (!InReport.contains(R)) SetItemSelected(E.Item(R), false);
  }
  const auto Shown = [&E](int R) {
    const TStoreRow SR = StoreRowOf(E, E.Item(R));
    return RowShown(Escaped(ItemFile(SR)), SR.Item ? SR.Item->Place.At : -1);
  };
  // No group may be left without one row that stays: the stores keep no undo.
  if (const std::uint32_t Group = FirstUnprotectedGroup(E)) {
    Say(Tool, QStringLiteral("every item of duplicate group #%1 is chosen: at least one item of each group must stay "
                             "as its original; nothing was done")
                  .arg(Group));
    FreeScanEngine();
    return ExitError;
  }
  const QString Gone = QStringLiteral("the item is gone, was changed or is no longer a duplicate since the report's scan");
  int Refused = 0;
  // Rows that were not found again count as refused even in a dry run, which then ends with exit
  // 1.
  for (const QString& M : Missing) {
    Print((Args.DryRun ? QStringLiteral("would refuse\t%1\t%2") : QStringLiteral("refused\t%1\t%2")).arg(M, Gone));
    ++Refused;
  }
  TStoreRunnerOptions Options;
  Options.Action = Action;
  Options.TargetFolder = Args.To;
  // The target folder is matched the same way ScanStores matches folders.
  if (Action == TStoreAction::Move) {
    bool Known = false;
    for (const TOlFolderPtr& F : AllFolders(*E.ScannerPlugin()))
      Known = Known || F->FolderPath == Args.To || F->FolderPath == FolderName(Args.To);
    if (!Known) {
      Say(Tool, QStringLiteral("%1 is no folder of the stores").arg(Args.To));
      FreeScanEngine();
      return ExitError;
    }
  }
  TStoreActionRunner Runner(&E, Options);
  const QString Name = StoreActionName(Action);
  // With nothing chosen, the exit depends only on the rows already refused.
  if (Runner.CountRowsToProcess() == 0) {
    Say(Tool, QStringLiteral("no row is chosen: nothing to do"));
    FreeScanEngine();
    return Refused > 0 ? ExitRefused : ExitDone;
  }
  // A dry run lists the rows that would be acted on and changes nothing.
  if (Args.DryRun) {
    for (int R = 0; R < E.ItemCount(); ++R)
      if (GetItemSelected(E.Item(R)) && !GetItemProcessed(E.Item(R)))
        Print(QStringLiteral("would %1\t%2").arg(Name, Shown(R)));
    FreeScanEngine();
    return Refused > 0 ? ExitRefused : ExitDone;
  }
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  Runner.ShouldStop = [] { return gStopped.load(); };
  TProgress Bar(static_cast<TProgress::TKind>(Args.ProgressKind), "act");
  int Done = 0;
  QObject::connect(&Runner, &TStoreActionRunner::ProgressChanged,
                   [&Bar](int, qint64 D, qint64 T) { Bar.Update(D, T); });
  // The rows named as they are now: a row done is no longer where it was.
  QHash<int, QString> Names;
  for (int R = 0; R < E.ItemCount(); ++R)
    if (GetItemSelected(E.Item(R)) && !GetItemProcessed(E.Item(R))) Names.insert(R, Shown(R));
  // Each finished row prints a tab line to stdout and sends a JSON "row" event, which appears only
  // in JSON progress mode.
  QObject::connect(&Runner, &TStoreActionRunner::RowFinished, [&](const TStoreRowOutcome& O) {
    const QString Row = Names.value(O.Row, Shown(O.Row));
    std::string Ev = "{\"event\": \"row\", \"path\": ";
    AppendJsonString(Ev, Row);
    if (O.Done) {
      Ev += ", \"done\": true}";
      ++Done;
      Print(QStringLiteral("done\t%1\t%2").arg(Name, Row));
    } else {
      Ev += ", \"done\": false, \"reason\": ";
      AppendJsonString(Ev, O.Reason);
      Ev += "}";
      ++Refused;
      Print(QStringLiteral("refused\t%1\t%2").arg(Row, O.Reason));
    }
    Bar.Event(Ev);
  });
  // Counted before Run. If a stop signal ends the run after 6 outcomes of 10 chosen rows, 4 are
  // not tried.
  const int Chosen = Runner.CountRowsToProcess();
  Runner.Run();
  Bar.Finish();
  const int NotTried = std::max(0, Chosen - static_cast<int>(Runner.Outcomes().size()));
  Bar.Event("{\"event\": \"end\", \"done\": " + std::to_string(Done) + ", \"refused\": " + std::to_string(Refused) +
            ", \"not_tried\": " + std::to_string(NotTried) + "}");
  Say(Tool, QStringLiteral("%1 done, %2 refused, %3 not tried").arg(Done).arg(Refused).arg(NotTried));
  FreeScanEngine();
  return Refused > 0 || NotTried > 0 ? ExitRefused : ExitDone;
}

}  // namespace twinlark::cli
