// Comparers and duplicate grouping.
//
// The comparers order the item list and, as a side effect, put equal items into one duplicate group. Reading
// is done before the sort (Prepare): files are grouped by size first, so a file alone in its size is never
// opened; the short checksum (first 65,521 bytes) is computed only for files that share a size, and the full
// checksum only where size and short checksum agree, continuing from the short one so no byte is read twice.
// Files are read in parallel by a small pool. The sort then compares cached values without any file access.
#include <QFile>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <span>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <zlib.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqScanEngineIntf.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqScanEngineXPrivate.h"
#include "platform/zuqFd.h"
#include "platform/zuqFileOpen.h"
#include "platform/zuqFileSystem.h"

std::uint32_t DupGroupCounter = 0;
std::int64_t ComparisonCounter = 0;

namespace twinlark::engine_detail {

TByteCompareLimits ByteCompareLimits;

bool SameFile(const TFileItem* L, const TFileItem* R) {
  if (L == R) return true;
  if (L->Path != R->Path || L->Name != R->Name) return false;
  if (L->NativeName.isNull() && R->NativeName.isNull() && L->NativePath.isNull() && R->NativePath.isNull())
    return true;
  return L->NativeFullName() == R->NativeFullName();
}

int ComparePathName(const TFileItem* L, const TFileItem* R) {
  int C = QString::compare(L->Path, R->Path, Qt::CaseSensitive);
  if (C == 0 && !(L->NativePath.isNull() && R->NativePath.isNull()))
    C = std::clamp(L->NativeFolder().compare(R->NativeFolder()), -1, 1);
  if (C != 0) return C;
  C = QString::compare(L->Name, R->Name, Qt::CaseSensitive);
  if (C == 0 && !(L->NativeName.isNull() && R->NativeName.isNull()))
    C = std::clamp(L->NativeFileName().compare(R->NativeFileName()), -1, 1);
  return C;
}

}  // namespace twinlark::engine_detail

using namespace twinlark::engine_detail;

namespace {

namespace plat = twinlark::platform;

template <typename T>
int Cmp(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

std::uint32_t CrcOf(std::uint32_t Crc, const void* Data, std::size_t Len) {
  // zlib takes at most 4 GiB per call; blocks here are far smaller.
  return static_cast<std::uint32_t>(::crc32(Crc, static_cast<const Bytef*>(Data), static_cast<uInt>(Len)));
}

// A user file open for reading (closed when it goes). Sequential marks a file that will be read to its end
// (read-ahead helps); a single short read gains nothing from the hint, so it is left out there.
class TReadFile {
 public:
  explicit TReadFile(const QByteArray& Name, bool Sequential = false) {
    // Never blocks and never reads anything but a regular file: the name may have been replaced by a FIFO or
    // a device since the walk.
    fFd.Reset(plat::OpenRegularForReading(Name, fErr, true, &fSize));
    if (fFd.Valid() && Sequential) ::posix_fadvise(fFd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  int Get() const { return fFd.Get(); }
  int Error() const { return fErr; }
  // The length when the file was opened: a short read that reaches it is the end of the file, so no further
  // read is needed to learn that.
  std::int64_t Size() const { return fSize; }

 private:
  plat::TUniqueFd fFd;
  int fErr = 0;
  std::int64_t fSize = -1;
};

// Reads up to Len bytes at Offset; -1 with errno on failure. KnownEnd (the file's length, or -1) saves the
// read that would only return nothing at the end.
std::int64_t ReadAt(int Fd, char* Buf, std::size_t Len, std::int64_t Offset, std::int64_t KnownEnd = -1) {
  std::size_t Done = 0;
  while (Done < Len) {
    const ssize_t N = ::pread(Fd, Buf + Done, Len - Done, static_cast<off_t>(Offset) + static_cast<off_t>(Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (N == 0) break;
    Done += static_cast<std::size_t>(N);
    if (KnownEnd >= 0 && Done < Len && Offset + static_cast<std::int64_t>(Done) >= KnownEnd) break;
  }
  return static_cast<std::int64_t>(Done);
}

// A reading thread's buffer, kept for the thread's life and never cleared (every byte used is read first).
char* ThreadBuffer(std::size_t Len) {
  thread_local std::unique_ptr<char[]> Buf;
  thread_local std::size_t Have = 0;
  if (Have < Len) {
    Buf.reset(new char[Len]);
    Have = Len;
  }
  return Buf.get();
}

// Small buffers of a reading thread for comparing two files piece by piece.
char* PieceBuffer(int Which, std::size_t Len) {
  thread_local std::unique_ptr<char[]> Bufs[3];
  if (!Bufs[Which]) Bufs[Which].reset(new char[Len]);
  return Bufs[Which].get();
}

enum TReadResult { rrOk, rrError, rrCancelled };

// The short checksum of an item; also the full one when the file was read whole.
TReadResult HashShort(PFileItem Item, int& Err) {
  TReadFile F(Item->NativeFullName());
  if (F.Get() < 0) {
    Err = F.Error();
    return rrError;
  }
  char* Buf = ThreadBuffer(1u << 20);
  const std::int64_t N = ReadAt(F.Get(), Buf, static_cast<std::size_t>(ShortCrcBlock), 0, F.Size());
  if (N < 0) {
    Err = errno;
    return rrError;
  }
  const std::uint32_t Crc = CrcOf(0, Buf, static_cast<std::size_t>(N));
  Item->ShortCRC32 = Crc;
  Item->ShortCRC32Valid = true;
  if (N == Item->Size) {
    Item->CRC32 = Crc;
    Item->CRC32Valid = true;
  }
  return rrOk;
}

// The full checksum, continuing from the short one (the first 65,521 bytes are not read again).
TReadResult HashFull(PFileItem Item, int& Err) {
  if (!Item->ShortCRC32Valid) {
    const TReadResult R = HashShort(Item, Err);
    if (R != rrOk || Item->CRC32Valid) return R;
  }
  TReadFile F(Item->NativeFullName(), true);
  if (F.Get() < 0) {
    Err = F.Error();
    return rrError;
  }
  constexpr std::size_t Block = 1u << 20;
  char* Buf = ThreadBuffer(Block);
  std::uint32_t Crc = Item->ShortCRC32;
  std::int64_t Offset = ShortCrcBlock;
  for (;;) {
    if (TScanEngine::IsScanCancelled()) return rrCancelled;
    const std::int64_t N = ReadAt(F.Get(), Buf, Block, Offset, F.Size());
    if (N < 0) {
      Err = errno;
      return rrError;
    }
    if (N == 0) break;
    Crc = CrcOf(Crc, Buf, static_cast<std::size_t>(N));
    Offset += N;
    // A short block that reaches the length seen at opening is the end; no empty read is needed to see it.
    if (N < static_cast<std::int64_t>(Block) && Offset >= F.Size()) break;
  }
  Item->CRC32 = Crc;
  Item->CRC32Valid = true;
  return rrOk;
}

// How many files are read at once. One reader per core keeps checksumming at memory speed where reads are
// cheap (solid-state disks, the page cache). A spinning disk gets a few readers only, so its queue can order
// the requests without the seeks of many; a virtual disk's "rotational" flag says nothing about the storage
// behind it, so it counts as fast.
unsigned ReaderThreads(PFileItem Sample) {
  const unsigned Cores = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  if (!Sample) return Cores;
  struct stat St {};
  if (::stat(Sample->NativeFolder().constData(), &St) != 0) return Cores;
  const QByteArray Dev =
      "/sys/dev/block/" + QByteArray::number(major(St.st_dev)) + ':' + QByteArray::number(minor(St.st_dev));
  const auto ReadSmall = [](const QByteArray& Name) {
    QByteArray Text;
    const int Fd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return Text;
    char Buf[256];
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    ::close(Fd);
    if (N > 0) Text = QByteArray(Buf, static_cast<qsizetype>(N));
    return Text;
  };
  for (const char* Disk : {"", "/.."}) {  // a partition's flags are those of its disk
    const QByteArray Flag = ReadSmall(Dev + Disk + "/queue/rotational");
    if (Flag.isEmpty()) continue;
    if (!Flag.startsWith('1')) return Cores;
    const QByteArray Event = ReadSmall(Dev + Disk + "/uevent");
    const bool Virtual = Event.contains("DEVNAME=vd") || Event.contains("DEVNAME=xvd");
    return Virtual ? Cores : std::min(4u, Cores);
  }
  return Cores;
}

// Runs Work(i) for i in 0..N-1 on a pool of Threads threads.
void ParallelFor(std::size_t N, const std::function<void(std::size_t)>& Work, unsigned Threads = 4) {
  if (N == 0) return;
  Threads = std::max(1u, Threads);
  if (N < Threads) Threads = static_cast<unsigned>(N);
  std::atomic<std::size_t> Next{0};
  const auto Body = [&]() {
    for (;;) {
      const std::size_t I = Next.fetch_add(1);
      if (I >= N) return;
      Work(I);
    }
  };
  if (Threads == 1) {
    Body();
    return;
  }
  std::vector<std::thread> Pool;
  for (unsigned T = 1; T < Threads; ++T) Pool.emplace_back(Body);
  Body();
  for (auto& T : Pool) T.join();
}

void SetProgressPath(const QString& Name) {
  std::lock_guard<std::mutex> Lock(ScanEngineProgressLock);
  ScanEngineProgress.Path = Name;
}

// Logs the read failures in list order (the pool finishes in any order) and marks the items excluded, so an
// unreadable file is never grouped.
void ReportReadErrors(std::vector<std::pair<PFileItem, int>>& Errors, const TFileItemList& List) {
  if (Errors.empty()) return;
  std::unordered_map<PFileItem, int> ErrOf;
  for (auto& [I, E] : Errors) ErrOf.emplace(I, E);
  for (PFileItem I : List.List()) {
    auto It = ErrOf.find(I);
    if (It == ErrOf.end()) continue;
    I->fExcluded = true;
    GetLogger().WriteLog(QStringLiteral("Cannot read \"") + I->FullName() + QStringLiteral("\": ") +
                             plat::OpenErrorText(It->second, QStringLiteral("The file cannot be read")),
                         lsvError);
  }
  Errors.clear();
}

// Hashes the items of Jobs with Fn in parallel; failures are reported afterwards in list order.
void HashInParallel(std::vector<PFileItem>& Jobs, const TFileItemList& List,
                    TReadResult (*Fn)(PFileItem, int&)) {
  std::mutex ErrLock;
  std::vector<std::pair<PFileItem, int>> Errors;
  std::atomic<int> Counter{0};
  const unsigned Threads = ReaderThreads(Jobs.empty() ? nullptr : Jobs.front());
  ParallelFor(Jobs.size(), [&](std::size_t K) {
    if (TScanEngine::IsScanCancelled()) return;
    PFileItem I = Jobs[K];
    if ((Counter.fetch_add(1) & 63) == 0) SetProgressPath(I->Name);
    int Err = 0;
    if (Fn(I, Err) == rrError) {
      std::lock_guard<std::mutex> L(ErrLock);
      Errors.emplace_back(I, Err);
    }
  }, Threads);
  ReportReadErrors(Errors, List);
  SetProgressPath(QString());
}

QString SplitJoin(std::initializer_list<QString> Parts) {
  QString S;
  for (const QString& P : Parts) {
    S += P;
    S += QChar(0x1);
  }
  return S;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Sort


namespace {
// Set on the thread that runs a sort: its comparisons publish their progress without the lock.
thread_local bool SortPublishesProgress = false;
}  // namespace

void QuickSortFileItems(TFileItemList& List, TFileComparerClass& Comparer) {
  auto& A = List.List();
  if (A.size() <= 1) return;
  struct TPublish {
    bool Outer = !SortPublishesProgress;
    TPublish() { SortPublishesProgress = true; }
    // Hands the last comparison's figures over to the record before any item of the sort can be freed.
    ~TPublish() {
      if (!Outer) return;
      SortPublishesProgress = false;
      std::lock_guard<std::mutex> Lock(ScanEngineProgressLock);
      ScanEngineProgress.TakeSortProgress();
      ScanEngineProgress.SortItem.store(nullptr, std::memory_order_relaxed);
    }
  } Publish;
  QuickSortItems(A, 0, static_cast<int>(A.size()) - 1,
                 [&Comparer](PFileItem L, PFileItem R) { return Comparer.Compare(L, R); });
}

// ---------------------------------------------------------------------------------------------------------
// Base

bool TFileComparerClass::CommonStart(PFileItem Left, PFileItem Right, int& Result) {
  ++ComparisonCounter;
  if (SortPublishesProgress) {
    ScanEngineProgress.SortCurrent.store(ComparisonCounter, std::memory_order_relaxed);
    ScanEngineProgress.SortItem.store(Left, std::memory_order_release);
  } else {
    std::lock_guard<std::mutex> Lock(ScanEngineProgressLock);
    // The same text shared again costs nothing to skip; the pivot is on one side of most comparisons.
    if (ScanEngineProgress.Path.constData() != Left->Name.constData()) ScanEngineProgress.Path = Left->Name;
    ScanEngineProgress.Current = ComparisonCounter;
  }
  if (Left->DupGroup != 0 && Left->DupGroup == Right->DupGroup) {
    Result = 0;
    return true;
  }
  if (SameFile(Left, Right)) {
    Result = 0;
    return true;
  }
  return false;
}

void TFileComparerClass::GroupItems(PFileItem Left, PFileItem Right) {
  if (Left->DupGroup == 0 && Right->DupGroup == 0) {
    ++DupGroupCounter;
    Left->DupGroup = DupGroupCounter;
    Right->DupGroup = DupGroupCounter;
  } else if (Left->DupGroup == 0) {
    Left->DupGroup = Right->DupGroup;
  } else if (Right->DupGroup == 0) {
    Right->DupGroup = Left->DupGroup;
  }
}

void TFileComparerClass::FindDuplicates() {
  if (!fFiles || fFiles->Count() == 0) return;
  fFiles->DeleteIf([](PFileItem I) { return I->DupGroup == 0 || I->fExcluded; });
  // Only groups that occupy at least two neighbouring places survive.
  const auto& A = fFiles->List();
  std::vector<char> Single(A.size(), 0);
  for (std::size_t S = 0; S < A.size();) {
    std::size_t E = S + 1;
    while (E < A.size() && A[E]->DupGroup == A[S]->DupGroup) ++E;
    if (E - S == 1) Single[S] = 1;
    S = E;
  }
  std::size_t K = 0;
  fFiles->DeleteIf([&](PFileItem) { return Single[K++] != 0; });
  if (fFiles->Count() <= 1) fFiles->Clear();
}

void TFileComparerClass::RenumberAndSplit(const std::function<QString(PFileItem)>& SplitKey) {
  TFileComparerClass::FindDuplicates();
  if (!fFiles || fFiles->Count() == 0) return;
  auto& A = fFiles->List();
  std::vector<PFileItem> Out;
  Out.reserve(A.size());
  std::uint32_t N = 0;
  for (std::size_t S = 0; S < A.size();) {
    std::size_t E = S + 1;
    while (E < A.size() && A[E]->DupGroup == A[S]->DupGroup) ++E;
    if (!SplitKey) {
      ++N;
      for (std::size_t K = S; K < E; ++K) {
        A[K]->DupGroup = N;
        Out.push_back(A[K]);
      }
    } else {
      QHash<QString, int> PartOf;
      std::vector<std::vector<PFileItem>> Parts;
      for (std::size_t K = S; K < E; ++K) {
        QString Key;
        try {
          Key = SplitKey(A[K]);
        } catch (...) {
        }
        auto It = PartOf.find(Key);
        if (It == PartOf.end()) {
          PartOf.insert(Key, static_cast<int>(Parts.size()));
          Parts.push_back({A[K]});
        } else {
          Parts[static_cast<std::size_t>(*It)].push_back(A[K]);
        }
      }
      for (auto& P : Parts) {
        ++N;
        for (PFileItem I : P) {
          I->DupGroup = N;
          Out.push_back(I);
        }
      }
    }
    S = E;
  }
  A.swap(Out);
  TFileComparerClass::FindDuplicates();
}

const TFileComparerClass::TNameKeys& TFileComparerClass::NameKeys(PFileItem Item) {
  auto It = fNameKeys.find(Item);
  if (It != fNameKeys.end()) return It->second;
  const QString& N = Item->Name;
  const int Dot = N.lastIndexOf(QLatin1Char('.'));
  if (Dot < 0) {
    fScratchKeys.Base = N.toUpper();
    fScratchKeys.Ext.clear();
  } else {
    fScratchKeys.Base = N.left(Dot).toUpper();
    fScratchKeys.Ext = N.mid(Dot).toUpper();
  }
  return fScratchKeys;
}

void TFileComparerClass::PrepareNameKeys() {
  fNameKeys.clear();
  if (!fFiles) return;
  fNameKeys.reserve(static_cast<std::size_t>(fFiles->Count()));
  for (PFileItem I : fFiles->List()) {
    TNameKeys K = NameKeys(I);
    fNameKeys.emplace(I, std::move(K));
  }
}

int TFileComparerClass::CompareNameOptions(PFileItem Left, PFileItem Right) {
  if (fCompareOptions.Contains(coFileName)) {
    const QString LB = NameKeys(Left).Base;
    const int C = QString::compare(LB, NameKeys(Right).Base, Qt::CaseSensitive);
    if (C != 0) return C < 0 ? -1 : 1;
  }
  if (fCompareOptions.Contains(coExtension)) {
    const QString LE = NameKeys(Left).Ext;
    const int C = QString::compare(LE, NameKeys(Right).Ext, Qt::CaseSensitive);
    if (C != 0) return C < 0 ? -1 : 1;
  }
  return 0;
}

// Items that could not be read are never equal to anything; they keep a stable place in the order.
static int CompareExcluded(PFileItem L, PFileItem R) {
  if (L->fExcluded != R->fExcluded) return L->fExcluded ? -1 : 1;
  const int C = ComparePathName(L, R);
  return C != 0 ? C : Cmp(reinterpret_cast<std::uintptr_t>(L), reinterpret_cast<std::uintptr_t>(R));
}

// ---------------------------------------------------------------------------------------------------------
// CRC-32 and size (modes 0 and 10)

void TFileComparerCRC::Prepare() {
  if (!fFiles) return;
  const bool Names = fCompareOptions.Contains(coFileName) || fCompareOptions.Contains(coExtension);
  if (Names) PrepareNameKeys();
  std::vector<PFileItem> Order;
  Order.reserve(static_cast<std::size_t>(fFiles->Count()));
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded) Order.push_back(I);
  const auto Less = [&](PFileItem A, PFileItem B) {
    if (A->Size != B->Size) return A->Size < B->Size;
    return Names && CompareNameOptions(A, B) < 0;
  };
  std::stable_sort(Order.begin(), Order.end(), Less);
  const auto Same = [&](PFileItem A, PFileItem B) { return !Less(A, B) && !Less(B, A); };

  // Files that share size (and name keys) get their short checksum.
  std::vector<PFileItem> Jobs;
  for (std::size_t S = 0; S < Order.size();) {
    std::size_t E = S + 1;
    while (E < Order.size() && Same(Order[S], Order[E])) ++E;
    if (E - S > 1)
      for (std::size_t K = S; K < E; ++K)
        if (!Order[K]->ShortCRC32Valid) Jobs.push_back(Order[K]);
    S = E;
  }
  HashInParallel(Jobs, *fFiles, &HashShort);
  if (TScanEngine::IsScanCancelled()) return;

  // Where size and short checksum agree, the full checksum.
  Jobs.clear();
  for (std::size_t S = 0; S < Order.size();) {
    std::size_t E = S + 1;
    while (E < Order.size() && Same(Order[S], Order[E])) ++E;
    if (E - S > 1) {
      std::map<std::uint32_t, std::vector<PFileItem>> ByShort;
      for (std::size_t K = S; K < E; ++K)
        if (!Order[K]->fExcluded && Order[K]->ShortCRC32Valid) ByShort[Order[K]->ShortCRC32].push_back(Order[K]);
      for (auto& [Crc, V] : ByShort)
        if (V.size() > 1)
          for (PFileItem I : V)
            if (!I->CRC32Valid) Jobs.push_back(I);
    }
    S = E;
  }
  // Keep the list order for the reads (and thus for anything they report).
  HashInParallel(Jobs, *fFiles, &HashFull);
}

int TFileComparerCRC::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (TScanEngine::IsScanCancelled()) {
    bool Missing = false;
    for (PFileItem I : {Left, Right})
      if (!I->ShortCRC32Valid || !I->CRC32Valid) {
        I->fExcluded = true;
        Missing = true;
      }
    if (Missing) return 0;
  }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  for (PFileItem I : {Left, Right})
    if (!I->ShortCRC32Valid) {
      int Err = 0;
      std::vector<std::pair<PFileItem, int>> Errors;
      if (HashShort(I, Err) == rrError) {
        Errors.emplace_back(I, Err);
        ReportReadErrors(Errors, *fFiles);
        I->fExcluded = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->ShortCRC32 != Right->ShortCRC32) return Cmp(Left->ShortCRC32, Right->ShortCRC32);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid) {
      int Err = 0;
      const TReadResult RR = HashFull(I, Err);
      if (RR == rrCancelled) {
        for (PFileItem J : {Left, Right})
          if (!J->CRC32Valid) J->fExcluded = true;
        return 0;
      }
      if (RR == rrError) {
        std::vector<std::pair<PFileItem, int>> Errors{{I, Err}};
        ReportReadErrors(Errors, *fFiles);
        I->fExcluded = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerClass::RenumberAndSplitByNameOptions() {
  const bool ByName = fCompareOptions.Contains(coFileName), ByExt = fCompareOptions.Contains(coExtension);
  if (!ByName && !ByExt) {
    RenumberAndSplit(nullptr);
  } else {
    RenumberAndSplit([this, ByName, ByExt](PFileItem I) {
      const TNameKeys K = NameKeys(I);
      return SplitJoin({ByName ? K.Base : QString(), ByExt ? K.Ext : QString()});
    });
  }
  fNameKeys.clear();
}

void TFileComparerCRC::FindDuplicates() { RenumberAndSplitByNameOptions(); }

// ---------------------------------------------------------------------------------------------------------
// Byte by byte (mode 1)

namespace {

// Block buffers of one reading thread, handed out uninitialised; one is kept for the next class.
class TBlockPool {
 public:
  TBlockPool() = default;
  ~TBlockPool() { Reset(0); }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  // Only while no buffer is handed out.
  void Reset(std::size_t Block) {
    if (Block == fBlock) return;
    for (char* B : fFree) delete[] B;
    fFree.clear();
    fBlock = Block;
  }
  char* Get() {
    if (fFree.empty()) return new char[fBlock];
    char* B = fFree.back();
    fFree.pop_back();
    return B;
  }
  void Put(char* B) {
    if (!B) return;
    if (fFree.size() < 1)
      fFree.push_back(B);
    else
      delete[] B;
  }

 private:
  std::size_t fBlock = 0;
  std::vector<char*> fFree;
};

TBlockPool& ThreadBlockPool() {
  thread_local TBlockPool Pool;
  return Pool;
}

// Bytes of kept blocks over all readers beyond the first few of each reader.
std::atomic<std::int64_t> KeptBlockBytes{0};

// Compares the files of one size class block by block, all together: each file is read at most once, and a
// file stops being read at the first block where no other file agrees with it. Every file gets a class
// number; files of one class have equal contents, and the numbers order the classes by the checksum of the
// first differing block (then by its bytes). Unreadable files get no number and are reported.
//
// The first file of each distinct block keeps its buffer as the block's bytes, so a file that agrees costs no
// copy; beyond a memory budget the bytes are not kept and are read again in the rare case they are needed.
void CompareClassContents(std::span<const PFileItem> Members, std::unordered_map<PFileItem, std::uint64_t>& ClassOf,
                          std::uint64_t& NextClass, std::vector<std::pair<PFileItem, int>>& Errors) {
  const std::size_t M = Members.size();
  const TByteCompareLimits& Limits = ByteCompareLimits;
  const std::size_t Block =
      std::clamp<std::size_t>(Limits.ClassMemory / std::max<std::size_t>(M, 1), Limits.MinBlock, Limits.MaxBlock);
  const bool KeepOpen = M <= 256;
  TBlockPool& Pool = ThreadBlockPool();
  Pool.Reset(Block);
  // Every reader keeps one block on its own (enough for the common case of equal files); more come out of a
  // budget shared by all readers.
  int LocalKept = 0;
  std::vector<std::unique_ptr<TReadFile>> Fds(M);
  std::vector<char> Bad(M, 0);
  struct TTask {
    std::vector<std::size_t> Idx;
    std::int64_t Offset;
  };
  struct TBucket {
    std::int64_t Len;
    std::uint32_t Crc;  // of the block; computed only when needed (HaveCrc)
    bool HaveCrc;
    char* Data;        // the block's bytes, or null when not kept
    std::size_t Rep;   // the member whose block it is
    std::uint8_t Held;  // 0 not kept, 1 kept by this reader, 2 kept from the shared budget, 3 read back to sort
    std::vector<std::size_t> Idx;
  };
  const auto Open = [&](std::size_t K) -> TReadFile& {
    if (!Fds[K]) Fds[K] = std::make_unique<TReadFile>(Members[K]->NativeFullName(), true);
    return *Fds[K];
  };
  // The bytes of a bucket's block: kept, or read again from its first member into Scratch.
  char* Scratch = nullptr;
  const auto BytesOf = [&](const TBucket& B, std::int64_t Offset, char* Into) -> const char* {
    if (B.Data) return B.Data;
    TReadFile& F = Open(B.Rep);
    const std::int64_t N = F.Get() < 0 ? -1 : ReadAt(F.Get(), Into, static_cast<std::size_t>(B.Len), Offset, F.Size());
    if (!KeepOpen) Fds[B.Rep].reset();
    // Changed or gone since it was read: its bytes are not known any more (null).
    return N == B.Len ? Into : nullptr;
  };
  std::vector<TTask> Stack;
  Stack.push_back({{}, 0});
  for (std::size_t K = 0; K < M; ++K) Stack.back().Idx.push_back(K);
  std::vector<TBucket> Buckets;
  constexpr std::size_t ManyBuckets = 8;
  const auto KeyOf = [](std::int64_t Len, std::uint32_t Crc) { return (static_cast<std::uint64_t>(Len) << 32) ^ Crc; };
  const auto BucketCrc = [&](TBucket& B) {
    if (!B.HaveCrc) {
      B.Crc = CrcOf(0, B.Data, static_cast<std::size_t>(B.Len));
      B.HaveCrc = true;
    }
    return B.Crc;
  };
  // Two files (most classes, and most parts of classes that split): both are read in small pieces side by
  // side, so no block is held; the outcome is the one of the whole blocks: equal blocks stay together, and
  // different ones are ordered by checksum, length and bytes. The checksums are needed only when the blocks
  // differ: they start where the difference is found, and the equal part before it is read once more (from
  // one file) only when the difference is not in the first piece.
  const auto CompareTwo = [&](const TTask& T) {
    constexpr std::size_t Piece = 64u << 10;
    char* Buf[3] = {PieceBuffer(0, Piece), PieceBuffer(1, Piece), nullptr};
    const std::size_t Id[2] = {T.Idx[0], T.Idx[1]};
    bool Ok[2], Ended[2] = {false, false};
    int Err[2] = {0, 0};
    std::int64_t Len[2] = {0, 0};
    std::uint32_t Crc[2] = {0, 0};
    bool Differ = false;
    int Order = 0;  // sign of the first differing byte, A against B
    for (int J = 0; J < 2; ++J) {
      TReadFile& F = Open(Id[J]);
      Ok[J] = F.Get() >= 0;
      if (!Ok[J]) Err[J] = F.Error();
    }
    for (std::size_t Done = 0; Done < Block; Done += Piece) {
      if (!(Ok[0] && !Ended[0]) && !(Ok[1] && !Ended[1])) break;
      const std::size_t Want = std::min(Piece, Block - Done);
      std::int64_t N[2] = {0, 0};
      for (int J = 0; J < 2; ++J) {
        if (!Ok[J] || Ended[J]) continue;
        TReadFile& F = *Fds[Id[J]];
        N[J] = ReadAt(F.Get(), Buf[J], Want, T.Offset + static_cast<std::int64_t>(Done), F.Size());
        if (N[J] < 0) {
          Ok[J] = false;
          Err[J] = errno;
          N[J] = 0;
          continue;
        }
        Len[J] += N[J];
        if (N[J] < static_cast<std::int64_t>(Want)) Ended[J] = true;
      }
      if (!Ok[0] || !Ok[1]) continue;  // a file alone is still read to the end of its block
      if (!Differ) {
        const int C = std::memcmp(Buf[0], Buf[1], static_cast<std::size_t>(std::min(N[0], N[1])));
        if (C == 0 && N[0] == N[1]) continue;
        Differ = true;
        Order = C < 0 ? -1 : (C > 0 ? 1 : 0);
        // The equal part before this piece, once, from the first file.
        std::uint32_t Prefix = 0;
        if (Done > 0) Buf[2] = PieceBuffer(2, Piece);
        TReadFile& F = *Fds[Id[0]];
        for (std::size_t P = 0; P < Done && Ok[0]; P += Piece) {
          const std::int64_t R = ReadAt(F.Get(), Buf[2], Piece, T.Offset + static_cast<std::int64_t>(P), F.Size());
          if (R != static_cast<std::int64_t>(Piece)) {
            // Changed under the scan: it cannot be compared any more.
            Ok[0] = false;
            Err[0] = R < 0 ? errno : EIO;
          } else {
            Prefix = CrcOf(Prefix, Buf[2], Piece);
          }
        }
        Crc[0] = Crc[1] = Prefix;
      }
      for (int J = 0; J < 2; ++J) Crc[J] = CrcOf(Crc[J], Buf[J], static_cast<std::size_t>(N[J]));
    }
    for (int J = 0; J < 2; ++J)
      if (!Ok[J]) {
        Errors.emplace_back(Members[Id[J]], Err[J]);
        Bad[Id[J]] = 1;
        Fds[Id[J]].reset();
      }
    if (!KeepOpen)
      for (int J = 0; J < 2; ++J) Fds[Id[J]].reset();
    if (Ok[0] && Ok[1] && !Differ) {
      Buckets.push_back({Len[0], 0, false, nullptr, Id[0], 0, {Id[0], Id[1]}});
      return;
    }
    std::vector<int> Good;
    for (int J = 0; J < 2; ++J)
      if (Ok[J]) Good.push_back(J);
    if (Good.size() == 2) {
      const bool BFirst = Crc[0] != Crc[1] ? Crc[1] < Crc[0] : (Len[0] != Len[1] ? Len[1] < Len[0] : Order > 0);
      if (BFirst) std::swap(Good[0], Good[1]);
    }
    for (int J : Good) Buckets.push_back({Len[J], Crc[J], true, nullptr, Id[J], 0, {Id[J]}});
  };
  while (!Stack.empty()) {
    TTask T = std::move(Stack.back());
    Stack.pop_back();
    if (TScanEngine::IsScanCancelled()) break;  // unfinished files keep no class: the stop excludes them
    Buckets.clear();
    if (T.Idx.size() == 2) {
      CompareTwo(T);
    } else {
    std::unordered_multimap<std::uint64_t, std::size_t> BucketOf;  // (length, checksum) -> bucket
    char* Cur = Pool.Get();
    for (std::size_t K : T.Idx) {
      if (Bad[K]) continue;
      TReadFile& F = Open(K);
      std::int64_t N = -1;
      int Err = 0;
      if (F.Get() < 0) {
        Err = F.Error();
      } else {
        N = ReadAt(F.Get(), Cur, Block, T.Offset, F.Size());
        if (N < 0) Err = errno;
      }
      if (!KeepOpen) Fds[K].reset();
      if (N < 0) {
        Errors.emplace_back(Members[K], Err);
        Bad[K] = 1;
        Fds[K].reset();
        continue;
      }
      // Few distinct blocks so far (the usual case: equal files): the bytes are compared directly and no
      // checksum is computed unless the blocks turn out to differ. Many: they are looked up by checksum.
      bool HaveCrc = false;
      std::uint32_t Crc = 0;
      const auto MemberCrc = [&]() {
        if (!HaveCrc) {
          Crc = CrcOf(0, Cur, static_cast<std::size_t>(N));
          HaveCrc = true;
        }
        return Crc;
      };
      const auto Same = [&](TBucket& B) {
        if (B.Len != N) return false;
        if (!B.Data) {
          if (BucketCrc(B) != MemberCrc()) return false;
          if (!Scratch) Scratch = Pool.Get();
        }
        const char* D = BytesOf(B, T.Offset, Scratch);
        return D && std::memcmp(D, Cur, static_cast<std::size_t>(N)) == 0;
      };
      TBucket* Found = nullptr;
      if (Buckets.size() < ManyBuckets) {
        for (TBucket& B : Buckets)
          if (Same(B)) {
            Found = &B;
            break;
          }
      } else {
        if (BucketOf.empty())
          for (std::size_t I = 0; I < Buckets.size(); ++I) BucketOf.emplace(KeyOf(Buckets[I].Len, BucketCrc(Buckets[I])), I);
        for (auto [It, End] = BucketOf.equal_range(KeyOf(N, MemberCrc())); It != End; ++It)
          if (Same(Buckets[It->second])) {
            Found = &Buckets[It->second];
            break;
          }
      }
      if (Found) {
        Found->Idx.push_back(K);
        continue;
      }
      Buckets.push_back({N, 0, false, nullptr, K, 0, {K}});
      std::uint8_t Held = 0;
      if (LocalKept < 1) {
        Held = 1;
        ++LocalKept;
      } else if (KeptBlockBytes.fetch_add(static_cast<std::int64_t>(Block)) + static_cast<std::int64_t>(Block) <=
                 Limits.KeptBudget) {
        Held = 2;
      } else {
        KeptBlockBytes.fetch_sub(static_cast<std::int64_t>(Block));
      }
      TBucket& NewB = Buckets.back();
      if (Held != 0) {
        NewB.Data = Cur;
        NewB.Held = Held;
        Cur = Pool.Get();
      } else {
        // Bytes that are not kept are known by their checksum.
        NewB.Crc = MemberCrc();
        NewB.HaveCrc = true;
      }
      if (HaveCrc && !NewB.HaveCrc) {
        NewB.Crc = Crc;
        NewB.HaveCrc = true;
      }
      if (!BucketOf.empty()) BucketOf.emplace(KeyOf(N, BucketCrc(NewB)), Buckets.size() - 1);
    }
    Pool.Put(Cur);
    if (Buckets.size() > 1) {
      for (TBucket& B : Buckets) BucketCrc(B);
      // Different blocks with the same checksum and length are ordered by their bytes; blocks that were not
      // kept are read back for that first, so the order cannot change while sorting (bytes that cannot be
      // read back count as zeros: that only orders the already settled buckets).
      std::unordered_map<std::uint64_t, int> Seen;
      for (const TBucket& B : Buckets) ++Seen[KeyOf(B.Len, B.Crc)];
      for (TBucket& B : Buckets)
        if (!B.Data && Seen[KeyOf(B.Len, B.Crc)] > 1) {
          char* Buf = Pool.Get();
          if (!BytesOf(B, T.Offset, Buf)) std::memset(Buf, 0, static_cast<std::size_t>(B.Len));
          B.Data = Buf;
          B.Held = 3;
        }
      std::sort(Buckets.begin(), Buckets.end(), [&](const TBucket& A, const TBucket& B) {
        if (A.Crc != B.Crc) return A.Crc < B.Crc;
        if (A.Len != B.Len) return A.Len < B.Len;
        return std::memcmp(A.Data, B.Data, static_cast<std::size_t>(A.Len)) < 0;
      });
    }
    }
    // Depth first, in order, so class numbers follow the content order.
    std::vector<TTask> Next;
    for (TBucket& B : Buckets) {
      Pool.Put(B.Data);
      if (B.Held == 1) --LocalKept;
      if (B.Held == 2) KeptBlockBytes.fetch_sub(static_cast<std::int64_t>(Block));
      B.Data = nullptr;
      B.Held = 0;
      if (B.Idx.size() == 1 || B.Len == 0) {
        const std::uint64_t C = ++NextClass;
        for (std::size_t K : B.Idx) {
          ClassOf[Members[K]] = C;
          if (!KeepOpen || B.Idx.size() == 1) Fds[K].reset();
        }
        continue;
      }
      Next.push_back({std::move(B.Idx), T.Offset + B.Len});
    }
    // Numbers are handed out as classes are settled; any fixed numbering gives a consistent order.
    for (auto It = Next.rbegin(); It != Next.rend(); ++It) Stack.push_back(std::move(*It));
  }
  Pool.Put(Scratch);
}

}  // namespace

void TItemClassMap::Reserve(std::size_t N) {
  std::size_t Cap = 16;
  while (Cap * 3 / 4 < N + 1) Cap *= 2;
  if (Cap <= fSlots.size()) return;
  std::vector<std::pair<PFileItem, std::uint64_t>> Old;
  Old.swap(fSlots);
  fSlots.assign(Cap, {nullptr, 0});
  fCount = 0;
  for (const auto& [I, C] : Old)
    if (I) Set(I, C);
}

void TItemClassMap::Set(PFileItem Item, std::uint64_t Class) {
  if (fSlots.empty() || (fCount + 1) * 4 > fSlots.size() * 3) Reserve(std::max<std::size_t>(16, fCount * 2));
  for (std::size_t S = SlotOf(Item);; S = (S + 1) & (fSlots.size() - 1)) {
    if (fSlots[S].first == Item) {
      fSlots[S].second = Class;
      return;
    }
    if (!fSlots[S].first) {
      fSlots[S] = {Item, Class};
      ++fCount;
      return;
    }
  }
}

const std::uint64_t* TItemClassMap::Find(PFileItem Item) const {
  if (fSlots.empty()) return nullptr;
  for (std::size_t S = SlotOf(Item);; S = (S + 1) & (fSlots.size() - 1)) {
    if (fSlots[S].first == Item) return &fSlots[S].second;
    if (!fSlots[S].first) return nullptr;
  }
}

void TFileComparerBBB::Prepare() {
  fClassOf.Clear();
  if (!fFiles) return;
  const bool Names = fCompareOptions.Contains(coFileName) || fCompareOptions.Contains(coExtension);
  if (Names) PrepareNameKeys();
  std::vector<PFileItem> Order;
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded) Order.push_back(I);
  const auto Less = [&](PFileItem A, PFileItem B) {
    if (A->Size != B->Size) return A->Size < B->Size;
    return Names && CompareNameOptions(A, B) < 0;
  };
  std::stable_sort(Order.begin(), Order.end(), Less);
  // Each class is a run of Order.
  std::vector<std::span<const PFileItem>> Classes;
  for (std::size_t S = 0; S < Order.size();) {
    std::size_t E = S + 1;
    while (E < Order.size() && !Less(Order[S], Order[E]) && !Less(Order[E], Order[S])) ++E;
    if (E - S > 1) Classes.emplace_back(Order.data() + S, E - S);
    S = E;
  }
  std::mutex Lock;
  std::vector<std::pair<PFileItem, int>> Errors;
  std::uint64_t Base = 0;
  std::vector<std::uint64_t> Bases(Classes.size());
  for (std::size_t K = 0; K < Classes.size(); ++K) {
    Bases[K] = Base;
    Base += Classes[K].size() + 1;
  }
  std::size_t Members = 0;
  for (const auto& C : Classes) Members += C.size();
  fClassOf.Reserve(Members);
  // The largest classes start first so that no long class is left running alone at the end; the class
  // numbers do not depend on the order of the work.
  std::vector<std::size_t> WorkOrder(Classes.size());
  for (std::size_t K = 0; K < WorkOrder.size(); ++K) WorkOrder[K] = K;
  const auto Work = [&](std::size_t K) {
    return static_cast<double>(Classes[K].size()) * static_cast<double>(std::max<std::int64_t>(Classes[K].front()->Size, 1));
  };
  std::stable_sort(WorkOrder.begin(), WorkOrder.end(), [&](std::size_t A, std::size_t B) { return Work(A) > Work(B); });
  const unsigned Threads = ReaderThreads(Classes.empty() ? nullptr : Classes.front().front());
  ParallelFor(Classes.size(), [&](std::size_t W) {
    const std::size_t K = WorkOrder[W];
    std::unordered_map<PFileItem, std::uint64_t> Local;
    std::vector<std::pair<PFileItem, int>> LocalErrors;
    std::uint64_t Next = Bases[K];
    SetProgressPath(Classes[K].front()->Name);
    CompareClassContents(Classes[K], Local, Next, LocalErrors);
    std::lock_guard<std::mutex> L(Lock);
    for (auto& [I, C] : Local) fClassOf.Set(I, C);
    for (auto& E : LocalErrors) Errors.push_back(E);
  }, Threads);
  // The scanning thread's own blocks are not needed after this; the readers' freed blocks go back to the
  // system before the sort and the results need memory of their own.
  ThreadBlockPool().Reset(0);
  ::malloc_trim(0);
  ReportReadErrors(Errors, *fFiles);
  SetProgressPath(QString());
}

int TFileComparerBBB::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (TScanEngine::IsScanCancelled()) {
    bool Missing = false;
    for (PFileItem I : {Left, Right})
      if (I->DupGroup == 0) {
        I->fExcluded = true;
        Missing = true;
      }
    if (Missing) return 0;
  }
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  const std::uint64_t* L = fClassOf.Find(Left);
  const std::uint64_t* Rt = fClassOf.Find(Right);
  if (!L || !Rt) {
    // Not prepared (a comparison outside a scan run): compare this pair on its own.
    std::unordered_map<PFileItem, std::uint64_t> Local;
    std::vector<std::pair<PFileItem, int>> Errors;
    std::uint64_t Next = 0;
    const PFileItem Pair[2] = {Left, Right};
    CompareClassContents(Pair, Local, Next, Errors);
    if (!Errors.empty()) {
      ReportReadErrors(Errors, *fFiles);
      for (PFileItem I : {Left, Right})
        if (!Local.count(I)) I->fExcluded = true;
      return CompareExcluded(Left, Right);
    }
    if (Local.size() < 2) {
      for (PFileItem I : {Left, Right})
        if (I->DupGroup == 0) I->fExcluded = true;
      return 0;
    }
    if (Local[Left] != Local[Right]) return Cmp(Local[Left], Local[Right]);
  } else if (*L != *Rt) {
    return Cmp(*L, *Rt);
  }
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerBBB::FindDuplicates() {
  RenumberAndSplitByNameOptions();
  fClassOf.Clear();
}

// ---------------------------------------------------------------------------------------------------------
// File name (mode 2)

void TFileComparerFName::Prepare() { PrepareNameKeys(); }

int TFileComparerFName::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  {
    const TNameKeys L = NameKeys(Left);
    const TNameKeys& Rk = NameKeys(Right);
    int C = QString::compare(L.Base, Rk.Base, Qt::CaseSensitive);
    if (C == 0 && fCompareOptions.Contains(coExtension)) C = QString::compare(L.Ext, Rk.Ext, Qt::CaseSensitive);
    if (C != 0) return C < 0 ? -1 : 1;
  }
  if (fCompareOptions.Contains(coFileSize) && Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  GroupItems(Left, Right);
  return 0;
}

namespace {
// The APP1 segments of the JPEG file open as Fd.
bool ExifLocationOf(int Fd, TEXIFLocation& Locations) {
  Locations.clear();
  // Buffered reading of a stream of single bytes.
  std::vector<unsigned char> Buf(65536);
  std::int64_t BufPos = 0, BufLen = 0, Pos = 0;
  const auto ReadByte = [&](int& B) -> bool {
    if (Pos >= BufPos + BufLen) {
      const std::int64_t N = ReadAt(Fd, reinterpret_cast<char*>(Buf.data()), Buf.size(), Pos);
      if (N <= 0) return false;
      BufPos = Pos;
      BufLen = N;
    }
    B = Buf[static_cast<std::size_t>(Pos - BufPos)];
    ++Pos;
    return true;
  };
  int B0 = 0, B1 = 0;
  if (!ReadByte(B0) || !ReadByte(B1) || B0 != 0xFF || B1 != 0xD8) return false;
  struct stat St {};
  const std::int64_t FileSize = ::fstat(Fd, &St) == 0 ? St.st_size : 0;
  for (;;) {
    int M = 0;
    do {
      if (!ReadByte(M)) return !Locations.empty();
    } while (M == 0xFF);
    const std::int64_t MarkerPos = Pos - 2;
    int L = 0;
    if (!(M < 0x02 || (M >= 0xD0 && M <= 0xD9))) {
      int Hi = 0, Lo = 0;
      if (!ReadByte(Hi) || !ReadByte(Lo)) return !Locations.empty();
      L = (Hi << 8) | Lo;
      Pos += L - 2;
      if (Pos > FileSize) Pos = FileSize;
    }
    const std::uint16_t Len = static_cast<std::uint16_t>(L + 2);
    if (M == 0xE1 && Len != 0) Locations.push_back({MarkerPos, Len});
    if (M == 0xDA || Pos >= FileSize) break;
  }
  return !Locations.empty();
}
}  // namespace

bool GetExifLocation(TEXIFLocation& Locations, const QByteArray& FileName) {
  Locations.clear();
  TReadFile F(FileName);
  return F.Get() >= 0 && ExifLocationOf(F.Get(), Locations);
}

namespace {
// The partition key of the picture-data test: files that are not JPEG files by extension stay together;
// a JPEG file goes with the JPEG files whose first 65,521 bytes agree outside the APP1 segments; a JPEG file
// without APP1 segment (or unreadable) stays alone.
QString ExifSplitKey(PFileItem I, const QString& UpperExt) {
  if (UpperExt != QLatin1String(".JPG") && UpperExt != QLatin1String(".JPEG")) return QStringLiteral("N");
  const QString Alone = QStringLiteral("U%1").arg(reinterpret_cast<quintptr>(I));
  TReadFile F(I->NativeFullName());
  if (F.Get() < 0) {
    GetLogger().WriteLog(QStringLiteral("Cannot read \"") + I->FullName() + QStringLiteral("\": ") +
                             plat::OpenErrorText(F.Error(), QStringLiteral("The file cannot be read")),
                         lsvError);
    return Alone;
  }
  TEXIFLocation Loc;
  if (!ExifLocationOf(F.Get(), Loc)) return Alone;
  std::vector<char> Buf(static_cast<std::size_t>(ShortCrcBlock));
  const std::int64_t N = ReadAt(F.Get(), Buf.data(), Buf.size(), 0);
  if (N < 0) return Alone;
  for (const TEXIFOffset& O : Loc)
    for (std::int64_t P = O.Offset; P < O.Offset + O.Len && P < N; ++P)
      if (P >= 0) Buf[static_cast<std::size_t>(P)] = 0;
  return QStringLiteral("J%1").arg(CrcOf(0, Buf.data(), static_cast<std::size_t>(N)));
}
}  // namespace

void TFileComparerFName::FindDuplicates() {
  const bool ByName = fCompareOptions.Contains(coFileName), ByExt = fCompareOptions.Contains(coExtension),
             BySize = fCompareOptions.Contains(coFileSize), ByExif = fCompareOptions.Contains(coEXIF);
  if (!ByName && !ByExt && !BySize && !ByExif) {
    RenumberAndSplit(nullptr);
  } else {
    RenumberAndSplit([this, ByName, ByExt, BySize, ByExif](PFileItem I) {
      const TNameKeys K = NameKeys(I);
      return SplitJoin({ByName ? K.Base : QString(), ByExt ? K.Ext : QString(),
                        BySize ? QString::number(I->Size) : QString(), ByExif ? ExifSplitKey(I, K.Ext) : QString()});
    });
  }
  fNameKeys.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Music tags (mode 3)

namespace {
bool TagsUseContent() {
  if (Settings.MusicTagsOptions.Contains(mtCombined)) return true;
  IScannerPluginPtr P = GetActiveScannerPlugin();
  return P && P->SupportsMusicTags();
}

// The tag value of an item: the checksum of its lower-cased key as UTF-16LE bytes.
void SetTagValue(PFileItem I) {
  const QString Lower = I->AudioTagValues.toLower();
  QByteArray Bytes;
  Bytes.reserve(Lower.size() * 2);
  for (QChar C : Lower) {
    Bytes.append(static_cast<char>(C.unicode() & 0xFF));
    Bytes.append(static_cast<char>(C.unicode() >> 8));
  }
  I->CRC32 = CrcOf(0, Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
  I->CRC32Valid = true;
}

TReadResult HashWhole(PFileItem I, int& Err) {
  I->ShortCRC32Valid = false;
  return HashFull(I, Err);
}
}  // namespace

void TFileComparerTags::Prepare() {
  if (!fFiles) return;
  const bool Content = TagsUseContent();
  std::vector<PFileItem> Jobs;
  for (PFileItem I : fFiles->List()) {
    if (I->fExcluded || I->CRC32Valid) continue;
    if (!I->AudioTagValues.isEmpty())
      SetTagValue(I);
    else if (Content)
      Jobs.push_back(I);
    else {
      I->CRC32 = 0xFFFFFFFFu;
      I->CRC32Valid = true;
    }
  }
  HashInParallel(Jobs, *fFiles, &HashWhole);
}

int TFileComparerTags::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (TScanEngine::IsScanCancelled()) {
    bool Missing = false;
    for (PFileItem I : {Left, Right})
      if (!I->CRC32Valid) {
        I->fExcluded = true;
        Missing = true;
      }
    if (Missing) return 0;
  }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid) {
      if (!I->AudioTagValues.isEmpty()) {
        SetTagValue(I);
      } else if (TagsUseContent()) {
        int Err = 0;
        const TReadResult RR = HashWhole(I, Err);
        if (RR == rrCancelled) {
          I->fExcluded = true;
          return 0;
        }
        if (RR == rrError) {
          std::vector<std::pair<PFileItem, int>> Errors{{I, Err}};
          ReportReadErrors(Errors, *fFiles);
        }
      } else {
        I->CRC32 = 0xFFFFFFFFu;
        I->CRC32Valid = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

namespace {
QString NameOnlyKey(const QString& Name) {
  const int Dot = Name.lastIndexOf(QLatin1Char('.'));
  return Dot < 0 ? Name : Name.left(Dot);
}
}  // namespace

void TFileComparerTags::FindDuplicates() {
  const bool ByName = fCompareOptions.Contains(coFileName), ByExt = fCompareOptions.Contains(coExtension),
             BySize = fCompareOptions.Contains(coFileSize);
  if (!ByName && !ByExt && !BySize) {
    RenumberAndSplit(nullptr);
    return;
  }
  RenumberAndSplit([this, ByName, ByExt, BySize](PFileItem I) {
    return SplitJoin({ByName ? NameOnlyKey(I->Name) : QString(), ByExt ? NameKeys(I).Ext : QString(),
                      BySize ? QString::number(I->Size) : QString()});
  });
}

// ---------------------------------------------------------------------------------------------------------
// Cloud and other purely virtual files

void TFileComparerClouds::Prepare() {
  if (!fFiles) return;
  IScannerPluginPtr P = GetActiveScannerPlugin();
  for (PFileItem I : fFiles->List()) {
    if (I->fExcluded || I->CRC32Valid || TScanEngine::IsScanCancelled()) continue;
    if (!P || !I->fVirtualFile) continue;
    I->CRC32 = P->GetFileUID(I->fVirtualFile);
    I->CRC32Valid = true;
    // No fingerprint is no evidence of equal content.
    if (I->CRC32 == 0) I->fExcluded = true;
  }
}

int TFileComparerClouds::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (TScanEngine::IsScanCancelled()) {
    bool Missing = false;
    for (PFileItem I : {Left, Right})
      if (!I->CRC32Valid) {
        I->fExcluded = true;
        Missing = true;
      }
    if (Missing) return 0;
  }
  IScannerPluginPtr P = GetActiveScannerPlugin();
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid && !I->fExcluded) {
      if (P && I->fVirtualFile) {
        I->CRC32 = P->GetFileUID(I->fVirtualFile);
        I->CRC32Valid = true;
      }
      if (!I->CRC32Valid || I->CRC32 == 0) I->fExcluded = true;
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  GroupItems(Left, Right);
  return 0;
}

void TFileComparerClouds::FindDuplicates() {
  const bool ByName = fCompareOptions.Contains(coFileName), ByExt = fCompareOptions.Contains(coExtension),
             BySize = fCompareOptions.Contains(coFileSize);
  if (!ByName && !ByExt && !BySize) {
    RenumberAndSplit(nullptr);
    return;
  }
  RenumberAndSplit([this, ByName, ByExt, BySize](PFileItem I) {
    return SplitJoin({ByName ? NameOnlyKey(I->Name) : QString(), ByExt ? NameKeys(I).Ext : QString(),
                      BySize ? QString::number(I->Size) : QString()});
  });
}

// ---------------------------------------------------------------------------------------------------------
// Plug-in modes (7, 9, 11)

TVirtualFileComparer::TVirtualFileComparer() {
  IScannerPluginPtr P = GetActiveScannerPlugin();
  if (P && P->SupportsMusicTags()) fTagsComparer = std::make_unique<TFileComparerTags>();
  if (P && P->SupportsVirtualFiles()) fCloudsComparer = std::make_unique<TFileComparerClouds>();
}

TVirtualFileComparer::~TVirtualFileComparer() = default;

TFileComparerClass* TVirtualFileComparer::Delegate() {
  IScannerPluginPtr P = GetActiveScannerPlugin();
  TFileComparerClass* D = nullptr;
  if (fTagsComparer && P && P->SupportsMusicTags())
    D = fTagsComparer.get();
  else if (fCloudsComparer && P && P->SupportsVirtualFiles())
    D = fCloudsComparer.get();
  if (D) {
    D->fFiles = fFiles;
    D->fCompareOptions = fCompareOptions;
    D->fScanThread = fScanThread;
  }
  return D;
}

void TVirtualFileComparer::Prepare() {
  if (TFileComparerClass* D = Delegate())
    D->Prepare();
  else
    TFileComparerCRC::Prepare();
}

int TVirtualFileComparer::Compare(PFileItem Left, PFileItem Right) {
  if (TFileComparerClass* D = Delegate()) return D->Compare(Left, Right);
  return TFileComparerCRC::Compare(Left, Right);
}

void TVirtualFileComparer::FindDuplicates() {
  if (TFileComparerClass* D = Delegate())
    D->FindDuplicates();
  else
    TFileComparerCRC::FindDuplicates();
}

// ---------------------------------------------------------------------------------------------------------
// Final order of every file scan

int TFileComparerSameItems::Compare(PFileItem Left, PFileItem Right) {
  if (Left->DupGroup != Right->DupGroup) return Cmp(Left->DupGroup, Right->DupGroup);
  if (Left->Master != Right->Master) return Left->Master ? -1 : 1;
  return ComparePathName(Left, Right);
}

void TFileComparerSameItems::FindDuplicates() {
  if (!fFiles || fFiles->Count() < 2) return;
  const auto& A = fFiles->List();
  std::vector<char> Drop(A.size(), 0);
  std::size_t Kept = A.size() - 1;
  for (std::size_t K = A.size() - 1; K-- > 0;) {
    if (SameFile(A[K], A[Kept]))
      Drop[K] = 1;
    else
      Kept = K;
  }
  std::size_t K = 0;
  fFiles->DeleteIf([&](PFileItem) { return Drop[K++] != 0; });
}

// ---------------------------------------------------------------------------------------------------------
// JPEG picture data without EXIF

bool SameJpegIgnoringExif(const QByteArray& FileName1, const QByteArray& FileName2) {
  TEXIFLocation L1, L2;
  if (!GetExifLocation(L1, FileName1) || !GetExifLocation(L2, FileName2)) return false;
  const auto Value = [](const QByteArray& Name, const TEXIFLocation& Loc) -> std::uint32_t {
    TReadFile F(Name);
    if (F.Get() < 0) return 0xFFFFFFFFu;
    std::vector<char> Buf(static_cast<std::size_t>(ShortCrcBlock));
    const std::int64_t N = ReadAt(F.Get(), Buf.data(), Buf.size(), 0);
    if (N < 0) return 0xFFFFFFFFu;
    for (const TEXIFOffset& O : Loc)
      for (std::int64_t P = O.Offset; P < O.Offset + O.Len && P < N; ++P)
        if (P >= 0) Buf[static_cast<std::size_t>(P)] = 0;
    return CrcOf(0, Buf.data(), static_cast<std::size_t>(N));
  };
  return Value(FileName1, L1) == Value(FileName2, L2);
}
