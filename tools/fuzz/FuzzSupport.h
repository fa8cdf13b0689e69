#pragma once
// Shared by the fuzz targets: a private settings home (so no run touches the user's files), the program's
// headless units, and an in-memory regular file that the readers open by name like any file on disk.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace twinlark::fuzz {

// Once per process: a QCoreApplication, private XDG folders under a new folder in $TMPDIR (else /tmp), removed
// when the process ends, and the units.
void Setup();

// The heap one input may take at its peak, counted through the sanitizer's allocation hooks from construction to
// destruction: a multiple of the input's size plus a floor (TWINLARK_FUZZ_HEAP_MULTIPLE, default 16, and
// TWINLARK_FUZZ_HEAP_FLOOR_MB, default 64). A reader whose memory grows with its input's shape rather than its size
// (millions of empty parts, keys or fields) takes more and the run stops there, with the input kept as a finding.
// Likewise the processor time of the whole process (every thread) for the input: a floor plus so much per MiB of
// input (TWINLARK_FUZZ_TIME_FLOOR_MS, default 2000, and TWINLARK_FUZZ_TIME_MS_PER_MB, default 4000), so a reader
// whose time grows faster than its input's size is a finding too, long before libFuzzer's own time limit.
// The first input of a process is not judged: it pays for what is set up once. Declared first in a target.
class TInputBudget {
 public:
  explicit TInputBudget(std::size_t InputSize);
  ~TInputBudget();
  TInputBudget(const TInputBudget&) = delete;
  TInputBudget& operator=(const TInputBudget&) = delete;

 private:
  std::size_t fInputSize;
  long long fStart = 0;
  double fStartCpu = 0;
  bool fJudged = false;
};

// A regular file held in memory (memfd); Name() opens it through /proc/self/fd.
class TMemoryFile {
 public:
  TMemoryFile();
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  // Replaces the content by Data.
  void Write(const std::uint8_t* Data, std::size_t Size);
  const QString& Name() const { return fName; }

 private:
  int fFd = -1;
  QString fName;
};

}  // namespace twinlark::fuzz
