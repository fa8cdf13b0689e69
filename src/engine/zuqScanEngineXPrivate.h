#pragma once
// Helpers shared by the engine's own source files (walk, comparers, run); not for use elsewhere.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/zuqComparers.h"
#include "engine/zuqScanEngineX.h"

namespace twinlark::engine_detail {

// The engine's quicksort over items (the comparers' sort, and every order of the results that is not a strict
// weak order): the pivot item is kept while its range is partitioned, so items equal to each other meet a
// common pivot, and the scans never leave the range whatever the comparison says. Compare (Left, Right) < 0
// puts Left first.
template <typename TCompare>
void QuickSortItems(std::vector<PFileItem>& A, int L, int R, const TCompare& Compare) {
  int I, J;
  do {
    I = L;
    J = R;
    const PFileItem P = A[static_cast<std::size_t>(L + (R - L) / 2)];
    do {
      while (I < R && Compare(A[static_cast<std::size_t>(I)], P) < 0) ++I;
      while (J > L && Compare(A[static_cast<std::size_t>(J)], P) > 0) --J;
      if (I <= J) {
        if (I != J) std::swap(A[static_cast<std::size_t>(I)], A[static_cast<std::size_t>(J)]);
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSortItems(A, L, J, Compare);
    L = I;
  } while (I < R);
}

// The same file (display text and native bytes), not merely the same display text.
bool SameFile(const TFileItem* L, const TFileItem* R);
// Ordinal order of two items' folders, then names, on native bytes where the display text cannot tell.
int ComparePathName(const TFileItem* L, const TFileItem* R);

// The request of the engine's set-up: its mode, compare options, folders, masks and limits, and the settings.
TScanRequest SetupRequest(const TScanEngine& E, TZuqScanOptions ScanOptions);
// Outside a run the request follows the set-up, for the walk's and the library steps called on their own.
void RefreshIdleRequest(TScanEngine& E);

}  // namespace twinlark::engine_detail
