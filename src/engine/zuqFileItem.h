#pragma once
// One found item (a file, an e-mail or a contact) with its rarely set fields, and the list that owns items.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/zuqUtilsDate.h"
#include "engine/zuqFileItemText.h"
#include "platform/zuqFileSystem.h"

// Declared by the plug-in interfaces, the media-library and the photo-scanner units.
class IVirtualFile;
class TPlaylistInfo;
class TItemBase;
namespace twinlark::pictures {
struct TPictureInfo;
}
namespace twinlark::sounds {
struct TSoundInfo;
}

// faNone (255) marks an item that has not been acted on.
enum TFileItemAction : std::uint8_t {
  faDelete,
  faRecycle,
  faMove,
  faRename,
  faCreateLink,
  faHardLink,      // the name became another name of the original's file
  faShareStorage,  // the file shares its blocks with the original's (copy-on-write); no byte changed
  faNone = 255
};

// Items carry fcArchives..fcOther; fcAllFiles is only a filter value.
enum TFilterCategory : std::uint8_t { fcAllFiles, fcArchives, fcDocuments, fcMusic, fcPictures, fcVideo, fcOther };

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
  // Where the mail or card is on disk, as its scanner gives it (TItemSelf): a folder's or file's device and inode,
  // and the name or place in it. Unknown: inode 0.
  std::uint64_t PlaceDevice = 0, PlaceInode = 0;
  QByteArray PlacePart;
  // Of a contact grouped by its name alone: what it holds that the card the automatic selection keeps lacks
  // ("TEL (cell): 555 1234", one entry a line); such a contact is not checked by that selection.
  QString Beyond;
};
using PEmailInfo = TEmailInfo*;

struct TFileDateTimeInfo {
  TDateTime CreationTime = 0, LastAccessTime = 0, LastWriteTime = 0;
  // The same access and write times as the file system gave them, to the nanosecond (a date holds about a
  // microsecond), so a file made again gets its own times back exactly.
  timespec ExactAccess{}, ExactWrite{};
  // The file's permission bits (rwx for owner, group, others), kept for a file made again as a copy.
  std::uint32_t Permissions = 0;
  bool HasPermissions = false;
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
  // A file is one number (the place of its device in the items' table and its inode) in an open table of
  // numbers, 8 bytes a slot: a result of a million files is summed up without a block of memory for each.
  // Inodes too large to share a number with the device go to the set beside it.
  bool Insert(std::uint64_t Key);
  std::vector<std::uint64_t> fSlots;  // 0: free
  std::size_t fUsed = 0;
  struct THash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& K) const {
      return std::hash<std::uint64_t>()(K.first * 0x9E3779B97F4A7C15ull ^ K.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, THash> fSeen;
};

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
  std::shared_ptr<const twinlark::pictures::TPictureInfo> Picture;
  std::shared_ptr<const twinlark::sounds::TSoundInfo> Sound;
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
  // The device's place in the table of devices seen (one place per device for the whole run).
  std::uint16_t DeviceSlot() const { return fDevice; }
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
  // The identity was read when a saved list was loaded, not by a scan of this run that compared the contents: the
  // name holds the file it held then, which tells nothing about the bytes the list was made from.
  bool IdentityFromList : 1 = false;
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
  static std::size_t OffsetOfPicture();
  static std::size_t OffsetOfSound();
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
  // A grouped picture's size, fingerprint and similarity (the similar-pictures mode).
  [[no_unique_address]] twinlark::engine_item::TRareShared<TRareOf<std::shared_ptr<const twinlark::pictures::TPictureInfo>,
                                                                   &TFileItemRare::Picture, &OffsetOfPicture>>
      Picture;
  // A grouped recording's duration, format, bitrate, print and similarity (the same-music mode).
  [[no_unique_address]] twinlark::engine_item::TRareShared<TRareOf<std::shared_ptr<const twinlark::sounds::TSoundInfo>,
                                                                   &TFileItemRare::Sound, &OffsetOfSound>>
      Sound;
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
  // The path as logs and reports name the file: FullName, or where the name or folder is not UTF-8 its bytes with
  // each byte outside UTF-8 as "\xHH", so two such names never read the same.
  QString ShownFullName() const;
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

// Block size of the short checksum (and of the pieces fed to the checksum).
constexpr std::int64_t ShortCrcBlock = 65521;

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
