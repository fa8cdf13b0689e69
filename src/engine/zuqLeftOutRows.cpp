/*
 * Gatherers nest per thread: construction makes one current, destruction restores the outer; Add
 * reaches the current.
 */
#include "engine/zuqLeftOutRows.h"

namespace {

thread_local TLeftOutRows* gCurrent = nullptr;

}  // namespace

TLeftOutRows::TLeftOutRows() : fOuter(gCurrent) { gCurrent = this; }

TLeftOutRows::~TLeftOutRows() { gCurrent = fOuter; }

void TLeftOutRows::Add(const QString& Name) {
  if (gCurrent) gCurrent->fNames << Name;
}
