#include "engine/zuqActionRunner.h"

#include <QThread>

#include <algorithm>
#include <exception>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "core/zuqUtilsFs.h"
#include "engine/zuqMediaLib.h"
#include "engine/zuqMemoryTrim.h"
#include "engine/zuqUndoJournal.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanResults.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqSystemError.h"

namespace {

struct TActionName {
  TRunnerAction Action;
  const char* Name;
  const char* WaitText;
};

const TActionName ActionNames[] = {
    {TRunnerAction::Trash, "trash", "Moving files to the Trash ..."},
    {TRunnerAction::DeletePermanently, "delete", "Deleting files ..."},
    {TRunnerAction::Move, "move", "Moving files ..."},
    {TRunnerAction::Rename, "rename", "Renaming files ..."},
    {TRunnerAction::SymbolicLink, "symlink", "Replacing files ..."},
    {TRunnerAction::HardLink, "hardlink", "Replacing files ..."},
    {TRunnerAction::ShareStorage, "share", "Sharing storage ..."},
};

void LogException(const char* Where, const std::exception& E) {
  GetLogger().WriteLog(QStringLiteral("[%1]: %2").arg(QLatin1String(Where), QString::fromUtf8(E.what())), lsvError);
}

// While a round runs, the file actions' own stop question (asked inside the trash run) hears this runner's Stop too.
class TStopHook {
 public:
  explicit TStopHook(const TActionRunner* Runner) : fSaved(ProcessingHooks.StopRequested) {
    ProcessingHooks.StopRequested = [Runner] { return Runner->StopRequested(); };
  }
  ~TStopHook() { ProcessingHooks.StopRequested = fSaved; }
  TStopHook(const TStopHook&) = delete;
  TStopHook& operator=(const TStopHook&) = delete;

 private:
  std::function<bool()> fSaved;
};

}  // namespace

QString RunnerActionName(TRunnerAction Action) {
  for (const TActionName& N : ActionNames)
    if (N.Action == Action) return QString::fromLatin1(N.Name);
  return QString();
}

bool RunnerActionFromName(const QString& Name, TRunnerAction& Action) {
  for (const TActionName& N : ActionNames)
    if (Name == QLatin1String(N.Name)) {
      Action = N.Action;
      return true;
    }
  return false;
}

const char* RunnerActionWaitText(TRunnerAction Action) {
  for (const TActionName& N : ActionNames)
    if (N.Action == Action) return N.WaitText;
  return "";
}

QString RunnerShownName(PFileItem Item) {
  if (!Item) return QString();
  if (!Item->NativeName.isNull() || !Item->NativePath.isNull()) return Item->ShownFullName();
  QString S;
  GetItemFullName(Item, S);
  return RemoveLongPathPrefix(S);
}

TRowOutcome LastRowOutcome(int Row, PFileItem Item, const QString& Name) {
  TRowOutcome O;
  O.Row = Row;
  O.Item = Item;
  O.Name = Name;
  O.Refused = true;
  O.Reason = GetLastActionErrorText();
  const int Code = GetLastActionError();
  O.SystemError = Code != 0 && O.Reason == twinlark::platform::SystemErrorMessage(Code) ? Code : 0;
  O.AnswerLost = GetLastActionAnswerLost();
  O.Gone = !O.AnswerLost && GetLastActionGone();
  O.InTrash = !O.AnswerLost && !O.Gone && GetLastActionInTrash();
  return O;
}

TActionRunner::TActionRunner(TScanEngine* Engine, TActionHistory& History, const TRunnerOptions& Options,
                             QObject* Parent)
    : QObject(Parent),
      fEngine(Engine),
      fHistory(History),
      fOptions(Options),
      // Each file's group is looked up in an index built once for the run, not by a walk of every row.
      fGroups(std::make_unique<TGroupIndexHold>(Engine)) {
  setObjectName(QStringLiteral("TActionRunner"));
  RowCount = [this] { return fEngine ? fEngine->ItemCount() : 0; };
  fGivenBefore = fEngine ? fEngine->SummaryInfo().SpaceGivenBack : 0;
}

TActionRunner::~TActionRunner() {
  if (fThread.joinable()) {
    RequestStop();
    fThread.join();
    ProcessingHooks.StopRequested = fSavedStopHook;
  }
  fGroups.reset();
  fRows = {};
  fActed = {};
  fAskedMedia = {};
  fRoundRefused = {};
  fAllRefused = {};
  fSourceFolders = {};
  // The run's lists and the group index are gone: the heap's free pages go back to the system, so the program's
  // memory falls back near where it was before the run.
  TrimFreedMemory();
}

void TActionRunner::TakeRows(std::vector<PFileItem> Rows) {
  fRows = std::move(Rows);
  fHasRows = true;
  RowCount = [this] { return static_cast<int>(fRows.size()); };
}

void TActionRunner::StartRound() {
  JoinRound();
  // The stop hook is set here, before the thread starts, and put back once it has ended: the thread that reads it
  // never sees it change.
  fSavedStopHook = ProcessingHooks.StopRequested;
  ProcessingHooks.StopRequested = [this] { return StopRequested(); };
  fRunning.store(true);
  fThread = std::thread([this] {
    fGate.Enter();
    try {
      BeginRound();
      RunRoundBody();
      EndRound();
    } catch (const std::exception& E) {
      LogException("ActionRunner", E);
    }
    fGate.Leave();
    fRunning.store(false);
    emit RoundFinished();
  });
}

void TActionRunner::JoinRound() {
  if (!fThread.joinable()) return;
  fThread.join();
  ProcessingHooks.StopRequested = fSavedStopHook;
  fSavedStopHook = nullptr;
}

bool TActionRunner::CombinedTrash() const {
  return fOptions.Action == TRunnerAction::Trash && (IsFileMode(fOptions.Mode) || IsMediaLibraryMode(fOptions.Mode));
}

bool TActionRunner::StopRequested() const { return fStop.load() || (ShouldStop && ShouldStop()); }

PFileItem TActionRunner::RowItem(int Row) const {
  if (fHasRows) return Row >= 0 && static_cast<std::size_t>(Row) < fRows.size() ? fRows[static_cast<std::size_t>(Row)] : nullptr;
  if (!fEngine || !fEngine->ItemValid(Row)) return nullptr;
  return fEngine->Item(Row);
}

bool TActionRunner::RowToProcess(int Row, PFileItem& Item) const {
  Item = RowItem(Row);
  return Item && GetItemSelected(Item) && !GetItemProcessed(Item);
}

int TActionRunner::CountRowsToProcess() const {
  int N = 0;
  const int Rows = RowCount();
  PFileItem Item = nullptr;
  for (int R = 0; R < Rows; ++R)
    if (RowToProcess(R, Item)) ++N;
  return N;
}

std::int64_t TActionRunner::SpaceGivenBack() const {
  return fEngine ? std::max<std::int64_t>(0, fEngine->SummaryInfo().SpaceGivenBack - fGivenBefore) : 0;
}

void TActionRunner::Progress(bool SecondHalf) {
  // The share of the round's chosen files handled so far; after the trash run's half, the second half.
  const qint64 Total = std::max(1, fRoundChosen);
  const qint64 Done = std::min<qint64>(fRoundHandled, Total);
  const int Percent = static_cast<int>(Done * 100 / Total);
  emit ProgressChanged(SecondHalf ? 50 + Percent / 2 : Percent, Done, fRoundChosen);
  // Between two files: a thread that waits to read the items goes first.
  fGate.Yield();
}

void TActionRunner::Told(int Row, PFileItem Item, const QString& Name, int FailedBefore) {
  TRowOutcome O;
  if (fBatch.FailCount > FailedBefore) {
    O = LastRowOutcome(Row, Item, Name);
    fRoundRefused.push_back(O);
  } else {
    O.Row = Row;
    O.Item = Item;
    O.Name = Name;
  }
  O.Done = GetItemProcessed(Item);
  if (O.Done) fActed.push_back(Item);
  ++fRoundHandled;
  emit RowFinished(O);
}

QString TActionRunner::SourceFolder(PFileItem Item) const {
  // Only a run that removes the folders it empties needs them.
  QString Folder;
  if (Settings.ScanOptions.Contains(soRemoveEmpty)) GetItemPath(Item, 2, Folder);
  return Folder;
}

void TActionRunner::NoteSourceFolder(const QString& Folder) {
  // The rows of one folder mostly follow each other: each folder is noted once, not once per file.
  if (Folder.isEmpty() || (!fSourceFolders.isEmpty() && fSourceFolders.constLast() == Folder)) return;
  fSourceFolders << Folder;
}

void TActionRunner::BeginRound() {
  // Every file of a round shares its batch time: undo takes the round back as one.
  fBatch.TriedCount = 0;
  fBatch.FailCount = 0;
  fBatch.StopReason.clear();
  fBatch.StopItem = nullptr;
  fBatch.BatchTime = NowDateTime();
  fRoundRefused.clear();
  fStop.store(false);
  fRoundChosen = CountRowsToProcess();
  fRoundHandled = 0;
  if (fRounds++ == 0) fSelected = fRoundChosen;
}

void TActionRunner::BeforeWaiting() { FlushUndoJournal(); }

void TActionRunner::EndRound() {
  // The last file's journal line is written with the round's end, not with a next file's.
  FlushUndoJournal();
  if (fBatch.SyncStarted) {
    FinalizeMediaLibSync();
    fBatch.SyncStarted = false;
  }
  fAllRefused.insert(fAllRefused.end(), fRoundRefused.begin(), fRoundRefused.end());
}

void TActionRunner::RunRow(int Row) {
  BeginRound();
  const TStopHook Hook(this);
  try {
    const PFileItem Item = RowItem(Row);
    if (Item && !GetItemProcessed(Item)) {
      const int FailedBefore = fBatch.FailCount;
      const QString Name = RunnerShownName(Item);
      const QString Folder = SourceFolder(Item);
      if (DeleteDuplicate(fEngine, Item, fOptions.Action == TRunnerAction::DeletePermanently, fBatch, fHistory))
        NoteSourceFolder(Folder);
      Told(Row, Item, Name, FailedBefore);
    }
  } catch (const std::exception& E) {
    LogException("ActionRunner", E);
  }
  EndRound();
}

void TActionRunner::RunRound() {
  BeginRound();
  const TStopHook Hook(this);
  try {
    RunRoundBody();
  } catch (const std::exception& E) {
    LogException("ActionRunner", E);
  }
  EndRound();
}

void TActionRunner::RunRoundBody() {
  {
    switch (fOptions.Action) {
      case TRunnerAction::Trash:
      case TRunnerAction::DeletePermanently:
        RunDeleteRound();
        break;
      case TRunnerAction::Move:
      case TRunnerAction::Rename:
      case TRunnerAction::SymbolicLink:
        RunFileRound();
        break;
      case TRunnerAction::HardLink:
        RunHardLinkRound();
        break;
      case TRunnerAction::ShareStorage:
        RunShareRound();
        break;
    }
  }
}

void TActionRunner::RunDeleteRound() {
  const bool Permanent = fOptions.Action == TRunnerAction::DeletePermanently;
  const bool TrashRun = CombinedTrash();
  // The media-library question is asked once per file acted on: not again in a later round over a file the trash
  // run left, and not for a file whose group refuses it (the refusal is what the user is told).
  auto AskMedia = [&](PFileItem Item, int R) {
    if (!AskMediaLibrary || !ItemNeedsMediaLibSync(Item)) return 1;
    if (std::binary_search(fAskedMedia.begin(), fAskedMedia.end(), Item)) return 1;
    if (DeleteRefused(fEngine, Item, Permanent)) return 1;
    const int A = WithItemsFree([&] { return AskMediaLibrary(Item, R); });
    if (A == 1) fAskedMedia.insert(std::upper_bound(fAskedMedia.begin(), fAskedMedia.end(), Item), Item);
    return A;
  };
  const int Rows = RowCount();
  // The trash run: the files of the checked rows go to the trash together, each still checked by the file actions;
  // those that did not go are handled one by one below.
  if (TrashRun) {
    std::vector<PFileItem> Items;
    for (int R = 0; R < Rows && !StopRequested(); ++R) {
      PFileItem Item = nullptr;
      if (!RowToProcess(R, Item)) continue;
      const int A = AskMedia(Item, R);
      if (A == 2) break;
      if (A == 11) continue;
      Items.push_back(Item);
    }
    try {
      // Progress and Stop stay live while the files go: the first half of the round.
      RecycleItems(fEngine, Items, &fBatch, [&](std::size_t Done) {
        emit ProgressChanged(static_cast<int>(Done * 50 / Items.size()), 0, fRoundChosen);
        fGate.Yield();
      });
    } catch (const std::exception& E) {
      LogException("RecycleItems", E);
    }
  }
  for (int R = 0; R < Rows; ++R) {
    const PFileItem Item = RowItem(R);
    if (!Item) continue;
    // A stop leaves the files not yet acted on; those the trash run took are still booked (no file is touched for
    // them), so their undo record and the log name them.
    if (StopRequested() && !GetItemRecycled(Item)) continue;
    // A file whose trash took the copy that stays along came back, and the run stops there: its row tells why.
    // A chosen file the trash run refused (or would refuse) is named with its own reason, never as not tried.
    if (!fBatch.StopReason.isEmpty() && !GetItemRecycled(Item) && Item != fBatch.StopItem) {
      if (GetItemSelected(Item) && !GetItemProcessed(Item) &&
          CountDeleteRefusal(fEngine, Item, Permanent, fBatch)) {
        fRoundRefused.push_back(LastRowOutcome(R, Item, RunnerShownName(Item)));
        ++fRoundHandled;
        emit RowFinished(fRoundRefused.back());
      }
      continue;
    }
    if (GetItemSelected(Item) && !GetItemProcessed(Item)) {
      if (!GetItemRecycled(Item)) {
        const int A = AskMedia(Item, R);
        if (A == 2) break;
        if (A == 11) continue;
      }
      const int FailedBefore = fBatch.FailCount;
      const QString Name = RunnerShownName(Item);
      const QString Folder = SourceFolder(Item);
      if (DeleteDuplicate(fEngine, Item, Permanent, fBatch, fHistory)) NoteSourceFolder(Folder);
      Told(R, Item, Name, FailedBefore);
    }
    // After the trash run's half, the rows booked and tried one by one fill the second half.
    Progress(TrashRun);
  }
}

void TActionRunner::RunFileRound() {
  // Two moves in a row get batch times at least a second apart, so undo tells their files apart.
  // The wait hears Stop, and the front end serves its input meanwhile (a progress of none done yet).
  if (fOptions.Action == TRunnerAction::Move)
    for (int Waited = 0; Waited < 1001 && !StopRequested(); Waited += 50) {
      QThread::msleep(static_cast<unsigned long>(std::min(50, 1001 - Waited)));
      Progress();
    }
  const int Rows = RowCount();
  for (int R = 0; R < Rows && !StopRequested() && fBatch.StopReason.isEmpty(); ++R) {
    PFileItem Item = nullptr;
    if (!RowToProcess(R, Item)) continue;
    if (AskMediaLibrary && ItemNeedsMediaLibSync(Item)) {
      const int A = WithItemsFree([&] { return AskMediaLibrary(Item, R); });
      if (A == 2) break;
      if (A == 11) continue;
    }
    const int FailedBefore = fBatch.FailCount;
    const QString Name = RunnerShownName(Item);
    const QString Folder = SourceFolder(Item);
    switch (fOptions.Action) {
      case TRunnerAction::Move:
        MoveDuplicate(fEngine, Item, fOptions.DestFolder, fOptions.KeepStructure, fBatch, fHistory);
        break;
      case TRunnerAction::Rename:
        RenameDuplicate(fEngine, Item, fOptions.Affix, fOptions.AsOriginal, fOptions.AsPrefix, fBatch, fHistory);
        break;
      default:
        ReplaceDuplicateWithLink(fEngine, Item, fBatch, fHistory);
        break;
    }
    if (fBatch.FailCount == FailedBefore && fOptions.Action == TRunnerAction::Move && GetItemProcessed(Item))
      NoteSourceFolder(Folder);
    Told(R, Item, Name, FailedBefore);
    Progress();
  }
}

void TActionRunner::RunHardLinkRound() {
  const int Rows = RowCount();
  for (int R = 0; R < Rows && !StopRequested(); ++R) {
    PFileItem Item = nullptr;
    if (!RowToProcess(R, Item)) continue;
    const int FailedBefore = fBatch.FailCount;
    const QString Name = RunnerShownName(Item);
    ReplaceDuplicateWithHardLink(fEngine, Item, fBatch, fHistory, &fLinkRun);
    Told(R, Item, Name, FailedBefore);
    Progress();
  }
}

void TActionRunner::RunShareRound() {
  // Several files in flight; each row is told as it is booked, in the list's order.
  const int Rows = RowCount();
  std::vector<PFileItem> Items;
  std::vector<int> RowOf;
  for (int R = 0; R < Rows; ++R) {
    PFileItem Item = nullptr;
    if (!RowToProcess(R, Item)) continue;
    Items.push_back(Item);
    RowOf.push_back(R);
  }
  std::size_t Next = 0;
  int FailedBefore = fBatch.FailCount;
  ShareDuplicatesStorage(fEngine, Items, fBatch, fHistory, fShareRun, [&](PFileItem Item) {
    const int R = RowOf[Next++];
    Told(R, Item, RunnerShownName(Item), FailedBefore);
    FailedBefore = fBatch.FailCount;
    Progress();
    return !StopRequested();
  });
}

QString TActionRunner::DryRunRefusal(PFileItem Item) const {
  switch (fOptions.Action) {
    case TRunnerAction::Move:
    case TRunnerAction::Rename: {
      QString Reason;
      const int Code = CheckItemUnchanged(Item, Reason);
      if (Code == 0) return QString();
      return Reason.isEmpty() ? twinlark::platform::SystemErrorMessage(Code) : Reason;
    }
    default:
      // Whatever replaces or removes the file, the group must keep a copy that still holds what was compared.
      return DeleteRefusalReason(fEngine, Item, fOptions.Action != TRunnerAction::Trash);
  }
}

void TActionRunner::Finish() {
  if (fFinished) return;
  fFinished = true;
  const std::uint8_t M = fOptions.Mode;
  const bool Library = Settings.ShowDuplicatesInMediaLib() || ModeLibrary(M) == TModeLibrary::mlIPhoto ||
                       IsMediaLibraryMode(M);
  switch (fOptions.Action) {
    case TRunnerAction::Trash:
    case TRunnerAction::DeletePermanently:
    case TRunnerAction::Move:
      // The folders emptied by the run go too, deepest last deleted first.
      if (Settings.ScanOptions.Contains(soRemoveEmpty))
        for (auto It = fSourceFolders.crbegin(); It != fSourceFolders.crend(); ++It) zuqDeleteEmptyFolder(*It);
      if (Library) QuitITunes();
      break;
    case TRunnerAction::Rename:
      if (Library) QuitITunes();
      if (Settings.ShowDuplicatesInMediaLib()) QuitITunes();
      break;
    case TRunnerAction::ShareStorage:
      fShareRun.Finish();
      if (fEngine) fEngine->AddSpaceGivenBack(fShareRun.Freed());
      break;
    default:
      break;
  }
}

void TActionRunner::LogStoppedRun(const QString& What) const {
  const int Done = static_cast<int>(fActed.size());
  GetLogger().WriteLog(QStringLiteral("%1 stopped because the session ends, after %2 of %3 files: %4 done, %5 failed, "
                                      "%6 not tried. Undo stays possible after the next start.")
                           .arg(What)
                           .arg(fBatch.TriedCount)
                           .arg(fSelected)
                           .arg(Done)
                           .arg(fBatch.FailCount)
                           .arg(std::max(0, fSelected - fBatch.TriedCount)),
                       lsvInfo);
  for (const PFileItem Item : fActed) {
    TItemActionRecord Rec;
    if (!FindItemActionRecord(Item, Rec)) continue;
    for (const QString& L : JournalEntryLines({JournalEntryOf(Rec)}))
      GetLogger().WriteLog(What + QStringLiteral(": ") + L, lsvInfo);
  }
  for (const TRowOutcome& F : fAllRefused)
    GetLogger().WriteLog(What + QStringLiteral(" failed: ") + F.Name + QStringLiteral(" -> ") + F.Reason, lsvWarning);
}
