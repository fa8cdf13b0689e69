// FLAC, Ogg Vorbis, MP4, WMA and RealMedia readers on byte-built files: the field rules of each format and
// the limits that keep damaged sizes and counts inside the file.
#include "engine/tags/FLACfile.h"
#include "engine/tags/OggVorbis.h"
#include "engine/tags/RMFile.h"
#include "engine/tags/WMAfile.h"
#include "engine/tags/zuqMP4Tags.h"
#include "engine/tags/zuqTagIO.h"

#include "support/TestEnv.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <gtest/gtest.h>

using twinlark::test::TempTree;

namespace {

QByteArray le(uint64_t v, int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}
QByteArray be(uint64_t v, int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[n - 1 - i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

QByteArray vorbisComment(const QList<QByteArray>& fields, uint32_t count = UINT32_MAX) {
  QByteArray c = le(6, 4) + "vendor" + le(count == UINT32_MAX ? fields.size() : count, 4);
  for (const auto& f : fields) c += le(f.size(), 4) + f;
  return c;
}

// ---- FLAC

QByteArray streamInfo(uint32_t sampleRate, int channels, int bits, uint32_t samples) {
  QByteArray s(34, '\0');
  s[10] = char(sampleRate >> 12);
  s[11] = char((sampleRate >> 4) & 0xFF);
  s[12] = char(((sampleRate & 0xF) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
  s[13] = char(((bits - 1) & 0xF) << 4);
  s.replace(14, 4, be(samples, 4));
  return s;
}

struct Block {
  int type;
  QByteArray data;
};

QByteArray flac(const QList<Block>& blocks, int audioBytes = 16000) {
  QByteArray f = "fLaC";
  QList<Block> all = {{0, streamInfo(44100, 2, 16, 441000)}};
  all += blocks;
  for (int i = 0; i < all.size(); ++i) {
    const bool last = i == all.size() - 1;
    f += char((last ? 0x80 : 0) | all[i].type) + be(all[i].data.size(), 3) + all[i].data;
  }
  return f + QByteArray(audioBytes, '\x5A');
}

TEST(FLACfile, CommentRulesAndBlocks) {
  TempTree t;
  TFLACfile r;
  const QByteArray comment =
      vorbisComment({"title=Lower Case", "ARTIST=First", "ARTIST=Second", "TRACKNUMBER=3/12", "DATE=2012", "NOEQUALS",
                     "GENRE=Caf\xC3\xA9"});
  // A PICTURE block (6) and an unknown block type are skipped by their length.
  ASSERT_TRUE(r.ReadFromFile(t.write("a.flac", flac({{6, QByteArray(300, 'p')}, {4, comment}, {42, "xyz"}, {1, QByteArray(50, '\0')}}))));
  EXPECT_TRUE(r.Valid());
  EXPECT_TRUE(r.Exists());
  EXPECT_EQ(r.Title, QStringLiteral("Lower Case"));
  EXPECT_EQ(r.Artist, QStringLiteral("First"));
  EXPECT_EQ(r.TrackString, QStringLiteral("3/12"));
  EXPECT_EQ(r.Year, QStringLiteral("2012"));
  EXPECT_EQ(r.Genre, QString::fromUtf8("Caf\u00e9"));
  EXPECT_EQ(r.SampleRate(), 44100);
  EXPECT_EQ(r.Channels(), 2);
  EXPECT_EQ(r.BitsPerSample(), 16);
  EXPECT_DOUBLE_EQ(r.Duration(), 10.0);
  // 16,000 audio bytes in 10 seconds: 16000 / 1000 * 8 / 10 = 12.8, rounded to 13.
  EXPECT_EQ(r.Bitrate(), 13);

  // No comment fields: valid stream, but no tag.
  ASSERT_TRUE(r.ReadFromFile(t.write("b.flac", flac({{4, vorbisComment({})}}))));
  EXPECT_FALSE(r.Exists());

  // An ID3v2 tag in front of the stream is skipped.
  const QByteArray id3 = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + QByteArray(20, '\0');
  ASSERT_TRUE(r.ReadFromFile(t.write("c.flac", id3 + flac({{4, comment}}))));
  EXPECT_EQ(r.Title, QStringLiteral("Lower Case"));

  EXPECT_FALSE(r.ReadFromFile(t.write("d.flac", "fLaX" + QByteArray(100, '\0'))));
  EXPECT_FALSE(r.ReadFromFile(t.path("missing.flac")));
}

TEST(FLACfile, DamagedLengthsStayInsideTheBlock) {
  TempTree t;
  TFLACfile r;
  // A field count of four billion and a field length past the block: the fields read before remain.
  QByteArray hostile = vorbisComment({"TITLE=Kept"}, 0xFFFFFFFFu) + le(0x7FFFFFFF, 4) + "ARTIST=x";
  ASSERT_TRUE(r.ReadFromFile(t.write("a.flac", flac({{4, hostile}}))));
  EXPECT_EQ(r.Title, QStringLiteral("Kept"));
  EXPECT_TRUE(r.Artist.isEmpty());
  // A vendor length past the block.
  ASSERT_TRUE(r.ReadFromFile(t.write("b.flac", flac({{4, le(0xFFFFFF00u, 4) + "v"}}))));
  EXPECT_TRUE(r.Title.isEmpty());
  // A block that claims more bytes than the file has makes the stream invalid.
  QByteArray cut = flac({{4, vorbisComment({"TITLE=X"})}}, 0);
  cut.chop(3);
  EXPECT_FALSE(r.ReadFromFile(t.write("c.flac", cut)));
  EXPECT_FALSE(r.Valid());
}

// ---- Ogg Vorbis

QByteArray oggPage(uint64_t granule, const QByteArray& payload, int segments = 1) {
  QByteArray p = QByteArray("OggS") + char(0) + char(0) + le(granule, 8) + le(1, 4) + le(0, 4) + le(0, 4) +
                 char(segments) + QByteArray(segments, char(0xFF));
  return p + payload;
}

QByteArray vorbisId(int channels, uint32_t rate, int32_t nominal) {
  return QByteArray("\x01vorbis", 7) + le(0, 4) + char(channels) + le(rate, 4) + le(0, 4) + le(uint32_t(nominal), 4) +
         le(0, 4) + char(0xB8) + char(1);
}

QByteArray ogg(int channels, const QList<QByteArray>& fields, uint32_t lastGranule, int audioBytes = 4000,
               int tailAfterLastPage = 0) {
  QByteArray f = oggPage(0, vorbisId(channels, 8000, 24000));
  f += oggPage(0, QByteArray("\x03vorbis", 7) + vorbisComment(fields));
  f += QByteArray(audioBytes, '\x33');
  f += oggPage(lastGranule, QByteArray(100, '\x44'));
  return f + QByteArray(tailAfterLastPage, '\x55');
}

TEST(OggVorbis, CommentRulesAndMeasures) {
  TempTree t;
  TOggVorbis r;
  const QByteArray longTitle = "TITLE=" + QByteArray(492, 'a') + "\xC3\xA9\xC3\xA9";  // cut inside the 2nd é
  ASSERT_TRUE(r.ReadFromFile(t.write("a.ogg", ogg(2, {longTitle, "ARTIST=First", "artist=Second", "TRACKNUMBER=3/12",
                                                      "DATE= 2015 ", "GENRE=Jazz", "ALBUM=A"}, 16000))));
  EXPECT_TRUE(r.Valid());
  EXPECT_EQ(r.Title(), QString(492, u'a') + QChar(0xE9));
  EXPECT_EQ(r.Artist(), QStringLiteral("Second"));
  EXPECT_EQ(r.Track(), 3);
  EXPECT_EQ(r.Date(), QStringLiteral("2015"));
  EXPECT_EQ(r.Genre(), QStringLiteral("Jazz"));
  EXPECT_EQ(r.Vendor(), QStringLiteral("vendor"));
  EXPECT_DOUBLE_EQ(r.Duration(), 2.0);
  EXPECT_EQ(r.BitRateNominal(), 24);

  ASSERT_TRUE(r.ReadFromFile(t.write("b.ogg", ogg(1, {"ARTIST=", "PERFORMER=Perf", "TRACKNUMBER=300"}, 16000))));
  EXPECT_EQ(r.Artist(), QStringLiteral("Perf"));
  EXPECT_EQ(r.Track(), 44);  // kept in 8 bits

  // 5.1 is valid, four channels are not.
  ASSERT_TRUE(r.ReadFromFile(t.write("c.ogg", ogg(6, {}, 16000))));
  EXPECT_TRUE(r.Valid());
  ASSERT_TRUE(r.ReadFromFile(t.write("d.ogg", ogg(4, {}, 16000))));
  EXPECT_FALSE(r.Valid());

  // The last page more than 50 windows before the end: the duration comes from the nominal bit rate.
  const QByteArray far = ogg(2, {}, 16000, 4000, 13000);
  ASSERT_TRUE(r.ReadFromFile(t.write("e.ogg", far)));
  EXPECT_EQ(r.Samples(), 0);
  EXPECT_DOUBLE_EQ(r.Duration(), double(far.size()) / 24 / 2 / 125 * 2);

  // An ID3v2 tag in front is skipped and left out of the bit rate.
  const QByteArray id3 = QByteArray("ID3\x03\x00\x00\x00\x00\x03\x76", 10) + QByteArray(502, '\0');
  const QByteArray body = ogg(2, {"TITLE=T"}, 16000);
  ASSERT_TRUE(r.ReadFromFile(t.write("f.ogg", id3 + body)));
  EXPECT_EQ(r.ID3v2Size(), 512);
  EXPECT_EQ(r.Title(), QStringLiteral("T"));
  EXPECT_EQ(r.BitRate(), uint16_t(qRound(body.size() / 2.0 / 125)));

  EXPECT_FALSE(r.ReadFromFile(t.write("g.ogg", QByteArray(100, 'x'))));
  QByteArray noVorbis = ogg(2, {}, 16000);
  noVorbis[28] = 'X';
  EXPECT_FALSE(r.ReadFromFile(t.write("h.ogg", noVorbis)));
}

TEST(OggVorbis, HostileCommentLengths) {
  TempTree t;
  TOggVorbis r;
  QByteArray f = oggPage(0, vorbisId(2, 8000, 24000));
  f += oggPage(0, QByteArray("\x03vorbis", 7) + le(6, 4) + "vendor" + le(0xFFFFFFFFu, 4) + le(7, 4) + "TITLE=K" +
                      le(0xFFFFFFF0u, 4) + "ARTIST=x");
  f += QByteArray(3000, '\x33') + oggPage(16000, QByteArray(50, '\x44'));
  ASSERT_TRUE(r.ReadFromFile(t.write("a.ogg", f)));
  EXPECT_EQ(r.Title(), QStringLiteral("K"));
  EXPECT_TRUE(r.Artist().isEmpty());
  EXPECT_TRUE(r.Valid());
}

// ---- MP4

QByteArray atom(const char* type, const QByteArray& payload) { return be(payload.size() + 8, 4) + type + payload; }
QByteArray item(const QByteArray& type, const QByteArray& value) {
  return be(value.size() + 24, 4) + type + atom("data", be(1, 4) + be(0, 4) + value);
}
QByteArray mvhd0(uint32_t scale, uint32_t duration) {
  return atom("mvhd", be(0, 4) + be(0, 4) + be(0, 4) + be(scale, 4) + be(duration, 4) + be(0x10000, 4) + QByteArray(76, '\0'));
}
QByteArray soundTrak(const QByteArray& stsz) {
  const QByteArray hdlr = atom("hdlr", be(0, 4) + be(0, 4) + "soun" + QByteArray(12, '\0'));
  return atom("trak", atom("mdia", hdlr + atom("minf", atom("stbl", atom("stsz", stsz)))));
}
QByteArray mp4(const QByteArray& mvhd, const QList<QByteArray>& items, const QByteArray& traks = {}) {
  QByteArray ilst;
  for (const auto& i : items) ilst += i;
  const QByteArray meta = atom("meta", be(0, 4) + atom("hdlr", QByteArray(25, '\0')) + atom("ilst", ilst));
  return atom("ftyp", "M4A " + be(0, 4)) + atom("moov", mvhd + atom("udta", meta) + traks) + atom("mdat", "xxxx");
}

TEST(MP4Tags, ItemsGenreTrackAndBitRate) {
  TempTree t;
  TMP4Tags r;
  const QByteArray fixed = be(0, 4) + be(400, 4) + be(1000, 4);
  ASSERT_TRUE(r.ReadFromFile(t.write(
      "a.m4a", mp4(mvhd0(1000, 25000),
                   {item("\xA9nam", "Title \xC3\xA9"), item("\xA9" "ART", "Caps Artist"), item("\xA9" "DAY", "1999"),
                    item("\xA9" "alb", "Album"), item("gnre", be(19, 2)), item("trkn", QByteArray("\0\0\0\x05\0\x0C\0\0", 8)),
                    item("\xA9" "day", "2018")},
                   soundTrak(fixed)))));
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(r.Title(), QString::fromUtf8("Title \u00e9"));
  EXPECT_EQ(r.Artist(), QStringLiteral("Caps Artist"));
  EXPECT_EQ(r.Year(), QStringLiteral("2018"));  // "©DAY" in capitals is not the year item
  EXPECT_EQ(r.Album(), QStringLiteral("Album"));
  EXPECT_EQ(r.Genre(), QStringLiteral("Techno"));
  EXPECT_EQ(r.Track(), 5);
  EXPECT_DOUBLE_EQ(r.Duration(), 25.0);
  EXPECT_EQ(r.BitRate(), 128);  // 400,000 / 1024 / 25 = 15.625 -> 16, times 8

  // gnre is the genre index plus one: 1 is Blues, 0 and 200 have no name.
  for (auto [value, genre] : {std::pair{1, "Blues"}, std::pair{0, ""}, std::pair{200, ""}}) {
    ASSERT_TRUE(r.ReadFromFile(t.write("g.m4a", mp4(mvhd0(1000, 1000), {item("gnre", be(value, 2))}))));
    EXPECT_EQ(r.Genre(), QLatin1String(genre)) << value;
  }

  // Sample sizes from the table; entries beyond the atom are passed over.
  const QByteArray table = be(0, 4) + be(0, 4) + be(1000000, 4) + QByteArray(be(512, 4)).repeated(100);
  ASSERT_TRUE(r.ReadFromFile(t.write("b.m4a", mp4(mvhd0(1, 1), {}, soundTrak(table)))));
  EXPECT_EQ(r.BitRate(), 400);  // 51,200 / 1024 / 1 = 50, times 8
}

TEST(MP4Tags, HeaderVariantsAndDamage) {
  TempTree t;
  TMP4Tags r;
  // Version 1 movie header: 64-bit times and duration.
  const QByteArray v1 = atom("mvhd", be(0x01000000, 4) + be(0, 8) + be(0, 8) + be(600, 4) + be(600ull * 90, 8) +
                                         QByteArray(80, '\0'));
  ASSERT_TRUE(r.ReadFromFile(t.write("a.m4a", mp4(v1, {}))));
  EXPECT_DOUBLE_EQ(r.Duration(), 90.0);

  // No ftyp: not read.
  EXPECT_FALSE(r.ReadFromFile(t.write("b.m4a", atom("moov", mvhd0(1000, 5000)))));
  // udta whose first child is not meta: no items, but the duration still makes it valid.
  const QByteArray noMeta = atom("ftyp", "M4A ") + atom("moov", mvhd0(10, 20) + atom("udta", atom("abcd", "1234")));
  ASSERT_TRUE(r.ReadFromFile(t.write("c.m4a", noMeta)));
  EXPECT_TRUE(r.IsValid());
  EXPECT_TRUE(r.Title().isEmpty());
  // 64-bit atom sizes far beyond the file, and an item whose data runs past it.
  const QByteArray huge = atom("ftyp", "M4A ") + be(1, 4) + "moov" + be(0x7FFFFFFFFFFFFFF0ull, 8) + mvhd0(1, 2);
  EXPECT_NO_FATAL_FAILURE(r.ReadFromFile(t.write("d.m4a", huge)));
  const QByteArray badItem = be(0x100, 4) + "\xA9nam" + be(0x1000, 4) + "data" + QByteArray(8, '\0') + "x";
  ASSERT_TRUE(r.ReadFromFile(t.write("e.m4a", mp4(mvhd0(1, 1), {badItem}))));
  EXPECT_TRUE(r.Title().isEmpty());
}

// Found by fuzzing: a file-type atom whose 64-bit size reaches the largest position is refused, and no
// position passes the largest one; a sample table whose sizes give an absurd bit rate stops at the largest one.
TEST(MP4Tags, SizesAtTheLimit) {
  TMP4Tags r;
  EXPECT_FALSE(r.ReadFromFile(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/mp4_atom_size_past_limit.m4a")));
  r.ReadFromFile(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/mp4_sample_table_overflow.m4a"));
  EXPECT_GE(r.BitRate(), 0);
  TempTree t;
  const zuqTags::TTagFile file(t.write("x", QByteArray(16, 'x')));
  zuqTags::TTagCursor cur(file);
  cur.skip(8);
  EXPECT_THROW(cur.skip(INT64_MAX), zuqTags::ETagRead);
  EXPECT_EQ(cur.pos(), 8);
}

// ffmpeg writes ftyp, an empty (8-byte) "free" atom, mdat and then moov, and retagging leaves empty atoms
// inside moov as well: an empty atom is passed over like any other.
TEST(MP4Tags, EmptyAtomsArePassedOver) {
  TempTree t;
  TMP4Tags r;
  const QByteArray empty = be(8, 4) + "free";
  const QByteArray meta = atom("meta", be(0, 4) + atom("hdlr", QByteArray(25, '\0')) + atom("ilst", item("\xA9nam", "Song")));
  const QByteArray fixed = be(0, 4) + be(400, 4) + be(1000, 4);
  const QByteArray file = atom("ftyp", "M4A " + be(0, 4)) + empty + atom("mdat", "xxxx") +
                          atom("moov", empty + mvhd0(1000, 25000) + empty + atom("udta", meta) + empty + soundTrak(fixed));
  ASSERT_TRUE(r.ReadFromFile(t.write("ffmpeg.m4a", file)));
  EXPECT_EQ(r.Title(), QStringLiteral("Song"));
  EXPECT_DOUBLE_EQ(r.Duration(), 25.0);
  EXPECT_EQ(r.BitRate(), 128);

  // The tagged fixture laid out the same way reads as it does from its own layout.
  QFile fixture(QStringLiteral(TWINLARK_TEST_DATA_DIR "/tags/tagged.m4a"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray bytes = fixture.readAll();
  QHash<QByteArray, QByteArray> top;
  for (qsizetype pos = 0; pos + 8 <= bytes.size();) {
    const qsizetype size = qsizetype(uint32_t(uchar(bytes[pos])) << 24 | uint32_t(uchar(bytes[pos + 1])) << 16 |
                                     uint32_t(uchar(bytes[pos + 2])) << 8 | uint32_t(uchar(bytes[pos + 3])));
    ASSERT_GE(size, 8);
    top[bytes.mid(pos + 4, 4)] = bytes.mid(pos, size);
    pos += size;
  }
  ASSERT_TRUE(top.contains("ftyp") && top.contains("moov") && top.contains("mdat"));
  TMP4Tags original;
  ASSERT_TRUE(original.ReadFromFile(fixture.fileName()));
  ASSERT_TRUE(r.ReadFromFile(t.write("tagged-ffmpeg.m4a", top["ftyp"] + empty + top["mdat"] + top["moov"])));
  EXPECT_EQ(r.Title(), original.Title());
  EXPECT_EQ(r.Artist(), original.Artist());
  EXPECT_EQ(r.Album(), original.Album());
  EXPECT_EQ(r.Track(), original.Track());
  EXPECT_EQ(r.Genre(), original.Genre());
  EXPECT_EQ(r.BitRate(), original.BitRate());
  EXPECT_DOUBLE_EQ(r.Duration(), original.Duration());
}

// ---- WMA

QByteArray guid(const char* hex) {
  // Text form to file order: the first three groups little-endian.
  const QByteArray h = QByteArray(hex).replace("-", "");
  QByteArray b = QByteArray::fromHex(h);
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  return b;
}
QByteArray asfObject(const char* id, const QByteArray& payload) { return guid(id) + le(payload.size() + 24, 8) + payload; }
QByteArray utf16(const QString& s) {
  QByteArray b;
  for (QChar c : s) b += le(c.unicode(), 2);
  return b + le(0, 2);
}
QByteArray descriptor(const QString& name, int type, const QByteArray& value) {
  const QByteArray n = utf16(name);
  return le(n.size(), 2) + n + le(type, 2) + le(value.size(), 2) + value;
}

QByteArray wma(uint32_t maxBitRate, int channels, uint32_t rate, uint32_t byteRate, const QList<QByteArray>& descs,
               const QString& title = QStringLiteral("Cd Title")) {
  const QByteArray fileProps = asfObject("8CABDCA1-A947-11CF-8EE4-00C00C205365", QByteArray(76, '\0') + le(maxBitRate, 4));
  const QByteArray streamProps = asfObject("B7DC0791-A9B7-11CF-8EE6-00C00C205365",
                                           QByteArray(56, '\0') + le(channels, 2) + le(rate, 4) + le(byteRate, 4) +
                                               QByteArray(4, '\0'));
  const QByteArray t = utf16(title), a = utf16(QStringLiteral("Cd Author"));
  const QByteArray cd = asfObject("75B22633-668E-11CF-A6D9-00AA0062CE6C",
                                  le(t.size(), 2) + le(a.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + t + a);
  QByteArray ext = le(descs.size(), 2);
  for (const auto& d : descs) ext += d;
  const QByteArray ecd = asfObject("D2D0A440-E307-11D2-97F0-00A0C95EA850", ext);
  const QByteArray children = fileProps + streamProps + cd + ecd;
  return guid("75B22630-668E-11CF-A6D9-00AA0062CE6C") + le(children.size() + 30, 8) + le(4, 4) + char(1) + char(2) +
         children + QByteArray(2000, '\x66');
}

TEST(WMAfile, ValidityDescriptorsAndDuration) {
  TempTree t;
  TWMAfile r;
  const QList<QByteArray> descs = {descriptor("WM/TrackNumber", 0, utf16("9")), descriptor("wm/Track", 0, utf16(" 4 ")),
                                   descriptor("Wm/YeAr", 0, utf16("2008")), descriptor("WM/AlbumTitle", 0, utf16("Alb")),
                                   descriptor("WM/Genre", 3, le(5, 4)), descriptor("WM/TITLE", 0, utf16("Ext Title"))};
  const QString f = t.write("a.wma", wma(128000, 2, 44100, 16000, descs));
  QFile::resize(f, 10000000);
  ASSERT_TRUE(r.ReadFromFile(f));
  EXPECT_TRUE(r.Valid());
  EXPECT_DOUBLE_EQ(r.Duration(), 625.0);
  EXPECT_EQ(r.BitRate(), 128);
  EXPECT_EQ(r.Track(), 4);
  EXPECT_EQ(r.Year(), QStringLiteral("2008"));
  EXPECT_EQ(r.Album(), QStringLiteral("Alb"));
  EXPECT_TRUE(r.Genre().isEmpty());
  EXPECT_EQ(r.Title(), QStringLiteral("Ext Title"));  // the later object wins
  EXPECT_EQ(r.Artist(), QStringLiteral("Cd Author"));

  // A title of 300 characters keeps 250.
  ASSERT_TRUE(r.ReadFromFile(t.write("b.wma", wma(128000, 1, 8000, 4000, {}, QString(300, u'x')))));
  EXPECT_EQ(r.Title(), QString(250, u'x'));

  for (auto [ch, rate, bytes] : {std::tuple{2, 44100u, 40000u}, std::tuple{3, 44100u, 16000u},
                                 std::tuple{2, 192000u, 16000u}}) {
    ASSERT_TRUE(r.ReadFromFile(t.write("c.wma", wma(128000, ch, rate, bytes, {}))));
    EXPECT_FALSE(r.Valid()) << ch << " " << rate << " " << bytes;
  }
  ASSERT_TRUE(r.ReadFromFile(t.write("d.wma", QByteArray(100, 'x'))));
  EXPECT_FALSE(r.Valid());
}

TEST(WMAfile, DamagedObjects) {
  TempTree t;
  TWMAfile r;
  QByteArray zeroSize = wma(128000, 2, 44100, 16000, {});
  zeroSize.replace(30 + 16, 8, le(0, 8));  // first child's size 0 ends the walk
  EXPECT_TRUE(r.ReadFromFile(t.write("a.wma", zeroSize)));
  EXPECT_FALSE(r.Valid());
  // A descriptor count far beyond the object: reading stops at the object's end.
  QByteArray many = wma(128000, 2, 44100, 16000, {descriptor("WM/Year", 0, utf16("1"))});
  const qsizetype pos = many.indexOf(guid("D2D0A440-E307-11D2-97F0-00A0C95EA850")) + 24;
  many.replace(pos, 2, le(0xFFFF, 2));
  EXPECT_FALSE(r.ReadFromFile(t.write("b.wma", many)));
  EXPECT_FALSE(r.Valid());
  EXPECT_FALSE(r.ReadFromFile(t.write("c.wma", wma(128000, 2, 44100, 16000, {}).left(60))));
}

// ---- RealMedia

QByteArray rmChunk(const char* id, const QByteArray& payload) { return QByteArray(id) + be(payload.size() + 10, 4) + be(0, 2) + payload; }
QByteArray rmString(const QByteArray& s) { return be(s.size(), 2) + s; }

TEST(RealMedia, ContentDescription) {
  TempTree t;
  TRealMediaFile r;
  const QByteArray head = rmChunk(".RMF", be(0, 4) + be(3, 4));
  const QByteArray cont = rmChunk("CONT", rmString("Rm Title") + rmString("Rm Author") + rmString("") + rmString("c"));
  ASSERT_TRUE(r.ReadFromFile(t.write("a.rm", head + rmChunk("PROP", QByteArray(40, '\0')) + cont)));
  EXPECT_TRUE(r.IsValid());
  EXPECT_EQ(r.Title(), QStringLiteral("Rm Title"));
  EXPECT_EQ(r.Author(), QStringLiteral("Rm Author"));
  EXPECT_TRUE(r.MediaFormat() == TRealMediaFormat::RealMedia);

  EXPECT_FALSE(r.ReadFromFile(t.write("b.rm", head + rmChunk("PROP", QByteArray(40, '\0')))));
  EXPECT_FALSE(r.ReadFromFile(t.write("c.ra", QByteArray(".ra\xFD", 4) + QByteArray(100, '\0'))));
  // A chunk whose size would not move the walk forward ends it.
  EXPECT_FALSE(r.ReadFromFile(t.write("d.rm", head + QByteArray("PROP") + be(4, 4) + be(0, 2) + cont)));
  EXPECT_FALSE(r.IsValid());
}

// ---- Many tiny fields, blocks and atoms

// Comments of hundreds of thousands of empty fields, streams of as many 5-byte blocks and boxes of as many 8-byte
// atoms are walked to what stands after them (the readers read through a window, not a read per field), and the
// first FLAC field of a name counts whichever comment block holds it.
TEST(TagShapes, TinyFieldsBlocksAndAtomsInTheirThousandsKeepTheTagsAroundThem) {
  TempTree t;
  const QList<QByteArray> emptyFields(200000, QByteArray());
  {
    TFLACfile r;
    ASSERT_TRUE(r.ReadFromFile(t.write("fields.flac", flac({{4, vorbisComment(QList<QByteArray>{"TITLE=First"} + emptyFields +
                                                                              QList<QByteArray>{"ARTIST=After"})},
                                                            {4, vorbisComment({"TITLE=Second", "ARTIST=No", "GENRE=Kept"})}}))));
    EXPECT_EQ(r.Title, QStringLiteral("First"));
    EXPECT_EQ(r.Artist, QStringLiteral("After"));
    EXPECT_EQ(r.Genre, QStringLiteral("Kept"));
  }
  {
    QList<Block> blocks(200000, Block{1, QByteArray(1, '\0')});
    blocks << Block{4, vorbisComment({"TITLE=Past the padding"})};
    const QByteArray file = flac(blocks);
    TFLACfile r;
    ASSERT_TRUE(r.ReadFromFile(t.write("padding.flac", file)));
    EXPECT_EQ(r.Title, QStringLiteral("Past the padding"));
    EXPECT_EQ(r.AudioOffset(), file.size() - 16000);
  }
  {
    TOggVorbis r;
    ASSERT_TRUE(r.ReadFromFile(t.write("fields.ogg", ogg(2, emptyFields + QList<QByteArray>{"TITLE=Last"}, 16000))));
    EXPECT_EQ(r.Title(), QStringLiteral("Last"));
  }
  {
    const QByteArray meta = atom("meta", be(0, 4) + atom("hdlr", QByteArray(25, '\0')) + atom("ilst", item("\xA9nam", "Song")));
    const QByteArray file = atom("ftyp", "M4A " + be(0, 4)) +
                            atom("moov", QByteArray(be(8, 4) + "free").repeated(200000) + mvhd0(1000, 5000) + atom("udta", meta)) +
                            atom("mdat", "xxxx");
    TMP4Tags r;
    ASSERT_TRUE(r.ReadFromFile(t.write("atoms.m4a", file)));
    EXPECT_EQ(r.Title(), QStringLiteral("Song"));
    EXPECT_DOUBLE_EQ(r.Duration(), 5.0);
  }
}

}  // namespace
