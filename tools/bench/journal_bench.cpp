// Benchmark: reading the undo journal a run that ended without its close left, as the next start does before it
// asks "Put them back now?". Writes a journal of 10 and one of 100,000 open entries (each as a move writes it: a
// line before the file leaves its place and one once it is there, with a few put back by an undo in between),
// with the moved files present, and times reading the open entries and building the lines the question shows (what
// stands between the window and the question), then naming them in the log as the start-up does after it asks.
// Prints the times (median of the runs) and the time per entry of the large journal over that of the small one:
// about 1 when the read is linear in the journal's length.
//
//   twinlark-bench-journal [runs=3] [entries=100000] [folder=a temporary one]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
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
  GetLogger().StopLogging();
  return 0;
}
