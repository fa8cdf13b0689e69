#pragma once
// Work on the results that may take long with a large list (a sort, a filter's matching): it runs on a worker
// thread while the window's thread waits in its own event loop, so the window keeps painting, shows the progress
// and offers Stop. The work only reads the items and builds its answer apart; the caller applies the answer on
// its own thread afterwards, so the grid never sees a list half changed.
//
// Without a waiter (the tests, the command line) the work runs at once on the caller's thread.
#include <atomic>
#include <cstdint>
#include <functional>

struct TWorkProgress {
  std::atomic<bool> Stop{false};
  std::atomic<std::int64_t> Done{0};
  std::atomic<std::int64_t> Total{0};
  bool Stopped() const { return Stop.load(std::memory_order_relaxed); }
};

// What the work is, for the waiter's caption.
enum class TLongWorkKind : std::uint8_t { lwSort, lwFilter, lwFind, lwImport, lwSelect, lwCount };

// A count (the summary, the chart's shares) is not offered a Stop: half a count is no figure to show.
constexpr bool LongWorkStoppable(TLongWorkKind Kind) { return Kind != TLongWorkKind::lwCount; }

// Runs Work (on a thread of its own) and returns once it has ended; false when the user stopped it.
using TWorkWaiter = std::function<bool(TLongWorkKind Kind, TWorkProgress& Progress, const std::function<void()>& Work)>;

void SetWorkWaiter(TWorkWaiter Waiter);

// Lists shorter than this (50,000 rows unless set) are worked on at once: the wait would cost more than the work.
int LongWorkRows();
void SetLongWorkRows(int Rows);

// Work on Rows rows: through the waiter for a long list, else at once. False when it was stopped.
bool RunLongWork(TLongWorkKind Kind, int Rows, const std::function<void(TWorkProgress&)>& Work);
