// AAC encodes in MP4 containers (movie atom first and last, tone and noise, several bit rates) are recognised
// as MP4 with their tags, also when their media data holds what looks like MPEG frame syncs; a frame sync
// counts only when the frames after it belong to the same stream.
#include "engine/tags/MPEGaudio.h"
#include "engine/tags/zuqAudioTag.h"

#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using twinlark::test::TempTree;

namespace {

QString encode(const char* name) {
  return QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/encodes/") + QLatin1String(name);
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz, stereo: 417 bytes a frame.
const QByteArray kSync("\xFF\xFB\x90\x00", 4);
constexpr int kFrame = 417;

// Offset of the media data's content ("mdat" at the top level).
qsizetype mdatContent(const QByteArray& d) {
  qsizetype p = 0;
  while (p + 8 <= d.size()) {
    const uint32_t size = (uint32_t(uint8_t(d[p])) << 24) | (uint32_t(uint8_t(d[p + 1])) << 16) |
                          (uint32_t(uint8_t(d[p + 2])) << 8) | uint32_t(uint8_t(d[p + 3]));
    if (d.mid(p + 4, 4) == "mdat") return p + 8;
    if (size < 8) break;
    p += size;
  }
  return -1;
}

// Writes count frame headers, kFrame bytes apart, over the bytes at the start of the first candidate window of
// the MPEG search that lies inside the media data (windows start every 3,458 bytes).
QByteArray plantSyncs(QByteArray d, int count) {
  const qsizetype content = mdatContent(d);
  EXPECT_GT(content, 0);
  const qsizetype at = (content / 3458 + 1) * 3458 + 10;
  for (int i = 0; i < count; ++i) d.replace(at + i * kFrame, 4, kSync);
  return d;
}

struct Encode {
  const char* file;
  const char* bitRate;
};

// As ffmpeg writes them (tools/fixtures/make-m4a-encodes.sh): "last" is its default, the movie atom after the
// media data; "first" is +faststart.
const Encode kEncodes[] = {
    {"tone-32k-last.m4a", "32"},        {"tone-32k-first.m4a", "32"},   {"tone-128k-last.m4a", "128"},
    {"noise-64k-last.m4a", "64"},       {"noise-64k-first.m4a", "64"},  {"noise-160k-last.m4a", "160"},
    {"noise-mono-48k-first.m4a", "48"},
};

void expectTags(const QString& path, const char* bitRate) {
  const auto p = TAudioParserClass::Recognize(path);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FormatName(), QStringLiteral("MP4"));
  EXPECT_EQ(p->Title(), QStringLiteral("Encoded Song"));
  EXPECT_EQ(p->Artist(), QStringLiteral("Encoded Artist"));
  EXPECT_EQ(p->Album(), QStringLiteral("Encoded Album"));
  EXPECT_EQ(p->Track(), QStringLiteral("4"));
  EXPECT_EQ(p->Year(), QStringLiteral("2019"));
  EXPECT_EQ(p->Genre(), QStringLiteral("Electronic"));
  EXPECT_EQ(p->Duration(), QStringLiteral("2"));
  EXPECT_EQ(p->BitRate(), QLatin1String(bitRate));

  // The music-tag comparison's key, as the scan builds it.
  QStringList list;
  QString key;
  BuildMusicTagKey(path, &list, true, key, TMusicTagsOptions{mtTitle, mtArtist, mtAlbum});
  EXPECT_EQ(key, QStringLiteral("Encoded SongEncoded ArtistEncoded Album"));
  EXPECT_TRUE(list.contains(QStringLiteral("Duration=2")));
}

TEST(MP4Recognition, EncodesAreReadAsMP4WithTheirTags) {
  TempTree t;
  for (const auto& e : kEncodes) {
    SCOPED_TRACE(e.file);
    expectTags(encode(e.file), e.bitRate);
    // The same media data with a false frame sync in it: two headers at frame distance, as the MPEG search
    // used to take; and a whole run of frames, which only the container's "ftyp" tells apart.
    const QByteArray d = readAll(encode(e.file));
    for (int syncs : {2, 6}) {
      SCOPED_TRACE(syncs);
      expectTags(t.write(QStringLiteral("planted.m4a"), plantSyncs(d, syncs)), e.bitRate);
    }
  }
}

TEST(MP4Recognition, FalseFrameSyncInOtherFormatsIsNotMPEG) {
  TempTree t;
  // A FLAC file whose audio holds two headers at frame distance stays FLAC.
  QByteArray flac = readAll(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/tagged.flac"));
  const qsizetype at = 3458 * 2 + 20;
  ASSERT_GT(flac.size(), at + kFrame + 4);
  flac.replace(at, 4, kSync);
  flac.replace(at + kFrame, 4, kSync);
  const auto p = TAudioParserClass::Recognize(t.write(QStringLiteral("f.flac"), flac));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FormatName(), QStringLiteral("FLAC"));
  EXPECT_EQ(p->Title(), QStringLiteral("Flac Song"));
}

struct ChainCase {
  const char* name;
  QByteArray data;
  bool found;
};

QByteArray frames(int count, const QByteArray& head = kSync) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += head + QByteArray(kFrame - 4, '\0');
  return out;
}

TEST(MPEGaudio, FrameSyncCountsOnlyWhenItsStreamFollows) {
  TempTree t;
  const QByteArray noise = twinlark::test::RandomBytes(20000, 11);
  // MPEG-1 Layer II at 128 kbit/s and 44,100 Hz has the same frame length as Layer III.
  const QByteArray layer2("\xFF\xFD\x90\x00", 4);
  // 48,000 Hz: 384 bytes a frame, so the run of 417-byte frames breaks after the first.
  const QByteArray rate48("\xFF\xFB\x94\x00", 4);
  const QByteArray v1 = QByteArray("TAG") + QByteArray(125, '\0');
  const ChainCase cases[] = {
      {"two headers in noise", frames(2) + noise, false},
      {"next frame of another layer", frames(1) + frames(1, layer2) + frames(3) + noise, false},
      {"next frame of another rate", frames(1) + frames(1, rate48) + noise, false},
      {"four frames in a row", frames(4) + noise, true},
      {"short stream up to the file's end", frames(3), true},
      {"short stream up to the ID3v1 tag", frames(3) + v1, true},
      {"false pair first, stream later", frames(2) + QByteArray(300, '\x11') + frames(10), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMPEGaudio r;
    ASSERT_TRUE(r.ReadFromFile(t.write(QStringLiteral("f.mp3"), c.data)));
    EXPECT_EQ(r.Frame().Found, c.found);
  }
  TMPEGaudio r;
  ASSERT_TRUE(r.ReadFromFile(t.write(QStringLiteral("g.mp3"), frames(2) + QByteArray(300, '\x11') + frames(10))));
  EXPECT_EQ(r.Frame().Position, 2 * kFrame + 300);
}

}  // namespace
