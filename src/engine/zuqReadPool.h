#pragma once
// The comparers' reading threads: how many files are read at once, a small pool that runs the reads, and the
// report of what could not be read (in list order, whatever order the pool finished in).
#include <QString>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "engine/zuqFileReader.h"
#include "engine/zuqFileItem.h"
#include "engine/zuqScanProgress.h"

namespace twinlark::engine_detail {

// How many files are read at once from the disk that holds Sample (null: the number of cores).
unsigned ReaderThreads(PFileItem Sample);

// Runs Work(i) for i in 0..N-1 on a pool of Threads threads.
void ParallelFor(std::size_t N, const std::function<void(std::size_t)>& Work, unsigned Threads = 4);

// The file the comparison is reading, for the run's progress display.
void SetProgressPath(TScanEngineProgressInfo& Progress, const QString& Name);

// Logs the read failures in list order (the pool finishes in any order) and marks the items excluded, so an
// unreadable file is never grouped. Counters, where given, count each file once.
void ReportReadErrors(std::vector<std::pair<PFileItem, int>>& Errors, const TFileItemList& List,
                      TComparisonCounters* Counters = nullptr);

// Puts reading jobs into the order of the files on the disk as far as it is known without asking the disk: by
// device and inode (file systems place the data of neighbouring inodes near each other), so a cold cache is
// read with few seeks instead of in the order of sizes or of the walk. Items without a recorded identity go
// last. Nothing computed depends on this order.
void SortByDiskOrder(std::vector<PFileItem>& Jobs);
bool DiskOrderLess(PFileItem A, PFileItem B);

// Hashes the items of Jobs with Fn in parallel until the run is stopped; failures are reported afterwards in
// list order.
void HashInParallel(std::vector<PFileItem>& Jobs, const TFileItemList& List, TScanEngineProgressInfo& Progress,
                    const std::function<TReadResult(PFileItem, int&)>& Fn, TComparisonCounters* Counters = nullptr);

}  // namespace twinlark::engine_detail
