#pragma once
// Helpers of the comparers' own source files: three-way comparison, the order of items that cannot be
// compared, the partition keys of the final grouping, and what a comparison does once the scan is stopped.
#include <QString>

#include <initializer_list>

#include "engine/zuqComparers.h"

namespace twinlark::engine_detail {

template <typename T>
int Cmp(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Items that could not be read are never equal to anything; they keep a stable place in the order.
int CompareExcluded(PFileItem L, PFileItem R);

// One partition key of several parts.
QString SplitJoin(std::initializer_list<QString> Parts);

// The name without its last extension.
QString NameOnlyKey(const QString& Name);

// After a stop of the run (Progress), an item whose values were not yet computed (NotReady) is left out of the
// results instead of being read now; true when either item was, and the comparison then calls the pair equal.
template <typename TNotReady>
bool DropUnfinishedOnStop(const TScanEngineProgressInfo& Progress, PFileItem Left, PFileItem Right,
                          const TNotReady& NotReady) {
  if (!Progress.Cancelled()) return false;
  bool Missing = false;
  for (PFileItem I : {Left, Right})
    if (NotReady(I)) {
      I->fExcluded = true;
      Missing = true;
    }
  return Missing;
}

}  // namespace twinlark::engine_detail
