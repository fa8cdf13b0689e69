// ID3v2 reader on byte-built tags: header size rules, the frame walk's limits and the text encodings.
#include "engine/tags/ID3v2.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

using twinlark::test::TempTree;

namespace {

QByteArray synchsafe(uint32_t n) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[3 - i] = char((n >> (7 * i)) & 0x7F);
  return b;
}

QByteArray be32(uint32_t n) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[3 - i] = char((n >> (8 * i)) & 0xFF);
  return b;
}

// A version 3 frame (big-endian size) or a version 4 frame (synchsafe size).
QByteArray frame(int version, const char* id, const QByteArray& data, char flags2 = 0) {
  return QByteArray(id, 4) + (version == 4 ? synchsafe(data.size()) : be32(data.size())) + QByteArray(1, '\0') +
         QByteArray(1, flags2) + data;
}

QByteArray latin1Text(const char* s) { return QByteArray(1, '\0') + QByteArray(s); }

QByteArray tag(int version, const QByteArray& frames, int padding = 32, char flags = 0) {
  const QByteArray body = frames + QByteArray(padding, '\0');
  return QByteArray("ID3") + char(version) + char(0) + flags + synchsafe(body.size()) + body;
}

struct Read {
  bool ok;
  TID3v2 r;
};

Read readBytes(TempTree& t, const QByteArray& bytes) {
  Read out{false, {}};
  out.ok = out.r.ReadFromFile(t.write("f.mp3", bytes + QByteArray(64, '\x55')));
  return out;
}

TEST(ID3v2, HeaderRules) {
  TempTree t;
  TID3v2 r;
  EXPECT_FALSE(r.ReadFromFile(t.write("short", "ID3\x03")));
  EXPECT_FALSE(r.ReadFromFile(t.path("missing")));

  auto plain = readBytes(t, QByteArray(20, 'x'));
  EXPECT_TRUE(plain.ok);
  EXPECT_FALSE(plain.r.Exists());
  EXPECT_EQ(plain.r.Size(), 0);

  // Declared size beyond the file: exists, size 0, no fields.
  auto past = readBytes(t, QByteArray("ID3\x03\x00\x00", 6) + synchsafe(1 << 20) + frame(3, "TIT2", latin1Text("X")));
  EXPECT_TRUE(past.r.Exists());
  EXPECT_EQ(past.r.Size(), 0);
  EXPECT_TRUE(past.r.Title().isEmpty());

  // Version 5: exists, size computed, fields not read.
  const QByteArray v5 = tag(5, frame(3, "TIT2", latin1Text("X")));
  auto five = readBytes(t, v5);
  EXPECT_TRUE(five.r.Exists());
  EXPECT_EQ(five.r.VersionID(), 5);
  EXPECT_EQ(five.r.Size(), v5.size());
  EXPECT_TRUE(five.r.Title().isEmpty());

  // The footer flag adds 10 bytes.
  const QByteArray withFooter = tag(4, frame(4, "TIT2", latin1Text("X")), 32, 0x10);
  auto footer = readBytes(t, withFooter + QByteArray(10, '\0'));
  EXPECT_EQ(footer.r.Size(), withFooter.size() + 10);
  EXPECT_EQ(footer.r.Title(), QStringLiteral("X"));
}

TEST(ID3v2, FrameWalkAndSlots) {
  TempTree t;
  // First TIT2 wins; empty TALB falls back to TOAL; TRCK 5/12; TCON (17)Rock; year from TYER.
  auto a = readBytes(t, tag(3, frame(3, "TIT2", latin1Text("First")) + frame(3, "TIT2", latin1Text("Second")) +
                                   frame(3, "TALB", latin1Text("")) + frame(3, "TOAL", latin1Text("Original")) +
                                   frame(3, "TRCK", latin1Text("5/12")) + frame(3, "TCON", latin1Text("(17)Rock")) +
                                   frame(3, "TYER", latin1Text("1999")) + frame(3, "TOPE", latin1Text("Orig Art"))));
  EXPECT_EQ(a.r.Title(), QStringLiteral("First"));
  EXPECT_EQ(a.r.Album(), QStringLiteral("Original"));
  EXPECT_EQ(a.r.Artist(), QStringLiteral("Orig Art"));
  EXPECT_EQ(a.r.Track(), 5);
  EXPECT_EQ(a.r.Genre(), QStringLiteral("Rock"));
  EXPECT_EQ(a.r.Year(), QStringLiteral("1999"));

  // Track A5 gives 0; genre "(17)" alone is empty; "Rock" stays; year from the first 4 characters of TDRC.
  auto b = readBytes(t, tag(4, frame(4, "TRCK", latin1Text("A5")) + frame(4, "TCON", latin1Text("(17)")) +
                                   frame(4, "TDRC", latin1Text("2011-05-01"))));
  EXPECT_EQ(b.r.Track(), 0);
  EXPECT_TRUE(b.r.Genre().isEmpty());
  EXPECT_EQ(b.r.Year(), QStringLiteral("2011"));
  auto c = readBytes(t, tag(3, frame(3, "TCON", latin1Text("Rock"))));
  EXPECT_EQ(c.r.Genre(), QStringLiteral("Rock"));

  // An extended header (first byte zero) stops the walk; so does padding.
  auto ext = readBytes(t, QByteArray("ID3\x03\x00\x40", 6) + synchsafe(60) + QByteArray(10, '\0') +
                              frame(3, "TIT2", latin1Text("Hidden")) + QByteArray(36, '\0'));
  EXPECT_TRUE(ext.r.Exists());
  EXPECT_TRUE(ext.r.Title().isEmpty());

  // A 600-byte title keeps its first 500 bytes (encoding byte included, trimmed away).
  auto longTitle = readBytes(t, tag(3, frame(3, "TIT2", latin1Text(QByteArray(599, 'a').constData()))));
  EXPECT_EQ(longTitle.r.Title(), QString(499, u'a'));

  // A compressed frame (version 3 flag) is not stored; a negative version 3 size ends the walk.
  auto comp = readBytes(t, tag(3, frame(3, "TIT2", latin1Text("Zipped"), char(0x80)) + frame(3, "TPE1", latin1Text("A"))));
  EXPECT_TRUE(comp.r.Title().isEmpty());
  EXPECT_EQ(comp.r.Artist(), QStringLiteral("A"));
  auto neg = readBytes(t, tag(3, QByteArray("TIT2") + be32(0xFFFFFFF0u) + QByteArray(2, '\0') + latin1Text("X")));
  EXPECT_TRUE(neg.r.Exists());
  EXPECT_TRUE(neg.r.Title().isEmpty());
}

TEST(ID3v2, TextEncodings) {
  TempTree t;
  const QByteArray utf16le = QByteArray("\x01\xFF\xFE", 3) + QByteArray("B\0j\0\xF6\0r\0k\0\0\0", 12);
  const QByteArray utf16beBom = QByteArray("\x01\xFE\xFF", 3) + QByteArray("\0B\0j\0\xF6\0r\0k", 10);
  const QByteArray utf16be = QByteArray("\x02", 1) + QByteArray("\0S\0i\0g\0u\0r", 10);
  const QByteArray utf8 = QByteArray("\x03") + QByteArray("Caf\xC3\xA9\0", 6);
  const QByteArray cp1252 = QByteArray(1, '\0') + QByteArray("\x93Quoted\x94 caf\xE9");
  auto r = readBytes(t, tag(4, frame(4, "TIT2", utf16le) + frame(4, "TPE1", utf16beBom) + frame(4, "TALB", utf16be) +
                                   frame(4, "TCON", utf8) + frame(4, "TYER", cp1252)));
  EXPECT_EQ(r.r.Title(), QString::fromUtf8("Bj\u00f6rk"));
  EXPECT_EQ(r.r.Artist(), QString::fromUtf8("Bj\u00f6rk"));
  EXPECT_EQ(r.r.Album(), QStringLiteral("Sigur"));
  EXPECT_EQ(r.r.Genre(), QString::fromUtf8("Caf\u00e9"));
  EXPECT_EQ(r.r.Year(), QString::fromUtf8("\u201cQuoted\u201d caf\u00e9"));
}

TEST(ID3v2, Version22Frames) {
  TempTree t;
  auto f22 = [](const char* id, const char* text) {
    const QByteArray d = latin1Text(text);
    return QByteArray(id, 3) + char(0) + char(d.size() >> 8) + char(d.size() & 0xFF) + d;
  };
  auto r = readBytes(t, tag(2, f22("TT2", "") + f22("TT1", "Group") + f22("TP1", "Art") + f22("TRK", "-1") +
                                   f22("TOR", "1975")));
  EXPECT_EQ(r.r.Title(), QStringLiteral("Group"));
  EXPECT_EQ(r.r.Artist(), QStringLiteral("Art"));
  EXPECT_EQ(r.r.Track(), 65535);  // kept in 16 bits: a negative number wraps
  EXPECT_EQ(r.r.Year(), QStringLiteral("1975"));
}

TEST(ID3v2, AudioStartsAfterTheLastTagInARow) {
  TempTree t;
  const QByteArray first = tag(3, frame(3, "TIT2", latin1Text("First"))), second = tag(4, frame(4, "TIT2", latin1Text("Second")));
  // A header with a size byte of 8 bits is not a tag; neither is one that would end beyond the file.
  const QByteArray notSynchsafe = QByteArray("ID3\x03\x00\x00\x00\x00\x80\x10", 10);
  const QByteArray tooLong = QByteArray("ID3\x03\x00\x00", 6) + synchsafe(1 << 20);
  const struct {
    const char* name;
    QByteArray bytes;
    int64_t start;
  } cases[] = {{"one tag", first, first.size()},
               {"two tags", first + second, first.size() + second.size()},
               {"three tags", first + second + first, 2 * first.size() + second.size()},
               {"malformed second", first + notSynchsafe, first.size()},
               {"second beyond the file", first + tooLong, first.size()},
               {"no tag", QByteArray(20, 'x'), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readBytes(t, c.bytes);
    EXPECT_EQ(r.r.AudioStart(), c.start);
    // Size and fields stay those of the first tag.
    if (r.r.Exists()) {
      EXPECT_EQ(r.r.Size(), first.size());
      EXPECT_EQ(r.r.Title(), QStringLiteral("First"));
    }
  }
}

// A tag of hundreds of thousands of empty frames is walked to its end, and the walk stops once every frame the
// comparison reads is there: what it keeps are the first frames of each kind, wherever they stand.
TEST(ID3v2, EmptyFramesInTheirThousandsAreWalkedToTheFramesAfterThem) {
  TempTree t;
  const QByteArray empty = frame(3, "TXXX", {});
  auto a = readBytes(t, tag(3, frame(3, "TIT2", latin1Text("Title")) + empty.repeated(200000) +
                                   frame(3, "TPE1", latin1Text("Artist")) + frame(3, "TIT2", latin1Text("Later"))));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.r.Title(), QStringLiteral("Title"));
  EXPECT_EQ(a.r.Artist(), QStringLiteral("Artist"));
}

}  // namespace
