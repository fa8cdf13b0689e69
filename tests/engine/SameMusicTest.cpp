// The same-music mode over short recordings made here (chords of tones with noise bursts, written as WAV and encoded
// into its variants by the ffmpeg program where it is installed): each format, bitrate, trim and volume groups with
// its original and the lossless copy is kept; other pieces, a tempo change, excerpts, silence, near-silence and short
// clips stay apart; a file that cannot be decoded is told with its reason; the prints' cache is read by the second
// scan and seen stale after an in-place edit with its time put back; an action is refused once a file no longer
// sounds the same.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "engine/ScanEngineTestSupport.h"
#include "engine/zuqProcessing.h"
#include "engine/zuqScanEngineXSelect.h"
#include "engine/zuqSoundGroups.h"
#include "engine/zuqSoundPrint.h"

using namespace twinlark::sounds;

namespace twinlark::test {
namespace {

constexpr int Rate = 44100;

// A WAV file (16-bit stereo) of a piece: chords of three notes with two overtones each, changing every quarter to
// three quarters of a second, each struck with a short noise burst; Seed picks the notes and their lengths, Gain the
// level. Silence when Gain is 0.
QByteArray PieceWav(quint32 Seed, double Seconds, double Gain = 0.25, bool NoiseOnly = false) {
  QRandomGenerator R(Seed);
  const int Frames = static_cast<int>(Seconds * Rate);
  std::vector<std::int16_t> Samples(static_cast<std::size_t>(Frames) * 2);
  static constexpr int Scale[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16};
  int Start = 0;
  while (Start < Frames) {
    const int Length = static_cast<int>((0.25 + 0.25 * R.bounded(3)) * Rate);
    const double Root = 220.0 * std::pow(2.0, Scale[R.bounded(7)] / 12.0);
    const double Notes[3] = {Root, Root * std::pow(2.0, (3 + R.bounded(2)) / 12.0), Root * 1.5};
    for (int K = 0; K < Length && Start + K < Frames; ++K) {
      const double T = static_cast<double>(K) / Rate;
      const double Envelope = std::min(1.0, T * 100) * std::exp(-2.0 * T);
      double V = 0;
      if (!NoiseOnly)
        for (const double F : Notes)
          V += std::sin(2 * M_PI * F * T) + 0.4 * std::sin(4 * M_PI * F * T) + 0.2 * std::sin(6 * M_PI * F * T);
      V = V / 5.0 * Envelope;
      if (K < Rate / 30 || NoiseOnly) V += (R.generateDouble() * 2 - 1) * (NoiseOnly ? 1.0 : 0.5);
      const auto S = static_cast<std::int16_t>(std::clamp(V * Gain * 32767.0, -32767.0, 32767.0));
      Samples[static_cast<std::size_t>(Start + K) * 2] = S;
      Samples[static_cast<std::size_t>(Start + K) * 2 + 1] = S;
    }
    Start += Length;
  }
  QByteArray W;
  const auto U32 = [&W](quint32 V) { W.append(reinterpret_cast<const char*>(&V), 4); };
  const auto U16 = [&W](quint16 V) { W.append(reinterpret_cast<const char*>(&V), 2); };
  const quint32 Data = static_cast<quint32>(Samples.size() * 2);
  W.append("RIFF");
  U32(36 + Data);
  W.append("WAVEfmt ");
  U32(16);
  U16(1);
  U16(2);
  U32(Rate);
  U32(Rate * 4);
  U16(4);
  U16(16);
  W.append("data");
  U32(Data);
  W.append(reinterpret_cast<const char*>(Samples.data()), static_cast<qsizetype>(Data));
  return W;
}

QString Ffmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// Starts one run of ffmpeg that encodes Source into each output of Outputs (its options, then its file).
std::unique_ptr<QProcess> StartEncode(const QString& Source, const std::vector<std::pair<QStringList, QString>>& Outputs) {
  QStringList Args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                   QStringLiteral("-y"), QStringLiteral("-i"), Source};
  for (const auto& [Options, File] : Outputs) {
    QDir().mkpath(QFileInfo(File).absolutePath());
    Args << Options << QStringLiteral("-map_metadata") << QStringLiteral("-1") << File;
  }
  auto P = std::make_unique<QProcess>();
  P->start(Ffmpeg(), Args);
  return P;
}
bool Done(QProcess& P) {
  if (!P.waitForFinished(60000) || P.exitCode() != 0) {
    ADD_FAILURE() << P.readAllStandardError().toStdString();
    return false;
  }
  return true;
}
bool Encode(const QString& Source, const std::vector<std::pair<QStringList, QString>>& Outputs) {
  return Done(*StartEncode(Source, Outputs));
}

QStringList Opts(const char* Text) { return QString::fromLatin1(Text).split(u' ', Qt::SkipEmptyParts); }

// A variant of a piece: its file name and the ffmpeg options that make it.
struct TVariant {
  const char* File;
  const char* Options;
};
// Format x bitrate x trim x volume: each must group with its original (a 16-second WAV).
const TVariant Variants[] = {
    {"mp3-128.mp3", "-c:a libmp3lame -b:a 128k"},
    {"mp3-320.mp3", "-c:a libmp3lame -b:a 320k"},
    {"mp3-vbr.mp3", "-c:a libmp3lame -q:a 5"},
    {"aac.m4a", "-c:a aac -b:a 128k"},
    {"opus.opus", "-c:a libopus -b:a 64k"},
    {"vorbis.ogg", "-c:a libvorbis -q:a 3"},
    {"flac.flac", "-c:a flac"},
    {"wma.wma", "-c:a wmav2 -b:a 128k"},
    {"48k.flac", "-ar 48000 -c:a flac"},
    {"mono.mp3", "-ac 1 -c:a libmp3lame -b:a 96k"},
    {"louder.mp3", "-af volume=6dB -c:a libmp3lame -b:a 192k"},
    {"quieter.ogg", "-af volume=-6dB -c:a libvorbis -q:a 4"},
    {"cut-start.mp3", "-ss 2.5 -c:a libmp3lame -b:a 192k"},
    {"cut-end.m4a", "-t 13.5 -c:a aac -b:a 160k"},
    {"cut-both-quiet.opus", "-ss 1 -t 13.5 -af volume=-6dB -c:a libopus -b:a 96k"},
    {"faded.mp3", "-af afade=t=out:st=12:d=4 -c:a libmp3lame -b:a 160k"},
};
// Must stay apart from the original: the same chords a little faster, and an excerpt of under half.
const TVariant Apart[] = {
    {"faster.mp3", "-af atempo=1.12 -c:a libmp3lame -b:a 192k"},
    {"excerpt.mp3", "-t 6 -c:a libmp3lame -b:a 192k"},
};

class SameMusicScan : public ScanEngineFixture {
 protected:
  void SetUp() override {
    ScanEngineFixture::SetUp();
    if (Ffmpeg().isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    // A cache of the test's own.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(fCache.path()));
    Settings.SoundSimilarity = DefaultSoundLevel;
  }
  // The piece Seed as "<Folder>/original.wav"; its variants beside it are made by the ffmpeg run returned (started).
  std::unique_ptr<QProcess> StartFamily(const QString& Folder, quint32 Seed, bool WithApart) {
    const QString Original = Tree.write(Folder + QStringLiteral("/original.wav"), PieceWav(Seed, 16));
    std::vector<std::pair<QStringList, QString>> Outputs;
    for (const TVariant& V : Variants) Outputs.emplace_back(Opts(V.Options), Tree.path(Folder + u'/' + QLatin1String(V.File)));
    if (WithApart)
      for (const TVariant& V : Apart) Outputs.emplace_back(Opts(V.Options), Tree.path(QStringLiteral("apart/") + QLatin1String(V.File)));
    QDir().mkpath(Tree.path(QStringLiteral("apart")));
    return StartEncode(Original, Outputs);
  }
  std::map<QString, const TSoundInfo*> Infos(const TScanEngine& E) const {
    std::map<QString, const TSoundInfo*> M;
    for (int K = 0; K < E.ItemCount(); ++K) M[Rel(E.Item(K))] = E.Item(K)->Sound.get();
    return M;
  }
  QTemporaryDir fCache;
};

TEST_F(SameMusicScan, EveryVariantGroupsWithItsOriginalAndNothingElseDoes) {
  const auto One = StartFamily(QStringLiteral("one"), 101, true);
  const auto Two = StartFamily(QStringLiteral("two"), 202, false);
  // Silence, near-silence (hiss far below the music) and short clips, each twice byte for byte, never group.
  for (const char* Copy : {"a", "b"}) {
    Tree.write(QStringLiteral("apart/silence-%1.wav").arg(QLatin1String(Copy)), PieceWav(1, 20, 0));
    Tree.write(QStringLiteral("apart/hiss-%1.wav").arg(QLatin1String(Copy)), PieceWav(2, 20, 0.001, true));
    Tree.write(QStringLiteral("apart/clip-%1.wav").arg(QLatin1String(Copy)), PieceWav(101, 1.0));
    Tree.write(QStringLiteral("apart/short-%1.wav").arg(QLatin1String(Copy)), PieceWav(101, 3.5));
  }
  // Another piece of the same chords and sounds.
  Tree.write(QStringLiteral("apart/third-piece.wav"), PieceWav(303, 16));
  Tree.write(QStringLiteral("notes.txt"), "not music");
  ASSERT_TRUE(Done(*One));
  ASSERT_TRUE(Done(*Two));

  auto E = Scan(cmSameMusic);
  const TGroups G = Sorted(Groups(*E));
  ASSERT_EQ(G.size(), 2u) << G.size();
  for (const auto& [Index, Folder] : {std::pair{0, "one"}, std::pair{1, "two"}}) {
    QStringList Want{QStringLiteral("%1/original.wav").arg(QLatin1String(Folder))};
    for (const TVariant& V : Variants) Want << QStringLiteral("%1/%2").arg(QLatin1String(Folder), QLatin1String(V.File));
    Want.sort();
    EXPECT_EQ(G[static_cast<std::size_t>(Index)], Want);
  }
  // The best copy is kept: the lossless original (the FLAC copies hold the same samples in a smaller file).
  const auto Info = Infos(*E);
  for (const char* Folder : {"one", "two"}) {
    const TSoundInfo* O = Info.at(QStringLiteral("%1/original.wav").arg(QLatin1String(Folder)));
    ASSERT_TRUE(O);
    EXPECT_TRUE(O->Kept);
    EXPECT_EQ(O->Similarity, 100);
    EXPECT_TRUE(O->Lossless);
    EXPECT_EQ(O->Format, QStringLiteral("PCM"));
    EXPECT_NEAR(O->DurationMs, 16000, 50);
  }
  const TSoundInfo* Mp3 = Info.at(QStringLiteral("one/mp3-320.mp3"));
  ASSERT_TRUE(Mp3);
  EXPECT_FALSE(Mp3->Kept);
  EXPECT_EQ(Mp3->Format, QStringLiteral("MP3"));
  EXPECT_EQ(Mp3->Bitrate, 320000);
  EXPECT_GE(Mp3->Similarity, SoundLevelBound(DefaultSoundLevel));
  EXPECT_LT(Mp3->Similarity, 101);
  EXPECT_EQ(Info.at(QStringLiteral("one/opus.opus"))->Format, QStringLiteral("Opus"));
  // The default selection keeps the best copy of each group.
  E->AutoSelect(TScanResults::smSelectAllLeaveOriginalName);
  for (int K = 0; K < E->ItemCount(); ++K)
    EXPECT_EQ(E->Item(K)->fSelected, !Rel(E->Item(K)).endsWith(QStringLiteral("original.wav"))) << Rel(E->Item(K)).toStdString();
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 0);
}

// Rewrites Path in place with Bytes (same size) and puts its modification time back.
void EditInPlaceKeepingTime(const QString& Path, const QByteArray& Bytes) {
  struct stat St {};
  ASSERT_EQ(::stat(QFile::encodeName(Path).constData(), &St), 0);
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  ASSERT_EQ(F.size(), Bytes.size());
  F.write(Bytes);
  F.close();
  const timespec Times[2] = {St.st_atim, St.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), Times, 0), 0);
}

TEST_F(SameMusicScan, TheSecondScanDecodesNothingAndAnEditInPlaceWithItsTimePutBackIsSeen) {
  const QString Original = Tree.write(QStringLiteral("a/original.wav"), PieceWav(7, 15));
  const QString Copy = Tree.write(QStringLiteral("b/copy.wav"), PieceWav(7, 15, 0.15));
  ASSERT_TRUE(Encode(Original, {{Opts("-c:a libmp3lame -b:a 128k"), Tree.path(QStringLiteral("b/copy.mp3"))}}));
  Tree.write(QStringLiteral("c/broken.mp3"), Bytes(20000, 5));
  Tree.write(QStringLiteral("c/cut.flac"), QByteArray("fLaC") + Bytes(3000, 6));

  const std::int64_t Before = SoundDecodes();
  auto E = Scan(cmSameMusic);
  EXPECT_EQ(Groups(*E).size(), 1u);
  EXPECT_EQ(Groups(*E)[0].size(), 3);
  EXPECT_EQ(SoundDecodes() - Before, 5);
  // The two files that cannot be decoded are told, with a reason.
  EXPECT_EQ(E->SkipInfo().UnreadableFiles, 2);
  EXPECT_FALSE(E->SkipInfo().UnreadableReason.isEmpty());

  // The second scan takes every print from the cache (only the undecodable files are tried again).
  const std::int64_t Warm = SoundDecodes();
  E = Scan(cmSameMusic);
  EXPECT_EQ(Groups(*E).size(), 1u);
  EXPECT_EQ(SoundDecodes() - Warm, 2);

  // Another piece written over the copy, of the very same size, with its modification time put back: its print is
  // not taken from the cache, and it leaves the group.
  EditInPlaceKeepingTime(Copy, PieceWav(8, 15, 0.15));
  const std::int64_t Edited = SoundDecodes();
  E = Scan(cmSameMusic);
  EXPECT_EQ(SoundDecodes() - Edited, 3);
  ASSERT_EQ(Groups(*E).size(), 1u);
  EXPECT_EQ(Sorted(Groups(*E))[0], (QStringList{QStringLiteral("a/original.wav"), QStringLiteral("b/copy.mp3")}));
}

TEST_F(SameMusicScan, AnActionIsRefusedWhenAFileNoLongerSoundsTheSame) {
  const QString Original = Tree.write(QStringLiteral("a/original.wav"), PieceWav(9, 15));
  ASSERT_TRUE(Encode(Original, {{Opts("-c:a libmp3lame -b:a 128k"), Tree.path(QStringLiteral("b/copy.mp3"))},
                                {Opts("-c:a libvorbis -q:a 4"), Tree.path(QStringLiteral("b/copy.ogg"))}}));
  const QByteArray OtherPiece = PieceWav(10, 15);
  auto E = Scan(cmSameMusic);
  ASSERT_EQ(Groups(*E).size(), 1u);
  E->AutoSelect(TScanResults::smSelectAllLeaveOriginalName);
  PFileItem Mp3 = nullptr, Ogg = nullptr;
  for (int K = 0; K < E->ItemCount(); ++K) {
    if (Rel(E->Item(K)) == QStringLiteral("b/copy.mp3")) Mp3 = E->Item(K);
    if (Rel(E->Item(K)) == QStringLiteral("b/copy.ogg")) Ogg = E->Item(K);
  }
  ASSERT_TRUE(Mp3 && Ogg);
  // Unchanged: the copy goes.
  DeleteItemFile(E.get(), Mp3, true);
  EXPECT_EQ(GetLastActionError(), 0);
  EXPECT_FALSE(QFile::exists(Tree.path(QStringLiteral("b/copy.mp3"))));
  // The kept file now holds another piece (same size, its time put back): the other copy stays, with the reason.
  EditInPlaceKeepingTime(Original, OtherPiece);
  DeleteItemFile(E.get(), Ogg, true);
  EXPECT_NE(GetLastActionError(), 0);
  EXPECT_TRUE(QFile::exists(Tree.path(QStringLiteral("b/copy.ogg"))));
}

TEST(SoundGuard, BothFilesAreDecodedAgainAndMustStillMatch) {
  if (Ffmpeg().isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir D;
  const auto Write = [&D](const QString& Name, const QByteArray& Bytes) {
    QFile F(D.filePath(Name));
    EXPECT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(Bytes);
    return D.filePath(Name);
  };
  const QString Kept = Write(QStringLiteral("kept.wav"), PieceWav(21, 12));
  const QString Other = Write(QStringLiteral("other.wav"), PieceWav(22, 12));
  const QString Copy = D.filePath(QStringLiteral("copy.ogg"));
  ASSERT_TRUE(Encode(Kept, {{Opts("-ss 1.5 -c:a libvorbis -q:a 2"), Copy}}));
  TSoundFacts K, C, O;
  QString Why;
  ASSERT_TRUE(ReadSoundFacts(QFile::encodeName(Kept), K, Why)) << Why.toStdString();
  ASSERT_TRUE(ReadSoundFacts(QFile::encodeName(Copy), C, Why)) << Why.toStdString();
  ASSERT_TRUE(ReadSoundFacts(QFile::encodeName(Other), O, Why)) << Why.toStdString();
  // The cut is found: the copy starts 1.5 s (about 12 items) into the original.
  const TSoundMatch M = MatchSounds(K, C, 0, true);
  EXPECT_GE(M.Similarity, SoundLevelBound(0));
  EXPECT_NEAR(M.Offset, -12, 1);
  EXPECT_LT(MatchSounds(K, O, 0, true).Similarity, SoundLevelBound(SoundLevels - 1));

  TSoundInfo KI, CI;
  KI.Print = K.Print;
  CI.Print = C.Print;
  const QByteArray KP = QFile::encodeName(Kept), CP = QFile::encodeName(Copy), OP = QFile::encodeName(Other);
  EXPECT_EQ(SoundsStillGrouped(CP, C.Identity, &CI, KP, K.Identity, &KI, 1, Why), 0);
  // Without the scan's prints (a loaded list) the two must still match; another piece does not.
  EXPECT_EQ(SoundsStillGrouped(CP, C.Identity, nullptr, KP, K.Identity, nullptr, 1, Why), 0);
  EXPECT_EQ(SoundsStillGrouped(OP, O.Identity, nullptr, KP, K.Identity, nullptr, 1, Why), ESTALE);
  // A print that is not the one grouped, or a file that is not the one of the identity, is refused.
  TSoundInfo Wrong = CI;
  Wrong.Print[3] ^= 0xF0F0;
  EXPECT_EQ(SoundsStillGrouped(CP, C.Identity, &Wrong, KP, K.Identity, &KI, 1, Why), ESTALE);
  EXPECT_EQ(SoundsStillGrouped(CP, O.Identity, &CI, KP, K.Identity, &KI, 1, Why), ESTALE);
  EXPECT_FALSE(Why.isEmpty());
}

// The index finds each family among many unrelated prints, and groups nothing else.
TEST(SoundGroups, FamiliesAreFoundThroughTheIndexAmongManyPrints) {
  QRandomGenerator R(17);
  std::vector<TSoundFacts> Facts;
  std::vector<int> Family;
  const auto Random = [&R](int Items) {
    TSoundFacts F;
    F.DurationMs = static_cast<int>(Items / PrintItemsPerSecond() * 1000);
    for (int K = 0; K < Items; ++K) F.Print.push_back(R.generate());
    return F;
  };
  for (int f = 0; f < 20; ++f) {
    const TSoundFacts Base = Random(600);
    for (int k = 0; k < 3; ++k) {
      TSoundFacts V = Base;
      // Shifted by up to 16 items (about 2 s cut at the start) and 3 % of the bits flipped.
      V.Print.erase(V.Print.begin(), V.Print.begin() + 8 * k);
      V.DurationMs -= static_cast<int>(8 * k / PrintItemsPerSecond() * 1000);
      for (auto& Item : V.Print)
        for (int b = 0; b < 32; ++b)
          if (R.bounded(100) < 3) Item ^= 1u << b;
      V.Bitrate = 128000 * (k + 1);
      Facts.push_back(V);
      Family.push_back(f);
    }
  }
  for (int n = 0; n < 2000; ++n) {
    Facts.push_back(Random(600));
    Family.push_back(-1 - n);
  }
  std::vector<const TSoundFacts*> P;
  for (const auto& F : Facts) P.push_back(&F);
  const auto Groups = GroupSounds(P, DefaultSoundLevel, [&](std::size_t A, std::size_t B) {
    return BetterCopy(Facts[A], Facts[B]) > 0;
  });
  ASSERT_EQ(Groups.size(), 20u);
  for (const TSoundGroup& G : Groups) {
    ASSERT_EQ(G.size(), 3u);
    for (const TSoundMember& M : G) EXPECT_EQ(Family[M.Index], Family[G[0].Index]);
    // The highest bitrate is kept.
    EXPECT_EQ(Facts[G[0].Index].Bitrate, 3 * 128000);
  }
}

}  // namespace
}  // namespace twinlark::test
