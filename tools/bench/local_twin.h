// The cloud benchmarks' local twin: the account's shape (folders, files per folder, one file in N a copy of the
// one before) written as small local files and scanned by the engine in mode 0, measured the same way as the
// cloud scan beside it, so the memory per file of both is read side by side. It runs in a child process made
// before the benchmark starts any thread, so neither scan's memory is counted in the other's figures.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/zuqSettings.h"
#include "engine/zuqScanEngineX.h"

namespace twinlark::bench {

// Bytes in use on the heap now, in malloc's ordinary blocks of every arena (the large blocks it maps on their
// own are left out: in the cloud benchmarks they also hold the loopback service's answers).
inline long long HeapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

// The process's resident memory now, in KiB.
inline long ResidentKiB() {
  QFile F(QStringLiteral("/proc/self/status"));
  if (!F.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& L : F.readAll().split('\n'))
    if (L.startsWith("VmRSS:")) return L.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// What a scan added, per file of the tree or account.
struct TScanMemory {
  bool Ok = false;
  long long RssAddedPerFile = 0;  // resident memory after the scan less before it
  long long HeapPerFile = 0;      // heap in use after the scan (its results held) less before it
  double Seconds = 0.0;
  int Duplicates = 0;
};

// Runs the local twin in a child process; call it first thing in main, before any thread is started.
inline TScanMemory MeasureLocalTwin(int argc, char** argv, int aFolders, int aPerFolder, int aEvery) {
  TScanMemory Result;
  int Pipe[2];
  if (::pipe(Pipe) != 0) return Result;
  const pid_t Child = ::fork();
  if (Child < 0) return Result;
  if (Child == 0) {
    ::close(Pipe[0]);
    TScanMemory M;
    {
      QCoreApplication App(argc, argv);
      QTemporaryDir Tree;
      bool Written = Tree.isValid();
      int Serial = 0;
      for (int F = 0; Written && F < aFolders; ++F) {
        const QString Folder = Tree.path() + QStringLiteral("/Folder %1").arg(F);
        Written = QDir().mkpath(Folder);
        for (int K = 0; Written && K < aPerFolder; ++K, ++Serial) {
          const int Content = aEvery > 0 && Serial % aEvery == 1 ? Serial - 1 : Serial;
          QFile Out(Folder + QStringLiteral("/file %1.jpg").arg(Serial));
          const QByteArray Data = QByteArray("photo ") + QByteArray::number(Content) + QByteArray(Content % 97, '.');
          Written = Out.open(QIODevice::WriteOnly) && Out.write(Data) == Data.size();
        }
      }
      if (Written) {
        Settings.ScanOptions = TZuqScanOptions{soScanSubdirs};
        Settings.LogEvents = TZuqLogEvents{};
        Settings.AutoSaveDuplicateList = false;
        Settings.SetComparisonMode(0);
        malloc_trim(0);
        const long Rss0 = ResidentKiB();
        const long long Heap0 = HeapInUse();
        QElapsedTimer T;
        T.start();
        auto E = std::make_unique<TScanEngine>(std::uint8_t(0), TZuqCompareOptions{});
        E->SetIncludeFileMasks(QStringLiteral("*.*"));
        E->IncludeFilePaths().append(Tree.path());
        E->BuildFileList(TZuqScanOptions{soScanSubdirs});
        if (E->WaitForScan(3600 * 1000)) {
          const long long Files = std::max<long long>(1, static_cast<long long>(aFolders) * aPerFolder);
          M.Seconds = T.elapsed() / 1000.0;
          M.RssAddedPerFile = (ResidentKiB() - Rss0) * 1024LL / Files;
          M.HeapPerFile = (HeapInUse() - Heap0) / Files;
          M.Duplicates = E->ItemCount();
          M.Ok = true;
        }
      }
    }
    const std::string Line = std::to_string(M.Ok) + ' ' + std::to_string(M.RssAddedPerFile) + ' ' +
                             std::to_string(M.HeapPerFile) + ' ' + std::to_string(M.Seconds) + ' ' +
                             std::to_string(M.Duplicates) + '\n';
    [[maybe_unused]] const ssize_t W = ::write(Pipe[1], Line.data(), Line.size());
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Text;
  char Buf[256];
  for (ssize_t N; (N = ::read(Pipe[0], Buf, sizeof Buf)) > 0;) Text.append(Buf, static_cast<std::size_t>(N));
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  int Ok = 0;
  if (std::sscanf(Text.c_str(), "%d %lld %lld %lf %d", &Ok, &Result.RssAddedPerFile, &Result.HeapPerFile,
                  &Result.Seconds, &Result.Duplicates) == 5)
    Result.Ok = Ok != 0;
  return Result;
}

}  // namespace twinlark::bench
