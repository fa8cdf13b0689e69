#include "engine/zuqReadPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "core/zuqScanLog.h"
#include "platform/zuqFileOpen.h"

namespace twinlark::engine_detail {

namespace plat = twinlark::platform;

namespace {

unsigned MachineCores() { return std::max(1u, std::min(16u, std::thread::hardware_concurrency())); }

// One reader per core keeps checksumming at memory speed where reads are cheap (solid-state disks, the page
// cache). A spinning disk gets a few readers only, so its queue can order the requests without the seeks of
// many; a virtual disk's "rotational" flag says nothing about the storage behind it, so it counts as fast.
// Spinning tells whether the disk is a spinning one.
unsigned DiskReaders(PFileItem Sample, bool& Spinning) {
  Spinning = false;
  const unsigned Cores = MachineCores();
  if (!Sample) return Cores;
  struct stat St {};
  if (::stat(Sample->NativeFolder().constData(), &St) != 0) return Cores;
  const QByteArray Dev =
      "/sys/dev/block/" + QByteArray::number(major(St.st_dev)) + ':' + QByteArray::number(minor(St.st_dev));
  const auto ReadSmall = [](const QByteArray& Name) {
    QByteArray Text;
    const int Fd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return Text;
    char Buf[256];
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    ::close(Fd);
    if (N > 0) Text = QByteArray(Buf, static_cast<qsizetype>(N));
    return Text;
  };
  for (const char* Disk : {"", "/.."}) {  // a partition's flags are those of its disk
    const QByteArray Flag = ReadSmall(Dev + Disk + "/queue/rotational");
    if (Flag.isEmpty()) continue;
    if (!Flag.startsWith('1')) return Cores;
    const QByteArray Event = ReadSmall(Dev + Disk + "/uevent");
    const bool Virtual = Event.contains("DEVNAME=vd") || Event.contains("DEVNAME=xvd");
    Spinning = !Virtual;
    return Virtual ? Cores : std::min(4u, Cores);
  }
  return Cores;
}

}  // namespace

unsigned ReaderThreads(PFileItem Sample) {
  bool Spinning = false;
  return DiskReaders(Sample, Spinning);
}

void ParallelFor(std::size_t N, const std::function<void(std::size_t)>& Work, unsigned Threads) {
  if (N == 0) return;
  Threads = std::max(1u, Threads);
  if (N < Threads) Threads = static_cast<unsigned>(N);
  std::atomic<std::size_t> Next{0};
  const auto Body = [&]() {
    for (;;) {
      const std::size_t I = Next.fetch_add(1);
      if (I >= N) return;
      Work(I);
    }
  };
  if (Threads == 1) {
    Body();
    return;
  }
  std::vector<std::thread> Pool;
  for (unsigned T = 1; T < Threads; ++T) Pool.emplace_back(Body);
  Body();
  for (auto& T : Pool) T.join();
}

void SetProgressPath(TScanEngineProgressInfo& Progress, const QString& Name) {
  std::lock_guard<std::mutex> Lock(Progress.Lock);
  Progress.Path = Name;
}

void ReportReadErrors(std::vector<std::pair<PFileItem, int>>& Errors, const TFileItemList& List,
                      TComparisonCounters* Counters) {
  if (Errors.empty()) return;
  std::unordered_map<PFileItem, int> ErrOf;
  for (auto& [I, E] : Errors) ErrOf.emplace(I, E);
  for (PFileItem I : List.List()) {
    auto It = ErrOf.find(I);
    if (It == ErrOf.end()) continue;
    if (Counters && !I->fExcluded && Counters->ReadErrors++ == 0) Counters->FirstReadError = It->second;
    I->fExcluded = true;
    GetLogger().WriteLog(QStringLiteral("Cannot read \"") + I->ShownFullName() + QStringLiteral("\": ") +
                             plat::OpenErrorText(It->second, QStringLiteral("The file cannot be read")),
                         lsvError);
  }
  Errors.clear();
}

bool DiskOrderLess(PFileItem A, PFileItem B) {
  const bool KA = A->Identity.Known(), KB = B->Identity.Known();
  if (KA != KB) return KA;
  if (A->Identity.Device() != B->Identity.Device()) return A->Identity.Device() < B->Identity.Device();
  return A->Identity.Inode < B->Identity.Inode;
}

// Only the order of the reads follows from this, never a result, so files of one place may come in any order
// among themselves; an unstable sort needs no copy of the list beside it.
void SortByDiskOrder(std::vector<PFileItem>& Jobs) { std::sort(Jobs.begin(), Jobs.end(), DiskOrderLess); }

namespace {

// Whether most of a few files spread over Jobs would be read from the disk: a one-byte read that must not wait
// (RWF_NOWAIT) fails with EAGAIN when the file's first page is not in the page cache. Where the flag is not
// known (an older kernel, some file systems) the files count as cached.
bool MostlyUncached(const std::vector<PFileItem>& Jobs) {
  constexpr std::size_t Samples = 16;
  const std::size_t N = std::min(Samples, Jobs.size());
  std::size_t Tried = 0, Missed = 0;
  for (std::size_t K = 0; K < N; ++K) {
    const PFileItem I = Jobs[K * Jobs.size() / N];
    if (I->Size <= 0) continue;
    TReadFile F(I);
    if (F.Get() < 0) continue;
    char Byte = 0;
    iovec V{&Byte, 1};
    const ssize_t R = ::preadv2(F.Get(), &V, 1, 0, RWF_NOWAIT);
    if (R < 0 && errno != EAGAIN) return false;
    ++Tried;
    if (R < 0) ++Missed;
  }
  return Tried > 0 && 2 * Missed > Tried;
}

}  // namespace

void HashInParallel(std::vector<PFileItem>& Jobs, const TFileItemList& List, TScanEngineProgressInfo& Progress,
                    const std::function<TReadResult(PFileItem, int&)>& Fn, TComparisonCounters* Counters) {
  std::mutex ErrLock;
  std::vector<std::pair<PFileItem, int>> Errors;
  std::atomic<int> Counter{0};
  bool Spinning = false;
  unsigned Threads = DiskReaders(Jobs.empty() ? nullptr : Jobs.front(), Spinning);
  // A reader that waits on the disk leaves its core idle. Where the disk takes many requests at once (a reader
  // per core) and the files are not cached, twice as many readers keep more reads in flight; with the data
  // cached the extra readers would only take turns on the cores, and hold buffers of their own.
  if (!Spinning && Threads > 1 && Jobs.size() > 2 * Threads && MostlyUncached(Jobs)) Threads *= 2;
  ParallelFor(Jobs.size(), [&](std::size_t K) {
    if (Progress.Cancelled()) return;
    PFileItem I = Jobs[K];
    if ((Counter.fetch_add(1) & 63) == 0) SetProgressPath(Progress, I->Name);
    const TCountReads Count(Progress.BytesRead);
    int Err = 0;
    if (Fn(I, Err) == rrError) {
      std::lock_guard<std::mutex> L(ErrLock);
      Errors.emplace_back(I, Err);
    }
    // A file whose whole checksum is known is compared as far as reading goes.
    if (I->CRC32Valid) Progress.FilesCompared.fetch_add(1, std::memory_order_relaxed);
  }, Threads);
  ReportReadErrors(Errors, List, Counters);
  SetProgressPath(Progress, QString());
}

}  // namespace twinlark::engine_detail
