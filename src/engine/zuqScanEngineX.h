#pragma once
// The duplicate engine: found items, the engine object with its item lists, the scan run on a worker
// thread, the folder walk and the comparers that group duplicates.
//
// Threads: the scan runs on the engine's own worker thread. The user-interface thread reads the progress
// record through GetCurrentProgress and leaves the item lists alone while ScanThreadExecuting() is true.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/zuqSettings.h"
#include "core/zuqUtilsDate.h"
#include "engine/zuqFileItemText.h"
#include "engine/zuqScanRequest.h"
#include "platform/zuqFileSystem.h"

// Declared by the plug-in interfaces, the media-library and the photo-scanner units.
class IVirtualFile;
class IVirtualFolder;
class IScannerPlugin;
class IScanEnginePlugin;
class TPlaylistInfo;
class TItemBase;
class TScannerPictureBase;
class THeaderClickController;

class TScanEngine;
struct TFileItem;
struct TCompiledMask;


enum TScanEngineStatus : std::uint8_t { esScanning, esProcessing, esBuildingList, esStopping };

// faNone (255) marks an item that has not been acted on.
enum TFileItemAction : std::uint8_t { faDelete, faRecycle, faMove, faRename, faCreateLink, faNone = 255 };

// Items carry fcArchives..fcOther; fcAllFiles is only a filter value.
enum TFilterCategory : std::uint8_t { fcAllFiles, fcArchives, fcDocuments, fcMusic, fcPictures, fcVideo, fcOther };

enum TColumnSortOrder : std::uint8_t { soAsc, soDesc };

struct TMusicTagsInfo {
  QString Title, Artist, Album, Track, Year, Genre;
  QString Duration;  // formatted duration or "Unknown"
  QString BitRate;   // "<n> kbps", or the reader's value unchanged when that is blank
};
using PMusicTagsInfo = TMusicTagsInfo*;

struct TEmailInfo {
  QString From, To_, Subject, Address1, Address2, Address3;
  TDateTime ReceivedDate = 0;
  int OutlookIndex = 0;  // row of the mail or contact scanner that the item shows
};
using PEmailInfo = TEmailInfo*;

struct TFileDateTimeInfo {
  TDateTime CreationTime = 0, LastAccessTime = 0, LastWriteTime = 0;
};
using PFileDateTimeInfo = TFileDateTimeInfo*;

// Sums of file sizes stop at the largest 64-bit value instead of wrapping round.
inline std::int64_t AddSizes(std::int64_t A, std::int64_t B) {
  std::int64_t Sum = 0;
  if (__builtin_add_overflow(A, B, &Sum)) return B < 0 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
  return Sum;
}

struct TFileItem;
// The space figures count a file's bytes once whatever the number of its names: a second name of the same file
// (a hard link) frees nothing when it goes. First tells whether an item's file is met for the first time; an
// item of unknown identity always is.
class TFilesOnce {
 public:
  bool First(const TFileItem* I);

 private:
  struct THash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& K) const {
      return std::hash<std::uint64_t>()(K.first * 0x9E3779B97F4A7C15ull ^ K.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, THash> fSeen;
};

struct TScanEngineSummaryInfo {
  int TotalFiles = 0;
  int OriginalFiles = 0;
  std::int64_t OriginalSize = 0;
  int DuplicateFiles = 0;
  std::int64_t DuplicateSize = 0;
};

// What the walk of the last run left out for a reason the user can change (an option, a folder's
// permissions); each folder counts once, not the files under it.
struct TScanSkipInfo {
  int TempFolders = 0;        // the option to skip temporary folders and files
  int SystemFolders = 0;      // the option to protect system and program folders
  int TrashFolders = 0;       // the option not to scan the Trash
  int UnreadableFolders = 0;  // folders that could not be listed
  int EmptyFiles = 0;         // the option to skip files of 0 bytes
  int TempFiles = 0;          // the option to skip temporary folders and files
  bool Any() const {
    return TempFolders + SystemFolders + TrashFolders + UnreadableFolders + EmptyFiles + TempFiles > 0;
  }
};

// The progress record of one engine's runs with its cancel flag, guarded by its Lock. Each engine has its own,
// so two engines never see each other's progress or stop. Cancel is also read without the lock by the quick
// checks of the walk, the lister, the readers and the comparers, which hold a reference to the record.
struct TScanEngineProgressInfo {
  std::mutex Lock;
  QString Path;
  std::int64_t Current = 0;
  std::int64_t Total = 0;
  std::int64_t Scanned = 0;
  int LastTime = -1;
  int Direction = 0;
  TScanEngineStatus Status = esScanning;
  std::atomic<bool> Cancel{false};
  // While the comparers sort, every comparison would take the lock only to name its item and count itself;
  // instead the sort publishes the item and the count here, and whoever reads the record under the lock takes
  // them over into Path and Current (the sort hands them over itself when it ends). The item stays valid while
  // it is set: items are freed only after the sort, which clears it under the lock first.
  std::atomic<const TFileItem*> SortItem{nullptr};
  std::atomic<std::int64_t> SortCurrent{0};
  // The reading before the sort, counted by the comparers' readers without the lock (relaxed, in batches): the
  // bytes read of the bytes to read and, where a comparer settles whole files, the files compared of the files
  // to compare. While the files are read the sort has not begun, so these give the processing's figure.
  std::atomic<std::int64_t> BytesRead{0};
  std::atomic<std::int64_t> BytesToRead{0};
  std::atomic<std::int64_t> FilesCompared{0};
  std::atomic<std::int64_t> FilesToCompare{0};
  // When the processing began (days, as the engine's times), for the countdown of the reading.
  double ProcessingStarted = 0;
  // Takes over what the sort published; call with Lock held.
  void TakeSortProgress();
  bool Cancelled() const { return Cancel.load(std::memory_order_relaxed); }
};

struct TScanEngineStatusInfo {
  bool Cancel = false;
  QString Path;
  std::uint8_t PercentComplete = 0;
  int FilesScanned = 0;
  TScanEngineStatus EngineStatus = esScanning;
  int TimeRemainingInSeconds = -1;
};

using TFinishEvent = std::function<void(const TScanEngineSummaryInfo& Info)>;

// What few items carry: texts and links of the modes, the actions and the names that are not UTF-8. An item
// has this record only once one of its fields is set.
struct TFileItemRare {
  TFileItemRare() = default;
  ~TFileItemRare();
  TFileItemRare(const TFileItemRare&) = delete;
  TFileItemRare& operator=(const TFileItemRare&) = delete;

  QString AudioTagValues;
  QString TargetPath;
  QByteArray NativeName;
  QByteArray NativePath;
  std::shared_ptr<IVirtualFile> VirtualFile;
  std::shared_ptr<std::vector<TPlaylistInfo>> PlayLists;
  std::shared_ptr<TItemBase> PhotoScannerItem;
  PMusicTagsInfo MusicTags = nullptr;      // owned
  PEmailInfo Emails = nullptr;             // owned
  PFileDateTimeInfo PFileTimes = nullptr;  // owned
  std::int32_t ActionGroup = 0;
  TFileItemAction ActionType = faNone;
  bool Recycled = false;
};

// The values of a record that was never written.
const TFileItemRare& DefaultFileItemRare();

namespace twinlark::engine_item {

// The item's link to its rare record. The records live in a table shared by all items and are named by their
// place in it (0: none), so the link takes half a pointer in an item that a scan makes for every file. It owns
// its record like a unique pointer: the record goes with it.
class TRareLink {
 public:
  static constexpr unsigned ChunkBits = 14;  // places per block of the table: 2^14
  TRareLink() = default;
  TRareLink(const TRareLink&) = delete;
  TRareLink& operator=(const TRareLink&) = delete;
  ~TRareLink() { reset(); }
  TFileItemRare* get() const noexcept { return fPlace ? At(fPlace) : nullptr; }
  TFileItemRare& operator*() const noexcept { return *get(); }
  TFileItemRare* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return fPlace != 0; }
  friend bool operator==(const TRareLink& L, std::nullptr_t) noexcept { return !L; }
  // The record, made when there is none yet.
  TFileItemRare& Make();
  // Frees the record.
  void reset() noexcept;

 private:
  // Blocks of places, made as the table grows and never moved, so a place is read without a lock.
  static TFileItemRare** Blocks[std::size_t{1} << (32 - ChunkBits)];
  static TFileItemRare* At(std::uint32_t Place) noexcept {
    return Blocks[Place >> ChunkBits][Place & ((1u << ChunkBits) - 1)];
  }
  std::uint32_t fPlace = 0;
};

// A field of the item that lives in its rare record. It takes no room in the item: it finds the item it is a
// member of from its own place in it (F::Offset), reads an empty value while the item has no record and
// creates the record on the first write of a value.
template <typename F>
class TRareField {
 public:
  using TValue = typename F::TValue;
  TRareField() = default;
  TRareField(const TRareField&) = delete;

 protected:
  const TValue* Peek() const;
  TValue* PeekMutable();
  TValue& Touch();
  static const TValue& EmptyValue() { return F::Of(DefaultFileItemRare()); }
  const TValue& Get() const {
    const TValue* P = Peek();
    return P ? *P : EmptyValue();
  }
  // A value equal to the empty one needs no record.
  template <typename V>
  void Set(V&& Value) {
    if (TValue* P = PeekMutable())
      *P = std::forward<V>(Value);
    else if (!(Value == EmptyValue()))
      Touch() = std::forward<V>(Value);
  }
};

// A text field (QString or QByteArray): reads as the text.
template <typename F>
class TRareText : public TRareField<F> {
 public:
  using TValue = typename F::TValue;
  TRareText& operator=(const TRareText& Other) {
    if (this != &Other) this->Set(TValue(Other.Get()));
    return *this;
  }
  TRareText& operator=(const TValue& Value) {
    // A native name or folder is set only when needed, and set even when empty ("/" is the empty folder), so
    // only a null one needs no record there; the display texts are read only for being empty or not.
    if (TValue* P = this->PeekMutable())
      *P = Value;
    else if (std::is_same_v<TValue, QString> ? !Value.isEmpty() : !Value.isNull())
      this->Touch() = Value;
    return *this;
  }
  TRareText& operator=(const char* Value) { return *this = TValue(Value); }
  operator const TValue&() const { return this->Get(); }
  const TValue& Value() const { return this->Get(); }
  bool isEmpty() const { return this->Get().isEmpty(); }
  bool isNull() const { return this->Get().isNull(); }
  qsizetype size() const { return this->Get().size(); }
  void clear() {
    if (TValue* P = this->PeekMutable()) P->clear();
  }
  TValue toLower() const { return this->Get().toLower(); }
  TValue toUpper() const { return this->Get().toUpper(); }
};

template <typename F, typename T>
bool operator==(const TRareText<F>& A, const T& B) {
  return A.Value() == B;
}
template <typename F>
typename F::TValue operator+(const TRareText<F>& A, const typename F::TValue& B) {
  return A.Value() + B;
}
template <typename F>
typename F::TValue operator+(const typename F::TValue& A, const TRareText<F>& B) {
  return A + B.Value();
}
template <typename F>
typename F::TValue operator+(const char* A, const TRareText<F>& B) {
  return typename F::TValue(A) + B.Value();
}

// A shared pointer field: reads as the pointer.
template <typename F>
class TRareShared : public TRareField<F> {
 public:
  using TValue = typename F::TValue;  // std::shared_ptr<...>
  TRareShared& operator=(const TRareShared& Other) {
    if (this != &Other) this->Set(TValue(Other.Get()));
    return *this;
  }
  TRareShared& operator=(TValue Value) {
    this->Set(std::move(Value));
    return *this;
  }
  TRareShared& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  operator const TValue&() const { return this->Get(); }
  // For calls that fill the pointer in.
  operator TValue&() { return this->Touch(); }
  auto get() const { return this->Get().get(); }
  auto operator->() const { return this->Get().get(); }
  auto& operator*() const { return *this->Get(); }
  explicit operator bool() const { return static_cast<bool>(this->Get()); }
  void reset() {
    if (TValue* P = this->PeekMutable()) P->reset();
  }
};

template <typename F>
bool operator==(const TRareShared<F>& A, std::nullptr_t) {
  return !A;
}
template <typename F>
bool operator==(const TRareShared<F>& A, const typename F::TValue& B) {
  return A.get() == B.get();
}

// A number or flag: reads as its value.
template <typename F>
class TRareScalar : public TRareField<F> {
 public:
  using TValue = typename F::TValue;
  TRareScalar& operator=(const TRareScalar& Other) {
    if (this != &Other) this->Set(TValue(Other.Get()));
    return *this;
  }
  TRareScalar& operator=(TValue Value) {
    this->Set(Value);
    return *this;
  }
  operator TValue() const { return this->Get(); }
};

// An owned plain pointer field (the item frees what it points to): reads as the pointer.
template <typename F>
class TRarePointer : public TRareField<F> {
 public:
  using TValue = typename F::TValue;  // T*
  TRarePointer& operator=(const TRarePointer&) = delete;
  TRarePointer& operator=(TValue Value) {
    this->Set(Value);
    return *this;
  }
  operator TValue() const { return this->Get(); }
  TValue get() const { return this->Get(); }
  TValue operator->() const { return this->Get(); }
  auto& operator*() const { return *this->Get(); }
};

// The identity of an item's file as the walk saw it (see TFileIdentity). Its size is the item's own Size,
// which is the same number for every item that has an identity, so only the other fields are kept, and the
// device is a place in a table of the devices seen (a scan meets few), packed without padding so the item stays
// small; it reads as a whole TFileIdentity, and assigning one sets the item's Size too when it is known.
class __attribute__((packed, aligned(2))) TItemIdentity {
 public:
  std::uint64_t Inode = 0;
  std::int64_t ModifyNs = 0;
  std::int64_t ChangeNs = 0;

  TItemIdentity() = default;
  TItemIdentity(const TItemIdentity&) = delete;
  TItemIdentity& operator=(const TItemIdentity& Other) { return *this = Other.Get(); }
  TItemIdentity& operator=(const twinlark::platform::TFileIdentity& Id);
  twinlark::platform::TFileIdentity Get() const;
  operator twinlark::platform::TFileIdentity() const { return Get(); }
  std::uint64_t Device() const;
  bool Known() const { return Inode != 0; }
  bool SameFile(const twinlark::platform::TFileIdentity& Other) const {
    return Inode == Other.Inode && Device() == Other.Device;
  }
  bool operator==(const twinlark::platform::TFileIdentity& Other) const { return Get() == Other; }

 private:
  std::uint16_t fDevice = 0;  // place in the table of devices; 0 is device 0
};

}  // namespace twinlark::engine_item

// One found item. Lists hold pointers; the list that holds an item owns it.
//
// A scan holds one item per file, so the record is kept small: the name in a shared block of names, the
// folder text shared by the folder's items, and what few items need in a record of its own (fRare); those
// fields read and write as members all the same.
struct TFileItem {
  TFileItem() = default;
  ~TFileItem();
  TFileItem(const TFileItem&) = delete;
  TFileItem& operator=(const TFileItem&) = delete;
  // Items come from slabs shared by many: a scan makes one per file, and the heap's own header and rounding
  // would add about a tenth to each.
  static void* operator new(std::size_t Size);
  static void operator delete(void* P, std::size_t Size) noexcept;

  TItemName Name;    // file name without folder (display text)
  TItemFolder Path;  // folder without trailing "/" (display text; items of one folder share the record)
  std::int64_t Size = 0;
  TDateTime Modified = 0;
  // The file as the walk saw it (device, inode, size, times); unrecorded for items read from a result file.
  // The file actions act only while the name still holds that file.
  twinlark::engine_item::TItemIdentity Identity;
  // The flags share one byte, the category and media libraries another (they fill the identity's last word).
  bool Master : 1 = false;
  // A zero checksum is a valid checksum, so "computed" is kept apart from the value.
  bool CRC32Valid : 1 = false;
  bool ShortCRC32Valid : 1 = false;
  bool fSelected : 1 = false;
  bool fProcessed : 1 = false;
  bool fExcluded : 1 = false;
  std::uint8_t : 0;  // the flags and the byte below are written apart
  TFilterCategory Category : 4 = fcOther;
  std::uint8_t MediaInfo : 4 = 0;  // 1 iTunes, 2 iPhoto, 4 Windows Media Player, 8 Photos
  std::uint32_t CRC32 = 0;       // meaningful only when CRC32Valid
  std::uint32_t ShortCRC32 = 0;  // meaningful only when ShortCRC32Valid
  std::uint32_t DupGroup = 0;
  std::uint32_t SortGroup = 0;
  twinlark::engine_item::TRareLink fRare;  // made by the first write of one of the fields below

 private:
  template <typename T, T TFileItemRare::*M, std::size_t (*Where)()>
  struct TRareOf {
    using TValue = T;
    static T& Of(TFileItemRare& R) { return R.*M; }
    static const T& Of(const TFileItemRare& R) { return R.*M; }
    static std::size_t Offset() { return Where(); }
  };
  static std::size_t OffsetOfVirtualFile();
  static std::size_t OffsetOfIdentity();
  friend class twinlark::engine_item::TItemIdentity;
  static std::size_t OffsetOfAudioTagValues();
  static std::size_t OffsetOfTargetPath();
  static std::size_t OffsetOfPlayLists();
  static std::size_t OffsetOfMusicTags();
  static std::size_t OffsetOfEmails();
  static std::size_t OffsetOfPFileTimes();
  static std::size_t OffsetOfPhotoScannerItem();
  static std::size_t OffsetOfNativeName();
  static std::size_t OffsetOfNativePath();
  static std::size_t OffsetOfActionGroup();
  static std::size_t OffsetOfActionType();
  static std::size_t OffsetOfRecycled();
  template <typename F>
  friend class twinlark::engine_item::TRareField;

 public:
  [[no_unique_address]] twinlark::engine_item::TRareShared<
      TRareOf<std::shared_ptr<IVirtualFile>, &TFileItemRare::VirtualFile, &OffsetOfVirtualFile>>
      fVirtualFile;
  [[no_unique_address]] twinlark::engine_item::TRareText<
      TRareOf<QString, &TFileItemRare::AudioTagValues, &OffsetOfAudioTagValues>>
      AudioTagValues;
  [[no_unique_address]] twinlark::engine_item::TRareText<
      TRareOf<QString, &TFileItemRare::TargetPath, &OffsetOfTargetPath>>
      TargetPath;
  [[no_unique_address]] twinlark::engine_item::TRareShared<
      TRareOf<std::shared_ptr<std::vector<TPlaylistInfo>>, &TFileItemRare::PlayLists, &OffsetOfPlayLists>>
      PlayLists;
  [[no_unique_address]] twinlark::engine_item::TRarePointer<
      TRareOf<PMusicTagsInfo, &TFileItemRare::MusicTags, &OffsetOfMusicTags>>
      MusicTags;  // owned
  [[no_unique_address]] twinlark::engine_item::TRarePointer<
      TRareOf<PEmailInfo, &TFileItemRare::Emails, &OffsetOfEmails>>
      Emails;  // owned
  [[no_unique_address]] twinlark::engine_item::TRarePointer<
      TRareOf<PFileDateTimeInfo, &TFileItemRare::PFileTimes, &OffsetOfPFileTimes>>
      PFileTimes;  // owned
  // The photo scanner's item; whoever sets it chooses the deleter (a no-op for items the scanner owns).
  [[no_unique_address]] twinlark::engine_item::TRareShared<
      TRareOf<std::shared_ptr<TItemBase>, &TFileItemRare::PhotoScannerItem, &OffsetOfPhotoScannerItem>>
      PhotoScannerItem;
  // Native bytes of Name and Path, set only when they are not valid UTF-8 (the display text then holds
  // replacement characters and cannot be encoded back).
  [[no_unique_address]] twinlark::engine_item::TRareText<
      TRareOf<QByteArray, &TFileItemRare::NativeName, &OffsetOfNativeName>>
      NativeName;
  [[no_unique_address]] twinlark::engine_item::TRareText<
      TRareOf<QByteArray, &TFileItemRare::NativePath, &OffsetOfNativePath>>
      NativePath;
  // The action batch that last acted on the item (0 = none), what it did, and whether the file went to the
  // trash.
  [[no_unique_address]] twinlark::engine_item::TRareScalar<
      TRareOf<std::int32_t, &TFileItemRare::ActionGroup, &OffsetOfActionGroup>>
      ActionGroup;
  [[no_unique_address]] twinlark::engine_item::TRareScalar<
      TRareOf<TFileItemAction, &TFileItemRare::ActionType, &OffsetOfActionType>>
      ActionType;
  [[no_unique_address]] twinlark::engine_item::TRareScalar<TRareOf<bool, &TFileItemRare::Recycled, &OffsetOfRecycled>>
      Recycled;

  // Path + "/" + Name as display text.
  QString FullName() const;
  // The file's path as the file system knows it: use this for every file access.
  QByteArray NativeFullName() const;
  QByteArray NativeFolder() const;
  QByteArray NativeFileName() const;
  // The rare record, created when missing.
  TFileItemRare& Rare();
};

namespace twinlark::engine_item {

template <typename F>
const typename TRareField<F>::TValue* TRareField<F>::Peek() const {
  const auto* Item = reinterpret_cast<const TFileItem*>(reinterpret_cast<const char*>(this) - F::Offset());
  return Item->fRare ? &F::Of(*Item->fRare) : nullptr;
}

template <typename F>
typename TRareField<F>::TValue* TRareField<F>::PeekMutable() {
  auto* Item = reinterpret_cast<TFileItem*>(reinterpret_cast<char*>(this) - F::Offset());
  return Item->fRare ? &F::Of(*Item->fRare) : nullptr;
}

template <typename F>
typename TRareField<F>::TValue& TRareField<F>::Touch() {
  auto* Item = reinterpret_cast<TFileItem*>(reinterpret_cast<char*>(this) - F::Offset());
  return F::Of(Item->Rare());
}

}  // namespace twinlark::engine_item

using PFileItem = TFileItem*;

enum class TListNotification : std::uint8_t { lnAdded, lnExtracted, lnDeleted };

// A list of items that reports removals to its owner (the engine frees removed items there).
class TFileItemList {
 public:
  using TNotify = std::function<void(PFileItem, TListNotification)>;

  TFileItemList() = default;
  ~TFileItemList();
  TFileItemList(const TFileItemList&) = delete;
  TFileItemList& operator=(const TFileItemList&) = delete;

  void SetNotify(TNotify Notify) { fNotify = std::move(Notify); }
  int Count() const { return static_cast<int>(fItems.size()); }
  PFileItem operator[](int Index) const { return fItems[static_cast<std::size_t>(Index)]; }
  PFileItem Items(int Index) const { return fItems[static_cast<std::size_t>(Index)]; }
  int Add(PFileItem Item);
  void Insert(int Index, PFileItem Item);
  void Delete(int Index);       // reports lnDeleted
  PFileItem Extract(int Index);  // reports lnExtracted
  int Remove(PFileItem Item);   // Delete of the item's index; -1 when absent
  int IndexOf(PFileItem Item) const;
  void Exchange(int Index1, int Index2);
  void Clear();  // reports lnDeleted for every item, last first
  // Deletes (reporting lnDeleted) every item for which Pred is true, in one pass, keeping the order.
  void DeleteIf(const std::function<bool(PFileItem)>& Pred);
  void Reserve(std::size_t N) { fItems.reserve(N); }
  std::vector<PFileItem>& List() { return fItems; }
  const std::vector<PFileItem>& List() const { return fItems; }

 private:
  void Notify(PFileItem Item, TListNotification Action);
  std::vector<PFileItem> fItems;
  TNotify fNotify;
};

// ---------------------------------------------------------------------------------------------------------
// Comparers: ordering objects over items that put equal items into one duplicate group as they compare.

// The counters of one comparison: temporary group ids (equal items share one; the run numbers the groups once
// the list is final) and the comparisons made, for the progress display.
struct TComparisonCounters {
  std::uint32_t Groups = 0;
  std::int64_t Comparisons = 0;
};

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

// Block size of the short checksum (and of the pieces fed to the checksum).
constexpr std::int64_t ShortCrcBlock = 65521;

// ---------------------------------------------------------------------------------------------------------
// Hooks filled by the units that arrive later (result file, music tags, mail and photo bridging). Each does
// nothing, or reports "not available", until set.
struct TScanEngineHooks {
  // Saves the result to FileName (raises on failure): the automatic save at the end of a scan.
  std::function<void(TScanEngine& Engine, const QString& FileName)> AutoSave;
  // Replaces the tag reader's music-tag key (tests): fills Tags (name=value lines) and Key.
  std::function<void(const QString& FileName, QStringList& Tags, bool Strict, QString& Key)> BuildMusicTagKey;
  // Modes 4, 5, 12, 13: obtains the mail or contact scanner; false when none can be obtained.
  std::function<bool(TScanEngine& Engine)> AcquireScannerPlugin;
  // Releases the held mail or contact scanner.
  std::function<void(TScanEngine& Engine)> CleanupScannerPlugin;
  // Modes 6 and 8: creates the photo scanner; false when it cannot be created.
  std::function<bool(TScanEngine& Engine)> AcquirePhotoScanner;
  // Modes 6 and 8: starts the photo scanner's own scan (BuildFileList).
  std::function<void(TScanEngine& Engine)> StartPhotoScan;
  // Modes 4, 5, 12, 13: the worker thread's body for the mail and contact scanners.
  std::function<void(TScanEngine& Engine)> RunScannerPluginScan;
  // After the summary, when duplicates are shown with media libraries.
  std::function<void(TScanEngine& Engine)> DetectMediaInfo;
  // On the worker thread between the walk and the comparison (tests change the tree under a running scan).
  std::function<void(TScanEngine& Engine)> WalkDone;
  // On the worker thread after the walk has taken a folder's files (tests hold the worker at a known point of
  // the walk to stop or destroy the run there).
  std::function<void(TScanEngine& Engine, const QString& Folder)> FolderWalked;
};

// One directory entry as the walk hands it to AddFile.
struct TWalkEntry {
  QString Name;
  QByteArray NativeName;  // set only when Name is not valid UTF-8
  std::int64_t Size = 0;
  TDateTime Modified = 0;
  std::uint32_t Mode = 0;   // st_mode
  std::uint32_t NLink = 1;  // st_nlink
  twinlark::platform::TFileIdentity Identity;
};

// ---------------------------------------------------------------------------------------------------------
class TScanEngine {
 public:
  TScanEngine(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions);
  ~TScanEngine();
  TScanEngine(const TScanEngine&) = delete;
  TScanEngine& operator=(const TScanEngine&) = delete;

  static TScanEngineHooks Hooks;

  // --- engine object
  void SetCompareMode(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions, QString& ErrorText);
  QString GetFileMasks(int Index) const;
  void SetFileMasks(int Index, const QString& Value);
  QStringList& GetFilePaths(int Index);
  void SetFilePaths(int Index, const QStringList* Value);
  QString IncludeFileMasks() const { return GetFileMasks(0); }
  void SetIncludeFileMasks(const QString& V) { SetFileMasks(0, V); }
  QString ExcludeFileMasks() const { return GetFileMasks(1); }
  void SetExcludeFileMasks(const QString& V) { SetFileMasks(1, V); }
  QStringList& IncludeFilePaths() { return GetFilePaths(2); }
  QStringList& ExcludeFilePaths() { return GetFilePaths(3); }
  QStringList& MasterFilePaths() { return GetFilePaths(4); }

  bool ScanThreadExecuting() const { return fExecuting.load(); }
  const TScanEngineSummaryInfo& SummaryInfo() const { return fSummaryInfo; }
  const TScanSkipInfo& SkipInfo() const { return fSkipInfo; }
  std::uint8_t CompareMode() const { return fCompareMode; }
  bool Cleanup() const { return fCleanup; }
  PFileItem SelectedItem() const { return fSelectedItem; }
  TFileComparerClass* FileComparer() const { return fFileComparer.get(); }

  PFileItem Item(int AIndex) const;
  int ItemCount() const;
  int RealItemCount() const;
  bool ItemValid(int AIndex) const;
  bool CheckRow(int AIndex) const;
  bool CheckProcessed(int AIndex) const;
  PFileItem OriginalItem(PFileItem AItem) const;
  void FillPathList(QStringList& AList) const;
  // Empties the result lists; refused (false, nothing changes) while the scan's worker fills them.
  bool ClearResults();
  void RecalcSummary();
  // The progress record of this engine's runs; take its Lock to read or write it.
  TScanEngineProgressInfo& Progress() { return fProgress; }
  void ResetProgress();
  void GetCurrentProgress(TScanEngineStatusInfo& ProgressInfo);
  void Stop();
  bool IsScanCancelled() const { return fProgress.Cancelled(); }
  void ItemListNotify(PFileItem Item, TListNotification Action);

  // --- scan run
  // Starts a scan with the engine's set-up: its mode and compare options, the folders, masks and size limits set
  // on it, ScanOptions, and the rest from the settings (ScanRequestFromSettings).
  void BuildFileList(TZuqScanOptions ScanOptions);
  // Starts a scan of Request. A mode or compare options other than the engine's are taken for this run and
  // after it (the settings keep theirs); a mode whose scanner cannot be had raises.
  void BuildFileList(const TScanRequest& Request);
  // The request of the running or last scan.
  const TScanRequest& Request() const { return fRequest; }
  // Waits for the running scan (pumping the event loop of this thread so the end handling can run);
  // false on timeout. For tools and tests; the user interface is told through OnFinishedScan instead.
  bool WaitForScan(int TimeoutMs = -1);
  void Start();
  void ScanThreadTerminated();

  // --- walk and file filter
  void ScanDirectory(const QString& Path, bool Recursive, bool ExcludeContainer);
  void ScanVirtualDirectory(const std::shared_ptr<IVirtualFolder>& Folder, bool Recursive,
                            bool ExcludeContainer);
  bool AddFile(const QString& Path, const QByteArray& NativePath, const TWalkEntry& SearchRec);
  bool AddVirtualFile(const std::shared_ptr<IVirtualFolder>& Folder,
                      const std::shared_ptr<IVirtualFile>& AFile);
  static TFilterCategory DetectCategory(const QString& AFileName);

  // --- Results: selection, sorting, filters, result file (zuqScanEngineXResults.cpp)
  // Implemented in zuqScanEngineXSelect.cpp, zuqScanEngineXSort.cpp, zuqScanEngineXFilter.cpp and
  // zuqScanEngineXResultFile.cpp; the item-level selection setter and the master question are declared in
  // zuqScanEngineXSelect.h.
  // The keep rule of the automatic selection (also reached as TSelectMethod through zuqScanEngine.h).
  enum TSelectMethod : std::uint8_t { smSelectAllLeaveOldest, smSelectAllLeaveNewest, smSelectAllLeaveOriginalName };
  // Selection rules over the visible items in list order; each stops at the first refused selection.
  void AutoSelect(TSelectMethod ASelectMethod);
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
  // Column sort of the visible list (comparer columns 0..29) and list housekeeping.
  void SortResults(int AColIndex, TColumnSortOrder ASortOrder);
  void CleanResolved();
  void RemoveByExtension(int AIndex);
  void RemoveByFolder(int AIndex);
  void RemoveByFolderSub(int AIndex);
  // Category and search filters: hidden items move to fFilesHiddenByCategory / fFilesHiddenByFilter.
  void FilterResults(const class TSearchFilterFiles& AFilesFilter);
  void CloseFilterResults();
  void SetCategoryFilter(TFilterCategory AFilter, bool ASetOnly);
  double GetStatsByCategory(TFilterCategory AFilter, bool& Found) const;
  // The ".dup" result file, read and written as comparison mode Mode has it (callers pass the engine's
  // CompareMode()): a file-system plug-in's results are not saved, music tags are read only in the music mode.
  // SaveToFile raises on a write failure and returns how many items could not be written; LoadFromFile replaces
  // the results only when the whole file was read (false and ErrorText else).
  int SaveToFile(const QString& AFileName, std::uint8_t Mode);
  bool LoadFromFile(const QString& AFileName, std::uint8_t Mode, QString* ErrorText = nullptr);
  // --- end of Results block

  // --- File actions and undo (zuqScanEngineXActions.cpp)
  // The item's dates before an action, kept in PFileTimes for undo; restored onto ATarget (never through a
  // symbolic link); released after undo or a failed action.
  void SaveFileTimes(PFileItem AItem);
  void RestoreFileTimes(PFileItem AItem, const QString& ATarget);
  void RestoreFileTimes(PFileItem AItem, const QByteArray& ANativeTarget);
  void ReleaseFileTimes(PFileItem AItem);
  // Counts the processed items of batch ActionNo over the three item lists; ActionType is the last one's
  // (0 and faNone when there is none).
  void GetActionInfo(int ActionNo, int& AffectedCount, TFileItemAction& ActionType) const;
  // Reverses batch ActionNo; false only when the user asked to retry in the error log (zuqUndo.cpp).
  bool UndoAction(int ActionNo, int TotalCount, TDateTime ActionStarted);
  // Reverses one item; a failure adds "place -> reason" to LogSL.
  bool UndoItem(PFileItem Item, QStringList& LogSL, TDateTime ActionStarted);

  // --- fields
  TZuqScanOptions fScanOptions{};
  QStringList fIncludeFileMasks;
  QStringList fExcludeFileMasks;
  QStringList fIncludeFilePaths;
  QStringList fExcludeFilePaths;
  QStringList fMasterFilePaths;
  TFileItemList fFiles;
  TFileItemList fFilesHiddenByFilter;
  TFileItemList fFilesHiddenByCategory;
  bool fDisableRemoveNotification = false;
  std::thread fScanThread;
  std::atomic<bool> fExecuting{false};
  TScanEngineSummaryInfo fSummaryInfo;
  TScanSkipInfo fSkipInfo;
  std::unique_ptr<TFileComparerClass> fFileComparer;
  TFilterCategory fCurrentCategoryFilter = fcAllFiles;
  std::shared_ptr<IScanEnginePlugin> fCurrentPlugin;
  std::shared_ptr<TScannerPictureBase> fPhotoScanner_IP;
  std::shared_ptr<TScannerPictureBase> fPhotoScanner_PH;
  int fOutlookTotal = 0;
  std::atomic<bool> fWaitingForOutlookThread{false};
  std::uint8_t fCompareMode = 0;
  TZuqCompareOptions fCompareOptions{};
  TScanRequest fRequest;
  bool fScanningMaster = false;
  TDateTime fTimeStarted = 0;
  bool fCleanup = false;
  int fLastSortColumn = -1;
  TColumnSortOrder fLastSortOrder = soAsc;
  int fLastSortCount = 0;
  PFileItem fSelectedItem = nullptr;
  std::int64_t FileSizeMin = 0;
  std::int64_t FileSizeMax = 0;
  TFinishEvent OnFinishedScan;
  THeaderClickController* FHeaderClickController = nullptr;

  // --- Media-library sync and mail/photo bridging (zuqScanEngineXMedia.cpp, zuqScanEngineBridge.cpp)
  // Media-library bits of one item (1 iTunes, 2 iPhoto, 4 Windows Media Player, 8 Photos).
  std::uint8_t DetectMediaInfo(PFileItem AItem);
  // Starts the two library reader threads (after the walk; they run beside the grouping).
  void StartMediaLibReaders();
  // Waits for the readers (at most 60 x 500 ms each, or until cancelled) and sets every visible item's
  // MediaInfo; starts the readers first when the run has not.
  void DetectAllMediaInfo();
  std::shared_ptr<class TMediaLibReaderThread> fITunesThread;
  std::shared_ptr<class TMediaLibReaderThread> fWMPThread;
  // Mail and contact scanner (modes 4, 5, 12, 13; implemented in zuqScanEngineBridge.cpp): the factory tries
  // the scanner classes in order and keeps the first that connects; nullptr when none does.
  void GetScannerPlugin(std::shared_ptr<IScanEnginePlugin>& Plugin);
  std::shared_ptr<IScanEnginePlugin> ScannerPlugin();
  // Releases the held scanner; a failure is logged and passed on (the reference is dropped either way).
  void CleanupScannerPlugin();
  void ApplyScannerOptions();
  void ScannerFolderProgress(IScanEnginePlugin* Sender, const QString& FolderPath, int Index, int Count);
  void ScannerScanComplete(IScanEnginePlugin* Sender);
  // Copies the scanner row of visible item AIndex into the item.
  void UpdateItem(int AIndex);
  // Drops a row of the held scanner; a scanner that fails to drop it is not asked again (the item goes from the
  // results all the same).
  void RemoveScannerRow(int Row);
  bool IsOutlookExpressMode();
  // The worker thread's body in the mail and contact modes: start the scanner, wait, take its rows.
  void RunScannerPluginScan();
  // The active file-system plug-in of the current mode.
  void GetUniScannerPlugin(std::shared_ptr<IScannerPlugin>& Plugin);
  // Modes 6 and 8: the photo scanner (created on first use); raises in every other mode.
  TScannerPictureBase* GetPhotoScanner();
  TScannerPictureBase* PhotoScanner() { return GetPhotoScanner(); }
  // Turns the photo scanner's result records into visible items.
  void CopyPhotoRecords();
  // --- end of media-library sync and mail/photo bridging block

 private:
  // Makes the comparer (or obtains the scanner) of Mode; false when the mode's scanner cannot be had.
  bool InstallComparer(std::uint8_t Mode, TZuqCompareOptions CompareOptions);
  struct TWalkState;
  void RunFileModes();
  void ApplyMasterFilter();
  void RenumberGroups();
  void PrepareWalk();
  void FinishWalk();
  struct TWalkFolder;
  void ScanDirectoryNative(const TWalkFolder& Folder, TWalkState& State, bool Recursive, bool ExcludeContainer);
  // Resolved: the folder the walked path leads to, when a link made it another (null: the same).
  bool FolderRejected(const QString& Display, const QByteArray& NativeDir, int LinkHint, QString& Reason,
                      const QString& Resolved);
  // Closes the folders the walk kept open for the comparison's reads (see TItemFolder::Handle).
  void ReleaseFolderHandles();
  // How many folders a run may keep open, from the process's limit of open files.
  static std::size_t FolderHandleBudget();
  TWalkState* fWalk = nullptr;
  std::vector<TItemFolder> fHeldFolders;  // folder records whose descriptor the run holds
  std::size_t fFolderHandleBudget = 0;    // how many more it may hold
  TComparisonCounters fCounters;  // of the run's comparison
  TScanEngineProgressInfo fProgress;
  // Lets a queued end-of-run call find out whether the engine still exists.
  std::shared_ptr<std::atomic<TScanEngine*>> fAlive;
};
