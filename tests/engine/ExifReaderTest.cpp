// The EXIF reader on corrupt JPEG files: a segment length below 2 ends the walk with what was found, wherever its
// bytes fall in the reader's buffer, and the comparison of two such files stays defined.
#include <gtest/gtest.h>

#include <QFile>

#include "engine/zuqExifReader.h"
#include "support/TestEnv.h"

using twinlark::test::TempTree;

namespace {

QByteArray Fixture(const char* Name) {
  QFile F(QStringLiteral(TWINLARK_TEST_DATA_DIR "/pictures/") + QLatin1String(Name));
  EXPECT_TRUE(F.open(QIODevice::ReadOnly)) << Name;
  return F.readAll();
}

QByteArray Segment(unsigned char Marker, const QByteArray& Body) {
  const int Len = static_cast<int>(Body.size()) + 2;
  return QByteArray("\xFF", 1) + static_cast<char>(Marker) + static_cast<char>(Len >> 8) +
         static_cast<char>(Len & 0xFF) + Body;
}

}  // namespace

TEST(ExifReader, SegmentLengthBelowTwoEndsTheWalk) {
  TempTree Tree;
  const QByteArray Exif = Segment(0xE1, QByteArrayLiteral("Exif\0\0MM\0\x2a\0\0\0\x08\0\0"));
  const QByteArray Rest = Segment(0xE1, "ab") + QByteArray("\xFF\xDA\x00\x04\x01\x02", 6) + QByteArray(64, 'U') +
                          QByteArray("\xFF\xD9", 2);
  // The fixture's comment segment ends 3 bytes before the 64 KiB buffer's end: the marker and the first length
  // byte of the next APP1 lie in the first buffer, the second length byte in the next one.
  const QByteArray AtEdge = Fixture("exif-length-at-buffer-edge.jpg");
  ASSERT_EQ(AtEdge.mid(65533, 4), QByteArray("\xFF\xE1\x00\x00", 4));
  struct TCase {
    const char* Title;
    QByteArray Data;
  } Cases[] = {
      {"length 0 at the buffer edge", AtEdge},
      {"length 1 at the buffer edge", QByteArray(AtEdge).replace(65536, 1, "\x01")},
      {"length 0 early", QByteArray("\xFF\xD8", 2) + Exif + QByteArray("\xFF\xE1\x00\x00", 4) + Rest},
      {"length 1 early", QByteArray("\xFF\xD8", 2) + Exif + QByteArray("\xFF\xFE\x00\x01", 4) + Rest},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    const QByteArray Name = QFile::encodeName(Tree.write(QStringLiteral("p.jpg"), C.Data));
    TEXIFLocation L;
    ASSERT_TRUE(GetExifLocation(L, Name));
    ASSERT_EQ(L.size(), 1u) << "the APP1 after the corrupt segment is not taken";
    EXPECT_EQ(L[0].Offset, 2);
    EXPECT_EQ(L[0].Len, Exif.size());
    EXPECT_TRUE(SameJpegIgnoringExif(Name, Name));
  }
}
