// The byte-by-byte comparer (mode 1): the files of each size class are compared block by block before the
// sort, on the reading threads; the sort then compares the class numbers.
#include "engine/zuqComparerBase.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "engine/zuqBlockCompare.h"
#include "engine/zuqReadPool.h"

using namespace twinlark::engine_detail;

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
  ReleaseThreadBlocks();
  ::malloc_trim(0);
  ReportReadErrors(Errors, *fFiles);
  SetProgressPath(QString());
}

int TFileComparerBBB::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (DropUnfinishedOnStop(Left, Right, [](PFileItem I) { return I->DupGroup == 0; })) return 0;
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
