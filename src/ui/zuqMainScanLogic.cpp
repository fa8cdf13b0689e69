/*
 * Works out, without touching any widget, what the main scan window should show and do. It decides
 * whether a start click starts, stops, moves on or is refused. It turns engine status records into
 * caption, status-bar and progress texts, and reports on what a scan skipped or could not read. It
 * also builds the summary counters, the pie and legend entries and layout, and the context menus:
 * which items are enabled and in what order. Most functions take plain inputs and return a plan or
 * look structure for the caller to apply. State is kept only in TRemainingTime,
 * TWaitProgressStack, the stats cache passed to PieEntries and the file-wide quote index, while
 * the check-mark helpers and FindNextMatch reach the engine's item list and change its selection.
 */
#include "ui/zuqMainScanLogic.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/zuqModes.h"
#include "core/zuqSettings.h"
#include "core/zuqSourcePaths.h"
#include "core/zuqUtilsFormat.h"
#include "engine/zuqLongWork.h"

namespace MainScanLogic {

namespace {

// Turns a Latin-1 literal into a QString and passes it through ZuqTranslate. The user-facing notes
// below go through it, while the button texts, idle captions, style names and object names are
// returned untranslated.
QString T(const char* Text) { return ZuqTranslate(QString::fromLatin1(Text)); }

// Compares the mode as an int against a literal list, e.g. InModes(5, {4, 5, 12, 13}) is true and
// InModes(6, {4, 5, 12, 13}) is false.
bool InModes(std::uint8_t Mode, std::initializer_list<int> Modes) {
  return std::find(Modes.begin(), Modes.end(), static_cast<int>(Mode)) != Modes.end();
}

}  // namespace

// =========================================================================================================
// Start and stop

std::int64_t SizeLimitBytes(double Value, int Unit) {
  // Gives the byte count of Value units of 1024^Unit, saturating at the int64 maximum instead of
  // overflowing. Example: Value 1.5, Unit 2 truncates to 1 and scales twice, giving 1048576, so
  // the fraction is lost before scaling. A negative Unit counts as bytes.
  constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
  if (!(Value > 0)) return 0;  // also NaN
  if (Unit < 0) Unit = 0;
  const double Whole = std::trunc(Value);
  // 2^63 as a double: anything at or above it cannot be held.
  if (Whole >= 9223372036854775808.0) return Max;
  // The cast cannot overflow here because Whole is below 2^63 and at least 0.
  const std::int64_t Number = static_cast<std::int64_t>(Whole);
  std::int64_t Result = Number;
  for (int I = 0; I < Unit; ++I) {
    // Testing against Max / 1024 before multiplying catches the overflow the multiplication would
    // cause; e.g. a Result of 2^54 is returned as Max rather than scaled to 2^64.
    if (Result > Max / 1024) return Max;
    Result *= 1024;
  }
  return Result;
}

TStartPlan PlanStartClick(const TStartInput& In) {
  TStartPlan P;
  // The checks run in a fixed order and the first match wins. After a scan that found duplicates,
  // the idle step-2 button reads "STEP 3" (see Step2StartButton), so a click there moves on
  // instead of scanning again; FromRescan bypasses this.
  if (In.StartTag == 0 && In.ActiveStep == 2 && In.LastDuplicateCount > 0 && !In.FromRescan) {
    P.Action = TStartAction::GoToStep3;
    return P;
  }
  // The size limits are compared in bytes, so 1 GB against 1000 MB is valid. This check runs
  // before the click is recorded, so a refused click does not start the one-click debounce window.
  if (In.MinChecked && In.MaxChecked &&
      SizeLimitBytes(In.MaxValue, In.MaxUnit) < SizeLimitBytes(In.MinValue, In.MinUnit)) {
    P.Action = TStartAction::SizeError;
    return P;
  }
  // Clicks closer together than 1/86400 are ignored (one second if the times count days, as
  // FormatElapsed takes them). The Now >= LastClick test keeps a clock that went backwards from
  // blocking every click.
  if (In.Now - In.LastClick < 1.0 / 86400.0 && In.Now >= In.LastClick) {
    P.Action = TStartAction::Ignored;
    return P;
  }
  // Every click that gets this far is recorded, whether it stops a scan, reports no folders or
  // starts one.
  P.RecordClick = true;
  // A running scan, known from either the button tag or the scan thread, makes the click a stop
  // request.
  if (In.StartTag != 0 || In.ScanThreadRunning) {
    P.Action = TStartAction::Stop;
    return P;
  }
  if (In.IncludeCount == 0) {
    P.Action = TStartAction::NoFolders;
    return P;
  }
  // The notice is only asked for on the first scan, and only when both message settings allow it.
  P.AskNotice = In.ShowConfMessages && In.ShowMsgGoToStep && In.FirstScan;
  P.Action = TStartAction::Start;
  return P;
}

// With master selection, both lists are scanned and only the left one is marked as master.
// Otherwise the right list holds excluded folders. Example: Left {A}, Right {B} gives Include {A,
// B} and Master {A} in the first case, and Include {A} and Exclude {B} in the second.
TScanPaths ScanPaths(bool MasterSelect, const QStringList& Left, const QStringList& Right) {
  TScanPaths P;
  if (MasterSelect) {
    P.Include = Left + Right;
    P.Master = Left;
  } else {
    P.Include = Left;
    P.Exclude = Right;
  }
  return P;
}

// =========================================================================================================
// Main button and step-2 look

TButtonLook Step2StartButton(int StartTag, int LastDuplicateCount) {
  // The text follows a priority: running first, then results waiting, then idle. The green style
  // is used whenever no scan runs, including for the "STEP 3" caption, and the blue style only
  // while scanning.
  TButtonLook L;
  if (StartTag != 0)
    L.Text = QStringLiteral("STOP  SCAN");
  else if (LastDuplicateCount > 0)
    L.Text = QStringLiteral("STEP 3: GO FIX THEM! ");
  else
    L.Text = QStringLiteral("START  SCAN");
  L.Style = StartTag == 0 ? QStringLiteral("crbStartGreenStyle") : QStringLiteral("crbStartBlueStyle");
  return L;
}

QString Step2IdleCaption(bool FirstScan, bool Stopped, bool Unread) {
  // Before any scan the caption invites a start. Afterwards, a stop outranks unread folders.
  if (!FirstScan) return QStringLiteral("Start Scan");
  if (Stopped) return QStringLiteral("Scan stopped ");
  return Unread ? QStringLiteral("Scan complete, folders unread ") : QStringLiteral("Scan complete ");
}

QString Step2IdleCaption(bool FirstScan, bool Stopped, const TScanSkipInfo& Skips) {
  // Unread files change the caption only for a finished, unstopped first scan; every other case
  // falls back to the folder-based overload. Example: mail mode with 2 unread items gives "Scan
  // incomplete, messages unread ", while 0 unread files and 3 unread folders give "Scan complete,
  // folders unread ".
  if (!FirstScan || Stopped || Skips.UnreadableFiles <= 0)
    return Step2IdleCaption(FirstScan, Stopped, Skips.UnreadableFolders > 0);
  // Items whose contents were never compared weigh more than a folder not listed: their duplicates may be missing.
  if (IsMailMode(Skips.Mode)) return QStringLiteral("Scan incomplete, messages unread ");
  if (IsContactMode(Skips.Mode)) return QStringLiteral("Scan incomplete, contacts unread ");
  return QStringLiteral("Scan incomplete, files unread ");
}

QString FinishedStatus(bool Stopped, bool Unread) {
  // A stop outranks unread items, so a stopped scan with unread files still reads "SCAN STOPPED".
  return T(Stopped ? "SCAN STOPPED" : (Unread ? "SCAN INCOMPLETE" : "SCAN COMPLETE"));
}

// Remove-all is offered only when the scan ran to its end.
bool OfferRemoveAll(bool Stopped) { return !Stopped; }

namespace {

// "Not scanned: 1 temporary folder, 3 empty files" (translated), empty when nothing was left out.
QString SkipList(const TScanSkipInfo& Skips) {
  // The table fixes the order of the parts. Each count chooses its singular text only when it is
  // exactly 1, and counts of 0 or below are left out.
  const struct {
    int Count;
    const char* One;
    const char* Many;
  } Items[] = {
      {Skips.TempFolders, "%1 temporary folder", "%1 temporary folders"},
      {Skips.SystemFolders, "%1 system folder", "%1 system folders"},
      {Skips.TrashFolders, "%1 folder in the Trash", "%1 folders in the Trash"},
      {Skips.UnreadableFolders, "%1 unreadable folder", "%1 unreadable folders"},
      {Skips.EmptyFiles, "%1 empty file", "%1 empty files"},
      {Skips.SymLinks, "%1 symbolic link", "%1 symbolic links"},
      {Skips.HiddenFiles, "%1 hidden file", "%1 hidden files"},
      {Skips.HiddenFolders, "%1 hidden folder", "%1 hidden folders"},
      {Skips.TempFiles, "%1 temporary file", "%1 temporary files"},
      {Skips.SystemFiles, "%1 system file", "%1 system files"},
      {Skips.CompressedFiles, "%1 compressed file", "%1 compressed files"},
      {Skips.MaskFiles, "%1 file outside the file masks", "%1 files outside the file masks"},
      {Skips.SizeLimitFiles, "%1 file outside the size limits", "%1 files outside the size limits"},
      {Skips.HardLinkFiles, "%1 file with several hard links", "%1 files with several hard links"},
      {Skips.SpecialFiles, "%1 pipe, socket or device", "%1 pipes, sockets or devices"},
      {Skips.NoTagFiles, "%1 file without music tags", "%1 files without music tags"},
      {Skips.RepeatedFolders, "%1 folder already scanned under another path",
       "%1 folders already scanned under other paths"},
      {Skips.NotMailboxFiles, "%1 file that is no mailbox", "%1 files that are no mailboxes"},
  };
  QStringList Parts;
  for (const auto& I : Items)
    if (I.Count > 0) Parts << T(I.Count == 1 ? I.One : I.Many).arg(FormatThousands(I.Count));
  // Source-specific kinds follow the fixed ones in the order the scan supplied them, each with its
  // own singular and plural text.
  for (const TNotScannedKind& K : Skips.SourceKinds)
    if (K.Count > 0) Parts << ZuqTranslate(K.Count == 1 ? K.One : K.Many).arg(FormatThousands(K.Count));
  if (Parts.isEmpty()) return QString();
  return T("Not scanned:") + QLatin1Char(' ') + Parts.join(QStringLiteral(", "));
}

}  // namespace

namespace {

// "3 files could not be read and were not compared: <why the first could not>" (translated), empty when every
// item was read.
QString UnreadNote(const TScanSkipInfo& Skips) {
  // The wording depends on mode and count: a single item states its cause, while the plural form
  // states the cause of the first item only.
  if (Skips.UnreadableFiles <= 0) return QString();
  const bool One = Skips.UnreadableFiles == 1;
  const char* Text;
  if (IsMailMode(Skips.Mode))
    Text = One ? "%1 message could not be read and was not compared: %2"
               : "%1 messages could not be read and were not compared; the first: %2";
  else if (IsContactMode(Skips.Mode))
    Text = One ? "%1 contact could not be read and was not compared: %2"
               : "%1 contacts could not be read and were not compared; the first: %2";
  else
    Text = One ? "%1 file could not be read and was not compared: %2"
               : "%1 files could not be read and were not compared; the first: %2";
  QString Why = Skips.UnreadableReason.trimmed();
  // A blank reason is replaced, so %2 always has text.
  if (Why.isEmpty()) Why = T("the log names the cause");
  return T(Text).arg(FormatThousands(Skips.UnreadableFiles), Why);
}

// "7 tracks under /media/usb, which does not exist: a drive not mounted?" (translated) for each top folder that
// is missing or empty, the most tracks first, at most AMost lines (the rest said in one); a folder that cannot be
// a drive is named plainly. The tracks missing from folders that are there close the list, so its figures add up.
QStringList MissingFolderLines(const TScanSkipInfo& Skips, int AMost) {
  // The folders are copied and sorted by track count, largest first; the stable sort keeps equal
  // counts in the scan's order.
  auto Folders = Skips.MissingFolders;
  std::stable_sort(Folders.begin(), Folders.end(), [](const auto& A, const auto& B) { return A.Files > B.Files; });
  QStringList Out;
  int Rest = 0, RestFolders = 0;
  // One folder more is shown rather than said as "1 other".
  const qsizetype Shown = qsizetype(Folders.size()) <= AMost + 1 ? qsizetype(Folders.size()) : AMost;
  for (const auto& F : Folders) {
    if (Out.size() >= Shown) {
      Rest += F.Files;
      ++RestFolders;
      continue;
    }
    const bool One = F.Files == 1;
    // An empty folder always suggests an unmounted drive. A missing folder does so only when
    // MayBeUnmountedDrive says the path could be one; otherwise it is named plainly.
    const char* Text = F.Empty ? (One ? "%1 track under %2, which is empty: a drive not mounted?"
                                      : "%1 tracks under %2, which is empty: a drive not mounted?")
                       : MayBeUnmountedDrive(F.Folder, false)
                           ? (One ? "%1 track under %2, which does not exist: a drive not mounted?"
                                  : "%1 tracks under %2, which does not exist: a drive not mounted?")
                           : (One ? "%1 track under %2, which does not exist." : "%1 tracks under %2, which does not exist.");
    Out << T(Text).arg(FormatThousands(F.Files), F.Folder);
  }
  if (RestFolders > 0)
    Out << T(Rest == 1 ? "%1 more track under %2 other folders that are missing or empty."
                       : "%1 more tracks under %2 other folders that are missing or empty.")
               .arg(FormatThousands(Rest), FormatThousands(RestFolders));
  // This line is added only when some folder was listed, so it completes the sum shown above it
  // rather than standing alone.
  if (Skips.MissingFromPresentFolders > 0 && !Folders.empty())
    Out << T(Skips.MissingFromPresentFolders == 1 ? "%1 track is missing from its folder, which is there."
                                                  : "%1 tracks are missing from their folders, which are there.")
               .arg(FormatThousands(Skips.MissingFromPresentFolders));
  return Out;
}

// "3 files unread" (translated) for the status bar, empty when every item was read.
QString UnreadStatus(const TScanSkipInfo& Skips) {
  // Short status-bar form of UnreadNote, with the same mode and count choices and no cause,
  // pointing to the log instead.
  if (Skips.UnreadableFiles <= 0) return QString();
  const bool One = Skips.UnreadableFiles == 1;
  const char* Text = IsMailMode(Skips.Mode)      ? (One ? "%1 message unread (see the log)." : "%1 messages unread (see the log).")
                     : IsContactMode(Skips.Mode) ? (One ? "%1 contact unread (see the log)." : "%1 contacts unread (see the log).")
                                                 : (One ? "%1 file unread (see the log)." : "%1 files unread (see the log).");
  return T(Text).arg(FormatThousands(Skips.UnreadableFiles));
}

}  // namespace

QString ScanNote(bool Stopped, int Files, const TScanSkipInfo& Skips, bool LogLists) {
  // The note is built as lines joined by newlines, in this order: stop, unread items, skip list,
  // the repeated-folder and non-mailbox examples, tracks without local files and their folders,
  // unused path keys, refused locations.
  QStringList Lines;
  // A picture scan stops while it reads the pictures: what it says is how many it read, not how many it found.
  if (Stopped && Skips.PicturesRead >= 0)
    Lines << T("The scan was stopped after reading %1 of %2 pictures: these results are incomplete.")
                 .arg(FormatThousands(Skips.PicturesRead), FormatThousands(Skips.PicturesFound));
  else if (Stopped)
    Lines << T("The scan was stopped after looking at %1 files: these results are incomplete.").arg(FormatThousands(Files));
  if (const QString Unread = UnreadNote(Skips); !Unread.isEmpty()) Lines << Unread;
  const QString List = SkipList(Skips);
  // LogLists decides whether to say the log lists the skipped items or to point to the option that
  // would log them.
  if (!List.isEmpty())
    Lines << List + QStringLiteral(". ") +
                 T(LogLists ? "See the options; the log lists them."
                            : "See the options; logging of skipped folders and files lists them.");
  // These folders are already counted in the skip list; this line names one example and the folder
  // it repeats.
  if (Skips.RepeatedFolders > 0)
    Lines << T("\"%1\" was not scanned: it has the device and inode of \"%2\", which was scanned.")
                 .arg(Skips.RepeatedExample, Skips.RepeatedFirst);
  if (Skips.NotMailboxFiles > 0)
    Lines << T("\"%1\" was not scanned: it is no mailbox, its first line starts no mail: \"%2\".")
                 .arg(Skips.NotMailboxExample, Skips.NotMailboxLine);
  if (Skips.NoLocalFiles > 0) {
    QString Line = T(Skips.NoLocalFiles == 1 ? "%1 track of the library has no file on this system, at \"%2\"."
                                             : "%1 tracks of the library have no file on this system, the first at \"%2\".")
                       .arg(FormatThousands(Skips.NoLocalFiles), Skips.NoLocalExample);
    // Advice to map folders only while no key is set: a key that is set but matches nothing is told below.
    if (Skips.PathKeys == 0)
      Line += QLatin1Char(' ') +
              T("A library from another computer needs its folders mapped to local ones: the keys ITunesPathFrom1 "
                "(the library's folder) and ITunesPathTo1 (the folder here) in the [Sources] section of the "
                "settings file.");
    Lines << Line;
    // At most five folders are named, or six when there are exactly six (see MissingFolderLines).
    for (const QString& Folder : MissingFolderLines(Skips, 5)) Lines << Folder;
  }
  // Each path key that is set but matched nothing gets its own explanation, whether or not any
  // track lacked a local file.
  for (const QString& Key : Skips.UnusedPathKeys)
    Lines << T("The key %1 matches no track location of the library: it names the library's folder as the library "
               "writes it (a file: URL as its Music Folder key, or a path such as /Users/anna/Music).")
                 .arg(Key);
  if (Skips.RefusedLocations > 0)
    Lines << T(Skips.RefusedLocations == 1
                   ? "%1 track of the library is not used: its location \"%2\" names no single file (the log says why)."
                   : "%1 tracks of the library are not used: their locations name no single file, the first \"%2\" (the "
                     "log says why).")
                 .arg(FormatThousands(Skips.RefusedLocations), Skips.RefusedExample);
  return Lines.join(QLatin1Char('\n'));
}

QString ScanStatusNote(bool Stopped, const TScanSkipInfo& Skips) {
  // One-line counterpart of ScanNote for the status bar: the same facts in shorter words, joined
  // by two spaces.
  QStringList Parts;
  if (Stopped) Parts << T("Scan stopped: the results are incomplete.");
  if (const QString Unread = UnreadStatus(Skips); !Unread.isEmpty()) Parts << Unread;
  const QString List = SkipList(Skips);
  if (!List.isEmpty()) Parts << List + QLatin1Char('.');
  if (Skips.NoLocalFiles > 0) {
    // The line is short: where the tracks went missing comes first, the keys that map folders only while none
    // is set and no folder is named.
    if (!Skips.MissingFolders.empty()) {
      auto Folders = Skips.MissingFolders;
      std::stable_sort(Folders.begin(), Folders.end(), [](const auto& A, const auto& B) { return A.Files > B.Files; });
      QStringList Where;
      int More = 0;
      // With more than three folders, only the two largest are named and the rest are summed into
      // "more". Example: counts 10, 5, 3, 1 give "10 under …, 5 under …, 4 more". Three or fewer
      // folders are all named.
      for (const auto& F : Folders) {
        if (Where.size() >= 2 && Folders.size() > 3)
          More += F.Files;
        else
          Where << T(F.Empty ? "%1 under %2 (empty)" : "%1 under %2 (missing)").arg(FormatThousands(F.Files), F.Folder);
      }
      if (More > 0) Where << T("%1 more").arg(FormatThousands(More));
      if (Skips.MissingFromPresentFolders > 0)
        Where << T("%1 in folders that are there").arg(FormatThousands(Skips.MissingFromPresentFolders));
      Parts << T(Skips.NoLocalFiles == 1 ? "%1 track has no file on this system: %2."
                                         : "%1 tracks have no file on this system: %2.")
                   .arg(FormatThousands(Skips.NoLocalFiles), Where.join(QStringLiteral(", ")));
    } else if (Skips.PathKeys == 0) {
      Parts << T(Skips.NoLocalFiles == 1 ? "%1 track has no file on this system (ITunesPathFrom1/ITunesPathTo1)."
                                         : "%1 tracks have no file on this system (ITunesPathFrom1/ITunesPathTo1).")
                   .arg(FormatThousands(Skips.NoLocalFiles));
    } else {
      Parts << T(Skips.NoLocalFiles == 1 ? "%1 track has no file on this system." : "%1 tracks have no file on this system.")
                   .arg(FormatThousands(Skips.NoLocalFiles));
    }
  }
  for (const QString& Key : Skips.UnusedPathKeys)
    Parts << T("%1 matches no track location.").arg(Key.left(Key.indexOf(QLatin1Char('='))));
  if (Skips.RefusedLocations > 0)
    Parts << T(Skips.RefusedLocations == 1 ? "%1 track location not used (see the log)."
                                           : "%1 track locations not used (see the log).")
                 .arg(FormatThousands(Skips.RefusedLocations));
  return Parts.join(QStringLiteral("  "));
}

QString Step4Caption(int RunTag, bool FirstScan) {
  // Odd run tags name the action in progress. Any other tag, including the even "complete" tags,
  // falls back to the idle step-2 caption.
  switch (RunTag) {
    case 1: return QStringLiteral("Moving files    ");
    case 3: return QStringLiteral("Replacing files    ");
    case 5: return QStringLiteral("Merging files    ");
    case 7: return QStringLiteral("Renaming files    ");
    case 9: return QStringLiteral("Deleting files    ");
    default: return Step2IdleCaption(FirstScan);
  }
}

// Hidden for tags 1–4 and 7–10, which are moving, replacing, renaming and deleting and their
// completions. Visible for 5 and 6 (merging) and for any other tag, including 0.
bool StopAreaVisible(int RunTag) { return !((RunTag >= 1 && RunTag <= 4) || (RunTag >= 7 && RunTag <= 10)); }

// =========================================================================================================
// Progress

void ScanInfoToStatusInfo(const TScanInfo& Info, TScanEngineStatusInfo& Status) {
  Status.Path = Info.ScanPath;
  // Only the low byte is kept, which holds the whole 0–100 range.
  Status.PercentComplete = static_cast<std::uint8_t>(Info.PercentComplete & 0xFF);
  Status.FilesScanned = Info.ItemsScanned;
  // ssNone and any status not listed are shown as scanning.
  switch (Info.Status) {
    case ssProcessing: Status.EngineStatus = esProcessing; break;
    case ssBuildingList: Status.EngineStatus = esBuildingList; break;
    case ssStopping: Status.EngineStatus = esStopping; break;
    case ssNone:
    case ssScanning:
    default: Status.EngineStatus = esScanning; break;
  }
  // The scan info carries no cancel flag or time estimate, so both are reset here and not carried
  // over.
  Status.Cancel = false;
  Status.TimeRemainingInSeconds = 0;
}

QString FormatElapsed(double Days) {
  // Zero, negative and NaN inputs show as zero.
  if (!(Days > 0)) return QStringLiteral("00:00:00");
  // The 1e-6 keeps a product landing just below a whole second from losing it. For example, 1.0 /
  // 86400.0 * 86400.0 may come out as 0.99999…, which still floors to 1 second. Days 0.5 gives
  // 43200 seconds, shown as 12:00:00.
  const std::int64_t Seconds = static_cast<std::int64_t>(std::floor(Days * 86400.0 + 1e-6));
  // Hours wrap at 24, so a run of 25 hours shows 01:00:00.
  const int H = static_cast<int>((Seconds / 3600) % 24);
  const int M = static_cast<int>((Seconds % 3600) / 60);
  const int S = static_cast<int>(Seconds % 60);
  return QString::asprintf("%02d:%02d:%02d", H, M, S);
}

TProgressTexts ProgressTexts(const TScanEngineStatusInfo& Info) {
  // Each status fills the texts for the status bar, the wait window, the progress image and the
  // step-2 caption. A cancel request replaces them all with the stopping text while keeping the
  // percentage.
  TProgressTexts R;
  const QString Stopping = T("Stopping ...");
  auto Percent = [](int N) { return QStringLiteral(" (") + QString::number(N) + QStringLiteral("%)"); };
  switch (Info.EngineStatus) {
    case esScanning:
      R.Changed = true;
      R.StatusTextSet = true;
      if (Info.Cancel) {
        R.StatusText = Stopping;
        R.WaitText = Stopping;
        R.ProgressStatus = T("STOPPING");
        R.Step2Caption = Stopping;
      } else {
        R.StatusText = Info.Path;
        R.WaitText = T("Scanning ...");
        R.ProgressStatus = T("SCANNING");
        R.Step2Caption = T("Scanning ...");
      }
      R.FilesScannedSet = true;
      R.FilesScanned = CountText(Info.FilesScanned);
      break;
    case esProcessing: {
      // Phases strictly between spWalk and spDone are the steps of a file scan. They use the
      // step's own percentage instead of the overall one.
      if (Info.Phase > spWalk && Info.Phase < spDone) {
        // A file scan names its step, and the bar and ring show the step's own share, which only grows.
        const QString Step = Info.Phase == spSizes         ? T("Grouping files by size")
                             : Info.Phase == spReading     ? T("Reading files")
                             : Info.Phase == spByteCompare ? T("Comparing bytes")
                                                           : T("Grouping duplicates");
        // An unknown (negative) step percentage sets the bar to 0, and WaitText then leaves the
        // percentage out.
        const int N = std::max(Info.PhasePercent, 0);
        R.Changed = true;
        R.StatusTextSet = true;
        R.Percent = N;
        if (Info.Cancel) {
          R.StatusText = Stopping;
          R.WaitText = Stopping + Percent(N);
          R.ProgressStatus = T("STOPPING");
          R.Step2Caption = Stopping;
        } else {
          R.StatusText = Info.Path.isEmpty() ? Step : Step + QStringLiteral(": ") + Info.Path;
          R.WaitText = Step + QStringLiteral(" ...") + (Info.PhasePercent >= 0 ? Percent(N) : QString());
          R.ProgressStatus = T("PROCESSING");
          R.Step2Caption = Step + QStringLiteral(" ...");
        }
        R.FilesScannedSet = true;
        R.FilesScanned = CountText(Info.FilesScanned);
        break;
      }
      if (Info.PercentComplete >= 100) break;  // dropped: never "Processing" at 100 %
      const int N = Info.PercentComplete;
      R.Changed = true;
      R.StatusTextSet = true;
      R.Percent = N;
      if (Info.Cancel) {
        R.StatusText = Stopping;
        R.WaitText = Stopping + Percent(N);
        R.ProgressStatus = T("STOPPING");
        R.Step2Caption = Stopping;
      } else {
        // The colon form is derived from the translated "Processing ...". "..." becomes ": ",
        // giving "Processing : ", then the path is appended, and " :" is collapsed, so the result
        // reads "Processing: <path>".
        QString S = T("Processing ...");
        S.replace(QStringLiteral("..."), QStringLiteral(": "));
        S += Info.Path;
        S.replace(QStringLiteral(" :"), QStringLiteral(":"));
        R.StatusText = S;
        R.WaitText = T("Processing ...") + Percent(N);
        R.ProgressStatus = T("PROCESSING");
        R.Step2Caption = T("Processing ...");
      }
      R.FilesScannedSet = true;
      R.FilesScanned = CountText(Info.FilesScanned);
      break;
    }
    case esBuildingList:
      R.Changed = true;
      R.StatusTextSet = true;
      R.StatusText = T("Building list ...");
      // Building the list always shows a full bar.
      R.WaitText = T("Building list ...") + Percent(100);
      R.ProgressStatus = T("BUILDING LIST");
      R.Step2Caption = T("Building list ...");
      R.Percent = 100;
      break;
    case esStopping:
      R.Changed = true;
      R.StatusTextSet = true;
      R.StatusText = Stopping;
      R.WaitText = Stopping;
      R.ProgressStatus = T("STOPPING");
      R.Step2Caption = Stopping;
      // Stopping resets the bar to 0 percent.
      R.Percent = 0;
      break;
  }
  return R;
}

void TRemainingTime::Reset() {
  fTimeRemain = 0;
  fLastInfoTimeRemaining = 0;
  fVisible = false;
}

bool TRemainingTime::Update(const TScanEngineStatusInfo& Info) {
  // During file-scan steps, visibility follows PhaseSecondsLeft on every update, so the time can
  // disappear again when a step cannot estimate it.
  if (Info.EngineStatus == esProcessing && Info.Phase > spWalk && Info.Phase < spDone) {
    // A file scan's steps: the time left shows only while a step can tell it (its bytes to read are known).
    fVisible = Info.PhaseSecondsLeft >= 0;
    // The engine's value is taken only when it differs from the last one received. Repeats of an
    // old estimate therefore do not undo the countdown Tick has made since.
    if (fVisible && Info.PhaseSecondsLeft != fLastInfoTimeRemaining) {
      fLastInfoTimeRemaining = Info.PhaseSecondsLeft;
      fTimeRemain = Info.PhaseSecondsLeft;
    }
    return fVisible;
  }
  // In other phases the time is shown once a positive estimate arrives below 98 percent. Nothing
  // here hides it again; only Reset does.
  if (Info.TimeRemainingInSeconds > 0 && Info.PercentComplete < 98) {
    fVisible = true;
    if (Info.TimeRemainingInSeconds != fLastInfoTimeRemaining) {
      fLastInfoTimeRemaining = Info.TimeRemainingInSeconds;
      fTimeRemain = Info.TimeRemainingInSeconds;
    }
  }
  return fVisible;
}

void TRemainingTime::Tick() {
  // Counts down one second per call and stops at zero.
  if (fTimeRemain > 0) --fTimeRemain;
}

QString TRemainingTime::Text() const { return T("Time Remaining:") + QStringLiteral(" ") + FormatSeconds(fTimeRemain); }

TProgressImage ProgressImage(int Percent, int RunTag) {
  TProgressImage R;
  // The percentage is clamped to 0–100 for every tag.
  R.Percent = std::clamp(Percent, 0, 100);
  R.RunTag = RunTag;
  // Even tags 2–10 are finished actions and odd tags 1–9 are running ones. Any other tag returns
  // with no status set.
  switch (RunTag) {
    case 2: R.Status = T("MOVE COMPLETE"); break;
    case 4: R.Status = T("REPLACE COMPLETE"); break;
    case 6: R.Status = T("MERGE COMPLETE"); break;
    case 8: R.Status = T("RENAME COMPLETE"); break;
    case 10: R.Status = T("DELETE COMPLETE"); break;
    case 1:
    case 3:
    case 5:
    case 7:
    case 9: R.Status = T("PROCESSING"); break;
    default: return R;
  }
  R.StatusSet = true;
  if (RunTag % 2 == 0) R.RunTag = 0;  // a finished action's caption is shown once
  return R;
}

// =========================================================================================================
// Summary

TSummaryInfo ToSummaryInfo(const TScanEngineSummaryInfo& Info) {
  // Field-for-field copy from the engine's summary; ToEngineSummaryInfo below is its exact
  // inverse.
  TSummaryInfo S;
  S.TotalItemsCount = Info.TotalFiles;
  S.OriginalItemsCount = Info.OriginalFiles;
  S.OriginalItemsSize = Info.OriginalSize;
  S.DuplicateItemsCount = Info.DuplicateFiles;
  S.DuplicateItemsSize = Info.DuplicateSize;
  S.SpaceGivenBack = Info.SpaceGivenBack;
  return S;
}

TScanEngineSummaryInfo ToEngineSummaryInfo(const TSummaryInfo& Info) {
  TScanEngineSummaryInfo S;
  S.TotalFiles = Info.TotalItemsCount;
  S.OriginalFiles = Info.OriginalItemsCount;
  S.OriginalSize = Info.OriginalItemsSize;
  S.DuplicateFiles = Info.DuplicateItemsCount;
  S.DuplicateSize = Info.DuplicateItemsSize;
  S.SpaceGivenBack = Info.SpaceGivenBack;
  return S;
}

QString OriginalsText(int Originals, int Duplicates) {
  // Leading space, then originals and duplicates, e.g. Originals 12 and Duplicates 3 give " 12 +
  // 3".
  return QStringLiteral(" ") + FormatThousands(Originals) + QStringLiteral(" + ") + FormatThousands(Duplicates);
}

QString SizeStatsText(std::int64_t Size, std::int64_t GivenBack) {
  QString S = QStringLiteral(" ") + FormatFileSize(Size);
  // The given-back part is added only when some space was actually freed.
  if (GivenBack > 0) S += QStringLiteral("  (") + GivenBackText(GivenBack) + QLatin1Char(')');
  return S;
}

QString GivenBackText(std::int64_t Bytes) {
  // The translated template uses a %s placeholder, filled by plain replacement instead of arg().
  return T("given back: %s").replace(QStringLiteral("%s"), FormatFileSize(Bytes));
}

QString CountText(int Count) { return QStringLiteral(" ") + FormatThousands(Count); }

QString MasterFilesStep2Text(int Total, int Groups, int Fewest, int Most) {
  // Example: Total 10, Groups 4, Fewest 2, Most 3 gives "Master files: 10 in 4 groups, 2 to 3 in
  // each group". When Fewest equals Most, the template has no %4, so the second arg() is skipped.
  if (Total <= 0) return QString();
  const QString Template = Fewest == Most ? T("Master files: %1 in %2 groups, %3 in each group")
                                          : T("Master files: %1 in %2 groups, %3 to %4 in each group");
  QString S = Template.arg(FormatThousands(Total), FormatThousands(Groups), FormatThousands(Fewest));
  return Fewest == Most ? S : S.arg(FormatThousands(Most));
}

QString MasterFilesFooterText(int InGroup, int Total) {
  // A negative InGroup means no group is current, so only the total is shown.
  if (InGroup < 0) return QStringLiteral(" ") + T("Master files: %1").arg(FormatThousands(Total));
  return QStringLiteral(" ") +
         T("Master files: %1 in this group, %2 in all").arg(FormatThousands(InGroup), FormatThousands(Total));
}

TScanCounters ScanCounters(const TSummaryInfo& Info, std::uint8_t Mode) {
  TScanCounters C;
  // The singular caption is chosen only when exactly one item was scanned, and the wording follows
  // the mode (emails, contacts or files).
  const bool One = Info.TotalItemsCount == 1;
  if (IsMailMode(Mode))
    C.ScannedCaption = T(One ? "Email Scanned" : "Emails Scanned");
  else if (IsContactMode(Mode))
    C.ScannedCaption = T(One ? "Contact Scanned" : "Contacts Scanned");
  else
    C.ScannedCaption = T(One ? "File Scanned" : "Files Scanned");
  C.DuplicatesCaption = T(Info.DuplicateItemsCount == 1 ? "Duplicate Found" : "Duplicates Found");
  C.Duplicates = FormatThousands(static_cast<long double>(Info.DuplicateItemsCount));
  C.Scanned = FormatThousands(static_cast<long double>(Info.TotalItemsCount));
  QString Unit, Number;
  // The duplicates' size is split into a number and a unit for separate labels. The unit is
  // trimmed of the padding SplitFileSize leaves.
  SplitFileSize(Unit, Number, Info.DuplicateItemsSize);
  C.SpaceNumber = Number;
  C.SpaceUnit = Unit.trimmed();
  C.SpaceCaption = T("Space Used");
  if (Info.SpaceGivenBack > 0) C.SpaceCaption += QLatin1Char('\n') + GivenBackText(Info.SpaceGivenBack);
  // Remove and save are shown only when duplicates were found. Saving the scan also depends on
  // CanSaveScan for the mode.
  C.RemoveSaveVisible = Info.DuplicateItemsCount > 0;
  C.SaveScanVisible = CanSaveScan(Mode);
  return C;
}

double CounterWidth(double NumberWidth, double CaptionWidth) {
  // The width is at least 186, or else the wider of the number and the caption plus 5.
  return std::max({186.0, NumberWidth + 5, CaptionWidth + 5});
}

// =========================================================================================================
// Pie chart and legend

int PieCompare(const TPieStatInfo& Left, const TPieStatInfo& Right) {
  // Values closer than 0.001 compare equal. Rounded shares such as 12.34 and 12.3405 are therefore
  // a tie.
  if (std::abs(Left.Value - Right.Value) < 0.001) return 0;
  return Left.Value > Right.Value ? 1 : -1;
}

QString FormatPercent(double Value) {
  // "##0.##": two decimals at most, trailing zeros dropped, at least one digit before the point.
  QString S = QString::number(std::round(Value * 100.0) / 100.0, 'f', 2);
  if (S.contains(u'.')) {
    while (S.endsWith(u'0')) S.chop(1);
    if (S.endsWith(u'.')) S.chop(1);
  }
  if (S == QStringLiteral("-0")) S = QStringLiteral("0");
  return S.replace(u'.', ShownNumberLocale().decimalPoint()) + QStringLiteral("%");
}

QRgb CategoryColor(int Id) {
  // Ids 1–6 match the categories of CategoryName. Id 0 (All Files) and any other id share the
  // fallback colour.
  switch (Id) {
    case 1: return 0xFFFF6EE3;
    case 2: return 0xFFFF6B6B;
    case 3: return 0xFF2AFDA9;
    case 4: return 0xFFF9ED73;
    case 5: return 0xFF56AFFA;
    case 6: return 0xFF6F69FE;
    default: return 0xFFA3A3A3;
  }
}

const char* CategoryName(int Id) {
  // Indexes 0–6 follow the category ids; any other id gives an empty name.
  static const char* const Names[] = {"All Files", "Archives", "Documents", "Music", "Pictures", "Video", "Other"};
  return Id >= 0 && Id <= 6 ? Names[Id] : "";
}

const char* CategoryLegendLayout(int Id) {
  static const char* const Names[] = {"",           "layLegArchive", "layLegDocum", "layLegMusic",
                                      "layLegPict", "layLegVideo",   "layLegOther"};
  // Slot 0 (All Files) has no legend entry, so only ids 1–6 return an object name.
  return Id >= 1 && Id <= 6 ? Names[Id] : "";
}

const char* CategoryLegendValue(int Id) {
  static const char* const Names[] = {"",
                                      "lbLegArhiveVal",
                                      "lbLegDocumVal",
                                      "lbLegMusicValue",
                                      "lbLegPictValue",
                                      "lbLegVideoValue",
                                      "lbLegOtherValue"};
  return Id >= 1 && Id <= 6 ? Names[Id] : "";
}

TStatsCache EmptyStatsCache() {
  TStatsCache C;
  // -1 marks a category with no share. LegendEntries skips these slots, and PieEntries writes -1
  // back for categories it does not find.
  C.fill(-1);
  return C;
}

namespace {
// Ascending by PieCompare and then read from the end: the largest share first.
std::vector<TPieStatInfo> LargestFirst(std::vector<TPieStatInfo> List) {
  // The stable ascending sort keeps ties in id order, and reversing it puts them in reverse id
  // order. Example: ids 2 and 5 with equal shares end up 5, then 2.
  std::stable_sort(List.begin(), List.end(),
                   [](const TPieStatInfo& A, const TPieStatInfo& B) { return PieCompare(A, B) < 0; });
  std::reverse(List.begin(), List.end());
  return List;
}
}  // namespace

std::vector<TPieStatInfo> PieEntries(bool Recompute, const TCategoryStats& Stats, TStatsCache& Cache) {
  std::vector<TPieStatInfo> List;
  // Only categories 1–6 are charted; slot 0 of the cache is never touched here.
  for (int Id = 1; Id <= 6; ++Id) {
    bool Found = false;
    double Value = 0;
    if (Recompute) {
      // With no Stats callable, Found stays false and every slot becomes -1. A found value is
      // rounded to two decimals, e.g. 33.333 becomes 33.33.
      if (Stats) Value = Stats(static_cast<TFilterCategory>(Id), Found);
      Value = std::round(Value * 100.0) / 100.0;
    } else {
      Value = Cache[static_cast<std::size_t>(Id)];
      // Replaying the cache counts a value as found only when it is above 0. A 0 stored by an
      // earlier recompute is dropped here and reset to -1, although LegendEntries lists it until
      // then.
      Found = Value > 0;
    }
    if (Found) {
      List.push_back(TPieStatInfo{Id, Value, T(CategoryName(Id))});
      Cache[static_cast<std::size_t>(Id)] = Value;
    } else {
      Cache[static_cast<std::size_t>(Id)] = -1;
    }
  }
  return LargestFirst(std::move(List));
}

std::vector<TPieStatInfo> LegendEntries(const TStatsCache& Cache) {
  std::vector<TPieStatInfo> List;
  for (int Id = 1; Id <= 6; ++Id) {
    const double V = Cache[static_cast<std::size_t>(Id)];
    if (V != -1) List.push_back(TPieStatInfo{Id, V, T(CategoryName(Id))});
  }
  return LargestFirst(std::move(List));
}

TLegendLayout LegendLayout(int CellCount, double LegendWidth, double ChartHeight) {
  TLegendLayout L;
  // A negative cell count is treated as no cells.
  const int N = std::max(0, CellCount);
  const double W = N * LegendCellWidth;
  // When every cell fits in one row, the legend has a fixed height of 100 and is never hidden.
  if (LegendWidth >= W) {
    L.Columns = N;
    L.Rows = N > 0 ? 1 : 0;
    L.CenteredWidth = W;
    L.CenteredHeight = LegendCellHeight;
    L.LegendHeight = 100;
    return L;
  }
  // Otherwise the cells wrap at the number that fits across, at least one. Example: 6 cells with
  // room for 4 give 4 columns and 2 rows, with a height of two cells plus 36. The legend is hidden
  // when the chart is no taller than that.
  L.Columns = std::max(1, static_cast<int>(std::floor(LegendWidth / LegendCellWidth)));
  L.Rows = (N + L.Columns - 1) / L.Columns;
  L.LegendHeight = LegendCellHeight * L.Rows + 36;
  L.CenteredHeight = LegendCellHeight * L.Rows;
  L.CenteredWidth = LegendCellWidth * L.Columns;
  L.Hidden = ChartHeight <= L.LegendHeight;
  return L;
}

// =========================================================================================================
// Result grid: check marks

bool CheckAllState(int SelCount, int ActiveCount) { return SelCount > 0 && SelCount == ActiveCount; }

std::vector<int> RangeRows(int FromRow, int ToRow) {
  // A negative FromRow means there is no anchor, so only ToRow is returned. Otherwise both ends
  // are included, walking in either direction, e.g. (5, 2) gives 5, 4, 3, 2.
  std::vector<int> Rows;
  if (FromRow < 0) {
    Rows.push_back(ToRow);
    return Rows;
  }
  const int Step = ToRow >= FromRow ? 1 : -1;
  for (int R = FromRow;; R += Step) {
    Rows.push_back(R);
    if (R == ToRow) break;
  }
  return Rows;
}

std::vector<int> ApplyRangeCheck(int FromRow, int ToRow) {
  // The target state is the inverse of the first valid row's state, and every valid row in the
  // range is set to it. Example: rows 2–4 with row 2 checked all become unchecked. Invalid rows
  // are skipped and left out of the returned list.
  std::vector<int> Done;
  bool HaveTarget = false;
  bool Target = false;
  for (int Row : RangeRows(FromRow, ToRow)) {
    if (!EngineItemValid(Row)) continue;
    const PFileItem Item = EngineItem(Row);
    if (!HaveTarget) {
      Target = !GetItemSelected(Item);
      HaveTarget = true;
    }
    SetItemSelected(Item, Target);
    Done.push_back(Row);
  }
  return Done;
}

bool SetRowChecked(int Row, bool Checked) {
  // Returns false and changes nothing when the row has no valid engine item.
  if (!EngineItemValid(Row)) return false;
  SetItemSelected(EngineItem(Row), Checked);
  return true;
}

// =========================================================================================================
// Result grid: context menus

void PackFileListMenu(TFileListMenu& M, std::uint8_t Mode, bool ShowMediaLib) {
  // Turns the Enabled names into the ordered Packed list with dividers. Some items are put
  // regardless of Enabled: the media-library and music items, and miLastScan, which follows
  // miLoadFromFile and is greyed when not enabled.
  const QSet<QString> On(M.Enabled.begin(), M.Enabled.end());
  auto Is = [&](const char* Name) { return On.contains(QString::fromLatin1(Name)); };
  QStringList& P = M.Packed;
  auto Put = [&](const char* Name) { P << QString::fromLatin1(Name); };
  for (const char* Name :
       {"miFileProperties", "miOpenFileWithAssocProg", "miOpenWith", "miOpenFileFolder", "miOpenRecycleBin"})
    if (Is(Name)) Put(Name);
  // The first divider follows the open group, but not when miOpenWith is the only item enabled in
  // that group.
  if (Is("miFileProperties") || Is("miOpenFileWithAssocProg") || Is("miOpenFileFolder") || Is("miOpenRecycleBin"))
    Put("miDivider1");
  // Modes in this list get no media-library selection items. Media-library modes get only the
  // second of the two.
  if (ShowMediaLib && !InModes(Mode, {4, 5, 8, 9, 11, 12, 13})) {
    if (!IsMediaLibraryMode(Mode)) Put("miSelectITunesDup2");
    Put("miSelectWMPDup2");
  }
  if (IsMusicTagsMode(Mode) || IsMediaLibraryMode(Mode)) {
    Put("miLeaveMaxBitrateFL");
    Put("miLargestFL");
    Put("miMaxBitRateFL");
  }
  if (IsMusicTagsMode(Mode)) Put("miDivider5");
  if (Is("miDeleteFile")) {
    Put("miDeleteFile");
    Put("miDivider2");
  }
  bool AnyRemove = false;
  for (const char* Name : {"miRemoveByFolder", "miRemoveByFolderSub", "miRemoveByExtension", "miCleanResolved"}) {
    if (Is(Name)) {
      Put(Name);
      AnyRemove = true;
    }
  }
  // The third divider separates the remove group from the save/load group, so it is put only when
  // both groups have an item.
  if ((Is("miSaveToFile") || Is("miLoadFromFile") || Is("miLastScan")) && AnyRemove) Put("miDivider3");
  if (Is("miSaveToFile")) Put("miSaveToFile");
  if (Is("miSaveAllScanToFile")) Put("miSaveAllScanToFile");
  if (Is("miLoadFromFile")) {
    Put("miLoadFromFile");
    Put("miLastScan");
    if (!Is("miLastScan")) M.Greyed << QStringLiteral("miLastScan");
  }
  if (Is("miLoadSaveAllScan")) Put("miLoadSaveAllScan");
  if (Is("miSearchFilter")) {
    Put("miDivider4");
    Put("miSearchFilter");
  }
}

TFileListMenu FileListMenu(const TFileListMenuInput& In) {
  // Menus come in three families: modes 4, 5, 12 and 13; photo-library modes; and all others. In
  // every family, a list without rows leaves Enabled empty.
  TFileListMenu M;
  auto On = [&](const char* Name, bool Value) {
    if (Value) M.Enabled << QString::fromLatin1(Name);
  };
  const bool Valid = In.ItemValid;
  if (InModes(In.Mode, {4, 5, 12, 13})) {
    // Without rows these modes show no popup at all.
    if (!In.HasRows) return M;
    M.Popup = true;
    if (!In.OutlookExpress) {
      On("miOpenFileWithAssocProg", Valid && !In.ItemProcessed);
      On("miOpenFileFolder", Valid);
      On("miOpenRecycleBin", true);
    }
    On("miDeleteFile", Valid && !In.ItemProcessed);
    On("miRemoveByFolder", Valid);
    On("miRemoveByFolderSub", Valid);
    On("miCleanResolved", true);
  } else if (IsPhotoLibraryMode(In.Mode)) {
    if (!In.HasRows) return M;
    M.Popup = true;
    On("miOpenFileWithAssocProg", Valid && In.PhotoCanDisplayItems);
    On("miOpenFileFolder", Valid && In.PhotoCanDisplayFolders);
    On("miOpenRecycleBin", In.PhotoCanDisplayTrash);
    On("miDeleteFile", Valid);
    On("miRemoveByFolder", Valid);
    On("miRemoveByFolderSub", Valid);
    On("miCleanResolved", true);
  } else {
    // A file-mode list with no rows offers only the load-list menu, and nothing while a scanner
    // plugin is active.
    if (!In.HasRows) {
      if (In.ScannerPluginActive) return M;
      M.Popup = true;
      M.LoadListMenu = true;
      M.LoadLastEnabled = In.LastScanFileExists;
      return M;
    }
    M.Popup = true;
    // Properties, open and open-with need a valid item whose file exists.
    const bool Properties = Valid && In.FileExists;
    On("miFileProperties", Properties);
    On("miOpenFileWithAssocProg", Valid && Properties);
    On("miOpenWith", Valid && Properties);
    On("miOpenFileFolder", Valid && !In.VirtualPluginActive);
    On("miOpenRecycleBin", !In.VirtualPluginActive);
    // Delete also needs the item unprocessed, and either its file present or a virtual plugin
    // active, so plugin items can be deleted without a local file.
    On("miDeleteFile", Valid && !In.ItemProcessed && (Properties || In.VirtualPluginActive));
    On("miRemoveByFolder", Valid);
    On("miRemoveByFolderSub", Valid);
    On("miRemoveByExtension", Valid && In.HasExtension);
    On("miCleanResolved", true);
    On("miSaveToFile", !In.ScannerPluginActive);
    On("miLoadFromFile", !In.ScannerPluginActive);
    On("miSaveAllScanToFile", !In.ScannerPluginActive);
    On("miLoadSaveAllScan", !In.ScannerPluginActive);
    On("miLastScan", In.LastScanFileExists);
    On("miSearchFilter", true);
  }
  PackFileListMenu(M, In.Mode, In.ShowDuplicatesInMediaLib);
  return M;
}

TFileListMenu AddressCellMenu(bool ItemProcessed) {
  TFileListMenu M;
  // The fixed item set is packed for mode 5, which puts 5 among the modes without media-library
  // items. miOpenRecycleBin is always enabled here, so the first divider always appears.
  M.Popup = true;
  if (!ItemProcessed) M.Enabled << QStringLiteral("miOpenFileWithAssocProg") << QStringLiteral("miDeleteFile");
  M.Enabled << QStringLiteral("miOpenFileFolder") << QStringLiteral("miOpenRecycleBin")
            << QStringLiteral("miRemoveByFolder") << QStringLiteral("miRemoveByFolderSub")
            << QStringLiteral("miCleanResolved");
  // Contacts: no media-library or music items.
  PackFileListMenu(M, 5, false);
  return M;
}

// =========================================================================================================
// Filters and find-next

const char* CategoryButtonName(int Category) {
  // Indexes 0–6 follow the category ids of CategoryName, and out-of-range ids give an empty name.
  // CategoryCaptionName below has the same layout.
  static const char* const Names[] = {"btnAllFiles", "btnArchives", "btnDocuments", "btnMusic",
                                      "btnPictures", "btnVideo",    "btnOther"};
  return Category >= 0 && Category <= 6 ? Names[Category] : "";
}

const char* CategoryCaptionName(int Category) {
  static const char* const Names[] = {"Text9", "Text12", "Text17", "Text21", "Text24", "Text26", "Text28"};
  return Category >= 0 && Category <= 6 ? Names[Category] : "";
}

const char* CategoryButtonText(int Category) { return CategoryName(Category); }

bool RefreshFilter(TResultGridModel* Grid, TFilterCategory Category, bool SearchFilterShown) {
  // With the search filter shown, the category filter is applied in its search form and the search
  // is run again, returning its result. Otherwise only the category filter is set, and the result
  // is always true.
  if (SearchFilterShown) {
    EngineSetCategoryFilter(Grid, Category, true);
    return EngineFilterResults(Grid, SearchFilter);
  }
  EngineSetCategoryFilter(Grid, Category, false);
  return true;
}

bool FindNextMatch(TResultGridModel* Grid, int& AStartFrom, const TSearchFilterFiles& Filter) {
  // AStartFrom is raised to 0 if negative. Without an engine, or when the start lies past the last
  // row, nothing is searched.
  TScanEngine* E = GetScanEngine();
  const int N = EngineItemCount();
  if (AStartFrom < 0) AStartFrom = 0;
  if (!E || AStartFrom > N - 1) return false;
  // A long list is searched on a worker (zuqLongWork.h), over a copy of the rows' order; stopped, nothing is found.
  const std::vector<PFileItem> Rows(E->fFiles.List().begin() + AStartFrom, E->fFiles.List().end());
  std::size_t Hit = Rows.size();
  // The worker stops at the first match, and Hit keeps Rows.size() when none is found or the
  // search is stopped.
  RunLongWork(TLongWorkKind::lwFind, static_cast<int>(Rows.size()), [&](TWorkProgress& P) {
    P.Total = static_cast<std::int64_t>(Rows.size());
    for (std::size_t I = 0; I < Rows.size(); ++I) {
      const PFileItem Item = Rows[I];
      if (Item && Filter.IsFileSatisfy(Item->Name, Item->Size, Item->Modified, Item->DupGroup)) {
        Hit = I;
        return;
      }
      // Stopping and progress are checked every 8192 rows (I = 0, 8192, 16384, …) to keep the loop
      // cheap.
      if ((I & 0x1FFF) == 0) {
        if (P.Stopped()) return;
        P.Done = static_cast<std::int64_t>(I);
      }
    }
  });
  if (Hit >= Rows.size()) return false;
  // Hit indexes the copy, so the start is added back. Example: start 10 and a hit at index 3
  // select row 13 and set AStartFrom to 14, so the next search continues after the hit.
  const int Row = AStartFrom + static_cast<int>(Hit);
  if (Grid) Grid->SetSelectedRow(Row);
  AStartFrom = Row + 1;
  return true;
}

// =========================================================================================================
// Please-wait window

void TWaitProgressStack::Push(const QString& Text) { fTexts << Text; }

bool TWaitProgressStack::Pop() {
  // Returns true only when the last text goes, so the caller can close the window. Popping an
  // empty stack also returns true.
  if (fTexts.size() > 1) {
    fTexts.removeLast();
    return false;
  }
  fTexts.clear();
  return true;
}

void TWaitProgressStack::Clear() { fTexts.clear(); }

QString TWaitProgressStack::StatusText() const {
  // The first non-empty text from the bottom is returned, which is the oldest one pushed, not the
  // newest.
  for (const QString& S : fTexts)
    if (!S.isEmpty()) return S;
  return QString();
}

// =========================================================================================================
// Quote panel

namespace {
// Our own short notes about the program; the signatures name no one real.
const TQuote Quotes[QuoteCount] = {
    {"$APP_NAME$ found the copies I had forgotten about and left the originals exactly where they were.",
     "A home user"},
    {"Three steps: pick the folders, scan, fix. $APP_NAME$ keeps it that simple.", "A weekend photographer"},
    {"The pie chart showed me at a glance which kind of files was eating my disk.", "A music collector"},
    {"Undo saved my afternoon: one click and the moved files were back.", "An office assistant"},
    {"$APP_NAME$ scanned a whole archive drive while I made coffee.", "A small-business owner"},
};
// File-wide rotation index shared by the quote functions below; it starts at the first quote.
int gNextQuote = 0;
}  // namespace

const TQuote& Quote(int Index) {
  // Out-of-range indexes fall back to the first quote.
  if (Index < 0 || Index >= QuoteCount) Index = 0;
  return Quotes[Index];
}

int NextQuoteIndex() { return gNextQuote; }

void SetNextQuoteIndex(int Index) { gNextQuote = (Index >= 0 && Index < QuoteCount) ? Index : 0; }

int TakeQuoteIndex() {
  // Returns the current index and advances it, wrapping from the last quote back to 0.
  const int I = gNextQuote;
  gNextQuote = (I + 1) % QuoteCount;
  return I;
}

int QuoteLineCount(double TextWidth, double LabelWidth) {
  if (!(LabelWidth > 0) || !(TextWidth > 0)) return 1;
  // The epsilon keeps an exact multiple from gaining a line through rounding. Text 300 wide in a
  // label 100 wide gives 3 lines, and 301 gives 4. Non-positive or NaN widths give 1, and the
  // count is capped at 1000.
  const double Lines = std::ceil(TextWidth / LabelWidth - 1e-9);
  if (!(Lines >= 1)) return 1;
  if (Lines > 1000) return 1000;
  return static_cast<int>(Lines);
}

QStringList ImportedListFolders(const QStringList& ItemFolders) {
  QStringList Folders;
  Folders.reserve(ItemFolders.size());
  for (QString F : ItemFolders) {
    while (F.size() > 1 && F.endsWith(QLatin1Char('/'))) F.chop(1);
    if (!F.isEmpty()) Folders.append(F);
  }
  // Sorting first also makes the duplicate removal exact, so "/a/" and "/a" collapse into one
  // entry.
  Folders.sort();
  Folders.removeDuplicates();
  // Sorted, every folder comes after the folders it lies in; one is kept unless one of its parents was.
  QSet<QString> Kept;
  QStringList Outer;
  for (const QString& F : Folders) {
    bool Inside = false;
    // Each ancestor is tried from nearest to root, with a cut at 0 standing for "/". Example:
    // "/a", "/a/b", "/ab" keep "/a" and "/ab". Only "/a/b" is inside a kept folder, since
    // ancestors are cut at slashes and not at prefixes.
    for (qsizetype Cut = F.lastIndexOf(QLatin1Char('/')); Cut >= 0 && !Inside;
         Cut = Cut > 0 ? F.lastIndexOf(QLatin1Char('/'), Cut - 1) : -1)
      Inside = Kept.contains(Cut == 0 ? QStringLiteral("/") : F.left(Cut));
    if (!Inside) {
      Kept.insert(F);
      Outer.append(F);
    }
  }
  return Outer;
}

}  // namespace MainScanLogic
