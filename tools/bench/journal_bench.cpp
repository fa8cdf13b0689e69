// Benchmark: reading the undo journal a run that ended without its close left, as the next start does before it
// asks "Put them back now?". Writes a journal of 10 and one of 100,000 open entries (each as a move writes it: a
// line before the file leaves its place and one once it is there, with a few put back by an undo in between),
// with the moved files present, and times reading the open entries and building the lines the question shows (what
// stands between the window and the question), then naming them in the log as the start-up does after it asks.
// Prints the times (median of the runs) and the time per entry of the large journal over that of the small one:
// about 1 when the read is linear in the journal's length. Also the processor time of the window's thread from the
// read to the question's text (the question names 10 entries and counts the rest).
//
// With "budget": the reader budget. Journals of about MB megabytes in several shapes (the program's own Move lines,
// its Share Storage lines, and hostile shapes: one line of separators, one line of a million folders, many tries at
// one place struck off one by one) are each read by a process of their own; prints the peak memory above the bare
// process against 4x the journal plus 64 MiB, and the processor time against that of the Move journal of the same
// size (limit 5x).
//
//   twinlark-bench-journal [runs=3] [entries=100000] [folder=a temporary one]
//   twinlark-bench-journal budget [MB=74] [folder=a temporary one]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include "core/zuqScanLog.h"
#include "core/zuqSettings.h"
#include "engine/zuqUndoJournal.h"
#include "platform/zuqFileSystem.h"

namespace {

// A journal of Entries open moves below Folder; the moved files are written too.
QString MakeJournal(const QString& Folder, int Entries) {
  QDir().mkpath(Folder + "/moved");
  QDir().mkpath(Folder + "/src");
  const QString Journal = Folder + "/undo.journal";
  QFile::remove(Journal);
  SetUndoJournalFile(Journal);
  for (int I = 0; I < Entries; ++I) {
    const QByteArray Place = QFile::encodeName(Folder + QStringLiteral("/src/f%1.bin").arg(I));
    const QByteArray Target = QFile::encodeName(Folder + QStringLiteral("/moved/f%1.bin").arg(I));
    const QByteArray Bytes = "file " + QByteArray::number(I);
    TJournalEntry E;
    E.Action = faMove;
    E.Place = Place;
    E.Target = Target;
    E.Pending = true;
    E.Identity.Inode = 1;
    E.Identity.Size = Bytes.size();
    JournalActionStarts(E);
    {
      QFile F(QFile::decodeName(Target));
      F.open(QIODevice::WriteOnly);
      F.write(Bytes);
    }
    E.Pending = false;
    twinlark::platform::ReadFileIdentity(Target, E.Identity);
    E.Print = QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256);
    JournalActionDone(E);
    // Every tenth file was put back by an undo and moved again.
    if (I % 10 == 0) {
      JournalActionUndone(E);
      JournalActionDone(E);
    }
  }
  SetUndoJournalFile(QString());
  return Journal;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// Milliseconds to read the open entries of Journal and build their lines, as the start-up does before it asks;
// LogMs: to name each in the log after that, in one block; Count: how many were open.
double ThreadCpuMs() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

// Processor time of this thread from the read to the question's text, as the window builds it: the entries read,
// sorted into the question's lists, and the first 10 named.
double QuestionCpuMs(const QString& Journal, int Runs) {
  std::vector<double> Ms;
  for (int R = 0; R < Runs; ++R) {
    const double T0 = ThreadCpuMs();
    std::vector<TJournalEntry> All = ReadUndoJournal(Journal);
    std::vector<TJournalEntry> Open, Other;
    if (std::all_of(All.begin(), All.end(), [](const TJournalEntry& E) { return CanPutBack(E); }))
      Open = std::move(All);
    else
      for (TJournalEntry& E : All) (CanPutBack(E) ? Open : Other).push_back(std::move(E));
    All.clear();
    const QStringList Lines = JournalEntryLines(Open, 10);
    Ms.push_back(ThreadCpuMs() - T0);
    if (Lines.isEmpty()) std::fprintf(stderr, "no lines\n");
  }
  return Median(Ms);
}

double TimeRead(const QString& Journal, int Runs, std::size_t& Count, double& LogMs) {
  std::vector<double> Ms, Log;
  for (int R = 0; R < Runs; ++R) {
    QElapsedTimer T;
    T.start();
    const std::vector<TJournalEntry> Open = ReadUndoJournal(Journal);
    const QStringList Lines = JournalEntryLines(Open);
    Ms.push_back(T.nsecsElapsed() / 1e6);
    T.restart();
    GetLogger().WriteLogLines(QStringLiteral("Not undone: "), Lines, lsvWarning);
    Log.push_back(T.nsecsElapsed() / 1e6);
    Count = Open.size();
    if (Lines.size() != static_cast<qsizetype>(Count)) std::fprintf(stderr, "lines and entries differ\n");
  }
  LogMs = Median(Log);
  return Median(Ms);
}

// --- The reader budget ---

long ResidentKb() {
  long Pages = 0, Resident = 0;
  if (FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return Resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The child's part: reads the journal File and prints "cpu-ms peak-growth-kb open-entries".
int ReadOne(const QString& File) {
  const long StartKb = ResidentKb();
  timespec T0{}, T1{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T0);
  const std::vector<TJournalEntry> Open = ReadUndoJournal(File);
  const QStringList Lines = JournalEntryLines(Open, 10);
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T1);
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  std::printf("%.1f %ld %zu\n", (T1.tv_sec - T0.tv_sec) * 1e3 + (T1.tv_nsec - T0.tv_nsec) / 1e6,
              std::max(0L, U.ru_maxrss - StartKb), Open.size());
  return 0;
}

// Lines as the program writes them: a line before each file leaves (or is shared) and the action's own line,
// until the journal holds about Bytes.
void WriteProgramLines(const QString& Journal, qint64 Bytes, TFileItemAction Action, const QString& Folder) {
  QFile::remove(Journal);
  SetUndoJournalFile(Journal);
  for (int I = 0; QFileInfo(Journal).size() < Bytes; ++I) {
    TJournalEntry E;
    E.Action = Action;
    E.Place = QFile::encodeName(Folder + QStringLiteral("/photos/2024/summer/IMG_%1.jpg").arg(I));
    E.Target = Action == faMove ? QFile::encodeName(Folder + QStringLiteral("/moved/photos/2024/summer/IMG_%1.jpg").arg(I))
                                : QFile::encodeName(Folder + QStringLiteral("/originals/2024/IMG_%1.jpg").arg(I));
    E.Identity = {2049, std::uint64_t(100000 + I), 3500000 + I, 1700000000000000000LL + I, 1700000000000000000LL + I};
    E.Pending = true;
    JournalActionStarts(E);
    E.Pending = false;
    if (Action == faMove) E.Print = QByteArray(32, '\x5a');
    E.ScanTimesKnown = true;
    E.ScanAccessNs = E.ScanModifyNs = 1690000000000000000LL + I;
    E.PlaceFolderResolved = true;
    JournalActionDone(E);
  }
  SetUndoJournalFile(QString());
}

// Hostile shapes, written as text.
void WriteShape(const QString& Journal, qint64 Bytes, const char* Shape) {
  QFile F(Journal);
  F.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (!std::strcmp(Shape, "separators")) {
    // One line of nothing but field separators.
    F.write(QByteArray(Bytes, '\t') + '\n');
  } else if (!std::strcmp(Shape, "folders")) {
    // One move line whose list of folders made holds a million short folders.
    QByteArray Folders;
    Folders.reserve(Bytes);
    while (Folders.size() < Bytes) Folders += "/a|1|1,";
    Folders.chop(1);
    F.write("A\t" + QByteArray::number(int(faMove)) + "\t/p/f\t/q/f\t\t" + Folders + "\n");
  } else if (!std::strcmp(Shape, "one-place")) {
    // Half the journal: tries at one place, each to another target; the other half strikes them off one by one,
    // newest first.
    QByteArray Half;
    int N = 0;
    const auto Try = [](char Kind, int I) {
      return QByteArray(1, Kind) + '\t' + QByteArray::number(int(faMove)) + "\t/data/one/place.bin\t/moved/" +
             QByteArray::number(I) + "/place.bin\t\t\n";
    };
    while (Half.size() < Bytes / 2) Half += Try('P', N++);
    F.write(Half);
    Half.clear();
    for (int I = N - 1; I >= 0; --I) F.write(Try('X', I));
  }
}

void Budget(qint64 Megabytes, const QString& Base) {
  const qint64 Bytes = Megabytes << 20;
  const QString Self = QCoreApplication::applicationFilePath();
  const auto Measure = [&](const QString& File, double& Ms, long& Kb, long& Open) {
    QProcess P;
    P.start(Self, {QStringLiteral("--read"), File});
    P.waitForFinished(-1);
    const QStringList F = QString::fromUtf8(P.readAllStandardOutput()).trimmed().split(u' ');
    Ms = F.value(0).toDouble();
    Kb = F.value(1).toLong();
    Open = F.value(2).toLong();
  };
  const QString Empty = Base + QStringLiteral("/empty.journal");
  { QFile E(Empty); E.open(QIODevice::WriteOnly); }
  double BaseMs = 0, MoveMs = 0;
  long BaseKb = 0, Open = 0;
  Measure(Empty, BaseMs, BaseKb, Open);
  std::printf("reader budget (peak memory above the bare process within 4x the journal + 64 MiB; processor time "
              "within 5x the Move journal of the same size):\n");
  const char* const Shapes[] = {"move", "share", "separators", "folders", "one-place"};
  for (const char* Shape : Shapes) {
    const QString File = Base + QStringLiteral("/%1.journal").arg(QLatin1String(Shape));
    if (!std::strcmp(Shape, "move"))
      WriteProgramLines(File, Bytes, faMove, Base + "/m");
    else if (!std::strcmp(Shape, "share"))
      WriteProgramLines(File, Bytes, faShareStorage, Base + "/s");
    else
      WriteShape(File, Bytes, Shape);
    const qint64 Size = QFileInfo(File).size();
    double Ms = 0;
    long Kb = 0;
    Measure(File, Ms, Kb, Open);
    if (!std::strcmp(Shape, "move")) MoveMs = Ms;
    const double LimitKb = 4.0 * Size / 1024 + 65536;
    std::printf("  %-10s %6.1f MB  %8.1f ms CPU (%.2fx Move)  peak %8ld KiB = %.2fx the journal (limit %.0f KiB)  "
                "%ld open  %s\n",
                Shape, Size / 1e6, Ms, MoveMs > 0 ? Ms / MoveMs : 0.0, Kb, Kb * 1024.0 / std::max<qint64>(1, Size),
                LimitKb, Open, Kb <= LimitKb && (MoveMs <= 0 || Ms <= 5 * MoveMs) ? "within" : "OVER");
    std::fflush(stdout);
    QFile::remove(File);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc > 2 && !std::strcmp(argv[1], "--read")) return ReadOne(QString::fromLocal8Bit(argv[2]));
  if (argc > 1 && !std::strcmp(argv[1], "budget")) {
    QTemporaryDir Tmp;
    const QString Base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : Tmp.path();
    Budget(argc > 2 ? std::max(1, atoi(argv[2])) : 74, Base);
    return 0;
  }
  const int Runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const int Large = argc > 2 ? std::max(10, atoi(argv[2])) : 100000;
  QTemporaryDir Tmp;
  const QString Base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : Tmp.path();
  Settings.EnableLogging = true;
  QDir().mkpath(Base + "/log");
  GetLogger().StartLogging(Base + "/log", TZuqLogEvents{leInfo});
  std::size_t SmallCount = 0, LargeCount = 0;
  double SmallLogMs = 0, LargeLogMs = 0;
  const double SmallMs = TimeRead(MakeJournal(Base + "/small", 10), Runs, SmallCount, SmallLogMs);
  const double LargeMs = TimeRead(MakeJournal(Base + "/large", Large), Runs, LargeCount, LargeLogMs);
  const double PerSmall = SmallMs / std::max<std::size_t>(1, SmallCount);
  const double PerLarge = LargeMs / std::max<std::size_t>(1, LargeCount);
  std::printf("journal of %zu open entries: %.2f ms to the question (%.4f ms each), %.2f ms for the log after it\n",
              SmallCount, SmallMs, PerSmall, SmallLogMs);
  std::printf("journal of %zu open entries: %.2f ms to the question (%.4f ms each), %.2f ms for the log after it\n",
              LargeCount, LargeMs, PerLarge, LargeLogMs);
  std::printf("time per entry, large over small: %.2f (about 1: linear)\n", PerSmall > 0 ? PerLarge / PerSmall : 0.0);
  std::printf("window's thread, read to the question's text, %zu open entries: %.0f ms CPU\n", LargeCount,
              QuestionCpuMs(Base + "/large/undo.journal", Runs));
  GetLogger().StopLogging();
  return 0;
}
