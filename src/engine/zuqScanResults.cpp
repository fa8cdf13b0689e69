// The result lists of a scan: item access, the summary figures and the freeing of removed items. The
// selection, sorting, filter and result-file code of the results lives in the zuqScanEngineX*.cpp files named
// in the header.
#include "engine/zuqScanResults.h"
#include "engine/zuqLongWork.h"
#include "engine/zuqMasterFolders.h"

#include <algorithm>

#include <stdexcept>
#include <unordered_set>

#include "core/zuqModes.h"
#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"

TScanResults::TScanResults() {
  auto Handler = [this](PFileItem Item, TListNotification Action) { ItemListNotify(Item, Action); };
  fFiles.SetNotify(Handler);
  fFilesHiddenByFilter.SetNotify(Handler);
  fFilesHiddenByCategory.SetNotify(Handler);
}

TScanResults::~TScanResults() = default;

// ---------------------------------------------------------------------------------------------------------
// Item access

PFileItem TScanResults::Item(int AIndex) const {
  if (AIndex < 0 || AIndex >= fFiles.Count())
    throw std::runtime_error("TScanEngine.Item: Invalid item index specified.");
  return fFiles[AIndex];
}

int TScanResults::ItemCount() const { return fFiles.Count(); }

int TScanResults::RealItemCount() const {
  return fFiles.Count() + fFilesHiddenByFilter.Count() + fFilesHiddenByCategory.Count();
}

bool TScanResults::ItemValid(int AIndex) const {
  // The photo-library modes keep their rows in the photo scanner; its bridging answers for them.
  return AIndex >= 0 && AIndex < fFiles.Count();
}

bool TScanResults::CheckRow(int AIndex) const {
  return AIndex >= 0 && AIndex < fFiles.Count() && (fFiles[AIndex]->SortGroup & 1u) != 0;
}

bool TScanResults::CheckProcessed(int AIndex) const {
  return AIndex >= 0 && AIndex < fFiles.Count() && fFiles[AIndex]->fProcessed;
}

bool TScanResults::CheckRenamed(int AIndex) const {
  return CheckProcessed(AIndex) && fFiles[AIndex]->ActionType == faRename;
}

PFileItem TScanResults::OriginalItem(PFileItem AItem) const {
  if (!AItem) return nullptr;
  for (PFileItem I : GroupRows(AItem->DupGroup))
    if (!I->fSelected && !I->fProcessed) return I;
  return nullptr;
}

namespace {

std::pair<std::uint64_t, std::uint64_t> InodeOf(PFileItem I) {
  return {I->Identity.Device(), static_cast<std::uint64_t>(I->Identity.Inode)};
}

}  // namespace

bool TScanResults::EnsureGroupIndex() const {
  if (fGroupIndexHolds <= 0) return false;
  const std::size_t all = fFiles.List().size() + fFilesHiddenByFilter.List().size() +
                          fFilesHiddenByCategory.List().size();
  if (fGroupIndexBuilt && fGroupIndexRows == fFiles.List().size() && fAllIndexRows == all) return true;
  fGroupIndex.clear();
  fAllGroupIndex.clear();
  fFileIndex.clear();
  for (PFileItem I : fFiles.List()) fGroupIndex[I->DupGroup].push_back(I);
  for (const TFileItemList* L : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory})
    for (PFileItem I : L->List()) {
      fAllGroupIndex[I->DupGroup].push_back(I);
      if (I->Identity.Known()) fFileIndex[InodeOf(I)].push_back(I);
    }
  fRowsLookedAt += all;
  fGroupIndexRows = fFiles.List().size();
  fAllIndexRows = all;
  fGroupIndexBuilt = true;
  return true;
}

std::vector<PFileItem> TScanResults::GroupRows(std::uint32_t Group) const {
  std::vector<PFileItem> Rows;
  if (EnsureGroupIndex()) {
    const auto It = fGroupIndex.find(Group);
    if (It != fGroupIndex.end()) {
      fRowsLookedAt += It->second.size();
      for (PFileItem I : It->second)
        // A group renumbered since the index was built is no longer this group.
        if (I->DupGroup == Group) Rows.push_back(I);
    }
    return Rows;
  }
  fRowsLookedAt += fFiles.List().size();
  for (PFileItem I : fFiles.List())
    if (I->DupGroup == Group) Rows.push_back(I);
  return Rows;
}

std::vector<PFileItem> TScanResults::AllGroupRows(std::uint32_t Group) const {
  std::vector<PFileItem> Rows;
  if (EnsureGroupIndex()) {
    const auto It = fAllGroupIndex.find(Group);
    if (It != fAllGroupIndex.end()) {
      fRowsLookedAt += It->second.size();
      for (PFileItem I : It->second)
        if (I->DupGroup == Group) Rows.push_back(I);
    }
    return Rows;
  }
  for (const TFileItemList* L : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
    fRowsLookedAt += L->List().size();
    for (PFileItem I : L->List())
      if (I->DupGroup == Group) Rows.push_back(I);
  }
  return Rows;
}

std::vector<PFileItem> TScanResults::RowsOfFile(std::uint64_t Device, std::uint64_t Inode) const {
  std::vector<PFileItem> Rows;
  const auto Names = [&](PFileItem I) {
    return I->Identity.Known() && InodeOf(I) == std::pair<std::uint64_t, std::uint64_t>(Device, Inode);
  };
  if (EnsureGroupIndex()) {
    const auto It = fFileIndex.find(std::pair<std::uint64_t, std::uint64_t>(Device, Inode));
    if (It != fFileIndex.end()) {
      fRowsLookedAt += It->second.size();
      // A row noted again under a new inode keeps its old entry, and may appear twice under one.
      for (PFileItem I : It->second)
        if (Names(I) && std::find(Rows.begin(), Rows.end(), I) == Rows.end()) Rows.push_back(I);
    }
    return Rows;
  }
  for (const TFileItemList* L : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
    fRowsLookedAt += L->List().size();
    for (PFileItem I : L->List())
      if (Names(I)) Rows.push_back(I);
  }
  return Rows;
}

void TScanResults::NoteNewIdentity(PFileItem Item) {
  if (!Item || !Item->Identity.Known() || !fGroupIndexBuilt || fGroupIndexHolds <= 0) return;
  fFileIndex[InodeOf(Item)].push_back(Item);
}

void TScanResults::HoldGroupIndex() {
  if (fGroupIndexHolds++ == 0) fGroupIndexBuilt = false;
}

void TScanResults::ReleaseGroupIndex() {
  if (fGroupIndexHolds > 0 && --fGroupIndexHolds == 0) {
    fGroupIndexBuilt = false;
    // Every table of the index goes, buckets too: built for a run over a large list, it would hold its memory on.
    fGroupIndex = {};
    fAllGroupIndex = {};
    fFileIndex = {};
  }
}

void TScanResults::FillPathList(QStringList& AList) const {
  AList.reserve(AList.size() + fFiles.Count());
  for (PFileItem I : fFiles.List()) AList.append(I->Path);
}

bool TScanResults::ClearResults() {
  if (fExecuting.load()) {
    GetLogger().WriteLog(QStringLiteral("[ClearResults]: a scan is running; its results stay"), lsvWarning);
    return false;
  }
  fFiles.Clear();
  fFilesHiddenByFilter.Clear();
  fFilesHiddenByCategory.Clear();
  InvalidateGroupIndex();
  DropSortRanks();
  fLastSortColumn = -1;
  fLastSortCount = 0;
  fLastSortOrder = soAsc;
  fSummaryInfo = TScanEngineSummaryInfo{};
  fSharesStorage.clear();
  fMasterFolders.reset();
  ResetProgress();
  return true;
}

void TScanResults::RecalcSummary() {
  // Group numbers are only used as keys, never as indexes, so any value a result file holds is safe.
  // An item an action has resolved (moved, linked, sent away) is no longer counted, so the figures follow the
  // actions; the sizes count each file once: a duplicate that is another name of its original, or of a
  // duplicate counted before, frees nothing.
  // A long list is counted on a worker while the window paints (zuqLongWork.h); the figures are taken here.
  int Originals = 0, Items = 0;
  std::int64_t OriginalSize = 0, DuplicateSize = 0;
  RunLongWork(TLongWorkKind::lwCount, fFiles.Count(), [&](TWorkProgress&) {
    // A scan's list holds its groups one after another in rising numbers: a group's first row is then the one
    // after a row of a smaller group, and no set of the groups is needed.
    const bool Ordered = std::is_sorted(fFiles.List().begin(), fFiles.List().end(),
                                        [](PFileItem L, PFileItem R) { return L->DupGroup < R->DupGroup; });
    std::unordered_set<std::uint32_t> Seen;
    if (!Ordered) Seen.reserve(static_cast<std::size_t>(fFiles.Count()));
    bool AnyCounted = false;
    std::uint32_t LastCounted = 0;
    TFilesOnce Files;
    std::vector<PFileItem> Duplicates;
    // Copies of a mail or contact, and files tagged alike, may differ in size: the one counted as the original
    // is the one the automatic selection keeps, so that the duplicates' size is what removing them frees.
    std::unordered_map<std::uint32_t, PFileItem> Kept;
    if (IsMailOrContactMode(fCompareMode) ||
        (IsMusicTagsMode(fCompareMode) && !Settings.IsMasterSelectMode(fCompareMode)))
      Kept = AutoSelectKept(smSelectAllLeaveOriginalName);
    // In a group that holds master files the masters are what stays, whatever the order of the rows: a master
    // file is never counted as removable.
    std::unordered_set<std::uint32_t> MasterGroups;
    for (PFileItem I : fFiles.List())
      if (I->Master && !(I->fProcessed && I->ActionType != faRename)) MasterGroups.insert(I->DupGroup);
    for (PFileItem I : fFiles.List()) {
      // A renamed file is still on disk under its new name: it still takes its space.
      if (I->fProcessed && I->ActionType != faRename) continue;
      ++Items;
      const bool First = Ordered ? !AnyCounted || I->DupGroup != LastCounted : Seen.insert(I->DupGroup).second;
      AnyCounted = true;
      LastCounted = I->DupGroup;
      const bool Mastered = MasterGroups.count(I->DupGroup) != 0;
      if (Mastered ? I->Master : First) ++Originals;
      const auto K = Kept.find(I->DupGroup);
      if (Mastered ? I->Master : K != Kept.end() ? K->second == I : First) {
        if (Files.First(I)) OriginalSize = AddSizes(OriginalSize, I->Size);
      } else {
        Duplicates.push_back(I);
      }
    }
    for (PFileItem I : Duplicates)
      if (Files.First(I) && !fSharesStorage.count(I)) DuplicateSize = AddSizes(DuplicateSize, I->Size);
  });
  fSummaryInfo.OriginalFiles = Originals;
  fSummaryInfo.OriginalSize = OriginalSize;
  fSummaryInfo.DuplicateFiles = Items - Originals;
  fSummaryInfo.DuplicateSize = DuplicateSize;
}

void TScanResults::ItemListNotify(PFileItem Item, TListNotification Action) {
  fGroupIndexBuilt = false;
  if (Action != TListNotification::lnDeleted || fDisableRemoveNotification || !Item) return;
  fSharesStorage.erase(Item);
  try {
    // The item goes away, so only its own flag matters here (the selection rules' side effects concern
    // items that stay).
    Item->fSelected = false;
    delete Item;
  } catch (...) {
  }
}


bool TScanResults::IsMasterFileNow(PFileItem Item) const {
  if (!Item) return false;
  if (Item->Master) return true;
  if (!fMasterFolders || fMasterFolders->Empty()) return false;
  const QByteArray Full = Item->NativeFullName();
  if (!Full.startsWith('/')) return false;
  if (Item->Identity.Known() && fMasterFolders->IsMasterFile(Item->Identity.Device(), Item->Identity.Inode)) return true;
  return fMasterFolders->HoldsFile(Full);
}

TScanResults::TMasterFileCounts TScanResults::MasterFileCounts() const {
  std::unordered_map<std::uint32_t, int> Groups;
  TMasterFileCounts C;
  for (PFileItem I : fFiles.List())
    if (I->Master) {
      ++C.Total;
      ++Groups[I->DupGroup];
    }
  C.Groups = static_cast<int>(Groups.size());
  for (const auto& [G, N] : Groups) {
    C.Fewest = C.Fewest == 0 ? N : std::min(C.Fewest, N);
    C.Most = std::max(C.Most, N);
  }
  return C;
}

int TScanResults::MasterFilesInGroup(std::uint32_t Group) const {
  int N = 0;
  for (PFileItem I : GroupRows(Group))
    if (I->Master) ++N;
  return N;
}
