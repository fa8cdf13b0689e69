#pragma once
// Comparers: ordering objects over items that put equal items into one duplicate group as they compare.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zuqSettings.h"
#include "engine/zuqFileItem.h"
#include "engine/zuqScanProgress.h"
#include "platform/zuqEntryNames.h"
#include "platform/zuqMountTable.h"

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
  // Whether Prepare groups the files by size before it reads them (the run's progress shows that step).
  virtual bool GroupsBySize() const { return false; }
  // Puts the list into the order the sort with Compare would give it and groups its items as those comparisons
  // would, from what Prepare left at hand and without the sort's comparisons. False, the list untouched, where
  // it cannot: the run then sorts.
  virtual bool GroupPrepared() { return false; }

  TFileItemList* fFiles = nullptr;
  void* fScanThread = nullptr;  // passed on to sub-comparers, never consulted
  // The run's counters while a run compares; the comparer's own otherwise.
  TComparisonCounters* fCounters = &fOwnCounters;
  // The run's progress record (and cancel flag) while a run compares; the comparer's own otherwise.
  TScanEngineProgressInfo* fProgress = &fOwnProgress;
  TZuqCompareOptions fCompareOptions{};
  TMusicTagsOptions fMusicTags{};  // the tags of the music key (the scan's request)
  int fPictureLevel = 1;  // the similarity level of the similar-pictures mode (the scan's request)
  int fPictureKeep = 0;   // which picture of a group is kept: 0 the original, 1 the largest
  int fSoundLevel = 1;    // the similarity level of the same-music mode (the scan's request)
  std::uint8_t fCompareMode = 0;  // the engine's comparison mode (which plug-in the comparer asks)
  // Counts an item whose contents could not be read, with the reason for the user (the run's
  // NoteUnreadableItem; any thread may call it). Unset outside a run.
  std::function<void(const QString& Reason)> fNoteUnreadable;
  // The same for an item named by its path, listed with its own reason (a picture that cannot be decoded).
  std::function<void(const QString& Path, const QString& Reason)> fNoteUnreadableFile;
  // The similar-pictures mode: the pictures read (decoded, refused or taken from the cache) of those found.
  std::int64_t fPicturesRead = 0, fPicturesFound = 0;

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
  // For GroupPrepared: whether Order (the files of the classes, with room for the whole list) can become the list,
  // no file being grouped yet; and the list made of it: the grouped files of the classes (offset, length in
  // Order) in their order, then every other file (the grouping's end drops them). Order and Classes are emptied.
  bool CanListGrouped(const std::vector<PFileItem>& Order) const;
  void ListGrouped(std::vector<PFileItem>& Order, std::vector<std::pair<std::size_t, std::size_t>>& Classes);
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
  bool GroupsBySize() const override { return true; }
  bool GroupPrepared() override;

 private:
  // Between Prepare and FindDuplicates, each file that shares its size has a place in fSums (its SortGroup,
  // 1-based; 0 none): the content sum that confirms a checksum match, with this run's seed.
  struct TSums;
  std::unique_ptr<TSums> fSums;
  // From Prepare to GroupPrepared: the files ordered by size (and name keys) and the runs of it that share both
  // (offset, length), the only files that can be grouped.
  std::vector<PFileItem> fOrder;
  std::vector<std::pair<std::size_t, std::size_t>> fClasses;
  bool fGroupedDirectly = false;  // GroupPrepared grouped the list (and logged checksum collisions)
  int CompareSums(PFileItem Left, PFileItem Right);
  void LogChecksumCollisions();
};

class TFileComparerBBB : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;
  bool GroupsBySize() const override { return true; }
  bool GroupPrepared() override;

 private:
  // From Prepare to GroupPrepared: the files ordered by size and each class of one size as it was before the
  // cache narrowed it (offset, length in fOrder; its members stay within it).
  std::vector<PFileItem> fOrder;
  std::vector<std::pair<std::size_t, std::size_t>> fClasses;
  void NarrowByCache(std::vector<PFileItem>& Order, std::vector<std::span<const PFileItem>>& Classes,
                     const std::function<void(PFileItem, std::uint64_t)>& SetClass);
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

// The similar-pictures comparer: Prepare reads each picture's fingerprint (or takes it from the cache) and groups
// the pictures through an index; the sort then only brings each group together, its kept picture first.
class TFileComparerPictures : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;
};

// The same-music comparer: Prepare decodes each audio file for its print (or takes it from the cache) and groups the
// recordings through an index; the sort then only brings each group together, its kept recording first.
class TFileComparerSound : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  void Prepare() override;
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
  bool GroupPrepared() override { return !Delegate() && TFileComparerCRC::GroupPrepared(); }

  std::unique_ptr<TFileComparerTags> fTagsComparer;
  std::unique_ptr<TFileComparerClouds> fCloudsComparer;

 private:
  TFileComparerClass* Delegate();
  std::shared_ptr<IScannerPlugin> fPlugin;  // of the comparer's mode, from Prepare
};

// Final order of every file scan; its FindDuplicates is the last guard of the grouping: no row is its own
// duplicate (RowsOfOneItem).
class TFileComparerSameItems : public TFileComparerClass {
 public:
  int Compare(PFileItem Left, PFileItem Right) override;
  void FindDuplicates() override;
  // The id of a file of a source at its service (TScannerPlugin::GetItemKey); unset or empty: none.
  std::function<QByteArray(PFileItem)> fServiceKey;
  // Rows FindDuplicates dropped as an item already listed under another path: the count of items is the count of
  // rows less these.
  int fRepeats = 0;
};

// What an item is apart from the path it was found under: two rows of equal selves are one item, however they
// were reached (a folder found twice, a bind mount, a symbolic link, a store inside another). A file is one name
// in one folder, the folder known by device and inode (two hard links are two names, each a copy of its own); a
// mail or card is the place its scanner gives (its file's name in its folder, or its mailbox file and offset,
// or its card file and card); a file at a service is its id there.
struct TItemSelf {
  std::uint64_t Device = 0, Inode = 0;
  QByteArray Part;
  bool operator==(const TItemSelf& O) const = default;
  bool operator<(const TItemSelf& O) const {
    if (Device != O.Device) return Device < O.Device;
    if (Inode != O.Inode) return Inode < O.Inode;
    return Part < O.Part;
  }
};

// Tells the self of items, asking the file system once per folder. False when an item's self cannot be told
// (an item read from a result file whose folder is gone, a file of a source without ids): such an item is never
// taken for another.
class TItemSelves {
 public:
  bool Of(PFileItem Item, TItemSelf& Self);
  // A row of a file on this system (not a mail, a card or a file at a service).
  bool IsFileRow(PFileItem Item);
  // For each row reached through a mirror (zuqMountTable), the same entry in the mirror's source; empty for every
  // other row, whose place is its own full path.
  std::vector<QByteArray> Places(const std::vector<PFileItem>& Items);
  // The self of the entry a place really is: each part of the path as its folder lists it (zuqEntryNames), the
  // folder known by device and inode.
  bool OfPlace(const QByteArray& Place, TItemSelf& Self);
  std::function<QByteArray(PFileItem)> fServiceKey;  // as TFileComparerSameItems::fServiceKey

 private:
  std::pair<std::uint64_t, std::uint64_t> FolderSelf(const QByteArray& Folder);
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> fFolders;
  std::unordered_map<std::string, TItemSelf> fReal;
  twinlark::platform::TRealEntries fEntries;
  twinlark::platform::TMirrors fMirrors;
  bool fMirrorsRead = false;
};

// The rows 0..N-1 lie in groups (runs of equal Group(i)). Marks each row that is the same item (Self) as an
// earlier row of its group, and every row of a group that keeps fewer than two items: a group never holds one
// item twice, so an action can never remove a row whose kept copy is that very item.
// Repeats, when given, counts the rows dropped as the same item as an earlier row. Preferred, when given, names
// the rows kept first of one item: they are looked at before the other rows of their group.
std::vector<char> RowsOfOneItem(std::size_t N, const std::function<std::uint32_t(std::size_t)>& Group,
                                const std::function<bool(std::size_t, TItemSelf&)>& Self,
                                std::size_t* Repeats = nullptr,
                                const std::function<bool(std::size_t)>& Preferred = {});

// The sort that drives the comparers (a quicksort whose pivot is kept while its range is partitioned, so
// equal items meet a common pivot). It tolerates comparisons that are not a strict weak order.
void QuickSortFileItems(TFileItemList& List, TFileComparerClass& Comparer);
