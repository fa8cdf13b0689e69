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
#include "imaging/zuqPictureReaderQt.h"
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
  InstallQtPictureDecoder();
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

}  // namespace
}  // namespace twinlark::test
