// A picture of a few bytes costs a few bytes to read, whatever its chunks claim: a PNG whose text, profile or
// unknown chunk declares a gigabyte (as the PNG library's own crash files do) is refused with the chunk named,
// without the memory it claims; the same picture with a chunk as long as it says is read.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include "engine/zuqPictureDecode.h"
#include "imaging/zuqPictureReader.h"
#include "support/WorkMeasure.h"

using namespace twinlark::pictures;

namespace twinlark::test {
namespace {

QByteArray Chunk(const QByteArray& Type, const QByteArray& Data, quint32 Claimed) {
  QByteArray Length(4, '\0');
  qToBigEndian(Claimed, Length.data());
  return Length + Type + Data + QByteArray(4, '\0');  // the checksum is not what is tried here
}

// A 1x1 PNG whose chunk of Type claims Claimed bytes and holds five.
QByteArray LyingPng(const QByteArray& Type, quint32 Claimed) {
  QImage One(1, 1, QImage::Format_RGB32);
  One.fill(Qt::white);
  QByteArray Png;
  QBuffer B(&Png);
  B.open(QIODevice::WriteOnly);
  One.save(&B, "PNG");
  // After the signature and the header chunk (8 + 25 bytes).
  return Png.left(33) + Chunk(Type, QByteArray("\x96\x42\xc5\x85\0", 5), Claimed) + Png.mid(33);
}

TEST(PictureBudget, AChunkClaimingMoreThanTheFileIsRefusedWithoutItsMemory) {
  InstallFormatPictureDecoder();
  QTemporaryDir Dir;
  for (const char* Type : {"tEXt", "iCCP", "eXIf", "juNk"}) {
    SCOPED_TRACE(Type);
    const QString Path = Dir.filePath(QString::fromLatin1(Type) + QStringLiteral(".png"));
    QFile F(Path);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(LyingPng(Type, 0x3fffffff));
    F.close();
    TPictureFacts Facts;
    QString Why;
    const TPeakMemory Peak;
    EXPECT_FALSE(ReadPictureFacts(QFile::encodeName(Path), Facts, Why));
    if (MemoryMeasurable() && Peak.Bytes() >= 0) EXPECT_LT(Peak.Bytes(), 64 << 20);
    EXPECT_TRUE(Why.contains(QLatin1String(Type))) << Why.toStdString();
  }
  // The same picture, its chunk as long as it says: read.
  const QString Whole = Dir.filePath(QStringLiteral("whole.png"));
  QFile W(Whole);
  ASSERT_TRUE(W.open(QIODevice::WriteOnly));
  W.write(LyingPng("tEXt", 5));
  W.close();
  TPictureFacts Facts;
  QString Why;
  EXPECT_TRUE(ReadPictureFacts(QFile::encodeName(Whole), Facts, Why)) << Why.toStdString();
  EXPECT_EQ(Facts.Width, 1);
}


// A PNG chunk with its checksum.
QByteArray SealedChunk(const QByteArray& Type, const QByteArray& Data) {
  QByteArray Length(4, '\0'), Sum(4, '\0');
  qToBigEndian(static_cast<quint32>(Data.size()), Length.data());
  quint32 Crc = 0xffffffffu;
  for (const char C : Type + Data) {
    Crc ^= static_cast<quint8>(C);
    for (int K = 0; K < 8; ++K) Crc = (Crc >> 1) ^ (0xedb88320u & (0u - (Crc & 1u)));
  }
  qToBigEndian(Crc ^ 0xffffffffu, Sum.data());
  return Length + Type + Data + Sum;
}

// A 16x16 picture of 16-bit grey (Colour 0) or RGB (Colour 2) whose transparent colour (tRNS) is white: the left
// half white, the right half black.
QByteArray SixteenBitPngWithATransparentColour(int Colour) {
  QByteArray Header(13, '\0');
  qToBigEndian(quint32(16), Header.data());
  qToBigEndian(quint32(16), Header.data() + 4);
  Header[8] = 16;  // bits per sample
  Header[9] = static_cast<char>(Colour);
  const int Samples = Colour == 2 ? 3 : 1;
  QByteArray Rows;
  for (int Y = 0; Y < 16; ++Y) {
    Rows += '\0';  // no filter
    for (int X = 0; X < 16; ++X) Rows += QByteArray(2 * Samples, X < 8 ? '\xff' : '\0');
  }
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + SealedChunk("IHDR", Header) +
         SealedChunk("tRNS", QByteArray(2 * Samples, '\xff')) + SealedChunk("IDAT", qCompress(Rows).mid(4)) +
         SealedChunk("IEND", QByteArray());
}

// A 16-bit picture with a transparent colour (tRNS), grey and colour: once read with rows shifted and a last quarter
// of whatever the memory held, so copies of one picture fell into different groups at each scan. Both are read
// right, the transparent colour seen on white, the rest as stored.
TEST(PictureBudget, A16BitPngWithATransparentColourIsReadAsStored) {
  const TPictureDecoder Decoder = FormatPictureDecoder();
  for (const int Colour : {0, 2}) {
    SCOPED_TRACE(Colour);
    QByteArray Png = SixteenBitPngWithATransparentColour(Colour);
    QBuffer B(&Png);
    ASSERT_TRUE(B.open(QIODevice::ReadOnly));
    TDecodedPicture Out;
    QString Why;
    ASSERT_TRUE(Decoder.Decode(B, Out, Why)) << Why.toStdString();
    ASSERT_EQ(Out.Grey.Width, 16);
    ASSERT_EQ(Out.Grey.Height, 16);
    for (int Y = 0; Y < 16; ++Y)
      for (int X = 0; X < 16; ++X)
        ASSERT_EQ(int(Out.Grey.Pixels[Y * 16 + X]), X < 8 ? 255 : 0) << "x " << X << ", y " << Y;
  }
}

}  // namespace
}  // namespace twinlark::test
