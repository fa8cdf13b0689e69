// What every comparer shares: the counters of the comparison phase, the sort that drives the comparers, the
// grouping of equal items and the final numbering and splitting of the groups.
#include "engine/zuqComparerBase.h"

#include <QHash>

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <set>

#include "core/zuqScanLog.h"
#include "platform/zuqPaths.h"

#include "engine/zuqScanEngineXPrivate.h"

namespace twinlark::engine_detail {

bool SameFile(const TFileItem* L, const TFileItem* R) {
  if (L == R) return true;
  if (L->Path != R->Path || L->Name != R->Name) return false;
  // A service keeps files apart by their ids, not their names: two files of one title in one folder are two
  // items (each listed file is its own object; one file reached twice is caught by its id later).
  if (L->fVirtualFile && R->fVirtualFile && L->fVirtualFile != R->fVirtualFile && !L->NativeFolder().startsWith('/') &&
      !R->NativeFolder().startsWith('/'))
    return false;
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
  // Letter case and Unicode form are folded alike: "Café" written composed and decomposed (as a Mac's disk
  // writes it) is one name, as "Read.me" and "READ.ME" are.
  const auto Fold = [](const QString& S) { return S.toUpper().normalized(QString::NormalizationForm_C); };
  if (Dot < 0) {
    fScratchKeys.Base = Fold(N);
    fScratchKeys.Ext.clear();
  } else {
    fScratchKeys.Base = Fold(N.left(Dot));
    fScratchKeys.Ext = Fold(N.mid(Dot));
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
  const auto Less = [&](PFileItem A, PFileItem B) {
    if (A->Size != B->Size) return A->Size < B->Size;
    return Names && CompareNameOptions(A, B) < 0;
  };
  if (Names) {
    for (PFileItem I : fFiles->List())
      if (!I->fExcluded) Order.push_back(I);
    std::stable_sort(Order.begin(), Order.end(), Less);
  } else {
    // By size alone the sort need not visit the items: their sizes are copied beside them once.
    std::vector<std::pair<std::int64_t, PFileItem>> BySize;
    BySize.reserve(static_cast<std::size_t>(fFiles->Count()));
    for (PFileItem I : fFiles->List())
      if (!I->fExcluded) BySize.emplace_back(I->Size, I);
    std::stable_sort(BySize.begin(), BySize.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (const auto& P : BySize) Order.push_back(P.second);
    std::vector<std::span<const PFileItem>> Classes;
    for (std::size_t S = 0; S < BySize.size();) {
      std::size_t E = S + 1;
      while (E < BySize.size() && BySize[E].first == BySize[S].first) ++E;
      if (E - S > 1) Classes.emplace_back(Order.data() + S, E - S);
      S = E;
    }
    return Classes;
  }
  std::vector<std::span<const PFileItem>> Classes;
  for (std::size_t S = 0; S < Order.size();) {
    std::size_t E = S + 1;
    while (E < Order.size() && !Less(Order[S], Order[E]) && !Less(Order[E], Order[S])) ++E;
    if (E - S > 1) Classes.emplace_back(Order.data() + S, E - S);
    S = E;
  }
  return Classes;
}

bool TFileComparerClass::CanListGrouped(const std::vector<PFileItem>& Order) const {
  if (!fFiles || Order.capacity() < fFiles->List().size()) return false;
  return std::all_of(fFiles->List().begin(), fFiles->List().end(), [](PFileItem I) { return I->DupGroup == 0; });
}

void TFileComparerClass::ListGrouped(std::vector<PFileItem>& Order,
                                     std::vector<std::pair<std::size_t, std::size_t>>& Classes) {
  // The list: the grouped files in the order of their classes, then the rest, which the grouping's end drops.
  auto& List = fFiles->List();
  std::size_t W = 0;
  for (auto& [At, Len] : Classes)
    for (std::size_t K = At; K < At + Len; ++K)
      if (Order[K]->DupGroup != 0) Order[W++] = Order[K];
  Order.resize(W);
  for (PFileItem I : List)
    if (I->DupGroup == 0) Order.push_back(I);
  List.swap(Order);
  std::vector<PFileItem>().swap(Order);
  std::vector<std::pair<std::size_t, std::size_t>>().swap(Classes);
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
    if (SameFile(A[K], A[Kept])) {
      Drop[K] = 1;
      // The row kept of a file listed twice is a master file when either was found in a master folder.
      A[Kept]->Master = A[Kept]->Master || A[K]->Master;
    } else {
      Kept = K;
    }
  }
  std::size_t K = 0;
  fFiles->DeleteIf([&](PFileItem) { return Drop[K++] != 0; });
  // The last guard, whatever source and comparer made the groups: one item reached under two paths is listed
  // once, and a group left with one item is none.
  TItemSelves Selves;
  Selves.fServiceKey = fServiceKey;
  // One name of one file is one file: a file whose device and inode no other row shares is no repeat, and its
  // folder need not be asked.
  // (Told by sorting the rows' keys: a table of every row's key would cost a block of memory per row.)
  std::vector<char> SharedRow(A.size(), 1);
  {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> Keys;
    Keys.reserve(A.size());
    for (std::size_t i = 0; i < A.size(); ++i)
      if (A[i]->Identity.Known())
        Keys.emplace_back(A[i]->Identity.Inode * 0x9E3779B97F4A7C15ull ^ A[i]->Identity.Device(),
                          static_cast<std::uint32_t>(i));
    std::sort(Keys.begin(), Keys.end());
    for (std::size_t S = 0; S < Keys.size();) {
      std::size_t E = S + 1;
      while (E < Keys.size() && Keys[E].first == Keys[S].first) ++E;
      if (E - S == 1) SharedRow[Keys[S].second] = 0;
      S = E;
    }
  }
  const auto Shared = [&](std::size_t i) { return SharedRow[i] != 0; };
  // Neither does an inode number tell every repeat: a mirror (a FUSE view of a folder, an overlay) gives the file a
  // device of its own, and a disk that ignores letter case may give each spelling of a name its own inode. A row's
  // place is its path in the mirror's source, compared as such a disk compares names; rows of one group that share
  // a place are known by the entry really there.
  const std::vector<QByteArray> Mapped = Selves.Places(A);
  const auto Place = [&](std::size_t i) {
    if (!Mapped[i].isEmpty()) return Mapped[i];
    const QByteArray Folder = A[i]->NativeFolder();
    return (Folder == "/" ? QByteArray() : Folder) + '/' + A[i]->NativeFileName();
  };
  const auto Key = [&](std::size_t i) {
    if (!Mapped[i].isEmpty()) return twinlark::platform::FoldedName(Mapped[i]);
    return twinlark::platform::FoldedName(A[i]->NativeFolder()) + QLatin1Char('/') +
           twinlark::platform::FoldedName(A[i]->NativeFileName());
  };
  // Two rows can share a place only when their folded names meet: only their folders are folded, so a scan of
  // long paths keeps no folded copy of every folder.
  const auto NameKey = [&](std::size_t i) {
    if (Mapped[i].isEmpty()) return twinlark::platform::FoldedName(A[i]->NativeFileName());
    return twinlark::platform::FoldedName(Mapped[i].mid(Mapped[i].lastIndexOf('/') + 1));
  };
  // Most groups are a few files of plain ASCII names no two of which fold alike: then no two rows meet, which is
  // told on the names held, without making the folded texts.
  const auto AsciiApart = [&](std::size_t S, std::size_t E) {
    if (E - S > 32) return false;
    for (std::size_t i = S; i < E; ++i) {
      if (!Mapped[i].isEmpty() || !A[i]->NativeName.isNull()) return false;
      const TItemName& N = A[i]->Name;
      for (qsizetype k = 0; k < N.size(); ++k)
        if (N.At(k) >= 0x80) return false;
    }
    const auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; };
    for (std::size_t i = S; i < E; ++i)
      for (std::size_t j = i + 1; j < E; ++j) {
        const TItemName &L = A[i]->Name, &R = A[j]->Name;
        if (L.size() != R.size()) continue;
        qsizetype k = 0;
        while (k < L.size() && Lower(L.At(k)) == Lower(R.At(k))) ++k;
        if (k == L.size()) return false;
      }
    return true;
  };
  std::vector<char> ByPlace(A.size(), 0);
  for (std::size_t S = 0; S < A.size();) {
    std::size_t E = S + 1;
    while (E < A.size() && A[E]->DupGroup == A[S]->DupGroup) ++E;
    if (AsciiApart(S, E)) {
      S = E;
      continue;
    }
    QHash<QString, int> Names, Folded;
    std::vector<QString> Keys(E - S);
    for (std::size_t i = S; i < E; ++i)
      if (Selves.IsFileRow(A[i])) ++Names[Keys[i - S] = NameKey(i)];
    for (std::size_t i = S; i < E; ++i) {
      QString& K = Keys[i - S];
      if (K.isNull()) continue;
      K = Names.value(K) > 1 ? Key(i) : QString();
      if (!K.isNull()) ++Folded[K];
    }
    for (std::size_t i = S; i < E; ++i) ByPlace[i] = !Keys[i - S].isNull() && Folded.value(Keys[i - S]) > 1;
    S = E;
  }
  std::size_t Repeats = 0;
  const std::vector<char> Same = RowsOfOneItem(
      A.size(), [&](std::size_t i) { return A[i]->DupGroup; },
      [&](std::size_t i, TItemSelf& S) {
        if (ByPlace[i]) return Selves.OfPlace(Place(i), S);
        return Shared(i) && Selves.Of(A[i], S);
      },
      &Repeats,
      // Of one item reached twice, the row by its own path stays, not the one through a mirror or a mount of the
      // file onto another name.
      [&](std::size_t i) { return Mapped[i].isEmpty(); });
  fRepeats = static_cast<int>(Repeats);
  for (std::size_t i = 0; i < Same.size(); ++i) {
    if (!Same[i] || A[i]->DupGroup == 0) continue;
    // The row kept of that item may stand before or after it in its group.
    std::size_t First = i, Last = i + 1;
    while (First > 0 && A[First - 1]->DupGroup == A[i]->DupGroup) --First;
    while (Last < A.size() && A[Last]->DupGroup == A[i]->DupGroup) ++Last;
    for (std::size_t j = First; j < Last; ++j)
      if (!Same[j]) {
        TItemSelf L, R;
        // Each row's self told as RowsOfOneItem told it.
        const auto SelfOf = [&](std::size_t k, TItemSelf& S) {
          return ByPlace[k] ? Selves.OfPlace(Place(k), S) : Selves.Of(A[k], S);
        };
        bool Ok = SelfOf(j, L) && SelfOf(i, R) && L == R;
        if (!Ok && ByPlace[j] != ByPlace[i]) Ok = Selves.Of(A[j], L) && Selves.Of(A[i], R) && L == R;
        if (Ok) {
          // One item reached under a master folder and under another path is a master file, whichever row
          // stays.
          A[j]->Master = A[j]->Master || A[i]->Master;
          GetLogger().WriteLog(QStringLiteral("[Scan]: \"%1\" is \"%2\" reached under another path; listed once")
                                   .arg(A[i]->ShownFullName(), A[j]->ShownFullName()),
                               lsvInfo);
          break;
        }
      }
  }
  K = 0;
  fFiles->DeleteIf([&](PFileItem) { return Same[K++] != 0; });
}

bool TItemSelves::IsFileRow(PFileItem I) {
  if (I->Emails || (I->fVirtualFile && fServiceKey && !fServiceKey(I).isEmpty())) return false;
  return I->NativeFolder().startsWith('/');
}

std::vector<QByteArray> TItemSelves::Places(const std::vector<PFileItem>& Items) {
  std::vector<QByteArray> Out(Items.size());
  if (!fMirrorsRead) {
    fMirrors = twinlark::platform::TMirrors::Current();
    fMirrorsRead = true;
  }
  if (fMirrors.Empty()) return Out;
  // The real path of each folder a row was reached through, asked once per folder.
  std::unordered_map<std::string, QByteArray> RealFolders;
  const auto RealFolder = [&RealFolders](const QByteArray& Folder) {
    auto It = RealFolders.find(Folder.toStdString());
    if (It == RealFolders.end()) {
      char* Real = ::realpath(Folder.constData(), nullptr);
      It = RealFolders.emplace(Folder.toStdString(), Real ? QByteArray(Real) : QByteArray()).first;
      std::free(Real);
    }
    return It->second;
  };
  for (std::size_t i = 0; i < Items.size(); ++i) {
    PFileItem I = Items[i];
    if (!IsFileRow(I)) continue;
    // The folder's device, asked only while some mirror is mounted.
    const QByteArray Folder = I->NativeFolder();
    const auto F = FolderSelf(Folder);
    // A single file mounted onto another name keeps its device and inode: only its place tells it.
    const bool Mirror = fMirrors.IsMirror(F.first);
    if (!Mirror && !fMirrors.HasFileBinds()) continue;
    QByteArray Full = (Folder == "/" ? QByteArray() : Folder) + '/' + I->NativeFileName();
    if (!Mirror && fMirrors.BoundFileSource(Full).isEmpty()) {
      // The mount names the file by the real path of its folder: one reached through a link to that folder (or
      // a folder on the way) is the same mount point.
      const QByteArray Real = RealFolder(Folder);
      if (Real.isEmpty() || Real == Folder) continue;
      Full = (Real == "/" ? QByteArray() : Real) + '/' + I->NativeFileName();
      if (fMirrors.BoundFileSource(Full).isEmpty()) continue;
    }
    Out[i] = fMirrors.SourceOf(F.first, Full);
  }
  return Out;
}

bool TItemSelves::OfPlace(const QByteArray& Place, TItemSelf& Self) {
  auto It = fReal.find(Place.toStdString());
  if (It == fReal.end()) {
    const QByteArray Real = fEntries.RealPath(Place);
    const QByteArray Folder = twinlark::platform::FolderOf(Real);
    const auto F = FolderSelf(Folder);
    TItemSelf S;
    if (F.second != 0) S = {F.first, F.second, '/' + Real.mid(Real.lastIndexOf('/') + 1)};
    It = fReal.emplace(Place.toStdString(), S).first;
  }
  if (It->second.Inode == 0) return false;
  Self = It->second;
  return true;
}

std::pair<std::uint64_t, std::uint64_t> TItemSelves::FolderSelf(const QByteArray& Folder) {
  auto It = fFolders.find(Folder.toStdString());
  if (It == fFolders.end()) {
    struct stat St {};
    const bool Ok = ::stat(Folder.constData(), &St) == 0;
    It = fFolders
             .emplace(Folder.toStdString(),
                      std::make_pair(Ok ? static_cast<std::uint64_t>(St.st_dev) : 0, Ok ? static_cast<std::uint64_t>(St.st_ino) : 0))
             .first;
  }
  return It->second;
}

bool TItemSelves::Of(PFileItem Item, TItemSelf& Self) {
  if (Item->Emails) {
    if (Item->Emails->PlaceInode == 0) return false;
    Self = {Item->Emails->PlaceDevice, Item->Emails->PlaceInode, Item->Emails->PlacePart};
    return true;
  }
  if (Item->fVirtualFile && fServiceKey) {
    const QByteArray Key = fServiceKey(Item);
    if (!Key.isEmpty()) {
      Self = {0, 0, "service:" + Key};
      return true;
    }
  }
  const QByteArray Folder = Item->NativeFolder();
  if (!Folder.startsWith('/')) return false;
  const auto F = FolderSelf(Folder);
  if (F.second == 0) return false;
  Self = {F.first, F.second, '/' + Item->NativeFileName()};
  return true;
}

std::vector<char> RowsOfOneItem(std::size_t N, const std::function<std::uint32_t(std::size_t)>& Group,
                                const std::function<bool(std::size_t, TItemSelf&)>& Self, std::size_t* Repeats,
                                const std::function<bool(std::size_t)>& Preferred) {
  std::vector<char> Drop(N, 0);
  std::vector<std::size_t> Order;
  for (std::size_t S = 0; S < N;) {
    std::size_t E = S + 1;
    while (E < N && Group(E) == Group(S)) ++E;
    Order.clear();
    for (std::size_t i = S; i < E; ++i)
      if (!Preferred || Preferred(i)) Order.push_back(i);
    if (Preferred)
      for (std::size_t i = S; i < E; ++i)
        if (!Preferred(i)) Order.push_back(i);
    std::set<TItemSelf> Seen;
    std::size_t Left = 0;
    for (const std::size_t i : Order) {
      TItemSelf One;
      if (Self(i, One) && !Seen.insert(One).second) {
        Drop[i] = 1;
        if (Repeats) ++*Repeats;
      }
      else
        ++Left;
    }
    // Only a group that had a row dropped here can have become too small.
    if (Left < 2 && Left < E - S)
      for (std::size_t i = S; i < E; ++i) Drop[i] = 1;
    S = E;
  }
  return Drop;
}
