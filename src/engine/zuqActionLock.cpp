/*
 * Finds the lowest-numbered duplicate group whose rows are all selected or processed while some
 * row is still unprocessed, either from plain rows or from a scan engine's items.
 */
#include "engine/zuqActionLock.h"

#include <map>

#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineX.h"

// Rows in group 0 are skipped. Example: group 3 with one selected and one processed row counts
// Rows 2, Marked 2, Processed 1 and is returned; 0 means no group qualifies.
std::uint32_t FirstUnprotectedGroup(const std::vector<TLockRow>& Rows) {
  struct TCount {
    int Rows = 0, Marked = 0, Processed = 0;
  };
  std::map<std::uint32_t, TCount> Groups;  // in order of group number
  for (const TLockRow& R : Rows) {
    if (R.Group == 0) continue;
    TCount& C = Groups[R.Group];
    ++C.Rows;
    if (R.Selected || R.Processed) ++C.Marked;
    if (R.Processed) ++C.Processed;
  }
  for (const auto& [Group, C] : Groups)
    if (C.Rows > 0 && C.Marked >= C.Rows && C.Processed < C.Rows) return Group;
  return 0;
}

std::uint32_t FirstUnprotectedGroup(const TScanEngine& Engine) {
  std::vector<TLockRow> Rows;
  const int Count = Engine.ItemCount();
  Rows.reserve(static_cast<std::size_t>(Count));
  for (int R = 0; R < Count; ++R) {
    TLockRow L;
    if (Engine.ItemValid(R)) {
      const PFileItem Item = Engine.Item(R);
      L.Group = GetItemDupGroup(Item);
      L.Selected = GetItemSelected(Item);
      L.Processed = GetItemProcessed(Item);
    }
    Rows.push_back(L);
  }
  return FirstUnprotectedGroup(Rows);
}
