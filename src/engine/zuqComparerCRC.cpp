// The checksum comparer (modes 0 and 10). Reading is done before the sort (Prepare): files are grouped by size
// first, so a file alone in its size is never opened; the short checksum (first 65,521 bytes) is computed only
// for files that share a size, and the full checksum only where size and short checksum agree, continuing from
// the short one so no byte is read twice. The sort then compares cached values without any file access.
#include "engine/zuqComparerBase.h"

#include <algorithm>
#include <map>
#include <vector>

#include "engine/zuqFileReader.h"
#include "engine/zuqReadPool.h"

using namespace twinlark::engine_detail;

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
  SortByDiskOrder(Jobs);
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
  // Failures are reported in list order whatever the order of the reads.
  SortByDiskOrder(Jobs);
  HashInParallel(Jobs, *fFiles, &HashFull);
}

int TFileComparerCRC::Compare(PFileItem Left, PFileItem Right) {
  int R = 0;
  if (CommonStart(Left, Right, R)) return R;
  if (Left->Size != Right->Size) return Cmp(Left->Size, Right->Size);
  if ((R = CompareNameOptions(Left, Right)) != 0) return R;
  if (DropUnfinishedOnStop(Left, Right, [](PFileItem I) { return !I->ShortCRC32Valid || !I->CRC32Valid; })) return 0;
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

void TFileComparerCRC::FindDuplicates() { RenumberAndSplitByNameOptions(); }
