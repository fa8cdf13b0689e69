// The same-music benchmark: real recordings turned into the copies a music folder holds (other formats, bitrates,
// sample rate, mono, louder or quieter, cut at either end, faded) and into hard negatives (the same piece faster, an
// excerpt of under half, silence, a one-second clip), all made here with the ffmpeg program, then read and grouped as
// the mode does. Prints the recall per variant kind and the pair precision at each level, whether silence or clips
// grouped, the share of groups that keep the best copy, the CPU per file against Debian's fpcalc on the same files,
// the time to group 100,000 prints, and a warm second pass against the cold one.
//
// Usage: twinlark-bench-same-music WORKDIR [AUDIO...]
// Without audio files it takes the music of the game music packages installed (hyperrogue-music, asc-music). The set
// made in WORKDIR is kept; a later run over the same WORKDIR makes only what is missing.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/zuqReadPool.h"
#include "engine/zuqSoundCache.h"
#include "engine/zuqSoundGroups.h"
#include "engine/zuqSoundPrint.h"

using namespace twinlark::sounds;

namespace {

// One way of re-encoding the master copy. Same marks a copy of the same recording that should
// group with its original; false marks a hard negative that should not.
struct TKind {
  const char* Name;
  const char* Options;  // ffmpeg output options; "%END" is the track's length less 2 s, "%FADE" 6 s before its end
  const char* Suffix;
  bool Same;            // the same recording (else a hard negative)
};
// Order matters: "original" comes first, so the first entry each track adds to the set is its
// master WAV. Each kind's options are placed before its output name in one ffmpeg command line.
const TKind Kinds[] = {
    {"original", "-c:a pcm_s16le", "wav", true},
    {"mp3-128", "-c:a libmp3lame -b:a 128k", "mp3", true},
    {"mp3-320", "-c:a libmp3lame -b:a 320k", "mp3", true},
    {"mp3-vbr", "-c:a libmp3lame -q:a 4", "mp3", true},
    {"aac", "-c:a aac -b:a 160k", "m4a", true},
    {"opus", "-c:a libopus -b:a 96k", "opus", true},
    {"vorbis", "-c:a libvorbis -q:a 4", "ogg", true},
    {"flac", "-c:a flac", "flac", true},
    {"48khz", "-ar 48000 -c:a flac", "flac", true},
    {"mono", "-ac 1 -c:a libmp3lame -b:a 128k", "mp3", true},
    {"plus6db", "-af volume=6dB -c:a libmp3lame -b:a 192k", "mp3", true},
    {"minus6db", "-af volume=-6dB -c:a libmp3lame -b:a 192k", "mp3", true},
    {"cut-start-1s", "-ss 1 -c:a libmp3lame -b:a 192k", "mp3", true},
    {"cut-start-3s", "-ss 3 -c:a libvorbis -q:a 4", "ogg", true},
    {"cut-end-2s", "-t %END -c:a aac -b:a 160k", "m4a", true},
    {"fade", "-af afade=t=out:st=%FADE:d=6 -c:a libmp3lame -b:a 192k", "mp3", true},
    {"tempo", "-af atempo=1.06 -c:a libmp3lame -b:a 192k", "mp3", false},
    {"excerpt", "-t %THIRD -c:a libmp3lame -b:a 192k", "mp3", false},
};

// Collects the audio files of both package folders. A folder that does not exist yields nothing.
QStringList DefaultSources() {
  QStringList L;
  for (const QString& Root : {QStringLiteral("/usr/share/hyperrogue/music"), QStringLiteral("/usr/share/games/asc/music")}) {
    QDirIterator It(Root, {QStringLiteral("*.ogg"), QStringLiteral("*.mp3"), QStringLiteral("*.flac")}, QDir::Files);
    while (It.hasNext()) L << It.next();
  }
  // Sorting gives a fixed track order, so the t000-, t001- names in WORKDIR stay with the same
  // sources across runs.
  L.sort();
  return L;
}

// Adds user and system time for RUSAGE_SELF (all threads of this process) or RUSAGE_CHILDREN (only
// children already waited for).
double CpuSeconds(int Who) {
  rusage U{};
  getrusage(Who, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// Runs a program and waits at most 600,000 ms (ten minutes). A timeout, a failed start or a
// nonzero exit prints its standard error and returns false.
bool Run(const QString& Program, const QStringList& Args) {
  QProcess P;
  P.start(Program, Args);
  if (!P.waitForFinished(600000) || P.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(Program), P.readAllStandardError().constData());
    return false;
  }
  return true;
}

// Length of the master WAV from its size alone. Masters are 44,100 Hz, two channels of 16 bits, so
// 176,400 bytes per second after a 44-byte header. For example, 17,640,044 bytes gives 100 s.
double Seconds(const QString& Wav) { return static_cast<double>(QFileInfo(Wav).size() - 44) / (44100.0 * 4); }

// One file of the set. Track is the source's index in the source list, and Same copies the kind's
// flag; silence and clips are never Same.
struct TEntry {
  QString Path;
  int Track = -1;      // -1: silence or a clip
  QString Kind;
  bool Same = false;
};

// "--read FILE": one file read in a process of its own, for its processor time and peak memory.
int ReadOne(const char* File) {
  // Measures only the read itself: the CPU time is taken around ReadSoundFacts, while ru_maxrss
  // (KiB on Linux) is the whole process's peak. Budget therefore subtracts the peak of a bare run.
  TSoundFacts F;
  QString Why;
  const double C0 = CpuSeconds(RUSAGE_SELF);
  const bool Ok = ReadSoundFacts(QByteArray(File), F, Why);
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  // Output fields: milliseconds, peak KiB, 1 or 0 for success, then the reason, which may contain
  // spaces.
  std::printf("%.1f %ld %d %s\n", 1000 * (CpuSeconds(RUSAGE_SELF) - C0), U.ru_maxrss, Ok ? 1 : 0, qPrintable(Why));
  return 0;
}

// The reader's budget: the peak memory and processor time of single reads, ordinary files against files made to
// cost out of proportion (a header claiming thousands of channels or a huge rate, noise named .mp3, a cut FLAC).
void Budget(const QString& Self, const QString& Work, const std::vector<QString>& Ordinary) {
  // Runs this program with --read in a process of its own, so every read starts with a fresh peak.
  // The third field, the success flag, is skipped, and everything after it is joined back into the
  // reason.
  const auto Measure = [&Self](const QString& File, double& Ms, long& Kb, QString& Why) {
    QProcess P;
    P.start(Self, {QStringLiteral("--read"), File});
    P.waitForFinished(120000);
    const QStringList F = QString::fromUtf8(P.readAllStandardOutput()).trimmed().split(u' ');
    Ms = F.value(0).toDouble();
    Kb = F.value(1).toLong();
    Why = F.mid(3).join(u' ');
  };
  // The process without any file read.
  double BaseMs = 0;
  // BaseKb is the peak of a process that reads an empty file; it is subtracted from every later
  // peak.
  long BaseKb = 0;
  QString Why;
  const QString Empty = Work + QStringLiteral("/empty.wav");
  { QFile E(Empty); E.open(QIODevice::WriteOnly); }
  // The zero-byte file is measured first, so the baseline exists before any real file.
  Measure(Empty, BaseMs, BaseKb, Why);
  double OrdinaryMs = 0;
  // The limit is in KiB: four times the size plus 65,536 KiB. For example, a 10 MiB file gives
  // 40,960 + 65,536 = 106,496 KiB.
  std::printf("\nreader budget (peak memory above the bare process, limit 4 x size + 64 MiB):\n");
  for (const QString& F : Ordinary) {
    double Ms = 0;
    long Kb = 0;
    Measure(F, Ms, Kb, Why);
    // Only the slowest ordinary read is kept; it becomes the denominator of the final ratio.
    OrdinaryMs = std::max(OrdinaryMs, Ms);
    const double Limit = 4.0 * static_cast<double>(QFileInfo(F).size()) / 1024 + 65536;
    std::printf("  %-28s %7.1f ms CPU  %7ld KiB peak (limit %.0f KiB)\n", qPrintable(QFileInfo(F).fileName()), Ms,
                Kb - BaseKb, Limit);
  }
  // Hostile shapes.
  QByteArray Wav;
  // Values are appended in the host's byte order, which matches WAV's little-endian fields on
  // little-endian machines.
  const auto U32 = [&Wav](quint32 V) { Wav.append(reinterpret_cast<const char*>(&V), 4); };
  const auto U16 = [&Wav](quint16 V) { Wav.append(reinterpret_cast<const char*>(&V), 2); };
  Wav.append("RIFF");
  // The RIFF size and the data size below both claim almost 4 GiB, while only 8 MiB of data
  // follows.
  U32(0xFFFFFFF0u);
  Wav.append("WAVEfmt ");
  U32(16);
  U16(1);
  U16(64);          // 64 channels
  U32(768000);      // at 768 kHz
  // The byte rate and block align (128 = 64 channels × 2 bytes) agree with the header's claims, so
  // only the sizes are out of proportion.
  U32(768000 * 64 * 2);
  U16(128);
  U16(16);
  Wav.append("data");
  U32(0xFFFFFF00u);
  Wav.append(QByteArray(8 << 20, '\x11'));
  QByteArray Noise(4 << 20, 0);
  // Fixed seed: the noise, and the cut FLAC built from it, are the same bytes every run.
  QRandomGenerator R(9);
  for (auto& C : Noise) C = static_cast<char>(R.generate());
  // cut.flac has a valid FLAC marker followed by 1 MiB of noise where the metadata blocks should
  // be.
  const std::pair<const char*, QByteArray> Shapes[] = {
      {"many-channels.wav", Wav},
      {"noise.mp3", Noise},
      {"cut.flac", QByteArray("fLaC") + Noise.left(1 << 20)},
  };
  // The worst hostile time is compared with the worst ordinary time. The 0.1 ms floor keeps the
  // division finite when ordinary reads report zero.
  double WorstMs = 0;
  for (const auto& [Name, Bytes] : Shapes) {
    const QString F = Work + u'/' + QLatin1String(Name);
    QFile Out(F);
    Out.open(QIODevice::WriteOnly);
    Out.write(Bytes);
    Out.close();
    double Ms = 0;
    long Kb = 0;
    Measure(F, Ms, Kb, Why);
    WorstMs = std::max(WorstMs, Ms);
    std::printf("  %-28s %7.1f ms CPU  %7ld KiB peak (limit %.0f KiB)  %s\n", Name, Ms, Kb - BaseKb,
                4.0 * static_cast<double>(Bytes.size()) / 1024 + 65536, Why.isEmpty() ? "read" : qPrintable(Why));
  }
  // The limit of 5 is only printed; nothing fails when it is exceeded.
  std::printf("  slowest made file / slowest ordinary file: %.2f (limit 5)\n", WorstMs / std::max(0.1, OrdinaryMs));
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode is checked before anything else, so a --read run does no work beyond the one
  // read.
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadOne(argv[2]);
  QCoreApplication App(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [AUDIO...]\n", argv[0]);
    return 2;
  }
  // An absolute path keeps the file names given to ffmpeg and to --read children independent of
  // the working directory.
  const QString Work = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  QStringList Sources;
  for (int K = 2; K < argc; ++K) Sources << QString::fromLocal8Bit(argv[K]);
  if (Sources.isEmpty()) Sources = DefaultSources();
  const QString Ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (Ffmpeg.isEmpty() || Sources.isEmpty()) {
    std::fprintf(stderr, "needs ffmpeg and music (apt-get install ffmpeg hyperrogue-music asc-music)\n");
    return 2;
  }
  QDir().mkpath(Work);

  // ---- the set ----
  std::vector<TEntry> Set;
  QElapsedTimer Making;
  Making.start();
  for (int T = 0; T < Sources.size(); ++T) {
    // Names such as WORKDIR/t007-original.wav: the track number is zero-padded to three digits.
    const QString Base = QStringLiteral("%1/t%2-").arg(Work).arg(T, 3, 10, QLatin1Char('0'));
    const QString Master = Base + QStringLiteral("original.wav");
    // The master is made only if absent. If ffmpeg fails, the whole track is skipped and none of
    // its kinds enter the set.
    if (!QFile::exists(Master) &&
        !Run(Ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                      QStringLiteral("-i"), Sources[T], QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
                      QStringLiteral("44100"), QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s16le"), Master}))
      continue;
    // The length is read from the master's size, so it is known before any variant exists.
    const double Length = Seconds(Master);
    // A single ffmpeg run decodes the master once and writes every missing variant, each output
    // preceded by its own options.
    QStringList Args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-i"), Master};
    bool Any = false;
    for (const TKind& K : Kinds) {
      const QString Out = Base + QLatin1String(K.Name) + u'.' + QLatin1String(K.Suffix);
      // Every kind enters the set whether or not its file exists yet. A file that could not be
      // made shows up later as unreadable.
      Set.push_back({Out, T, QLatin1String(K.Name), K.Same});
      // The original kind is the master itself, so it never gets an output of its own.
      if (QFile::exists(Out) || QLatin1String(K.Name) == QLatin1String("original")) continue;
      QString O = QString::fromLatin1(K.Options);
      // For a 200 s track: %END becomes 198.00, %FADE becomes 194.00 (a 6 s fade ending exactly at
      // 200 s), and %THIRD becomes 80.00, that is 40 % of the length.
      O.replace(QStringLiteral("%END"), QString::number(Length - 2, 'f', 2));
      O.replace(QStringLiteral("%FADE"), QString::number(std::max(0.0, Length - 6), 'f', 2));
      O.replace(QStringLiteral("%THIRD"), QString::number(Length * 0.4, 'f', 2));
      // Options are split on single spaces, which works because no option value contains a space.
      Args << O.split(u' ') << QStringLiteral("-map_metadata") << QStringLiteral("-1") << Out;
      Any = true;
    }
    // Nothing is run when every variant already exists; the result of the run is not checked.
    if (Any) Run(Ffmpeg, Args);
  }
  // Silence and one-second clips, two of each.
  for (int K = 0; K < 2; ++K) {
    const QString Silence = QStringLiteral("%1/silence-%2.flac").arg(Work).arg(K);
    const QString Clip = QStringLiteral("%1/clip-%2.mp3").arg(Work).arg(K);
    if (!QFile::exists(Silence))
      Run(Ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("anullsrc=r=44100:cl=stereo"), QStringLiteral("-t"), QStringLiteral("60"), Silence});
    // Clips are cut from the first entry in the set, a master, starting 30 s in and lasting 1 s.
    // Both clips take the same second.
    if (!QFile::exists(Clip) && !Set.empty())
      Run(Ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                   QStringLiteral("-ss"), QStringLiteral("30"), QStringLiteral("-i"), Set[0].Path, QStringLiteral("-t"),
                   QStringLiteral("1"), Clip});
    // Track -1 makes these count as silence or clips in the group statistics and keeps them out of
    // recall.
    Set.push_back({Silence, -1, QStringLiteral("silence"), false});
    Set.push_back({Clip, -1, QStringLiteral("clip"), false});
  }
  std::printf("set: %d tracks, %zu files (made in %.0f s)\n", static_cast<int>(Sources.size()), Set.size(),
              Making.elapsed() / 1000.0);

  // ---- cold pass: every file decoded, on all cores, into a fresh cache ----
  const QString CacheFile = Work + QStringLiteral("/bench-cache.sqlite");
  // The SQLite WAL and shared-memory side files are removed with the database, so the cold pass
  // starts from an empty cache.
  QFile::remove(CacheFile);
  QFile::remove(CacheFile + QStringLiteral("-wal"));
  QFile::remove(CacheFile + QStringLiteral("-shm"));
  // One slot per set entry, indexed like Set, so each worker writes only its own slot.
  std::vector<TSoundFacts> Facts(Set.size());
  std::vector<char> Ok(Set.size(), 0);
  std::vector<double> FileCpu(Set.size(), 0);
  const unsigned Threads = std::max(1, QThread::idealThreadCount());
  QElapsedTimer Wall;
  double Cpu0 = CpuSeconds(RUSAGE_SELF);
  Wall.start();
  {
    TSoundCache Cache;
    Cache.Open(CacheFile);
    twinlark::engine_detail::ParallelFor(
        Set.size(),
        [&](std::size_t K) {
          // The per-thread CPU clock charges each file only its own decoding, even while other
          // threads run.
          timespec A{}, B{};
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &A);
          QString Why;
          Ok[K] = ReadSoundFacts(QFile::encodeName(Set[K].Path), Facts[K], Why) ? 1 : 0;
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &B);
          FileCpu[K] = static_cast<double>(B.tv_sec - A.tv_sec) + static_cast<double>(B.tv_nsec - A.tv_nsec) / 1e9;
          if (!Ok[K]) std::fprintf(stderr, "unreadable: %s: %s\n", qPrintable(Set[K].Path), qPrintable(Why));
        },
        Threads);
    // Only successful reads are stored, so the warm pass finds prints just for those files.
    std::vector<TSoundFacts> Read;
    for (std::size_t K = 0; K < Set.size(); ++K)
      if (Ok[K]) Read.push_back(Facts[K]);
    Cache.Store(Read);
  }
  // The cache closes at the end of the block above, so its closing counts in the cold wall and CPU
  // time.
  const double ColdWall = Wall.elapsed() / 1000.0;
  double ColdCpu = CpuSeconds(RUSAGE_SELF) - Cpu0;

  // Place maps an index into Prints back to its index in Set. Prints points into Facts, which is
  // not resized after this point.
  std::vector<std::size_t> Place;
  std::vector<const TSoundFacts*> Prints;
  for (std::size_t K = 0; K < Set.size(); ++K)
    if (Ok[K]) {
      Place.push_back(K);
      Prints.push_back(&Facts[K]);
    }
  // Takes two indices into Prints and returns whether A is the better copy. BetterCopy decides by
  // sign; on a tie, the larger file wins.
  const auto Preferred = [&](std::size_t A, std::size_t B) {
    const int C = BetterCopy(*Prints[A], *Prints[B]);
    if (C != 0) return C > 0;
    return Prints[A]->Identity.Size > Prints[B]->Identity.Size;
  };
  Cpu0 = CpuSeconds(RUSAGE_SELF);
  // Grouping at the default level is timed as part of the cold pass; its result is not used.
  GroupSounds(Prints, DefaultSoundLevel, Preferred);
  ColdCpu += CpuSeconds(RUSAGE_SELF) - Cpu0;

  // ---- recall, precision, silence and best copies at each level ----
  static const char* LevelNames[SoundLevels] = {"Same recording", "Very similar", "Similar"};
  for (int Level = 0; Level < SoundLevels; ++Level) {
    const auto Groups = GroupSounds(Prints, Level, Preferred);
    // -1 marks files that ended up in no group.
    std::vector<int> GroupOf(Set.size(), -1);
    for (std::size_t G = 0; G < Groups.size(); ++G)
      for (const TSoundMember& M : Groups[G]) GroupOf[Place[M.Index]] = static_cast<int>(G);
    std::map<int, std::size_t> Original;
    for (std::size_t K = 0; K < Set.size(); ++K)
      if (Set[K].Kind == QLatin1String("original")) Original[Set[K].Track] = K;
    std::map<QString, std::pair<int, int>> Recall;  // found, of
    long long Pairs = 0, Right = 0;
    int QuietGroups = 0, BestKept = 0, FamilyGroups = 0;
    // Recall: a copy counts as found only when it shares a group, not -1, with its own track's
    // original.
    for (std::size_t K = 0; K < Set.size(); ++K) {
      const TEntry& E = Set[K];
      if (E.Track < 0 || E.Kind == QLatin1String("original") || !E.Same) continue;
      auto& R = Recall[E.Kind];
      ++R.second;
      const std::size_t O = Original[E.Track];
      if (GroupOf[K] >= 0 && GroupOf[K] == GroupOf[O]) ++R.first;
    }
    // Every pair inside a group counts. For example, a group of four gives six pairs. A pair is
    // right only if both files are same-recording copies of one track, so a tempo or excerpt file
    // grouped with its track counts as wrong.
    for (const TSoundGroup& G : Groups) {
      bool Quiet = false;
      for (const TSoundMember& M : G) Quiet = Quiet || Set[Place[M.Index]].Track < 0;
      QuietGroups += Quiet ? 1 : 0;
      for (std::size_t A = 0; A < G.size(); ++A)
        for (std::size_t B = A + 1; B < G.size(); ++B) {
          const TEntry& X = Set[Place[G[A].Index]];
          const TEntry& Y = Set[Place[G[B].Index]];
          ++Pairs;
          Right += X.Track >= 0 && X.Track == Y.Track && X.Same && Y.Same ? 1 : 0;
        }
      // The first member of each group is counted as the copy kept. Groups whose first member is
      // silence or a clip are left out of the best-copy share.
      const TEntry& Kept = Set[Place[G[0].Index]];
      if (Kept.Track >= 0) {
        ++FamilyGroups;
        // The best copy: a lossless one of the whole length.
        BestKept += Kept.Kind == QLatin1String("original") || Kept.Kind == QLatin1String("flac") ||
                            Kept.Kind == QLatin1String("48khz")
                        ? 1
                        : 0;
      }
    }
    std::printf("\nlevel %d (%s)%s\n", Level, LevelNames[Level], Level == DefaultSoundLevel ? ", the default" : "");
    for (const TKind& K : Kinds) {
      // Hard negatives and the original itself have no recall to report.
      if (!K.Same || QLatin1String(K.Name) == QLatin1String("original")) continue;
      const auto R = Recall[QLatin1String(K.Name)];
      std::printf("  recall %-14s %.3f (%d/%d)\n", K.Name, R.second ? double(R.first) / R.second : 0.0, R.first, R.second);
    }
    // A level with no pairs at all reports a precision of 1.
    std::printf("  pair precision      %.4f (%lld/%lld)\n", Pairs ? double(Right) / double(Pairs) : 1.0, Right, Pairs);
    std::printf("  groups with silence or clips: %d\n", QuietGroups);
    std::printf("  best copy kept      %.3f (%d/%d groups)\n", FamilyGroups ? double(BestKept) / FamilyGroups : 0.0,
                BestKept, FamilyGroups);
  }

  // ---- CPU per file against fpcalc ----
  double OurCpu = 0;
  int OurFiles = 0;
  // Sums the per-thread read times, so CPU per file excludes grouping and cache writes.
  for (std::size_t K = 0; K < Set.size(); ++K)
    if (Ok[K]) {
      OurCpu += FileCpu[K];
      ++OurFiles;
    }
  std::printf("\ncold pass: %d files, %.2f s wall on %u threads, %.2f s CPU (%.1f cores busy)\n", OurFiles, ColdWall,
              Threads, ColdCpu, ColdCpu / std::max(0.001, ColdWall));
  std::printf("CPU per file: ours %.1f ms\n", 1000 * OurCpu / std::max(1, OurFiles));
  const QString Fpcalc = QStandardPaths::findExecutable(QStringLiteral("fpcalc"));
  if (!Fpcalc.isEmpty()) {
    // RUSAGE_CHILDREN grows only once a child has been waited for, which waitForFinished does
    // before the next fpcalc starts.
    const double C0 = CpuSeconds(RUSAGE_CHILDREN);
    int N = 0;
    for (std::size_t K = 0; K < Set.size(); ++K)
      if (Ok[K]) {
        QProcess P;
        P.start(Fpcalc, {QStringLiteral("-raw"), Set[K].Path});
        P.waitForFinished(120000);
        ++N;
      }
    const double FpCpu = CpuSeconds(RUSAGE_CHILDREN) - C0;
    std::printf("CPU per file: fpcalc %.1f ms (process start included); ours / fpcalc = %.2f\n", 1000 * FpCpu / std::max(1, N),
                (OurCpu / std::max(1, OurFiles)) / std::max(1e-9, FpCpu / std::max(1, N)));
  } else {
    std::printf("fpcalc not installed (apt-get install libchromaprint-tools)\n");
  }

  // ---- warm pass: every print from the cache ----
  Cpu0 = CpuSeconds(RUSAGE_SELF);
  // A snapshot of the decode counter. The difference printed below shows how many files the warm
  // pass still had to decode.
  const std::int64_t Decodes = SoundDecodes();
  {
    TSoundCache Cache;
    Cache.Open(CacheFile);
    std::vector<TSoundFacts> Warm(Set.size());
    std::vector<const TSoundFacts*> WarmPrints;
    for (std::size_t K = 0; K < Set.size(); ++K) {
      twinlark::platform::TFileIdentity Id;
      // A lookup by file identity; a zero result means success. Files without a cached print are
      // skipped, so WarmPrints can be shorter than Set.
      if (twinlark::platform::ReadFileIdentity(QFile::encodeName(Set[K].Path), Id) == 0 && Cache.Find(Id, Warm[K]))
        WarmPrints.push_back(&Warm[K]);
    }
    // Indices here refer to WarmPrints. Unlike the cold pass, there is no file-size tie-break.
    GroupSounds(WarmPrints, DefaultSoundLevel, [&](std::size_t A, std::size_t B) {
      return BetterCopy(*WarmPrints[A], *WarmPrints[B]) > 0;
    });
    const double WarmCpu = CpuSeconds(RUSAGE_SELF) - Cpu0;
    std::printf("warm pass: %zu prints from the cache, %lld files decoded, %.3f s CPU = %.1f %% of the cold pass\n",
                WarmPrints.size(), static_cast<long long>(SoundDecodes() - Decodes), WarmCpu,
                100 * WarmCpu / std::max(1e-9, ColdCpu));
  }

  // ---- the reader's budget: the largest file of each format ----
  {
    // Keyed by file suffix, so std::map yields one largest file per format, in suffix order.
    std::map<QString, QString> Largest;
    for (const TEntry& E : Set) {
      const QString Suffix = QFileInfo(E.Path).suffix();
      if (!Largest.count(Suffix) || QFileInfo(E.Path).size() > QFileInfo(Largest[Suffix]).size()) Largest[Suffix] = E.Path;
    }
    std::vector<QString> Files;
    for (const auto& [Suffix, Path] : Largest) Files.push_back(Path);
    // The program's own path lets Budget start it again in --read mode.
    Budget(QCoreApplication::applicationFilePath(), Work, Files);
  }

  // ---- 100,000 prints ----
  // Each real print many times over, every copy with its items XORed by a value of its own (another recording of
  // the same shape) and a few bits flipped in one of five (a copy of that one).
  QRandomGenerator R(5);
  // The fixed seed makes the 100,000 prints, and therefore the timing input, repeatable.
  std::vector<TSoundFacts> Many;
  Many.reserve(100000);
  std::vector<const TSoundFacts*> Real;
  for (const TSoundFacts* P : Prints)
    if (!P->Quiet) Real.push_back(P);
  if (!Real.empty()) {
    while (Many.size() < 100000) {
      TSoundFacts F = *Real[R.bounded(static_cast<quint32>(Real.size()))];
      const std::uint32_t Mask = R.generate();
      // XOR with one random mask per copy keeps each print's structure but makes it a different
      // recording.
      for (auto& Item : F.Print) Item ^= Mask;
      Many.push_back(F);
      // After every fifth entry, a near-copy follows in which each item has a one in eight chance
      // of one flipped bit.
      if (Many.size() % 5 == 0) {
        TSoundFacts C = F;
        for (auto& Item : C.Print)
          if (R.bounded(8) == 0) Item ^= 1u << R.bounded(32);
        Many.push_back(C);
      }
    }
    // Pointers are taken only after Many is complete, so no later growth can move the prints.
    std::vector<const TSoundFacts*> P;
    for (const auto& F : Many) P.push_back(&F);
    QElapsedTimer T;
    T.start();
    const double C0 = CpuSeconds(RUSAGE_SELF);
    // The preference only compares indices, so the measured time is almost entirely the grouping
    // itself.
    const auto G = GroupSounds(P, DefaultSoundLevel, [&](std::size_t A, std::size_t B) { return A < B; });
    std::printf("100,000 prints grouped: %.2f s wall, %.2f s CPU, %zu groups\n", T.elapsed() / 1000.0,
                CpuSeconds(RUSAGE_SELF) - C0, G.size());
  }
  return 0;
}
