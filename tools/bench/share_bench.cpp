// Benchmark of Share Storage on XFS (reflink) and btrfs loop images (needs root): a tree of duplicate pairs (most
// of 4-256 KiB, a few of 1-64 MiB) and unique files, each run on a fresh copy of the tree, with every file's
// SHA-256 checked before and after. Prints, side by side, the wall time, the CPU time and the space given back
// (statfs before and after) of:
//   - the floor: the known pairs, FIDEDUPERANGE in 16 MiB ranges, both ranges read ahead first;
//   - the same without the read-ahead;
//   - Twinlark: a scan of the tree, its groups' duplicates chosen ("leave oldest"), and Share Storage over them
//     (the scan's time printed apart);
//   - Twinlark again on the tree it shared (told as already shared).
//   twinlark-bench-share [pairs=20000] [large pairs=20] [unique files=8000] [xfs|btrfs|both]
// Replace with Hard Link at several sizes (no root needed), link and undo timed per file:
//   twinlark-bench-share links FOLDER N [N ...]
// Under valgrind --tool=callgrind --instr-atstart=no only the links and the undo are counted, each size's link and
// undo as a dump of its own ("link N", "undo N"): instructions per file that no load on the machine changes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(Name) (void)(Name)
#endif

#include "core/zuqSettings.h"
#include "engine/zuqScanEngine.h"
#include "engine/zuqScanEngineX.h"
#include "engine/zuqSpaceActions.h"
#include "engine/zuqUndo.h"

namespace {

struct TPair {
  QString Kept, Dup;
  qint64 Size;
};

bool Run(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  return P.waitForFinished(600000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

double CpuSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

qint64 FreeBytes(const QString& Root) {
  const int Fd = ::open(QFile::encodeName(Root).constData(), O_RDONLY | O_DIRECTORY);
  if (Fd >= 0) {
    ::syncfs(Fd);
    ::close(Fd);
  }
  struct statfs Fs {};
  ::statfs(QFile::encodeName(Root).constData(), &Fs);
  return qint64(Fs.f_bfree) * qint64(Fs.f_bsize);
}

// Every file's pages leave the cache: each run reads from the disk image as the first one did.
void EvictTree(const QString& Root) {
  for (const QString& F : QDir(Root).entryList(QDir::Files)) {
    const int Fd = ::open(QFile::encodeName(Root + '/' + F).constData(), O_RDONLY);
    if (Fd < 0) continue;
    ::fdatasync(Fd);
    ::posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(Fd);
  }
}

QByteArray TreePrint(const QString& Root) {
  QCryptographicHash All(QCryptographicHash::Sha256);
  for (const QString& F : QDir(Root).entryList(QDir::Files, QDir::Name)) {
    QFile In(Root + '/' + F);
    if (!In.open(QIODevice::ReadOnly)) return "unreadable";
    QCryptographicHash H(QCryptographicHash::Sha256);
    H.addData(&In);
    All.addData(F.toUtf8() + H.result());
  }
  return All.result().toHex();
}

class TVolume {
 public:
  TVolume(const QString& Type, const QString& Image, const QString& Folder) : fRoot(Folder + "/mnt-" + Type) {
    QDir().mkpath(fRoot);
    fMounted = Run("mount", {"-o", "loop", Image, fRoot});
  }
  ~TVolume() {
    if (fMounted) Run("umount", {fRoot});
    QDir().rmdir(fRoot);
  }
  bool Mounted() const { return fMounted; }
  const QString& Root() const { return fRoot; }

 private:
  QString fRoot;
  bool fMounted = false;
};

void WriteFile(const QString& Path, qint64 Size, std::mt19937_64& Rng) {
  QFile F(Path);
  if (!F.open(QIODevice::WriteOnly)) std::exit(3);
  QByteArray Block(1 << 20, '\0');
  for (qint64 Done = 0; Done < Size;) {
    const qint64 N = std::min<qint64>(Block.size(), Size - Done);
    for (qint64 i = 0; i < N; i += 8) {
      const std::uint64_t V = Rng();
      std::memcpy(Block.data() + i, &V, std::min<qint64>(8, N - i));
    }
    F.write(Block.constData(), N);
    Done += N;
  }
}

// The floor: the known pairs, one FIDEDUPERANGE per 16 MiB range.
qint64 Floor(const std::vector<TPair>& Pairs, bool ReadAhead) {
  qint64 Deduped = 0;
  for (const TPair& P : Pairs) {
    const int A = ::open(QFile::encodeName(P.Kept).constData(), O_RDONLY);
    const int B = ::open(QFile::encodeName(P.Dup).constData(), O_RDONLY);
    if (A >= 0 && B >= 0) {
      std::vector<char> Buf(sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
      auto* R = reinterpret_cast<file_dedupe_range*>(Buf.data());
      for (qint64 Off = 0; Off < P.Size;) {
        const qint64 Len = std::min<qint64>(16 << 20, P.Size - Off);
        if (ReadAhead) {
          ::posix_fadvise(A, Off, Len, POSIX_FADV_WILLNEED);
          ::posix_fadvise(B, Off, Len, POSIX_FADV_WILLNEED);
        }
        std::memset(Buf.data(), 0, Buf.size());
        R->src_offset = Off;
        R->src_length = Len;
        R->dest_count = 1;
        R->info[0].dest_fd = B;
        R->info[0].dest_offset = Off;
        if (::ioctl(A, FIDEDUPERANGE, R) != 0 || R->info[0].status != FILE_DEDUPE_RANGE_SAME ||
            R->info[0].bytes_deduped == 0)
          break;
        Deduped += qint64(R->info[0].bytes_deduped);
        Off += qint64(R->info[0].bytes_deduped);
      }
    }
    if (A >= 0) ::close(A);
    if (B >= 0) ::close(B);
  }
  return Deduped;
}

// The user-space part of CpuSeconds: the program's own work, apart from the kernel's.
double UserSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  return double(U.ru_utime.tv_sec) + double(U.ru_utime.tv_usec) / 1e6;
}

// Replace with Hard Link at several sizes: N pairs of small files written below Folder and scanned, every copy
// replaced with a hard link to its original and then undone, each timed; the cost per file should not grow with N.
int HardLinkRuns(const QString& Folder, const std::vector<int>& Sizes) {
  std::printf("%-10s %10s %10s %12s %12s %10s %10s %12s %12s %s\n", "pairs", "link s", "CPU s", "us/file",
              "user us/file", "undo s", "CPU s", "us/file", "user us/file", "check");
  int Faults = 0;
  for (const int N : Sizes) {
    QTemporaryDir Tree(Folder + "/twinlark-links-XXXXXX");
    if (!Tree.isValid()) return 3;
    std::mt19937_64 Rng(7);
    for (int i = 0; i < N; ++i) {
      const QString Sub = QStringLiteral("/%1/").arg(i / 1000);
      QDir().mkpath(Tree.path() + "/a" + Sub);
      QDir().mkpath(Tree.path() + "/b" + Sub);
      const auto State = Rng();
      std::mt19937_64 R1(State), R2(State);
      WriteFile(Tree.path() + "/a" + Sub + QString::number(i), 1024 + qint64(State % 2048), R1);
      WriteFile(Tree.path() + "/b" + Sub + QString::number(i), 1024 + qint64(State % 2048), R2);
    }
    Settings.SetComparisonMode(0);
    Settings.ScanOptions.Include(soScanSubdirs);
    Settings.AutoSaveDuplicateList = false;
    CreateScanEngine();
    TScanEngine* E = GetScanEngine();
    E->IncludeFilePaths().append(Tree.path());
    E->SetIncludeFileMasks(QStringLiteral("*.*"));
    E->BuildFileList(Settings.ScanOptions);
    E->WaitForScan(3600000);
    std::vector<PFileItem> Copies;
    for (int i = 0; i < E->ItemCount(); ++i) {
      PFileItem It = E->Item(i);
      It->fSelected = It->NativeFullName().contains("/b/");
      if (It->fSelected) Copies.push_back(It);
    }
    TActionBatch Batch;
    TActionHistory History;
    // Wall, CPU and user seconds of Step, its instructions counted under callgrind as Label; the group index
    // held as the window holds it, so each row's group is found without a walk of the list.
    struct TTimes {
      double Wall = 0, Cpu = 0, User = 0;
    };
    const auto Measure = [&](const QString& Label, const auto& Step) {
      const TGroupIndexHold Groups(E);
      QElapsedTimer Clock;
      Clock.start();
      const double Cpu0 = CpuSeconds(), User0 = UserSeconds();
      CALLGRIND_ZERO_STATS;
      CALLGRIND_START_INSTRUMENTATION;
      Step();
      CALLGRIND_STOP_INSTRUMENTATION;
      CALLGRIND_DUMP_STATS_AT(Label.toUtf8().constData());
      return TTimes{Clock.elapsed() / 1000.0, CpuSeconds() - Cpu0, UserSeconds() - User0};
    };
    const TTimes Link = Measure(QStringLiteral("link %1").arg(N), [&] {
      for (PFileItem It : Copies) ReplaceDuplicateWithHardLink(E, It, Batch, History);
    });
    const int Linked = Batch.TriedCount - Batch.FailCount;
    const TTimes Undo = Measure(QStringLiteral("undo %1").arg(N), [&] { UndoLastBatch(E, History); });
    int Separate = 0;
    for (PFileItem It : Copies) {
      struct stat St {};
      if (::lstat(It->NativeFullName().constData(), &St) == 0 && St.st_nlink == 1 && !It->fProcessed) ++Separate;
    }
    const bool Ok = Linked == int(Copies.size()) && Separate == int(Copies.size()) && int(Copies.size()) == N;
    Faults += !Ok;
    std::printf("%-10d %10.1f %10.1f %12.1f %12.1f %10.1f %10.1f %12.1f %12.1f %s\n", N, Link.Wall, Link.Cpu,
                Link.Cpu * 1e6 / N, Link.User * 1e6 / N, Undo.Wall, Undo.Cpu, Undo.Cpu * 1e6 / N, Undo.User * 1e6 / N,
                Ok ? "ok" : qPrintable(QStringLiteral("FAULT: %1 linked, %2 back").arg(Linked).arg(Separate)));
    std::fflush(stdout);
    FreeScanEngine();
  }
  return Faults;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "links") == 0) {
    // twinlark-bench-share links FOLDER N [N ...]
    std::vector<int> Sizes;
    for (int i = 3; i < argc; ++i) Sizes.push_back(std::atoi(argv[i]));
    if (argc < 4) {
      std::fprintf(stderr, "usage: twinlark-bench-share links FOLDER N [N ...]\n");
      return 2;
    }
    QTemporaryDir Home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Home.path() + "/config"));
    return HardLinkRuns(QString::fromLocal8Bit(argv[2]), Sizes);
  }
  const int Pairs = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int Large = argc > 2 ? std::atoi(argv[2]) : 20;
  const int Uniques = argc > 3 ? std::atoi(argv[3]) : 8000;
  const QString Which = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("both");
  if (::geteuid() != 0) {
    std::fprintf(stderr, "loop images need root\n");
    return 2;
  }
  QTemporaryDir Work;
  if (!Work.isValid()) return 2;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Work.path() + "/config"));

  for (const QString& Type : {QStringLiteral("xfs"), QStringLiteral("btrfs")}) {
    if (Which != "both" && Which != Type) continue;
    // The tree, made once on a fresh image; each run mounts a copy of that image.
    std::mt19937_64 Rng(42);
    std::vector<qint64> Sizes;
    qint64 Total = 0;
    for (int i = 0; i < Pairs; ++i) Sizes.push_back(qint64(4 + Rng() % 253) << 10);
    for (int i = 0; i < Large; ++i) Sizes.push_back(qint64(1 + Rng() % 64) << 20);
    for (qint64 S : Sizes) Total += 2 * S;
    const qint64 UniqueSize = 64 << 10;
    Total += qint64(Uniques) * UniqueSize;
    const qint64 ImageMiB = std::max<qint64>(512, Total / (1 << 20) * 13 / 10 + 256);
    const QString Image = Work.path() + "/" + Type + ".img";
    {
      QFile F(Image);
      if (!F.open(QIODevice::WriteOnly) || !F.resize(ImageMiB << 20)) return 3;
    }
    const QStringList Mkfs = Type == "xfs" ? QStringList{"-q", "-m", "reflink=1", Image} : QStringList{"-q", Image};
    if (!Run("mkfs." + Type, Mkfs)) {
      std::printf("%s: mkfs.%s failed or is missing\n", qPrintable(Type), qPrintable(Type));
      continue;
    }
    std::vector<TPair> Known;
    QByteArray Print;
    {
      TVolume V(Type, Image, Work.path());
      if (!V.Mounted()) {
        std::printf("%s: the loop mount failed\n", qPrintable(Type));
        continue;
      }
      for (std::size_t i = 0; i < Sizes.size(); ++i) {
        const QString Kept = V.Root() + QStringLiteral("/k%1").arg(i), Dup = V.Root() + QStringLiteral("/d%1").arg(i);
        const auto State = Rng();
        std::mt19937_64 R1(State), R2(State);
        WriteFile(Kept, Sizes[i], R1);
        WriteFile(Dup, Sizes[i], R2);
        Known.push_back({Kept, Dup, Sizes[i]});
      }
      for (int i = 0; i < Uniques; ++i) WriteFile(V.Root() + QStringLiteral("/u%1").arg(i), UniqueSize, Rng);
      Print = TreePrint(V.Root());
    }
    std::printf("%s: %zu duplicate pairs, %d unique files, %.3f GB of duplicates\n", qPrintable(Type), Sizes.size(),
                Uniques, double(Total - qint64(Uniques) * UniqueSize) / 2e9);
    std::printf("%-44s %10s %10s %12s %s\n", "", "wall s", "CPU s", "freed GB", "bytes");
    const auto Report = [&](const char* What, double Wall, double Cpu, qint64 Freed, bool Same) {
      std::printf("%-44s %10.1f %10.1f %12.3f %s\n", What, Wall, Cpu, double(Freed) / 1e9, Same ? "same" : "CHANGED");
      std::fflush(stdout);
    };
    const QString Copy = Work.path() + "/" + Type + "-run.img";
    // The Debian tools that share storage, where they are installed (none is installed for this benchmark).
    for (const auto& [Tool, Args, What] :
         {std::tuple{QStringLiteral("duperemove"), QStringList{"-dr", "-q"}, "duperemove -dr"},
          std::tuple{QStringLiteral("jdupes"), QStringList{"-r", "-B", "-q"}, "jdupes -rB (scan included)"}}) {
      if (QStandardPaths::findExecutable(Tool).isEmpty()) {
        std::printf("%-44s %s\n", What, "not installed");
        continue;
      }
      QFile::remove(Copy);
      if (!Run("cp", {"--sparse=always", Image, Copy})) return 3;
      TVolume V(Type, Copy, Work.path());
      if (!V.Mounted()) return 3;
      EvictTree(V.Root());
      const qint64 FreeBefore = FreeBytes(V.Root());
      const auto ChildCpu = [] {
        rusage U{};
        ::getrusage(RUSAGE_CHILDREN, &U);
        return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
      };
      const double Cpu0 = ChildCpu();
      QElapsedTimer Clock;
      Clock.start();
      QProcess P;
      P.start(Tool, Args + QStringList{V.Root()});
      P.waitForFinished(-1);
      Report(What, Clock.elapsed() / 1000.0, ChildCpu() - Cpu0, FreeBytes(V.Root()) - FreeBefore,
             TreePrint(V.Root()) == Print);
    }
    for (const int Kind : {0, 1, 2}) {
      QFile::remove(Copy);
      if (!Run("cp", {"--sparse=always", Image, Copy})) return 3;
      TVolume V(Type, Copy, Work.path());
      if (!V.Mounted()) return 3;
      std::vector<TPair> Here;
      for (const TPair& P : Known)
        Here.push_back(
            {V.Root() + P.Kept.mid(P.Kept.lastIndexOf('/')), V.Root() + P.Dup.mid(P.Dup.lastIndexOf('/')), P.Size});
      EvictTree(V.Root());
      const qint64 FreeBefore = FreeBytes(V.Root());
      if (Kind < 2) {
        QElapsedTimer Clock;
        Clock.start();
        const double Cpu0 = CpuSeconds();
        Floor(Here, Kind == 0);
        const double Wall = Clock.elapsed() / 1000.0, Cpu = CpuSeconds() - Cpu0;
        Report(Kind == 0 ? "floor: FIDEDUPERANGE, 16 MiB, read ahead" : "floor without the read-ahead", Wall, Cpu,
               FreeBytes(V.Root()) - FreeBefore, TreePrint(V.Root()) == Print);
        continue;
      }
      Settings.SetComparisonMode(0);
      Settings.ScanOptions.Include(soScanSubdirs);
      Settings.AutoSaveDuplicateList = false;
      CreateScanEngine();
      TScanEngine* E = GetScanEngine();
      for (int Round = 0; Round < 2; ++Round) {
        QElapsedTimer Clock;
        Clock.start();
        E->ClearResults();
        E->IncludeFilePaths().clear();
        E->IncludeFilePaths().append(V.Root());
        E->SetIncludeFileMasks(QStringLiteral("*.*"));
        E->BuildFileList(Settings.ScanOptions);
        E->WaitForScan(3600000);
        E->AutoSelect(TScanEngine::smSelectAllLeaveOldest);
        const double ScanWall = Clock.elapsed() / 1000.0;
        EvictTree(V.Root());
        const qint64 Before = FreeBytes(V.Root());
        Clock.restart();
        const double Cpu0 = CpuSeconds();
        TActionBatch Batch;
        TActionHistory History;
        TShareRun Share;
        // As the window runs it: the group index held for the run, several files in flight.
        const TGroupIndexHold Groups(E);
        std::vector<PFileItem> Items;
        for (int i = 0; i < E->ItemCount(); ++i) {
          PFileItem It = E->Item(i);
          if (It->fSelected && !It->fProcessed) Items.push_back(It);
        }
        ShareDuplicatesStorage(E, Items, Batch, History, Share, nullptr);
        Share.Finish();
        const double Wall = Clock.elapsed() / 1000.0, Cpu = CpuSeconds() - Cpu0;
        char What[96];
        std::snprintf(What, sizeof What,
                      Round == 0 ? "Twinlark Share Storage (scan %.1f s apart)"
                                 : "Twinlark again on the shared tree (scan %.1f s)",
                      ScanWall);
        Report(What, Wall, Cpu, FreeBytes(V.Root()) - Before, TreePrint(V.Root()) == Print);
        std::printf("%-44s %d shared, %d already shared, %d refused\n", "", Batch.TriedCount - Batch.FailCount,
                    Share.AlreadyShared, Batch.FailCount);
      }
      FreeScanEngine();
    }
    QFile::remove(Copy);
    QFile::remove(Image);
  }
  return 0;
}
