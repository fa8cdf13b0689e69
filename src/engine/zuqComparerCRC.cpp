// The checksum comparer (modes 0 and 10). Reading is done before the sort (Prepare): files are grouped by size
// first, so a file alone in its size is never opened; the short checksum (first 65,521 bytes) is computed only
// for files that share a size, and the full checksum only where size and short checksum agree, continuing from
// the short one so no byte is read twice. The sort then compares cached values without any file access.
// A checksum match alone never makes a group: the same reads give each file a strong sum of its content, and
// files whose size and checksums agree but whose sums differ are kept apart (and logged).
#include "engine/zuqComparerBase.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "core/zuqScanLog.h"
#include "engine/zuqChecksumCache.h"
#include "engine/zuqFileReader.h"
#include "engine/zuqReadPool.h"
#include "engine/zuqScanEngineXPrivate.h"

using namespace twinlark::engine_detail;

struct TFileComparerCRC::TSums {
  std::uint64_t Seed = NewContentSeed();
  std::vector<TContentSum> Of;  // place 0 unused
  TContentSum* Find(PFileItem I) {
    return I->SortGroup != 0 && I->SortGroup < Of.size() ? &Of[I->SortGroup] : nullptr;
  }
};

TFileComparerCRC::TFileComparerCRC() = default;

TFileComparerCRC::~TFileComparerCRC() = default;

void TFileComparerCRC::Prepare() {
  fSums.reset();
  fOrder.clear();
  fClasses.clear();
  fGroupedDirectly = false;
  if (!fFiles) return;
  std::vector<std::span<const PFileItem>> Classes = SizeClasses(fOrder);
  // Only files of one class are ever compared by content, so only they get a place for their sum, and only they
  // stay in the order: place P at P - 1, the classes one after another.
  for (PFileItem I : fFiles->List()) I->SortGroup = 0;
  fClasses.reserve(Classes.size());
  std::size_t Places = 0;
  for (const auto& C : Classes) {
    fClasses.emplace_back(Places, C.size());
    for (PFileItem I : C) {
      fOrder[Places++] = I;  // never ahead of what is still to be read
      I->SortGroup = static_cast<std::uint32_t>(Places);
    }
  }
  fOrder.resize(Places);
  for (std::size_t K = 0; K < fClasses.size(); ++K)
    Classes[K] = std::span<const PFileItem>(fOrder.data() + fClasses[K].first, fClasses[K].second);
  fSums = std::make_unique<TSums>();
  fSums->Of.resize(Places + 1);
  TSums& S = *fSums;

  // Files read before and unchanged since take their checksums from the cache; only the others are read. A
  // file known from the cache by its short checksum alone is read on from there where the full one is needed.
  fProgress->EnterPhase(spReading);
  TChecksumCache Cache;
  std::vector<char> Known;  // by place: 1 whole checksum from the cache, 2 short one only
  if (Cache.Open(ChecksumCachePath())) {
    S.Seed = Cache.Seed();
    Known.assign(S.Of.size(), 0);
    // The lookups go through the order itself (a copy of it would be the largest list held at this point), which
    // is put back by place afterwards.
    const auto Asked = std::partition(fOrder.begin(), fOrder.end(),
                                      [](PFileItem I) { return !I->ShortCRC32Valid && !I->fExcluded; });
    Cache.FindAll(std::span<PFileItem>(fOrder.begin(), Asked), [&S, &Known](PFileItem I, const TCachedSums& C) {
        I->ShortCRC32 = C.ShortCrc;
        I->ShortCRC32Valid = true;
        if (C.Full) {
          I->CRC32 = C.Crc;
          I->CRC32Valid = true;
        }
        S.Of[I->SortGroup] = C.Sum;
        Known[I->SortGroup] = C.Full ? 1 : 2;
      });
    for (std::size_t K = 0; K < fOrder.size(); ++K)
      while (fOrder[K]->SortGroup - 1 != K) std::swap(fOrder[K], fOrder[fOrder[K]->SortGroup - 1]);
    Cache.Flush();  // ends the lookups' read, before the long reading of files
  }

  // Files that share size (and name keys) get their short checksum.
  // Counted first: a list grown by doubling would leave up to half of it unused while the files are read.
  std::size_t Count = 0;
  for (const auto& C : Classes)
    for (PFileItem I : C) Count += !I->ShortCRC32Valid;
  std::vector<PFileItem> Jobs;
  Jobs.reserve(Count);
  for (const auto& C : Classes)
    for (PFileItem I : C)
      if (!I->ShortCRC32Valid) Jobs.push_back(I);
  SortByDiskOrder(Jobs);
  // At most every byte of these files is read; what the short checksums settle is taken off afterwards.
  std::int64_t Bound = 0;
  for (PFileItem I : Jobs) Bound += std::max<std::int64_t>(I->Size, 0);
  fProgress->BytesToRead.fetch_add(Bound, std::memory_order_relaxed);
  // Each of them is compared once its whole checksum is known, or its short one settles it.
  fProgress->FilesToCompare.fetch_add(static_cast<std::int64_t>(Jobs.size()), std::memory_order_relaxed);
  HashInParallel(Jobs, *fFiles, *fProgress,
                 [&S](PFileItem I, int& Err) { return HashShort(I, Err, S.Find(I), S.Seed); }, fCounters);
  if (fProgress->Cancelled()) return;

  // Where size and short checksum agree, the full checksum.
  Jobs.clear();
  for (const auto& C : Classes) {
    // Files read whole at the first look have their full checksum already: most classes need nothing more.
    if (std::all_of(C.begin(), C.end(),
                    [](PFileItem I) { return I->fExcluded || !I->ShortCRC32Valid || I->CRC32Valid; }))
      continue;
    std::map<std::uint32_t, std::vector<PFileItem>> ByShort;
    for (PFileItem I : C)
      if (!I->fExcluded && I->ShortCRC32Valid) ByShort[I->ShortCRC32].push_back(I);
    for (auto& [Crc, V] : ByShort)
      if (V.size() > 1)
        for (PFileItem I : V)
          if (!I->CRC32Valid) Jobs.push_back(I);
  }
  // Failures are reported in list order whatever the order of the reads.
  SortByDiskOrder(Jobs);
  std::int64_t Rest = 0;
  for (PFileItem I : Jobs) Rest += std::max<std::int64_t>(I->Size - ShortCrcBlock, 0);
  fProgress->BytesToRead.store(fProgress->BytesRead.load(std::memory_order_relaxed) + Rest, std::memory_order_relaxed);
  fProgress->FilesToCompare.store(fProgress->FilesCompared.load(std::memory_order_relaxed) +
                                      static_cast<std::int64_t>(Jobs.size()),
                                  std::memory_order_relaxed);
  HashInParallel(Jobs, *fFiles, *fProgress, [this, &S](PFileItem I, int& Err) {
    return HashFull(I, Err, fProgress->Cancel, S.Find(I), S.Seed);
  }, fCounters);

  // What was read is kept for the next scan: checksums of files read in this run, and whole checksums of files
  // the cache knew only the start of. Files left unread by a stop are not kept.
  if (Cache.IsOpen()) {
    for (const auto& Class : Classes)
      for (PFileItem I : Class) {
        if (I->fExcluded || !I->ShortCRC32Valid) continue;
        const char Was = Known[I->SortGroup];
        if (Was == 1 || (Was == 2 && !I->CRC32Valid)) continue;
        Cache.Store(I, TCachedSums{I->ShortCRC32, I->CRC32, I->CRC32Valid, S.Of[I->SortGroup]});
      }
    Cache.Flush();
  }
}

int TFileComparerCRC::CompareSums(PFileItem Left, PFileItem Right) {
  const TContentSum* L = fSums ? fSums->Find(Left) : nullptr;
  const TContentSum* R = fSums ? fSums->Find(Right) : nullptr;
  // Without a sum a match cannot be confirmed: the two stay apart, in a stable order.
  if (!L || !R) return CompareExcluded(Left, Right);
  return *L == *R ? 0 : (*L < *R ? -1 : 1);
}

int TFileComparerCRC::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (DropUnfinishedOnStop(*fProgress, Left, Right, [](PFileItem I) { return !I->ShortCRC32Valid || !I->CRC32Valid; }))
    return 0;
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  for (PFileItem I : {Left, Right})
    if (!I->ShortCRC32Valid) {
      int Err = 0;
      std::vector<std::pair<PFileItem, int>> Errors;
      if (HashShort(I, Err, fSums ? fSums->Find(I) : nullptr, fSums ? fSums->Seed : 0) == rrError) {
        Errors.emplace_back(I, Err);
        ReportReadErrors(Errors, *fFiles, fCounters);
        I->fExcluded = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->ShortCRC32 != Right->ShortCRC32) return Cmp(Left->ShortCRC32, Right->ShortCRC32);
  for (PFileItem I : {Left, Right})
    if (!I->CRC32Valid) {
      int Err = 0;
      const TReadResult RR =
          HashFull(I, Err, fProgress->Cancel, fSums ? fSums->Find(I) : nullptr, fSums ? fSums->Seed : 0);
      if (RR == rrCancelled) {
        for (PFileItem J : {Left, Right})
          if (!J->CRC32Valid) J->fExcluded = true;
        return 0;
      }
      if (RR == rrError) {
        std::vector<std::pair<PFileItem, int>> Errors{{I, Err}};
        ReportReadErrors(Errors, *fFiles, fCounters);
        I->fExcluded = true;
      }
    }
  if (Left->fExcluded || Right->fExcluded) return CompareExcluded(Left, Right);
  if (Left->CRC32 != Right->CRC32) return Cmp(Left->CRC32, Right->CRC32);
  if ((R = CompareSums(Left, Right)) != 0) return R;
  GroupItems(Left, Right);
  return 0;
}

// The sort put files of one size, name keys and checksums next to each other; where their content sums differ,
// a group would have held different files. Said once per such run of files.
void TFileComparerCRC::LogChecksumCollisions() {
  if (!fFiles || !fSums) return;
  const auto& A = fFiles->List();
  const auto Usable = [](PFileItem I) { return !I->fExcluded && I->CRC32Valid && I->ShortCRC32Valid; };
  for (std::size_t S = 0; S < A.size();) {
    std::size_t E = S + 1;
    if (Usable(A[S]))
      while (E < A.size() && Usable(A[E]) && A[E]->Size == A[S]->Size && A[E]->CRC32 == A[S]->CRC32 &&
             A[E]->ShortCRC32 == A[S]->ShortCRC32 && CompareNameOptions(A[S], A[E]) == 0)
        ++E;
    bool Differ = false;
    for (std::size_t K = S + 1; K < E && !Differ; ++K) Differ = CompareSums(A[S], A[K]) != 0;
    if (Differ) {
      QStringList Names;
      for (std::size_t K = S; K < E; ++K) Names << QLatin1Char('"') + A[K]->ShownFullName() + QLatin1Char('"');
      GetLogger().WriteLog(QStringLiteral("Files of the same size and CRC-32 differ in content and are not "
                                          "grouped together: ") +
                               Names.join(QStringLiteral(", ")),
                           lsvWarning);
    }
    S = E;
  }
}

bool TFileComparerCRC::GroupPrepared() {
  // The sort compares size and name keys, then short checksum, checksum and content sum: within each class of
  // one size (and name keys) the files are ordered by these three and a run of equal ones is a group, as the
  // sort's comparisons would have made it. Files outside the classes, alone in their size, never group.
  if (!fSums || !fFiles || fProgress->Cancelled() || fOrder.empty()) return false;
  if (!CanListGrouped(fOrder)) return false;
  TSums& S = *fSums;
  const auto Usable = [](PFileItem I) { return !I->fExcluded; };
  const auto ByShort = [](PFileItem A, PFileItem B) { return A->ShortCRC32 < B->ShortCRC32; };
  const auto ByFull = [&S](PFileItem A, PFileItem B) {
    if (A->CRC32 != B->CRC32) return A->CRC32 < B->CRC32;
    return *S.Find(A) < *S.Find(B);
  };
  // First every class in order, with each file the sort would compare past the short checksum known whole: a
  // file that could not be read is left out of its class, and one left half-read (only a stop does that) sends
  // the grouping back to the sort.
  for (auto& [At, Len] : fClasses) {
    const auto B = fOrder.begin() + static_cast<std::ptrdiff_t>(At);
    const auto E = std::stable_partition(B, B + static_cast<std::ptrdiff_t>(Len), Usable);
    if (!std::all_of(B, E, [](PFileItem I) { return I->ShortCRC32Valid; })) return false;
    std::sort(B, E, ByShort);
    for (auto R = B; R != E;) {
      auto RE = R + 1;
      while (RE != E && (*RE)->ShortCRC32 == (*R)->ShortCRC32) ++RE;
      if (RE - R > 1) {
        for (auto K = R; K != RE; ++K)
          if (!(*K)->CRC32Valid || !S.Find(*K)) return false;
        std::sort(R, RE, ByFull);
      }
      R = RE;
    }
  }
  std::vector<PFileItem> Run;
  for (auto& [At, Len] : fClasses) {
    const auto B = fOrder.begin() + static_cast<std::ptrdiff_t>(At);
    const auto E = std::find_if_not(B, B + static_cast<std::ptrdiff_t>(Len), Usable);
    for (auto R = B; R != E;) {
      auto RE = R + 1;
      while (RE != E && (*RE)->ShortCRC32 == (*R)->ShortCRC32 && (*RE)->CRC32 == (*R)->CRC32) ++RE;
      if (RE - R > 1) {
        // Files of one size and checksum whose content sums differ are never one group; said once per run.
        if (std::any_of(R + 1, RE, [&](PFileItem I) { return !(*S.Find(I) == *S.Find(*R)); })) {
          QStringList Names;
          for (auto K = R; K != RE; ++K) Names << QLatin1Char('"') + (*K)->ShownFullName() + QLatin1Char('"');
          GetLogger().WriteLog(QStringLiteral("Files of the same size and CRC-32 differ in content and are not "
                                              "grouped together: ") +
                                   Names.join(QStringLiteral(", ")),
                               lsvWarning);
        }
        for (auto G = R; G != RE;) {
          auto GE = G + 1;
          while (GE != RE && *S.Find(*GE) == *S.Find(*G)) ++GE;
          // One file listed twice is equal to itself, which makes no group of its own.
          if (GE - G > 1 && std::any_of(G + 1, GE, [&](PFileItem I) { return !SameFile(I, *G); })) {
            const std::uint32_t Id = ++fCounters->Groups;
            for (auto K = G; K != GE; ++K) (*K)->DupGroup = Id;
          }
          G = GE;
        }
      }
      R = RE;
    }
  }
  ListGrouped(fOrder, fClasses);
  fGroupedDirectly = true;
  return true;
}

void TFileComparerCRC::FindDuplicates() {
  if (!fGroupedDirectly) LogChecksumCollisions();
  fGroupedDirectly = false;
  std::vector<PFileItem>().swap(fOrder);
  std::vector<std::pair<std::size_t, std::size_t>>().swap(fClasses);
  RenumberAndSplitByNameOptions();
  fSums.reset();
}
