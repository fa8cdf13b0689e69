// The picture decoder over the format libraries: the same pixels are one picture in every container (one area
// reduction, no aliasing of thin lines), a file costs what its bytes hold whatever size it claims, the kept picture
// is the original, and the harder copies meet their photo while a moved frame does not.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gif_lib.h>
#include <webp/encode.h>

#include <map>

#include "engine/ScanEngineTestSupport.h"
#include "engine/zuqPictureDecode.h"
#include "engine/zuqPicturePrint.h"
#include "imaging/PictureTestSupport.h"
#include "imaging/zuqPictureReader.h"
#include "support/WorkMeasure.h"

using namespace twinlark::pictures;

namespace twinlark::test {
namespace {

// Black and white only (a GIF of two colours holds it as it is): a one-pixel checkerboard (or every third column
// black) on the left, the same across the top right, black below it. Shrunk by nearest pixels the checkerboard and the lines come out
// all black or all white; averaged, grey.
QImage FinePattern(bool Lines) {
  QImage I(600, 450, QImage::Format_RGB32);
  for (int y = 0; y < I.height(); ++y)
    for (int x = 0; x < I.width(); ++x) {
      bool Black;
      if (x < 300)
        Black = Lines ? (x % 3 == 0) : ((x + y) % 2 == 0);
      else
        Black = y >= 225 || (Lines ? (y % 3 == 0) : ((x + y) % 2 == 0));
      // A white block in the black part, so the picture has a shape the fingerprint sees (elsewhere for each).
      if ((Lines ? x >= 330 && x < 420 : x >= 430 && x < 560) && y >= 280 && y < 400) Black = false;
      I.setPixel(x, y, Black ? 0xff000000u : 0xffffffffu);
    }
  return I;
}

QByteArray GifOf(const QImage& I) {
  QByteArray Out;
  int Error = 0;
  GifFileType* G = EGifOpen(&Out, [](GifFileType* F, const GifByteType* B, int N) {
    static_cast<QByteArray*>(F->UserData)->append(reinterpret_cast<const char*>(B), N);
    return N;
  }, &Error);
  GifColorType Colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* Map = GifMakeMapObject(2, Colours);
  EGifPutScreenDesc(G, I.width(), I.height(), 1, 0, Map);
  EGifPutImageDesc(G, 0, 0, I.width(), I.height(), false, nullptr);
  std::vector<GifPixelType> Row(std::size_t(I.width()));
  for (int y = 0; y < I.height(); ++y) {
    for (int x = 0; x < I.width(); ++x) Row[std::size_t(x)] = qRed(I.pixel(x, y)) > 127 ? 1 : 0;
    EGifPutLine(G, Row.data(), I.width());
  }
  EGifCloseFile(G, &Error);
  GifFreeMapObject(Map);
  return Out;
}

QByteArray LosslessWebpOf(const QImage& I) {
  const QImage Rgb = I.convertToFormat(QImage::Format_RGB888);
  std::uint8_t* Out = nullptr;
  const std::size_t N = WebPEncodeLosslessRGB(Rgb.constBits(), Rgb.width(), Rgb.height(), int(Rgb.bytesPerLine()), &Out);
  QByteArray B(reinterpret_cast<const char*>(Out), qsizetype(N));
  WebPFree(Out);
  return B;
}

class PictureFormats : public ScanEngineFixture {
 protected:
  void SetUp() override {
    ScanEngineFixture::SetUp();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(fCache.path()));
    InstallFormatPictureDecoder();
  }
  TPictureFacts Read(const QString& Rel, QString* Why = nullptr) {
    TPictureFacts F;
    QString W;
    const bool Ok = ReadPictureFacts(QFile::encodeName(Tree.path(Rel)), F, W);
    if (Why) *Why = W;
    else EXPECT_TRUE(Ok) << Rel.toStdString() << ": " << W.toStdString();
    return F;
  }
  QTemporaryDir fCache;
};

TEST_F(PictureFormats, TheSamePixelsAreOnePictureInEveryContainer) {
  for (const bool Lines : {false, true}) {
    SCOPED_TRACE(Lines ? "thin lines" : "checkerboard");
    const QImage P = FinePattern(Lines);
    const QString Dir = QString::fromLatin1(Lines ? "lines/" : "board/");
    const std::map<QString, QByteArray> Files = {
        {QStringLiteral("p.png"), Encode(P, "PNG")},   {QStringLiteral("p.bmp"), Encode(P, "BMP")},
        {QStringLiteral("p.tif"), Encode(P, "TIFF")},  {QStringLiteral("p.webp"), LosslessWebpOf(P)},
        {QStringLiteral("p.gif"), GifOf(P)},           {QStringLiteral("p.jpg"), Encode(P, "JPEG", 95)},
    };
    for (const auto& [Name, Bytes] : Files) {
      ASSERT_FALSE(Bytes.isEmpty()) << Name.toStdString();
      Tree.write(Dir + Name, Bytes);
    }
    // The lossless containers give the very same small picture; JPEG's own loss moves a few signs.
    const TPictureFacts Png = Read(Dir + QStringLiteral("p.png"));
    EXPECT_EQ(Png.Width, 600);
    EXPECT_FALSE(Png.Print.Flat);
    for (const auto& [Name, Bytes] : Files) {
      SCOPED_TRACE(Name.toStdString());
      const TPictureFacts F = Read(Dir + Name);
      EXPECT_EQ(F.Width, 600);
      EXPECT_EQ(F.Height, 450);
      const bool Exact = Name.endsWith(QLatin1String(".bmp")) || Name.endsWith(QLatin1String(".tif")) ||
                         Name.endsWith(QLatin1String(".gif"));
      if (Exact) EXPECT_EQ(F.Print, Png.Print);
      EXPECT_LE(BitDistance(F.Print.Region[0], Png.Print.Region[0]),
                SimilarityLevelBounds(Exact ? 0 : DefaultSimilarityLevel).WholeDistance);
    }
  }
  // Through the scan: each pattern one group of its six files.
  auto E = Scan(cmSimilarPictures);
  const TGroups G = Sorted(Groups(*E));
  ASSERT_EQ(G.size(), 2u);
  EXPECT_EQ(G[0].size(), 6);
  EXPECT_EQ(G[1].size(), 6);
}

// A header claiming a giant picture and a few bytes of data, in each format.
QByteArray ClaimingPng() {
  QByteArray B = Encode(DrawPicture(1, 16, 16), "PNG");
  const char Big[8] = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30};  // 30000 x 30000
  B.replace(16, 8, QByteArray(Big, 8));
  return B;
}
QByteArray ClaimingJpeg(bool Progressive, int Side) {
  QByteArray B;
  QBuffer Buf(&B);
  Buf.open(QIODevice::WriteOnly);
  QImageWriter W(&Buf, "JPEG");
  W.setProgressiveScanWrite(Progressive);
  W.write(DrawPicture(2, 64, 64));
  // The frame header's height and width.
  const int Sof = B.indexOf(Progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2));
  qToBigEndian(quint16(Side), B.data() + Sof + 5);
  qToBigEndian(quint16(Side), B.data() + Sof + 7);
  return B;
}
QByteArray ClaimingGif() {
  QByteArray B = GifOf(FinePattern(false).copy(0, 0, 16, 16));
  qToLittleEndian(quint16(60000), B.data() + 6);
  qToLittleEndian(quint16(60000), B.data() + 8);
  const int Desc = B.indexOf(',');
  qToLittleEndian(quint16(60000), B.data() + Desc + 5);
  qToLittleEndian(quint16(60000), B.data() + Desc + 7);
  return B;
}
QByteArray ClaimingBmp() {
  QByteArray B = Encode(DrawPicture(3, 16, 16), "BMP");
  qToLittleEndian(qint32(20000), B.data() + 18);
  qToLittleEndian(qint32(20000), B.data() + 22);
  return B;
}
QByteArray ClaimingTiff() {
  // A grey deflate-coded picture of 6000 x 6000 in one strip of 20 bytes.
  QByteArray B("II*\0\x08\0\0\0", 8);
  const quint16 Tags[][3] = {{256, 4, 6000}, {257, 4, 6000}, {258, 3, 8}, {259, 3, 8}, {262, 3, 1},
                             {273, 4, 0},    {277, 3, 1},    {278, 4, 6000}, {279, 4, 20}};
  const int N = int(std::size(Tags));
  const quint32 DataAt = 8 + 2 + 12 * N + 4;
  QByteArray Ifd(2 + 12 * N + 4, '\0');
  qToLittleEndian(quint16(N), Ifd.data());
  for (int k = 0; k < N; ++k) {
    char* E = Ifd.data() + 2 + 12 * k;
    qToLittleEndian(Tags[k][0], E);
    qToLittleEndian(Tags[k][1], E + 2);
    qToLittleEndian(quint32(1), E + 4);
    const quint32 V = Tags[k][0] == 273 ? DataAt : Tags[k][2];
    if (Tags[k][1] == 3) qToLittleEndian(quint16(V), E + 8);
    else qToLittleEndian(V, E + 8);
  }
  return B + Ifd + qCompress(QByteArray(100, '\x80')).mid(4).left(20);
}
QByteArray ClaimingWebp() {
  // A lossless header of 16383 x 16383 and a few bytes of code.
  QByteArray Chunk("\x2f", 1);
  const quint32 Bits = 16382u | (16382u << 14);
  Chunk += QByteArray(4, '\0');
  qToLittleEndian(Bits, Chunk.data() + 1);
  Chunk += QByteArray(30, '\0');
  QByteArray Riff("RIFF\0\0\0\0WEBPVP8L", 16);
  QByteArray Len(4, '\0');
  qToLittleEndian(quint32(Chunk.size()), Len.data());
  Riff += Len + Chunk;
  qToLittleEndian(quint32(Riff.size() - 8), Riff.data() + 4);
  return Riff;
}

TEST_F(PictureFormats, TinyFilesClaimingGiantPicturesAreRefusedOrReadWithinTheBudget) {
  const std::vector<std::pair<QString, QByteArray>> Cases = {
      {QStringLiteral("claims.png"), ClaimingPng()},
      {QStringLiteral("claims.jpg"), ClaimingJpeg(false, 60000)},
      {QStringLiteral("claims-progressive.jpg"), ClaimingJpeg(true, 60000)},
      {QStringLiteral("claims-little.jpg"), ClaimingJpeg(true, 4000)},
      {QStringLiteral("claims.gif"), ClaimingGif()},
      {QStringLiteral("claims.bmp"), ClaimingBmp()},
      {QStringLiteral("claims.tif"), ClaimingTiff()},
      {QStringLiteral("claims.webp"), ClaimingWebp()},
  };
  for (const auto& [Name, Bytes] : Cases) {
    SCOPED_TRACE(Name.toStdString());
    ASSERT_LT(Bytes.size(), 20000);
    Tree.write(Name, Bytes);
    QString Why;
    const TPeakMemory Peak;
    const TPictureFacts F = Read(Name, &Why);
    if (MemoryMeasurable() && Peak.Bytes() >= 0) EXPECT_LT(Peak.Bytes(), DecodeBudget(Bytes.size()));
    // None of them holds its claimed picture: each is refused, with a reason that says why.
    EXPECT_FALSE(Why.isEmpty());
    EXPECT_EQ(F.Width, 0);
  }
  // A real picture of each kind beside them is read.
  Tree.write(QStringLiteral("real.png"), Encode(DrawPicture(4, 300, 200), "PNG"));
  EXPECT_EQ(Read(QStringLiteral("real.png")).Width, 300);
}

// A JPEG whose EXIF data names the camera and the size it took the picture at, and how to show it.
QByteArray CameraJpeg(const QImage& Stored, int Orientation, int TakenW, int TakenH, int Quality = 92) {
  const QByteArray Jpeg = Encode(Stored, "JPEG", Quality);
  QByteArray T("II*\0\x08\0\0\0", 8);
  // IFD0 at 8: Make (ASCII, 4 bytes inline), Orientation, Exif IFD pointer; then the Exif IFD at 8 + 2 + 36 + 4 = 50.
  const auto Entry = [](quint16 Tag, quint16 Type, quint32 Count, quint32 Value) {
    QByteArray E(12, '\0');
    qToLittleEndian(Tag, E.data());
    qToLittleEndian(Type, E.data() + 2);
    qToLittleEndian(Count, E.data() + 4);
    if (Type == 3) qToLittleEndian(quint16(Value), E.data() + 8);
    else if (Type == 2) std::memcpy(E.data() + 8, "Cam", 4);
    else qToLittleEndian(Value, E.data() + 8);
    return E;
  };
  T += QByteArray("\x03\0", 2) + Entry(0x010F, 2, 4, 0) + Entry(0x0112, 3, 1, quint32(Orientation)) +
       Entry(0x8769, 4, 1, 50) + QByteArray(4, '\0');
  T += QByteArray("\x02\0", 2) + Entry(0xA002, 4, 1, quint32(TakenW)) + Entry(0xA003, 4, 1, quint32(TakenH)) +
       QByteArray(4, '\0');
  const QByteArray Payload = QByteArray("Exif\0\0", 6) + T;
  QByteArray App1("\xFF\xE1\0\0", 4);
  qToBigEndian(quint16(Payload.size() + 2), App1.data() + 2);
  return Jpeg.left(2) + App1 + Payload + Jpeg.mid(2);
}

TEST_F(PictureFormats, TheKeptPictureIsTheOriginal) {
  const QImage Photo = DrawPicture(61, 800, 600);
  QImage Framed(880, 680, QImage::Format_RGB32);
  Framed.fill(Qt::white);
  {
    QPainter P(&Framed);
    P.drawImage(40, 40, Photo);
  }
  struct TCase {
    const char* Copy;
    QByteArray Bytes;
  };
  // Each copy beats the original by resolution or file size, and each is what a person would not keep.
  const std::vector<TCase> Cases = {
      {"framed.jpg", Encode(Framed, "JPEG", 95)},
      {"turned.jpg", CameraJpeg(Turned(Photo, -90), 6, 800, 600, 98)},
      {"enlarged.jpg", CameraJpeg(Photo.scaled(1200, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 1, 800, 600)},
      {"no-camera-data.jpg", Encode(Photo, "JPEG", 100)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Copy);
    const QString Dir = QString::fromLatin1(C.Copy).section(QLatin1Char('.'), 0, 0);
    const QString Original = Dir + QStringLiteral("/original.jpg"), Copy = Dir + QLatin1Char('/') + QLatin1String(C.Copy);
    Tree.write(Original, CameraJpeg(Photo, 1, 800, 600, 90));
    Tree.write(Copy, C.Bytes);
    for (const int Keep : {0, 1}) {
      Settings.PictureKeep = Keep;
      auto E = Scan(cmSimilarPictures, {}, TZuqScanOptions{soScanSubdirs}, {Dir});
      ASSERT_EQ(Groups(*E).size(), 1u);
      ASSERT_EQ(E->ItemCount(), 2);
      // The original is kept; by the other rule, the largest.
      QString Kept;
      for (int K = 0; K < E->ItemCount(); ++K)
        if (E->Item(K)->Picture && E->Item(K)->Picture->Kept) Kept = Rel(E->Item(K));
      EXPECT_EQ(Kept, Keep == 0 ? Original : Copy) << "rule " << Keep;
    }
  }
  Settings.PictureKeep = 0;
}

TEST_F(PictureFormats, HarderCopiesMeetTheirPhotoAndAMovedFrameDoesNot) {
  const QImage Scene = DrawPicture(77, 1200, 800);
  const QImage Photo = Scene.copy(100, 0, 1000, 750);
  Tree.write(QStringLiteral("photo.jpg"), Encode(Photo, "JPEG", 92));
  Tree.write(QStringLiteral("grey.jpg"), Encode(Photo.convertToFormat(QImage::Format_Grayscale8), "JPEG", 92));
  // The same scene with the frame moved 15 % of its width.
  Tree.write(QStringLiteral("moved.jpg"), Encode(Scene.copy(100 + 150, 0, 1000, 750), "JPEG", 92));
  auto E = Scan(cmSimilarPictures);
  EXPECT_EQ(Sorted(Groups(*E)), (TGroups{{QStringLiteral("grey.jpg"), QStringLiteral("photo.jpg")}}));
}

}  // namespace
}  // namespace twinlark::test
