#pragma once
// What one scan tells while it runs: its progress record with the cancel flag, the status the user interface
// reads, and the counters of its comparison.

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

struct TFileItem;

enum TScanEngineStatus : std::uint8_t { esScanning, esProcessing, esBuildingList, esStopping };

// The steps of a file scan, in the order they run: the walk of the folders, the grouping of the files by size,
// the reading of the files that share one (checksums, sums, tags, pictures), the byte-by-byte comparison of
// mode 1, and the grouping of the results (the sort). A mode skips the steps it has no use for; a step never
// comes back once a later one has begun. spDone: the results are being listed.
enum TScanPhase : std::uint8_t { spWalk, spSizes, spReading, spByteCompare, spGrouping, spDone };
// The phase's name in the command-line tools' JSON events ("walk", "sizes", "reading", "byte_compare",
// "grouping", "done").
const char* ScanPhaseKey(TScanPhase Phase);

// The progress record of one engine's runs with its cancel flag, guarded by its Lock. Each engine has its own,
// so two engines never see each other's progress or stop. Cancel is also read without the lock by the quick
// checks of the walk, the lister, the readers and the comparers, which hold a reference to the record.
struct TScanEngineProgressInfo {
  std::mutex Lock;
  QString Path;
  std::int64_t Current = 0;
  std::int64_t Total = 0;
  std::int64_t Scanned = 0;
  int LastTime = -1;
  int Direction = 0;
  TScanEngineStatus Status = esScanning;
  std::atomic<bool> Cancel{false};
  // While the comparers sort, every comparison would take the lock only to name its item and count itself;
  // instead the sort publishes the item and the count here, and whoever reads the record under the lock takes
  // them over into Path and Current (the sort hands them over itself when it ends). The item stays valid while
  // it is set: items are freed only after the sort, which clears it under the lock first.
  std::atomic<const TFileItem*> SortItem{nullptr};
  std::atomic<std::int64_t> SortCurrent{0};
  // The reading before the sort, counted by the comparers' readers without the lock (relaxed, in batches): the
  // bytes read of the bytes to read and, where a comparer settles whole files, the files compared of the files
  // to compare. While the files are read the sort has not begun, so these give the processing's figure.
  std::atomic<std::int64_t> BytesRead{0};
  std::atomic<std::int64_t> BytesToRead{0};
  std::atomic<std::int64_t> FilesCompared{0};
  std::atomic<std::int64_t> FilesToCompare{0};
  // When the processing began (days, as the engine's times), for the countdown of the reading.
  double ProcessingStarted = 0;
  // The step the scan is in (guarded by Lock), when it began (days) and where the reading's counters stood
  // then: a step's share counts only what it read itself. PhaseShown is the highest share told of the step,
  // so the figure never goes back when an estimate of what is left grows. PhaseSeconds keeps each step's time.
  TScanPhase Phase = spWalk;
  double PhaseStarted = 0;
  std::int64_t PhaseBytesBase = 0, PhaseFilesBase = 0;
  int PhaseShown = -1;
  double PhaseSeconds[spDone + 1] = {};
  // Enters Phase (a step already passed is left as it is); takes Lock itself.
  void EnterPhase(TScanPhase Phase);
  // Takes over what the sort published; call with Lock held.
  void TakeSortProgress();
  bool Cancelled() const { return Cancel.load(std::memory_order_relaxed); }
};

struct TScanEngineStatusInfo {
  bool Cancel = false;
  QString Path;
  std::uint8_t PercentComplete = 0;
  int FilesScanned = 0;
  TScanEngineStatus EngineStatus = esScanning;
  int TimeRemainingInSeconds = -1;
  // The step of the scan and how far it is: its share done (0-100, never less than told before in the same
  // step; -1 where it cannot be known, as in the walk) and the seconds it still needs (-1 where they cannot be
  // told honestly: only a step whose bytes to read are known gives them).
  TScanPhase Phase = spWalk;
  int PhasePercent = -1;
  int PhaseSecondsLeft = -1;
};

// The counters of one comparison: temporary group ids (equal items share one; the run numbers the groups once
// the list is final) and the comparisons made, for the progress display.
struct TComparisonCounters {
  std::uint32_t Groups = 0;
  std::int64_t Comparisons = 0;
  // Files whose contents could not be read while comparing, and the cause of the first (its errno value).
  std::int32_t ReadErrors = 0;
  int FirstReadError = 0;
};
