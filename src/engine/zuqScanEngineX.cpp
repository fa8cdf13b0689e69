// The engine object: item records, the owning item lists, the comparison modes, the progress record and the
// small accessors. The walk, the comparers and the scan run live in the zuqScanEngineX*.cpp files beside.
#include "engine/zuqScanEngineX.h"
#include "core/zuqModes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"

TScanEngineHooks TScanEngine::Hooks;

namespace {

[[noreturn]] void RaiseEngineError(const char* Text) { throw std::runtime_error(Text); }

QString ModeCaption(std::uint8_t Mode) { return QString::fromLatin1(ModeRow(Mode).Caption); }

}  // namespace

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

QString TFileItem::FullName() const { return Path.Text() + QLatin1Char('/') + Name.ToString(); }

QByteArray TFileItem::NativeFolder() const {
  return NativePath.isNull() ? QFile::encodeName(Path.Text()) : NativePath.Value();
}

QByteArray TFileItem::NativeFileName() const {
  return NativeName.isNull() ? QFile::encodeName(Name.ToString()) : NativeName.Value();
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

// ---------------------------------------------------------------------------------------------------------
// TScanEngine: life cycle and modes

TScanEngine::TScanEngine(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions)
    : fAlive(std::make_shared<std::atomic<TScanEngine*>>(this)) {
  auto Handler = [this](PFileItem Item, TListNotification Action) { ItemListNotify(Item, Action); };
  fFiles.SetNotify(Handler);
  fFilesHiddenByFilter.SetNotify(Handler);
  fFilesHiddenByCategory.SetNotify(Handler);
  QString Ignored;
  SetCompareMode(ComparisonMode, CompareOptions, Ignored);
  fCleanup = false;
}

TScanEngine::~TScanEngine() {
  // The worker reads the engine's lists and fields: it must be gone before anything is freed.
  if (fExecuting || fScanThread.joinable()) {
    if (fExecuting) {
      std::lock_guard<std::mutex> Lock(fProgress.Lock);
      fProgress.Cancel = true;
    }
    fAlive->store(nullptr);
    if (fScanThread.joinable()) fScanThread.join();
  }
  fAlive->store(nullptr);
  fExecuting = false;
  ReleaseFolderHandles();
  fDisableRemoveNotification = false;
  fIncludeFileMasks.clear();
  fExcludeFileMasks.clear();
  fIncludeFilePaths.clear();
  fExcludeFilePaths.clear();
  fMasterFilePaths.clear();
  fFiles.Clear();
  fFilesHiddenByFilter.Clear();
  fFilesHiddenByCategory.Clear();
  fFileComparer.reset();
  try {
    if (Hooks.CleanupScannerPlugin) Hooks.CleanupScannerPlugin(*this);
  } catch (...) {
  }
  fCurrentPlugin.reset();
  fPhotoScanner_IP.reset();
  fPhotoScanner_PH.reset();
}

void TScanEngine::SetCompareMode(std::uint8_t ComparisonMode, TZuqCompareOptions CompareOptions,
                                 QString& ErrorText) {
  // A mode that fails is replaced by the previous one; when that fails too, the CRC mode (which always
  // works) is taken, so the fallback never recurses.
  ErrorText.clear();
  // The worker compares with the mode's comparer while it runs.
  if (fExecuting.load()) {
    ErrorText = QStringLiteral("The comparison mode cannot change while a scan runs");
    return;
  }
  const std::uint8_t Previous = fCompareMode;
  std::uint8_t Mode = ComparisonMode > HighestComparisonMode ? std::uint8_t{cmCrcAndSize} : ComparisonMode;
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    const bool WasMailMode = IsMailOrContactMode(Previous);
    if (WasMailMode && Mode != Previous && Hooks.CleanupScannerPlugin) {
      try {
        Hooks.CleanupScannerPlugin(*this);
      } catch (...) {
      }
    }
    bool Success = true;
    try {
      Success = InstallComparer(Mode, CompareOptions);
      Settings.SetComparisonMode(Mode);
    } catch (const std::exception& E) {
      Success = false;
      GetLogger().WriteLog(QStringLiteral("[SetCompareMode]: ") + QString::fromUtf8(E.what()), lsvError);
    } catch (...) {
      Success = false;
      GetLogger().WriteLog(QStringLiteral("[SetCompareMode]: unknown error"), lsvError);
    }
    if (Success) return;
    if (Attempt == 0) {
      ErrorText = ZuqTranslate(QStringLiteral("An error occurred while trying to initialize the ")) +
                  QStringLiteral("\"") + ZuqTranslate(ModeCaption(Mode)) +
                  ZuqTranslate(QStringLiteral("\" scan mode. \r\nPrevious scan mode will be restored."));
      Mode = Previous;
    } else {
      Mode = 0;
    }
  }
}

bool TScanEngine::InstallComparer(std::uint8_t Mode, TZuqCompareOptions CompareOptions) {
  bool Success = true;
  fCompareMode = Mode;
  fCompareOptions = CompareOptions;
  fFileComparer.reset();
  switch (ModeComparer(Mode)) {
    case TModeComparer::mcCRC:
      fFileComparer = std::make_unique<TFileComparerCRC>();
      break;
    case TModeComparer::mcBBB:
      fFileComparer = std::make_unique<TFileComparerBBB>();
      break;
    case TModeComparer::mcFName:
      fFileComparer = std::make_unique<TFileComparerFName>();
      break;
    case TModeComparer::mcTags:
      fFileComparer = std::make_unique<TFileComparerTags>();
      break;
    case TModeComparer::mcScanner:
      Success = Hooks.AcquireScannerPlugin && Hooks.AcquireScannerPlugin(*this);
      break;
    case TModeComparer::mcPhotoScanner:
      Success = Hooks.AcquirePhotoScanner && Hooks.AcquirePhotoScanner(*this);
      break;
    case TModeComparer::mcVirtual:
      fFileComparer = std::make_unique<TVirtualFileComparer>();
      break;
    case TModeComparer::mcNone:
      RaiseEngineError("Invalid Comparison Mode specified");
  }
  if (fFileComparer) {
    fFileComparer->fFiles = &fFiles;
    fFileComparer->fCompareOptions = CompareOptions;
    fFileComparer->fCompareMode = Mode;
  }
  return Success;
}

// ---------------------------------------------------------------------------------------------------------
// Masks and folder lists

QString TScanEngine::GetFileMasks(int Index) const {
  const QStringList* L = nullptr;
  if (Index == 0)
    L = &fIncludeFileMasks;
  else if (Index == 1)
    L = &fExcludeFileMasks;
  else
    RaiseEngineError("TScanEngine: invalid TargetSL index value");
  QString S = L->join(QLatin1Char(';'));
  S.remove(QLatin1Char(' '));
  return S;
}

void TScanEngine::SetFileMasks(int Index, const QString& Value) {
  if (Index != 0 && Index != 1) RaiseEngineError("TScanEngine: invalid TargetSL index value");
  if (fExecuting) RaiseEngineError("Scan thread still executing");
  QStringList& L = Index == 0 ? fIncludeFileMasks : fExcludeFileMasks;
  L.clear();
  const QString T = Value.trimmed();
  QString Cur;
  for (QChar C : T) {
    if (C == QLatin1Char(';') || C == QLatin1Char(' ')) {
      if (!Cur.isEmpty()) L.append(Cur);
      Cur.clear();
    } else {
      Cur += C;
    }
  }
  if (!Cur.isEmpty()) L.append(Cur);
}

QStringList& TScanEngine::GetFilePaths(int Index) {
  switch (Index) {
    case 2:
      return fIncludeFilePaths;
    case 3:
      return fExcludeFilePaths;
    case 4:
      return fMasterFilePaths;
    default:
      RaiseEngineError("TScanEngine: invalid TargetSL index value");
  }
}

void TScanEngine::SetFilePaths(int Index, const QStringList* Value) {
  if (Index < 2 || Index > 4) RaiseEngineError("TScanEngine: invalid TargetSL index value");
  if (fExecuting) RaiseEngineError("Scan thread still executing");
  QStringList& L = GetFilePaths(Index);
  L.clear();
  if (Value) L = *Value;
}

// ---------------------------------------------------------------------------------------------------------
// Item access

PFileItem TScanEngine::Item(int AIndex) const {
  if (AIndex < 0 || AIndex >= fFiles.Count()) RaiseEngineError("TScanEngine.Item: Invalid item index specified.");
  return fFiles[AIndex];
}

int TScanEngine::ItemCount() const { return fFiles.Count(); }

int TScanEngine::RealItemCount() const {
  return fFiles.Count() + fFilesHiddenByFilter.Count() + fFilesHiddenByCategory.Count();
}

bool TScanEngine::ItemValid(int AIndex) const {
  // The photo-library modes keep their rows in the photo scanner; its bridging answers for them.
  return AIndex >= 0 && AIndex < fFiles.Count();
}

bool TScanEngine::CheckRow(int AIndex) const {
  return AIndex >= 0 && AIndex < fFiles.Count() && (fFiles[AIndex]->SortGroup & 1u) != 0;
}

bool TScanEngine::CheckProcessed(int AIndex) const {
  return AIndex >= 0 && AIndex < fFiles.Count() && fFiles[AIndex]->fProcessed;
}

PFileItem TScanEngine::OriginalItem(PFileItem AItem) const {
  if (!AItem) return nullptr;
  for (PFileItem I : fFiles.List())
    if (I->DupGroup == AItem->DupGroup && !I->fSelected && !I->fProcessed) return I;
  return nullptr;
}

void TScanEngine::FillPathList(QStringList& AList) const {
  AList.reserve(AList.size() + fFiles.Count());
  for (PFileItem I : fFiles.List()) AList.append(I->Path);
}

bool TScanEngine::ClearResults() {
  if (fExecuting.load()) {
    GetLogger().WriteLog(QStringLiteral("[ClearResults]: a scan is running; its results stay"), lsvWarning);
    return false;
  }
  fFiles.Clear();
  fFilesHiddenByFilter.Clear();
  fFilesHiddenByCategory.Clear();
  fLastSortColumn = -1;
  fLastSortCount = 0;
  fLastSortOrder = soAsc;
  fSummaryInfo = TScanEngineSummaryInfo{};
  ResetProgress();
  return true;
}

bool TFilesOnce::First(const TFileItem* I) {
  if (!I->Identity.Known()) return true;
  return fSeen.emplace(I->Identity.Device(), I->Identity.Inode).second;
}

void TScanEngine::RecalcSummary() {
  // Group numbers are only used as keys, never as indexes, so any value a result file holds is safe.
  // An item an action has resolved (moved, linked, sent away) is no longer counted, so the figures follow the
  // actions; the sizes count each file once: a duplicate that is another name of its original, or of a
  // duplicate counted before, frees nothing.
  std::unordered_set<std::uint32_t> Seen;
  Seen.reserve(static_cast<std::size_t>(fFiles.Count()));
  TFilesOnce Files;
  int Originals = 0, Items = 0;
  std::int64_t OriginalSize = 0, DuplicateSize = 0;
  std::vector<PFileItem> Duplicates;
  for (PFileItem I : fFiles.List()) {
    if (I->fProcessed) continue;
    ++Items;
    if (Seen.insert(I->DupGroup).second) {
      ++Originals;
      if (Files.First(I)) OriginalSize = AddSizes(OriginalSize, I->Size);
    } else {
      Duplicates.push_back(I);
    }
  }
  for (PFileItem I : Duplicates)
    if (Files.First(I)) DuplicateSize = AddSizes(DuplicateSize, I->Size);
  fSummaryInfo.OriginalFiles = Originals;
  fSummaryInfo.OriginalSize = OriginalSize;
  fSummaryInfo.DuplicateFiles = Items - Originals;
  fSummaryInfo.DuplicateSize = DuplicateSize;
}

void TScanEngine::ItemListNotify(PFileItem Item, TListNotification Action) {
  if (Action != TListNotification::lnDeleted || fDisableRemoveNotification || !Item) return;
  try {
    // The item goes away, so only its own flag matters here (the selection rules' side effects concern
    // items that stay).
    Item->fSelected = false;
    delete Item;
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------------------
// Progress

void TScanEngineProgressInfo::TakeSortProgress() {
  if (const TFileItem* I = SortItem.load(std::memory_order_acquire)) {
    Path = I->Name;
    Current = SortCurrent.load(std::memory_order_relaxed);
  }
}

void TScanEngine::ResetProgress() {
  std::lock_guard<std::mutex> Lock(fProgress.Lock);
  fProgress.SortItem.store(nullptr, std::memory_order_relaxed);
  fProgress.Cancel = false;
  fProgress.Path.clear();
  fProgress.Current = 0;
  fProgress.Total = 0;
  fProgress.Scanned = 0;
  fProgress.Status = esScanning;
  fProgress.LastTime = -1;
  fProgress.Direction = 0;
  fProgress.BytesRead.store(0, std::memory_order_relaxed);
  fProgress.BytesToRead.store(0, std::memory_order_relaxed);
  fProgress.FilesCompared.store(0, std::memory_order_relaxed);
  fProgress.FilesToCompare.store(0, std::memory_order_relaxed);
  fProgress.ProcessingStarted = 0;
}

void TScanEngine::GetCurrentProgress(TScanEngineStatusInfo& Info) {
  TScanEngineProgressInfo& P = fProgress;
  std::lock_guard<std::mutex> Lock(P.Lock);
  P.TakeSortProgress();
  Info.Cancel = P.Cancel;
  Info.Path = P.Path;
  std::int64_t Percent = 0;
  if (P.Total > 0) Percent = (P.Current * 100) / P.Total;
  // Most of a comparison's time goes into reading the files, before the sort counts anything: while the share
  // of the reading done is ahead of the sort's, it is the figure, and the countdown follows it.
  std::int64_t Done = 0, All = 0;
  const auto Reading = [&](const std::atomic<std::int64_t>& D, const std::atomic<std::int64_t>& A) {
    const std::int64_t Of = A.load(std::memory_order_relaxed);
    const std::int64_t Got = std::min(D.load(std::memory_order_relaxed), Of);
    if (Of <= 0 || Got <= 0 || Got * 100 / Of <= Percent) return;
    Percent = Got * 100 / Of;
    Done = Got;
    All = Of;
  };
  if (P.Status == esProcessing) {
    Reading(P.BytesRead, P.BytesToRead);
    Reading(P.FilesCompared, P.FilesToCompare);
  }
  Info.PercentComplete = static_cast<std::uint8_t>(std::clamp<std::int64_t>(Percent, 0, 100));
  Info.FilesScanned = static_cast<int>(static_cast<std::uint32_t>(P.Scanned));
  Info.EngineStatus = P.Status;
  if (Info.PercentComplete == 0) {
    Info.TimeRemainingInSeconds = -1;
    P.LastTime = -1;
    P.Direction = 0;
    return;
  }
  int T = 0;
  if (All > 0) {
    // The reading goes on at the pace it has had since the processing began.
    const double Elapsed = P.ProcessingStarted > 0 ? std::max(0.0, (NowDateTime() - P.ProcessingStarted) * 86400.0) : 0;
    T = static_cast<int>(std::lround(std::min(Elapsed * static_cast<double>(All - Done) / static_cast<double>(Done),
                                              static_cast<double>(std::numeric_limits<int>::max() / 2))));
  } else {
    std::int32_t R = static_cast<std::int32_t>(P.Total - P.Current);
    if (R <= 0) R = 1;
    const std::int64_t E =
        fTimeStarted > 0 ? std::max<std::int64_t>(0, std::llround((NowDateTime() - fTimeStarted) * 86400000.0)) : 0;
    const std::int64_t ER = E * static_cast<std::int64_t>(R);
    const double TD = static_cast<double>(ER) * std::log(static_cast<double>(R)) * 2.0 /
                      static_cast<double>(P.Current) / 7000.0;
    T = static_cast<int>(std::lround(TD));
  }
  if (P.LastTime == -1) {
    P.LastTime = T;
    P.Direction = 0;
    Info.TimeRemainingInSeconds = T;
    return;
  }
  if (T < P.LastTime)
    --P.Direction;
  else if (T > P.LastTime)
    ++P.Direction;
  if (std::abs(P.Direction) > 3) {
    P.Direction = 0;
    P.LastTime = (T + P.LastTime) / 2;
  }
  Info.TimeRemainingInSeconds = P.LastTime;
}

void TScanEngine::Stop() {
  if (!fExecuting) return;
  std::lock_guard<std::mutex> Lock(fProgress.Lock);
  fProgress.Cancel = true;
}
