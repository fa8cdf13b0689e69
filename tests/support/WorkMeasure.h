#pragma once
// What a reader costs, measured so that a test can compare two inputs of the same size on a busy machine: the heap
// a result holds, the peak resident memory of a step, and the processor time of the calling thread (time other
// programs take from the machine is not counted).
#include <QByteArray>
#include <QFile>

#include <malloc.h>
#include <time.h>

#include <cstdint>

namespace twinlark::test {

// False in the sanitizer build, whose allocator keeps its own books (the heap figures mean nothing there).
inline bool MemoryMeasurable() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// Bytes the process's heap has handed out and not taken back.
inline std::int64_t HeapInUse() {
  const struct mallinfo2 M = ::mallinfo2();
  return static_cast<std::int64_t>(M.uordblks) + static_cast<std::int64_t>(M.hblkhd);
}

inline std::int64_t StatusKiB(const char* Field) {
  QFile F(QStringLiteral("/proc/self/status"));
  if (!F.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& Line : F.readAll().split('\n'))
    if (Line.startsWith(Field)) return Line.mid(qstrlen(Field)).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// The peak resident memory of what runs between its construction and Bytes(), above the memory resident at the
// start; -1 where the kernel cannot reset the peak.
class TPeakMemory {
 public:
  TPeakMemory() {
    ::malloc_trim(0);
    QFile Clear(QStringLiteral("/proc/self/clear_refs"));
    fOk = Clear.open(QIODevice::WriteOnly) && Clear.write("5") == 1;
    Clear.close();
    fStart = StatusKiB("VmRSS:");
  }
  std::int64_t Bytes() const {
    const std::int64_t Peak = StatusKiB("VmHWM:");
    return fOk && Peak >= 0 && fStart >= 0 ? (Peak - fStart) * 1024 : -1;
  }

 private:
  bool fOk = false;
  std::int64_t fStart = -1;
};

// Processor seconds the calling thread has used.
inline double ThreadCpuSeconds() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

// The least processor time of Runs calls of F (the least is the one least disturbed).
template <class TFunc>
double LeastCpuSeconds(int Runs, TFunc F) {
  double Least = 1e300;
  for (int I = 0; I < Runs; ++I) {
    const double Start = ThreadCpuSeconds();
    F();
    const double Took = ThreadCpuSeconds() - Start;
    if (Took < Least) Least = Took;
  }
  return Least;
}

}  // namespace twinlark::test
