// Cut and damaged copies of every audio fixture: each reader must return (valid or not) without crashing,
// hanging or allocating what the file cannot hold. The variants are deterministic and few, so the loop stays
// cheap.
#include "engine/tags/APETag.h"
#include "engine/tags/FLACfile.h"
#include "engine/tags/ID3v1.h"
#include "engine/tags/ID3v2.h"
#include "engine/tags/MPEGaudio.h"
#include "engine/tags/OggVorbis.h"
#include "engine/tags/RMFile.h"
#include "engine/tags/WMAfile.h"
#include "engine/tags/zuqAudioTag.h"
#include "engine/tags/zuqMP4Tags.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using twinlark::test::TempTree;

namespace {

// Reads a file through every reader and every property; the results are not checked here.
void readEverything(const QString& f) {
  TID3v2 v2;
  v2.ReadFromFile(f);
  TID3v1 v1;
  v1.ReadFromFile(f);
  TAPETag ape;
  ape.ReadFromFile(f);
  TMPEGaudio mpa;
  mpa.ReadFromFile(f);
  (void)mpa.Valid();
  TFLACfile flac;
  flac.ReadFromFile(f);
  (void)flac.Duration();
  TOggVorbis ogg;
  ogg.ReadFromFile(f);
  (void)ogg.Valid();
  TWMAfile wma;
  wma.ReadFromFile(f);
  TRealMediaFile rm;
  rm.ReadFromFile(f);
  TMP4Tags mp4;
  mp4.ReadFromFile(f);
  QStringList list;
  QString key;
  BuildMusicTagKey(f, &list, false, key,
                   TMusicTagsOptions{mtTitle, mtArtist, mtAlbum, mtTrack, mtYear, mtGenre, mtDuration, mtBitRate});
}

uint32_t next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

TEST(DamagedFiles, CutAndFlippedFixturesNeverCrashOrHang) {
  const QDir dir(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags"));
  const QStringList names = dir.entryList(QDir::Files, QDir::Name);
  ASSERT_FALSE(names.isEmpty());
  TempTree t;
  uint32_t seed = 12345;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QFile in(dir.filePath(name));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray data = in.readAll();
    const qsizetype n = data.size();
    const QString f = t.path(QStringLiteral("variant"));

    // Cuts: at the start, inside every header area, in the middle and near the end.
    for (qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(3), qsizetype(9), qsizetype(10), qsizetype(27),
                          qsizetype(42), qsizetype(60), qsizetype(200), n / 3, n / 2, n - 129, n - 32, n - 1}) {
      if (cut < 0 || cut > n) continue;
      t.write(QStringLiteral("variant"), data.left(cut));
      readEverything(f);
    }
    // Damage: single flipped bytes and four-byte runs set to values that make hostile sizes and counts.
    static const uint32_t kWords[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00000000u, 0x80000000u, 0x0000FFFFu, 0x00000001u};
    for (int k = 0; k < 40 && n > 8; ++k) {
      QByteArray d = data;
      const qsizetype pos = qsizetype(next(seed) % uint32_t(n - 4));
      if (k % 2 == 0) {
        d[pos] = char(d[pos] ^ char(1 + next(seed) % 255));
      } else {
        const uint32_t w = kWords[next(seed) % 6];
        for (int i = 0; i < 4; ++i) d[pos + i] = char((w >> (8 * i)) & 0xFF);
      }
      t.write(QStringLiteral("variant"), d);
      readEverything(f);
    }
  }
}

TEST(DamagedFiles, FoldersDevicesPipesAndMissingFilesAreRejected) {
  TempTree t;
  // A FIFO with no writer: opening it the plain way would wait for ever.
  ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("pipe.mp3")).constData(), 0600), 0);
  for (const QString& f : {t.root(), t.path("missing.mp3"), QStringLiteral("/dev/null"), t.path("pipe.mp3")}) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_EQ(TAudioParserClass::Recognize(f), nullptr);
    TMPEGaudio mpa;
    EXPECT_FALSE(mpa.ReadFromFile(f));
    TID3v2 v2;
    EXPECT_FALSE(v2.ReadFromFile(f));
    readEverything(f);
  }
}

}  // namespace
