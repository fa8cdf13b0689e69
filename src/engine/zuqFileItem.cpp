// The item record: its slab allocation, its rare record and the table behind it, its file identity, and the
// item list.
#include "engine/zuqFileItem.h"

#include "core/zuqUtilsFormat.h"

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

// ---------------------------------------------------------------------------------------------------------
// TFileItem

TFileItemRare::~TFileItemRare() {
  delete MusicTags;
  delete Emails;
  delete PFileTimes;
}

const TFileItemRare& DefaultFileItemRare() {
  static const TFileItemRare Defaults;
  return Defaults;
}

TFileItem::~TFileItem() = default;

namespace {

// The slabs items are cut from. Freed places are kept for the next items; once no item is left, all slabs
// but the first go back to the system.
class TItemPool {
 public:
  void* Take() {
    std::lock_guard<std::mutex> L(fLock);
    void* P = fFree;
    if (P) {
      fFree = *static_cast<void**>(P);
    } else {
      if (fNext == fEnd) NewSlab();
      P = fNext;
      fNext += Slot;
    }
    ++fLive;
    return P;
  }
  void Give(void* P) noexcept {
    std::lock_guard<std::mutex> L(fLock);
    *static_cast<void**>(P) = fFree;
    fFree = P;
    if (--fLive == 0) Reset();
  }

 private:
  static constexpr std::size_t Slot = (sizeof(TFileItem) + alignof(TFileItem) - 1) / alignof(TFileItem) *
                                      alignof(TFileItem);
  static constexpr std::size_t SlabBytes = 256u << 10;
  static constexpr std::size_t PerSlab = SlabBytes / Slot;
  static_assert(Slot >= sizeof(void*) && alignof(TFileItem) <= alignof(std::max_align_t));

  void NewSlab() {
    void* S = std::malloc(SlabBytes);
    if (!S) throw std::bad_alloc();
    try {
      fSlabs.push_back(S);
    } catch (...) {
      std::free(S);
      throw;
    }
    fNext = static_cast<char*>(S);
    fEnd = fNext + PerSlab * Slot;
  }
  void Reset() noexcept {
    fFree = nullptr;
    if (fSlabs.empty()) return;
    for (std::size_t K = 1; K < fSlabs.size(); ++K) std::free(fSlabs[K]);
    fSlabs.resize(1);
    fNext = static_cast<char*>(fSlabs.front());
    fEnd = fNext + PerSlab * Slot;
  }

  std::mutex fLock;
  std::vector<void*> fSlabs;
  void* fFree = nullptr;
  char* fNext = nullptr;
  char* fEnd = nullptr;
  std::size_t fLive = 0;
};

// Never destroyed: items may be freed by other static objects as the program ends.
TItemPool& ItemPool() {
  static TItemPool* const Pool = new TItemPool;
  return *Pool;
}

}  // namespace

void* TFileItem::operator new(std::size_t Size) {
  if (Size != sizeof(TFileItem)) return ::operator new(Size);
  return ItemPool().Take();
}

void TFileItem::operator delete(void* P, std::size_t Size) noexcept {
  if (!P) return;
  if (Size != sizeof(TFileItem)) {
    ::operator delete(P);
    return;
  }
  ItemPool().Give(P);
}

TFileItemRare& TFileItem::Rare() { return fRare.Make(); }

namespace twinlark::engine_item {

TFileItemRare** TRareLink::Blocks[std::size_t{1} << (32 - ChunkBits)];

namespace {

// Places of the records: freed ones are taken again first; place 0 names no record.
struct TRarePlaces {
  std::mutex Lock;
  std::vector<std::uint32_t> Free;
  std::uint64_t Next = 1;
};

// Never destroyed: items may be freed by other static objects as the program ends.
TRarePlaces& RarePlaces() {
  static TRarePlaces* const Places = new TRarePlaces;
  return *Places;
}

}  // namespace

TFileItemRare& TRareLink::Make() {
  if (fPlace) return *At(fPlace);
  auto Record = std::make_unique<TFileItemRare>();
  TRarePlaces& P = RarePlaces();
  std::lock_guard<std::mutex> L(P.Lock);
  std::uint32_t Place = 0;
  if (!P.Free.empty()) {
    Place = P.Free.back();
    P.Free.pop_back();
  } else {
    if (P.Next >> 32) throw std::bad_alloc();
    Place = static_cast<std::uint32_t>(P.Next);
    TFileItemRare**& Block = Blocks[Place >> ChunkBits];
    if (!Block) Block = new TFileItemRare*[std::size_t{1} << ChunkBits]();
    ++P.Next;
  }
  Blocks[Place >> ChunkBits][Place & ((1u << ChunkBits) - 1)] = Record.get();
  fPlace = Place;
  return *Record.release();
}

void TRareLink::reset() noexcept {
  if (!fPlace) return;
  TFileItemRare*& Slot = Blocks[fPlace >> ChunkBits][fPlace & ((1u << ChunkBits) - 1)];
  std::unique_ptr<TFileItemRare> Record(Slot);
  TRarePlaces& P = RarePlaces();
  {
    std::lock_guard<std::mutex> L(P.Lock);
    Slot = nullptr;
    try {
      P.Free.push_back(fPlace);
    } catch (...) {
      // Without room to note it, the place is simply not used again.
    }
  }
  fPlace = 0;
}

}  // namespace twinlark::engine_item

// The rare fields find their item from their own place in it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
std::size_t TFileItem::OffsetOfVirtualFile() { return offsetof(TFileItem, fVirtualFile); }
std::size_t TFileItem::OffsetOfIdentity() { return offsetof(TFileItem, Identity); }
std::size_t TFileItem::OffsetOfAudioTagValues() { return offsetof(TFileItem, AudioTagValues); }
std::size_t TFileItem::OffsetOfTargetPath() { return offsetof(TFileItem, TargetPath); }
std::size_t TFileItem::OffsetOfPlayLists() { return offsetof(TFileItem, PlayLists); }
std::size_t TFileItem::OffsetOfMusicTags() { return offsetof(TFileItem, MusicTags); }
std::size_t TFileItem::OffsetOfEmails() { return offsetof(TFileItem, Emails); }
std::size_t TFileItem::OffsetOfPFileTimes() { return offsetof(TFileItem, PFileTimes); }
std::size_t TFileItem::OffsetOfPhotoScannerItem() { return offsetof(TFileItem, PhotoScannerItem); }
std::size_t TFileItem::OffsetOfPicture() { return offsetof(TFileItem, Picture); }
std::size_t TFileItem::OffsetOfSound() { return offsetof(TFileItem, Sound); }
std::size_t TFileItem::OffsetOfNativeName() { return offsetof(TFileItem, NativeName); }
std::size_t TFileItem::OffsetOfNativePath() { return offsetof(TFileItem, NativePath); }
std::size_t TFileItem::OffsetOfActionGroup() { return offsetof(TFileItem, ActionGroup); }
std::size_t TFileItem::OffsetOfActionType() { return offsetof(TFileItem, ActionType); }
std::size_t TFileItem::OffsetOfRecycled() { return offsetof(TFileItem, Recycled); }
#pragma GCC diagnostic pop

namespace twinlark::engine_item {

namespace {

// The devices items have met, for the whole process: a place once given keeps its device, so readers need no
// lock; places are given out under a lock. A scan meets a handful; should 65,535 ever be met, the rest read as a
// device no file has, so the file actions refuse those items rather than act on a file they cannot recognise.
constexpr std::uint16_t kDeviceSlots = 0xFFFF;
std::atomic<std::uint64_t> gDevices[kDeviceSlots];  // place 0 is device 0
std::atomic<std::uint32_t> gDeviceCount{1};
std::mutex gDeviceLock;

std::uint16_t DevicePlace(std::uint64_t Device) {
  std::uint32_t N = gDeviceCount.load(std::memory_order_acquire);
  for (std::uint32_t I = 0; I < N; ++I)
    if (gDevices[I].load(std::memory_order_relaxed) == Device) return static_cast<std::uint16_t>(I);
  std::lock_guard<std::mutex> Guard(gDeviceLock);
  const std::uint32_t Seen = N;
  N = gDeviceCount.load(std::memory_order_relaxed);
  for (std::uint32_t I = Seen; I < N; ++I)
    if (gDevices[I].load(std::memory_order_relaxed) == Device) return static_cast<std::uint16_t>(I);
  if (N >= kDeviceSlots) return kDeviceSlots;
  gDevices[N].store(Device, std::memory_order_relaxed);
  gDeviceCount.store(N + 1, std::memory_order_release);
  return static_cast<std::uint16_t>(N);
}

}  // namespace

std::uint64_t TItemIdentity::Device() const {
  const std::uint16_t Place = fDevice;
  return Place < kDeviceSlots ? gDevices[Place].load(std::memory_order_relaxed)
                              : std::numeric_limits<std::uint64_t>::max();
}

twinlark::platform::TFileIdentity TItemIdentity::Get() const {
  const auto* Item =
      reinterpret_cast<const TFileItem*>(reinterpret_cast<const char*>(this) - TFileItem::OffsetOfIdentity());
  twinlark::platform::TFileIdentity Id;
  Id.Device = Device();
  Id.Inode = Inode;
  Id.Size = Known() ? Item->Size : 0;
  Id.ModifyNs = ModifyNs;
  Id.ChangeNs = ChangeNs;
  return Id;
}

TItemIdentity& TItemIdentity::operator=(const twinlark::platform::TFileIdentity& Id) {
  auto* Item = reinterpret_cast<TFileItem*>(reinterpret_cast<char*>(this) - TFileItem::OffsetOfIdentity());
  fDevice = DevicePlace(Id.Device);
  Inode = Id.Inode;
  ModifyNs = Id.ModifyNs;
  ChangeNs = Id.ChangeNs;
  if (Id.Known()) Item->Size = Id.Size;
  return *this;
}

}  // namespace twinlark::engine_item

QString TFileItem::FullName() const {
  // A cloud file's folder is a display path of backslashes ending in one: its name follows without another
  // separator, so a path is told in one form.
  const QString& Folder = Path.Text();
  if (fVirtualFile && Folder.startsWith(QLatin1Char('\\')))
    return Folder.endsWith(QLatin1Char('\\')) ? Folder + Name.ToString() : Folder + QLatin1Char('\\') + Name.ToString();
  return Folder + QLatin1Char('/') + Name.ToString();
}

QByteArray TFileItem::NativeFolder() const {
  return NativePath.isNull() ? QFile::encodeName(Path.Text()) : NativePath.Value();
}

QByteArray TFileItem::NativeFileName() const {
  if (!NativeName.isNull()) return NativeName.Value();
  // Most names are plain ASCII: their bytes are the held ones, with no trip through UTF-16 for every file read.
  QByteArray Ascii = Name.AsciiBytes();
  return Ascii.isNull() ? QFile::encodeName(Name.ToString()) : Ascii;
}

QString TFileItem::ShownFullName() const {
  if (NativeName.isNull() && NativePath.isNull()) return FullName();
  return EscapeNativeBytes(NativeFullName());
}

QByteArray TFileItem::NativeFullName() const {
  QByteArray S = NativeFolder();
  S += '/';
  S += NativeFileName();
  return S;
}

// ---------------------------------------------------------------------------------------------------------
// TFileItemList

TFileItemList::~TFileItemList() { Clear(); }

void TFileItemList::Notify(PFileItem Item, TListNotification Action) {
  if (fNotify) fNotify(Item, Action);
}

int TFileItemList::Add(PFileItem Item) {
  fItems.push_back(Item);
  Notify(Item, TListNotification::lnAdded);
  return Count() - 1;
}

void TFileItemList::Insert(int Index, PFileItem Item) {
  fItems.insert(fItems.begin() + Index, Item);
  Notify(Item, TListNotification::lnAdded);
}

void TFileItemList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  PFileItem Item = fItems[static_cast<std::size_t>(Index)];
  fItems.erase(fItems.begin() + Index);
  Notify(Item, TListNotification::lnDeleted);
}

PFileItem TFileItemList::Extract(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  PFileItem Item = fItems[static_cast<std::size_t>(Index)];
  fItems.erase(fItems.begin() + Index);
  Notify(Item, TListNotification::lnExtracted);
  return Item;
}

int TFileItemList::Remove(PFileItem Item) {
  const int I = IndexOf(Item);
  if (I >= 0) Delete(I);
  return I;
}

int TFileItemList::IndexOf(PFileItem Item) const {
  auto It = std::find(fItems.begin(), fItems.end(), Item);
  return It == fItems.end() ? -1 : static_cast<int>(It - fItems.begin());
}

void TFileItemList::Exchange(int Index1, int Index2) {
  std::swap(fItems[static_cast<std::size_t>(Index1)], fItems[static_cast<std::size_t>(Index2)]);
}

void TFileItemList::Clear() {
  while (!fItems.empty()) {
    PFileItem Item = fItems.back();
    fItems.pop_back();
    Notify(Item, TListNotification::lnDeleted);
  }
}

void TFileItemList::DeleteIf(const std::function<bool(PFileItem)>& Pred) {
  std::vector<PFileItem> Removed;
  std::size_t W = 0;
  for (std::size_t R = 0; R < fItems.size(); ++R) {
    PFileItem Item = fItems[R];
    if (Pred(Item))
      Removed.push_back(Item);
    else
      fItems[W++] = Item;
  }
  fItems.resize(W);
  for (PFileItem Item : Removed) Notify(Item, TListNotification::lnDeleted);
}

bool TFilesOnce::First(const TFileItem* I) {
  if (!I->Identity.Known()) return true;
  const std::uint64_t Inode = I->Identity.Inode;
  if (Inode >> 48 != 0) return fSeen.emplace(I->Identity.Device(), Inode).second;
  return Insert(Inode | std::uint64_t{I->Identity.DeviceSlot()} << 48);
}

bool TFilesOnce::Insert(std::uint64_t Key) {
  if (2 * (fUsed + 1) > fSlots.size()) {
    std::vector<std::uint64_t> Old(std::max<std::size_t>(1024, 2 * fSlots.size()), 0);
    Old.swap(fSlots);
    fUsed = 0;
    for (const std::uint64_t K : Old)
      if (K != 0) Insert(K);
  }
  const std::size_t Mask = fSlots.size() - 1;
  for (std::size_t At = (Key * 0x9E3779B97F4A7C15ull) >> 20 & Mask;; At = (At + 1) & Mask) {
    if (fSlots[At] == Key) return false;
    if (fSlots[At] == 0) {
      fSlots[At] = Key;
      ++fUsed;
      return true;
    }
  }
}
