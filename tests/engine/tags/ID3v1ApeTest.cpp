// ID3v1 with Lyrics3 v2, the genre list and the APE tag on byte-built file ends.
#include "engine/tags/APETag.h"
#include "engine/tags/ID3v1.h"

#include "support/TestEnv.h"
#include "support/WorkMeasure.h"

#include <QList>

#include <gtest/gtest.h>

using twinlark::test::TempTree;

namespace {

// Pads s with zero bytes and then cuts it to n, so a short value is zero-filled and a long one is
// truncated; "Artist  " in 30 bytes becomes six letters, two spaces and 22 zeros.
QByteArray field(const QByteArray& s, int n) { return (s + QByteArray(n, '\0')).left(n); }

// Builds the 128-byte trailer: 3 + 30 + 30 + 30 + 4 + 30 + 1. The comment field passed in decides
// the version, and the genre index is the last byte.
QByteArray id3v1(const QByteArray& title, const QByteArray& comment30, uint8_t genre) {
  return QByteArray("TAG") + field(title, 30) + field("Artist  ", 30) + field("Album", 30) + field("1999", 4) +
         field(comment30, 30) + char(genre);
}

// A Lyrics3 v2 field is a three-letter id, a five-digit zero-padded length and the data; "la la"
// becomes "LYR00005la la".
QByteArray lyricsField(const char* id, const QByteArray& data) {
  return QByteArray(id) + QByteArray::number(data.size()).rightJustified(5, '0') + data;
}

// The six-digit size counts LYRICSBEGIN and the fields but not itself or LYRICS200. The block
// therefore ends in a 15-byte footer, which the test on damaged digits relies on.
QByteArray lyricsBlock(const QByteArray& fields) {
  const QByteArray block = "LYRICSBEGIN" + fields;
  return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray le32(uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// An APE item is the value length, zero flags, the name, a zero byte and then the value.
QByteArray apeItem(const QByteArray& name, const QByteArray& value) {
  return le32(value.size()) + le32(0) + name + '\0' + value;
}

// The footer is 8 + 4 * 4 + 8 = 32 bytes, with version 2000 and the given size and item count.
QByteArray apeFooter(uint32_t size, uint32_t count) {
  return QByteArray("APETAGEX") + le32(2000) + le32(size) + le32(count) + le32(0) + QByteArray(8, '\0');
}

// The size is the body plus one 32-byte footer. The same block is written as header and footer, so
// the reader can locate the items from the end.
QByteArray apeTag(const QList<QByteArray>& items) {
  const QByteArray body = items.join();
  return apeFooter(body.size() + 32, items.size()) + body + apeFooter(body.size() + 32, items.size());
}

// Plain non-tag bytes placed ahead of every tag so that the readers have to look at the end of the
// file.
const QByteArray kAudio(400, '\x11');

TEST(ID3v1, VersionsTrackAndGenre) {
  TempTree t;
  TID3v1 r;
  // Byte 28 is zero and byte 29 holds 7, which the reader takes as a version 1.1 track number;
  // genre 147 is the last name in the list.
  QByteArray c11 = QByteArray(28, ' ') + '\0' + char(7);
  ASSERT_TRUE(r.ReadFromFile(t.write("a", kAudio + id3v1(QByteArray("Song"), c11, 147))));
  EXPECT_TRUE(r.Exists());
  EXPECT_EQ(r.VersionID(), 2);
  EXPECT_EQ(r.Track(), 7);
  EXPECT_EQ(r.Title(), QStringLiteral("Song"));  // the rest of the field is zero bytes
  EXPECT_EQ(r.Artist(), QStringLiteral("Artist"));
  EXPECT_EQ(r.Year(), QStringLiteral("1999"));
  EXPECT_EQ(r.Genre(), QStringLiteral("Synthpop"));
  EXPECT_EQ(r.TagSize(), 128);

  // Byte 28 is a space rather than a zero, and the test expects it still to count as version 1.1,
  // with the track taken from 'a' (0x61 = 97). Genre 255 is past the list, so the genre is empty.
  QByteArray cSpaceA = QByteArray(28, 'x') + ' ' + 'a';
  ASSERT_TRUE(r.ReadFromFile(t.write("b", kAudio + id3v1("T", cSpaceA, 255))));
  EXPECT_EQ(r.VersionID(), 2);
  EXPECT_EQ(r.Track(), 97);
  EXPECT_TRUE(r.Genre().isEmpty());

  ASSERT_TRUE(r.ReadFromFile(t.write("c", kAudio + id3v1("T", QByteArray(30, 'c'), 0))));
  EXPECT_EQ(r.VersionID(), 1);
  EXPECT_EQ(r.Track(), 0);
  EXPECT_EQ(r.Genre(), QStringLiteral("Blues"));

  // A file with no tag still reads successfully but reports no tag. A three-byte "TAG" file also
  // returns true, and only a missing file fails.
  ASSERT_TRUE(r.ReadFromFile(t.write("d", kAudio)));
  EXPECT_FALSE(r.Exists());
  EXPECT_TRUE(r.ReadFromFile(t.write("tiny", "TAG")));
  EXPECT_FALSE(r.ReadFromFile(t.path("missing")));
}

TEST(ID3v1, GenreListNames) {
  EXPECT_EQ(GenreName(0), QStringLiteral("Blues"));
  EXPECT_EQ(GenreName(18), QStringLiteral("Techno"));
  EXPECT_EQ(GenreName(40), QStringLiteral("AlternRock"));
  EXPECT_EQ(GenreName(67), QStringLiteral("Psychadelic"));
  EXPECT_EQ(GenreName(79), QStringLiteral("Hard Rock"));
  EXPECT_EQ(GenreName(80), QStringLiteral("Folk"));
  EXPECT_EQ(GenreName(123), QStringLiteral("A capella"));
  EXPECT_EQ(GenreName(132), QStringLiteral("BritPop"));
  EXPECT_EQ(GenreName(146), QStringLiteral("JPop"));
  EXPECT_EQ(GenreName(147), QStringLiteral("Synthpop"));
  // The list ends at index 147, so 148 and any negative index give an empty name.
  EXPECT_TRUE(GenreName(148).isEmpty());
  EXPECT_TRUE(GenreName(-1).isEmpty());
}

TEST(ID3v1, Lyrics3Block) {
  TempTree t;
  TID3v1 r;
  // The 40-byte ETT is longer than the 30-byte ID3v1 title. The expected values show the Lyrics3
  // fields replacing the trailer's title, artist and album, with surrounding spaces trimmed.
  const QByteArray ett40 = QByteArray(40, 'L');
  const QByteArray block = lyricsBlock(lyricsField("IND", "10") + lyricsField("LYR", "la la") +
                                       lyricsField("IMG", "x") + lyricsField("ETT", ett40) +
                                       lyricsField("EAR", " Lyr Artist ") + lyricsField("EAL", "Lyr Album"));
  ASSERT_TRUE(r.ReadFromFile(t.write("a", kAudio + block + id3v1("Short", QByteArray(30, ' '), 1))));
  EXPECT_TRUE(r.ExistsLyrics2());
  EXPECT_EQ(r.Title(), QString::fromLatin1(ett40));
  EXPECT_EQ(r.Artist(), QStringLiteral("Lyr Artist"));
  EXPECT_EQ(r.Album(), QStringLiteral("Lyr Album"));
  EXPECT_EQ(r.TagSize(), 128 + block.size());

  // Without an ID3v1 tag the block sits at the very end.
  ASSERT_TRUE(r.ReadFromFile(t.write("b", kAudio + block)));
  EXPECT_TRUE(r.ExistsLyrics2());
  EXPECT_EQ(r.TagSize(), block.size());

  // Footer digits that are not a number: no block.
  QByteArray bad = block;
  // The block's size digits start 15 bytes from its end, just before LYRICS200.
  bad.replace(bad.size() - 15, 6, "12a456");
  ASSERT_TRUE(r.ReadFromFile(t.write("c", kAudio + bad + id3v1("T", QByteArray(30, ' '), 1))));
  EXPECT_FALSE(r.ExistsLyrics2());
  EXPECT_EQ(r.TagSize(), 128);

  // A size of 1000 that does not point at LYRICSBEGIN: no block, size 0.
  ASSERT_TRUE(r.ReadFromFile(t.write("d", QByteArray(2000, 'z') + "001000LYRICS200" + id3v1("T", QByteArray(30, ' '), 1))));
  EXPECT_FALSE(r.ExistsLyrics2());
  EXPECT_EQ(r.TagSize(), 128);

  // A field whose length runs past the block ends the walk without reading outside it.
  const QByteArray overrun = lyricsBlock(lyricsField("ETT", "Kept") + QByteArray("EAR99999") + "short");
  ASSERT_TRUE(r.ReadFromFile(t.write("e", kAudio + overrun)));
  EXPECT_EQ(r.Title(), QStringLiteral("Kept"));
  EXPECT_TRUE(r.Artist().isEmpty());
}

TEST(APETag, ItemsLookupAndLimits) {
  TempTree t;
  TAPETag r;
  const QByteArray v300 = QByteArray(300, 'v');
  // The expected values show names looked up regardless of case, values trimmed and decoded as
  // UTF-8, and the 300-byte comment kept to 250.
  const QByteArray tag = apeTag({apeItem("Title", " Caf\xC3\xA9 "), apeItem("Comment", v300), apeItem("ARTIST", "Band")});
  // Both placements are tested: the tag just before an ID3v1 trailer and, at 266, the tag at the
  // very end of the file.
  ASSERT_TRUE(r.ReadFromFile(t.write("a", kAudio + tag + id3v1("T", QByteArray(30, ' '), 1))));
  EXPECT_TRUE(r.Exists());
  EXPECT_EQ(r.Version(), 2000);
  ASSERT_EQ(r.Fields().size(), 3u);
  EXPECT_EQ(r.SeekField("TITLE"), QString::fromUtf8("Caf\u00e9"));
  EXPECT_EQ(r.SeekField("artist"), QStringLiteral("Band"));
  EXPECT_EQ(r.SeekField("comment").size(), 250);
  EXPECT_TRUE(r.SeekField("ALBUM").isEmpty());

  ASSERT_TRUE(r.ReadFromFile(t.write("b", kAudio + tag)));
  EXPECT_TRUE(r.Exists());

  ASSERT_TRUE(r.ReadFromFile(t.write("c", kAudio)));
  EXPECT_FALSE(r.Exists());
  EXPECT_FALSE(r.ReadFromFile(t.write("d", "short")));
  EXPECT_FALSE(r.ReadFromFile(t.path("missing")));
}

TEST(APETag, HostileCountsAndSizesReadNothingOutsideTheTag) {
  TempTree t;
  TAPETag r;
  const QByteArray item = apeItem("Title", "X");
  // A count of four billion items, a size larger than the file, a value length past the footer.
  const QByteArray hugeCount = item + apeFooter(item.size() + 32, 0xFFFFFFFFu);
  ASSERT_TRUE(r.ReadFromFile(t.write("a", kAudio + hugeCount)));
  EXPECT_TRUE(r.Exists());
  EXPECT_TRUE(r.Fields().empty());
  // A declared size far beyond the file yields no items.
  ASSERT_TRUE(r.ReadFromFile(t.write("b", kAudio + item + apeFooter(0x7FFFFFF0u, 1))));
  EXPECT_TRUE(r.Fields().empty());
  // A value length of 0x10000000 runs past the footer.
  const QByteArray longValue = le32(0x10000000u) + le32(0) + "Title" + '\0' + "X";
  ASSERT_TRUE(r.ReadFromFile(t.write("c", kAudio + longValue + apeFooter(longValue.size() + 32, 1))));
  EXPECT_TRUE(r.Fields().empty());
  // A name without its zero byte before the footer.
  const QByteArray noZero = le32(1) + le32(0) + "TitleX";
  ASSERT_TRUE(r.ReadFromFile(t.write("d", kAudio + noZero + apeFooter(noZero.size() + 32, 1))));
  EXPECT_TRUE(r.Fields().empty());
}

// A tag of a hundred thousand items keeps the first few and those the comparison reads, so what it holds stays
// small; a name that never ends (a key has at most 255 bytes) ends the walk at once, the items before it kept.
TEST(APETag, ManyItemsAndAnEndlessNameCostLittle) {
  TempTree t;
  TAPETag r;
  QList<QByteArray> items{apeItem("Title", "Song")};
  for (int i = 0; i < 100000; ++i) items << apeItem("Key" + QByteArray::number(i), "v");
  items << apeItem("ARTIST", "Band") << apeItem("Album", "Record");
  const QByteArray many = kAudio + apeTag(items);
  // Heap use is sampled around the read. Where it can be measured, the growth must stay below a
  // quarter of the file's size.
  const std::int64_t Before = twinlark::test::HeapInUse();
  ASSERT_TRUE(r.ReadFromFile(t.write("many", many)));
  if (twinlark::test::MemoryMeasurable()) {
    EXPECT_LT(twinlark::test::HeapInUse() - Before, many.size() / 4);
  }
  EXPECT_EQ(r.SeekField("TITLE"), QStringLiteral("Song"));
  EXPECT_EQ(r.SeekField("ARTIST"), QStringLiteral("Band"));
  EXPECT_EQ(r.SeekField("ALBUM"), QStringLiteral("Record"));
  // Title, ARTIST and Album are all found, while the 100000 filler keys are mostly dropped.
  EXPECT_LT(r.Fields().size(), 100u);

  const QByteArray endless = apeItem("Title", "Kept") + le32(1) + le32(0) + QByteArray(300000, 'n') + "\0x" +
                             apeItem("Artist", "Lost");
  // The footer declares three items, but the 300000-byte name exceeds the key limit. The walk ends
  // there with Title kept and the later Artist lost.
  ASSERT_TRUE(r.ReadFromFile(t.write("endless", kAudio + endless + apeFooter(endless.size() + 32, 3))));
  EXPECT_EQ(r.SeekField("TITLE"), QStringLiteral("Kept"));
  EXPECT_TRUE(r.SeekField("ARTIST").isEmpty());
}

}  // namespace
