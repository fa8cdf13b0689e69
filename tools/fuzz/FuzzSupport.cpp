/*
 * Sets up a fuzzing process and judges each input's cost. Setup makes one lasting Qt application
 * and a private temporary root whose home and XDG folders the environment points at; the root is
 * removed at exit. TInputBudget follows the heap through sanitizer allocation hooks and reads
 * process CPU time, aborting when an input's peak heap or CPU time passes a bound that grows with
 * its size. TMemoryFile keeps one anonymous memory file, reachable by a /proc/self/fd path, that
 * Write refills for each input.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/zuqUnits.h"

namespace twinlark::fuzz {

void Setup() {
  // Later calls return at once, so the process gets only one application and one temporary root.
  static bool Done = false;
  if (Done) return;
  Done = true;
  // Static because the application is given Argc and Argv for its whole life.
  static int Argc = 1;
  static char Name[] = "twinlark-fuzz";
  static char* Argv[] = {Name, nullptr};
  new QCoreApplication(Argc, Argv);  // lives as long as the process
  // Static because mkdtemp rewrites the XXXXXX in place, and the exit handler reads the same bytes
  // back to find the folder it removes.
  static QByteArray Template = QFile::encodeName(QDir::tempPath()) + "/twinlark-fuzz-XXXXXX";
  const char* Root = ::mkdtemp(Template.data());
  if (!Root) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::atexit([] { QDir(QFile::decodeName(Template)).removeRecursively(); });
  for (const auto& [Var, Rel] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "home/.config"},
                                 std::pair{"XDG_DATA_HOME", "home/.local/share"},
                                 std::pair{"XDG_CACHE_HOME", "home/.cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
    const QString Dir = QString::fromLocal8Bit(Root) + u'/' + QLatin1String(Rel);
    QDir().mkpath(Dir);
    ::chmod(QFile::encodeName(Dir).constData(), 0700);
    qputenv(Var, QFile::encodeName(Dir));
  }
  InitTwinlarkUnits();
}

namespace {

// The heap in use and its peak since the last input began, kept by the sanitizer's allocation hooks.
std::atomic<long long> HeapNow{0}, HeapPeak{0};

void OnMalloc(const volatile void*, std::size_t Size) {
  // fetch_add returns the old total, so Size is added again to get the total after this
  // allocation.
  const long long Now = HeapNow.fetch_add(static_cast<long long>(Size), std::memory_order_relaxed) +
                        static_cast<long long>(Size);
  long long Peak = HeapPeak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads Peak. The loop ends once Peak is at least Now,
  // whether this thread stored it or another did.
  while (Now > Peak && !HeapPeak.compare_exchange_weak(Peak, Now, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void* P) {
  // The free hook gets no size, so the sanitizer is asked for it. Null and pointers it does not
  // own are skipped.
  if (P && __sanitizer_get_ownership(const_cast<const void*>(P)))
    HeapNow.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(P))),
                      std::memory_order_relaxed);
}

long long EnvNumber(const char* Name, long long Default) {
  const char* V = std::getenv(Name);
  // An unset or empty variable gives Default. Text atoll cannot read gives 0.
  return V && *V ? std::atoll(V) : Default;
}

double ProcessCpuSeconds() {
  timespec T{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

}  // namespace

TInputBudget::TInputBudget(std::size_t InputSize) : fInputSize(InputSize) {
  static bool Hooked = false;
  static int Inputs = 0;
  if (!Hooked) {
    Hooked = true;
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  }
  // The first input built in the process is never judged; its destructor returns at once.
  fJudged = Inputs++ > 0;
  fStart = HeapNow.load();
  // The peak restarts at the current heap, so Took counts only this input's growth.
  HeapPeak.store(fStart);
  fStartCpu = ProcessCpuSeconds();
}

TInputBudget::~TInputBudget() {
  if (!fJudged) return;
  static const long long Multiple = EnvNumber("TWINLARK_FUZZ_HEAP_MULTIPLE", 16);
  static const long long Floor = EnvNumber("TWINLARK_FUZZ_HEAP_FLOOR_MB", 64) << 20;
  const long long Took = HeapPeak.load() - fStart;
  // With the defaults, a 1 MiB input may take 16 MiB + 64 MiB = 80 MiB.
  const long long Bound = Multiple * static_cast<long long>(fInputSize) + Floor;
  if (Took > Bound) {
    std::fprintf(stderr, "==twinlark-fuzz== an input of %zu bytes took %lld bytes of heap at its peak, more than %lld\n",
                 fInputSize, Took, Bound);
    std::abort();
  }
  static const double FloorSeconds = static_cast<double>(EnvNumber("TWINLARK_FUZZ_TIME_FLOOR_MS", 2000)) / 1000;
  static const double SecondsPerMiB = static_cast<double>(EnvNumber("TWINLARK_FUZZ_TIME_MS_PER_MB", 4000)) / 1000;
  const double Spent = ProcessCpuSeconds() - fStartCpu;
  // With the defaults, a 512 KiB input gets 2 s + 4 s × 0.5 = 4 s.
  const double TimeBound = FloorSeconds + SecondsPerMiB * static_cast<double>(fInputSize) / (1 << 20);
  if (Spent > TimeBound) {
    std::fprintf(stderr, "==twinlark-fuzz== an input of %zu bytes took %.2f s of processor time, more than %.2f s\n",
                 fInputSize, Spent, TimeBound);
    std::abort();
  }
}

TMemoryFile::TMemoryFile() : fFd(::memfd_create("twinlark-fuzz", MFD_CLOEXEC)) {
  if (fFd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  fName = QStringLiteral("/proc/self/fd/%1").arg(fFd);
}

TMemoryFile::~TMemoryFile() { ::close(fFd); }

void TMemoryFile::Write(const std::uint8_t* Data, std::size_t Size) {
  // Emptied first, so a shorter input leaves no tail of the one before.
  if (::ftruncate(fFd, 0) != 0) std::abort();
  std::size_t Done = 0;
  while (Done < Size) {
    const ssize_t N = ::pwrite(fFd, Data + Done, Size - Done, static_cast<off_t>(Done));
    // A zero or failed write aborts rather than looping forever.
    if (N <= 0) std::abort();
    Done += static_cast<std::size_t>(N);
  }
}

}  // namespace twinlark::fuzz
