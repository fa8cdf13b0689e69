#pragma once
// The result of a scan: the visible items and the two lists of items hidden by the filters, with what works
// on them: the selection rules, the column sort and the list housekeeping, the category and search filters and
// the ".dup" result file. The engine that fills the lists is one of these; what the results ask of it is the
// few calls at the end of the class.
//
// Threads: the lists belong to the scan's worker while ScanThreadExecuting() is true; the user interface
// leaves them alone until then.

#include <array>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/zuqFileItem.h"

class TSearchFilterFiles;
struct TWorkProgress;
class TMasterFolders;

enum TColumnSortOrder : std::uint8_t { soAsc, soDesc };

struct TScanEngineSummaryInfo {
  int TotalFiles = 0;
  int OriginalFiles = 0;
  std::int64_t OriginalSize = 0;
  int DuplicateFiles = 0;
  std::int64_t DuplicateSize = 0;
  // What hard links and shared storage gave back on this list: the free space the volumes gained.
  std::int64_t SpaceGivenBack = 0;
};

// Frees the names' ranks a name sort keeps for the next one (zuqScanEngineXSort.cpp): the results went.
void DropSortRanks();

class TScanResults {
 public:
  TScanResults(const TScanResults&) = delete;
  TScanResults& operator=(const TScanResults&) = delete;

  bool ScanThreadExecuting() const { return fExecuting.load(); }
  const TScanEngineSummaryInfo& SummaryInfo() const { return fSummaryInfo; }
  // The comparison mode the results were found in (or read as).
  std::uint8_t CompareMode() const { return fCompareMode; }
  bool Cleanup() const { return fCleanup; }

  // --- the visible items
  PFileItem Item(int AIndex) const;
  int ItemCount() const;
  int RealItemCount() const;
  bool ItemValid(int AIndex) const;
  bool CheckRow(int AIndex) const;
  bool CheckProcessed(int AIndex) const;
  // Resolved by a rename: the file is still on disk under its new name.
  bool CheckRenamed(int AIndex) const;
  PFileItem OriginalItem(PFileItem AItem) const;
  // The visible rows of group Group, in list order. While an action run holds the group index (TGroupIndexHold),
  // they come from an index of the list built once for the run, so that every file of a run of any size costs
  // the same; otherwise the list is walked.
  std::vector<PFileItem> GroupRows(std::uint32_t Group) const;
  // The rows of group Group in all three lists (visible, hidden by the search filter, hidden by the category), and
  // the rows whose file identity names the inode (Device, Inode), in the order of the lists; held as GroupRows is.
  // The rows found under an inode are to be checked against the whole identity (the index does not follow a change
  // of times).
  std::vector<PFileItem> AllGroupRows(std::uint32_t Group) const;
  std::vector<PFileItem> RowsOfFile(std::uint64_t Device, std::uint64_t Inode) const;
  // Item's file identity now names another inode (a file made again by an undo): it is found under that one too.
  void NoteNewIdentity(PFileItem Item);
  // The rows the look-ups above walked since the results were made (building the index counts each row once): what
  // the actions cost in look-ups, which stays the same per file at any size of the list.
  std::uint64_t RowsLookedAt() const { return fRowsLookedAt; }
  // The index is built at the first look-up after HoldGroupIndex and dropped by any change of the lists; the
  // holds nest.
  void HoldGroupIndex();
  void ReleaseGroupIndex();
  void InvalidateGroupIndex() { fGroupIndexBuilt = false; }
  void FillPathList(QStringList& AList) const;
  // Empties the result lists; refused (false, nothing changes) while the scan's worker fills them.
  bool ClearResults();
  void RecalcSummary();
  // A duplicate found sharing every block with its original: removing it would give nothing back, so the
  // duplicates' size leaves it out.
  void NoteSharesStorage(PFileItem Item) { fSharesStorage.insert(Item); }
  // An undo takes its share off again (never below nothing).
  void AddSpaceGivenBack(std::int64_t Bytes) {
    fSummaryInfo.SpaceGivenBack = std::max<std::int64_t>(0, fSummaryInfo.SpaceGivenBack + Bytes);
  }
  void ItemListNotify(PFileItem Item, TListNotification Action);

  // --- selection (zuqScanEngineXSelect.cpp; the item-level selection setter and the master question are
  // declared in zuqScanEngineXSelect.h)
  // The keep rule of the automatic selection (also reached as TSelectMethod through zuqScanEngine.h).
  enum TSelectMethod : std::uint8_t { smSelectAllLeaveOldest, smSelectAllLeaveNewest, smSelectAllLeaveOriginalName };
  // Selection rules over the visible items in list order; each stops at the first refused selection.
  void AutoSelect(TSelectMethod ASelectMethod);
  // The item the automatic selection (ASelectMethod) keeps in each group, of the items not yet acted on.
  std::unordered_map<std::uint32_t, PFileItem> AutoSelectKept(TSelectMethod ASelectMethod) const;
  void ReverseSelection();
  void SelectAll();
  void UnSelectAll();
  void SelectAllThisGroupsExceptThisFolder(const QString& AFolder, bool Recursive);
  void SelectAllThisGroupsExceptThisFolder(int ItemIndex, bool Recursive);
  void SelectAllInGroupButThisOne(int ItemIndex);
  void SelectDuplicatesInSameFolder(const QString& AFolder, bool ASelectInSubFolders);
  void SelectDuplicatesInSameAlbum(const QString& AlbumID, bool SelectInSubAlbums);
  void SelectHighestBitRateInGroup(bool invert);
  void SelectLargestSizeInGroup();
  void SelectMediaDuplicates(std::uint8_t Kind);
  void LeaveNewestOldestInEachFolder(bool aIsNewest);
  void SelectDependentIPhotoItems(PFileItem aItem, std::vector<int>& Indexes);
  void GetSelectedInfo(int& SelCount, int& ActiveCount, QString& SizeText) const;

  // --- sorting and housekeeping (zuqScanEngineXSort.cpp): column sort of the visible list (comparer columns
  // 0..29), clearing resolved entries, removing a file type, a folder or a folder tree
  void SortResults(int AColIndex, TColumnSortOrder ASortOrder);
  // The two halves of SortResults: the order the sort gives List, made from the items without changing them (so
  // it may run on a worker while the list is shown; empty when Progress was stopped), and that order taken as
  // the visible list, its sort groups numbered.
  static std::vector<PFileItem> SortedOrder(const std::vector<PFileItem>& List, int AColIndex,
                                            TColumnSortOrder ASortOrder, TWorkProgress* Progress = nullptr);
  void TakeSortedOrder(std::vector<PFileItem> Order);
  void CleanResolved();
  void RemoveByExtension(int AIndex);
  void RemoveByFolder(int AIndex);
  void RemoveByFolderSub(int AIndex);

  // --- filters (zuqScanEngineXFilter.cpp): hidden items move to fFilesHiddenByCategory / fFilesHiddenByFilter
  // False when the user stopped the matching of a long list (see zuqLongWork.h): the list then shows without the
  // search filter.
  bool FilterResults(const TSearchFilterFiles& AFilesFilter);
  // Which of Rows the filter hides (read only: safe on a worker); empty when Progress was stopped.
  static std::vector<char> FilterMarks(const std::vector<PFileItem>& Rows, const TSearchFilterFiles& AFilesFilter,
                                       TWorkProgress* Progress = nullptr);
  void CloseFilterResults();
  void SetCategoryFilter(TFilterCategory AFilter, bool ASetOnly);
  double GetStatsByCategory(TFilterCategory AFilter, bool& Found) const;
  // Every category's share at once (index: the category; a share below 0 when no item has it), in one pass.
  std::array<double, 7> CategoryShares() const;

  // --- result file (zuqScanEngineXResultFile.cpp)
  // The ".dup" result file, read and written as comparison mode Mode has it (callers pass CompareMode()): a
  // file-system plug-in's results are not saved, music tags are read only in the music mode. SaveToFile raises
  // on a write failure and returns how many items could not be written; LoadFromFile replaces the results only
  // when the whole file was read (false and ErrorText else).
  int SaveToFile(const QString& AFileName, std::uint8_t Mode);
  // EscapedNames: the name and folder fields hold a path's bytes in the escaped form of EscapeNativeBytes (a list
  // the command line makes of its JSON report, which names files whose names are not UTF-8).
  bool LoadFromFile(const QString& AFileName, std::uint8_t Mode, QString* ErrorText = nullptr,
                    bool EscapedNames = false);

  // --- what the results ask of the engine that found them
  // The include folders in the user's order: where a keep rule ties, the copy in the first one is kept.
  virtual const QStringList& KeepOrderFolders() const = 0;
  // Drops a row of the mail or contact scanner that holds the items' rows.
  virtual void RemoveScannerRow(int Row) = 0;
  // Starts the progress record afresh once the lists are empty.
  virtual void ResetProgress() = 0;
  // What the contact of Item holds that the one of Kept (of its group) lacks; empty when nothing.
  virtual QStringList HeldBeyondKept(PFileItem, PFileItem) const { return {}; }

  // --- fields
  TFileItemList fFiles;
  TFileItemList fFilesHiddenByFilter;
  TFileItemList fFilesHiddenByCategory;
  // Set while items move between the lists, so that a removal does not free them.
  bool fDisableRemoveNotification = false;
  std::atomic<bool> fExecuting{false};
  TScanEngineSummaryInfo fSummaryInfo;
  TFilterCategory fCurrentCategoryFilter = fcAllFiles;
  std::uint8_t fCompareMode = 0;
  bool fCleanup = false;
  int fLastSortColumn = -1;
  TColumnSortOrder fLastSortOrder = soAsc;
  int fLastSortCount = 0;
  // The master folders of the scan that made these results, by identity (null: none, or a list read from a file).
  std::shared_ptr<TMasterFolders> fMasterFolders;
  // Item's file is a master file: flagged so, or its file now lies in a master folder of the scan, or is another
  // name of a master file. The file actions refuse it.
  bool IsMasterFileNow(PFileItem Item) const;
  // The master items of the visible list: in all, how many groups hold one, the fewest and most one group holds,
  // and those of one group.
  struct TMasterFileCounts {
    int Total = 0, Groups = 0, Fewest = 0, Most = 0;
  };
  TMasterFileCounts MasterFileCounts() const;
  int MasterFileCount() const { return MasterFileCounts().Total; }
  int MasterFilesInGroup(std::uint32_t Group) const;

 protected:
  TScanResults();
  virtual ~TScanResults();

 private:
  int fGroupIndexHolds = 0;
  mutable bool fGroupIndexBuilt = false;
  mutable std::size_t fGroupIndexRows = 0;
  mutable std::unordered_map<std::uint32_t, std::vector<PFileItem>> fGroupIndex;
  std::unordered_set<const TFileItem*> fSharesStorage;
  mutable std::size_t fAllIndexRows = 0;  // the rows of all three lists when the two indexes below were built
  mutable std::unordered_map<std::uint32_t, std::vector<PFileItem>> fAllGroupIndex;
  struct TInodeHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& K) const {
      return std::hash<std::uint64_t>()(K.first * 0x9E3779B97F4A7C15ULL ^ K.second);
    }
  };
  mutable std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::vector<PFileItem>, TInodeHash> fFileIndex;
  mutable std::uint64_t fRowsLookedAt = 0;
  // Builds the index when it is held and not yet built for the lists as they are now; true when it may be used.
  bool EnsureGroupIndex() const;
};

// Holds the results' group index for as long as it lives (one action run or undo).
class TGroupIndexHold {
 public:
  explicit TGroupIndexHold(TScanResults* Results) : fResults(Results) {
    if (fResults) fResults->HoldGroupIndex();
  }
  ~TGroupIndexHold() {
    if (fResults) fResults->ReleaseGroupIndex();
  }
  TGroupIndexHold(const TGroupIndexHold&) = delete;
  TGroupIndexHold& operator=(const TGroupIndexHold&) = delete;

 private:
  TScanResults* fResults;
};
