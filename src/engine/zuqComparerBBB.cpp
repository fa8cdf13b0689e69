// The byte-by-byte comparer (mode 1): the files of each size class are compared block by block before the
// sort, on the reading threads; the sort then compares the class numbers.
#include "engine/zuqComparerBase.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <unordered_map>
#include <mutex>
#include <thread>
#include <span>
#include <vector>

#include "engine/zuqBlockCompare.h"
#include "engine/zuqBlockPrints.h"
#include "engine/zuqChecksumCache.h"
#include "engine/zuqMemoryTrim.h"
#include "engine/zuqReadPool.h"
#include "engine/zuqScanEngineXPrivate.h"

using namespace twinlark::engine_detail;

// With the checksum cache, the content sums of a class's files tell which of them can be equal: a file whose
// sum no other file of its class shares is settled without reading it, and only the files whose sums agree are
// compared byte by byte, as before. Files the cache does not know are read whole once for their sums (and kept
// for the next scan) where that costs little more than the comparison would: in classes of files the
// comparison reads whole anyway, and in classes where the cache knows some files already. A class whose sums
// could not all be had is compared as a whole, as without the cache. A narrowed class keeps its remaining
// members at its front, in their order, so the comparison numbers them as it would have.
void TFileComparerBBB::NarrowByCache(std::vector<PFileItem>& Order, std::vector<std::span<const PFileItem>>& Classes,
                                     const std::function<void(PFileItem, std::uint64_t)>& SetClass) {
  TChecksumCache Cache;
  if (Classes.empty() || !Cache.Open(ChecksumCachePath())) return;
  // The members' places, for the sums (SortGroup is free until the comparison numbers the files).
  std::uint32_t Places = 0;
  for (const auto& C : Classes)
    for (PFileItem I : C) I->SortGroup = ++Places;
  std::vector<TContentSum> Sums(Places + 1);
  std::vector<char> Have(Places + 1, 0);  // 1 from the cache, 2 read now
  std::vector<char> Narrow(Classes.size(), 0);
  std::vector<PFileItem> Jobs;
  Jobs.reserve(Places);
  for (const auto& Class : Classes) Jobs.insert(Jobs.end(), Class.begin(), Class.end());
  Cache.FindAll(std::move(Jobs), [&](PFileItem I, const TCachedSums& C) {
    if (!C.Full) return;
    Sums[I->SortGroup] = C.Sum;
    Have[I->SortGroup] = 1;
  });
  Jobs = {};
  for (std::size_t K = 0; K < Classes.size(); ++K) {
    bool Any = false, Keepable = false;
    for (PFileItem I : Classes[K]) {
      Any = Any || Have[I->SortGroup] == 1;
      Keepable = Keepable || Cache.Usable(I);
    }
    // Sums read now that could not be kept (a volume never answered from the cache) would only add reads.
    const std::int64_t Size = Classes[K].front()->Size;
    Narrow[K] = Size > 0 && (Any || (Keepable && Size <= ByteCompareLimits.PrintMaxSize));
    if (Narrow[K])
      for (PFileItem I : Classes[K])
        if (!Have[I->SortGroup]) Jobs.push_back(I);
  }
  Cache.Flush();  // ends the lookups' read, before the long reading of files
  SortByDiskOrder(Jobs);
  std::int64_t Bytes = 0;
  for (PFileItem I : Jobs) Bytes += std::max<std::int64_t>(I->Size, 0);
  fProgress->BytesToRead.fetch_add(Bytes, std::memory_order_relaxed);
  // The checksums are read into the item, then kept with the sum and given back: this mode shows none.
  const std::uint64_t Seed = Cache.Seed();
  HashInParallel(Jobs, *fFiles, *fProgress, [&](PFileItem I, int& Err) {
    I->ShortCRC32Valid = I->CRC32Valid = false;
    TContentSum Sum;
    const TReadResult R = HashFull(I, Err, fProgress->Cancel, &Sum, Seed);
    if (R == rrOk && I->CRC32Valid) {
      Sums[I->SortGroup] = Sum;
      Have[I->SortGroup] = 2;
    }
    I->CRC32Valid = false;  // not counted as compared here: the class numbers count it
    return R;
  }, fCounters);
  for (PFileItem I : Jobs) {
    if (Have[I->SortGroup] == 2 && !I->fExcluded) Cache.Store(I, TCachedSums{I->ShortCRC32, I->CRC32, true, Sums[I->SortGroup]});
    I->ShortCRC32Valid = false;
  }
  Cache.Flush();
  std::vector<std::pair<PFileItem, std::uint64_t>> Settled;
  std::vector<std::span<const PFileItem>> Left;
  Left.reserve(Classes.size());
  std::vector<std::pair<TContentSum, PFileItem>> BySum;
  for (std::size_t K = 0; K < Classes.size(); ++K) {
    const auto& Class = Classes[K];
    const bool All = Narrow[K] && std::all_of(Class.begin(), Class.end(),
                                              [&](PFileItem I) { return I->fExcluded || Have[I->SortGroup]; });
    if (!All) {
      Left.push_back(Class);
      continue;
    }
    BySum.clear();
    for (PFileItem I : Class)
      if (!I->fExcluded) BySum.emplace_back(Sums[I->SortGroup], I);
    std::sort(BySum.begin(), BySum.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<char> Shared(BySum.size(), 0);
    for (std::size_t J = 1; J < BySum.size(); ++J)
      if (BySum[J].first == BySum[J - 1].first) Shared[J] = Shared[J - 1] = 1;
    std::unordered_map<PFileItem, char> Keep;
    for (std::size_t J = 0; J < BySum.size(); ++J) Keep.emplace(BySum[J].second, Shared[J]);
    // The kept members move to the front of the class's part of Order, in their order.
    PFileItem* Begin = Order.data() + (Class.data() - Order.data());
    std::vector<PFileItem> Members(Class.begin(), Class.end());
    std::size_t Front = 0;
    for (PFileItem I : Members)
      if (Keep.count(I) && Keep[I]) Begin[Front++] = I;
    std::size_t Back = Front;
    for (PFileItem I : Members)
      if (!(Keep.count(I) && Keep[I])) Begin[Back++] = I;
    // Single files number past what the kept members can use (fewer than 2M + 2), each on its own.
    std::uint64_t Next = 2 * Front + 2;
    for (std::size_t J = Front; J < Back; ++J)
      if (!Begin[J]->fExcluded) Settled.emplace_back(Begin[J], Next++);
    if (Front > 1) Left.emplace_back(Begin, Front);
  }
  for (const auto& Class : Classes)
    for (PFileItem I : Class) I->SortGroup = 0;
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Settled.size()), std::memory_order_relaxed);
  for (auto& [I, N] : Settled) SetClass(I, N);
  Classes = std::move(Left);
}

void TFileComparerBBB::Prepare() {
  fPrepared = false;
  fOrder.clear();
  fClasses.clear();
  if (!fFiles) return;
  std::vector<PFileItem>& Order = fOrder;
  std::vector<std::span<const PFileItem>> Classes = SizeClasses(Order);
  fClasses.reserve(Classes.size());
  for (const auto& C : Classes) fClasses.emplace_back(static_cast<std::size_t>(C.data() - Order.data()), C.size());
  // Only files of one class (one size, and one name where names count) are ever compared by number, so each
  // class numbers its files on its own, from 1, and the numbers live in the members' SortGroup (free until the
  // results are numbered): a class of M files needs fewer than 2M + 2 numbers, so they fit. 0 is a file left
  // without a number.
  for (PFileItem I : fFiles->List()) I->SortGroup = 0;
  // A file is compared once its number is known; at most every byte of every class is read for it.
  TScanEngineProgressInfo& Progress = *fProgress;
  const auto SetClass = [&Progress](PFileItem Item, std::uint64_t Class) {
    Item->SortGroup = static_cast<std::uint32_t>(Class);
    Progress.FilesCompared.fetch_add(1, std::memory_order_relaxed);
  };
  Progress.EnterPhase(spReading);
  NarrowByCache(Order, Classes, SetClass);
  Progress.EnterPhase(spByteCompare);
  {
    std::int64_t Files = 0, Bytes = 0;
    for (const auto& C : Classes) {
      Files += static_cast<std::int64_t>(C.size());
      Bytes += static_cast<std::int64_t>(C.size()) * std::max<std::int64_t>(C.front()->Size, 0);
    }
    Progress.FilesToCompare.fetch_add(Files, std::memory_order_relaxed);
    Progress.BytesToRead.fetch_add(Bytes, std::memory_order_relaxed);
  }
  std::mutex Lock;
  std::vector<std::pair<PFileItem, int>> Errors;
  const TByteCompareLimits& Limits = ByteCompareLimits;
  std::vector<char> ByPrints(Classes.size(), 0);
  std::vector<std::size_t> PrintClasses;
  for (std::size_t K = 0; K < Classes.size(); ++K) {
    const std::int64_t Size = Classes[K].front()->Size;
    if (Classes[K].size() >= Limits.PrintMinFiles && Size > 0 && Size <= Limits.PrintMaxSize) {
      ByPrints[K] = 1;
      PrintClasses.push_back(K);
    }
  }
  const unsigned Threads = ReaderThreads(Classes.empty() ? nullptr : Classes.front().front());

  // The work: whole classes, sets of files with equal prints, and parts of classes handed out by a reader.
  struct TJob {
    std::span<const PFileItem> Members;
    std::uint64_t Base = 0;   // the number before the job's first
    std::size_t Block = 0;    // 0: the class's own
    std::int64_t Offset = 0;  // where the comparison goes on; the files agree before it
    bool EqualPrints = false;
  };
  // A job is named by a number: below Classes.size() the whole class of that place, from there on a set of
  // equal prints (SetJobs), so the list of work costs a word per class.
  std::vector<std::uint32_t> Jobs;
  std::vector<TJob> SetJobs;
  Jobs.reserve(Classes.size());
  std::deque<std::vector<PFileItem>> JobFiles;
  for (std::size_t K = 0; K < Classes.size(); ++K)
    if (!ByPrints[K]) Jobs.push_back(static_cast<std::uint32_t>(K));
  if (!PrintClasses.empty()) {
    // Large classes of small files: every file is read once, whole, by all readers together, in the disk's
    // order; a file whose prints match no other file's is settled without another read.
    std::vector<std::vector<TFilePrint>> Prints(PrintClasses.size());
    std::vector<std::pair<std::size_t, std::size_t>> Flat;  // (print class, member)
    for (std::size_t P = 0; P < PrintClasses.size(); ++P) {
      Prints[P].resize(Classes[PrintClasses[P]].size());
      for (std::size_t J = 0; J < Prints[P].size(); ++J) Flat.emplace_back(P, J);
    }
    const auto ItemOf = [&](const std::pair<std::size_t, std::size_t>& F) {
      return Classes[PrintClasses[F.first]][F.second];
    };
    // Files of one place keep their order in the classes; sorting on that too needs no copy beside the list.
    std::sort(Flat.begin(), Flat.end(), [&](const auto& A, const auto& B) {
      if (DiskOrderLess(ItemOf(A), ItemOf(B))) return true;
      if (DiskOrderLess(ItemOf(B), ItemOf(A))) return false;
      return A < B;
    });
    std::atomic<int> Counter{0};
    ParallelFor(Flat.size(), [&](std::size_t W) {
      if (fProgress->Cancelled()) return;
      const PFileItem I = ItemOf(Flat[W]);
      if ((Counter.fetch_add(1) & 63) == 0) SetProgressPath(*fProgress, I->Name);
      const TCountReads Count(Progress.BytesRead);
      PrintFile(I, ClassBlock(Classes[PrintClasses[Flat[W].first]].size()), Prints[Flat[W].first][Flat[W].second]);
    }, Threads);
    std::vector<std::pair<std::size_t, std::size_t>> Sets;
    for (std::size_t P = 0; P < PrintClasses.size(); ++P) {
      const std::size_t K = PrintClasses[P];
      const auto& Class = Classes[K];
      std::vector<std::size_t> Idx;
      bool Whole = false;  // compared as a whole class after all
      for (std::size_t J = 0; J < Class.size(); ++J) {
        if (Prints[P][J].Ok)
          Idx.push_back(J);
        else if (Prints[P][J].Err == 0)
          Whole = true;
      }
      if (!Whole) Whole = !SortByPrints(Prints[P], Idx);
      if (Whole) {
        Jobs.push_back(static_cast<std::uint32_t>(K));
        continue;
      }
      for (std::size_t J = 0; J < Class.size(); ++J)
        if (!Prints[P][J].Ok) Errors.emplace_back(Class[J], Prints[P][J].Err);
      Sets.clear();
      SettleByPrints(Prints[P], Idx, 0, Idx.size(), 0, Sets);
      // A settled set of n files numbers inside its own n + 1 numbers, so the sets keep their order.
      std::uint64_t Used = 0;
      for (const auto& [S, E] : Sets) {
        const std::uint64_t Number = Used + 1;
        Used += (E - S) + 1;
        if (E - S == 1) {
          SetClass(Class[Idx[S]], Number);
          continue;
        }
        auto& V = JobFiles.emplace_back();
        for (std::size_t R = S; R < E; ++R) V.push_back(Class[Idx[R]]);
        Jobs.push_back(static_cast<std::uint32_t>(Classes.size() + SetJobs.size()));
        SetJobs.push_back({V, Number, ClassBlock(Class.size()), 0, true});
      }
      std::vector<TFilePrint>().swap(Prints[P]);
    }
  }

  // The largest jobs start first so that no long one is left running alone at the end; parts handed out by a
  // job go first, so idle readers take them. The class numbers do not depend on the order of the work.
  const auto Work = [&](const TJob& J) {
    return static_cast<double>(J.Members.size()) * static_cast<double>(std::max<std::int64_t>(J.Members.front()->Size, 1));
  };
  const auto JobOf = [&](std::uint32_t Id) {
    return Id < Classes.size() ? TJob{Classes[Id]} : SetJobs[Id - Classes.size()];
  };
  std::stable_sort(Jobs.begin(), Jobs.end(),
                   [&](std::uint32_t A, std::uint32_t B) { return Work(JobOf(A)) > Work(JobOf(B)); });
  std::size_t NextJob = 0;
  std::deque<TJob> Shared;  // parts handed out, taken before the next job
  const auto QueueEmpty = [&] { return Shared.empty() && NextJob == Jobs.size(); };
  std::condition_variable QueueChanged;
  unsigned Busy = 0;
  const TShareWork Share = [&](std::vector<PFileItem>&& Files, std::uint64_t From, std::int64_t Offset,
                               std::size_t Block) {
    std::lock_guard<std::mutex> L(Lock);
    auto& V = JobFiles.emplace_back(std::move(Files));
    Shared.push_front({V, From, Block, Offset});
    QueueChanged.notify_one();
  };
  const auto Reader = [&]() {
    const TCountReads Count(Progress.BytesRead);
    std::unique_lock<std::mutex> L(Lock);
    for (;;) {
      QueueChanged.wait(L, [&] { return !QueueEmpty() || Busy == 0; });
      if (QueueEmpty()) {
        QueueChanged.notify_all();
        return;
      }
      TJob J;
      if (!Shared.empty()) {
        J = Shared.front();
        Shared.pop_front();
      } else {
        J = JobOf(Jobs[NextJob++]);
      }
      ++Busy;
      L.unlock();
      std::unordered_map<PFileItem, std::uint64_t> Local;
      std::vector<std::pair<PFileItem, int>> LocalErrors;
      std::uint64_t Next = J.Base;
      SetProgressPath(*fProgress, J.Members.front()->Name);
      if (J.EqualPrints && SameWholeContents(J.Members)) {
        ++Next;
        for (const PFileItem I : J.Members) Local[I] = Next;
      } else {
        CompareClassContents(J.Members, Local, Next, LocalErrors, fProgress->Cancel, J.Block, J.Offset, &Share);
      }
      L.lock();
      for (auto& [I, C] : Local) SetClass(I, C);
      for (auto& E : LocalErrors) Errors.push_back(E);
      if (--Busy == 0 && QueueEmpty()) QueueChanged.notify_all();
    }
  };
  if (!QueueEmpty()) {
    std::vector<std::thread> Pool;
    for (unsigned T = 1; T < Threads; ++T) Pool.emplace_back(Reader);
    Reader();
    for (auto& T : Pool) T.join();
  }
  fPrepared = true;
  // The scanning thread's own blocks are not needed after this; the readers' freed blocks go back to the
  // system before the sort and the results need memory of their own.
  ReleaseThreadBlocks();
  TrimFreedMemory();
  ReportReadErrors(Errors, *fFiles, fCounters);
  SetProgressPath(*fProgress, QString());
}

int TFileComparerBBB::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (DropUnfinishedOnStop(*fProgress, Left, Right, [](PFileItem I) { return I->DupGroup == 0; })) return 0;
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  const std::uint32_t L = fPrepared ? Left->SortGroup : 0;
  const std::uint32_t Rt = fPrepared ? Right->SortGroup : 0;
  if (L == 0 || Rt == 0) {
    // Not prepared (a comparison outside a scan run): compare this pair on its own.
    std::unordered_map<PFileItem, std::uint64_t> Local;
    std::vector<std::pair<PFileItem, int>> Errors;
    std::uint64_t Next = 0;
    const PFileItem Pair[2] = {Left, Right};
    CompareClassContents(Pair, Local, Next, Errors, fProgress->Cancel);
    if (!Errors.empty()) {
      ReportReadErrors(Errors, *fFiles, fCounters);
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
  } else if (L != Rt) {
    return Cmp(L, Rt);
  }
  GroupItems(Left, Right);
  return 0;
}

bool TFileComparerBBB::GroupPrepared() {
  // The sort compares name keys, size, then the class numbers the comparison gave: without the name options, the
  // classes of one size in order, each ordered by number, with a run of one number a group. A file left without a
  // number would be compared there and then: such a list (and a stopped one) goes to the sort.
  const bool Names = fCompareOptions.Contains(coFileName) || fCompareOptions.Contains(coExtension);
  if (!fPrepared || Names || fProgress->Cancelled() || fOrder.empty() || !CanListGrouped(fOrder)) return false;
  for (auto& [At, Len] : fClasses)
    for (std::size_t K = At; K < At + Len; ++K)
      if (!fOrder[K]->fExcluded && fOrder[K]->SortGroup == 0) return false;
  for (auto& [At, Len] : fClasses) {
    const auto B = fOrder.begin() + static_cast<std::ptrdiff_t>(At);
    const auto E = std::stable_partition(B, B + static_cast<std::ptrdiff_t>(Len), [](PFileItem I) { return !I->fExcluded; });
    std::sort(B, E, [](PFileItem L, PFileItem R) { return L->SortGroup < R->SortGroup; });
    for (auto G = B; G != E;) {
      auto GE = G + 1;
      while (GE != E && (*GE)->SortGroup == (*G)->SortGroup) ++GE;
      // One file listed twice is equal to itself, which makes no group of its own.
      if (GE - G > 1 && std::any_of(G + 1, GE, [&](PFileItem I) { return !SameFile(I, *G); })) {
        const std::uint32_t Id = ++fCounters->Groups;
        for (auto K = G; K != GE; ++K) (*K)->DupGroup = Id;
      }
      G = GE;
    }
  }
  ListGrouped(fOrder, fClasses);
  return true;
}

void TFileComparerBBB::FindDuplicates() {
  std::vector<PFileItem>().swap(fOrder);
  std::vector<std::pair<std::size_t, std::size_t>>().swap(fClasses);
  RenumberAndSplitByNameOptions();
  if (fPrepared)
    for (PFileItem I : fFiles->List()) I->SortGroup = 0;
  fPrepared = false;
}
