/*
 * Runs one store action (delete, move, merge or merge-and-delete) over the chosen rows of a mail,
 * contact or photo-library result held by a TScanEngine, and reports progress and each row's
 * outcome through signals. Run collects the valid, selected, unprocessed rows, resets the counters
 * and empties the source's pending failures, then hands the rows to RunDelete, RunMove or
 * RunMerge; RunRow does one row as a delete. Every row result passes through Told, which matches a
 * refused row to the first failure line naming it. FindMergedDuplicates picks which merged
 * contacts go after a merge.
 */
#include "engine/zuqStoreActionRunner.h"

#include <map>
#include <set>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqTranslate.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineBridge.h"
#include "engine/zuqScanEngineX.h"

QString StoreActionName(TStoreAction Action) {
  switch (Action) {
    case TStoreAction::Delete: return QStringLiteral("delete");
    case TStoreAction::Move: return QStringLiteral("move");
    case TStoreAction::Merge: return QStringLiteral("merge");
    case TStoreAction::MergeAndDelete: return QStringLiteral("merge-delete");
  }
  // Reached only for a value outside the enum; since no listed action maps to an empty name,
  // StoreActionFromName never matches an empty Name.
  return {};
}

// Tries each of the four actions in turn; Action is left untouched when false is returned.
bool StoreActionFromName(const QString& Name, TStoreAction& Action) {
  for (TStoreAction A : {TStoreAction::Delete, TStoreAction::Move, TStoreAction::Merge, TStoreAction::MergeAndDelete})
    if (Name == StoreActionName(A)) {
      Action = A;
      return true;
    }
  return false;
}

QString StoreRowName(PFileItem Item) {
  if (!Item) return {};
  QString Name = Item->Emails && !Item->Emails->Subject.isEmpty() ? Item->Emails->Subject : Item->Name;
  // A store folder's path ends with its backslash.
  if (Item->Path.isEmpty()) return Name;
  // Path "Inbox\\" with name "Hi" gives "Inbox\\Hi"; Path "Inbox" gives the same, with the
  // backslash added.
  return Item->Path.endsWith(QLatin1Char('\\')) ? Item->Path + Name : Item->Path + QLatin1Char('\\') + Name;
}

TStoreActionRunner::TStoreActionRunner(TScanEngine* Engine, const TStoreRunnerOptions& Options, QObject* Parent)
    : QObject(Parent), fEngine(Engine), fOptions(Options) {}

TStoreActionRunner::~TStoreActionRunner() = default;

bool TStoreActionRunner::StopRequested() const { return fStop.load() || (ShouldStop && ShouldStop()); }

int TStoreActionRunner::Rows() const {
  if (!fEngine) return 0;
  // An unset RowCount means the engine's count; a set one is capped by it, so a longer front-end
  // list never indexes past the engine's items.
  return RowCount ? std::min(RowCount(), fEngine->ItemCount()) : fEngine->ItemCount();
}

// The same filter Run uses to choose rows, so the count predicts what Run will act on.
int TStoreActionRunner::CountRowsToProcess() const {
  int N = 0;
  for (int R = 0; R < Rows(); ++R)
    if (fEngine->ItemValid(R) && GetItemSelected(fEngine->Item(R)) && !GetItemProcessed(fEngine->Item(R))) ++N;
  return N;
}

void TStoreActionRunner::Progress() {
  // The per cent is integer: 3 of 7 handled gives 300 / 7 = 42. When nothing was chosen it reports
  // 100 at once.
  const int Percent = fTotal > 0 ? static_cast<int>(fHandled * 100 / fTotal) : 100;
  emit ProgressChanged(Percent, fHandled, fTotal);
}

void TStoreActionRunner::Told(int Row, bool Done) {
  TStoreRowOutcome O;
  O.Row = Row;
  O.Item = fEngine->Item(Row);
  O.Done = Done;
  O.Refused = !Done;
  O.Name = StoreRowName(O.Item);
  if (!Done) {
    // The source names the row it left alone with its reason; a row it passed over without a word (a kept copy that
    // is the row itself) gets the general one.
    const QString Prefix = O.Name + QStringLiteral(": ");
    // Only the first matching line is taken and removed, so two refused rows with the same name
    // each get their own reason, in the order the source gave them.
    for (qsizetype K = 0; K < fUnclaimed.size(); ++K)
      if (fUnclaimed[K].startsWith(Prefix)) {
        O.Reason = fUnclaimed[K].mid(Prefix.size());
        fUnclaimed.removeAt(K);
        break;
      }
    if (O.Reason.isEmpty())
      O.Reason = ZuqTranslate(QStringLiteral("The item was left alone; the program log tells why"));
  }
  ++fHandled;
  fOutcomes.push_back(O);
  emit RowFinished(O);
}

void TStoreActionRunner::Run() {
  // Clears a stop left from an earlier run, so a RequestStop made before Run has no effect.
  fStop.store(false);
  if (!fEngine) return;
  std::vector<int> Chosen;
  for (int R = 0; R < Rows(); ++R)
    if (fEngine->ItemValid(R) && GetItemSelected(fEngine->Item(R)) && !GetItemProcessed(fEngine->Item(R)))
      Chosen.push_back(R);
  fTotal = static_cast<qint64>(Chosen.size());
  fHandled = 0;
  // Its returned list is dropped, so failures left from earlier calls are never paired with this
  // run's rows.
  PluginTakeActionFailures();
  Progress();
  switch (fOptions.Action) {
    case TStoreAction::Delete: RunDelete(Chosen); break;
    case TStoreAction::Move: RunMove(Chosen); break;
    case TStoreAction::Merge:
    // Both merges share one path; RunMerge reads the option to decide whether deletes follow.
    case TStoreAction::MergeAndDelete: RunMerge(Chosen); break;
  }
}

// Unlike Run, the row is not filtered by selection or processed state.
void TStoreActionRunner::RunRow(int Row) {
  fStop.store(false);
  if (!fEngine || !fEngine->ItemValid(Row)) return;
  const PFileItem Item = fEngine->Item(Row);
  fTotal = 1;
  fHandled = 0;
  PluginTakeActionFailures();
  // A picture the library has already put in its trash is done.
  if (IsPhotoLibraryMode(fEngine->CompareMode()) && GetItemPhotoDeleted(Item)) {
    SetItemProcessed(Item, true);
  } else {
    DeleteSourceItem(fEngine, Item, fTried, fFailed);
    const QStringList F = PluginTakeActionFailures();
    fFailures += F;
    fUnclaimed += F;
  }
  // The outcome is read from the item's processed flag, not from a return value of the delete.
  Told(Row, GetItemProcessed(Item));
  Progress();
}

void TStoreActionRunner::RunDelete(const std::vector<int>& Rows) {
  const std::uint8_t Mode = fEngine->CompareMode();
  auto Take = [this] {
    const QStringList F = PluginTakeActionFailures();
    fFailures += F;
    fUnclaimed += F;
  };
  // In the batched path one call handles every row, so a stop is not seen until it returns; each
  // row is then told from its processed flag.
  if (!IsPhotoLibraryMode(Mode) && PluginBatchesActions()) {
    // One batch: a mailbox or address book holding many of the rows is changed once.
    std::vector<PFileItem> Items;
    for (int R : Rows) Items.push_back(fEngine->Item(R));
    ::DeleteSourceItems(fEngine, Items, fTried, fFailed);
    Take();
    for (int R : Rows) Told(R, GetItemProcessed(fEngine->Item(R)));
    Progress();
    return;
  }
  for (int R : Rows) {
    // Checked before each row, so the row in hand always finishes.
    if (StopRequested()) break;
    DeleteSourceItem(fEngine, fEngine->Item(R), fTried, fFailed);
    Take();
    Told(R, GetItemProcessed(fEngine->Item(R)));
    Progress();
  }
}

void TStoreActionRunner::RunMove(const std::vector<int>& Rows) {
  // The scanner moves its checked rows: exactly the chosen ones.
  const std::set<int> Go(Rows.begin(), Rows.end());
  for (int R = 0; R < this->Rows(); ++R)
    if (fEngine->ItemValid(R)) PluginSetItemChecked(fEngine->Item(R), Go.count(R) > 0);
  PluginSetOnMoveProgress([this](int Percent) { emit ProgressChanged(Percent, fHandled, fTotal); });
  int Moved = 0;
  try {
    Moved = PluginMoveSelectedTo(fOptions.TargetFolder);
  } catch (const std::exception& E) {
    GetLogger().WriteLog(QStringLiteral("[MoveSelected]: ") + QString::fromUtf8(E.what()), lsvError);
  }
  PluginSetOnMoveProgress(nullptr);
  (void)Moved;
  const QStringList F = PluginTakeActionFailures();
  fFailures += F;
  fUnclaimed += F;
  for (int R = 0; R < this->Rows(); ++R) {
    if (!fEngine->ItemValid(R)) continue;
    const PFileItem Item = fEngine->Item(R);
    if (Go.count(R)) {
      // Each chosen row counts as one try, and its result is whatever PluginDeleteFile returns.
      const bool Done = PluginDeleteFile(Item);
      if (Done) SetItemProcessed(Item, true);
      ++fTried;
      if (!Done) ++fFailed;
      Told(R, Done);
    }
    // Checks are cleared on every valid row afterwards, chosen or not.
    PluginSetItemChecked(Item, false);
  }
  Progress();
}

void TStoreActionRunner::RunMerge(const std::vector<int>& Rows) {
  // In any other mode nothing is tried or told.
  if (!IsContactMode(fEngine->CompareMode())) return;
  // Indexed by row; invalid rows keep group 0 and are never candidates.
  std::vector<TMergeRow> MergeRows(static_cast<std::size_t>(this->Rows()));
  for (int R = 0; R < this->Rows(); ++R)
    if (fEngine->ItemValid(R)) MergeRows[static_cast<std::size_t>(R)].Group = GetItemDupGroup(fEngine->Item(R));
  std::vector<int> Merged;
  for (int R : Rows) {
    if (StopRequested()) break;
    ++fTried;
    bool Done = false;
    try {
      PluginMergeItem(fEngine->Item(R));
      fEngine->UpdateItem(R);
      // Only a contact that was merged may go afterwards.
      MergeRows[static_cast<std::size_t>(R)].Candidate = true;
      Done = true;
    } catch (const std::exception& E) {
      GetLogger().WriteLog(QStringLiteral("[MergeItem]: ") + QString::fromUtf8(E.what()), lsvError);
      ++fFailed;
    }
    const QStringList F = PluginTakeActionFailures();
    fFailures += F;
    fUnclaimed += F;
    if (Done) Merged.push_back(R);
    Told(R, Done);
    Progress();
  }
  // Deletes follow only for MergeAndDelete, after at least one merge and with no stop asked.
  if (fOptions.Action != TStoreAction::MergeAndDelete || Merged.empty() || StopRequested()) return;
  const std::vector<int> Doomed = FindMergedDuplicates(MergeRows, [this](int A, int B) {
    return SameContactAddresses(fEngine->Item(A), fEngine->Item(B));
  });
  // Every contact that stays is a kept copy of its group for these deletes, chosen in the grid or not: the one
  // holding a duplicate's addresses is found again, as the scan and the merge left it, before that duplicate
  // goes. The contacts chosen that stay are chosen again afterwards.
  const std::set<int> Going(Doomed.begin(), Doomed.end());
  std::vector<PFileItem> ChosenAgain;
  for (int R = 0; R < this->Rows(); ++R) {
    if (!fEngine->ItemValid(R) || GetItemProcessed(fEngine->Item(R))) continue;
    const PFileItem Item = fEngine->Item(R);
    const bool Goes = Going.count(R) > 0;
    if (!Goes && GetItemSelected(Item)) {
      SetItemSelected(Item, false);
      ChosenAgain.push_back(Item);
    }
    PluginSetItemChecked(Item, Goes);
  }
  for (int R : Doomed) {
    if (StopRequested()) break;
    // Counted in the delete figures, keeping the merge figures apart.
    DeleteSourceItem(fEngine, fEngine->Item(R), fDeleteTried, fDeleteFailed);
    const QStringList F = PluginTakeActionFailures();
    fFailures += F;
    fUnclaimed += F;
    // The merged row is told again: now as deleted or kept.
    Told(R, GetItemProcessed(fEngine->Item(R)));
  }
  for (PFileItem Item : ChosenAgain) SetItemSelected(Item, true);
}

// ---------------------------------------------------------------------------------------------------------
// Merge into original and delete

std::vector<int> FindMergedDuplicates(const std::vector<TMergeRow>& Rows,
                                      const std::function<bool(int RowA, int RowB)>& SameAddresses) {
  // The candidates of each group, in row order.
  std::map<std::uint32_t, std::vector<int>> Candidates;
  // Rows are visited in ascending order, so each group's candidate list is in row order.
  for (int I = 0; I < static_cast<int>(Rows.size()); ++I)
    if (Rows[static_cast<std::size_t>(I)].Candidate) Candidates[Rows[static_cast<std::size_t>(I)].Group].push_back(I);
  std::set<int> Chosen;
  for (auto& [Group, Left] : Candidates) {
    // Ends early once the group has no candidates left.
    for (int Row = 0; Row < static_cast<int>(Rows.size()) && !Left.empty(); ++Row) {
      if (Rows[static_cast<std::size_t>(Row)].Group != Group) continue;
      // Walks from the last candidate back, so erasing at K shifts only entries already visited.
      // Example: rows 1, 2, 3 of one group, all merged with equal addresses: row 1 takes 3, then
      // 2, and skips itself; rows 2 and 3 are already chosen and keep nothing, so {2, 3} go and 1
      // stays.
      for (int K = static_cast<int>(Left.size()) - 1; K >= 0; --K) {
        if (Chosen.count(Row)) break;  // a row that goes keeps nothing
        const int C = Left[static_cast<std::size_t>(K)];
        if (C == Row || !SameAddresses(Row, C)) continue;
        Chosen.insert(C);
        Left.erase(Left.begin() + K);
      }
    }
  }
  // Taken from a set, so the result is ascending with no repeats.
  return {Chosen.begin(), Chosen.end()};
}
