// What every comparer shares: the counters of the comparison phase, the sort that drives the comparers, the
// grouping of equal items and the final numbering and splitting of the groups.
#include "engine/zuqComparerBase.h"

#include <QHash>

#include <algorithm>
#include <mutex>

#include "engine/zuqScanEngineXPrivate.h"

namespace twinlark::engine_detail {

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
  C = L->Name.Compare(R->Name);
  if (C == 0 && !(L->NativeName.isNull() && R->NativeName.isNull()))
    C = std::clamp(L->NativeFileName().compare(R->NativeFileName()), -1, 1);
  return C;
}

int CompareExcluded(PFileItem L, PFileItem R) {
  if (L->fExcluded != R->fExcluded) return L->fExcluded ? -1 : 1;
  const int C = ComparePathName(L, R);
  return C != 0 ? C : Cmp(reinterpret_cast<std::uintptr_t>(L), reinterpret_cast<std::uintptr_t>(R));
}

QString SplitJoin(std::initializer_list<QString> Parts) {
  QString S;
  for (const QString& P : Parts) {
    S += P;
    S += QChar(0x1);
  }
  return S;
}

QString NameOnlyKey(const QString& Name) {
  const int Dot = Name.lastIndexOf(QLatin1Char('.'));
  return Dot < 0 ? Name : Name.left(Dot);
}

}  // namespace twinlark::engine_detail

using namespace twinlark::engine_detail;

namespace {
// Set on the thread that runs a sort: its comparisons publish their progress without the lock.
thread_local bool SortPublishesProgress = false;
}  // namespace

void QuickSortFileItems(TFileItemList& List, TFileComparerClass& Comparer) {
  auto& A = List.List();
  if (A.size() <= 1) return;
  struct TPublish {
    TScanEngineProgressInfo& Progress;
    bool Outer = !SortPublishesProgress;
    explicit TPublish(TScanEngineProgressInfo& P) : Progress(P) { SortPublishesProgress = true; }
    // Hands the last comparison's figures over to the record before any item of the sort can be freed.
    ~TPublish() {
      if (!Outer) return;
      SortPublishesProgress = false;
      std::lock_guard<std::mutex> Lock(Progress.Lock);
      Progress.TakeSortProgress();
      Progress.SortItem.store(nullptr, std::memory_order_relaxed);
    }
  } Publish(*Comparer.fProgress);
  QuickSortItems(A, 0, static_cast<int>(A.size()) - 1,
                 [&Comparer](PFileItem L, PFileItem R) { return Comparer.Compare(L, R); });
}

// ---------------------------------------------------------------------------------------------------------
// Base

bool TFileComparerClass::CommonStart(PFileItem Left, PFileItem Right, int& Result) {
  const std::int64_t Count = ++fCounters->Comparisons;
  if (SortPublishesProgress) {
    fProgress->SortCurrent.store(Count, std::memory_order_relaxed);
    fProgress->SortItem.store(Left, std::memory_order_release);
  } else {
    std::lock_guard<std::mutex> Lock(fProgress->Lock);
    // The same name again costs nothing to skip; the pivot is on one side of most comparisons.
    if (!Left->Name.Equals(fProgress->Path)) fProgress->Path = Left->Name;
    fProgress->Current = Count;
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
    const std::uint32_t G = ++fCounters->Groups;
    Left->DupGroup = G;
    Right->DupGroup = G;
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
  // Fresh ids, above every id handed out so far and rising along the list, so the final order of the groups
  // is the order of this list; the run numbers them afterwards.
  std::uint32_t& N = fCounters->Groups;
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

std::vector<std::span<const PFileItem>> TFileComparerClass::SizeClasses(std::vector<PFileItem>& Order) {
  const bool Names = fCompareOptions.Contains(coFileName) || fCompareOptions.Contains(coExtension);
  if (Names) PrepareNameKeys();
  Order.clear();
  Order.reserve(static_cast<std::size_t>(fFiles->Count()));
  for (PFileItem I : fFiles->List())
    if (!I->fExcluded) Order.push_back(I);
  const auto Less = [&](PFileItem A, PFileItem B) {
    if (A->Size != B->Size) return A->Size < B->Size;
    return Names && CompareNameOptions(A, B) < 0;
  };
  std::stable_sort(Order.begin(), Order.end(), Less);
  std::vector<std::span<const PFileItem>> Classes;
  for (std::size_t S = 0; S < Order.size();) {
    std::size_t E = S + 1;
    while (E < Order.size() && !Less(Order[S], Order[E]) && !Less(Order[E], Order[S])) ++E;
    if (E - S > 1) Classes.emplace_back(Order.data() + S, E - S);
    S = E;
  }
  return Classes;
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

void TFileComparerClass::RenumberAndSplitByNameSizeOptions() {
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
