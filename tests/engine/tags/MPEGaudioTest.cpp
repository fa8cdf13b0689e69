// MPEG audio reader on synthetic frame streams: frame length, the candidate window of a chunk, Xing and VBRI
// headers, the validity limits and the audio range between the tags.
#include "engine/tags/MPEGaudio.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

using twinlark::test::TempTree;

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz, stereo; b3 0xC0 makes it mono.
QByteArray header(bool padding = false, uint8_t b3 = 0x00) {
  return QByteArray("\xFF\xFB", 2) + char(padding ? 0x92 : 0x90) + char(b3);
}

QByteArray frames(int count, uint8_t b3 = 0x00) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += header(false, b3) + QByteArray(413, '\0');
  return out;
}

QByteArray be32(uint32_t n) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[3 - i] = char((n >> (8 * i)) & 0xFF);
  return b;
}

// A stream whose first frame carries a Xing header (at offset 36 for MPEG-1 stereo).
QByteArray xingStream(uint32_t frameCount, uint32_t bytes) {
  QByteArray s = frames(20);
  s.replace(36, 16, QByteArray("Xing") + be32(3) + be32(frameCount) + be32(bytes));
  return s;
}

TEST(MPEGaudio, FrameLengthFromHeader) {
  FrameData f;
  TMPEGaudio::DecodeHeader(reinterpret_cast<const uint8_t*>(header().constData()), f);
  EXPECT_EQ(TMPEGaudio::FrameLength(f), 417);
  TMPEGaudio::DecodeHeader(reinterpret_cast<const uint8_t*>(header(true).constData()), f);
  EXPECT_EQ(TMPEGaudio::FrameLength(f), 418);
  // MPEG-2 Layer III 32 kbit/s at 16,000 Hz: 72 * 32000 / 16000 = 144.
  const uint8_t m2[4] = {0xFF, 0xF3, 0x48, 0xC4};
  TMPEGaudio::DecodeHeader(m2, f);
  EXPECT_EQ(TMPEGaudio::FrameSampleRate(f), 16000);
  EXPECT_EQ(TMPEGaudio::FrameLength(f), 144);
  // Free format (bit-rate index 0), index 15, sampling index 3 and emphasis 2 are not headers.
  for (const auto& bad : {QByteArray("\xFF\xFB\x00\x00", 4), QByteArray("\xFF\xFB\xF0\x00", 4),
                          QByteArray("\xFF\xFB\x9C\x00", 4), QByteArray("\xFF\xFB\x90\x02", 4),
                          QByteArray("\xFF\xEB\x90\x00", 4), QByteArray("\xFF\xF9\x90\x00", 4)})
    EXPECT_FALSE(TMPEGaudio::IsFrameHeader(reinterpret_cast<const uint8_t*>(bad.constData())));
}

struct Measure {
  const char* name;
  QByteArray data;
  bool valid;
  int bitRate;
  double duration;
};

TEST(MPEGaudio, MeasuresTable) {
  TempTree t;
  const Measure cases[] = {
      {"cbr", frames(20), true, 128, 20 * 417 * 8 / 128000.0},
      {"xing frames 0 ignored", xingStream(0, 999), true, 128, 20 * 417 * 8 / 128000.0},
      {"xing", xingStream(100, 41700), true, 128, 100 * 144 * 8 / 44100.0},
      {"xing 448", xingStream(44100, 448u * 144000u), true, 448, 1152},
      {"xing 449", xingStream(44100, 449u * 144000u), false, 449, 1152},
      {"xing 8", xingStream(44100, 8u * 144000u), true, 8, 1152},
      {"exactly 0.1 s", frames(4).left(1600), true, 128, 0.1},
      {"under 0.1 s", frames(4).left(1599), false, 128, 1599 * 8 / 128000.0},
      {"single header only", header() + QByteArray(3000, '\0'), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMPEGaudio r;
    ASSERT_TRUE(r.ReadFromFile(t.write("f.mp3", c.data)));
    EXPECT_EQ(r.Valid(), c.valid);
    EXPECT_EQ(r.BitRate(), c.bitRate);
    EXPECT_NEAR(r.Duration(), c.duration, 1e-9);
  }
}

TEST(MPEGaudio, MonoVbriIsNotAtTheMonoOffset) {
  TempTree t;
  QByteArray s = frames(20, 0xC0);
  s.replace(36, 18, QByteArray("VBRI") + QByteArray(6, '\0') + be32(41700) + be32(100));
  TMPEGaudio r;
  ASSERT_TRUE(r.ReadFromFile(t.write("f.mp3", s)));
  EXPECT_FALSE(r.VBR().Found);
  EXPECT_EQ(r.BitRate(), 128);
  // At the stereo offset the same header is read: bytes 10, frames 14 bytes after its first character.
  s = frames(20);
  s.replace(36, 18, QByteArray("VBRI") + QByteArray(6, '\0') + be32(41700) + be32(100));
  ASSERT_TRUE(r.ReadFromFile(t.write("g.mp3", s)));
  EXPECT_TRUE(r.VBR().Found);
  EXPECT_EQ(r.VBR().Frames, 100);
  EXPECT_EQ(r.VBR().Bytes, 41700);
}

TEST(MPEGaudio, FrameOutsideTheCandidateWindowIsNotTaken) {
  TempTree t;
  // Frames from offset 2000: the chunk's candidates end at 1729, so the first frame found lies in the second
  // chunk (from 3458): 2000 + 4 * 417 = 3668.
  TMPEGaudio r;
  ASSERT_TRUE(r.ReadFromFile(t.write("f.mp3", QByteArray(2000, '\0') + frames(20))));
  EXPECT_TRUE(r.Frame().Found);
  EXPECT_EQ(r.Frame().Position, 3668);
  EXPECT_EQ(r.MPEGStart(), 3668);
}

TEST(MPEGaudio, AudioRangeExcludesTheTags) {
  TempTree t;
  // A 100,000-byte ID3v2 tag and an ID3v1 tag: only the frames count for the CBR duration.
  const int tagBody = 100000 - 10;
  QByteArray id3 = QByteArray("ID3\x03\x00\x00", 6);
  for (int i = 3; i >= 0; --i) id3 += char((tagBody >> (7 * i)) & 0x7F);
  id3 += QByteArray(tagBody, '\0');
  const QByteArray v1 = QByteArray("TAG") + QByteArray(125, '\0');
  TMPEGaudio r;
  ASSERT_TRUE(r.ReadFromFile(t.write("f.mp3", id3 + frames(50) + v1)));
  EXPECT_TRUE(r.Valid());
  EXPECT_EQ(r.MPEGStart(), 100000);
  EXPECT_EQ(r.MPEGEnd(), 100000 + 50 * 417);
  EXPECT_NEAR(r.Duration(), 50 * 417 * 8 / 128000.0, 1e-9);
  EXPECT_TRUE(r.ID3v2().Exists());
  EXPECT_TRUE(r.ID3v1().Exists());

  // No frames at all: everything, tags included, is reset.
  ASSERT_TRUE(r.ReadFromFile(t.write("g.mp3", id3 + QByteArray(5000, '\0') + v1)));
  EXPECT_FALSE(r.Frame().Found);
  EXPECT_FALSE(r.ID3v2().Exists());
  EXPECT_FALSE(r.ID3v1().Exists());
  EXPECT_FALSE(r.Valid());
  EXPECT_FALSE(r.ReadFromFile(t.path("missing.mp3")));
}

TEST(MPEGaudio, FramesInsideASecondTagAreNoAudio) {
  TempTree t;
  // A tag with a title, then a second tag whose picture bytes hold a run of 32 kbit/s frame headers (104 bytes
  // apart), then 12 s of 128 kbit/s audio.
  const auto synchsafe = [](uint32_t n) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[3 - i] = char((n >> (7 * i)) & 0x7F);
    return b;
  };
  const auto tag = [&](const QByteArray& frameId, const QByteArray& data) {
    const QByteArray body = frameId + be32(uint32_t(data.size())) + QByteArray(2, '\0') + data + QByteArray(64, '\0');
    return QByteArray("ID3\x03\x00\x00", 6) + synchsafe(uint32_t(body.size())) + body;
  };
  QByteArray picture = QByteArray("\0image/jpeg\0\x03\0", 14);
  for (int i = 0; i < 12; ++i) picture += QByteArray("\xFF\xFB\x10\x00", 4) + QByteArray(100, '\0');
  const QByteArray first = tag("TIT2", QByteArray("\0Song", 5)), second = tag("APIC", picture);
  const int audioFrames = 460;  // 460 * 417 bytes at 128 kbit/s: 11.99 s
  TMPEGaudio r;
  ASSERT_TRUE(r.ReadFromFile(t.write("f.mp3", first + second + frames(audioFrames))));
  EXPECT_TRUE(r.Valid());
  EXPECT_EQ(r.MPEGStart(), first.size() + second.size());
  EXPECT_EQ(r.BitRate(), 128);
  EXPECT_NEAR(r.Duration(), audioFrames * 417 * 8 / 128000.0, 1e-9);
  EXPECT_EQ(r.ID3v2().Title(), QStringLiteral("Song"));
}

}  // namespace
