#pragma once
// The selection safety lock's count: before an action on the checked rows, no duplicate group may be left without
// one untouched item. The window asks it before its dialog; the command line refuses an action that would.
#include <cstdint>
#include <vector>

class TScanEngine;

// One row as the lock counts it.
struct TLockRow {
  std::uint32_t Group = 0;  // 0: not in a group, not counted
  bool Selected = false;
  bool Processed = false;
};
// The first group (by number) whose every row is checked or processed while at least one of them is not yet
// processed: the action would leave nothing of it untouched. 0 when there is none.
std::uint32_t FirstUnprotectedGroup(const std::vector<TLockRow>& Rows);
// The same over the visible items of Engine.
std::uint32_t FirstUnprotectedGroup(const TScanEngine& Engine);
