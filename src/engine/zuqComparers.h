#pragma once
// Comparers: ordering objects over items that put equal items into one duplicate group as they compare.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqFileItem.h"
#include "engine/zuqScanProgress.h"

class IScannerPlugin;

class TFileComparerClass {
 public:
  TFileComparerClass() = default;
  virtual ~TFileComparerClass() = default;
  TFileComparerClass(const TFileComparerClass&) = delete;
  TFileComparerClass& operator=(const TFileComparerClass&) = delete;

  virtual int Compare(PFileItem Left, PFileItem Right) = 0;
  virtual void FindDuplicates();
  // Reads and hashes, in parallel, whatever the comparisons of the coming sort will need, so that the sort
  // itself does no file access. The default needs nothing.
  virtual void Prepare() {}

  TFileItemList* fFiles = nullptr;
  void* fScanThread = nullptr;  // passed on to sub-comparers, never consulted
  // The run's counters while a run compares; the comparer's own otherwise.
  TComparisonCounters* fCounters = &fOwnCounters;
  // The run's progress record (and cancel flag) while a run compares; the comparer's own otherwise.
  TScanEngineProgressInfo* fProgress = &fOwnProgress;
  TZuqCompareOptions fCompareOptions{};
  TMusicTagsOptions fMusicTags{};  // the tags of the music key (the scan's request)
  std::uint8_t fCompareMode = 0;  // the engine's comparison mode (which plug-in the comparer asks)
  // Counts an item whose contents could not be read, with the reason for the user (the run's
  // NoteUnreadableItem; any thread may call it). Unset outside a run.
  std::function<void(const QString& Reason)> fNoteUnreadable;

 protected:
  // Common start of every content comparison: progress, known group, same file. Returns true when the
  // result is already decided (Result set).
  bool CommonStart(PFileItem Left, PFileItem Right, int& Result);
  void GroupItems(PFileItem Left, PFileItem Right);
  // Gives the groups new temporary ids rising along the list (the run's RenumberGroups numbers them 1, 2, ...
  // once the list is final). With SplitKey, each group is first partitioned by the
  // key (stable, parts in the order of their first item) so the outcome does not depend on the order of the
  // items inside a group. The base FindDuplicates runs before and after.
  void RenumberAndSplit(const std::function<QString(PFileItem)>& SplitKey);
  // Upper-cased name without extension and upper-cased extension (dot included), cached per item by
  // PrepareNameKeys for the sorts that compare names.
  struct TNameKeys {
    QString Base, Ext;
  };
  std::unordered_map<PFileItem, TNameKeys> fNameKeys;
  void PrepareNameKeys();
  const TNameKeys& NameKeys(PFileItem Item);
  // Name and extension options of the content comparers: 0 when equal, else the ordering.
  int CompareNameOptions(PFileItem Left, PFileItem Right);
  // The items not excluded, ordered by size and then by the name and extension options, into Order; returns the
  // runs of Order that are equal in these and hold two items or more (the only files whose contents are read).
  std::vector<std::span<const PFileItem>> SizeClasses(std::vector<PFileItem>& Order);
  // The content comparers' renumbering: groups split by the name and extension options, then the name keys go.
  void RenumberAndSplitByNameOptions();
  // The tag and cloud comparers' renumbering: groups split by the name (without extension), extension and
  // size options.
  void RenumberAndSplitByNameSizeOptions();

 private:
  TNameKeys fScratchKeys;
  TComparisonCounters fOwnCounters;
  TScanEngineProgressInfo fOwnProgress;
};

class TFileComparerCRC : public TFileComparerClass {
 public:
  TFileComparerCRC();
  ~TFileComparerCRC() override;
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;

 private:
  // Between Prepare and FindDuplicates, each file that shares its size has a place in fSums (its SortGroup,
  // 1-based; 0 none): the content sum that confirms a checksum match, with this run's seed.
  struct TSums;
  std::unique_ptr<TSums> fSums;
  int CompareSums(PFileItem Left, PFileItem Right);
  void LogChecksumCollisions();
};

class TFileComparerBBB : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;

 private:
  // Between Prepare and FindDuplicates, each file's SortGroup is its class among the files of its size
  // after the block-by-block comparison (files of one class have equal contents; 0 none).
  bool fPrepared = false;
};

class TFileComparerFName : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;
};

class TFileComparerTags : public TFileComparerClass {
 public:
  TFileComparerTags();
  ~TFileComparerTags() override;
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;

 private:
  // Between Prepare and FindDuplicates, each file has a place in fSums (its SortGroup, 1-based; 0 none): the
  // sum of its tag key or of its content that confirms a checksum match, with this run's seed.
  struct TSums;
  std::unique_ptr<TSums> fSums;
};

class TFileComparerClouds : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;
};

class TVirtualFileComparer : public TFileComparerCRC {
 public:
  TVirtualFileComparer();
  ~TVirtualFileComparer() override;
  // Takes the tag or cloud comparer on when the plug-in of the comparer's mode supports them.
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;

  std::unique_ptr<TFileComparerTags> fTagsComparer;
  std::unique_ptr<TFileComparerClouds> fCloudsComparer;

 private:
  TFileComparerClass* Delegate();
  std::shared_ptr<IScannerPlugin> fPlugin;  // of the comparer's mode, from Prepare
};

class TFileComparerSameItems : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
};

// The sort that drives the comparers (a quicksort whose pivot is kept while its range is partitioned, so
// equal items meet a common pivot). It tolerates comparisons that are not a strict weak order.
void QuickSortFileItems(TFileItemList& List, TFileComparerClass& Comparer);
